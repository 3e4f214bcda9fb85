// The flash models and the SPI controller as the applet's drivers use them.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "tests/sim/periph/NorFlash.h"
#include "tests/sim/periph/SpiController.h"
#include "tests/sim/periph/SpiNorFlash.h"
#include "tests/sim/periph/SpiPins.h"
#include "tests/sim/periph/Udp.h"

namespace {

using sim::NorFlash;
using sim::PioSpiPins;
using sim::SpiController;
using sim::SpiNorFlash;

constexpr uint32_t kNor = NorFlash::kBase;
constexpr uint32_t kBlock = NorFlash::kBlockSize;

class Nor : public ::testing::Test {
protected:
    void cmd(uint32_t offset, uint16_t value) { nor.write(kNor + offset, 2, value); }
    uint16_t rd(uint32_t offset) { return uint16_t(nor.read(kNor + offset, 2)); }

    // The driver's buffered write of 16 half-words at offset; returns the status.
    uint16_t bufferedWrite(uint32_t offset, uint16_t value)
    {
        // The driver checks the ready bit before giving the count, which is one less than the 16
        // half-words written.
        cmd(offset, 0xE8);
        EXPECT_EQ(NorFlash::kReady, rd(0) & NorFlash::kReady);
        cmd(offset, 0x0F);
        for (uint32_t i = 0; i < 16; ++i)
            cmd(offset + 2 * i, value);
        // The confirm starts the write; the status read straight after it tells the outcome.
        cmd(offset, 0xD0);
        return rd(0);
    }

    NorFlash nor;
};

TEST_F(Nor, IdentifierShowsLockConfigurationPerBlock)
{
    nor.setLocked(7, true);
    cmd(0, 0x90);
    EXPECT_EQ(NorFlash::kManufacturerId, rd(0));
    EXPECT_EQ(NorFlash::kDeviceId, rd(2));
    // In identifier mode each block's lock configuration reads at offset 4 of that block: 1 for
    // the locked block 7, 0 for block 8.
    EXPECT_EQ(1, rd(7 * kBlock + 4));
    EXPECT_EQ(0, rd(8 * kBlock + 4));
    cmd(0, 0xFF);
    // Back in array mode the same address reads erased data from both half-words.
    EXPECT_EQ(0xFFFFFFFFu, nor.read(kNor + 7 * kBlock + 4, 4));
}

TEST_F(Nor, EraseWriteLockAndUnlockAll)
{
    nor.load(kBlock, std::vector<uint8_t>(kBlock, 0x5A));
    cmd(kBlock, 0x20);
    cmd(kBlock, 0xD0);
    EXPECT_EQ(0x80, rd(0));
    // Clears the status before the next operation, as the driver does.
    cmd(0, 0x50);
    EXPECT_EQ(0x80, bufferedWrite(kBlock + 32, 0x1234));
    cmd(kBlock, 0x60);
    cmd(kBlock, 0x01);
    EXPECT_EQ(0x80, rd(0));
    EXPECT_TRUE(nor.locked(1));
    cmd(0, 0xFF);
    // Offset 30 lies before the written run, which covers offsets 32 to 62.
    EXPECT_EQ(0xFFFFu, rd(kBlock + 30));
    EXPECT_EQ(0x1234u, rd(kBlock + 32));
    // A 4-byte read at offset 60 takes the last two written half-words.
    EXPECT_EQ(0x12341234u, nor.read(kNor + kBlock + 60, 4));

    // Locked: erase and write fail with the lock bit; the error stays until cleared.
    cmd(kBlock, 0x20);
    cmd(kBlock, 0xD0);
    EXPECT_EQ(0xA2, rd(0));
    cmd(0, 0x50);
    EXPECT_EQ(0x92, bufferedWrite(kBlock, 0));
    cmd(0, 0x50);
    // The same lock-setup opcode, followed by 0xD0, unlocks every block, so block 1 reads unlocked
    // afterwards.
    cmd(0, 0x60);
    cmd(0, 0xD0);
    EXPECT_EQ(0x80, rd(0));
    EXPECT_FALSE(nor.locked(1));
}

TEST_F(Nor, ProgrammingOnlyClearsBitsAndFaultsAreInjected)
{
    EXPECT_EQ(0x80, bufferedWrite(0, 0xF0F0));
    cmd(0, 0x50);
    EXPECT_EQ(0x80, bufferedWrite(0, 0x0FFF));
    cmd(0, 0xFF);
    // Two writes to one word give their AND: 0xF0F0 & 0x0FFF = 0x00F0.
    EXPECT_EQ(0x00F0, rd(0));

    nor.failErase(3, NorFlash::kEraseError);
    cmd(3 * kBlock, 0x20);
    cmd(3 * kBlock, 0xD0);
    EXPECT_EQ(0xA0, rd(0));
    cmd(0, 0x50);
    cmd(3 * kBlock, 0x20);
    cmd(3 * kBlock, 0x00); // no confirm
    // An erase not followed by its confirm ends in an error status of its own.
    EXPECT_EQ(0xB0, rd(0));
}

// Behind the static memory controller the flash answers only while chip
// select 0 suits it: its own mode, and no timing shorter than it needs.
TEST(NorBus, AnswersOnlyWhileChipSelect0SuitsIt)
{
    const NorFlash::SmcSettings& needs = NorFlash::kSmcNeeds;
    struct Row {
        const char* name;
        NorFlash::SmcSettings smc;
        bool answers;
    };
    const Row rows[] = {
        {"as needed", needs, true},
        {"slower", {0x03050306, 0x0B0A0B09, 0x00200011, needs.mode + 0x10000}, true},
        {"cleared", {0, 0, 0, 0}, false},
        {"8-bit bus", {needs.setup, needs.pulse, needs.cycle, needs.mode & ~0x3000u}, false},
        {"read pulse short", {needs.setup, 0x0A070A08, needs.cycle, needs.mode}, false},
        {"write cycle short", {needs.setup, needs.pulse, 0x0010000F, needs.mode}, false},
        {"no data float time", {needs.setup, needs.pulse, needs.cycle, needs.mode & ~0xF0000u}, false},
    };
    // Each row starts from a fresh flash and SMC, writes the four chip select 0 registers in order
    // and tries the identifier, which reads 0xFFFF when the settings do not suit.
    for (const Row& row : rows) {
        NorFlash nor;
        sim::PlainRegisters smc("SMC", 0xFFFFEC00, 0x10);
        smc.write32(smc.base(), row.smc.setup);
        smc.write32(smc.base() + 4, row.smc.pulse);
        smc.write32(smc.base() + 8, row.smc.cycle);
        smc.write32(smc.base() + 12, row.smc.mode);
        nor.attachController(smc);
        nor.write(kNor, 2, 0x90);
        EXPECT_EQ(row.answers ? NorFlash::kManufacturerId : 0xFFFFu, nor.read(kNor, 2)) << row.name;
    }
}

// The applet's transfer loop: tx, then rxLen bytes of 0xFF while the bytes
// received after tx are kept; ends early once nothing moves for a while.
std::vector<uint8_t> shift(SpiController& spi, uint32_t base, const std::vector<uint8_t>& tx, size_t rxLen)
{
    // Status reads without a byte moving before giving up.
    constexpr int kIdleLimit = 1000;
    std::vector<uint8_t> rx;
    const size_t total = tx.size() + rxLen;
    size_t sent = 0, received = 0;
    int idle = 0;
    // Ends when every byte has come back or after kIdleLimit status reads in a row with nothing
    // moving, so a controller the device does not follow returns a short result instead of
    // hanging.
    while (received < total && idle < kIdleLimit) {
        const uint32_t sr = spi.read32(base + SpiController::SR);
        EXPECT_EQ(0u, sr & SpiController::kSrOverrun);
        bool moved = false;
        // Bytes past tx are 0xFF filler; sent never passes total.
        if ((sr & SpiController::kSrTdre) && sent < total) {
            spi.write32(base + SpiController::TDR, sent < tx.size() ? tx[sent] : 0xFF);
            ++sent;
            moved = true;
        }
        if (sr & SpiController::kSrRdrf) {
            const uint8_t b = uint8_t(spi.read32(base + SpiController::RDR));
            // The first tx.size() received bytes answer the command and are dropped: with tx
            // {0x9F} and rxLen 3, total is 4, byte 1 is dropped and bytes 2 to 4 are kept.
            if (received++ >= tx.size())
                rx.push_back(b);
            moved = true;
        }
        idle = moved ? 0 : idle + 1;
    }
    if (received == total) {
        // After the last byte the shifter must be empty.
        EXPECT_NE(0u, spi.read32(base + SpiController::SR) & SpiController::kSrTxEmpty);
    }
    return rx;
}

// The SPI controller's byte exchange with the flash, set up as the applet does.
class Spi : public ::testing::Test {
protected:
    // No clock status is set, so the controller's clock runs, and the data pins start connected;
    // enabling comes after mode and CSR0, as the applet does it.
    Spi() : spi("SPI", kBase, flash)
    {
        spi.write32(kBase + SpiController::MR, kMasterOnChipSelect0);
        spi.write32(kBase + SpiController::CSR0, kMode0Divider16);
        spi.write32(kBase + SpiController::CR, SpiController::kCrEnable);
    }

    std::vector<uint8_t> transfer(const std::vector<uint8_t>& tx, size_t rxLen)
    {
        spi.setChipSelect(true);
        std::vector<uint8_t> rx = shift(spi, kBase, tx, rxLen);
        spi.setChipSelect(false);
        // Padding a short result lets status() index element 0 even when the bytes stopped moving.
        EXPECT_EQ(rxLen, rx.size()) << "the bytes stopped moving";
        rx.resize(rxLen);
        return rx;
    }

    uint8_t status() { return transfer({0x05}, 1)[0]; }

    static constexpr uint32_t kBase = 0xFFFC8000;
    static constexpr uint32_t kMasterOnChipSelect0 = 0xE0011;
    // NCPHA (0x02) with CPOL clear gives mode 0, the zero bits field gives 8-bit frames, and 0x10
    // in the divider field gives 16.
    static constexpr uint32_t kMode0Divider16 = 0x1002;
    SpiNorFlash flash;
    SpiController spi;
};

TEST_F(Spi, PageProgramAndsAndWrapsInsideItsPage)
{
    // The rest of the flash keeps its default fill of 0xFF.
    flash.load(0x1000, std::vector<uint8_t>(256, 0x0F));
    // From the page's last two bytes on.
    const std::vector<uint8_t> cmd = {0x02, 0x00, 0x10, 0xFE, 0x3C, 0x3C, 0xAA};
    transfer(cmd, 0); // not write-enabled: ignored
    EXPECT_EQ(0x0F, flash.contents()[0x10FE]);
    transfer({0x06}, 0);
    // 0x02 is the write-enabled bit alone.
    EXPECT_EQ(0x02, status());
    transfer(cmd, 0);
    // 0x0F & 0x3C = 0x0C at both of the page's last two bytes, then 0xAA wraps to 0x1000: 0x0F &
    // 0xAA = 0x0A.
    EXPECT_EQ(0x0C, flash.contents()[0x10FE]);
    EXPECT_EQ(0x0C, flash.contents()[0x10FF]);
    EXPECT_EQ(0x0A, flash.contents()[0x1000]); // wrapped to the page's start
    // The next page stays untouched.
    EXPECT_EQ(0xFF, flash.contents()[0x1100]);
    // Busy for the default number of status reads, answering nothing else meanwhile.
    EXPECT_EQ(std::vector<uint8_t>({0xFF, 0xFF, 0xFF}), transfer({0x0B, 0x00, 0x10, 0xFE, 0x00}, 3));
    EXPECT_EQ(std::vector<uint8_t>({0xFF, 0xFF, 0xFF}), transfer({0x9F}, 3));
    for (uint32_t i = 0; i < SpiNorFlash::kDefaultBusyReads; ++i)
        EXPECT_EQ(0x01, status());
    // The write-enabled bit is gone too, since the program used it up.
    EXPECT_EQ(0x00, status());
    // Reads are not held inside a page: the third byte comes from 0x1100.
    EXPECT_EQ(std::vector<uint8_t>({0x0C, 0x0C, 0xFF}), transfer({0x0B, 0x00, 0x10, 0xFE, 0x00}, 3)); // reads run on
    EXPECT_EQ(std::vector<uint8_t>({0x20, 0x20, 0x18}), transfer({0x9F}, 3));
}

TEST_F(Spi, WriteInProgressClearsAfterTheSetReads)
{
    flash.setBusyReads(3);
    transfer({0x06}, 0);
    // The erase counts at once, when the chip select rises.
    transfer({0xD8, 0x01, 0x00, 0x00}, 0);
    EXPECT_EQ(1u, flash.sectorErases());
    EXPECT_EQ(0x01, status());
    EXPECT_EQ(0x01, status());
    // deselect() returns early while busy, so write enable stays off and the status after the busy
    // time reads 0x00, not 0x02.
    transfer({0x06}, 0); // ignored while busy
    EXPECT_EQ(0x01, status());
    EXPECT_EQ(0x00, status());

    flash.setBusyReads(SpiNorFlash::kNeverReady);
    transfer({0x06}, 0);
    transfer({0xD8, 0x02, 0x00, 0x00}, 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0x01, status());
}

// The applet's SPI set-up on the AT91SAM9G20, step by step: the flash answers
// its identification only when no step is left out or done wrong.
TEST(SpiSetUp, FlashAnswersOnlyWhenEveryStepIsDone)
{
    constexpr uint32_t kSpi = 0xFFFC8000, kPioa = 0xFFFFF400, kPcsr = 0xFFFFFC18, kSpiClock = 1u << 12;
    // The data pins are PIOA bits 0 to 2 and the chip select is bit 3.
    constexpr uint32_t kData = 0x07, kSelect = 0x08;
    struct Step {
        uint32_t addr, value;
    };
    const Step steps[] = {
        {kPioa + PioSpiPins::PDR, kData},
        {kPioa + PioSpiPins::SODR, kSelect},
        {kPioa + PioSpiPins::OER, kSelect},
        {kPcsr, kSpiClock},
        {kSpi + SpiController::CR, SpiController::kCrReset},
        {kSpi + SpiController::MR, 0xE0011},
        {kSpi + SpiController::CSR0, 0x1002},
        {kSpi + SpiController::CR, SpiController::kCrEnable},
    };
    // kNone equals the number of steps, so no step index matches it and the complete row replaces
    // nothing.
    constexpr size_t kNone = sizeof steps / sizeof steps[0];
    struct Row {
        const char* name;
        size_t step; // whose value is replaced
        uint32_t value;
    };
    // Each row replaces the value of one step; a value of 0 in a PIO step selects no pin, so that
    // step does nothing.
    const Row rows[] = {
        {"complete", kNone, 0},
        {"data pins left to the PIO", 0, 0},
        {"chip select not an output", 2, 0},
        {"peripheral clock off", 3, 0},
        {"slave mode", 5, 0},
        {"chip select 1", 5, 0xD0011},
        {"no clock divider", 6, 0x0002},
        {"SPI mode 1", 6, 0x1000},
        {"16-bit frames", 6, 0x1082},
        {"not enabled", 7, 0},
    };
    const std::vector<uint8_t> id(std::begin(SpiNorFlash::kJedecId), std::end(SpiNorFlash::kJedecId));
    for (const Row& row : rows) {
        SpiNorFlash flash;
        // The PMC block starts at kPcsr rounded down to 0xFFFFFC00, so its 0x100 bytes cover
        // kPcsr.
        sim::PlainRegisters pmc("PMC", kPcsr & ~0xFFu, 0x100);
        SpiController spi("SPI", kSpi, flash);
        // The controller's clock follows bit kSpiClock of the word at kPcsr in this block.
        spi.setClockStatus({&pmc, kPcsr, kSpiClock});
        PioSpiPins pins("PIOA", kPioa, kData, kSelect, spi);
        sim::RegisterBlock* blocks[] = {&pmc, &spi, &pins};
        // Sends each write to every block whose range holds the address, as a bus would.
        const auto write = [&blocks](uint32_t addr, uint32_t value) {
            for (sim::RegisterBlock* b : blocks)
                if (b->contains(addr))
                    b->write32(addr, value);
        };
        for (size_t i = 0; i < kNone; ++i)
            write(steps[i].addr, i == row.step ? row.value : steps[i].value);

        // The chip select falls through CODR and rises through SODR around the identification.
        write(kPioa + PioSpiPins::CODR, kSelect);
        const std::vector<uint8_t> answer = shift(spi, kSpi, {0x9F}, id.size());
        write(kPioa + PioSpiPins::SODR, kSelect);
        // Only the complete row may read back the ID, and every incomplete row must not.
        EXPECT_EQ(row.step == kNone, answer == id) << row.name;
    }
}

// A USB IN packet goes out once TXPKTRDY has been seen set.
TEST(UdpEndpoint2, PacketHandshake)
{
    sim::Udp udp(true, nullptr);
    const uint32_t csr = sim::Udp::kBase + sim::Udp::CSR2;
    EXPECT_EQ(sim::Udp::kGlbStatConfigured, udp.read32(sim::Udp::kBase + sim::Udp::GLB_STAT));
    for (char c : std::string("OK 1\r\n"))
        udp.write32(sim::Udp::kBase + sim::Udp::FDR2, uint8_t(c));
    // 0x4F has the TXCOMP bit set, and writing 1 there clears nothing; nothing is sent yet.
    udp.write32(csr, sim::Udp::kCsrTxPktRdy | 0x4F);
    EXPECT_EQ("", udp.sent().text());
    // The first read still shows TXPKTRDY and sends the packet.
    EXPECT_EQ(sim::Udp::kCsrTxPktRdy, udp.read32(csr) & sim::Udp::kCsrTxPktRdy);
    EXPECT_EQ("OK 1\r\n", udp.sent().text());
    EXPECT_EQ(sim::Udp::kCsrTxComp, udp.read32(csr));
    // 0x4E has the TXCOMP bit clear, which clears it, and no TXPKTRDY, so no new packet starts.
    udp.write32(csr, 0x4E);
    EXPECT_EQ(0u, udp.read32(csr));
}

} // namespace
