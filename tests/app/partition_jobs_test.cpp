/*
 * Drives fw_data_handler with hand-made partition headers and checks the rows it leaves in g_jobs
 * and g_job_count. Each test starts from an empty table, a 64 KiB erase block and board 0, whose
 * bundle filter keeps element subtypes 1 and 10. board() replaces the feature record and rebuilds
 * the HwFilter, so it must run before handle(). The parameterised tables cover which slot a header
 * type and subtype select on each board, and which bundle elements survive the filter. The single
 * tests cover padding and CRC, the slot and row limits, truncated bundles and allocation failure.
 */
#include "app/partition_jobs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "chip/Hardware.h"
#include "chip/hw_features.h"
#include "tests/app/app_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using apptest::Elem;

// Zeroes the whole header first so that fields the tests never set carry no stray bytes into the
// handler.
firmware::PartHdr partHdr(uint32_t type, uint32_t subtype)
{
    firmware::PartHdr h;
    memset(&h, 0, sizeof h);
    h.type.set(type);
    h.subtype.set(subtype);
    return h;
}

// zlib CRC-32 seeded with 0, the value the padded-row test compares against the row's crc.
uint32_t zcrc(const uint8_t* p, size_t n)
{
    return uint32_t(crc32(0, p, uInt(n)));
}

class JobTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        apptest::clearJobs();
        g_flash_info = flash_reviver::FlashConfig{0, 0x10000, 256, 0};
        board(0, 1, 10);
    }
    void TearDown() override
    {
        apptest::clearJobs();
        // Clears any allocator a test installed, so failing_calloc does not reach later tests.
        set_job_allocator(nullptr);
    }
    void board(uint32_t partitionType, uint16_t elem1, uint16_t elem2)
    {
        g_features = flash_reviver::FeatureRecord{};
        g_features.partition_type = partitionType;
        g_features.elem1_subtype = elem1;
        g_features.elem2_subtype = elem2;
        filter = firmware::HwFilter(partitionType);
    }
    ErrorCode handle(uint32_t type, uint32_t subtype, Bytes data)
    {
        const firmware::PartHdr h = partHdr(type, subtype);
        // Moving the buffer into held keeps it alive for the rest of the test; a moved vector
        // keeps its heap storage, so d.data() stays valid even when held grows later.
        held.push_back(std::move(data));
        Bytes& d = held.back();
        return fw_data_handler(filter, d.data(), uint32_t(d.size()), 0, &h);
    }
    Bytes kept(int row) const
    {
        // Copies exactly length bytes from the row, so padding past the partition's own length is
        // not part of the result.
        const PartitionJob& j = g_jobs[row];
        return Bytes(j.data, j.data + j.length);
    }

    firmware::HwFilter filter;
    std::vector<Bytes> held;
};

struct SelectCase {
    uint32_t board;
    uint32_t type;
    uint32_t subtype;
    const char* slot; // null: dropped
};

class Selection : public JobTable, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(Selection, Table)
{
    const SelectCase& c = GetParam();
    board(c.board, 0, 0);
    apptest::LogCapture log;
    EXPECT_EQ(0, handle(c.type, c.subtype, Bytes(100, 0x11)));
    if (c.slot == nullptr) {
        EXPECT_EQ(0, g_job_count);
    } else {
        ASSERT_EQ(1, g_job_count);
        EXPECT_STREQ(c.slot, g_jobs[0].name);
        EXPECT_EQ(find_partition_slot(c.slot)->offset, g_jobs[0].offset);
        EXPECT_EQ(Bytes(100, 0x11), kept(0));
    }
    // The warning is expected exactly for type 0 with subtype 4 or above; other dropped headers,
    // such as type 99 or a foreign board type, are dropped without it.
    EXPECT_EQ(c.type == 0 && c.subtype >= 4, log.contains(DIAG_LOG_WRN, "Ignoring invalid partition #"));
}

// Each row is board, header type, subtype and expected slot. Subtype 2 under type 0 reaches u-boot
// only on board 0; on board 13 it needs header type 13. A board type that does not match the
// board, like 13 on board 15, is dropped, and so is subtype 0 under a board type.
const SelectCase kSelectCases[] = {
    {0, 0, 0, "root"},       {15, 0, 1, "flashdisk"}, {16, 0, 3, "fab"},
    {0, 0, 2, "u-boot"},     {13, 0, 2, nullptr},     {15, 0, 2, nullptr},
    {0, 0, 4, nullptr},      {0, 0, 7, nullptr},      {13, 13, 2, "u-boot"},
    {0, 13, 2, nullptr},     {15, 13, 2, nullptr},    {16, 13, 2, nullptr},
    {15, 15, 2, "u-boot"},   {16, 16, 2, "u-boot"},   {15, 15, 0, nullptr},
    {0, 99, 0, nullptr},     {0, 5, 2, nullptr},      {13, 13, 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(JobTable, Selection, ::testing::ValuesIn(kSelectCases));

TEST_F(JobTable, BoardPartitionIsStoredWholeWithoutBundleFilter)
{
    // Element (1, 7) would fail this board's elem1 value of 1, so an unchanged copy shows that a
    // board-typed partition is not walked as a bundle.
    board(13, 1, 0);
    const Bytes b = apptest::bundle({{1, 7, "other board"}, {0, 0, "common"}});
    EXPECT_EQ(0, handle(13, 2, b));
    ASSERT_EQ(1, g_job_count);
    EXPECT_EQ(b, kept(0));
}

TEST_F(JobTable, PaddingBlockCountAndCrc)
{
    // One byte past one 64 KiB block: the length stays 0x10001, but the row covers two blocks
    // zero-padded to 0x20000, and the CRC covers the padding too. The root slot at 0x40000 gives
    // first block 4.
    Bytes data(0x10001, 0xAB);
    EXPECT_EQ(0, handle(0, 0, data));
    ASSERT_EQ(1, g_job_count);
    const PartitionJob& j = g_jobs[0];
    EXPECT_EQ(0x10001u, j.length);
    EXPECT_EQ(0x40000u / 0x10000, j.first_block);
    EXPECT_EQ(2u, j.block_count);
    Bytes padded(0x20000, 0);
    memset(padded.data(), 0xAB, 0x10001);
    EXPECT_EQ(0, memcmp(padded.data(), j.data, padded.size()));
    EXPECT_EQ(zcrc(padded.data(), padded.size()), j.crc);
}

TEST_F(JobTable, LengthLimitOfTheSlot)
{
    // With 128 KiB blocks the fab slot (subtype 3) takes 0x40000 bytes; one byte more is refused
    // with the logged error and adds no second row.
    g_flash_info.erase_block_size = 0x20000;
    apptest::LogCapture log;
    EXPECT_EQ(0, handle(0, 3, Bytes(0x40000, 1)));
    EXPECT_EQ(int32_t(0x20250000), handle(0, 3, Bytes(0x40001, 1)));
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Partition 3 (fab) exceeds maximum length (262145 > 262144)"));
    EXPECT_EQ(1, g_job_count);
}

TEST_F(JobTable, NinthPartitionIsRefused)
{
    apptest::LogCapture log;
    // MAX_PARTITION_JOBS rows, all with subtype 1, fill the table; the log text puts that limit at
    // 8.
    for (int i = 0; i < MAX_PARTITION_JOBS; ++i)
        ASSERT_EQ(0, handle(0, 1, Bytes(10, uint8_t(i))));
    EXPECT_EQ(int32_t(0x20250000), handle(0, 1, Bytes(10, 9)));
    EXPECT_EQ(MAX_PARTITION_JOBS, g_job_count);
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "exceeds the limit of 8 partitions"));
    // Two partitions of one subtype share the slot's offset.
    EXPECT_EQ(g_jobs[0].offset, g_jobs[1].offset);
}

struct FilterCase {
    // Board feature subtypes for elem1 and elem2; 0 lets every element of that kind through.
    uint16_t elem1, elem2;
    std::vector<Elem> elems;
    std::vector<size_t> keep; // indices of the kept elements
    size_t skipped;           // elements the walk saw and skipped
};

class BundleFilter : public JobTable, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(BundleFilter, Table)
{
    const FilterCase& c = GetParam();
    board(0, c.elem1, c.elem2);
    std::vector<Elem> expected;
    for (size_t i : c.keep)
        expected.push_back(c.elems[i]);
    const Bytes in = apptest::bundle(c.elems);
    const Bytes out = apptest::bundle(expected);
    apptest::LogCapture log(DIAG_VERBOSE_FUNCTION);
    EXPECT_EQ(0, handle(0, 0, in));
    ASSERT_EQ(1, g_job_count);
    EXPECT_EQ(out, kept(0));
    // The handler logs the removed byte count even when it is zero, as in the first row.
    EXPECT_TRUE(log.contains(DIAG_LOG_INF, "[fw_data_handler()]:Removed " + std::to_string(in.size() - out.size()) +
                                               " bytes from bundle"));
    EXPECT_EQ(c.skipped, log.count("[fw_data_handler()]:skipping bundle element"));
}

// 3000 bytes, so a bundle holding it spans well past the 1500-byte cut in the truncation test.
const std::string kBig(3000, 'z');

// From the rows: an element whose first value is 1 is kept only when its second equals elem1, and
// one with 2 only when its second equals elem2. A zero feature value keeps all of that kind, and
// first values 0 and 4 pass in every row. The walk stops at the BUNDLE_TYPE_LAST element, so what
// follows it is neither kept nor counted as skipped.
const FilterCase kFilterCases[] = {
    {0, 0, {{1, 5, "a"}, {2, 6, "b"}, {3, 7, "c"}}, {0, 1, 2}, 0},
    {1, 10, {{1, 1, "a"}, {1, 2, "b"}, {2, 10, kBig}, {2, 11, "d"}, {0, 9, "e"}}, {0, 2, 4}, 2},
    {1, 0, {{2, 1, "x"}, {2, 99, "y"}, {1, 3, "z"}}, {0, 1}, 1},
    {0, 10, {{1, 3, "z"}, {2, 1, "x"}}, {0}, 1},
    {1, 1, {{1, 2, "a"}, {2, 2, "b"}}, {}, 2},
    {1, 1, {{4, 2, "a"}, {BUNDLE_TYPE_LAST, 0, "end", true}, {1, 1, "after the end"}}, {0, 1}, 0},
};

INSTANTIATE_TEST_SUITE_P(JobTable, BundleFilter, ::testing::ValuesIn(kFilterCases));

TEST_F(JobTable, AllElementsSkippedGivesAnEmptyRow)
{
    // Both filters are 1 and the only element has subtype 2, so the walk keeps nothing; the row
    // still appears, but with no length, blocks or CRC.
    board(0, 1, 1);
    EXPECT_EQ(0, handle(0, 0, apptest::bundle({{1, 2, "a"}})));
    ASSERT_EQ(1, g_job_count);
    EXPECT_EQ(0u, g_jobs[0].length);
    EXPECT_EQ(0u, g_jobs[0].block_count);
    EXPECT_EQ(0u, g_jobs[0].crc);
}

TEST_F(JobTable, PartitionWithoutElementsIsStoredWhole)
{
    apptest::LogCapture log;
    const Bytes plain(5000, 0x42);
    EXPECT_EQ(0, handle(0, 0, plain));
    ASSERT_EQ(1, g_job_count);
    EXPECT_EQ(plain, kept(0));
    // Data that does not parse as a bundle bypasses the filter, so no removal is logged.
    EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Removed"));
}

TEST_F(JobTable, ElementRunningPastThePartitionEndIsNotReadPastIt)
{
    // A skipped first element, then a kept one whose data the partition cuts off.
    board(0, 1, 0);
    Bytes b = apptest::bundle({{1, 2, "skipped"}, {3, 0, kBig}});
    // The test expects the skipped element to take the first 1024 bytes, so the cut at 1500 leaves
    // only 476 bytes of the kept element. The row stays 1500 bytes long, with those 476 bytes
    // moved to the front and zeros after them, showing nothing was read past the cut.
    b.resize(1500);
    const Bytes partition = b;
    EXPECT_EQ(0, handle(0, 0, b));
    ASSERT_EQ(1, g_job_count);
    Bytes expected(1500, 0);
    memcpy(expected.data(), partition.data() + 1024, 1500 - 1024);
    EXPECT_EQ(expected, kept(0));
}

// Matches calloc's signature and returns null, so every allocation the handler makes through
// set_job_allocator fails.
void* failing_calloc(size_t, size_t)
{
    return nullptr;
}

TEST_F(JobTable, BundleCopyWithoutMemory)
{
    apptest::LogCapture log;
    set_job_allocator(failing_calloc);
    // The bundle copy fails before any row is made, so the table stays empty.
    EXPECT_EQ(int32_t(0x20250004), handle(0, 0, apptest::bundle({{1, 1, "a"}})));
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Out of memory"));
    EXPECT_EQ(0, g_job_count);
}

TEST_F(JobTable, JobBufferWithoutMemory)
{
    apptest::LogCapture log;
    set_job_allocator(failing_calloc);
    // Plain data fails when its row buffer cannot be allocated.
    EXPECT_EQ(int32_t(0x20250004), handle(0, 0, Bytes(10, 1)));
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Out of memory"));
}

TEST_F(JobTable, EmptyPartitionIsNotAnAllocationFailure)
{
    // An empty partition needs no buffer, so even with the failing allocator it gives a row of
    // zero blocks with CRC 0.
    set_job_allocator(failing_calloc);
    EXPECT_EQ(0, handle(0, 0, Bytes()));
    ASSERT_EQ(1, g_job_count);
    EXPECT_EQ(0u, g_jobs[0].block_count);
    EXPECT_EQ(0u, g_jobs[0].crc);
}

} // namespace
