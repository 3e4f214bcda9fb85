// What the SAMA5D2 and SAMA5D3 traffic tests share: the DDR2 power-up as the
// unit sees it, a chip that shows only a chosen chip-ID word, and the code the
// link returns once the unit has gone away.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/ErrorCode.h"
#include "tests/chip/chip_sim.h"
#include "tests/sim/Bus.h"

namespace chiptest {

// The first word of DDR2 banks 0 to 3.
using BankAddresses = std::array<uint32_t, 4>;

// The power-up from the first NOP to the write after normal mode, with MPDDRC_CR
// holding crValue before it.
Traffic ddr2PowerUpTraffic(uint32_t mpddrcBase, const BankAddresses& banks, uint32_t crValue);

// count reads of one register.
Traffic repeatedReads(uint32_t address, uint32_t count);

// A chip whose only register is a chip-ID word.
class ChipIdOnly : public sim::ChipModel {
public:
    ChipIdOnly(uint32_t address, uint32_t word) : address_(address), word_(word) {}
    const char* name() const override { return "chip ID only"; }
    void install(sim::Bus& bus) override;

private:
    uint32_t address_;
    uint32_t word_;
};

// The code of a lone write to a unit that goes away before it answers.
ErrorCode goneCode(std::unique_ptr<sim::ChipModel> model);

// Makes the unit go away once it has taken the accesses in before and then the
// command of failing, before it answers that command.
void hangUpAt(SimUnit& unit, const Traffic& before, const Access& failing);

// The accesses of a unit that went away, once the monitor has logged count
// commands (it logs the last one after the line has already gone).
Traffic trafficOfGoneUnit(const SimUnit& unit, size_t count);

} // namespace chiptest
