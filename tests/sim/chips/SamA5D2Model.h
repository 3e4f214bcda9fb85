// The SAMA5D2 as the host sees it through the boot monitor: chip ID, the PMC
// with PLLA and the master clock, the 64-bit bus matrix, the DDR controller with
// DDR2 memory that holds data only once it is brought up, the fuse controller
// with the external-memory boot fuse, strap pins of groups B, C and D carrying
// a chosen hardware ID, and SRAM.
#pragma once

#include <cstdint>

#include "tests/sim/Bus.h"
#include "tests/sim/chips/SamA5D2Pio.h"
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

class Sama5Mpddrc;
class SamA5D2Sfc;

class SamA5D2Model : public ChipModel {
public:
    static constexpr uint32_t kChipId = 0x8A5C08C0;
    static constexpr uint32_t kIdBlockBase = 0xFC069000; // CHIPID
    static constexpr uint32_t kCidrOffset = 0x00;
    static constexpr uint32_t kPmcBase = 0xF0014000;
    static constexpr uint32_t kMpddrcBase = 0xF000C000;
    static constexpr uint32_t kMatrixBase = 0xF0018000; // H64MX
    static constexpr uint32_t kSfcBase = 0xF804C000;
    static constexpr uint32_t kPioBase = 0xFC038000;
    static constexpr uint32_t kSramBase = 0x200000;
    static constexpr uint32_t kSramSize = 0x40000; // SRAM0 and SRAM1, 128 KiB each
    static constexpr uint32_t kDdrBase = 0x20000000;
    // What a DDR2 read gives before the controller has been brought up.
    static constexpr uint8_t kDdrGarbage = 0xA5;
    static constexpr uint32_t kMpddrcPeripheralId = 13;
    static constexpr uint32_t kPioPeripheralId = 18;

    struct Options {
        uint8_t hardwareId = 0x00;     // on the strap pins
        SamA5D2Pio::Pins openPins = {}; // pins left open besides the straps
        uint32_t revision = 0x1;       // low five bits of CHIPID_CIDR
        uint32_t fuseWord16 = 1u << 18; // SFC_DR16 as found: the boot fuse set
        Sama5Pmc::Options pmc;
    };

    SamA5D2Model() : SamA5D2Model(Options()) {}
    explicit SamA5D2Model(uint32_t revision);
    explicit SamA5D2Model(const Options& options) : options_(options) {}

    const char* name() const override { return "SAMA5D2"; }
    void install(Bus& bus) override;

    // The open pins of groups A to D that carry a hardware ID.
    static SamA5D2Pio::Pins strapPins(uint8_t hardwareId);
    // 128 MiB for the boards that carry it, 64 MiB otherwise.
    static uint32_t ddrSize(uint8_t hardwareId);

    // After install:
    bool ddrReady() const;
    bool bootFuseSet() const;
    uint32_t fuseWord16() const;
    uint32_t fuseProgrammings() const;
    uint32_t pmcStatusReads() const;

private:
    Options options_;
    Sama5Pmc* pmc_ = nullptr;
    Sama5Mpddrc* mpddrc_ = nullptr;
    SamA5D2Sfc* sfc_ = nullptr;
};

} // namespace sim
