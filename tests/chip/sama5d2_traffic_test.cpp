// The SAMA5D2 bring-up, hardware ID and constants as register traffic against
// the simulated chip, with the expected accesses written out in full.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/Hardware.h"
#include "chip/SamA5D2Hardware.h"
#include "tests/chip/chip_sim.h"
#include "tests/chip/sama5_sim.h"
#include "tests/sim/chips/SamA5D2Model.h"

using chiptest::Access;
using chiptest::SimUnit;
using chiptest::Traffic;
using flash_reviver::FlashConfig;
using flash_reviver::Hardware;
using flash_reviver::SamA5D2Hardware;
using sim::SamA5D2Model;

namespace {

// PLLA setting that initClocks writes to CKGR_PLLAR. If the first read of that register already
// returns it, the clock bring-up ends after that one read. 0x20C43F00, which differs only in bit
// 0, still takes the full path.
constexpr uint32_t kPllaValue = 0x20C43F01;
// PMC_SR, which both the LOCKA wait and the MCKRDY wait poll.
constexpr uint32_t kPmcSr = 0xF0014068;
// SFC_DR16 word with only the external-memory boot fuse bit set. It is the default of options()
// and the word checkBootFuse writes when that bit is found clear.
constexpr uint32_t kBootFuse = 0x00040000;
// Bank first words, 16 MiB apart; ddrCommand writes 0 to one of them after writing the mode.
const chiptest::BankAddresses kBanks = {0x20000000, 0x21000000, 0x22000000, 0x23000000};

// PMC_SR reads until a bit shows: the model's settling reads and the one that sees it.
Traffic statusPoll(uint32_t settleReads)
{
    // With settleReads 2 this gives three reads: two that still show the bit clear and a third
    // that sees it.
    return chiptest::repeatedReads(kPmcSr, settleReads + 1);
}

// Expected initClocks traffic when PLLA is not yet at kPllaValue; each PMC_MCKR change is a read
// followed by a write of the changed word. From mckr 0x1 the writes are 0x1 (low two bits set to
// 1, the rest kept), 0x1301 and 0x1302 (low bits 2, PLLA). From 0x1012 they are 0x1011, 0x1311 and
// 0x1312. With settleReads 2 the list has 15 accesses, and the failure test's indices depend on
// that count.
Traffic clocksTraffic(uint32_t mckr, uint32_t settleReads)
{
    const uint32_t main = (mckr & ~0x3u) | 0x1;
    const uint32_t divided = main | 0x1300;
    return Traffic{
               {'w', 0xF0014028, 0},          // CKGR_PLLAR
               {'w', 0xF0014030, 0},          // PMC_MCKR: main clock
               {'W', 0xF0014030, main},
               {'W', 0xF0014028, kPllaValue}, // CKGR_PLLAR
           } +
           statusPoll(settleReads) +          // LOCKA
           Traffic{
               {'W', 0xF0014080, 0x300},      // PMC_PLLICPR
               {'w', 0xF0014030, 0},          // PMC_MCKR: MDIV, PLLADIV2
               {'W', 0xF0014030, divided},
               {'w', 0xF0014030, 0},          // PMC_MCKR: PLLA clock
               {'W', 0xF0014030, (divided & ~0x3u) | 0x2},
           } +
           statusPoll(settleReads);           // MCKRDY
}

// Seven slaves with three writes each, 21 accesses in row order. In the full bring-up they sit at
// indices 15 to 35.
Traffic matrixTraffic()
{
    Traffic t;
    // Each row holds one slave's three registers, 0x40 apart, and every row receives the same
    // three values.
    const uint32_t slaves[7][3] = {
        {0xF001820C, 0xF001824C, 0xF001828C}, {0xF0018210, 0xF0018250, 0xF0018290},
        {0xF0018214, 0xF0018254, 0xF0018294}, {0xF0018218, 0xF0018258, 0xF0018298},
        {0xF001821C, 0xF001825C, 0xF001829C}, {0xF0018220, 0xF0018260, 0xF00182A0},
        {0xF0018224, 0xF0018264, 0xF00182A4},
    };
    for (const auto& s : slaves)
        t = t + Traffic{{'W', s[0], 0x000F0F0F}, {'W', s[1], 0x0000FFFF}, {'W', s[2], 0x0000000F}};
    return t;
}

// Eight set-up writes, the 37-access DDR2 power-up from sama5_sim and the MPDDRC_RTR write: 46
// accesses. The MPDDRC_CR value written here is also passed as crValue, so the DLL-reset and OCD
// writes inside the power-up are this word with their bits added.
Traffic ddrTraffic()
{
    return Traffic{
               {'W', 0xF0014000, 0x00000004}, // PMC_SCER: DDRCK
               {'W', 0xF0014010, 0x00002000}, // PMC_PCER0: MPDDRC
               {'W', 0xF000C034, 0x00005107}, // MPDDRC_IO_CALIBR
               {'W', 0xF000C020, 0x00000016}, // MPDDRC_MD
               {'W', 0xF000C008, 0x00220039}, // MPDDRC_CR
               {'W', 0xF000C00C, 0x21228226}, // MPDDRC_TPR0
               {'W', 0xF000C010, 0x02C8100E}, // MPDDRC_TPR1
               {'W', 0xF000C014, 0x00061282}, // MPDDRC_TPR2
           } +
           chiptest::ddr2PowerUpTraffic(0xF000C000, kBanks, 0x00220039) +
           Traffic{{'W', 0xF000C004, 0x0000040D}}; // MPDDRC_RTR
}

// With the boot fuse found set, the check is a single SFC_DR16 read. When it is clear, the check
// also writes 0xFB to SFC_KR and then kBootFuse to SFC_DR16.
Traffic fuseTraffic(bool set)
{
    if (set)
        return {{'w', 0xF804C060, 0}};
    return {{'w', 0xF804C060, 0}, {'W', 0xF804C000, 0xFB}, {'W', 0xF804C060, kBootFuse}};
}

// Enables the PIO clock, then makes ten strap pins inputs with pull-up through one mask write and
// one configuration write per group, then reads the three groups' data registers: 10 accesses.
Traffic hardwareIdTraffic()
{
    return {
        {'W', 0xF0014010, 0x00040000}, // PMC_PCER0: PIO
        {'W', 0xFC038040, 0x000007F0}, // PIO_MSKR1: PB4-PB10
        {'W', 0xFC038044, 0x00000200}, // PIO_CFGR1: input, pull-up
        {'W', 0xFC038080, 0x00000060}, // PIO_MSKR2: PC5, PC6
        {'W', 0xFC038084, 0x00000200},
        {'W', 0xFC0380C0, 0x00800000}, // PIO_MSKR3: PD23
        {'W', 0xFC0380C4, 0x00000200},
        {'w', 0xFC038048, 0},          // PIO_PDSR1
        {'w', 0xFC038088, 0},          // PIO_PDSR2
        {'w', 0xFC0380C8, 0},          // PIO_PDSR3
    };
}

// A connected SAMA5D2 unit and the chip object on its link.
struct D2Unit {
    // chip is handed to unit as its owning pointer, so tests read model state through the raw
    // pointer and never delete it. Members are built in declared order, which puts unit before hw
    // and lets hw take unit.link.
    explicit D2Unit(const SamA5D2Model::Options& o = SamA5D2Model::Options(),
                    sim::Monitor::Link kind = sim::Monitor::Link::Usb)
        : chip(new SamA5D2Model(o)), unit(std::unique_ptr<sim::ChipModel>(chip), kind),
          hw(unit.link)
    {
        EXPECT_EQ(unit.connect(), ZR_OK);
    }
    SamA5D2Model* chip;
    SimUnit unit;
    SamA5D2Hardware hw;
};

// The defaults give hardware ID 0 and a boot fuse that is already set, so checkBootFuse only
// reads.
SamA5D2Model::Options options(uint8_t hardwareId = 0, uint32_t fuseWord16 = kBootFuse)
{
    SamA5D2Model::Options o;
    o.hardwareId = hardwareId;
    o.fuseWord16 = fuseWord16;
    return o;
}

// The only register present is a chip-ID word, read exactly once. IDs 0x8A5C08C0 to 0x8A5C08DF
// match, and their low five bits are logged as the version (0xDF gives 0x1f). 0x8A5C08E0, the
// SAMA5D3 ID and zero fail.
TEST(SamA5D2Probe, MatchesEveryRevisionOfItsChipOnly)
{
    struct Case {
        uint32_t cidr;
        bool match;
        const char* record;
    };
    const Case cases[] = {
        {0x8A5C08C0, true, "Detected SAMA5D2 device, version: 0x0"},
        {0x8A5C08C2, true, "Detected SAMA5D2 device, version: 0x2"},
        {0x8A5C08DF, true, "Detected SAMA5D2 device, version: 0x1f"},
        {0x8A5C08E0, false, nullptr},
        {0x8A5C07C0, false, nullptr}, // a SAMA5D3
        {0x00000000, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cidr);
        chiptest::LogCapture log;
        SimUnit u(std::make_unique<chiptest::ChipIdOnly>(0xFC069000, c.cidr));
        ASSERT_EQ(u.connect(), ZR_OK);
        EXPECT_EQ(SamA5D2Hardware::probe(u.link), c.match);
        EXPECT_EQ(u.traffic(), (Traffic{{'w', 0xFC069000, 0}}));
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Probing for SAMA5D2 device"));
        if (c.match)
            EXPECT_TRUE(log.contains(DIAG_LOG_INF, c.record));
        else
            EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Detected SAMA5D2"));
    }
}

// In the first case PLLA is already at kPllaValue, so only CKGR_PLLAR is read. The other cases run
// the full sequence with 0 to 3 settling reads per wait. The last case shows that other MCKR bits
// are kept.
TEST(SamA5D2Traffic, InitClocksRunsFromPllaOrFindsItRunning)
{
    struct Case {
        uint32_t pllar;
        uint32_t mckr;
        uint32_t settleReads;
        bool early; // PLLA holds its value already
    };
    const Case cases[] = {
        {kPllaValue, 0x00001302, 2, true},
        {0x00003F00, 0x00000001, 0, false},
        {0x00003F00, 0x00000001, 3, false},
        {0x20C43F00, 0x00001012, 1, false}, // close to the value is not the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pllar " << c.pllar << " mckr " << c.mckr);
        SamA5D2Model::Options o = options();
        o.pmc.pllarReset = c.pllar;
        o.pmc.mckrReset = c.mckr;
        o.pmc.settleReads = c.settleReads;
        D2Unit u(o);
        ASSERT_EQ(u.hw.initClocks(), ZR_OK);
        if (c.early)
            EXPECT_EQ(u.unit.traffic(), (Traffic{{'w', 0xF0014028, 0}}));
        else
            EXPECT_EQ(u.unit.traffic(), clocksTraffic(c.mckr, c.settleReads));
    }
}

TEST(SamA5D2Traffic, InitMatrixOpensSlavesThreeToNine)
{
    D2Unit u;
    ASSERT_EQ(u.hw.initMatrix(), ZR_OK);
    EXPECT_EQ(u.unit.traffic(), matrixTraffic());
    EXPECT_EQ(u.unit.traffic().size(), 21u);
}

TEST(SamA5D2Traffic, InitDdrBringsTheMemoryUp)
{
    chiptest::LogCapture log;
    D2Unit u;
    uint32_t v = 0;
    // Before initDdr the model's SDRAM drops the write and reads back 0xA5A5A5A5; afterwards the
    // word round-trips.
    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    EXPECT_EQ(v, 0xA5A5A5A5u);

    // Clears the accesses above so that only initDdr's own traffic is compared.
    u.unit.clearTraffic();
    ASSERT_EQ(u.hw.initDdr(), ZR_OK);
    EXPECT_EQ(u.unit.traffic(), ddrTraffic());
    EXPECT_TRUE(u.chip->ddrReady());
    EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Initializing DDR-SDRAM Controller"));

    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    EXPECT_EQ(v, 0x11223344u);
}

TEST(SamA5D2Traffic, DdrCommandAddressesTheBank)
{
    for (uint32_t bank = 0; bank < 4; ++bank) {
        SCOPED_TRACE(testing::Message() << "bank " << bank);
        D2Unit u;
        // The mode goes to MPDDRC_MR at the controller base, then a 0 write to the chosen bank's
        // first word.
        ASSERT_EQ(u.hw.ddrCommand(5, bank), ZR_OK);
        EXPECT_EQ(u.unit.traffic(), (Traffic{{'W', 0xF000C000, 5}, {'W', kBanks[bank], 0}}));
    }
}

// Only the boot fuse bit decides: 0x0004F00F is left alone and 0 is programmed to kBootFuse. For
// 0xFFFBFFFF the unit writes kBootFuse alone, and the model's word becomes 0xFFFFFFFF, the new bit
// joined to those already set. fuseProgrammings is 1 exactly when the bit was clear.
TEST(SamA5D2Traffic, BootFuseIsProgrammedOnlyWhenClear)
{
    struct Case {
        uint32_t fuseWord; // SFC_DR16 as found
        bool set;
        uint32_t after;
    };
    const Case cases[] = {
        {kBootFuse, true, kBootFuse},
        {0x0004F00F, true, 0x0004F00F},
        {0x00000000, false, kBootFuse},
        {0xFFFBFFFF, false, 0xFFFFFFFF}, // the fuse word written is the boot fuse alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fuseWord);
        chiptest::LogCapture log;
        D2Unit u(options(0, c.fuseWord));
        ASSERT_EQ(u.hw.checkBootFuse(), ZR_OK);
        EXPECT_EQ(u.unit.traffic(), fuseTraffic(c.set));
        EXPECT_EQ(u.chip->fuseWord16(), c.after);
        EXPECT_EQ(u.chip->fuseProgrammings(), c.set ? 0u : 1u);
        EXPECT_EQ(log.contains(DIAG_LOG_DBG, "External memory boot fuse is enabled"), c.set);
        EXPECT_EQ(log.contains(DIAG_LOG_WRN, "External memory boot fuse is disabled; enabling ..."),
                  !c.set);
    }
}

TEST(SamA5D2Traffic, InitHardwareRunsTheStepsInOrder)
{
    struct Case {
        uint32_t pllar;
        uint32_t fuseWord;
    };
    const Case cases[] = {{0x00003F00, kBootFuse}, {kPllaValue, 0}, {0x00003F00, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pllar << " " << c.fuseWord);
        chiptest::LogCapture log;
        SamA5D2Model::Options o = options(0, c.fuseWord);
        o.pmc.pllarReset = c.pllar;
        D2Unit u(o);
        ASSERT_EQ(u.hw.initHardware(), ZR_OK);
        // The test expects the model's default MCKR to give the same traffic as 0x1, with the
        // default settling reads.
        const Traffic clocks = c.pllar == kPllaValue
                                   ? Traffic{{'w', 0xF0014028, 0}}
                                   : clocksTraffic(0x1, o.pmc.settleReads);
        // The steps must appear in the order clocks, matrix, DDR, fuse. In these cases a nonzero
        // fuse word is kBootFuse, which means the fuse is set.
        EXPECT_EQ(u.unit.traffic(),
                  clocks + matrixTraffic() + ddrTraffic() + fuseTraffic(c.fuseWord != 0));
        EXPECT_TRUE(u.chip->ddrReady());
        EXPECT_TRUE(u.chip->bootFuseSet());
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Initializing Hardware"));
    }
}

// An open pin reads high through its pull-up and sets its ID bit. For example, group B 0x7F0 gives
// PB7 0x01, PB6 0x02, PB9 0x04, PB8 0x08 and PB10 0x20, which is 0x2F. PB4, PB5 and pins outside
// the masks add nothing.
TEST(SamA5D2Traffic, HardwareIdFromStrapPins)
{
    struct Case {
        uint32_t b, c, d; // open pins of groups B, C and D
        uint8_t id;
    };
    const Case cases[] = {
        {0, 0, 0, 0x00},
        {0, 0, 1u << 23, 0x80},           // PD23
        {0, 1u << 5, 0, 0x40},            // PC5
        {1u << 10, 0, 0, 0x20},           // PB10
        {0, 1u << 6, 0, 0x10},            // PC6
        {1u << 8, 0, 0, 0x08},            // PB8
        {1u << 9, 0, 0, 0x04},            // PB9
        {1u << 6, 0, 0, 0x02},            // PB6
        {1u << 7, 0, 0, 0x01},            // PB7
        {0x30, 0, 0, 0x00},               // PB4, PB5: configured, not part of the ID
        {0x7F0, 0x60, 1u << 23, 0xFF},    // all ten configured pins
        {0x7F0, 0, 0, 0x2F},              // group B only
        {~0x7F0u, ~0x60u, ~(1u << 23), 0x00}, // pins outside the straps are not pulled up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "B " << c.b << " C " << c.c << " D " << c.d);
        SamA5D2Model::Options o = options();
        o.openPins = {0, c.b, c.c, c.d};
        D2Unit u(o);
        // The 0x5A pre-fill shows that the ID is overwritten even when the result is 0.
        uint8_t id = 0x5A;
        ASSERT_EQ(u.hw.getHardwareId(id), ZR_OK);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(u.unit.traffic(), hardwareIdTraffic());
    }
}

TEST(SamA5D2Traffic, HardwareIdOfTheModelsBoards)
{
    for (uint8_t strapped : {0x00, 0x10, 0x1A, 0xA5, 0xFF}) {
        SCOPED_TRACE(testing::Message() << std::hex << int(strapped));
        D2Unit u(options(strapped));
        uint8_t id = 0;
        ASSERT_EQ(u.hw.getHardwareId(id), ZR_OK);
        EXPECT_EQ(id, strapped);
    }
}

TEST(SamA5D2Traffic, FlashConfigAndConstants)
{
    D2Unit u;
    for (bool preferNor : {false, true}) {
        for (bool preferSpi : {false, true}) {
            // Only the first three fields change, and the fourth keeps 0xDEADBEEF. All four
            // preference combinations give the same result.
            FlashConfig config = {0xFFFFFFFF, 0, 0, 0xDEADBEEF};
            ASSERT_EQ(u.hw.determineFlashConfig(preferNor, preferSpi, config), ZR_OK);
            const FlashConfig expected = {1, 0x10000, 256, 0xDEADBEEF};
            EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0);
        }
    }
    EXPECT_EQ(u.hw.sdramAddress(), 0x20000000u);
    EXPECT_EQ(u.hw.appletAddress(), 0x220000u);
    EXPECT_EQ(u.hw.norFlashAddress(), 0u);
    EXPECT_TRUE(u.unit.traffic().empty());
}

// neverSet 0x2 keeps LOCKA clear and 0x8 keeps MCKRDY clear. The wait reads PMC_SR kPmcPollReads
// times, then initHardware returns FR_ERR_TIMEOUT without touching anything later, DDR included.
TEST(SamA5D2Failure, StatusPollsGiveUpAfterTheirBound)
{
    struct Case {
        uint32_t neverSet;
        Traffic tail; // after the write that starts the wait
        const char* record;
    };
    const uint32_t bound = SamA5D2Hardware::kPmcPollReads;
    const Traffic toLock = {{'w', 0xF0014028, 0},
                            {'w', 0xF0014030, 0},
                            {'W', 0xF0014030, 1},
                            {'W', 0xF0014028, kPllaValue}};
    const Traffic toSwitch = toLock + statusPoll(2) +
                             Traffic{{'W', 0xF0014080, 0x300},
                                     {'w', 0xF0014030, 0},
                                     {'W', 0xF0014030, 0x1301},
                                     {'w', 0xF0014030, 0},
                                     {'W', 0xF0014030, 0x1302}};
    const Case cases[] = {
        {0x2, toLock + chiptest::repeatedReads(kPmcSr, bound), "PLLA not locked"},
        {0x8, toSwitch + chiptest::repeatedReads(kPmcSr, bound), "Master clock not ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        chiptest::LogCapture log;
        SamA5D2Model::Options o = options();
        o.pmc.neverSet = c.neverSet;
        D2Unit u(o);
        EXPECT_EQ(u.hw.initHardware(), FR_ERR_TIMEOUT);
        EXPECT_EQ(u.unit.traffic(), c.tail);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, c.record));
        EXPECT_FALSE(u.chip->ddrReady());
    }
}

// all is initHardware's traffic with a clear fuse: 15 + 21 + 46 + 3 = 85 accesses. Each case
// breaks one access by a hang-up, a non-hex reply or a missing prompt. The matching error must
// come back, and no access may follow the broken one.
TEST(SamA5D2Failure, FirstFailingAccessEndsTheOperation)
{
    using chiptest::Failure;
    // Fuse clear, so that the run ends with the key and fuse writes.
    const Traffic all = clocksTraffic(0x1, 2) + matrixTraffic() + ddrTraffic() + fuseTraffic(false);
    struct Case {
        const char* where;
        size_t failing; // index of the access that fails
        Access access;
        Failure how;
    };
    // 36 is the index of PMC_SCER. The power-up begins at ddr + 8, where offset 6 is the mode-5
    // write for extended register 2, 9 is the bank 3 write and 12 is the MPDDRC_CR read before the
    // DLL reset.
    const size_t ddr = clocksTraffic(0x1, 2).size() + 21;
    const Case cases[] = {
        {"CKGR_PLLAR read", 0, {'w', 0xF0014028, 0}, Failure::HangUp},
        {"PMC_MCKR write", 2, {'W', 0xF0014030, 0x1}, Failure::HangUp},
        {"LOCKA poll", 5, {'w', kPmcSr, 0}, Failure::HangUp},
        {"PMC_PLLICPR", 7, {'W', 0xF0014080, 0x300}, Failure::HangUp},
        {"MCKRDY poll", 13, {'w', kPmcSr, 0}, Failure::HangUp},
        {"first matrix write", 15, {'W', 0xF001820C, 0x000F0F0F}, Failure::HangUp},
        {"last matrix write", 35, {'W', 0xF00182A4, 0x0000000F}, Failure::HangUp},
        {"PMC_SCER", ddr, {'W', 0xF0014000, 0x4}, Failure::HangUp},
        {"bank 3 write", ddr + 8 + 9, {'W', 0x23000000, 0}, Failure::HangUp},
        {"MPDDRC_CR read for DLL reset", ddr + 8 + 12, {'w', 0xF000C008, 0}, Failure::HangUp},
        {"MPDDRC_RTR", all.size() - 4, {'W', 0xF000C004, 0x40D}, Failure::HangUp},
        {"SFC_DR16 read", all.size() - 3, {'w', 0xF804C060, 0}, Failure::HangUp},
        {"SFC_KR", all.size() - 2, {'W', 0xF804C000, 0xFB}, Failure::HangUp},
        {"fuse word", all.size() - 1, {'W', 0xF804C060, kBootFuse}, Failure::HangUp},
        {"PMC_MCKR read, not a number", 1, {'w', 0xF0014030, 0}, Failure::NotHex},
        {"LOCKA poll, not a number", 4, {'w', kPmcSr, 0}, Failure::NotHex},
        {"matrix slave 6, no prompt", 25, {'W', 0xF0018258, 0x0000FFFF}, Failure::NoPrompt},
        {"extended mode register 2, no prompt", ddr + 8 + 6, {'W', 0xF000C000, 5},
         Failure::NoPrompt},
        {"MPDDRC_CR read for DLL reset, not a number", ddr + 8 + 12, {'w', 0xF000C008, 0},
         Failure::NotHex},
        {"SFC_DR16 read, not a number", all.size() - 3, {'w', 0xF804C060, 0}, Failure::NotHex},
    };
    // Error of a unit that has gone, taken from a separate model; failureCode turns it and the
    // failure kind into each case's expected result.
    const ErrorCode gone = chiptest::goneCode(std::make_unique<SamA5D2Model>());
    ASSERT_NE(gone, ZR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Checks the index arithmetic: the named access must really sit at that index of all.
        ASSERT_EQ(all[c.failing], c.access);
        chiptest::LogCapture log;
        // Fuse word 0, so the run reaches the key and fuse writes.
        D2Unit u(options(0, 0));
        const Traffic before(all.begin(), all.begin() + c.failing);
        chiptest::failAt(u.unit, before, c.access, c.how);
        EXPECT_EQ(u.hw.initHardware(), chiptest::failureCode(c.how, gone));
        EXPECT_EQ(chiptest::trafficAfterFailure(u.unit, c.how, c.failing + 1),
                  before + Traffic{c.access});
        if (c.failing < all.size() - 1) { // the unit may yet take a failing fuse word write
            EXPECT_EQ(u.chip->fuseProgrammings(), 0u);
        }
    }
}

// Failing at the clock enable, a configure write, the last data read or a non-hex PIO_PDSR2 reply
// leaves id at 0x77, so id is written only after all three reads succeed.
TEST(SamA5D2Failure, FailedHardwareIdReadLeavesTheIdAlone)
{
    using chiptest::Failure;
    const Traffic all = hardwareIdTraffic();
    const ErrorCode gone = chiptest::goneCode(std::make_unique<SamA5D2Model>());
    const std::pair<size_t, Failure> cases[] = {
        {0, Failure::HangUp},
        {4, Failure::HangUp},
        {all.size() - 1, Failure::HangUp},
        {8, Failure::NotHex}, // PIO_PDSR2, between the other two group reads
    };
    for (const auto& c : cases) {
        const size_t failing = c.first;
        SCOPED_TRACE(testing::Message() << "access " << failing);
        chiptest::LogCapture log;
        D2Unit u(options(0x1A));
        const Traffic before(all.begin(), all.begin() + failing);
        chiptest::failAt(u.unit, before, all[failing], c.second);
        uint8_t id = 0x77;
        EXPECT_EQ(u.hw.getHardwareId(id), chiptest::failureCode(c.second, gone));
        EXPECT_EQ(id, 0x77);
        EXPECT_EQ(chiptest::trafficAfterFailure(u.unit, c.second, failing + 1),
                  before + Traffic{all[failing]});
    }
}

// Over either link, Hardware::init returns a SAMA5D2Hardware with DDR up, the boot fuse programmed
// from 0 and ID 0x1A in the log and the feature record.
TEST(SamA5D2Factory, AcceptedOverUsbAndSerial)
{
    for (auto kind : {sim::Monitor::Link::Usb, sim::Monitor::Link::Serial}) {
        SCOPED_TRACE(kind == sim::Monitor::Link::Usb ? "USB" : "serial");
        chiptest::LogCapture log;
        auto* chip = new SamA5D2Model(options(0x1A, 0));
        SimUnit u(std::unique_ptr<sim::ChipModel>(chip), kind);
        std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
        ASSERT_NE(std::dynamic_pointer_cast<SamA5D2Hardware>(hw), nullptr);
        EXPECT_TRUE(chip->ddrReady());
        EXPECT_TRUE(chip->bootFuseSet());
        EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x1a"));

        flash_reviver::FeatureRecord features;
        ASSERT_EQ(hw->getFeatures(features), ZR_OK);
        EXPECT_EQ(features.hw_id, 0x1Au);
    }
}

} // namespace
