// The flash applet's logic built for the host (AT91SAM9G20 variant) against FakeUnit: report
// lines, CRC-32, hexdump, and the check, program and read-back passes over the parameter block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip/applet/applet.h"
#include "tests/applet/FakeUnit.h"

// Cleared in SetUp before each AppletRun test, so lock state recorded by one test's pass cannot
// carry into the next.
extern "C" uint8_t lockBits[256];

namespace {

constexpr uint32_t kSdram = FakeUnit::kSdramBase;

// The buffer is filled with 'x' before formatting, so the returned string holds only what
// applet_format_report wrote up to its own terminator.
std::string report(const std::string& prefix, uint32_t value)
{
    char buf[APPLET_REPORT_SIZE];
    std::memset(buf, 'x', sizeof(buf));
    applet_format_report(buf, prefix.c_str(), value);
    return buf;
}

TEST(AppletReport, FormatsPrefixBlankAndEightLowercaseDigits)
{
    // The last four cases show the length cap. With 55 'p' there is room for the blank and five
    // digits (55+1+5+2 = 63 characters). With 60 only the blank fits, and with 61 neither fits. A
    // 200-character prefix is cut to 61, so CRLF always ends the line.
    struct Case {
        std::string prefix;
        uint32_t value;
        std::string line;
    } cases[] = {
        {"OK", 0x6e, "OK 0000006e\r\n"},
        {"OK", 5, "OK 00000005\r\n"},
        {"ERR erase", 0xABCDEF01, "ERR erase abcdef01\r\n"},
        {"read", 0x20010000, "read 20010000\r\n"},
        {std::string(55, 'p'), 0x12345678, std::string(55, 'p') + " 12345\r\n"},
        {std::string(60, 'p'), 0x12345678, std::string(60, 'p') + " \r\n"},
        {std::string(61, 'p'), 0x12345678, std::string(61, 'p') + "\r\n"},
        {std::string(200, 'p'), 1, std::string(61, 'p') + "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report(c.prefix, c.value), c.line) << c.prefix.size();
}

// The caller seeds 0xFFFFFFFF and inverts the result. With that, "123456789" gives the standard
// CRC-32 check value 0xCBF43926, and empty input gives 0.
TEST(AppletCrc, IsTheStandardCrc32WhenInvertedByTheCaller)
{
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {{"", 0x00000000}, {"abc", 0x352441C2}, {"123456789", 0xCBF43926}};
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.text);
        EXPECT_EQ(~applet_crc32(0xFFFFFFFFu, data, std::strlen(c.text)), c.crc) << c.text;
    }
}

// Bytes 0x00 and 0x7F show as '.' in the text column. The 4-byte last line is padded so its text
// column starts where the full line's does.
TEST(AppletHexdump, PrintsEightyCharacterLinesAndAShortLast)
{
    FakeUnit unit;
    // Starting at SDRAM offset 0x10 makes the address column read 20000010 and then 20000020.
    uint8_t* p = unit.sdramBytes(kSdram + 0x10);
    for (int i = 0; i < 20; i++)
        p[i] = static_cast<uint8_t>(0x41 + i);
    p[3] = 0x00;
    p[17] = 0x7F;
    dbgu_hexdump(kSdram + 0x10, 20);
    const std::string first =
        "20000010  41 42 43 00 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABC.EFGHIJKLMNOP|\r\n";
    const std::string last =
        "20000020  51 7f 53 54                                       |Q.ST|\r\n";
    EXPECT_EQ(first.size(), 80u);
    EXPECT_EQ(unit.uart, first + last);
}

class AppletRun : public ::testing::Test {
protected:
    void SetUp() override { std::memset(lockBits, 0, sizeof(lockBits)); }

    // SPI flash is described as 256 erase sectors and NOR flash as 128 blocks, each of the
    // matching size.
    void setFlash(bool spi, uint32_t flags)
    {
        unit.params.flags = (spi ? RECOVERY_FLAG_SPI : 0) | flags;
        unit.params.eraseBlockSize = spi ? SPI_SECTOR_SIZE : NOR_BLOCK_SIZE;
        unit.params.eraseBlockCount = spi ? 256 : 128;
    }

    // An entry with data at the SDRAM base ORed with the offset, filled and with its CRC.
    void dataEntry(int i, uint32_t offset, uint32_t size, uint32_t seed)
    {
        // OR acts as addition here because every offset used stays below the SDRAM size. For
        // example, offset 0x10000 gives 0x20010000.
        const uint32_t address = kSdram | offset;
        unit.fillSdram(address, size, seed);
        unit.params.entries[i] = {address, offset, size, unit.crcOf(address, size)};
    }

    void eraseEntry(int i, uint32_t offset, uint32_t size)
    {
        // RECOVERY_NO_DATA as the address marks an entry that only erases its range.
        unit.params.entries[i] = {RECOVERY_NO_DATA, offset, size, 0};
    }

    bool spiFlashEquals(uint32_t offset, uint32_t address, uint32_t size)
    {
        return std::memcmp(&unit.spiFlash[offset], unit.sdramBytes(address), size) == 0;
    }

    bool spiFlashErased(uint32_t offset, uint32_t size)
    {
        for (uint32_t i = 0; i < size; i++)
            if (unit.spiFlash[offset + i] != 0xFF)
                return false;
        return true;
    }

    FakeUnit unit;
};

// With 64 KiB sectors the reported values are sector indices. The data at 0x10000 covers sectors 1
// and 2, and the erase-only entry at 0x40000 is sector 4.
TEST_F(AppletRun, SpiProgramPassWritesDataAndErasesEraseOnlyEntries)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    dataEntry(0, 0x10000, 2 * SPI_SECTOR_SIZE, 1);
    eraseEntry(1, 0x40000, SPI_SECTOR_SIZE + 0x8000);  // the half sector is not touched
    // Ends the list: a later slot with data is never read.
    dataEntry(3, 0x80000, SPI_SECTOR_SIZE, 2);
    // The copy is taken before the run because programming replaces the SDRAM data with the bytes
    // read back on the line.
    const std::vector<uint8_t> copy(unit.sdramBytes(kSdram | 0x10000),
                                    unit.sdramBytes(kSdram | 0x10000) + 2 * SPI_SECTOR_SIZE);

    // applet_main returns 0 on success and failure alike, so the outcome is judged from the report
    // lines.
    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart,
              "flash 00000001\r\nOK 00000001\r\nflash 00000002\r\nOK 00000002\r\n"
              "flash 00000004\r\nOK 00000004\r\nSUCCESS\r\n");
    EXPECT_EQ(0, std::memcmp(&unit.spiFlash[0x10000], copy.data(), copy.size()));
    EXPECT_TRUE(spiFlashErased(0x40000, SPI_SECTOR_SIZE));
    // This is the first byte of the half sector after the erased one. It still holds the fake's
    // initial 0x00, not 0xFF.
    EXPECT_EQ(unit.spiFlash[0x50000], 0x00);
    EXPECT_EQ(unit.spiFlash[0x80000], 0x00);
    // The page program exchanged the SDRAM copy for what came back on the line.
    EXPECT_EQ(*unit.sdramBytes(kSdram | 0x10000), 0xA5);
}

// The loop uses all eight slots, so the pass stops at RECOVERY_DATA_ENTRIES and never reads the
// fields after them.
TEST_F(AppletRun, AllEightEntriesAreRunAndTheBlockBehindThemIsNeverRead)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    std::string expected;
    for (uint32_t i = 0; i < RECOVERY_DATA_ENTRIES; i++) {
        // Entry 5 is smaller than a sector: nothing is touched and nothing reported for it.
        eraseEntry(i, i * SPI_SECTOR_SIZE, i == 5 ? 0x8000 : SPI_SECTOR_SIZE);
        if (i != 5)
            expected += report("flash", i) + report("OK", i);
    }
    // Bytes after the eighth entry, shaped like a ninth.
    unit.params.unused[0] = RECOVERY_NO_DATA;
    unit.params.unused[1] = 9 * SPI_SECTOR_SIZE;
    unit.params.unused[2] = SPI_SECTOR_SIZE;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart, expected + "SUCCESS\r\n");
    // Seven full sectors with two commands each give 14. Neither entry 5 nor the ninth look-alike
    // added any.
    EXPECT_EQ(unit.spiCommands.size(), 7u * 2u);  // write enable and erase per sector
}

// Every entry's CRC is checked before any flash command, so entry 4's erase never runs even though
// only entry 3 is bad. Entry 3's 32 bytes dump as two 80-character lines from 0x20030000.
TEST_F(AppletRun, CrcMismatchReportsTheEntryDumpsItAndLeavesTheFlashAlone)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    for (int i = 0; i < 4; i++)
        dataEntry(i, i * SPI_SECTOR_SIZE, 32, 10 + i);
    eraseEntry(4, 0x100000 - SPI_SECTOR_SIZE, SPI_SECTOR_SIZE);
    unit.params.entries[3].crc ^= 1;

    EXPECT_EQ(applet_main(), 0);

    const std::string expectedStart = "ERR crc 00000003\r\n20030000  ";
    EXPECT_EQ(unit.uart.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(unit.uart.size(), std::string("ERR crc 00000003\r\n").size() + 2 * 80 +
                                    std::string("FAILED\r\n").size());
    EXPECT_EQ(unit.uart.substr(unit.uart.size() - 8), "FAILED\r\n");
    EXPECT_TRUE(unit.spiCommands.empty());
}

// Only the first 4096 bytes of the 256 KiB entry are dumped, which gives 256 lines of 16 bytes.
TEST_F(AppletRun, CrcMismatchOfALargeEntryDumpsOnlyItsStart)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    dataEntry(0, 0, 4 * SPI_SECTOR_SIZE, 7);
    unit.params.entries[0].crc ^= 1;

    EXPECT_EQ(applet_main(), 0);

    const size_t dumpLines = 4096 / 16;
    EXPECT_EQ(unit.uart.size(), std::string("ERR crc 00000000\r\n").size() + dumpLines * 80 +
                                    std::string("FAILED\r\n").size());
    EXPECT_TRUE(unit.spiCommands.empty());
}

// Without RECOVERY_FLAG_PROGRAM the bad CRC goes unnoticed and the NOR flash gets no command.
TEST_F(AppletRun, WithoutTheProgramFlagOnlySuccessIsWritten)
{
    setFlash(false, 0);
    dataEntry(0, 0, NOR_BLOCK_SIZE, 3);
    unit.params.entries[0].crc ^= 1;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart, "SUCCESS\r\n");
    EXPECT_TRUE(unit.norLog.empty());
}

TEST_F(AppletRun, SpiFlashStuckBusyTimesOutAfterTenMillionStatusReads)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    eraseEntry(0, 0, SPI_SECTOR_SIZE);
    unit.spiStuckBusy = true;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.spiStatusReads, 10000000u);
    EXPECT_EQ(unit.uart,
              "flash 00000000\r\nTimeout waiting for !WIP\r\nERR erase 00000000\r\nFAILED\r\n");
}

// SPI_SR reads 0, so the wait for the controller runs out its bound and fails the erase instead of
// spinning forever.
TEST_F(AppletRun, DeadSpiControllerFailsTheOperationInsteadOfHanging)
{
    setFlash(true, RECOVERY_FLAG_PROGRAM);
    eraseEntry(0, 2 * SPI_SECTOR_SIZE, SPI_SECTOR_SIZE);
    unit.spiControllerDead = true;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart,
              "flash 00000002\r\nTimeout waiting for SPI controller\r\nERR erase 00000002\r\n"
              "FAILED\r\n");
}

// Each sector read reports its SDRAM destination and then its sector index. Offset 0x30000 is
// sectors 3 and 4. The erase-only entry adds nothing in this pass.
TEST_F(AppletRun, ReadBackPassCopiesFlashIntoSdram)
{
    setFlash(true, RECOVERY_FLAG_READBACK);
    for (uint32_t i = 0; i < 2 * SPI_SECTOR_SIZE; i++)
        unit.spiFlash[0x30000 + i] = static_cast<uint8_t>(i * 7 + 1);
    unit.params.entries[0] = {kSdram | 0x100000, 0x30000, 2 * SPI_SECTOR_SIZE, 0};
    eraseEntry(1, 0, SPI_SECTOR_SIZE);

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart,
              "read 20100000\r\nOK 00000003\r\nread 20110000\r\nOK 00000004\r\nSUCCESS\r\n");
    EXPECT_TRUE(spiFlashEquals(0x30000, kSdram | 0x100000, 2 * SPI_SECTOR_SIZE));
}

// Block 2 lies in the range, so every block is unlocked first. Block 100 is relocked at once.
// Block 2 is relocked after its write, so both locks survive. NOR runs report only the OK line per
// block.
TEST_F(AppletRun, NorProgramPassUnlocksRelocksWritesAndVerifies)
{
    setFlash(false, RECOVERY_FLAG_PROGRAM);
    dataEntry(0, NOR_BLOCK_SIZE, 3 * NOR_BLOCK_SIZE, 4);  // blocks 1-3
    unit.norLocked[2] = 1;
    unit.norLocked[100] = 1;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart, "OK 00000001\r\nOK 00000002\r\nOK 00000003\r\nSUCCESS\r\n");
    const std::vector<std::string> log = {"unlock-all", "lock 100", "erase 1", "write 1",
                                          "erase 2",    "write 2",  "lock 2",  "erase 3",
                                          "write 3"};
    EXPECT_EQ(unit.norLog, log);
    // nor holds 16-bit words, so byte offset NOR_BLOCK_SIZE is word index NOR_BLOCK_SIZE / 2.
    EXPECT_EQ(0, std::memcmp(&unit.nor[NOR_BLOCK_SIZE / 2], unit.sdramBytes(kSdram | NOR_BLOCK_SIZE),
                             3 * NOR_BLOCK_SIZE));
    EXPECT_EQ(unit.norLocked[2], 1);
    EXPECT_EQ(unit.norLocked[100], 1);
}

// A lock outside the entry's range does not trigger the unlock-all step.
TEST_F(AppletRun, NorEntryWithoutLockedBlocksNeedsNoUnlock)
{
    setFlash(false, RECOVERY_FLAG_PROGRAM);
    eraseEntry(0, 0, NOR_BLOCK_SIZE);
    unit.norLocked[100] = 1;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.uart, "OK 00000000\r\nSUCCESS\r\n");
    EXPECT_EQ(unit.norLog, std::vector<std::string>{"erase 0"});
}

TEST(AppletNorFailure, EraseFailureReportsStatusThenErrAndFailed)
{
    struct Case {
        uint16_t eraseStatus;
        bool neverReady;
        std::string text;
    } cases[] = {
        {0xA0, false, "Block erase failed (status = a0)\r\n"},
        {0x80, true, "Block erase failed (status = 00)\r\n"},  // the ready poll ran out
    };
    for (const auto& c : cases) {
        // A fresh FakeUnit per case keeps the NOR status and mode from leaking between cases. The
        // status is printed as two lowercase hex digits.
        FakeUnit unit;
        unit.params.flags = RECOVERY_FLAG_PROGRAM;
        unit.params.eraseBlockCount = 128;
        unit.params.entries[0] = {RECOVERY_NO_DATA, 5 * NOR_BLOCK_SIZE, NOR_BLOCK_SIZE, 0};
        unit.norEraseStatus = c.eraseStatus;
        unit.norNeverReady = c.neverReady;

        EXPECT_EQ(applet_main(), 0);

        EXPECT_EQ(unit.uart, c.text + "ERR erase 00000005\r\nFAILED\r\n");
    }
}

// Once USB is configured, report lines go to endpoint 2 instead of the UART, preceded by "\n\r".
TEST_F(AppletRun, AttachedUsbHostGetsTheReportLinesInPackets)
{
    setFlash(false, RECOVERY_FLAG_PROGRAM);
    eraseEntry(0, 0, NOR_BLOCK_SIZE);
    unit.usbConfigured = true;

    EXPECT_EQ(applet_main(), 0);

    EXPECT_EQ(unit.usb, "\n\rOK 00000000\r\nSUCCESS\r\n");
    EXPECT_EQ(unit.uart, "");
}

}  // namespace
