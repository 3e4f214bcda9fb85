// Board feature table and its lookup.
#include "chip/hw_features.h"

using flash_reviver::FEATURE_NOR_FLASH;
using flash_reviver::FEATURE_SPI_FLASH;
using flash_reviver::FeatureRecord;

namespace {

// Builds one table row. The empty braces zero all 26 board_data words, so each row carries only
// the five given fields.
constexpr FeatureRecord board(uint32_t id, uint32_t flash, uint32_t partitionType, uint16_t elem1,
                              uint16_t elem2)
{
    return FeatureRecord{id, flash, partitionType, elem1, elem2, {}};
}

} // namespace

// Rows are searched in order, and the search stops at the row whose hw_id low byte is
// HW_ID_TABLE_END. That row must stay last, so new boards go above it.
const FeatureRecord hw_features_table[HW_FEATURES_ROWS] = {
    board(0x00, FEATURE_NOR_FLASH, 0, 1, 10),
    board(0x01, FEATURE_NOR_FLASH, 0, 1, 13),
    board(0x02, FEATURE_SPI_FLASH, 13, 1, 0),
    board(0x03, FEATURE_NOR_FLASH, 0, 1, 13),
    board(0x04, FEATURE_NOR_FLASH, 0, 1, 14),
    board(0x10, FEATURE_SPI_FLASH, 15, 2, 20),
    board(0x11, FEATURE_SPI_FLASH, 15, 2, 22),
    board(0x12, FEATURE_SPI_FLASH, 15, 2, 21),
    board(0x14, FEATURE_SPI_FLASH, 16, 2, 30),
    board(0x15, FEATURE_SPI_FLASH, 16, 2, 31),
    board(0x16, FEATURE_SPI_FLASH, 16, 2, 32),
    board(0x17, FEATURE_SPI_FLASH, 16, 2, 33),
    board(0x18, FEATURE_SPI_FLASH, 16, 2, 34),
    board(0x19, FEATURE_SPI_FLASH, 16, 2, 35),
    board(0x1A, FEATURE_SPI_FLASH, 16, 2, 36),
    board(0x21, FEATURE_NOR_FLASH, 0, 1, 11),
    board(0x31, FEATURE_NOR_FLASH, 0, 1, 11),
    board(0x64, FEATURE_NOR_FLASH, 0, 1, 12),
    board(0x74, FEATURE_NOR_FLASH, 0, 1, 12),
    board(flash_reviver::HW_ID_TABLE_END, 0, 0, 0, 0),
};

// Zero-initialized, so it reads as an all-zero record until it is filled.
FeatureRecord g_features = {};

const FeatureRecord* get_hw_features(uint8_t id)
{
    // The loop has no bound of its own; only the end row stops it. Example: id 0x12 passes seven
    // rows and returns the SPI row with partition type 15 and subtypes 2 and 21.
    for (const FeatureRecord* row = hw_features_table;; ++row) {
        const uint8_t rowId = static_cast<uint8_t>(row->hw_id & 0xFF);
        if (rowId == flash_reviver::HW_ID_TABLE_END)
            return nullptr;
        if (rowId == id)
            return row;
    }
}
