// The real applet images on the emulated core of each chip, driving the
// peripheral models: what ends up in flash and SDRAM, and the lines and texts
// it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chip/applet/applet_images.h"
#include "tests/sim/Bus.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/cpu/RealApplet.h"

namespace {

using sim::ChipKind;
using Bytes = std::vector<uint8_t>;

// put ORs flash offsets into this base, so data for offset 0x10000 sits at 0x20010000, where the
// CRC dump begins.
constexpr uint32_t kSdram = 0x20000000;
constexpr uint32_t kNoData = 0xFFFFFFFF;
// Word 0 of the parameter block. Bit 0 chooses SPI (0x10000-byte sectors) over parallel NOR
// (0x20000-byte blocks); bits 1 and 2 select programming and read-back.
constexpr uint32_t kFlagSpi = 1, kFlagProgram = 2, kFlagReadBack = 4;
// Report lines number these units by flash offset: 0x40000 / kSector gives the 4 in "flash
// 00000004".
constexpr uint32_t kSector = 0x10000, kNorBlock = 0x20000;

// Bitwise reflected CRC-32, polynomial 0xEDB88320, starting at all ones and inverted at the end,
// as in zlib.
uint32_t crc32(const Bytes& data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        // For each bit, shift right and XOR the polynomial when the bit shifted out was 1; 0u -
        // (crc & 1u) is the mask, 0xFFFFFFFF or 0.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// xorshift32 with shifts 13, 17 and 5, keeping the low byte of each state. The same n and seed
// always give the same bytes, so the expected contents are repeatable.
Bytes noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

// load is where the image is copied and run; params puts the parameter block at load | 0x3F00.
struct Chip {
    const char* name;
    ChipKind kind;
    uint32_t load;
    const uint8_t* image;
    const uint32_t* size;
};

const Chip kChips[] = {
    {"AT91SAM9G20", ChipKind::At91Sam9g20, 0x200000, at91_applet, &at91_applet_size},
    {"SAMA5D2", ChipKind::SamA5D2, 0x220000, sama5d2_applet, &sama5d2_applet_size},
    {"SAMA5D3", ChipKind::SamA5D3, 0x300000, sama5d3_applet, &sama5d3_applet_size},
};

// Lets gtest name a Chip parameter in failure messages.
void PrintTo(const Chip& chip, std::ostream* os)
{
    *os << chip.name;
}

// Copied byte for byte into the parameter block, four words per entry, so the field order is the
// order the applet reads.
struct Entry {
    uint32_t dataAddress, flashOffset, size, crc;
};

// A unit with the chip's model, SDRAM up, and the applet machinery; runs are
// started directly, as "G" would.
class Unit {
public:
    // The model is installed first and SDRAM enabled before the image is copied, so put can write
    // partition data before any run.
    Unit(const Chip& chip, sim::Monitor::Link link) : chip_(chip), link_(link)
    {
        model_ = sim::makeChipModel(chip.kind, 0);
        model_->install(bus_);
        bus_.findMemory("SDRAM")->setEnabled(true);
        applet_ = std::make_unique<sim::RealApplet>(chip.kind, bus_, nullptr, link);
        bus_.writeBlock(chip.load, chip.image, *chip.size);
    }

    // Partition data in SDRAM at the base ORed with its offset, with its entry.
    Entry put(uint32_t flashOffset, const Bytes& data)
    {
        // The partition data is written to SDRAM, and its CRC goes into the returned entry. Tests
        // can damage the CRC afterwards without touching the data.
        bus_.writeBlock(kSdram | flashOffset, data.data(), uint32_t(data.size()));
        return {kSdram | flashOffset, flashOffset, uint32_t(data.size()), crc32(data)};
    }

    // Builds a 64-word block: flags, the erase unit, 256 or 128, a zero, then entries from word 4.
    // At most 15 entries fit, and words after the last entry stay zero.
    void params(uint32_t flags, const std::vector<Entry>& entries)
    {
        const bool spi = flags & kFlagSpi;
        uint32_t block[64] = {flags, spi ? kSector : kNorBlock, spi ? 256u : 128u, 0};
        for (size_t i = 0; i < entries.size(); ++i)
            std::memcpy(&block[4 + 4 * i], &entries[i], sizeof(Entry));
        bus_.writeBlock(chip_.load | 0x3F00, reinterpret_cast<const uint8_t*>(block), sizeof block);
    }

    // returned tells whether the applet came back, r0 is its return value and error the reason
    // when it did not.
    sim::Cpu::Result run()
    {
        applet_->run(chip_.load);
        return applet_->lastRun();
    }

    // The report channel follows the link. Debug UART text is checked on its own through uartText
    // in USB runs.
    std::string reports() const
    {
        return link_ == sim::Monitor::Link::Usb ? applet_->usbText() : applet_->uartText();
    }

    Bytes sdram(uint32_t address, uint32_t len)
    {
        Bytes b(len);
        bus_.readBlock(address, b.data(), len);
        return b;
    }

    sim::RealApplet& applet() { return *applet_; }

private:
    const Chip& chip_;
    sim::Monitor::Link link_;
    sim::Bus bus_;
    std::unique_ptr<sim::ChipModel> model_;
    std::unique_ptr<sim::RealApplet> applet_;
};

// The range must lie inside the flash contents.
Bytes flashRange(const std::vector<uint8_t>& flash, uint32_t offset, uint32_t len)
{
    return Bytes(flash.begin() + offset, flash.begin() + offset + len);
}

class OnEachChip : public ::testing::TestWithParam<Chip> {};

// Two sectors of data and one erase-only sector; the rest of the flash stays.
TEST_P(OnEachChip, ProgramsSpiFlash)
{
    const Chip& chip = GetParam();
    Unit unit(chip, sim::Monitor::Link::Usb);
    // The flash is preloaded with 0x5A. The data entry covers sectors 1 and 2 and the erase-only
    // entry covers sector 4. Sectors 0 and 3 and byte 0x50000 keep 0x5A, and sector 4 reads erased
    // 0xFF.
    unit.applet().spiFlash().load(0, Bytes(0x60000, 0x5A));
    const Bytes data = noise(2 * kSector, 1);
    unit.params(kFlagSpi | kFlagProgram, {unit.put(0x10000, data), {kNoData, 0x40000, kSector, 0}});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ(0u, r.r0);
    EXPECT_EQ("\n\rflash 00000001\r\nOK 00000001\r\nflash 00000002\r\nOK 00000002\r\n"
              "flash 00000004\r\nOK 00000004\r\nSUCCESS\r\n",
              unit.reports());
    const auto& flash = unit.applet().spiFlash().contents();
    EXPECT_EQ(Bytes(kSector, 0x5A), flashRange(flash, 0, kSector));
    EXPECT_TRUE(flashRange(flash, 0x10000, 2 * kSector) == data);
    EXPECT_EQ(Bytes(kSector, 0x5A), flashRange(flash, 0x30000, kSector));
    EXPECT_EQ(Bytes(kSector, 0xFF), flashRange(flash, 0x40000, kSector));
    EXPECT_EQ(0x5A, flash[0x50000]);
    EXPECT_EQ("", unit.applet().uartText());
}

// A copy damaged after the host computed its CRC: nothing is erased.
TEST_P(OnEachChip, CrcMismatchLeavesFlashAlone)
{
    const Chip& chip = GetParam();
    Unit unit(chip, sim::Monitor::Link::Usb);
    unit.applet().spiFlash().load(0, Bytes(0x30000, 0x5A));
    Entry good = unit.put(0, noise(kSector, 2));
    Entry bad = unit.put(0x10000, noise(kSector, 3));
    bad.crc ^= 1;
    // The damaged entry is at 0x10000, hence "ERR crc 00000001". Even the good entry's sector 0
    // stays unerased, so every CRC is checked before any erase.
    unit.params(kFlagSpi | kFlagProgram, {good, bad});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ("\n\rERR crc 00000001\r\nFAILED\r\n", unit.reports());
    EXPECT_EQ(Bytes(0x30000, 0x5A), flashRange(unit.applet().spiFlash().contents(), 0, 0x30000));
    // 4096 / 16 = 256 dump lines of 80 characters each, starting at the damaged entry's SDRAM
    // address.
    const std::string dump = unit.applet().uartText();
    // Only the first 4 KiB of the damaged entry are dumped.
    EXPECT_EQ(4096u / 16 * 80, dump.size());
    EXPECT_EQ(0u, dump.find("20010000  "));
}

// flags bit 2: flash copied back into the entries' SDRAM.
TEST_P(OnEachChip, ReadBackFillsSdram)
{
    const Chip& chip = GetParam();
    Unit unit(chip, sim::Monitor::Link::Usb);
    const Bytes flash = noise(2 * kSector, 4);
    unit.applet().spiFlash().load(0x20000, flash);
    // Flash 0x20000 is sector 2, so the lines read "OK 00000002" then "OK 00000003", while the
    // SDRAM address advances 0x10000 per line.
    unit.params(kFlagSpi | kFlagReadBack, {{kSdram | 0x100000, 0x20000, 2 * kSector, 0}});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ("\n\rread 20100000\r\nOK 00000002\r\nread 20110000\r\nOK 00000003\r\nSUCCESS\r\n", unit.reports());
    EXPECT_TRUE(unit.sdram(kSdram | 0x100000, 2 * kSector) == flash);
}

// On a serial link the report lines go out on the debug UART.
TEST_P(OnEachChip, SerialLinkReportsOnDebugUart)
{
    const Chip& chip = GetParam();
    Unit unit(chip, sim::Monitor::Link::Serial);
    unit.params(kFlagSpi | kFlagProgram, {unit.put(0, noise(kSector, 5))});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    // Unlike the USB reports, the serial text has no leading "\n\r".
    EXPECT_EQ("flash 00000000\r\nOK 00000000\r\nSUCCESS\r\n", unit.reports());
    EXPECT_EQ("", unit.applet().usbText());
}

// Each test instance is named after its chip.
INSTANTIATE_TEST_SUITE_P(Applet, OnEachChip, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip>& info) { return std::string(info.param.name); });

// Parallel NOR: blocks locked at start end locked, inside and outside the
// range, with their data written.
TEST(AppletNor, LockedBlocksEndLockedWithData)
{
    Unit unit(kChips[0], sim::Monitor::Link::Usb);
    sim::NorFlash& nor = *unit.applet().norFlash();
    nor.setLocked(3, true);
    nor.setLocked(40, true);
    const Bytes data = noise(3 * kNorBlock, 6);
    // Data at 2 * kNorBlock covers blocks 2 to 4. Block 3 is locked inside the range and block 40
    // outside it, and afterwards exactly those two are locked.
    unit.params(kFlagProgram, {unit.put(2 * kNorBlock, data)});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ("\n\rOK 00000002\r\nOK 00000003\r\nOK 00000004\r\nSUCCESS\r\n", unit.reports());
    EXPECT_TRUE(flashRange(nor.contents(), 2 * kNorBlock, 3 * kNorBlock) == data);
    for (uint32_t b = 0; b < sim::NorFlash::kBlockCount; ++b)
        EXPECT_EQ(b == 3 || b == 40, nor.locked(b)) << "block " << b;
}

TEST(AppletNor, EraseErrorReportsStatus)
{
    Unit unit(kChips[0], sim::Monitor::Link::Usb);
    sim::NorFlash& nor = *unit.applet().norFlash();
    nor.failErase(5, sim::NorFlash::kEraseError);
    // Data covers blocks 4 and 5, and block 5's erase fails. Status 0x80 | 0x20 gives "a0" in the
    // driver text, and block 4 is still reported OK.
    unit.params(kFlagProgram, {unit.put(4 * kNorBlock, noise(2 * kNorBlock, 7))});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ("\n\rOK 00000004\r\nERR erase 00000005\r\nFAILED\r\n", unit.reports());
    EXPECT_EQ("Block erase failed (status = a0)\r\n", unit.applet().uartText());
}

// Flash and controller faults: the driver's text on the debug UART, the
// failure's report line and "FAILED", and nothing after it.
struct FailureCase {
    // chip refers into kChips. lines omits the leading "\n\r", which the test adds, and driverText
    // is the expected debug UART text.
    const char* name;
    const Chip& chip;
    uint32_t flags;
    // Makes the fault and returns the entries of the run.
    std::vector<Entry> (*setUp)(Unit& unit);
    const char* lines;
    const char* driverText;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Entry 0 on block 0, entry 1 on blocks 2 to 4 with block 3 locked.
std::vector<Entry> twoNorEntries(Unit& unit)
{
    // Block 3 is locked before the entries are placed; entry 1 at 0x40000 spans 0x60000 bytes.
    unit.applet().norFlash()->setLocked(3, true);
    return {unit.put(0, noise(kNorBlock, 8)), unit.put(2 * kNorBlock, noise(3 * kNorBlock, 9))};
}

const FailureCase kFailures[] = {
    {"NorLockInRange", kChips[0], kFlagProgram,
     [](Unit& unit) {
         std::vector<Entry> entries = twoNorEntries(unit);
         // The lock of block 3 fails with 0x10, shown as status 0x90.
         unit.applet().norFlash()->failLock(3, sim::NorFlash::kProgramError);
         return entries;
     },
     "OK 00000000\r\nOK 00000002\r\nERR lock 00000003\r\nFAILED\r\n", "Lock failed (status = 90)\r\n"},
    {"NorUnlockAll", kChips[0], kFlagProgram,
     [](Unit& unit) {
         std::vector<Entry> entries = twoNorEntries(unit);
         // The clear-all-locks fails with 0x20, shown as status 0xa0, and no lock is cleared.
         unit.applet().norFlash()->failUnlock(sim::NorFlash::kEraseError);
         return entries;
     },
     "OK 00000000\r\nERR unlock 00000001\r\nFAILED\r\n", "Unlock failed (status = a0)\r\n"},
    {"NorRelockOutsideRange", kChips[0], kFlagProgram,
     [](Unit& unit) {
         std::vector<Entry> entries = twoNorEntries(unit);
         unit.applet().norFlash()->setLocked(40, true);
         // Block 40, outside every entry, fails to relock with 0x10 | 0x08, shown as status 0x98.
         unit.applet().norFlash()->failLock(40, sim::NorFlash::kProgramError | sim::NorFlash::kVoltageError);
         return entries;
     },
     "OK 00000000\r\nERR unlock 00000001\r\nFAILED\r\n", "Lock failed (status = 98)\r\n"},
    {"NorVerify", kChips[0], kFlagProgram,
     [](Unit& unit) {
         Bytes data = noise(2 * kNorBlock, 10);
         data[kNorBlock + 0x1235] = 0x00;
         // Data offset kNorBlock + 0x1235 lands at flash 3 * kNorBlock + 0x1235. Worn bit 0x40
         // keeps that byte at 0x40 instead of 0 while the flash reports success, so only
         // verification catches it.
         unit.applet().norFlash()->wearBits(3 * kNorBlock + 0x1235, 0x40);
         return std::vector<Entry>{unit.put(2 * kNorBlock, data)};
     },
     "OK 00000002\r\nERR verify 00000003\r\nFAILED\r\n", ""},
    {"NorVerifyLastWord", kChips[0], kFlagProgram,
     [](Unit& unit) {
         Bytes data = noise(2 * kNorBlock, 12);
         data[2 * kNorBlock - 1] = 0x00;
         // The last data byte is flash 4 * kNorBlock - 1, the final byte of block 3. Its worn bit
         // 0x80 tests that verification reaches the end of the range.
         unit.applet().norFlash()->wearBits(4 * kNorBlock - 1, 0x80);
         return std::vector<Entry>{unit.put(2 * kNorBlock, data)};
     },
     "OK 00000002\r\nERR verify 00000003\r\nFAILED\r\n", ""},
    {"SpiPageProgramOverrun", kChips[1], kFlagSpi | kFlagProgram,
     [](Unit& unit) {
         // Sector 1 takes 256 page programs of 256 bytes each (0x10000 / 256), so the 258th 0x02
         // selection is sector 2's second page.
         unit.applet().spiController().overrunIn(0x02, 256 + 2); // page 1 of the second sector
         return std::vector<Entry>{unit.put(kSector, noise(2 * kSector, 11))};
     },
     "flash 00000001\r\nOK 00000001\r\nflash 00000002\r\nERR write 00000002\r\nFAILED\r\n", "Overrun error\r\n"},
    {"SpiFastReadOverrun", kChips[2], kFlagSpi | kFlagReadBack,
     [](Unit& unit) {
         // The expected lines have sector 2 read and sector 3 fail, matching the second 0x0B
         // selection.
         unit.applet().spiController().overrunIn(0x0B, 2);
         return std::vector<Entry>{{kSdram | 0x100000, 2 * kSector, 2 * kSector, 0}};
     },
     "read 20100000\r\nOK 00000002\r\nread 20110000\r\nERR read 00000003\r\nFAILED\r\n", "Overrun error\r\n"},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ReportsItsLineAndFails)
{
    const FailureCase& c = GetParam();
    Unit unit(c.chip, sim::Monitor::Link::Usb);
    unit.params(c.flags, c.setUp(unit));

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    // r0 is 0 for failures as well as in ProgramsSpiFlash; the outcome shows only in the report
    // text.
    EXPECT_EQ(0u, r.r0);
    EXPECT_EQ(std::string("\n\r") + c.lines, unit.reports());
    EXPECT_EQ(c.driverText, unit.applet().uartText());
}

INSTANTIATE_TEST_SUITE_P(Applet, Failure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A flash whose write-in-progress bit never clears: ten million status reads,
// the time-out text and "ERR erase".
TEST(AppletSpi, StuckBusyTimesOut)
{
    Unit unit(kChips[0], sim::Monitor::Link::Usb);
    // Erasing sector 3 never sees ready, and the applet gives up after its status polls. The
    // instruction count is printed, not checked.
    unit.applet().spiFlash().setBusyReads(sim::SpiNorFlash::kNeverReady);
    unit.params(kFlagSpi | kFlagProgram, {{kNoData, 0x30000, kSector, 0}});

    const sim::Cpu::Result r = unit.run();
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ("\n\rflash 00000003\r\nERR erase 00000003\r\nFAILED\r\n", unit.reports());
    EXPECT_EQ("Timeout waiting for !WIP\r\n", unit.applet().uartText());
    EXPECT_EQ(10000000u, unit.applet().spiFlash().statusReads());
    std::printf("stuck busy: %llu instructions\n", (unsigned long long)r.instructions);
}

} // namespace
