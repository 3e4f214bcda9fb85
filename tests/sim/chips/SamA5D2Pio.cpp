/*
 * Models the PIO groups' configuration and pin sampling: a CFGR write is copied into the per-pin
 * configuration of every pin selected by that group's stored MSKR, and a PDSR read computes levels
 * from that configuration and the board's open pins. Register offsets repeat every 0x40 bytes per
 * group.
 */
#include "tests/sim/chips/SamA5D2Pio.h"

namespace sim {

SamA5D2Pio::SamA5D2Pio(uint32_t base, std::shared_ptr<Sama5Clocks> clocks, uint32_t peripheralId,
                       const Pins& open)
    : StoredRegisters("PIO", base, kSize), clocks_(std::move(clocks)),
      peripheralId_(peripheralId), open_(open)
{
    for (uint32_t g = 0; g < kGroups; ++g)
        makeReadOnly(g * kGroupStride + PDSR);
}

uint32_t SamA5D2Pio::levels(uint32_t group) const
{
    uint32_t v = 0;
    for (uint32_t pin = 0; pin < 32; ++pin) {
        const uint32_t cfg = config_[group][pin];
        const bool pulledUpInput = (cfg & kCfgFuncMask) == 0 && (cfg & kCfgDirOut) == 0 &&
                                   (cfg & kCfgPullUp) != 0 && (cfg & kCfgPullDown) == 0;
        if (pulledUpInput && (open_[group] & (1u << pin)) != 0)
            v |= 1u << pin;
    }
    return v;
}

bool SamA5D2Pio::readHook(uint32_t offset, uint32_t& value)
{
    const uint32_t group = offset / kGroupStride;
    // Offsets past group D, and every register but PDSR, fall through to the stored value.
    if (group >= kGroups || offset % kGroupStride != PDSR)
        return false;
    if (clocks_->peripheralOn(peripheralId_))
        sampled_[group] = levels(group);
    value = sampled_[group];
    return true;
}

bool SamA5D2Pio::writeHook(uint32_t offset, uint32_t value)
{
    const uint32_t group = offset / kGroupStride;
    if (group >= kGroups || offset % kGroupStride != CFGR)
        return false;
    const uint32_t mask = stored(group * kGroupStride + MSKR);
    for (uint32_t pin = 0; pin < 32; ++pin)
        if ((mask & (1u << pin)) != 0)
            config_[group][pin] = value;
    // Returning false also stores the CFGR value, so it reads back.
    return false;
}

} // namespace sim
