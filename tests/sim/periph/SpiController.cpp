#include "tests/sim/periph/SpiController.h"

namespace sim {

SpiController::SpiController(const char* name, uint32_t base, SpiDevice& device)
    : RegisterBlock(name, base, kSize), device_(device)
{
}

void SpiController::reset()
{
    enabled_ = false;
    mr_ = csr0_ = 0;
    shifting_ = tdrFull_ = rdrFull_ = overrun_ = false;
}

void SpiController::completeShift()
{
    if (shifting_) {
        const uint8_t in = selected_ ? device_.exchange(shifter_) : kIdleLine;
        if (rdrFull_)
            overrun_ = true;
        rdr_ = in;
        rdrFull_ = true;
        shifting_ = false;
    }
    if (tdrFull_) {
        shifter_ = tdr_;
        shifting_ = true;
        tdrFull_ = false;
    }
}

uint32_t SpiController::read32(uint32_t addr)
{
    switch (addr - base()) {
    case SR: {
        ++statusReads_;
        completeShift();
        uint32_t sr = 0;
        if (rdrFull_)
            sr |= kSrRdrf;
        if (!tdrFull_)
            sr |= kSrTdre;
        if (overrun_)
            sr |= kSrOverrun;
        if (!tdrFull_ && !shifting_)
            sr |= kSrTxEmpty;
        if (enabled_)
            sr |= kSrEnabled;
        overrun_ = false; // cleared by reading the status
        return sr;
    }
    case RDR:
        rdrFull_ = false;
        return rdr_;
    case MR:
        return mr_;
    case CSR0:
        return csr0_;
    default:
        return 0;
    }
}

void SpiController::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base()) {
    case CR:
        if (value & kCrReset)
            reset();
        if (value & kCrEnable)
            enabled_ = true;
        if (value & kCrDisable)
            enabled_ = false;
        break;
    case MR:
        mr_ = value;
        break;
    case CSR0:
        csr0_ = value;
        break;
    case TDR:
        if (!enabled_)
            break;
        tdr_ = uint8_t(value);
        tdrFull_ = true;
        if (!shifting_)
            completeShift(); // straight into the idle shifter
        break;
    default:
        break;
    }
}

void SpiController::setChipSelect(bool low)
{
    if (low == selected_)
        return;
    selected_ = low;
    if (low)
        device_.select();
    else
        device_.deselect();
}

PioChipSelect::PioChipSelect(const char* name, uint32_t sodrAddress, uint32_t pin, SpiController& spi)
    : RegisterBlock(name, sodrAddress, 8), pin_(pin), spi_(spi)
{
}

uint32_t PioChipSelect::read32(uint32_t)
{
    return 0; // both registers are write-only
}

void PioChipSelect::write32(uint32_t addr, uint32_t value)
{
    if ((value & pin_) == 0)
        return;
    spi_.setChipSelect(addr != base()); // SODR drives high, CODR low
}

} // namespace sim
