// The fault matrix: the real executable against a simulated AT91SAM9G20 unit
// in this process, one row per fault on the line, in the monitor or in the
// applet's reports. Faults must end the run with exit code 1, their message and
// no success line within the row's bound; line noise must leave the run
// successful with the record it earns. The bounds are generous upper limits for
// loaded machines, not speed measurements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/standin/StandinApplet.h"
#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/temp_file.h"

namespace {

using fwtest::Bytes;
using sim::StandinKnobs;

// The per-byte wait of the monitoring step in these runs instead of its 30 s.
constexpr int kLineLimitMs = 1000;
// Longest the runner waits for the tool at all; every row's bound is below it.
constexpr int kRunLimitMs = 90000;

// Blocks of the test image on the NOR board (128 KiB blocks): the boot loader
// in block 0, "root" from block 2, "flashdisk" from block 0x6e.
constexpr int64_t kUbootBlock = 0;
constexpr int64_t kRootBlock = 2;
constexpr int64_t kFlashdiskBlock = 0x6e;
constexpr uint8_t kNorBoard = 0x00;

// An AT91SAM9G20 unit on a pty with the stand-in applet behind "G".
struct Unit {
    explicit Unit(bool serial) : model(sim::makeChipModel(sim::ChipKind::At91Sam9g20, kNorBoard))
    {
        model->install(bus);
        sim::Monitor::Options o;
        o.link = serial ? sim::Monitor::Link::Serial : sim::Monitor::Link::Usb;
        monitor = std::make_unique<sim::Monitor>(line, bus, o);
        applet.attach(*monitor);
    }
    ~Unit() { monitor->stop(); }

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model;
    std::unique_ptr<sim::Monitor> monitor;
    sim::StandinApplet applet;
};

// A boot loader, a small "root" bundle and a "flashdisk" for the NOR board.
Bytes testImage()
{
    fwtest::BundleBuilder root;
    fwtest::ElemSpec common;
    root.add(fwtest::noise(70000, 0x100), common);
    fwtest::ElemSpec last;
    last.type = 0xFF;
    root.add(fwtest::noise(16, 0x1FF), last);
    root.padTo1K();
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx");
    img.part(0, 2, fwtest::noise(150000, 0xB000));
    img.part(0, 0, root.bytes);
    img.part(0, 1, fwtest::noise(5000, 0xF1));
    return img.build();
}

enum class Link { Usb, Serial };

struct Row {
    const char* name;
    Link link;
    std::function<void(Unit&)> arrange; // faults set before the tool starts
    bool debugLog;                      // "-l debug", for rows that look for debug records
    int exitCode;
    std::vector<std::string> outHas;
    std::vector<std::string> errHas;
    int boundMs; // the run must end within this
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

const char kConnectFailed[] = "Failed to connect to device. Aborting.\n\n--- Press Enter ---\n";
const char kUploadFailed[] = "Failed to upload the image.\n\n--- Press Enter ---\n";
const char kRecoveryFailed[] = "Recovery procedure failed.\n\n--- Press Enter ---\n";
const char kSuccess[] = "\nThe recovery procedure was successful. Push the \"Recovery\" button on\n"
                        "the OVK to return to normal operation.\n\n--- Press Enter ---\n";

std::function<void(Unit&)> monitorFaults(const sim::MonitorFaults& faults)
{
    return [faults](Unit& u) { u.monitor->setFaults(faults); };
}

std::function<void(Unit&)> replyOn(const std::string& prefix, const std::string& bytes)
{
    return [prefix, bytes](Unit& u) { u.monitor->replaceReplyOn(prefix, bytes); };
}

std::function<void(Unit&)> applet(const StandinKnobs& knobs)
{
    return [knobs](Unit& u) { u.applet.setKnobs(knobs); };
}

sim::MonitorFaults silentMonitor()
{
    sim::MonitorFaults f;
    f.silent = true;
    return f;
}

sim::MonitorFaults nakStorm()
{
    sim::MonitorFaults f;
    f.nakFrames = 100000;
    return f;
}

sim::MonitorFaults cancelAt(uint32_t frame)
{
    sim::MonitorFaults f;
    f.canAtFrame = frame;
    return f;
}

sim::MonitorFaults hangUpAt(uint32_t frame)
{
    sim::MonitorFaults f;
    f.hangUpAtFrame = frame;
    return f;
}

StandinKnobs knob(int64_t StandinKnobs::*field, int64_t block)
{
    StandinKnobs k;
    k.*field = block;
    return k;
}

StandinKnobs failedAfterErrLines()
{
    StandinKnobs k;
    k.noiseAtBlock = kRootBlock;
    k.noiseLines = {"ERR crc 00000001", "ERR verify 00000002"};
    k.failBlock = kFlashdiskBlock;
    return k;
}

StandinKnobs noiseBefore(int64_t block, std::vector<std::string> lines)
{
    StandinKnobs k;
    k.noiseAtBlock = block;
    k.noiseLines = std::move(lines);
    return k;
}

// A line longer than the tool's 100-byte line buffer: it arrives in two pieces.
const std::string kLongGarbage(150, 'x');

// Bounds: a fault in an exchange ends it after the link's three empty reads of
// 1 s (about 3 s); upload faults end at the XMODEM sender's retry limit; a silent
// applet ends after one line limit (kLineLimitMs here, 30 s in the field). Each
// bound leaves a wide margin over that for loaded machines.
const Row kRows[] = {
    // Connection and bring-up.
    {"SilentMonitorAtConnect", Link::Usb, monitorFaults(silentMonitor()), false, 1, {kConnectFailed},
     {"[ERR]:Failed to establish SAM-BA link: Operation timeout\n"}, 15000},
    {"NonHexValueReplyInBringUp", Link::Usb, replyOn("wffffef1c", "0x00zz0000\n\r>"), false, 1, {kConnectFailed},
     {"[ERR]:Failed to initialize hardware: Invalid argument\n"}, 15000},
    {"LostPromptInBringUp", Link::Usb, replyOn("Wffffec00", "\n\r"), false, 1, {kConnectFailed},
     {"[ERR]:Failed to initialize hardware: Operation timeout\n"}, 15000},
    // Serial upload.
    {"NakStormInSerialUpload", Link::Serial, monitorFaults(nakStorm()), false, 1, {kUploadFailed},
     {"[ERR]:XMODEM: Block 1 rejected 10 times; aborting transfer\n"}, 30000},
    {"CancelInSerialUpload", Link::Serial, monitorFaults(cancelAt(20)), false, 1, {kUploadFailed},
     {"[ERR]:Upload failed: Communication error\n"}, 30000},
    {"HangUpInSerialUpload", Link::Serial, monitorFaults(hangUpAt(20)), false, 1, {kUploadFailed},
     {"[ERR]:Upload failed: No such device or address\n"}, 30000},
    // Monitoring.
    {"HangUpInMonitoring", Link::Usb, applet(knob(&StandinKnobs::hangUpAtBlock, kRootBlock)), false, 1,
     {kRecoveryFailed}, {"[ERR]:Communication error"}, 15000},
    {"AppletSilent", Link::Usb, applet(knob(&StandinKnobs::silentAtBlock, kRootBlock)), false, 1,
     {kRecoveryFailed}, {"[ERR]:No response from device\n"}, 15000},
    {"SuccessWithBlockUnreported", Link::Usb, applet(knob(&StandinKnobs::skipReportBlock, kFlashdiskBlock)), false,
     1, {kRecoveryFailed}, {"[ERR]:Block 0x6e has not been written\n"}, 15000},
    {"FailedAfterErrLines", Link::Usb, applet(failedAfterErrLines()), false, 1, {kRecoveryFailed},
     {"[ERR]:CRC check failed for partition 1\n", "[ERR]:Verify operation failed for block 0x02\n",
      "[ERR]:Write operation failed for block 0x6e\n", "[ERR]:Recovery operation failed\n"},
     15000},
    // Noise the monitoring step passes over.
    {"GarbageBetweenReports", Link::Usb,
     applet(noiseBefore(kRootBlock, {"", "garbage", "\x01\x7f\xfe binary", "ok 00000002", "OKAY", "ERR write",
                                     "SUCCESSFUL", kLongGarbage})),
     true, 0, {kSuccess},
     {"Ignoring unrecognized line: 'garbage'", "Ignoring unrecognized line: 'ok 00000002'",
      "Ignoring unrecognized line: 'ERR write'", "Ignoring unrecognized line: 'SUCCESSFUL'",
      "Ignoring unrecognized line: '" + std::string(99, 'x') + "'"},
     15000},
    {"BlockOutsideFlash", Link::Usb, applet(noiseBefore(kRootBlock, {"OK 00000080", "OK ffffffff"})), false, 0,
     {kSuccess},
     {"[WRN]:Invalid block number 00000080 reported by device\n",
      "[WRN]:Invalid block number ffffffff reported by device\n"},
     15000},
    {"BlockReportedTwice", Link::Usb, applet(knob(&StandinKnobs::reportTwiceBlock, kUbootBlock)), false, 0,
     {kSuccess}, {"[WRN]:Invalid block number 00000000 reported by device\n"}, 15000},
    {"NoiseOnSerialLine", Link::Serial, applet(noiseBefore(kFlashdiskBlock, {"garbage", "OK 00000200"})), false, 0,
     {kSuccess}, {"[WRN]:Invalid block number 00000200 reported by device\n"}, 30000},
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        imagePath = imageFile.write(testImage());
        ASSERT_FALSE(imagePath.empty());
    }

    fwtest::TempFile imageFile;
    std::string imagePath;
};

TEST_P(FaultMatrix, Run)
{
    const Row& row = GetParam();
    Unit unit(row.link == Link::Serial);
    ASSERT_TRUE(unit.line.ok());
    row.arrange(unit);
    unit.monitor->start();

    std::vector<std::string> args;
    if (row.debugLog)
        args = {"-l", "debug"};
    args.push_back(unit.line.path());
    args.push_back(imagePath);

    const auto t0 = std::chrono::steady_clock::now();
    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_TEST_HOOKS_PATH, args, {"FR_TEST_RECOVERY_LINE_LIMIT_MS=" + std::to_string(kLineLimitMs)}));
    tool.writeInput("y\n\n");
    tool.closeInput();
    int code = -1;
    ASSERT_TRUE(tool.waitExit(kRunLimitMs, code)) << tool.out() << tool.err();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

    EXPECT_EQ(row.exitCode, code) << tool.out() << tool.err();
    for (const std::string& s : row.outHas)
        EXPECT_NE(std::string::npos, tool.out().find(s)) << "missing on stdout: " << s << "\n" << tool.out();
    for (const std::string& s : row.errHas)
        EXPECT_NE(std::string::npos, tool.err().find(s)) << "missing on stderr: " << s << "\n" << tool.err();
    if (row.exitCode != 0) {
        EXPECT_EQ(std::string::npos, tool.out().find("successful")) << tool.out();
    }
    EXPECT_LE(ms, row.boundMs);
    RecordProperty("elapsed_ms", std::to_string(ms));
    printf("[ elapsed  ] %s: %lld ms (bound %d ms)\n", row.name, static_cast<long long>(ms), row.boundMs);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kRows), rowName);

} // namespace
