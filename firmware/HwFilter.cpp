/*
 * Decides whether a partition header is board-specific, and whether it belongs to the board type a
 * filter was built with.
 */
#include "firmware/HwFilter.h"

#include "base/zr_assert.h"

namespace firmware {

namespace {

constexpr uint32_t BOARD_SPECIFIC_SUBTYPE = 2;
constexpr uint32_t MAX_BOARD_PART_TYPE = 16;
// Bits 0, 13, 15 and 16: the board partition types.
constexpr uint32_t BOARD_PART_TYPE_MASK = 0x1A001;

} // namespace

bool HwFilter::isHwSpecific(const PartHdr* partHdr)
{
    ZR_ASSERT(partHdr != nullptr);
    const uint32_t partType = partHdr->type.value();
    // partType <= 16 keeps the shift in range; e.g. type 13: 0x1A001 >> 13 = 0xD, bit 0 set; type
    // 14: 0x6, not set.
    return partHdr->subtype.value() == BOARD_SPECIFIC_SUBTYPE && partType <= MAX_BOARD_PART_TYPE &&
           ((BOARD_PART_TYPE_MASK >> partType) & 1) != 0;
}

bool HwFilter::operator()(const PartHdr* partHdr) const
{
    return isHwSpecific(partHdr) && valid && type == partHdr->type.value();
}

} // namespace firmware
