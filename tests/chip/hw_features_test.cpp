/*
 * Checks that FeatureRecord has the byte layout of the device format, and that hw_features_table
 * and get_hw_features agree with a list of expected board rows. The tests check that each listed
 * id finds exactly its own row, in table order, and that the table ends with a zeroed row whose id
 * is 0xFF. Every other id from 0 to 0xFF, the end marker's id included, must return nullptr.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>

#include "chip/hw_features.h"

using flash_reviver::FEATURE_NOR_FLASH;
using flash_reviver::FEATURE_SPI_FLASH;
using flash_reviver::FeatureRecord;

namespace {

// The expected contents of one table row; flash is compared only against the two flash-type bits
// of feature_flags.
struct BoardRow {
    uint8_t id;
    uint32_t flash;
    uint32_t partitionType;
    uint16_t elem1;
    uint16_t elem2;
};

constexpr uint32_t NOR = FEATURE_NOR_FLASH;
constexpr uint32_t SPI = FEATURE_SPI_FLASH;

// The rows must keep the table's order, since the test below compares entry i with
// hw_features_table[i].
const BoardRow kBoards[] = {
    {0x00, NOR, 0, 1, 10},  {0x01, NOR, 0, 1, 13},  {0x02, SPI, 13, 1, 0},  {0x03, NOR, 0, 1, 13},
    {0x04, NOR, 0, 1, 14},  {0x10, SPI, 15, 2, 20}, {0x11, SPI, 15, 2, 22}, {0x12, SPI, 15, 2, 21},
    {0x14, SPI, 16, 2, 30}, {0x15, SPI, 16, 2, 31}, {0x16, SPI, 16, 2, 32}, {0x17, SPI, 16, 2, 33},
    {0x18, SPI, 16, 2, 34}, {0x19, SPI, 16, 2, 35}, {0x1A, SPI, 16, 2, 36}, {0x21, NOR, 0, 1, 11},
    {0x31, NOR, 0, 1, 11},  {0x64, NOR, 0, 1, 12},  {0x74, NOR, 0, 1, 12},
};

TEST(FeatureRecordTest, LayoutIsTheDeviceFormat)
{
    EXPECT_EQ(offsetof(FeatureRecord, feature_flags), 4u);
    EXPECT_EQ(offsetof(FeatureRecord, partition_type), 8u);
    EXPECT_EQ(offsetof(FeatureRecord, elem1_subtype), 12u);
    EXPECT_EQ(offsetof(FeatureRecord, elem2_subtype), 14u);
    EXPECT_EQ(offsetof(FeatureRecord, board_data), 16u);

    // The subtypes share the fourth little-endian word, low half first.
    const FeatureRecord* row = get_hw_features(0x1A);
    ASSERT_NE(row, nullptr);
    uint32_t words[30];
    std::memcpy(words, row, sizeof(words));
    // For id 0x1A the subtypes are 2 and 36, so on a little-endian layout the word at offset 12 is
    // (36 << 16) | 2.
    EXPECT_EQ(words[3], (36u << 16) | 2u);
}

TEST(HwFeaturesTest, EveryBoardFindsItsOwnRowInTableOrder)
{
    // The table has one row more than this list: the end marker.
    ASSERT_EQ(std::size(kBoards) + 1, static_cast<size_t>(HW_FEATURES_ROWS));
    for (size_t i = 0; i < std::size(kBoards); ++i) {
        const BoardRow& b = kBoards[i];
        SCOPED_TRACE(testing::Message() << "hw_id 0x" << std::hex << int(b.id));
        const FeatureRecord* row = get_hw_features(b.id);
        // Comparing the pointer, not only the fields, proves the lookup returns this very row.
        ASSERT_EQ(row, &hw_features_table[i]);
        EXPECT_EQ(row->hw_id, b.id);
        EXPECT_EQ(row->feature_flags & (NOR | SPI), b.flash);
        EXPECT_EQ(row->partition_type, b.partitionType);
        EXPECT_EQ(row->elem1_subtype, b.elem1);
        EXPECT_EQ(row->elem2_subtype, b.elem2);
    }
}

TEST(HwFeaturesTest, TableEndsWithAnAllZeroRowOfId0xFF)
{
    FeatureRecord end;
    std::memset(&end, 0, sizeof(end));
    end.hw_id = 0xFF;
    // Zeroing the whole struct first also zeroes its padding, so memcmp compares every byte.
    EXPECT_EQ(std::memcmp(&hw_features_table[HW_FEATURES_ROWS - 1], &end, sizeof(end)), 0);
}

TEST(HwFeaturesTest, AbsentIdsAndTheEndMarkerAreNotFound)
{
    std::set<int> known;
    for (const BoardRow& b : kBoards)
        known.insert(b.id);
    // 0xFF is not in the list, so this loop also checks that the end marker is never returned.
    for (int id = 0; id <= 0xFF; ++id) {
        if (known.count(id) == 0) {
            EXPECT_EQ(get_hw_features(static_cast<uint8_t>(id)), nullptr) << "id " << id;
        }
    }
}

} // namespace
