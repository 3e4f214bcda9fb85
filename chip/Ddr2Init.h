// The DDR2 power-up sequence that the SAMA5D2 and SAMA5D3 bring-ups run on
// their MPDDRC from the host: controller commands, each issued by a write to
// the memory, with the DLL reset and the off-chip driver calibration between.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"

namespace flash_reviver {

class SambaLink;

// Where a chip's DDR controller and memory lie.
struct Ddr2Layout {
    uint32_t mpddrcBase; // MPDDRC_MR
    uint32_t memoryBase; // first byte of the DDR2 memory
    uint32_t bankShift;  // position of the bank number in a memory address
};

// MPDDRC register offsets, the same on both chips.
constexpr uint32_t MPDDRC_MR = 0x00;
constexpr uint32_t MPDDRC_RTR = 0x04;
constexpr uint32_t MPDDRC_CR = 0x08;
constexpr uint32_t MPDDRC_TPR0 = 0x0C;
constexpr uint32_t MPDDRC_TPR1 = 0x10;
constexpr uint32_t MPDDRC_TPR2 = 0x14;
constexpr uint32_t MPDDRC_MD = 0x20;
constexpr uint32_t MPDDRC_IO_CALIBR = 0x34;

// MPDDRC_CR fields the power-up toggles.
constexpr uint32_t MPDDRC_CR_DLL_RESET = 0x80;
constexpr uint32_t MPDDRC_CR_OCD_MASK = 0x7000;

// MODE field of MPDDRC_MR.
constexpr uint32_t DDR_CMD_NORMAL = 0;
constexpr uint32_t DDR_CMD_NOP = 1;
constexpr uint32_t DDR_CMD_PRECHARGE_ALL = 2;
constexpr uint32_t DDR_CMD_LOAD_MODE = 3;
constexpr uint32_t DDR_CMD_AUTO_REFRESH = 4;
constexpr uint32_t DDR_CMD_EXT_LOAD_MODE = 5;

// Pauses of the sequence, in microseconds.
constexpr uint32_t DDR_COMMAND_PAUSE_US = 1;
constexpr uint32_t DDR_POWER_UP_PAUSE_US = 200;
constexpr uint32_t DDR_EMR_PAUSE_US = 20;
constexpr uint32_t DDR_OCD_PAUSE_US = 1;

// One controller command: the mode into MPDDRC_MR, then a zero written to the
// first word of bank, then a short pause.
ErrorCode ddr2Command(SambaLink& link, const Ddr2Layout& layout, uint32_t command, uint32_t bank);

// From the first NOP to the write that follows normal mode; the controller
// must already be configured. The first failing access ends it with its code.
ErrorCode ddr2PowerUp(SambaLink& link, const Ddr2Layout& layout);

// A chip's DDR clock and peripheral enables and its controller settings.
struct Ddr2Settings {
    uint32_t pmcScer;    // PMC_SCER address
    uint32_t ddrClock;   // DDRCK bit of PMC_SCER
    uint32_t pmcPcer;    // the PMC_PCERx that holds the MPDDRC's peripheral bit
    uint32_t mpddrcPid;  // that bit
    uint32_t ioCalibr;   // MPDDRC_IO_CALIBR
    uint32_t md;         // MPDDRC_MD
    uint32_t cr;         // MPDDRC_CR
    uint32_t tpr0, tpr1, tpr2;
    uint32_t rtr;        // MPDDRC_RTR, written once the memory is up
    uint32_t settlePauseUs;
};

// Clocks on, controller configured, power-up sequence, refresh rate, then a
// pause to settle. The first failing access ends it with its code.
ErrorCode ddr2Init(SambaLink& link, const Ddr2Layout& layout, const Ddr2Settings& settings);

} // namespace flash_reviver
