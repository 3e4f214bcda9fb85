// Selects the board-specific partitions that belong to the connected board,
// by the board's partition type.
#pragma once

#include <cstdint>

#include "firmware/ImageHdr.h"

namespace firmware {

class HwFilter {
public:
    // A filter without a board type admits nothing.
    HwFilter() = default;
    explicit HwFilter(uint32_t type) : type(type), valid(true) {}

    // True for subtype 2 of the board partition types 0, 13, 15 and 16.
    static bool isHwSpecific(const PartHdr* partHdr);
    // A board-specific partition of this filter's board type.
    bool operator()(const PartHdr* partHdr) const;

private:
    uint32_t type = 0;
    bool valid = false;
};

} // namespace firmware
