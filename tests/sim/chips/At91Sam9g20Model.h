// The AT91SAM9G20 as the host sees it through the boot monitor: chip ID, port C
// straps carrying a chosen hardware ID, the controllers the bring-up touches, and
// SRAM and SDRAM, the SDRAM holding data only once its controller is up.
#pragma once

#include <cstdint>
#include <memory>

#include "tests/sim/Bus.h"

namespace sim {

class At91Sam9g20Model : public ChipModel {
public:
    static constexpr uint32_t kChipId = 0x019905A0; // DBGU_CIDR without the revision
    static constexpr uint32_t kDbguBase = 0xFFFFF200;
    static constexpr uint32_t kPiocBase = 0xFFFFF800;
    static constexpr uint32_t kPmcBase = 0xFFFFFC00;
    static constexpr uint32_t kRstcBase = 0xFFFFFD00;
    static constexpr uint32_t kMatrixBase = 0xFFFFEE00;
    static constexpr uint32_t kSdramcBase = 0xFFFFEA00;
    static constexpr uint32_t kSmcBase = 0xFFFFEC00;
    static constexpr uint32_t kSramBase = 0x200000;
    static constexpr uint32_t kSramSize = 0x4000; // SRAM0, 16 KiB
    static constexpr uint32_t kSdramBase = 0x20000000;
    // What an SDRAM read gives before the controller has been brought up.
    static constexpr uint8_t kSdramGarbage = 0xA5;
    static constexpr uint32_t kPiocPeripheralId = 4;

    struct Options {
        uint8_t hardwareId = 0x00; // bits 0-3 on PC0-PC3, bits 4-6 on PC5-PC7
        bool pc4 = true;           // the free pin between the straps
        uint32_t revision = 0x1;   // low five bits of DBGU_CIDR
        uint32_t ebiCsaReset = 0;  // EBI_CSA before the tool touches it
    };

    At91Sam9g20Model() : At91Sam9g20Model(Options()) {}
    explicit At91Sam9g20Model(const Options& options);

    const char* name() const override { return "AT91SAM9G20"; }
    void install(Bus& bus) override;

    // Port C input levels for a hardware ID.
    static uint32_t strapLevels(uint8_t hardwareId, bool pc4);
    // 128 MiB for the boards that carry it, 64 MiB otherwise.
    static uint32_t sdramSize(uint8_t hardwareId);

    // True once the controller has run its power-up sequence into normal mode.
    bool sdramReady() const;

    struct State;

private:
    Options options_;
    std::shared_ptr<State> state_;
};

} // namespace sim
