// Choosing the simulated unit's chip: kinds, their option names, and the model
// for a kind and hardware ID.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/sim/Bus.h"

namespace sim {

enum class ChipKind { At91Sam9g20, SamA5D2, SamA5D3 };

// "at91sam9g20", "sama5d2", "sama5d3" (any case); false for anything else.
bool parseChipKind(const std::string& text, ChipKind& kind);
const char* chipKindName(ChipKind kind);

// The model of a chip kind with hardwareId on its strap pins.
std::unique_ptr<ChipModel> makeChipModel(ChipKind kind, uint8_t hardwareId);

} // namespace sim
