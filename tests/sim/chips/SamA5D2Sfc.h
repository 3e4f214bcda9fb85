// The SAMA5D2's secure fuse controller: 24 fuse data words that read back what
// is blown, and programming that blows the bits of one data word written right
// after the key. Writes without the key blow nothing; fuses never clear.
#pragma once

#include <atomic>
#include <cstdint>

#include "tests/sim/chips/Registers.h"

namespace sim {

class SamA5D2Sfc : public StoredRegisters {
public:
    static constexpr uint32_t KR = 0x00, DR0 = 0x20;
    static constexpr uint32_t kWords = 24;
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kKey = 0xFB;
    static constexpr uint32_t kBootFuseWord = 16;
    static constexpr uint32_t kBootFuse = 1u << 18; // external-memory boot, in DR16

    // bootFuseWord: the fuses of DR16 as found, the boot fuse among them.
    SamA5D2Sfc(uint32_t base, uint32_t bootFuseWord);

    bool bootFuseSet() const { return (fuses_[kBootFuseWord] & kBootFuse) != 0; }
    uint32_t word(uint32_t n) const { return fuses_[n]; }
    // Data-word writes that blew fuses (with the key before them).
    uint32_t programmings() const { return programmings_; }

protected:
    bool readHook(uint32_t offset, uint32_t& value) override;
    bool writeHook(uint32_t offset, uint32_t value) override;

private:
    std::atomic<uint32_t> fuses_[kWords] = {};
    bool unlocked_ = false;
    std::atomic<uint32_t> programmings_{0};
};

} // namespace sim
