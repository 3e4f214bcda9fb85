/*
 * Models endpoint 2's IN handshake: writes to FDR2 fill a FIFO of at most 64 bytes, a CSR2 write
 * with TXPKTRDY marks the packet pending, and the next CSR2 read sends the FIFO through the
 * TxCapture and switches the register from TXPKTRDY to TXCOMP.
 */
#include "tests/sim/periph/Udp.h"

namespace sim {

Udp::Udp(bool configured, Line* line) : RegisterBlock("UDP", kBase, kSize), configured_(configured), sent_(line) {}

uint32_t Udp::read32(uint32_t addr)
{
    switch (addr - base()) {
    case GLB_STAT:
        return configured_ ? kGlbStatConfigured : 0;
    case CSR2: {
        // The value is taken before the change, so the read that sends the packet still shows
        // TXPKTRDY and only the next one shows TXCOMP.
        const uint32_t value = csr_;
        if (pending_) {
            pending_ = false;
            sent_.send(reinterpret_cast<const uint8_t*>(fifo_.data()), fifo_.size());
            fifo_.clear();
            csr_ = (csr_ & ~kCsrTxPktRdy) | kCsrTxComp;
        }
        return value;
    }
    default:
        return 0;
    }
}

void Udp::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base()) {
    case CSR2:
        // TXCOMP is cleared by writing 0; TXPKTRDY is set by writing 1.
        if ((value & kCsrTxComp) == 0)
            csr_ &= ~kCsrTxComp;
        // A second ready flag while a packet is pending changes nothing.
        if ((value & kCsrTxPktRdy) != 0 && !pending_) {
            csr_ |= kCsrTxPktRdy;
            pending_ = true;
        }
        break;
    case FDR2:
        // Bytes beyond 64 are dropped.
        if (fifo_.size() < kEndpointSize)
            fifo_.push_back(char(value));
        break;
    default:
        break;
    }
}

} // namespace sim
