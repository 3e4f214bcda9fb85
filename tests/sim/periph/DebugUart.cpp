/*
 * Serves a UART's registers from SR through THR: SR always reads transmitter ready and empty,
 * other addresses read 0, and each THR write of any width sends its low byte at once.
 */
#include "tests/sim/periph/DebugUart.h"

namespace sim {

DebugUart::DebugUart(const char* name, uint32_t uartBase, Line* line)
    : RegisterBlock(name, uartBase + SR, THR + 4 - SR), uartBase_(uartBase), sent_(line)
{
}

uint32_t DebugUart::read32(uint32_t addr)
{
    return addr - uartBase_ == SR ? (kSrTxReady | kSrTxEmpty) : 0;
}

void DebugUart::write32(uint32_t addr, uint32_t value)
{
    if (addr - uartBase_ == THR) {
        const uint8_t byte = uint8_t(value);
        sent_.send(&byte, 1);
    }
}

void DebugUart::write(uint32_t addr, unsigned, uint32_t value)
{
    // THR takes the byte whatever the access width.
    write32(addr & ~3u, value);
}

} // namespace sim
