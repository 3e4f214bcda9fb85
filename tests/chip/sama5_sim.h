// What the SAMA5D2 and SAMA5D3 traffic tests share: the DDR2 power-up as the
// unit sees it and a chip that shows only a chosen chip-ID word.
#pragma once

#include <array>
#include <cstdint>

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

} // namespace chiptest
