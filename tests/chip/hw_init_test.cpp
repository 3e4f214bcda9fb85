// The connection factory against simulated units: probe order, the serial
// refusal of the SAMA5D3, the records it logs and what it hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "chip/At91Hardware.h"
#include "chip/Hardware.h"
#include "chip/SamA5D2Hardware.h"
#include "tests/chip/chip_sim.h"
#include "tests/sim/chips/At91Sam9g20Model.h"
#include "tests/sim/chips/SamA5D2Model.h"
#include "tests/sim/chips/SamA5D3Model.h"

using chiptest::Access;
using chiptest::Failure;
using chiptest::LogCapture;
using chiptest::SimUnit;
using chiptest::Traffic;
using flash_reviver::At91Hardware;
using flash_reviver::Hardware;
using sim::Monitor;

namespace {

// The chip-ID registers of the three probes; init reads them in this order and stops at the first
// match.
constexpr uint32_t kSamA5D3Id = 0xFFFFEE40;
constexpr uint32_t kAt91Id = 0xFFFFF240;
constexpr uint32_t kSamA5D2Id = 0xFC069000;

// A chip that answers none of the chip-ID registers.
class NoChip : public sim::ChipModel {
public:
    const char* name() const override { return "none"; }
    void install(sim::Bus& bus) override { sim::addBootRom(bus); }
};

// The revision appears in the detection record, so revision 0x1F is logged as "version: 0x1f".
std::unique_ptr<sim::ChipModel> at91(uint8_t id, uint32_t revision = 1)
{
    sim::At91Sam9g20Model::Options o;
    o.hardwareId = id;
    o.revision = revision;
    return std::make_unique<sim::At91Sam9g20Model>(o);
}

// Keeps only word reads of the three chip-ID registers, in order and with repeats, so tests can
// see which probes ran.
std::vector<uint32_t> chipIdReads(const Traffic& t)
{
    std::vector<uint32_t> reads;
    for (const Access& a : t)
        if (a.op == 'w' && (a.addr == kSamA5D3Id || a.addr == kAt91Id || a.addr == kSamA5D2Id))
            reads.push_back(a.addr);
    return reads;
}

// Bytes each way while the tool opens, classifies and asks for the version, as
// init does, counted on a unit of its own.
struct ByteCounts {
    uint64_t toUnit;
    uint64_t fromUnit;
};

// rxCount is what the tool sent, txCount what the unit answered. A second unit given the same
// model receives the same bytes in the same order, so these counts mark where init's traffic after
// connecting begins.
ByteCounts connectBytes(std::function<std::unique_ptr<sim::ChipModel>()> model, Monitor::Link kind)
{
    SimUnit u(model(), kind);
    EXPECT_EQ(u.link.open(u.line.path()), ZR_OK);
    bool usb = false;
    EXPECT_EQ(u.link.detect(usb), ZR_OK);
    std::string version;
    EXPECT_EQ(u.link.getVersion(version), ZR_OK);
    return {u.line.rxCount(), u.line.txCount()};
}

TEST(HwInit, ProbesSamA5D3ThenAt91ThenSamA5D2)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<sim::ChipModel>()> model;
        Monitor::Link kind;
        std::vector<uint32_t> reads;
        // Every case expects at least one chip-ID read, so back() is always valid.
        const char* record; // logged at information level, or a warning when empty reads stop short
    };
    const Case cases[] = {
        {"SAMA5D3 over USB",
         [] { return std::make_unique<sim::SamA5D3Model>(); },
         Monitor::Link::Usb,
         {kSamA5D3Id},
         "Detected SAMA5D3 device, version: 0x1"},
        {"AT91SAM9G20 over USB",
         [] { return at91(0x00); },
         Monitor::Link::Usb,
         {kSamA5D3Id, kAt91Id},
         "Detected AT91SAM9G20 device, version: 0x1"},
        {"AT91SAM9G20 over serial",
         [] { return at91(0x00); },
         Monitor::Link::Serial,
         {kSamA5D3Id, kAt91Id},
         "Detected AT91SAM9G20 device, version: 0x1"},
        {"AT91SAM9G20 revision 0x1f",
         [] { return at91(0x00, 0x1F); },
         Monitor::Link::Usb,
         {kSamA5D3Id, kAt91Id},
         "Detected AT91SAM9G20 device, version: 0x1f"},
        {"SAMA5D2 over USB",
         [] { return std::make_unique<sim::SamA5D2Model>(); },
         Monitor::Link::Usb,
         {kSamA5D3Id, kAt91Id, kSamA5D2Id},
         "Detected SAMA5D2 device, version: 0x1"},
        {"SAMA5D2 over serial",
         [] { return std::make_unique<sim::SamA5D2Model>(3); },
         Monitor::Link::Serial,
         {kSamA5D3Id, kAt91Id, kSamA5D2Id},
         "Detected SAMA5D2 device, version: 0x3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SimUnit u(c.model(), c.kind);
        std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
        EXPECT_EQ(chipIdReads(u.traffic()), c.reads);
        EXPECT_TRUE(log.contains(DIAG_LOG_INF, c.record));
        // No case ends in the serial refusal, the serial AT91SAM9G20 and SAMA5D2 cases included.
        EXPECT_FALSE(log.contains(DIAG_LOG_ERR, "do not support serial connection"));
        // Only cases whose last probe is the AT91SAM9G20 one check the type that init hands out.
        if (c.reads.back() == kAt91Id) {
            EXPECT_NE(std::dynamic_pointer_cast<At91Hardware>(hw), nullptr);
        }
    }
}

TEST(HwInit, UnknownChipIsNotAccepted)
{
    LogCapture log;
    SimUnit u(std::make_unique<NoChip>());
    EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
    // All three probes run, so an unknown chip is known only after the last one fails.
    EXPECT_EQ(chipIdReads(u.traffic()), (std::vector<uint32_t>{kSamA5D3Id, kAt91Id, kSamA5D2Id}));
    EXPECT_TRUE(log.contains(DIAG_LOG_WRN, "Couldn't determine chip type"));
}

TEST(HwInit, SamA5D3OverSerialIsRefusedWithoutFurtherProbes)
{
    LogCapture log;
    SimUnit u(std::make_unique<sim::SamA5D3Model>(), Monitor::Link::Serial);
    EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
    const Traffic t = u.traffic();
    ASSERT_FALSE(t.empty());
    // The chip-ID read is the last access, and the last command below is its text, so nothing at
    // all follows the refusal.
    EXPECT_EQ(t.back(), (Access{'w', kSamA5D3Id, 0}));
    EXPECT_EQ(chipIdReads(t), std::vector<uint32_t>{kSamA5D3Id});
    EXPECT_EQ(u.commands().back(), "wffffee40,#");
    EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Detected SAMA5D3 device, version: 0x1"));
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR,
                             "SAMA5D3 devices do not support serial connection, please "
                             "connect the device via USB."));
}

TEST(HwInit, FailedChipIdReadIsAPlainMismatch)
{
    auto model = [] { return std::make_unique<sim::SamA5D3Model>(); };
    // The first byte the unit sends after connecting starts the reply to the SAMA5D3 chip-ID read,
    // which init sends first.
    const uint64_t replyIndex = connectBytes(model, Monitor::Link::Usb).fromUnit;

    LogCapture log;
    SimUnit u(model());
    u.line.corruptTxByte(replyIndex, 0x40); // the reply's first digit is no longer hexadecimal
    EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
    // A read that fails is treated like a mismatch: probing continues and ends with the warning.
    EXPECT_EQ(chipIdReads(u.traffic()), (std::vector<uint32_t>{kSamA5D3Id, kAt91Id, kSamA5D2Id}));
    EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Detected SAMA5D3"));
    EXPECT_TRUE(log.contains(DIAG_LOG_WRN, "Couldn't determine chip type"));
}

TEST(HwInit, At91UnitIsBroughtUpAndIdentified)
{
    LogCapture log;
    SimUnit u(at91(0x74));
    // The cast matches what at91 built; the model stays owned by the unit.
    auto* chip = static_cast<sim::At91Sam9g20Model*>(u.model.get());
    std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
    ASSERT_NE(hw, nullptr);
    EXPECT_TRUE(chip->sdramReady());
    EXPECT_TRUE(log.contains(DIAG_LOG_INF, "SAM-BA version: v1.0"));
    EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x74"));

    // After the two probes: the bring-up, then the hardware ID read once more.
    const Traffic t = u.traffic();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0], (Access{'w', kSamA5D3Id, 0}));
    EXPECT_EQ(t[1], (Access{'w', kAt91Id, 0}));
    const Access hwIdRead{'w', 0xFFFFF83C, 0};
    EXPECT_EQ(t.back(), hwIdRead);
    // The hardware ID register is read twice: once during bring-up and once after it.
    EXPECT_EQ(std::count(t.begin(), t.end(), hwIdRead), 2);
    EXPECT_EQ(std::count(t.begin(), t.end(), Access{'H', 0x10000000, 0xFF}), 1);

    flash_reviver::FeatureRecord features;
    ASSERT_EQ(hw->getFeatures(features), ZR_OK);
    EXPECT_EQ(features.hw_id, 0x74u);
}

TEST(HwInit, FailuresAreLoggedAndGiveNoChip)
{
    {
        LogCapture log;
        SimUnit u(at91(0x00));
        EXPECT_EQ(Hardware::init(u.link, "/nonexistent/ttyZR0"), nullptr);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to open SAM-BA link"));
        // Nothing reaches the monitor, so the log stays empty.
        EXPECT_TRUE(u.commands().empty());
    }
    {
        LogCapture log;
        SimUnit u(at91(0x00));
        // The unit goes away after one received byte, so the link is never established.
        u.line.hangUpAfterRx(1);
        EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to establish SAM-BA link"));
    }
    {
        const uint64_t connected =
            connectBytes([] { return at91(0x00); }, Monitor::Link::Usb).toUnit;
        LogCapture log;
        SimUnit u(at91(0x00));
        // With N bytes sent while connecting, the unit takes N-1 and goes away before the last
        // byte of the version request.
        u.line.hangUpAfterRx(connected - 1); // inside the second version request
        EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to determine SAM-BA version"));
        // A failed version read ends init before chip-type probing begins.
        EXPECT_FALSE(log.contains(DIAG_LOG_DBG, "Determining chip type"));
    }
    {
        LogCapture log;
        SimUnit u(at91(0x05));
        EXPECT_EQ(Hardware::init(u.link, u.line.path().c_str()), nullptr);
        // 0x05 has no feature row, so bring-up fails and init logs both errors.
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Unknown Hardware ID 0x05"));
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to initialize hardware"));
    }
}

TEST(HwInit, FailedHardwareIdReadStillHandsOutTheChip)
{
    // Everything init sends, counted on a twin; the unit goes away inside the
    // last command, the final hardware ID read.
    uint64_t total = 0;
    {
        SimUnit twin(at91(0x00));
        ASSERT_NE(Hardware::init(twin.link, twin.line.path().c_str()), nullptr);
        // The byte count of a full, successful init; cutting one byte short makes the final
        // command fail.
        total = twin.line.rxCount();
    }
    LogCapture log;
    SimUnit u(at91(0x00));
    u.line.hangUpAfterRx(total - 1);
    std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
    ASSERT_NE(hw, nullptr);
    EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to determine hardware ID"));
    EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x"));

    flash_reviver::FeatureRecord features = {};
    // The struct was zeroed, so partition_type staying 0 shows that a failed getFeatures does not
    // fill it.
    EXPECT_NE(hw->getFeatures(features), ZR_OK);
    EXPECT_EQ(features.partition_type, 0u);
}

TEST(HwInit, FailedProbeReadGoesOnToTheNextProbe)
{
    // The AT91SAM9G20 chip-ID read of a SAMA5D2 unit fails, carrying that chip's
    // identifier all the same; a failed read is a mismatch, whatever it holds.
    struct Case {
        const char* name;
        const char* reply;
    };
    // Both replies carry the chip's identifier; the first adds a non-digit before the prompt, the
    // second has no prompt.
    const Case cases[] = {
        {"identifier, then a character that is no digit", "0x019905a1z\n\r>"},
        {"identifier without the prompt", "0x019905a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        sim::SamA5D2Model::Options o;
        o.hardwareId = 0x1A;
        // A raw pointer is kept so the model can be inspected after the unit takes ownership; it
        // is valid while u lives.
        auto* chip = new sim::SamA5D2Model(o);
        SimUnit u{std::unique_ptr<sim::ChipModel>(chip)};
        // Only the AT91SAM9G20 chip-ID read gets the bad reply; the SAMA5D2 probe is answered
        // normally.
        u.monitor.replaceReplyOn(chiptest::commandText({'w', kAt91Id, 0}), c.reply);
        std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
        EXPECT_NE(std::dynamic_pointer_cast<flash_reviver::SamA5D2Hardware>(hw), nullptr);
        EXPECT_EQ(chipIdReads(u.traffic()),
                  (std::vector<uint32_t>{kSamA5D3Id, kAt91Id, kSamA5D2Id}));
        EXPECT_TRUE(chip->ddrReady());
        EXPECT_TRUE(log.contains(DIAG_LOG_DBG, "Probing for AT91SAM9G20 device"));
        EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Detected AT91SAM9G20"));
        EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Detected SAMA5D2 device, version: 0x1"));
        EXPECT_FALSE(log.contains(DIAG_LOG_WRN, "Couldn't determine chip type"));
        EXPECT_TRUE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x1a"));
    }
}

TEST(HwInit, FeaturesReadTheStrapPinsAgainAfterAFailedRead)
{
    // One strap-pin access fails in init's hardware ID read and again in the
    // first getFeatures; the second getFeatures reads the pins once more.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<sim::ChipModel>()> model;
        Access failing; // an access of the hardware ID read that init's bring-up does not make
        Failure how;
        Access lastStrapRead;
        uint8_t id;
    };
    const Case cases[] = {
        {"SAMA5D2",
         [] {
             sim::SamA5D2Model::Options o;
             o.hardwareId = 0x1A;
             return std::make_unique<sim::SamA5D2Model>(o);
         },
         {'w', 0xFC038088, 0}, // PIO_PDSR2
         Failure::NotHex,
         {'w', 0xFC0380C8, 0},
         0x1A},
        {"SAMA5D3",
         [] {
             sim::SamA5D3Model::Options o;
             o.hardwareId = 0x14;
             return std::make_unique<sim::SamA5D3Model>(o);
         },
         {'w', 0xFFFFFA3C, 0}, // PIO_PDSR of port E
         Failure::NoPrompt,
         {'w', 0xFFFFFA3C, 0},
         0x14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SimUnit u(c.model());
        // before is empty because bring-up never makes the failing access, so its first use is in
        // the hardware ID read.
        chiptest::failAt(u, {}, c.failing, c.how);
        std::shared_ptr<Hardware> hw = Hardware::init(u.link, u.line.path().c_str());
        ASSERT_NE(hw, nullptr);
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, "Failed to determine hardware ID"));
        EXPECT_FALSE(log.contains(DIAG_LOG_INF, "Hardware ID: 0x"));
        // Neither case hangs up, so the count is unused: a sync is sent and the whole log is
        // returned.
        const Traffic atInit = chiptest::trafficAfterFailure(u, c.how, 0);
        ASSERT_FALSE(atInit.empty());
        EXPECT_EQ(atInit.back(), c.failing);

        u.clearTraffic();
        // The fault is armed again after the clear, because a replaced reply answers only the
        // first command with that text.
        chiptest::failAt(u, {}, c.failing, c.how);
        flash_reviver::FeatureRecord features;
        // The 0x5A fill shows any field a failed getFeatures writes; hw_id left at 0x5A5A5A5A
        // means it wrote none.
        std::memset(&features, 0x5A, sizeof features);
        // The line stays up in both cases, so the gone-away code is never used and ZR_OK fills
        // that slot.
        EXPECT_EQ(hw->getFeatures(features), chiptest::failureCode(c.how, ZR_OK));
        EXPECT_EQ(features.hw_id, 0x5A5A5A5Au);
        const Traffic atFirst = chiptest::trafficAfterFailure(u, c.how, 0);
        ASSERT_FALSE(atFirst.empty());
        EXPECT_EQ(atFirst.back(), c.failing);

        u.clearTraffic();
        ASSERT_EQ(hw->getFeatures(features), ZR_OK);
        EXPECT_EQ(features.hw_id, c.id);
        const Traffic atSecond = u.traffic();
        // The second call reads the pins afresh, so the once-failing access appears exactly once
        // and now succeeds.
        EXPECT_EQ(std::count(atSecond.begin(), atSecond.end(), c.failing), 1);
        ASSERT_FALSE(atSecond.empty());
        EXPECT_EQ(atSecond.back(), c.lastStrapRead);
    }
}

} // namespace
