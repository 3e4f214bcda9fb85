#include "tests/chip/sama5_sim.h"

#include "tests/sim/chips/Registers.h"

namespace chiptest {

Traffic ddr2PowerUpTraffic(uint32_t mpddrcBase, const BankAddresses& banks, uint32_t crValue)
{
    const uint32_t mr = mpddrcBase;
    const uint32_t cr = mpddrcBase + 0x08;
    auto command = [&](uint32_t mode, int bank) {
        return Traffic{{'W', mr, mode}, {'W', banks[bank], 0}};
    };
    auto control = [&](uint32_t after) { return Traffic{{'w', cr, 0}, {'W', cr, after}}; };
    const uint32_t dll = crValue | 0x80;
    const uint32_t ocd = crValue | 0x7000;
    return command(1, 0) +                 // NOP; pause 200 µs
           command(1, 0) +                 // NOP
           command(2, 0) +                 // precharge all
           command(5, 2) + command(5, 3) + // extended mode registers 2 and 3
           command(5, 1) +                 // extended mode register 1; pause 20 µs
           control(dll) +                  // DLL reset on
           command(3, 0) +                 // load mode register
           command(2, 0) +                 // precharge all
           command(4, 0) + command(4, 0) + // two auto-refreshes
           control(crValue) +              // DLL reset off
           command(3, 0) +                 // load mode register
           control(ocd) +                  // OCD default; pause 1 µs
           command(5, 1) +                 // extended mode register 1
           control(crValue) +              // OCD exit; pause 1 µs
           command(5, 1) +                 // extended mode register 1
           command(0, 0) +                 // normal mode
           Traffic{{'W', banks[0], 0}};    // the closing write
}

Traffic repeatedReads(uint32_t address, uint32_t count)
{
    return Traffic(count, Access{'w', address, 0});
}

void ChipIdOnly::install(sim::Bus& bus)
{
    sim::addBootRom(bus);
    auto& ids = bus.emplaceBlock<sim::StoredRegisters>("ID", address_ & ~0xFFu, 0x100);
    ids.preset(address_ & 0xFFu, word_);
    ids.makeReadOnly(address_ & 0xFFu);
}

} // namespace chiptest
