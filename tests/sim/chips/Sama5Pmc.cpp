/*
 * Emulates the PMC on the shared Sama5Clocks: enable and disable writes set or clear its bits, and
 * the status registers read them back. A PLLAR write with a nonzero multiplier, or any MCKR write,
 * clears LOCKA or MCKRDY and gives the bit a countdown. Each PMC_SR read spends one count, and the
 * bit comes up on the read after the count reaches zero.
 */
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

namespace {

// Position of the lowest set bit; bit must be nonzero, because __builtin_ctz(0) is undefined.
unsigned bitIndex(uint32_t bit)
{
    return unsigned(__builtin_ctz(bit));
}

} // namespace

Sama5Pmc::Sama5Pmc(uint32_t base, std::shared_ptr<Sama5Clocks> clocks, const Options& options)
    : StoredRegisters("PMC", base, kSize), clocks_(std::move(clocks)), options_(options),
      status_(SR_MCKRDY | ((options.pllarReset & kPllaMulMask) != 0 ? SR_LOCKA : 0))
{
    preset(CKGR_PLLAR, options.pllarReset);
    preset(MCKR, options.mckrReset);
    makeReadOnly(SCSR);
    makeReadOnly(PCSR0);
    makeReadOnly(PCSR1);
    makeReadOnly(SR);
}

void Sama5Pmc::restart(uint32_t bit)
{
    status_ &= ~bit;
    // A neverSet bit stays clear, and any rise already pending for it is cancelled.
    if ((options_.neverSet & bit) != 0) {
        pending_ &= ~bit;
        return;
    }
    pending_ |= bit;
    // A second write before the bit comes up starts the countdown over.
    countdown_[bitIndex(bit)] = options_.settleReads;
}

bool Sama5Pmc::readHook(uint32_t offset, uint32_t& value)
{
    switch (offset) {
    case SCSR: value = clocks_->system; return true;
    case PCSR0: value = clocks_->peripheral[0]; return true;
    case PCSR1: value = clocks_->peripheral[1]; return true;
    case SR:
        ++statusReads_;
        for (uint32_t bit : {SR_LOCKA, SR_MCKRDY}) {
            if ((pending_ & bit) == 0)
                continue;
            uint32_t& left = countdown_[bitIndex(bit)];
            // With settleReads 2, the first two reads after the write show the bit clear and the
            // third shows it set.
            if (left > 0) {
                --left;
            } else {
                pending_ &= ~bit;
                status_ |= bit;
            }
        }
        value = status_;
        return true;
    default: return false;
    }
}

bool Sama5Pmc::writeHook(uint32_t offset, uint32_t value)
{
    switch (offset) {
    // Returning true keeps these enable and disable writes out of the stored registers; only the
    // shared clocks change.
    case SCER: clocks_->system |= value; return true;
    case SCDR: clocks_->system &= ~value; return true;
    case PCER0: clocks_->peripheral[0] |= value; return true;
    case PCDR0: clocks_->peripheral[0] &= ~value; return true;
    case PCER1: clocks_->peripheral[1] |= value; return true;
    case PCDR1: clocks_->peripheral[1] &= ~value; return true;
    case CKGR_PLLAR:
        if ((value & kPllaMulMask) != 0) {
            restart(SR_LOCKA);
        } else {
            status_ &= ~SR_LOCKA; // PLLA stopped
            pending_ &= ~SR_LOCKA;
        }
        // Returning false lets the register keep the written value for readback.
        return false;
    case MCKR: restart(SR_MCKRDY); return false;
    default: return false;
    }
}

} // namespace sim
