// The transmit side of a chip's debug UART (or of a UART used as console):
// the status register always shows the transmitter ready and empty, and each
// byte written to the transmit holding register goes out at once.
#pragma once

#include <cstdint>

#include "tests/sim/Bus.h"
#include "tests/sim/periph/TxCapture.h"

namespace sim {

class DebugUart : public RegisterBlock {
public:
    static constexpr uint32_t SR = 0x14, THR = 0x1C; // from the UART's base
    static constexpr uint32_t kSrTxReady = 0x002, kSrTxEmpty = 0x200;

    // Serves SR to THR of the UART at uartBase.
    DebugUart(const char* name, uint32_t uartBase, Line* line);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void write(uint32_t addr, unsigned width, uint32_t value) override;

    TxCapture& sent() { return sent_; }

private:
    uint32_t uartBase_;
    TxCapture sent_;
};

} // namespace sim
