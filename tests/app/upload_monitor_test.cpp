/*
 * Runs the upload and recovery steps against a simulated unit behind a pty and checks what lands
 * in its memory and what is drawn on stdout. UnitFixture starts a sim::Monitor over a bus with
 * default memory, then opens and detects a SambaLink on its line and builds a FakeChip with a
 * 4872-byte applet. Tests fill g_jobs by hand through addJob, then call upload_data,
 * upload_atmel_code or run_recovery. percentages() reads the drawn progress values back from
 * captured output. The parameterised tables cover bar drawing, device report lines and link
 * failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/di2zaziruzo.h"
#include "app/partition_jobs.h"
#include "app/recovery_monitor.h"
#include "app/upload.h"
#include "chip/Hardware.h"
#include "link/samba_link.h"
#include "tests/app/app_test_support.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shared by FakeChip and by the tests that read the parameter block at this address OR 0x3F00.
constexpr uint32_t kAppletAddress = 0x200000;

// A chip object over the simulated unit's default memory.
class FakeChip : public flash_reviver::Hardware {
public:
    FakeChip(flash_reviver::SambaLink& link, Bytes applet) : Hardware(link), applet(std::move(applet)) {}
    ErrorCode determineFlashConfig(bool, bool, flash_reviver::FlashConfig&) override { return 0; }
    // Rows are copied to this base plus their flash offset, so offset 0x40000 lands at 0x20040000.
    uint32_t sdramAddress() const override { return 0x20000000; }
    uint32_t appletAddress() const override { return kAppletAddress; }
    uint32_t norFlashAddress() const override { return 0x10000000; }
    const uint8_t* appletData() const override { return applet.data(); }
    uint32_t appletSize() const override { return uint32_t(applet.size()); }
    ErrorCode initHardware() override { return 0; }
    ErrorCode getHardwareId(uint8_t& id) override
    {
        id = 0;
        return 0;
    }
    Bytes applet;
};

// A unit on a pty with a detected link, the job table empty.
class UnitFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::addDefaultMemory(bus);
        monitor = std::make_unique<sim::Monitor>(line, bus, sim::Monitor::Options());
        monitor->start();
        ASSERT_EQ(0, link.open(line.path()));
        bool usb = false;
        ASSERT_EQ(0, link.detect(usb));
        chip = std::make_shared<FakeChip>(link, Bytes(4872, 0xEE));
        // 128 KiB erase blocks; addJob derives first block and length from this size, so it must
        // be set before any row is added.
        g_flash_info = flash_reviver::FlashConfig{flash_reviver::FLASH_FLAG_PROGRAM, 0x20000, 128, 0};
        apptest::clearJobs();
        g_erase_config = false;
    }
    void TearDown() override
    {
        monitor->stop();
        apptest::clearJobs();
        g_erase_config = false;
    }
    void addJob(uint32_t offset, uint32_t blocks, uint8_t fill)
    {
        // Fills a row directly, without fw_data_handler. The length is whole blocks, the data is
        // filled with fill, and crc is 0x1000 plus fill so the test can find it again in the
        // parameter block (0x1011 for fill 0x11).
        PartitionJob& j = g_jobs[g_job_count++];
        j.name = "test";
        j.offset = offset;
        j.first_block = offset / g_flash_info.erase_block_size;
        j.block_count = blocks;
        j.length = blocks * g_flash_info.erase_block_size;
        j.data = static_cast<uint8_t*>(malloc(j.length));
        memset(j.data, fill, j.length);
        j.crc = 0x1000 + fill;
    }
    Bytes memory(uint32_t addr, uint32_t len)
    {
        Bytes b(len);
        bus.readBlock(addr, b.data(), len);
        return b;
    }

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::Monitor> monitor;
    flash_reviver::SambaLink link;
    std::shared_ptr<FakeChip> chip;
};

// Percentages of the progress line in the order drawn.
std::vector<int> percentages(const std::string& out, const std::string& label)
{
    std::vector<int> p;
    size_t pos = 0;
    // Each draw starts with a carriage return and the label. The number sits in the three
    // characters after the following '] [', so ' 33' parses as 33. Searching on from that bracket
    // reaches the next draw.
    while ((pos = out.find("\r" + label, pos)) != std::string::npos) {
        const size_t pct = out.find("] [", pos);
        p.push_back(std::stoi(out.substr(pct + 3, 3)));
        pos = pct;
    }
    return p;
}

struct BarCase {
    int percent;
    int hashes;
};

class PrintProgress : public ::testing::TestWithParam<BarCase> {};

TEST_P(PrintProgress, Bar)
{
    testing::internal::CaptureStdout();
    print_progress("Writing data", GetParam().percent);
    const std::string out = testing::internal::GetCapturedStdout();
    // The bar is 40 cells wide with one '#' per full 2.5 percent, truncated: 3 gives 1 hash, 99
    // gives 39 and 2 gives none.
    const std::string bar =
        std::string(size_t(GetParam().hashes), '#') + std::string(size_t(40 - GetParam().hashes), ' ');
    char pct[8];
    snprintf(pct, sizeof pct, "%3d", GetParam().percent);
    // The label is padded to a fixed width before the bar, and the percentage is right-aligned in
    // three places.
    EXPECT_EQ("\rWriting data         [" + bar + "] [" + pct + "%]", out);
}

INSTANTIATE_TEST_SUITE_P(Progress, PrintProgress,
                         ::testing::Values(BarCase{0, 0}, BarCase{2, 0}, BarCase{3, 1}, BarCase{50, 20},
                                           BarCase{99, 39}, BarCase{100, 40}));

TEST(UploadProgress, NothingToMoveShowsComplete)
{
    // With nothing to move, the bar is drawn at 100 rather than dividing by a zero total.
    g_upload_total = 0;
    g_upload_done = 0;
    testing::internal::CaptureStdout();
    upload_progress(0);
    EXPECT_EQ(std::vector<int>{100}, percentages(testing::internal::GetCapturedStdout(), "Uploading image"));
}

TEST_F(UnitFixture, UploadWritesRowsThenTheParameterBlock)
{
    // Two rows of two 128 KiB blocks each, so finishing the first is exactly half the total and 50
    // must be drawn.
    addJob(0x40000, 2, 0x11);
    addJob(0xDC0000, 2, 0x22);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, upload_data(chip, link));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<int> p = percentages(out, "Uploading image");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(0, p.front());
    EXPECT_EQ(100, p.back());
    EXPECT_NE(p.end(), std::find(p.begin(), p.end(), 50));
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ('\n', out.back());

    // Each row's data appears at the SDRAM base plus its flash offset.
    EXPECT_EQ(Bytes(0x40000, 0x11), memory(0x20040000, 0x40000));
    EXPECT_EQ(Bytes(0x40000, 0x22), memory(0x20DC0000, 0x40000));

    RecoveryData rd;
    // The parameter block sits at the applet address OR 0x3F00. Its first 16 bytes copy
    // g_flash_info, and each entry gives the SDRAM address, flash offset, size and CRC of one row.
    const Bytes raw = memory(kAppletAddress | 0x3F00, sizeof rd);
    memcpy(&rd, raw.data(), sizeof rd);
    EXPECT_EQ(0, memcmp(&rd, &g_flash_info, 16));
    EXPECT_EQ(0x20040000u, rd.entries[0].dataAddress);
    EXPECT_EQ(0x40000u, rd.entries[0].flashOffset);
    EXPECT_EQ(0x40000u, rd.entries[0].size);
    EXPECT_EQ(0x1011u, rd.entries[0].crc);
    EXPECT_EQ(0x20DC0000u, rd.entries[1].dataAddress);
    // Entries past the rows written have size 0, and the block is zero past byte 144.
    for (int i = 2; i < RECOVERY_DATA_ENTRIES; ++i)
        EXPECT_EQ(0u, rd.entries[i].size);
    EXPECT_EQ(Bytes(112, 0), Bytes(raw.begin() + 144, raw.end()));
}

TEST_F(UnitFixture, EraseOnlyUploadWritesNoData)
{
    // Erase-only mode with a row that has no data: nothing is copied and no bar is drawn. The
    // entry's data address is 0xFFFFFFFF and it spans 16 blocks, 0x200000 bytes, with CRC 0.
    g_erase_config = true;
    PartitionJob& j = g_jobs[g_job_count++];
    j.offset = 0xDC0000;
    j.first_block = 0xDC0000 / 0x20000;
    j.block_count = 16;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, upload_data(chip, link));
    EXPECT_EQ("\n", testing::internal::GetCapturedStdout());
    RecoveryData rd;
    const Bytes raw = memory(kAppletAddress | 0x3F00, sizeof rd);
    memcpy(&rd, raw.data(), sizeof rd);
    EXPECT_EQ(0xFFFFFFFFu, rd.entries[0].dataAddress);
    EXPECT_EQ(0xDC0000u, rd.entries[0].flashOffset);
    EXPECT_EQ(0x200000u, rd.entries[0].size);
    EXPECT_EQ(0u, rd.entries[0].crc);
    // SDRAM at the row's address stays zero because nothing was copied there.
    EXPECT_EQ(Bytes(0x1000, 0), memory(0x20DC0000, 0x1000));
}

TEST_F(UnitFixture, AppletIsPaddedToWholeBlocks)
{
    // Pre-filling with 0x77 shows where the upload stops: 4872 applet bytes, then 120 zeros up to
    // 4992, the next multiple of 128, with untouched bytes after that.
    std::vector<uint8_t> before(16384, 0x77);
    bus.writeBlock(kAppletAddress, before.data(), uint32_t(before.size()));
    ASSERT_EQ(0, upload_atmel_code(chip, link));
    EXPECT_EQ(Bytes(4872, 0xEE), memory(kAppletAddress, 4872));
    EXPECT_EQ(Bytes(120, 0), memory(kAppletAddress + 4872, 120));
    EXPECT_EQ(Bytes(16, 0x77), memory(kAppletAddress + 4992, 16));
}

struct ReportCase {
    std::vector<std::string> lines; // sent by the "applet" after "G", CRLF added
    ErrorCode result;
    std::vector<std::pair<uint32_t, std::string>> logs;
    std::vector<int> progress; // the "Writing data" percentages drawn
    bool emptyFirstRow = false; // a row without blocks before the two jobs
};

class Reports : public UnitFixture, public ::testing::WithParamInterface<ReportCase> {};

// Two jobs of the NOR geometry: blocks 0x6e-0x6f and 0x6f-0x70 (0x6f shared,
// so three blocks are expected and each "OK" is a third).
TEST_P(Reports, Table)
{
    const ReportCase& c = GetParam();
    // The empty row has no blocks, so it adds nothing to the three expected blocks, but it shifts
    // the entry numbers the applet reports.
    if (c.emptyFirstRow)
        addJob(0, 0, 0);
    addJob(0x6e * 0x20000, 2, 1);
    addJob(0x6f * 0x20000, 2, 2);
    // When the monitor runs the uploaded code, it plays the case's lines back as the applet's
    // output.
    monitor->setDeviceCode([&c](sim::Monitor& m, uint32_t) {
        for (const std::string& l : c.lines)
            m.line().write(l + "\r\n");
    });
    // The line limit is lowered to 300 ms while run_recovery runs and removed afterwards.
    setenv("FR_TEST_RECOVERY_LINE_LIMIT_MS", "300", 1);
    apptest::LogCapture log(DIAG_VERBOSE_FUNCTION);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.result, run_recovery(chip, link));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("FR_TEST_RECOVERY_LINE_LIMIT_MS");
    // The 0% bar must be the very first thing printed, before any report line is handled.
    EXPECT_EQ(0u, out.find("\rWriting data         [                                        ] [  0%]"));
    EXPECT_EQ(c.progress, percentages(out, "Writing data"));
    EXPECT_EQ('\n', out.back());
    for (const auto& l : c.logs) {
        EXPECT_TRUE(log.contains(l.first, "[run_recovery()]:" + l.second)) << l.second;
    }
}

// Block numbers parse as hex with or without leading zeros, and SUCCESS is accepted in upper or
// lower case. A repeated or out-of-range block is warned about and not counted, and a lowercase
// 'ok' line is ignored. Each counted OK advances a third, truncated to 33 and 66. A block never
// reported fails the run even after SUCCESS. ERR lines name a partition for crc and unlock and a
// block for erase, write, lock and verify. An ERR line without a number is ignored.
const ReportCase kReportCases[] = {
    {{"", "OK 0000006e", "OK 0000006f", "OK 00000070", "SUCCESS"}, 0,
     {{DIAG_LOG_DBG, "Block 0x6e successfully written"}}, {0, 33, 66, 100}},
    {{"OK 6e", "OK 6f", "OK 70", "success"}, 0, {}, {0, 33, 66, 100}},
    {{"OK 0000006e", "OK 0000006e", "OK 00000080", "ok 0000006f", "OK 6f", "OK 70", "SUCCESS"}, 0,
     {{DIAG_LOG_WRN, "Invalid block number 0000006e reported by device"},
      {DIAG_LOG_WRN, "Invalid block number 00000080 reported by device"},
      {DIAG_LOG_DBG, "Ignoring unrecognized line: 'ok 0000006f'"}},
     {0, 33, 66, 100}},
    {{"OK 6e", "OK 70", "SUCCESS"}, int32_t(0x20250005), {{DIAG_LOG_ERR, "Block 0x6f has not been written"}},
     {0, 33, 66}},
    {{"ERR crc 00000000", "ERR ERASE 0000006e", "ERR write 6f", "ERR lock 1", "ERR verify 2", "ERR unlock 1",
      "ERR bogus 3", "ERR erase", "FAILED"},
     int32_t(0x20250005),
     {{DIAG_LOG_ERR, "CRC check failed for partition 0"},
      {DIAG_LOG_ERR, "Erase operation failed for block 0x6e"},
      {DIAG_LOG_ERR, "Write operation failed for block 0x6f"},
      {DIAG_LOG_ERR, "Lock operation failed for block 0x01"},
      {DIAG_LOG_ERR, "Verify operation failed for block 0x02"},
      {DIAG_LOG_ERR, "Unlock operation failed for partition 1"},
      {DIAG_LOG_ERR, "Unknown operation failed"},
      {DIAG_LOG_DBG, "Ignoring unrecognized line: 'ERR erase'"},
      {DIAG_LOG_ERR, "Recovery operation failed"}},
     {0}},
    {{"OK 6e"}, int32_t(0x20250003), {{DIAG_LOG_ERR, "No response from device"}}, {0, 33}},
    // The applet numbers the parameter block's entries; an empty row has none,
    // so entry 0 is row 1. An entry past the list is shown as it came.
    {{"ERR crc 00000000", "ERR unlock 00000001", "ERR crc 00000002", "FAILED"},
     int32_t(0x20250005),
     {{DIAG_LOG_ERR, "CRC check failed for partition 1"},
      {DIAG_LOG_ERR, "Unlock operation failed for partition 2"},
      {DIAG_LOG_WRN, "Device reported entry 2, which the upload did not write"},
      {DIAG_LOG_ERR, "CRC check failed for partition 2"}},
     {0},
     true},
};

INSTANTIATE_TEST_SUITE_P(Monitor, Reports, ::testing::ValuesIn(kReportCases));

} // namespace

namespace {

struct UploadFailureCase {
    int rows;
    bool applet; // the applet upload instead of upload_data
    const char* log;
};

class UploadFailure : public UnitFixture, public ::testing::WithParamInterface<UploadFailureCase> {};

// A monitor that stops answering fails the first transfer of the step.
TEST_P(UploadFailure, LogsAndReturnsTheLinkCode)
{
    const UploadFailureCase& c = GetParam();
    // One-block rows at 0x40000, 0x80000 and so on; with no rows, the first transfer of
    // upload_data is the parameter block.
    for (int i = 0; i < c.rows; ++i)
        addJob(0x40000 * uint32_t(i + 1), 1, uint8_t(i));
    sim::MonitorFaults faults;
    faults.silent = true;
    monitor->setFaults(faults);
    apptest::LogCapture log;
    testing::internal::CaptureStdout();
    const ErrorCode err = c.applet ? upload_atmel_code(chip, link) : upload_data(chip, link);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(0, err);
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, c.log)) << c.log;
    if (!c.applet) {
        // upload_data ends its output with a newline even when it fails.
        EXPECT_EQ('\n', out.back());
    }
}

// Each case names the log line of the step whose first transfer fails.
INSTANTIATE_TEST_SUITE_P(Upload, UploadFailure,
                         ::testing::Values(UploadFailureCase{2, false, "Upload failed: "},
                                           UploadFailureCase{0, false, "Failed to upload recovery data: "},
                                           UploadFailureCase{0, true, "Failed to upload Atmel code: "}));

} // namespace

namespace {

TEST(UploadProgress, LargeTotalsDoNotWrap)
{
    // Totals of 8 rows of 0xD80000 bytes with 7 done; adding half a row gives 7.5 of 8, 93.75%,
    // drawn as 93. Done times 100 is about 1.06e10 here, past the 32-bit range.
    g_upload_total = 8 * 0xD80000u;
    g_upload_done = 7 * 0xD80000u;
    testing::internal::CaptureStdout();
    upload_progress(0xD80000u / 2);
    EXPECT_EQ(std::vector<int>{93}, percentages(testing::internal::GetCapturedStdout(), "Uploading image"));
}

} // namespace
