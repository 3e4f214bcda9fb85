// The power management controller of the SAMA5D2 and SAMA5D3 (one layout on
// both): system and peripheral clock enables that the other models consult,
// PLLA and the master clock, and PMC_SR whose LOCKA and MCKRDY bits come up a
// few reads after the writes that start a lock or a clock switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tests/sim/chips/Registers.h"

namespace sim {

// The clocks the PMC has switched on, shared with the peripherals that need them.
struct Sama5Clocks {
    static constexpr uint32_t kDdrClock = 1u << 2; // DDRCK in PMC_SCSR

    std::atomic<uint32_t> system{0};
    std::atomic<uint32_t> peripheral[2] = {{0}, {0}}; // PMC_PCSR0, PMC_PCSR1

    bool systemOn(uint32_t bits) const { return (system & bits) == bits; }
    bool peripheralOn(uint32_t id) const { return ((peripheral[id / 32] >> (id % 32)) & 1u) != 0; }
};

class Sama5Pmc : public StoredRegisters {
public:
    static constexpr uint32_t SCER = 0x00, SCDR = 0x04, SCSR = 0x08, PCER0 = 0x10, PCDR0 = 0x14,
                              PCSR0 = 0x18, CKGR_PLLAR = 0x28, MCKR = 0x30, SR = 0x68,
                              PLLICPR = 0x80, PCER1 = 0x100, PCDR1 = 0x104, PCSR1 = 0x108;
    static constexpr uint32_t kSize = 0x200;
    static constexpr uint32_t SR_LOCKA = 1u << 1;
    static constexpr uint32_t SR_MCKRDY = 1u << 3;
    static constexpr uint32_t kPllaMulMask = 0x7Fu << 18; // MULA: 0 keeps the PLL off
    static constexpr uint32_t kPllarOff = 0x00003F00;
    static constexpr uint32_t kMckrMainClock = 0x00000001;

    struct Options {
        uint32_t pllarReset = kPllarOff;     // CKGR_PLLAR as the tool finds it
        uint32_t mckrReset = kMckrMainClock; // PMC_MCKR as the tool finds it
        // Reads of PMC_SR that still show LOCKA or MCKRDY clear after the write
        // that starts a lock or a switch.
        uint32_t settleReads = 2;
        // PMC_SR bits that never come up once a write has cleared them.
        uint32_t neverSet = 0;
    };

    Sama5Pmc(uint32_t base, std::shared_ptr<Sama5Clocks> clocks, const Options& options);

    // Reads of PMC_SR so far.
    uint32_t statusReads() const { return statusReads_; }

protected:
    bool readHook(uint32_t offset, uint32_t& value) override;
    bool writeHook(uint32_t offset, uint32_t value) override;

private:
    // Clears a status bit; it comes up after the settling reads unless it never does.
    void restart(uint32_t bit);

    std::shared_ptr<Sama5Clocks> clocks_;
    Options options_;
    uint32_t status_;
    uint32_t pending_ = 0;      // status bits on their way up
    uint32_t countdown_[32] = {}; // reads left before a pending bit comes up
    std::atomic<uint32_t> statusReads_{0};
};

} // namespace sim
