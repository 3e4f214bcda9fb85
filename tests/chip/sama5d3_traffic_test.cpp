// The SAMA5D3 bring-up, hardware ID and constants as register traffic against
// the simulated chip, with the expected accesses written out in full.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/Hardware.h"
#include "chip/SamA5D3Hardware.h"
#include "tests/chip/chip_sim.h"
#include "tests/chip/sama5_sim.h"
#include "tests/sim/chips/SamA5D3Model.h"

using chiptest::Access;
using chiptest::SimUnit;
using chiptest::Traffic;
using flash_reviver::FlashConfig;
using flash_reviver::Hardware;
using flash_reviver::SamA5D3Hardware;
using sim::SamA5D3Model;

namespace {

// PLLA setting that initClocks writes. Finding it already in CKGR_PLLAR ends the clock bring-up
// after one read; 0x20AC3F00, which differs only in bit 0, does not.
constexpr uint32_t kPllaValue = 0x20AC3F01;
// PMC_SR at this chip's PMC, polled for both LOCKA and MCKRDY.
constexpr uint32_t kPmcSr = 0xFFFFFC68;
// Bank first words, 32 MiB apart rather than the SAMA5D2's 16 MiB.
const chiptest::BankAddresses kBanks = {0x20000000, 0x22000000, 0x24000000, 0x26000000};

// PMC_SR reads until a bit shows: the model's settling reads and the one that sees it.
Traffic statusPoll(uint32_t settleReads)
{
    // settleReads reads that still show the bit clear, plus the one that sees it; 0 gives a single
    // read.
    return chiptest::repeatedReads(kPmcSr, settleReads + 1);
}

// Each PMC_MCKR step is a read, then a write of the changed word: main clock, prescaler cleared,
// divisors set, PLLA selected. From 0x1372 the writes are 0x1371, 0x1301, 0x0201 and 0x0202. From
// 0x1 they are 0x1, 0x1, 0x201 and 0x202. With settleReads 2 the list has 17 accesses.
Traffic clocksTraffic(uint32_t mckr, uint32_t settleReads)
{
    const uint32_t main = (mckr & ~0x3u) | 0x1;
    // Clears bits 4 to 6, the field the comment below calls PRES.
    const uint32_t undivided = main & ~0x70u;
    // Clears 0x1300 and sets 0x200, the MDIV 2, PLLADIV2 0 setting.
    const uint32_t divided = (undivided & ~0x1300u) | 0x200;
    return Traffic{
               {'w', 0xFFFFFC28, 0},          // CKGR_PLLAR
               {'w', 0xFFFFFC30, 0},          // PMC_MCKR: main clock
               {'W', 0xFFFFFC30, main},
               {'W', 0xFFFFFC28, kPllaValue}, // CKGR_PLLAR
           } +
           statusPoll(settleReads) +          // LOCKA
           Traffic{
               {'W', 0xFFFFFC80, 0x300},      // PMC_PLLICPR
               {'w', 0xFFFFFC30, 0},          // PMC_MCKR: PRES 0
               {'W', 0xFFFFFC30, undivided},
               {'w', 0xFFFFFC30, 0},          // PMC_MCKR: MDIV 2, PLLADIV2 0
               {'W', 0xFFFFFC30, divided},
               {'w', 0xFFFFFC30, 0},          // PMC_MCKR: PLLA clock
               {'W', 0xFFFFFC30, (divided & ~0x3u) | 0x2},
           } +
           statusPoll(settleReads);           // MCKRDY
}

// A single DBGU_BRGR write, which initHardware makes between the clocks and the DDR.
Traffic brgrTraffic()
{
    return {{'W', 0xFFFFEE20, 73}}; // DBGU_BRGR
}

// Same layout as the SAMA5D2 list with this chip's addresses and values, plus two reads after
// MPDDRC_RTR: 48 accesses. initDdr still succeeds when either of those reads gets a damaged reply,
// or when the unit hangs up at the last one.
Traffic ddrTraffic()
{
    return Traffic{
               {'W', 0xFFFFFC00, 0x00000004}, // PMC_SCER: DDRCK
               {'W', 0xFFFFFD00, 0x00020000}, // PMC_PCER1: MPDDRC
               {'W', 0xFFFFEA34, 0x00000404}, // MPDDRC_IO_CALIBR
               {'W', 0xFFFFEA20, 0x00000006}, // MPDDRC_MD
               {'W', 0xFFFFEA08, 0x00220039}, // MPDDRC_CR
               {'W', 0xFFFFEA0C, 0x21228226}, // MPDDRC_TPR0
               {'W', 0xFFFFEA10, 0x02C8100E}, // MPDDRC_TPR1
               {'W', 0xFFFFEA14, 0x00001272}, // MPDDRC_TPR2
           } +
           chiptest::ddr2PowerUpTraffic(0xFFFFEA00, kBanks, 0x00220039) +
           Traffic{
               {'W', 0xFFFFEA04, 0x00000417}, // MPDDRC_RTR
               {'w', 0xFFFFEA74, 0},
               {'w', 0xFFFFEA78, 0},
           };
}

// Enables PIOE's clock, writes the strap mask 0xACE8 to port E's PIO_PER, then makes one pin-data
// read: three accesses.
Traffic hardwareIdTraffic()
{
    return {
        {'W', 0xFFFFFC10, 0x00000400}, // PMC_PCER0: PIOE
        {'W', 0xFFFFFA00, 0x0000ACE8}, // PIO_PER of port E
        {'w', 0xFFFFFA3C, 0},          // PIO_PDSR of port E
    };
}

// A connected SAMA5D3 unit and the chip object on its link.
struct D3Unit {
    // Uses SimUnit's default link kind. chip is owned through unit and only inspected through the
    // raw pointer.
    explicit D3Unit(const SamA5D3Model::Options& o = SamA5D3Model::Options())
        : chip(new SamA5D3Model(o)), unit(std::unique_ptr<sim::ChipModel>(chip)), hw(unit.link)
    {
        EXPECT_EQ(unit.connect(), ZR_OK);
    }
    SamA5D3Model* chip;
    SimUnit unit;
    SamA5D3Hardware hw;
};

SamA5D3Model::Options options(uint8_t hardwareId = 0)
{
    SamA5D3Model::Options o;
    o.hardwareId = hardwareId;
    return o;
}

// IDs 0x8A5C07C0 to 0x8A5C07DF match, with the low five bits logged as the version (0xC5 gives
// 0x5). 0x8A5C07E0 and the SAMA5D2 ID fail. The chip ID at 0xFFFFEE40 is read once.
TEST(SamA5D3Probe, MatchesEveryRevisionOfItsChipOnly)
{
    struct Case {
        uint32_t cidr;
        bool match;
        const char* record;
    };
    const Case cases[] = {
        {0x8A5C07C0, true, "Detected SAMA5D3 device, version: 0x0"},
        {0x8A5C07C5, true, "Detected SAMA5D3 device, version: 0x5"},
        {0x8A5C07DF, true, "Detected SAMA5D3 device, version: 0x1f"},
        {0x8A5C08C0, false, nullptr}, // a SAMA5D2
        {0x8A5C07E0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cidr);
        chiptest::LogCapture log;
        SimUnit u(std::make_unique<chiptest::ChipIdOnly>(0xFFFFEE40, c.cidr));
        ASSERT_EQ(u.connect(), ZR_OK);
        EXPECT_EQ(SamA5D3Hardware::probe(u.link), c.match);
        EXPECT_EQ(u.traffic(), (Traffic{{'w', 0xFFFFEE40, 0}}));
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Probing for SAMA5D3 device"));
        if (c.match)
            EXPECT_TRUE(log.contains(DIAG_LOG_INF, c.record));
        else
            EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Detected SAMA5D3"));
    }
}

// The third case starts with PRES, MDIV and PLLADIV2 set, so every masked write must clear them:
// 0x1372 becomes 0x1371, then 0x1301, 0x0201 and 0x0202.
TEST(SamA5D3Traffic, InitClocksRunsFromPllaOrFindsItRunning)
{
    struct Case {
        uint32_t pllar;
        uint32_t mckr;
        uint32_t settleReads;
        bool early; // PLLA holds its value already
    };
    const Case cases[] = {
        {kPllaValue, 0x00000202, 2, true},
        {0x00003F00, 0x00000001, 0, false},
        {0x00003F00, 0x00001372, 3, false}, // PRES, MDIV and PLLADIV2 all set before
        {0x20AC3F00, 0x00000001, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pllar " << c.pllar << " mckr " << c.mckr);
        SamA5D3Model::Options o = options();
        o.pmc.pllarReset = c.pllar;
        o.pmc.mckrReset = c.mckr;
        o.pmc.settleReads = c.settleReads;
        D3Unit u(o);
        ASSERT_EQ(u.hw.initClocks(), ZR_OK);
        if (c.early)
            EXPECT_EQ(u.unit.traffic(), (Traffic{{'w', 0xFFFFFC28, 0}}));
        else
            EXPECT_EQ(u.unit.traffic(), clocksTraffic(c.mckr, c.settleReads));
    }
}

TEST(SamA5D3Traffic, InitDdrBringsTheMemoryUp)
{
    chiptest::LogCapture log;
    D3Unit u;
    uint32_t v = 0;
    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    // The model's SDRAM reads 0xA5A5A5A5 until initDdr; afterwards it keeps written words.
    EXPECT_EQ(v, 0xA5A5A5A5u);

    // Leaves only initDdr's accesses for the comparison.
    u.unit.clearTraffic();
    ASSERT_EQ(u.hw.initDdr(), ZR_OK);
    EXPECT_EQ(u.unit.traffic(), ddrTraffic());
    EXPECT_TRUE(u.chip->ddrReady());
    EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Initializing DDR-SDRAM Controller"));

    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    EXPECT_EQ(v, 0x11223344u);
}

TEST(SamA5D3Traffic, DdrCommandAddressesTheBank)
{
    for (uint32_t bank = 0; bank < 4; ++bank) {
        SCOPED_TRACE(testing::Message() << "bank " << bank);
        D3Unit u;
        ASSERT_EQ(u.hw.ddrCommand(5, bank), ZR_OK);
        // An MPDDRC_MR write of the mode, then a 0 write at the bank's first word.
        EXPECT_EQ(u.unit.traffic(), (Traffic{{'W', 0xFFFFEA00, 5}, {'W', kBanks[bank], 0}}));
    }
}

// With PLLA found running, the clocks shrink to one read, but the write of 73 to DBGU_BRGR still
// comes before the DDR.
TEST(SamA5D3Traffic, InitHardwareSetsTheDivisorAlsoWhenClocksRun)
{
    for (uint32_t pllar : {0x00003F00u, kPllaValue}) {
        SCOPED_TRACE(testing::Message() << std::hex << pllar);
        chiptest::LogCapture log;
        SamA5D3Model::Options o = options();
        o.pmc.pllarReset = pllar;
        D3Unit u(o);
        ASSERT_EQ(u.hw.initHardware(), ZR_OK);
        const Traffic clocks = pllar == kPllaValue ? Traffic{{'w', 0xFFFFFC28, 0}}
                                                   : clocksTraffic(0x1, o.pmc.settleReads);
        EXPECT_EQ(u.unit.traffic(), clocks + brgrTraffic() + ddrTraffic());
        EXPECT_TRUE(u.chip->ddrReady());
        EXPECT_EQ(u.chip->baudRateDivisor(), 73u);
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Initializing Hardware"));
    }
}

// Open pins read high. Bits 7 down to 0 come from PE10, PE7, PE11, PE15, PE13, PE6, PE5 and PE3.
// For example, 0xA408 opens PE15, PE13, PE10 and PE3: 0x10 | 0x08 | 0x80 | 0x01 = 0x99. Pins
// outside 0xACE8 never count, so 0xFFFFFFFF still gives 0xFF.
TEST(SamA5D3Traffic, HardwareIdFromPortE)
{
    struct Case {
        uint32_t e; // open pins of port E
        uint8_t id;
    };
    const Case cases[] = {
        {0x00000000, 0x00}, {0x0000ACE8, 0xFF}, {1u << 10, 0x80}, {1u << 7, 0x40},
        {1u << 11, 0x20},   {1u << 15, 0x10},   {1u << 13, 0x08}, {1u << 6, 0x04},
        {1u << 5, 0x02},    {1u << 3, 0x01},    {~0x0000ACE8u, 0x00}, {0xFFFFFFFF, 0xFF},
        {0x0000A408, 0x99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "E " << c.e);
        SamA5D3Model::Options o = options();
        o.openPins = c.e;
        D3Unit u(o);
        uint8_t id = 0x5A;
        ASSERT_EQ(u.hw.getHardwareId(id), ZR_OK);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(u.unit.traffic(), hardwareIdTraffic());
    }
}

TEST(SamA5D3Traffic, HardwareIdOfTheModelsBoards)
{
    for (uint8_t strapped : {0x00, 0x10, 0x1A, 0xA5, 0xFF}) {
        SCOPED_TRACE(testing::Message() << std::hex << int(strapped));
        // The model's hardwareId option sets its straps so that getHardwareId returns the same
        // byte.
        D3Unit u(options(strapped));
        uint8_t id = 0;
        ASSERT_EQ(u.hw.getHardwareId(id), ZR_OK);
        EXPECT_EQ(id, strapped);
    }
}

TEST(SamA5D3Traffic, FlashConfigAndConstants)
{
    D3Unit u;
    for (bool preferNor : {false, true}) {
        for (bool preferSpi : {false, true}) {
            // Only the first three fields change, whatever the preferences, and the fourth keeps
            // 0xDEADBEEF.
            FlashConfig config = {0xFFFFFFFF, 0, 0, 0xDEADBEEF};
            ASSERT_EQ(u.hw.determineFlashConfig(preferNor, preferSpi, config), ZR_OK);
            const FlashConfig expected = {1, 0x10000, 256, 0xDEADBEEF};
            EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0);
        }
    }
    EXPECT_EQ(u.hw.sdramAddress(), 0x20000000u);
    EXPECT_EQ(u.hw.appletAddress(), 0x300000u);
    EXPECT_EQ(u.hw.norFlashAddress(), 0u);
    // These answers come from constants, with no register access.
    EXPECT_TRUE(u.unit.traffic().empty());
}

// As for SAMA5D2, but here the master clock switch takes three read-write pairs (0x1, 0x201,
// 0x202) before the MCKRDY wait gives up after kPmcPollReads reads.
TEST(SamA5D3Failure, StatusPollsGiveUpAfterTheirBound)
{
    struct Case {
        uint32_t neverSet;
        Traffic traffic;
        const char* record;
    };
    const uint32_t bound = SamA5D3Hardware::kPmcPollReads;
    const Traffic toLock = {{'w', 0xFFFFFC28, 0},
                            {'w', 0xFFFFFC30, 0},
                            {'W', 0xFFFFFC30, 1},
                            {'W', 0xFFFFFC28, kPllaValue}};
    const Traffic toSwitch = toLock + statusPoll(2) +
                             Traffic{{'W', 0xFFFFFC80, 0x300},
                                     {'w', 0xFFFFFC30, 0},
                                     {'W', 0xFFFFFC30, 0x1},
                                     {'w', 0xFFFFFC30, 0},
                                     {'W', 0xFFFFFC30, 0x201},
                                     {'w', 0xFFFFFC30, 0},
                                     {'W', 0xFFFFFC30, 0x202}};
    const Case cases[] = {
        {0x2, toLock + chiptest::repeatedReads(kPmcSr, bound), "PLLA not locked"},
        {0x8, toSwitch + chiptest::repeatedReads(kPmcSr, bound), "Master clock not ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        chiptest::LogCapture log;
        SamA5D3Model::Options o = options();
        o.pmc.neverSet = c.neverSet;
        D3Unit u(o);
        EXPECT_EQ(u.hw.initHardware(), FR_ERR_TIMEOUT);
        EXPECT_EQ(u.unit.traffic(), c.traffic);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, c.record));
        EXPECT_FALSE(u.chip->ddrReady());
    }
}

TEST(SamA5D3Failure, FirstFailingAccessEndsTheOperation)
{
    using chiptest::Failure;
    // 17 clock accesses, 1 DBGU_BRGR write and 48 DDR accesses: 66 in all.
    const Traffic all = clocksTraffic(0x1, 2) + brgrTraffic() + ddrTraffic();
    struct Case {
        const char* where;
        size_t failing; // index of the access that fails
        Access access;
        Failure how;
    };
    // 18 is the index of PMC_SCER, and DBGU_BRGR sits just before it. The power-up begins at ddr +
    // 8, where offset 7 is the bank 2 write, 11 the bank 1 write, 12 the MPDDRC_CR read before the
    // DLL reset and 31 the write that ends OCD.
    const size_t ddr = clocksTraffic(0x1, 2).size() + 1;
    const Case cases[] = {
        {"CKGR_PLLAR read", 0, {'w', 0xFFFFFC28, 0}, Failure::HangUp},
        {"LOCKA poll", 6, {'w', kPmcSr, 0}, Failure::HangUp},
        {"PRES write", 9, {'W', 0xFFFFFC30, 0x1}, Failure::HangUp},
        {"MCKRDY poll", 14, {'w', kPmcSr, 0}, Failure::HangUp},
        {"DBGU_BRGR", ddr - 1, {'W', 0xFFFFEE20, 73}, Failure::HangUp},
        {"PMC_PCER1", ddr + 1, {'W', 0xFFFFFD00, 0x20000}, Failure::HangUp},
        {"bank 2 write", ddr + 8 + 7, {'W', 0x24000000, 0}, Failure::HangUp},
        {"MPDDRC_CR write for OCD exit", ddr + 8 + 31, {'W', 0xFFFFEA08, 0x00220039},
         Failure::HangUp},
        {"MPDDRC_RTR", all.size() - 3, {'W', 0xFFFFEA04, 0x417}, Failure::HangUp},
        {"LOCKA poll, not a number", 4, {'w', kPmcSr, 0}, Failure::NotHex},
        {"DBGU_BRGR, no prompt", ddr - 1, {'W', 0xFFFFEE20, 73}, Failure::NoPrompt},
        {"bank 1 write, no prompt", ddr + 8 + 11, {'W', 0x22000000, 0}, Failure::NoPrompt},
        {"MPDDRC_CR read for DLL reset, not a number", ddr + 8 + 12, {'w', 0xFFFFEA08, 0},
         Failure::NotHex},
    };
    const ErrorCode gone = chiptest::goneCode(std::make_unique<SamA5D3Model>());
    ASSERT_NE(gone, ZR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Checks that the named access really sits at that index of all.
        ASSERT_EQ(all[c.failing], c.access);
        chiptest::LogCapture log;
        D3Unit u;
        const Traffic before(all.begin(), all.begin() + c.failing);
        chiptest::failAt(u.unit, before, c.access, c.how);
        EXPECT_EQ(u.hw.initHardware(), chiptest::failureCode(c.how, gone));
        EXPECT_EQ(chiptest::trafficAfterFailure(u.unit, c.how, c.failing + 1),
                  before + Traffic{c.access});
        if (c.failing < all.size() - 3) { // the unit may yet take a failing MPDDRC_RTR write
            EXPECT_FALSE(u.chip->ddrReady());
        }
    }
}

// The twin run measures the bytes the unit sends during initDdr and the bytes of one read of the
// last closing register. Taking both closing replies to be that long, counting back twice or once
// that length from the end of initDdr's output lands on the first byte of the first or the second
// closing reply.
TEST(SamA5D3Failure, ClosingReadsCannotFailTheBringUp)
{
    // Bytes the unit sends for the whole set-up and for one closing read.
    uint64_t total = 0;
    uint64_t closingReply = 0;
    {
        D3Unit twin;
        // Starting from this count leaves out the bytes already sent while connecting.
        const uint64_t start = twin.unit.line.txCount();
        ASSERT_EQ(twin.hw.initDdr(), ZR_OK);
        total = twin.unit.line.txCount() - start;
        uint32_t v = 0;
        ASSERT_EQ(twin.unit.link.readWord(0xFFFFEA78, v), ZR_OK);
        closingReply = twin.unit.line.txCount() - start - total;
    }
    for (uint64_t fromEnd : {2 * closingReply, closingReply}) {
        SCOPED_TRACE(fromEnd == closingReply ? "second read" : "first read");
        chiptest::LogCapture log;
        D3Unit u;
        // The reply's first digit is no longer hexadecimal.
        u.unit.line.corruptTxByte(u.unit.line.txCount() + total - fromEnd, 0x40);
        // initDdr still succeeds and the traffic is unchanged, so the damaged reply is neither
        // retried nor treated as a failure.
        EXPECT_EQ(u.hw.initDdr(), ZR_OK);
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "< px")); // the damaged reply arrived
        EXPECT_EQ(u.unit.traffic(), ddrTraffic());
        EXPECT_TRUE(u.chip->ddrReady());
    }
    {
        SCOPED_TRACE("unit gone at the last read");
        chiptest::LogCapture log;
        D3Unit u;
        const Traffic all = ddrTraffic();
        // The unit hangs up at the last closing read. initDdr still returns ZR_OK, and every
        // access, that read included, was sent.
        chiptest::hangUpAt(u.unit, Traffic(all.begin(), all.end() - 1), all.back());
        EXPECT_EQ(u.hw.initDdr(), ZR_OK);
        EXPECT_EQ(chiptest::trafficOfGoneUnit(u.unit, all.size()), all);
    }
}

TEST(SamA5D3Failure, FailedHardwareIdReadLeavesTheIdAlone)
{
    using chiptest::Failure;
    const Traffic all = hardwareIdTraffic();
    const ErrorCode gone = chiptest::goneCode(std::make_unique<SamA5D3Model>());
    // Failures at each of the three accesses, a missing prompt at the first and a non-hex pin-data
    // reply all leave id at 0x77.
    const std::pair<size_t, Failure> cases[] = {
        {0, Failure::HangUp},
        {1, Failure::HangUp},
        {2, Failure::HangUp},
        {0, Failure::NoPrompt},
        {2, Failure::NotHex},
    };
    for (const auto& c : cases) {
        const size_t failing = c.first;
        SCOPED_TRACE(testing::Message() << "access " << failing << " failure " << int(c.second));
        chiptest::LogCapture log;
        D3Unit u(options(0x1A));
        const Traffic before(all.begin(), all.begin() + failing);
        chiptest::failAt(u.unit, before, all[failing], c.second);
        uint8_t id = 0x77;
        EXPECT_EQ(u.hw.getHardwareId(id), chiptest::failureCode(c.second, gone));
        EXPECT_EQ(id, 0x77);
        EXPECT_EQ(chiptest::trafficAfterFailure(u.unit, c.second, failing + 1),
                  before + Traffic{all[failing]});
    }
}

// Over USB, init returns a SAMA5D3Hardware with DDR up and ID 0x14 logged and reported. Over
// serial, it stops after the chip-ID read, returns null and logs the refusal, leaving DDR
// untouched.
TEST(SamA5D3Factory, AcceptedOverUsbOnly)
{
    {
        chiptest::LogCapture log;
        auto* chip = new SamA5D3Model(options(0x14));
        SimUnit u(std::unique_ptr<sim::ChipModel>(chip), sim::Monitor::Link::Usb);
        std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
        ASSERT_NE(std::dynamic_pointer_cast<SamA5D3Hardware>(hw), nullptr);
        EXPECT_TRUE(chip->ddrReady());
        EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x14"));
        flash_reviver::FeatureRecord features;
        ASSERT_EQ(hw->getFeatures(features), ZR_OK);
        EXPECT_EQ(features.hw_id, 0x14u);
    }
    {
        chiptest::LogCapture log;
        auto* chip = new SamA5D3Model(options(0x14));
        SimUnit u(std::unique_ptr<sim::ChipModel>(chip), sim::Monitor::Link::Serial);
        EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
        EXPECT_EQ(u.traffic(), (Traffic{{'w', 0xFFFFEE40, 0}}));
        EXPECT_FALSE(chip->ddrReady());
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "SAMA5D3 devices do not support serial connection"));
    }
}

} // namespace
