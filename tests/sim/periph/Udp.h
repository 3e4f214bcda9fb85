// The AT91SAM9G20's full-speed USB device port (UDP) as far as the flash
// applet uses it: the configured flag in UDP_GLB_STAT and endpoint 2 sending
// IN packets through its FIFO and control and status register. A packet marked
// ready shows TXPKTRDY for one read and then goes to the host, setting TXCOMP.
#pragma once

#include <cstdint>
#include <string>

#include "tests/sim/Bus.h"
#include "tests/sim/periph/TxCapture.h"

namespace sim {

class Udp : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xFFFA4000;
    static constexpr uint32_t GLB_STAT = 0x04, CSR2 = 0x38, FDR2 = 0x58;
    static constexpr uint32_t kSize = 0x80;
    static constexpr uint32_t kGlbStatConfigured = 0x02;
    static constexpr uint32_t kCsrTxComp = 0x01, kCsrTxPktRdy = 0x10;
    static constexpr uint32_t kEndpointSize = 64;

    // configured: a USB host has configured the device; line: where packets go.
    Udp(bool configured, Line* line);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    TxCapture& sent() { return sent_; }

private:
    bool configured_;
    uint32_t csr_ = 0;
    bool pending_ = false; // TXPKTRDY set, packet not yet sent
    std::string fifo_;
    TxCapture sent_;
};

} // namespace sim
