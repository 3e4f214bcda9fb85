// Board feature records: what a unit's board carries, selected by the hardware ID
// that the chip code reads from the board's strap pins.
#pragma once

#include <cstdint>

namespace flash_reviver {

// feature_flags bits; every board has exactly one of the two.
constexpr uint32_t FEATURE_NOR_FLASH = 0x200;
constexpr uint32_t FEATURE_SPI_FLASH = 0x400;

// Board partition type of the low-power (ZUD) boards.
constexpr uint32_t PARTITION_TYPE_LOW_POWER = 13;

// hw_id low byte of the row that ends hw_features_table.
constexpr uint8_t HW_ID_TABLE_END = 0xFF;

// Thirty little-endian 32-bit words; the two subtypes share the fourth word.
struct __attribute__((packed)) FeatureRecord {
    uint32_t hw_id;
    uint32_t feature_flags;
    uint32_t partition_type;
    uint16_t elem1_subtype; // 0 accepts every subtype of type-1 bundle elements
    uint16_t elem2_subtype; // 0 accepts every subtype of type-2 bundle elements
    uint32_t board_data[26];
};
static_assert(sizeof(FeatureRecord) == 120, "FeatureRecord is 30 words");

} // namespace flash_reviver

// The 19 known boards and the end row.
constexpr int HW_FEATURES_ROWS = 20;
extern const flash_reviver::FeatureRecord hw_features_table[HW_FEATURES_ROWS];

// The table row for id, or null when no board has that ID (0xFF never matches).
const flash_reviver::FeatureRecord* get_hw_features(uint8_t id);

// The connected unit's record, filled once per run right after connecting.
extern flash_reviver::FeatureRecord g_features;
