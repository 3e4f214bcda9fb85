// The master-clock switch that the SAMA5D2 and SAMA5D3 bring-ups run on their
// PMC from the host: main clock first, PLLA programmed and locked, the chip's
// master-clock dividers, then PLLA as the master clock.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"

namespace flash_reviver {

class SambaLink;

// PMC_MCKR and PMC_SR fields, the same on both chips.
constexpr uint32_t PMC_MCKR_CSS_MASK = 0x3;
constexpr uint32_t PMC_MCKR_CSS_MAIN = 0x1;
constexpr uint32_t PMC_MCKR_CSS_PLLA = 0x2;
constexpr uint32_t PMC_SR_LOCKA = 0x2;
constexpr uint32_t PMC_SR_MCKRDY = 0x8;

// One read-modify-write of PMC_MCKR.
struct MckrChange {
    uint32_t clearBits;
    uint32_t setBits;
};

// A chip's PMC registers, the values it programs and its divider changes.
struct Sama5ClockSettings {
    uint32_t ckgrPllar;  // CKGR_PLLAR address
    uint32_t pmcMckr;    // PMC_MCKR address
    uint32_t pmcSr;      // PMC_SR address
    uint32_t pmcPllicpr; // PMC_PLLICPR address
    uint32_t pllarValue;
    uint32_t pllicprValue;
    MckrChange dividers[2]; // in order, between the PLLA lock and the switch
    uint32_t dividerCount;
    uint32_t pollReads;     // bound of each PMC_SR wait
};

// Nothing but the first read when CKGR_PLLAR already holds the chip's value;
// otherwise the whole switch. The first failing access ends it with its code;
// a status wait that runs out of reads ends it with FR_ERR_TIMEOUT.
ErrorCode sama5ClockInit(SambaLink& link, const Sama5ClockSettings& settings);

} // namespace flash_reviver
