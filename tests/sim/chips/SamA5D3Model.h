// The SAMA5D3 as the host sees it through the boot monitor: chip ID and baud
// rate divisor in the debug unit, the PMC with PLLA and the master clock, the
// DDR controller with DDR2 memory that holds data only once it is brought up,
// port E straps carrying a chosen hardware ID, and SRAM.
#pragma once

#include <cstdint>

#include "tests/sim/Bus.h"
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

class Sama5Mpddrc;

class SamA5D3Model : public ChipModel {
public:
    static constexpr uint32_t kChipId = 0x8A5C07C0;
    static constexpr uint32_t kIdBlockBase = 0xFFFFEE00; // DBGU
    static constexpr uint32_t kCidrOffset = 0x40;
    static constexpr uint32_t kBrgrOffset = 0x20;
    static constexpr uint32_t kPmcBase = 0xFFFFFC00;
    static constexpr uint32_t kMpddrcBase = 0xFFFFEA00;
    static constexpr uint32_t kPioeBase = 0xFFFFFA00;
    static constexpr uint32_t kSramBase = 0x300000;
    static constexpr uint32_t kSramSize = 0x20000; // 128 KiB
    static constexpr uint32_t kDdrBase = 0x20000000;
    // What a DDR2 read gives before the controller has been brought up.
    static constexpr uint8_t kDdrGarbage = 0xA5;
    static constexpr uint32_t kMpddrcPeripheralId = 49;
    static constexpr uint32_t kPioePeripheralId = 10;
    // The strap pins of port E, which serve the external bus at reset.
    static constexpr uint32_t kStrapPins = 0x0000ACE8;

    struct Options {
        uint8_t hardwareId = 0x00; // on the strap pins
        uint32_t openPins = 0;     // port E pins left open besides the straps
        uint32_t revision = 0x1;   // low five bits of DBGU_CIDR
        Sama5Pmc::Options pmc;
    };

    SamA5D3Model() : SamA5D3Model(Options()) {}
    explicit SamA5D3Model(uint32_t revision);
    explicit SamA5D3Model(const Options& options) : options_(options) {}

    const char* name() const override { return "SAMA5D3"; }
    void install(Bus& bus) override;

    // The open port E pins that carry a hardware ID.
    static uint32_t strapPins(uint8_t hardwareId);
    // 128 MiB for the boards that carry it, 64 MiB otherwise.
    static uint32_t ddrSize(uint8_t hardwareId);

    // After install:
    bool ddrReady() const;
    uint32_t baudRateDivisor() const;
    uint32_t pmcStatusReads() const;

private:
    Options options_;
    Sama5Pmc* pmc_ = nullptr;
    Sama5Mpddrc* mpddrc_ = nullptr;
    RegisterBlock* dbgu_ = nullptr;
};

} // namespace sim
