// The SAMA5D2's PIO controller, groups A to D: a pin mask selects the pins that
// a configuration write applies to, and PIO_PDSR samples the pin levels while
// the controller's clock runs. The board's strap pins are either tied low or
// left open; an open pin reads high only as an input with its pull-up on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tests/sim/chips/Registers.h"
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

class SamA5D2Pio : public StoredRegisters {
public:
    static constexpr uint32_t kGroups = 4;      // A to D
    static constexpr uint32_t kGroupStride = 0x40;
    static constexpr uint32_t MSKR = 0x00, CFGR = 0x04, PDSR = 0x08; // within a group
    static constexpr uint32_t kSize = 0x200;
    static constexpr uint32_t kCfgFuncMask = 0x7;
    static constexpr uint32_t kCfgDirOut = 1u << 8;
    static constexpr uint32_t kCfgPullUp = 1u << 9;
    static constexpr uint32_t kCfgPullDown = 1u << 10;

    using Pins = std::array<uint32_t, kGroups>; // one mask per group

    // open: the pins the board leaves open; peripheralId: the PIO clock in the PMC.
    SamA5D2Pio(uint32_t base, std::shared_ptr<Sama5Clocks> clocks, uint32_t peripheralId,
               const Pins& open);

protected:
    bool readHook(uint32_t offset, uint32_t& value) override;
    bool writeHook(uint32_t offset, uint32_t value) override;

private:
    uint32_t levels(uint32_t group) const;

    std::shared_ptr<Sama5Clocks> clocks_;
    uint32_t peripheralId_;
    Pins open_;
    std::array<std::array<uint32_t, 32>, kGroups> config_ = {}; // reset: input, no pull-up
    Pins sampled_ = {};
};

} // namespace sim
