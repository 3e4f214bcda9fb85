/*
 * Makes PIO_PDSR read, while the port's peripheral clock runs, the open pins that have their
 * pull-up on and are under PIO control, and otherwise repeat the last such sample. Writes to PER,
 * PDR, PUDR and PUER update the read-only PSR and PUSR, which that sample depends on.
 */
#include "tests/sim/chips/SamA5D3Pio.h"

namespace sim {

SamA5D3Pio::SamA5D3Pio(const char* name, uint32_t base, std::shared_ptr<Sama5Clocks> clocks,
                       uint32_t peripheralId, uint32_t open, uint32_t busPins)
    : StoredRegisters(name, base, kSize), clocks_(std::move(clocks)), peripheralId_(peripheralId),
      open_(open)
{
    // The bus pins start with their PSR bits clear, so they sample low until a PER write sets
    // those bits.
    preset(PSR, ~busPins);
    preset(PUSR, 0); // every pull-up on
    makeReadOnly(PSR);
    makeReadOnly(PDSR);
    makeReadOnly(PUSR);
}

bool SamA5D3Pio::readHook(uint32_t offset, uint32_t& value)
{
    if (offset != PDSR)
        return false;
    if (clocks_->peripheralOn(peripheralId_))
        sampled_ = open_ & ~stored(PUSR) & stored(PSR);
    value = sampled_;
    return true;
}

bool SamA5D3Pio::writeHook(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case PER: store(PSR, stored(PSR) | value); return true;
    case PDR: store(PSR, stored(PSR) & ~value); return true;
    case PUDR: store(PUSR, stored(PUSR) | value); return true;
    case PUER: store(PUSR, stored(PUSR) & ~value); return true;
    default: return false;
    }
}

} // namespace sim
