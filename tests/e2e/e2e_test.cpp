// The tool as an operator runs it: the real executable as a child process,
// answering its prompts, against a simulated AT91SAM9G20 unit whose "G" runs
// the stand-in applet; checked by exit code, texts and the unit's flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/standin/StandinApplet.h"
#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"

namespace {

using fwtest::Bytes;
using sim::StandinApplet;
using sim::StandinKnobs;

// The per-line wait the tool gets in these tests instead of its 30 s.
constexpr int kLineLimitMs = 700;

constexpr uint32_t kRootOffset = 0x40000;
constexpr uint32_t kFlashdiskOffset = 0xDC0000;
constexpr uint32_t kFlashdiskSize = 0x200000;
constexpr uint32_t kUbootOffset = 0x0;

// A simulated unit in this process: an AT91SAM9G20 strapped with a hardware
// ID, its monitor on a pty, and the stand-in applet behind "G".
struct Unit {
    Unit(uint8_t hwid, bool serial) : model(sim::makeChipModel(sim::ChipKind::At91Sam9g20, hwid))
    {
        model->install(bus);
        sim::Monitor::Options o;
        o.link = serial ? sim::Monitor::Link::Serial : sim::Monitor::Link::Usb;
        monitor = std::make_unique<sim::Monitor>(line, bus, o);
        applet.attach(*monitor);
        monitor->start();
    }
    ~Unit() { monitor->stop(); }

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model;
    std::unique_ptr<sim::Monitor> monitor;
    StandinApplet applet;
};

// Boards of the table, by hardware ID.
struct Board {
    uint8_t hwid;
    uint32_t partitionType;
    uint16_t elem1, elem2;
    uint32_t blockSize;
};
const Board kNor0 = {0x00, 0, 1, 10, 0x20000};
const Board kSpi13 = {0x02, 13, 1, 0, 0x10000};
const Board kSpi15 = {0x10, 15, 2, 20, 0x10000};
const Board kSpi16 = {0x14, 16, 2, 30, 0x10000};

struct Elem {
    uint8_t type;
    uint16_t subtype;
    uint32_t size;
};
// The "root" bundle of the test images: a common element, family (type 1) and
// board (type 2) elements, and the last element.
const std::vector<Elem> kRootElems = {{0, 0, 3000},  {1, 1, 5000},  {1, 2, 7000},  {2, 10, 900},
                                      {2, 13, 1100}, {2, 20, 1300}, {2, 30, 1500}, {0xFF, 0, 16}};

Bytes elemData(const Elem& e)
{
    return fwtest::noise(e.size, uint32_t(e.type) << 16 | e.subtype);
}

Bytes rootBundle(const std::vector<Elem>& elems)
{
    fwtest::BundleBuilder b;
    for (const Elem& e : elems) {
        fwtest::ElemSpec spec;
        spec.type = e.type;
        spec.subtype = e.subtype;
        b.add(elemData(e), spec);
    }
    b.padTo1K();
    return b.bytes;
}

Bytes bootLoader(uint32_t type)
{
    return fwtest::noise(20000, 0xB000 + type);
}

const Bytes kFlashdisk = fwtest::noise(5000, 0xF1);

// The image of most rows: boot loaders for all four board types, the bundle,
// and a "flashdisk" that is no bundle.
fwtest::ImageBuilder fullImage()
{
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx");
    for (uint32_t type : {0u, 13u, 15u, 16u})
        img.part(type, 2, bootLoader(type));
    img.part(0, 0, rootBundle(kRootElems));
    img.part(0, 1, kFlashdisk);
    return img;
}

// What a board keeps of fullImage(), by flash offset.
std::map<uint32_t, Bytes> keptOf(const Board& b)
{
    std::vector<Elem> kept;
    for (const Elem& e : kRootElems) {
        if (e.type == 1 && b.elem1 != 0 && e.subtype != b.elem1)
            continue;
        if (e.type == 2 && b.elem2 != 0 && e.subtype != b.elem2)
            continue;
        kept.push_back(e);
    }
    return {{kUbootOffset, bootLoader(b.partitionType)}, {kRootOffset, rootBundle(kept)}, {kFlashdiskOffset, kFlashdisk}};
}

enum class ImageKind { Full, Incompatible, Corrupted, NothingUsable, Missing, None };
// Kept: every kept partition written; UbootOnly: the run stopped after the
// boot loader, the first partition of the images.
enum class FlashExpect { Kept, UbootOnly, Untouched, FlashdiskErased };

struct Case {
    const char* name;
    Board board;
    bool serial;
    ImageKind image;
    std::vector<std::string> options; // before DEVICE
    std::string input;
    StandinKnobs knobs;
    int exitCode;
    std::vector<std::string> outHas;
    std::vector<std::string> errHas;
    std::vector<std::string> outLacks;
    FlashExpect flash;
};

StandinKnobs knobs(int64_t StandinKnobs::*knob, int64_t value)
{
    StandinKnobs k;
    k.*knob = value;
    return k;
}

StandinKnobs failingAtEnd()
{
    StandinKnobs k;
    k.failAtEnd = true;
    return k;
}

const char kSuccess[] = "\nThe recovery procedure was successful. Push the \"Recovery\" button on\n"
                        "the OVK to return to normal operation.\n\n--- Press Enter ---\n";
const char kFailed[] = "Recovery procedure failed.\n\n--- Press Enter ---\n";
const char kCompatible[] = "The firmware image is compatible with this device.\n"
                           "Do you want to start the recovery procedure [y/n]? \n";
// Root of the NOR board starts at block 2, of the SPI boards at sector 4.
const int64_t kNorRootBlock = 2;

const Case kCases[] = {
    {"UsbNor", kNor0, false, ImageKind::Full, {}, "y\n\n", {}, 0,
     {"OVK device detected.\n\n", "Firmware Details:\n  Product:  ovk\n  Platform: ytx\n  Version:  2.1.3.5-46486\n\n",
      kCompatible, "] [100%]", kSuccess},
     {}, {}, FlashExpect::Kept},
    {"SerialNor", kNor0, true, ImageKind::Full, {}, "y\n\n", {}, 0, {kCompatible, kSuccess}, {}, {}, FlashExpect::Kept},
    {"UsbSpiType13", kSpi13, false, ImageKind::Full, {}, "Y\n\n", {}, 0, {kSuccess}, {}, {}, FlashExpect::Kept},
    {"SerialSpiType15", kSpi15, true, ImageKind::Full, {}, "yes\n\n", {}, 0, {kSuccess}, {}, {}, FlashExpect::Kept},
    {"UsbSpiType16", kSpi16, false, ImageKind::Full, {}, "y\n\n", {}, 0, {kSuccess}, {}, {}, FlashExpect::Kept},
    {"EraseConfig", kNor0, false, ImageKind::Full, {"--erase-config"}, "y\n\n", {}, 0,
     {"I understand that by completing this operation", "Do you really want to erase all user data [y/n]? \n", kSuccess},
     {}, {"Firmware Details", "Loading firmware image"}, FlashExpect::FlashdiskErased},
    {"EraseConfigRefusedOnType13", kSpi13, false, ImageKind::Full, {"--erase-config"}, "y\n\n", {}, 1,
     {"OVK device detected.\n\nThe --erase-config option cannot be used with ZUD models!\n\n--- Press Enter ---\n"}, {},
     {"[y/n]", "Firmware Details"}, FlashExpect::Untouched},
    {"OperatorSaysNo", kNor0, false, ImageKind::Full, {}, "n\n\n", {}, 0,
     {kCompatible, "Exiting on user request\n\n--- Press Enter ---\n"}, {}, {"Uploading"}, FlashExpect::Untouched},
    {"EndOfInputIsNo", kNor0, false, ImageKind::Full, {}, "", {}, 0, {"Exiting on user request\n"}, {}, {},
     FlashExpect::Untouched},
    {"Incompatible", kNor0, false, ImageKind::Incompatible, {}, "y\n\n", {}, 1,
     {"  Product:  vazedareruveruz\n", "\n\n--- Press Enter ---\n"},
     {"The firmware image is not compatible with this device.\n"}, {"[y/n]"}, FlashExpect::Untouched},
    {"Corrupted", kNor0, false, ImageKind::Corrupted, {}, "y\n\n", {}, 1, {"\n--- Press Enter ---\n"},
     {"Not a valid firmware image\n"}, {"Firmware Details", "[y/n]"}, FlashExpect::Untouched},
    {"NothingUsable", kNor0, false, ImageKind::NothingUsable, {}, "y\n\n", {}, 0,
     {"The firmware image does not contain any usable partitions.\n\n--- Press Enter ---\n"}, {}, {"[y/n]"},
     FlashExpect::Untouched},
    {"MissingImageFile", kNor0, false, ImageKind::Missing, {}, "y\n\n", {}, 1, {"\n--- Press Enter ---\n"},
     {": No such file or directory\n"}, {"[y/n]"}, FlashExpect::Untouched},
    {"ImagePrompt", kNor0, false, ImageKind::None, {}, "/nonexistent/image.bin\ny\n\n", {}, 1,
     {"Enter the name of a firmware image file: \n"}, {"/nonexistent/image.bin: No such file or directory\n"}, {},
     FlashExpect::Untouched},
    {"AppletFailed", kNor0, false, ImageKind::Full, {}, "y\n\n", failingAtEnd(), 1, {kFailed},
     {"[ERR]:Recovery operation failed"}, {}, FlashExpect::Kept},
    {"AppletErrLine", kNor0, false, ImageKind::Full, {}, "y\n\n", knobs(&StandinKnobs::failBlock, kNorRootBlock), 1,
     {kFailed}, {"[ERR]:Write operation failed for block 0x02\n", "[ERR]:Recovery operation failed"}, {},
     FlashExpect::UbootOnly},
    {"BlockNeverReported", kNor0, true, ImageKind::Full, {}, "y\n\n",
     knobs(&StandinKnobs::skipReportBlock, kNorRootBlock), 1, {kFailed}, {"[ERR]:Block 0x02 has not been written\n"},
     {}, FlashExpect::Kept},
    {"BlockReportedTwice", kNor0, false, ImageKind::Full, {}, "y\n\n",
     knobs(&StandinKnobs::reportTwiceBlock, kNorRootBlock), 0, {kSuccess},
     {"[WRN]:Invalid block number 00000002 reported by device\n"}, {}, FlashExpect::Kept},
    {"Silence", kNor0, false, ImageKind::Full, {}, "y\n\n", knobs(&StandinKnobs::silentAtBlock, kNorRootBlock), 1,
     {kFailed}, {"[ERR]:No response from device\n"}, {}, FlashExpect::UbootOnly},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        if (!imagePath.empty())
            unlink(imagePath.c_str());
    }

    std::string writeImage(const Bytes& bytes)
    {
        char path[] = "/tmp/e2e_image_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
        imagePath = path;
        return imagePath;
    }

    std::string imageArg(ImageKind kind)
    {
        switch (kind) {
        case ImageKind::Full:
            return writeImage(fullImage().build());
        case ImageKind::Incompatible: {
            fwtest::ImageBuilder img = fullImage();
            img.product("vazedareruveruz");
            return writeImage(img.build());
        }
        case ImageKind::Corrupted: {
            Bytes img = fullImage().build();
            img[img.size() / 2] ^= 0x40;
            return writeImage(img);
        }
        case ImageKind::NothingUsable: {
            fwtest::ImageBuilder img;
            img.product("ovk").platform("ytx").part(13, 2, bootLoader(13)).part(99, 1, Bytes(64, 1));
            return writeImage(img.build());
        }
        case ImageKind::Missing:
            return "/nonexistent/image.bin";
        case ImageKind::None:
            break;
        }
        return "";
    }

    std::string imagePath;
};

// The flash a board should hold after a run: the old contents everywhere but
// in the blocks written.
Bytes expectedFlash(const Case& c)
{
    Bytes flash(StandinApplet::kFlashSize, StandinApplet::kOldContents);
    if (c.flash == FlashExpect::FlashdiskErased) {
        memset(flash.data() + kFlashdiskOffset, StandinApplet::kErased, kFlashdiskSize);
    } else if (c.flash == FlashExpect::Kept || c.flash == FlashExpect::UbootOnly) {
        for (const auto& kept : keptOf(c.board)) {
            if (c.flash == FlashExpect::UbootOnly && kept.first != kUbootOffset)
                continue;
            const size_t padded = (kept.second.size() + c.board.blockSize - 1) / c.board.blockSize * c.board.blockSize;
            memset(flash.data() + kept.first, 0, padded);
            memcpy(flash.data() + kept.first, kept.second.data(), kept.second.size());
        }
    }
    return flash;
}

size_t firstDifference(const Bytes& a, const Bytes& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

TEST_P(EndToEnd, Run)
{
    const Case& c = GetParam();
    Unit unit(c.board.hwid, c.serial);
    ASSERT_TRUE(unit.line.ok());
    unit.applet.setKnobs(c.knobs);

    std::vector<std::string> args = c.options;
    args.push_back(unit.line.path());
    const std::string image = imageArg(c.image);
    if (!image.empty())
        args.push_back(image);

    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_PATH, args, {"FR_TEST_RECOVERY_LINE_LIMIT_MS=" + std::to_string(kLineLimitMs)}));
    tool.writeInput(c.input);
    tool.closeInput();
    int code = -1;
    ASSERT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code)) << tool.out() << tool.err();

    EXPECT_EQ(c.exitCode, code) << tool.out() << tool.err();
    EXPECT_EQ(0u, tool.out().find("Welcome to the Korvane OVK Disaster Recovery utility.\n"
                                  "[Version: vizezezazid build #46486, Mar  2 2020]\n\n"
                                  "Using serial port specified on command line: " +
                                  unit.line.path() + "\n"));
    for (const std::string& s : c.outHas)
        EXPECT_NE(std::string::npos, tool.out().find(s)) << "missing on stdout: " << s << "\n" << tool.out();
    for (const std::string& s : c.errHas)
        EXPECT_NE(std::string::npos, tool.err().find(s)) << "missing on stderr: " << s << "\n" << tool.err();
    for (const std::string& s : c.outLacks)
        EXPECT_EQ(std::string::npos, tool.out().find(s)) << "unexpected on stdout: " << s;
    const size_t diff = firstDifference(expectedFlash(c), unit.applet.flash());
    EXPECT_EQ(std::string::npos, diff) << "flash differs at 0x" << std::hex << diff;
}

INSTANTIATE_TEST_SUITE_P(Recovery, EndToEnd, ::testing::ValuesIn(kCases), caseName);

// The closing prompt waits for its own Enter after a "y" answer.
TEST(EndToEndDialogue, ClosingPromptWaitsForEnter)
{
    Unit unit(kNor0.hwid, false);
    ASSERT_TRUE(unit.line.ok());
    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_PATH, {"--erase-config", unit.line.path()}));
    ASSERT_TRUE(tool.waitForOutput("[y/n]? ", 20000)) << tool.out() << tool.err();
    tool.writeInput("y\n");
    ASSERT_TRUE(tool.waitForOutput("--- Press Enter ---\n", 20000)) << tool.out() << tool.err();
    EXPECT_TRUE(tool.stillRunningAfter(500));
    tool.writeInput("\n");
    int code = -1;
    ASSERT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code));
    EXPECT_EQ(0, code) << tool.out() << tool.err();
}

// A unit that does not answer at all.
TEST(EndToEndDialogue, NoUnitOnThePort)
{
    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_PATH, {"/nonexistent/tty"}));
    tool.closeInput();
    int code = -1;
    ASSERT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code));
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, tool.out().find("Failed to connect to device. Aborting.\n\n--- Press Enter ---\n"));
}

struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;
    const char* errHas;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, UsageWithoutBanner)
{
    const CommandLineCase& c = GetParam();
    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_PATH, c.args));
    tool.closeInput();
    int code = -1;
    ASSERT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code));
    EXPECT_EQ(c.exitCode, code);
    EXPECT_EQ("", tool.out());
    EXPECT_NE(std::string::npos, tool.err().find(c.errHas)) << tool.err();
    EXPECT_NE(std::string::npos, tool.err().find("Usage:\n  vizezezazid [OPTIONS] [DEVICE [IMAGE]]\n\nOptions:\n"));
}

INSTANTIATE_TEST_SUITE_P(Recovery, CommandLine,
                         ::testing::Values(CommandLineCase{{"-h"}, 0, "Usage:"},
                                           CommandLineCase{{"--help", "--bogus"}, 0, "Usage:"},
                                           CommandLineCase{{"--bogus", "-h"}, 1, "[ERR]:Invalid option: --bogus\n"},
                                           CommandLineCase{{"-l"}, 1, "[ERR]:Missing argument for -l.\n"},
                                           CommandLineCase{{"-l", "loud"}, 1, "[ERR]:Invalid argument for -l: loud.\n"}));

} // namespace
