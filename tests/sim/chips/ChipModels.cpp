/*
 * Maps chip kinds to their option names and builds the chip model for a kind, with only the
 * hardware ID set and every other option at its default. Both name lookups walk the same table, so
 * a kind added to the enum needs a row there as well as a case in the switch.
 */
#include "tests/sim/chips/ChipModels.h"

#include <strings.h>

#include "tests/sim/chips/At91Sam9g20Model.h"
#include "tests/sim/chips/SamA5D2Model.h"
#include "tests/sim/chips/SamA5D3Model.h"

namespace sim {

namespace {

struct KindName {
    ChipKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {ChipKind::At91Sam9g20, "at91sam9g20"},
    {ChipKind::SamA5D2, "sama5d2"},
    {ChipKind::SamA5D3, "sama5d3"},
};

} // namespace

bool parseChipKind(const std::string& text, ChipKind& kind)
{
    for (const KindName& k : kKindNames) {
        if (strcasecmp(text.c_str(), k.name) == 0) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

const char* chipKindName(ChipKind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    // A kind without a row in the table gets "?" rather than a null pointer.
    return "?";
}

std::unique_ptr<ChipModel> makeChipModel(ChipKind kind, uint8_t hardwareId)
{
    switch (kind) {
    case ChipKind::At91Sam9g20: {
        At91Sam9g20Model::Options options;
        options.hardwareId = hardwareId;
        return std::make_unique<At91Sam9g20Model>(options);
    }
    case ChipKind::SamA5D2: {
        SamA5D2Model::Options options;
        options.hardwareId = hardwareId;
        return std::make_unique<SamA5D2Model>(options);
    }
    case ChipKind::SamA5D3: {
        SamA5D3Model::Options options;
        options.hardwareId = hardwareId;
        return std::make_unique<SamA5D3Model>(options);
    }
    }
    // Reached only for a value outside the enum's listed kinds.
    return nullptr;
}

} // namespace sim
