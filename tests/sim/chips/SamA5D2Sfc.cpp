/*
 * Keeps fuse data words apart from the stored registers: reads and writes of DR0 to DR23 go to the
 * fuse array, and a KR write arms programming for the next data-word write only.
 */
#include "tests/sim/chips/SamA5D2Sfc.h"

namespace sim {

namespace {

bool isDataWord(uint32_t offset)
{
    return offset >= SamA5D2Sfc::DR0 && offset < SamA5D2Sfc::DR0 + 4 * SamA5D2Sfc::kWords;
}

} // namespace

SamA5D2Sfc::SamA5D2Sfc(uint32_t base, uint32_t bootFuseWord) : StoredRegisters("SFC", base, kSize)
{
    fuses_[kBootFuseWord] = bootFuseWord;
}

bool SamA5D2Sfc::readHook(uint32_t offset, uint32_t& value)
{
    if (!isDataWord(offset))
        return false;
    value = fuses_[(offset - DR0) / 4];
    return true;
}

bool SamA5D2Sfc::writeHook(uint32_t offset, uint32_t value)
{
    if (offset == KR) {
        unlocked_ = value == kKey;
        return true;
    }
    if (!isDataWord(offset))
        return false;
    if (unlocked_) {
        fuses_[(offset - DR0) / 4] |= value;
        ++programmings_;
    }
    // Any data-word write relocks, keyed or not.
    unlocked_ = false;
    return true;
}

} // namespace sim
