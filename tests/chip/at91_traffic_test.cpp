// The AT91SAM9G20 bring-up, hardware ID and flash choice as register traffic
// against the simulated chip, with the expected accesses written out in full.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/At91Hardware.h"
#include "tests/chip/chip_sim.h"
#include "tests/sim/chips/At91Sam9g20Model.h"

using chiptest::Access;
using chiptest::SimUnit;
using chiptest::Traffic;
using flash_reviver::At91Hardware;
using flash_reviver::FeatureRecord;
using flash_reviver::FlashConfig;
using sim::At91Sam9g20Model;

namespace {

// Each entry is kind, address, value. The 'w' entries are the reads, recorded with value 0. The ID
// read is these same four accesses for every strapped value.
Traffic hardwareIdTraffic()
{
    return {
        {'W', 0xFFFFF800, 0x20}, // PIOC_PER: PC5
        {'W', 0xFFFFF860, 0x04}, // PIOC_PUDR: PC2
        {'W', 0xFFFFFC10, 0x10}, // PMC_PCER: PIOC
        {'w', 0xFFFFF83C, 0},    // PIOC_PDSR
    };
}

Traffic rstcTraffic()
{
    return {{'W', 0xFFFFFD08, 0xA5000D01}};
}

// EBI_CSA is read first and written back with its old bits kept and 0x2 added, plus 0x10000 unless
// lowPower. Example: a reset value of 0x108 becomes 0x1010A.
Traffic ebiTraffic(bool lowPower, uint32_t csaBefore)
{
    return {
        {'w', 0xFFFFEF1C, 0},
        {'W', 0xFFFFEF1C, csaBefore | 0x2 | (lowPower ? 0 : 0x10000)},
        {'W', 0xFFFFF804, 0xFFFF0000}, // PIOC_PDR
        {'W', 0xFFFFF870, 0xFFFF0000}, // PIOC_ASR
    };
}

// lowPower changes only the SDRAMC_CR and SDRAMC_MDR values. Each SDRAMC_MR mode write is followed
// by one write into SDRAM, and the seven refresh-cycle writes go to successive words with values 0
// to 6.
Traffic sdramTraffic(bool lowPower)
{
    return {
        {'W', 0xFFFFEA08, lowPower ? 0xF633A279u : 0x96338379u}, // SDRAMC_CR
        {'W', 0xFFFFEA24, lowPower ? 1u : 0u},                   // SDRAMC_MDR
        {'W', 0xFFFFEA00, 1},          // SDRAMC_MR: no-operation
        {'W', 0x20000000, 0},
        {'W', 0xFFFFEA00, 2},          // SDRAMC_MR: precharge all banks
        {'W', 0x20000000, 0},
        {'W', 0xFFFFEA00, 4},          // SDRAMC_MR: auto-refresh, then seven cycles
        {'W', 0x20000004, 0},
        {'W', 0x20000008, 1},
        {'W', 0x2000000C, 2},
        {'W', 0x20000010, 3},
        {'W', 0x20000014, 4},
        {'W', 0x20000018, 5},
        {'W', 0x2000001C, 6},
        {'W', 0xFFFFEA00, 3},          // SDRAMC_MR: load mode register
        {'W', 0x20000024, 0x12345678},
        {'W', 0xFFFFEA04, 0x150},      // SDRAMC_TR
        {'W', 0xFFFFEA00, 0},          // SDRAMC_MR: normal mode
        {'W', 0x20000028, 0x23456789},
    };
}

Traffic norFlashTraffic()
{
    return {
        {'W', 0xFFFFEC00, 0x02040204}, // SMC_SETUP0
        {'W', 0xFFFFEC04, 0x0A080A08}, // SMC_PULSE0
        {'W', 0xFFFFEC08, 0x00100010}, // SMC_CYCLE0
        {'W', 0xFFFFEC0C, 0x00011103}, // SMC_MODE0
        {'H', 0x10000000, 0x00FF},     // read-array command
    };
}

// The defaults give an EBI_CSA reset value of 0 and PC4 high.
std::unique_ptr<At91Sam9g20Model> at91(uint8_t hardwareId, uint32_t csaBefore = 0, bool pc4 = true)
{
    At91Sam9g20Model::Options o;
    o.hardwareId = hardwareId;
    o.ebiCsaReset = csaBefore;
    o.pc4 = pc4;
    return std::make_unique<At91Sam9g20Model>(o);
}

// A connected AT91SAM9G20 unit and the chip object on its link.
struct At91Unit {
    // chip takes the raw pointer before unit takes ownership. Members initialise in declaration
    // order, so if unit came before chip, m would already be moved from and chip would be null. hw
    // must follow unit because it is built on unit.link.
    explicit At91Unit(std::unique_ptr<At91Sam9g20Model> m)
        : chip(m.get()), unit(std::move(m)), hw(unit.link)
    {
        EXPECT_EQ(unit.connect(), ZR_OK);
    }
    At91Sam9g20Model* chip;
    SimUnit unit;
    At91Hardware hw;
};

TEST(At91Traffic, GetHardwareIdReadsPortC)
{
    struct Case {
        uint8_t strapped;
        bool pc4;
    };
    // 0x35 with PC4 high is PC0-PC7 = 1,0,1,0,1,1,1,0.
    const Case cases[] = {{0x35, true},  {0x35, false}, {0x00, true},
                          {0x7F, false}, {0x4A, true},  {0x1A, true}};
    // The ID comes back exactly as strapped whatever the PC4 level, and the traffic never varies.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "id 0x" << std::hex << int(c.strapped) << " pc4 " << c.pc4);
        At91Unit u(at91(c.strapped, 0, c.pc4));
        uint8_t id = 0xEE;
        ASSERT_EQ(u.hw.getHardwareId(id), ZR_OK);
        EXPECT_EQ(id, c.strapped);
        EXPECT_EQ(u.unit.traffic(), hardwareIdTraffic());
    }
}

TEST(At91Traffic, InitRstc)
{
    At91Unit u(at91(0x00));
    ASSERT_EQ(u.hw.initRstc(), ZR_OK);
    EXPECT_EQ(u.unit.traffic(), rstcTraffic());
}

TEST(At91Traffic, InitEbiKeepsTheAssignmentAndAddsSdramAndSupply)
{
    struct Case {
        bool lowPower;
        uint32_t csaBefore;
    };
    // The nonzero reset value 0x108 shows that the bring-up keeps the existing assignment bits
    // instead of overwriting them.
    const Case cases[] = {{false, 0}, {true, 0}, {false, 0x108}, {true, 0x108}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lowPower " << c.lowPower << " csa 0x" << std::hex << c.csaBefore);
        At91Unit u(at91(0x00, c.csaBefore));
        ASSERT_EQ(u.hw.initEbi(c.lowPower), ZR_OK);
        EXPECT_EQ(u.unit.traffic(), ebiTraffic(c.lowPower, c.csaBefore));
    }
}

TEST(At91Traffic, InitSdramRunsThePowerUpSequence)
{
    for (bool lowPower : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lowPower " << lowPower);
        At91Unit u(at91(0x00));
        ASSERT_EQ(u.hw.initSdram(lowPower), ZR_OK);
        EXPECT_EQ(u.unit.traffic(), sdramTraffic(lowPower));
        EXPECT_TRUE(u.chip->sdramReady());
    }
}

TEST(At91Traffic, InitNorFlash)
{
    At91Unit u(at91(0x00));
    ASSERT_EQ(u.hw.initNorFlash(), ZR_OK);
    EXPECT_EQ(u.unit.traffic(), norFlashTraffic());
}

TEST(At91Traffic, InitHardwareFollowsTheBoardsFeatures)
{
    struct Case {
        uint8_t id;
        bool lowPower; // partition type 13
        bool nor;      // FEATURE_NOR_FLASH
    };
    // The board ID decides the SDRAM supply and whether NOR flash is set up. The steps always run
    // as ID read, RSTC, EBI, SDRAM, then NOR when present.
    const Case cases[] = {
        {0x00, false, true}, {0x02, true, false}, {0x10, false, false}, {0x74, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(c.id));
        At91Unit u(at91(c.id));
        ASSERT_EQ(u.hw.initHardware(), ZR_OK);
        Traffic expected = hardwareIdTraffic() + rstcTraffic() + ebiTraffic(c.lowPower, 0) +
                           sdramTraffic(c.lowPower);
        if (c.nor)
            expected = expected + norFlashTraffic();
        EXPECT_EQ(u.unit.traffic(), expected);
        EXPECT_TRUE(u.chip->sdramReady());
    }
}

TEST(At91Traffic, SdramHoldsDataOnlyAfterBringUp)
{
    // Before bring-up the model answers SDRAM reads with 0xA5A5A5A5 whatever was written. A
    // matching read afterwards shows that initHardware made the memory usable.
    At91Unit u(at91(0x00));
    uint32_t v = 0;
    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    EXPECT_EQ(v, 0xA5A5A5A5u);

    ASSERT_EQ(u.hw.initHardware(), ZR_OK);
    ASSERT_EQ(u.unit.link.writeWord(0x20001000, 0x11223344), ZR_OK);
    ASSERT_EQ(u.unit.link.readWord(0x20001000, v), ZR_OK);
    EXPECT_EQ(v, 0x11223344u);
}

TEST(At91Traffic, UnknownBoardStopsAfterTheHardwareIdRead)
{
    // getFeatures and determineFlashConfig refuse these IDs without touching their outputs. The
    // 0x5A fill and the 7, 8, 9, 10 config act as sentinels. initHardware stops right after the ID
    // read and never reaches RSTC.
    for (uint8_t id : {0x05, 0x13, 0x20, 0x7F}) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(id));
        At91Unit u(at91(id));

        FeatureRecord features;
        std::memset(&features, 0x5A, sizeof features);
        const FeatureRecord before = features;
        EXPECT_EQ(u.hw.getFeatures(features), FR_ERR_DEVICE_UNSUPPORTED);
        EXPECT_EQ(std::memcmp(&features, &before, sizeof features), 0);

        FlashConfig config = {7, 8, 9, 10};
        EXPECT_EQ(u.hw.determineFlashConfig(false, false, config), FR_ERR_DEVICE_UNSUPPORTED);
        EXPECT_EQ(config.flags, 7u);
        EXPECT_EQ(config.erase_block_count, 9u);

        // Drops the ID reads made by the two calls above, so only initHardware's accesses are
        // compared.
        u.unit.clearTraffic();
        EXPECT_EQ(u.hw.initHardware(), FR_ERR_DEVICE_UNSUPPORTED);
        EXPECT_EQ(u.unit.traffic(), hardwareIdTraffic());
        EXPECT_FALSE(u.chip->sdramReady());
    }
}

TEST(At91Traffic, FlashConfigFollowsTheBoard)
{
    struct Case {
        uint8_t id;
        bool preferNor, preferSpi;
        FlashConfig expected;
    };
    // For these boards the preferences do not change the result. ID 0x00 always yields flags 0,
    // and IDs 0x02 and 0x1A flags 1. The reserved field keeps its 0xDEADBEEF sentinel.
    const Case cases[] = {
        {0x00, false, false, {0, 0x20000, 128, 0xDEADBEEF}},
        {0x00, true, true, {0, 0x20000, 128, 0xDEADBEEF}},
        {0x00, false, true, {0, 0x20000, 128, 0xDEADBEEF}},
        {0x02, false, false, {1, 0x10000, 256, 0xDEADBEEF}},
        {0x1A, true, false, {1, 0x10000, 256, 0xDEADBEEF}},
        {0x1A, true, true, {1, 0x10000, 256, 0xDEADBEEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(c.id) << " prefer "
                                        << c.preferNor << c.preferSpi);
        At91Unit u(at91(c.id));
        FlashConfig config = {0xFFFFFFFF, 0, 0, 0xDEADBEEF};
        ASSERT_EQ(u.hw.determineFlashConfig(c.preferNor, c.preferSpi, config), ZR_OK);
        EXPECT_EQ(std::memcmp(&config, &c.expected, sizeof config), 0);
        // Choosing the flash only reads the hardware ID; the flash controller is not touched.
        EXPECT_EQ(u.unit.traffic(), hardwareIdTraffic());
    }
}

TEST(At91Traffic, SdramSizeFollowsTheHardwareId)
{
    // 0x8000000 is 128 MiB, for IDs 0x04 and 0x10; the others get 0x4000000, 64 MiB. This includes
    // 0x05, which getFeatures refuses.
    const std::pair<uint8_t, uint32_t> cases[] = {{0x04, 0x8000000},
                                                  {0x10, 0x8000000},
                                                  {0x00, 0x4000000},
                                                  {0x74, 0x4000000},
                                                  {0x05, 0x4000000}};
    for (const auto& c : cases) {
        At91Unit u(at91(c.first));
        EXPECT_EQ(u.hw.getSdramSize(), c.second) << "id " << int(c.first);
    }
}

TEST(At91Traffic, ConstantAnswers)
{
    At91Unit u(at91(0x00));
    EXPECT_EQ(u.hw.sdramAddress(), 0x20000000u);
    EXPECT_EQ(u.hw.appletAddress(), 0x200000u);
    EXPECT_EQ(u.hw.norFlashAddress(), 0x10000000u);
    // These fixed addresses need no chip access, so the traffic stays empty.
    EXPECT_TRUE(u.unit.traffic().empty());
}

TEST(At91Failure, FirstFailingAccessEndsInitHardware)
{
    using chiptest::Failure;
    // Board 0x00: NOR flash, standard SDRAM.
    const Traffic all = hardwareIdTraffic() + rstcTraffic() + ebiTraffic(false, 0) +
                        sdramTraffic(false) + norFlashTraffic();
    struct Case {
        const char* where;
        size_t failing; // index of the access that fails
        Access access;
        Failure how;
    };
    // Indexes count into `all`. The four ID accesses take 0 to 3, RSTC 4, and EBI 5 to 8. The
    // third refresh write is SDRAM entry 9, giving 9 + 9 = 18, and SMC_PULSE0 is 9 + 19 SDRAM
    // entries + 1 = 29.
    const Case cases[] = {
        {"hardware ID read", 3, {'w', 0xFFFFF83C, 0}, Failure::HangUp},
        {"RSTC_MR", 4, {'W', 0xFFFFFD08, 0xA5000D01}, Failure::HangUp},
        {"EBI_CSA read", 5, {'w', 0xFFFFEF1C, 0}, Failure::HangUp},
        {"third refresh cycle", 18, {'W', 0x2000000C, 2}, Failure::HangUp},
        {"SDRAMC_TR", 25, {'W', 0xFFFFEA04, 0x150}, Failure::HangUp},
        {"read-array command", all.size() - 1, {'H', 0x10000000, 0xFF}, Failure::HangUp},
        {"hardware ID read, not a number", 3, {'w', 0xFFFFF83C, 0}, Failure::NotHex},
        {"third refresh cycle, no prompt", 18, {'W', 0x2000000C, 2}, Failure::NoPrompt},
        {"SMC_PULSE0, no prompt", 29, {'W', 0xFFFFEC04, 0x0A080A08}, Failure::NoPrompt},
    };
    // The code the link reports once the unit stops answering, taken from a separate model. It
    // must differ from ZR_OK, or the hang-up cases would prove nothing.
    const ErrorCode gone = chiptest::goneCode(at91(0x00));
    ASSERT_NE(gone, ZR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Checks the index arithmetic, so a change to the expected traffic shows up here rather
        // than as a confusing failure.
        ASSERT_EQ(all[c.failing], c.access);
        At91Unit u(at91(0x00));
        const Traffic before(all.begin(), all.begin() + c.failing);
        chiptest::failAt(u.unit, before, c.access, c.how);
        // Each failure kind ends initHardware with its own code. The traffic stops right after the
        // failing access, so nothing further is attempted.
        EXPECT_EQ(u.hw.initHardware(), chiptest::failureCode(c.how, gone));
        EXPECT_EQ(chiptest::trafficAfterFailure(u.unit, c.how, c.failing + 1),
                  before + Traffic{c.access});
    }
}

TEST(At91Failure, BadRegisterReplyEndsWithTheLinksCode)
{
    // The EBI_CSA reply comes after the replies to the hardware ID accesses and
    // the RSTC write, whose bytes a twin unit counts.
    uint64_t replyIndex = 0;
    {
        At91Unit twin(at91(0x00));
        const uint64_t start = twin.unit.line.txCount();
        uint8_t id = 0;
        ASSERT_EQ(twin.hw.getHardwareId(id), ZR_OK);
        ASSERT_EQ(twin.hw.initRstc(), ZR_OK);
        replyIndex = twin.unit.line.txCount() - start;
    }
    At91Unit u(at91(0x00));
    // The counted offset lands on the first byte of the EBI_CSA reply. The read then fails, so
    // EBI_CSA is never written back and SDRAM stays unready.
    u.unit.line.corruptTxByte(u.unit.line.txCount() + replyIndex, 0x40);
    EXPECT_EQ(u.hw.initHardware(), 22); // the link's answer to a reply that is not a number
    const Traffic expected = hardwareIdTraffic() + rstcTraffic() + Traffic{{'w', 0xFFFFEF1C, 0}};
    EXPECT_EQ(u.unit.traffic(), expected);
    EXPECT_FALSE(u.chip->sdramReady());
}

TEST(At91FlashChoice, RefusalsLeaveTheConfigurationAlone)
{
    using flash_reviver::FEATURE_NOR_FLASH;
    using flash_reviver::FEATURE_SPI_FLASH;
    struct Case {
        uint32_t flags;
        bool preferNor, preferSpi;
        ErrorCode rc;
        uint32_t chosenFlags; // when rc is 0
        const char* message;
    };
    const uint32_t both = FEATURE_NOR_FLASH | FEATURE_SPI_FLASH;
    // Preferring both is always refused. With neither preference, both flash features or none are
    // refused. One preference is logged as "Using" when the board has that flash and "Forcing"
    // when it has none, except that with only SPI present a NOR preference still uses SPI. Flags 0
    // means NOR, 1 SPI.
    const Case cases[] = {
        {both, true, true, FR_ERR_INVALID_ARGUMENT, 0,
         "cannot prefer NOR (-N) and SPI (-S) flash at the same time"},
        {0, true, true, FR_ERR_INVALID_ARGUMENT, 0,
         "cannot prefer NOR (-N) and SPI (-S) flash at the same time"},
        {both, false, false, FR_ERR_INVALID_ARGUMENT, 0,
         "cannot decide between NOR (-N) and SPI (-S) flash, choose an option"},
        {0, false, false, FR_ERR_INVALID_ARGUMENT, 0,
         "no flash found, choose NOR (-N) and SPI (-S) to force one"},
        {both, true, false, ZR_OK, 0, "Using NOR flash"},
        {both, false, true, ZR_OK, 1, "Using SPI flash"},
        {0, true, false, ZR_OK, 0, "Forcing NOR flash"},
        {0, false, true, ZR_OK, 1, "Forcing SPI flash"},
        {FEATURE_SPI_FLASH, true, false, ZR_OK, 1, "Using SPI flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        chiptest::LogCapture log;
        FlashConfig config = {0xFFFFFFFF, 2, 3, 4};
        EXPECT_EQ(At91Hardware::chooseFlashConfig(c.flags, c.preferNor, c.preferSpi, config), c.rc);
        // A refusal leaves all four fields as they were and logs at error level. Success writes
        // flags, keeps reserved and logs at info level.
        if (c.rc != ZR_OK) {
            const FlashConfig untouched = {0xFFFFFFFF, 2, 3, 4};
            EXPECT_EQ(std::memcmp(&config, &untouched, sizeof config), 0);
            EXPECT_TRUE(log.contains(DIAG_LOG_ERR, c.message));
        } else {
            EXPECT_EQ(config.flags, c.chosenFlags);
            EXPECT_EQ(config.reserved, 4u);
            EXPECT_TRUE(log.contains(DIAG_LOG_INF, c.message));
        }
    }
}

} // namespace
