// The SAMA5's high-speed USB device port (UDPHS) as far as the flash applet
// uses it: the DETACH bit of UDPHS_CTRL and DMA channel 2, which sends a buffer
// from the unit's memory to the host in one transfer as soon as it is enabled.
#pragma once

#include <cstdint>

#include "tests/sim/Bus.h"
#include "tests/sim/periph/TxCapture.h"

namespace sim {

class Udphs : public RegisterBlock {
public:
    static constexpr uint32_t CTRL = 0x000, DMAADDRESS2 = 0x324, DMACONTROL2 = 0x328, DMASTATUS2 = 0x32C;
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kCtrlDetach = 1u << 9;
    static constexpr uint32_t kDmaChannelEnable = 0x01;
    static constexpr uint32_t kDmaEndBufferStatus = 1u << 5;

    // attached: a USB host is there; bus: where the DMA reads; line: where data goes.
    Udphs(uint32_t base, bool attached, Bus& bus, Line* line);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    TxCapture& sent() { return sent_; }

private:
    bool attached_;
    Bus& bus_;
    uint32_t address_ = 0;
    uint32_t control_ = 0;
    uint32_t status_ = 0;
    TxCapture sent_;
};

} // namespace sim
