/*
 * Models DMA channel 2 of the USB port: the address and control registers are stored as written,
 * and a control write with the enable bit set reads the whole buffer from the Bus at once, hands
 * it to the TxCapture, advances the address past it and reports end of buffer. No transfer is ever
 * left running between accesses.
 */
#include "tests/sim/periph/Udphs.h"

#include <vector>

namespace sim {

Udphs::Udphs(uint32_t base, bool attached, Bus& bus, Line* line)
    : RegisterBlock("UDPHS", base, kSize), attached_(attached), bus_(bus), sent_(line)
{
}

uint32_t Udphs::read32(uint32_t addr)
{
    switch (addr - base()) {
    case CTRL:
        return attached_ ? 0 : kCtrlDetach;
    case DMAADDRESS2:
        return address_;
    case DMACONTROL2:
        return control_;
    case DMASTATUS2:
        return status_;
    default:
        return 0;
    }
}

void Udphs::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base()) {
    case DMAADDRESS2:
        address_ = value;
        break;
    case DMACONTROL2: {
        control_ = value;
        if ((value & kDmaChannelEnable) == 0) {
            // A disable only clears the enable flag in the status.
            status_ &= ~kDmaChannelEnable;
            break;
        }
        // The length sits in the upper 16 bits: a control value of 0x00400001 sends 64 bytes; a
        // length of 0 sends nothing but still completes.
        const uint32_t length = value >> 16;
        std::vector<uint8_t> data(length);
        bus_.readBlock(address_, data.data(), length);
        sent_.send(data.data(), data.size());
        // Moving the address on lets the next buffer follow without a new address write.
        address_ += length;
        status_ = kDmaEndBufferStatus; // done: channel no longer enabled, buffer count 0
        break;
    }
    default:
        break;
    }
}

} // namespace sim
