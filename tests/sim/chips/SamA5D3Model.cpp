/*
 * Builds the SAMA5D3 model's memory map on a bus: boot ROM, SRAM, DDR memory sized by hardware ID,
 * the debug unit holding the chip ID, and the PMC, DDR controller and port E controller sharing
 * one clock state. Port E gets the strap pins for the hardware ID plus any extra open pins, along
 * with the full strap mask. The query methods read the blocks install keeps pointers to and return
 * false or zero before it.
 */
#include "tests/sim/chips/SamA5D3Model.h"

#include <memory>

#include "tests/sim/chips/Registers.h"
#include "tests/sim/chips/SamA5D3Pio.h"
#include "tests/sim/chips/Sama5Mpddrc.h"

namespace sim {

namespace {

// Hardware ID bits 7 to 0 on their port E pins.
constexpr uint32_t kStrapBits[8] = {10, 7, 11, 15, 13, 6, 5, 3};

} // namespace

SamA5D3Model::SamA5D3Model(uint32_t revision)
{
    options_.revision = revision;
}

uint32_t SamA5D3Model::strapPins(uint8_t hardwareId)
{
    uint32_t pins = 0;
    // Indexed from bit 7 down: hardware ID 0x04 sets bit 2, which maps to kStrapBits[5] and pin 6,
    // giving 0x40.
    for (unsigned bit = 0; bit < 8; ++bit)
        if ((hardwareId & (1u << bit)) != 0)
            pins |= 1u << kStrapBits[7 - bit];
    return pins;
}

uint32_t SamA5D3Model::ddrSize(uint8_t hardwareId)
{
    return (hardwareId == 0x04 || hardwareId == 0x10) ? 0x8000000 : 0x4000000;
}

void SamA5D3Model::install(Bus& bus)
{
    addBootRom(bus);
    bus.addMemory("SRAM", kSramBase, kSramSize);
    Memory& ddr = bus.addMemory("SDRAM", kDdrBase, ddrSize(options_.hardwareId), kDdrGarbage);

    auto& dbgu = bus.emplaceBlock<StoredRegisters>("DBGU", kIdBlockBase, 0x200);
    dbgu.preset(kCidrOffset, kChipId | (options_.revision & 0x1F));
    dbgu.makeReadOnly(kCidrOffset);
    dbgu.makeReadOnly(kCidrOffset + 4); // EXID
    dbgu_ = &dbgu;

    auto clocks = std::make_shared<Sama5Clocks>();
    pmc_ = &bus.emplaceBlock<Sama5Pmc>(kPmcBase, clocks, options_.pmc);
    mpddrc_ = &bus.emplaceBlock<Sama5Mpddrc>(kMpddrcBase, clocks, kMpddrcPeripheralId, ddr);
    bus.emplaceBlock<SamA5D3Pio>("PIOE", kPioeBase, clocks, kPioePeripheralId,
                                 strapPins(options_.hardwareId) | options_.openPins, kStrapPins);
}

bool SamA5D3Model::ddrReady() const
{
    return mpddrc_ != nullptr && mpddrc_->ready();
}

uint32_t SamA5D3Model::baudRateDivisor() const
{
    return dbgu_ != nullptr ? dbgu_->read32(kIdBlockBase + kBrgrOffset) : 0;
}

uint32_t SamA5D3Model::pmcStatusReads() const
{
    return pmc_ != nullptr ? pmc_->statusReads() : 0;
}

} // namespace sim
