/*
 * Builds the SAMA5D2 model's memory map on a bus: boot ROM, SRAM, DDR memory sized by hardware ID,
 * the chip ID block, and the PMC, DDR controller, bus matrix, fuse controller and PIO. The PMC,
 * DDR controller and PIO are handed one shared clock state. install keeps pointers to the PMC, DDR
 * controller and fuse controller, which the query methods read; before install they report false
 * or zero.
 */
#include "tests/sim/chips/SamA5D2Model.h"

#include <memory>

#include "tests/sim/chips/Registers.h"
#include "tests/sim/chips/SamA5D2Sfc.h"
#include "tests/sim/chips/Sama5Mpddrc.h"

namespace sim {

namespace {

// Hardware ID bits 7 to 0 on their pins: group (1 = B, 2 = C, 3 = D) and pin.
struct StrapPin {
    uint32_t group;
    uint32_t pin;
};
// Indexed from bit 7 down, so bit 0 uses the last entry; a group number indexes the Pins array
// directly, where index 0 would be group A.
constexpr StrapPin kStraps[8] = {
    {3, 23}, {2, 5}, {1, 10}, {2, 6}, {1, 8}, {1, 9}, {1, 6}, {1, 7},
};

} // namespace

SamA5D2Model::SamA5D2Model(uint32_t revision)
{
    options_.revision = revision;
}

SamA5D2Pio::Pins SamA5D2Model::strapPins(uint8_t hardwareId)
{
    SamA5D2Pio::Pins pins = {};
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((hardwareId & (1u << bit)) != 0) {
            // Example: hardware ID 0x81 sets bit 23 in pins[3] for bit 7 and bit 7 in pins[1] for
            // bit 0.
            const StrapPin& s = kStraps[7 - bit];
            pins[s.group] |= 1u << s.pin;
        }
    }
    return pins;
}

uint32_t SamA5D2Model::ddrSize(uint8_t hardwareId)
{
    return (hardwareId == 0x04 || hardwareId == 0x10) ? 0x8000000 : 0x4000000;
}

void SamA5D2Model::install(Bus& bus)
{
    addBootRom(bus);
    bus.addMemory("SRAM", kSramBase, kSramSize);
    Memory& ddr = bus.addMemory("SDRAM", kDdrBase, ddrSize(options_.hardwareId), kDdrGarbage);

    auto& ids = bus.emplaceBlock<StoredRegisters>("CHIPID", kIdBlockBase, 0x100);
    ids.preset(kCidrOffset, kChipId | (options_.revision & 0x1F));
    ids.makeReadOnly(kCidrOffset);
    ids.makeReadOnly(kCidrOffset + 4); // EXID

    auto clocks = std::make_shared<Sama5Clocks>();
    pmc_ = &bus.emplaceBlock<Sama5Pmc>(kPmcBase, clocks, options_.pmc);
    mpddrc_ = &bus.emplaceBlock<Sama5Mpddrc>(kMpddrcBase, clocks, kMpddrcPeripheralId, ddr);
    bus.emplaceBlock<StoredRegisters>("H64MX", kMatrixBase, 0x400);
    sfc_ = &bus.emplaceBlock<SamA5D2Sfc>(kSfcBase, options_.fuseWord16);

    SamA5D2Pio::Pins open = strapPins(options_.hardwareId);
    for (size_t g = 0; g < open.size(); ++g)
        open[g] |= options_.openPins[g];
    bus.emplaceBlock<SamA5D2Pio>(kPioBase, clocks, kPioPeripheralId, open);
}

bool SamA5D2Model::ddrReady() const
{
    return mpddrc_ != nullptr && mpddrc_->ready();
}

bool SamA5D2Model::bootFuseSet() const
{
    return sfc_ != nullptr && sfc_->bootFuseSet();
}

uint32_t SamA5D2Model::fuseWord16() const
{
    return sfc_ != nullptr ? sfc_->word(SamA5D2Sfc::kBootFuseWord) : 0;
}

uint32_t SamA5D2Model::fuseProgrammings() const
{
    return sfc_ != nullptr ? sfc_->programmings() : 0;
}

uint32_t SamA5D2Model::pmcStatusReads() const
{
    return pmc_ != nullptr ? pmc_->statusReads() : 0;
}

} // namespace sim
