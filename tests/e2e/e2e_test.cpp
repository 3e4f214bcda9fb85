// The tool as an operator runs it: the real executable as a child process,
// answering its prompts, against a simulated AT91SAM9G20 unit whose "G" runs
// the real flash applet on the emulated core (the stand-in only for report
// faults the real applet cannot make); checked by exit code, texts and the
// unit's flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/simulated_unit.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/standin/StandinApplet.h"
#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/temp_file.h"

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

using e2e::AppletKind;
using Unit = e2e::SimulatedUnit;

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

bool isSpi(const Board& b)
{
    return b.blockSize == 0x10000;
}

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
    return fwtest::everyByteThenNoise(20000, 0xB000 + type);
}

const Bytes kFlashdisk = fwtest::everyByteThenNoise(5000, 0xF1);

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

// EmptyRowFirst: the first kept partition is a root bundle whose elements all
// belong to other boards (a row without blocks), the boot loader and "flashdisk"
// follow.
enum class ImageKind { Full, Incompatible, Corrupted, NothingUsable, EmptyRowFirst, Missing, None };
// Kept: every kept partition written; UbootOnly: the run stopped after the
// boot loader, the first partition of the images.
// UbootOnlyRootErased: as UbootOnly, with the root's first block erased.
// KeptButRoot: every kept partition written but the (empty) root.
enum class FlashExpect { Kept, KeptButRoot, UbootOnly, UbootOnlyRootErased, Untouched, FlashdiskErased };
// How far the block writes and the go of a run get: the job rows, then the
// parameter block, the applet and "G". Auto: all of them when the flash is to
// change, none when it stays untouched.
enum class Upload { Auto, ParameterBlock, Applet, Go };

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
    AppletKind applet = AppletKind::Real;
    void (*setup)(Unit&) = nullptr;        // faults of the unit's flash or monitor
    std::vector<std::string> uartHas = {}; // on the debug UART
    Upload upload = Upload::Auto;
    bool newlineEcho = false; // the monitor puts a line end before its replies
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

void failEraseOfRoot(Unit& unit)
{
    unit.real->norFlash()->failErase(kNorRootBlock, sim::NorFlash::kEraseError);
}

void failWriteOfRoot(Unit& unit)
{
    unit.real->norFlash()->failWrite(kNorRootBlock, sim::NorFlash::kProgramError);
}

// Faults of single monitor exchanges, the line kept up. On a serial line an
// unanswered block write sends no data: the receiver never asks for it.
void failParameterBlockUpload(Unit& unit)
{
    unit.monitor->replaceReplyOn("S00203f00", "");
}

void failAppletUpload(Unit& unit)
{
    unit.monitor->replaceReplyOn("S00200000", "");
}

// With newline echo the tool waits for the line end that "G" sends back.
void failGo(Unit& unit)
{
    unit.monitor->replaceReplyOn("G00200000", "");
}

// Damages one byte of the unit's memory.
void flipBits(sim::Bus& bus, uint32_t address, uint8_t mask)
{
    uint8_t b = 0;
    bus.readBlock(address, &b, 1);
    b ^= mask;
    bus.writeBlock(address, &b, 1);
}

// The boot loader's SDRAM copy damaged after the upload: its CRC check fails.
void damageUbootCopy(Unit& unit)
{
    unit.beforeApplet([](sim::Bus& bus, uint32_t) { flipBits(bus, 0x20000000u | kUbootOffset, 0x01); });
}

// The strap pins are read in the bring-up, by the factory, for the features
// and then for the flash configuration: the fourth read gets no number.
void failFlashConfigRead(Unit& unit)
{
    unit.monitor->replaceReplyOn("wfffff83c", "0x00zz0000\n\r>", 3);
}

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
    {"EmptyRowBeforeOthers", kNor0, false, ImageKind::EmptyRowFirst, {}, "y\n\n", {}, 0, {kSuccess}, {}, {},
     FlashExpect::KeptButRoot},
    // The empty root row has no parameter-block entry: the boot loader is
    // entry 0 but row 1 of the job.
    {"CrcFailureAfterEmptyRow", kNor0, false, ImageKind::EmptyRowFirst, {}, "y\n\n", {}, 1, {kFailed},
     {"[ERR]:CRC check failed for partition 1\n"}, {}, FlashExpect::Untouched, AppletKind::Real, damageUbootCopy,
     {"20000000  "}, Upload::Go},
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
    {"NorEraseError", kNor0, false, ImageKind::Full, {}, "y\n\n", {}, 1, {kFailed},
     {"[ERR]:Erase operation failed for block 0x02\n", "[ERR]:Recovery operation failed"}, {},
     FlashExpect::UbootOnly, AppletKind::Real, failEraseOfRoot, {"Block erase failed (status = a0)\r\n"}},
    {"NorWriteError", kNor0, false, ImageKind::Full, {}, "y\n\n", {}, 1, {kFailed},
     {"[ERR]:Write operation failed for block 0x02\n", "[ERR]:Recovery operation failed"}, {},
     FlashExpect::UbootOnlyRootErased, AppletKind::Real, failWriteOfRoot, {"Buffered write failed (status = 90)\r\n"}},
    // Report faults that only the stand-in makes.
    {"AppletFailed", kNor0, false, ImageKind::Full, {}, "y\n\n", failingAtEnd(), 1, {kFailed},
     {"[ERR]:Recovery operation failed"}, {}, FlashExpect::Kept, AppletKind::Standin},
    {"BlockNeverReported", kNor0, true, ImageKind::Full, {}, "y\n\n",
     knobs(&StandinKnobs::skipReportBlock, kNorRootBlock), 1, {kFailed}, {"[ERR]:Block 0x02 has not been written\n"},
     {}, FlashExpect::Kept, AppletKind::Standin},
    {"BlockReportedTwice", kNor0, false, ImageKind::Full, {}, "y\n\n",
     knobs(&StandinKnobs::reportTwiceBlock, kNorRootBlock), 0, {kSuccess},
     {"[WRN]:Invalid block number 00000002 reported by device\n"}, {}, FlashExpect::Kept, AppletKind::Standin},
    {"Silence", kNor0, false, ImageKind::Full, {}, "y\n\n", knobs(&StandinKnobs::silentAtBlock, kNorRootBlock), 1,
     {kFailed}, {"[ERR]:No response from device\n"}, {}, FlashExpect::UbootOnly, AppletKind::Standin},
    // Steps of the run failing on one monitor reply: nothing after the failing step.
    {"FlashConfigUnreadable", kNor0, false, ImageKind::Full, {}, "y\n\n", {}, 1,
     {"OVK device detected.\n\nFailed to determine hardware configuration of device. Aborting.\n--- Press Enter ---\n"},
     {"[ERR]:Failed to determine hardware ID: Invalid argument\n"}, {"Loading firmware image", "[y/n]"},
     FlashExpect::Untouched, AppletKind::Real, failFlashConfigRead},
    {"ParameterBlockUploadFails", kNor0, true, ImageKind::Full, {}, "y\n\n", {}, 1,
     {kCompatible, "] [100%]\nFailed to upload the image.\n\n--- Press Enter ---\n"},
     {"[ERR]:Failed to upload recovery data: Operation timeout\n"}, {"Writing data"}, FlashExpect::Untouched,
     AppletKind::Real, failParameterBlockUpload, {}, Upload::ParameterBlock},
    {"AppletUploadFails", kNor0, true, ImageKind::Full, {}, "y\n\n", {}, 1,
     {kCompatible, "] [100%]\nFailed to upload the image.\n\n--- Press Enter ---\n"},
     {"[ERR]:Failed to upload Atmel code: Operation timeout\n"}, {"Writing data"}, FlashExpect::Untouched,
     AppletKind::Real, failAppletUpload, {}, Upload::Applet},
    {"GoFails", kNor0, false, ImageKind::Full, {}, "y\n\n", {}, 1, {"] [100%]\n" + std::string(kFailed)},
     {"[ERR]:Failed to execute Atmel code: Operation timeout\n"}, {"Writing data", "Failed to upload"},
     FlashExpect::Untouched, AppletKind::Real, failGo, {}, Upload::Go, true},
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
    std::string writeImage(const Bytes& bytes)
    {
        const std::string& path = imageFile.write(bytes);
        EXPECT_FALSE(path.empty());
        return path;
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
        case ImageKind::EmptyRowFirst: {
            fwtest::ImageBuilder img;
            img.product("ovk").platform("ytx");
            img.part(0, 0, rootBundle({{1, 5, 3000}, {2, 77, 900}}));
            img.part(0, 2, bootLoader(0)).part(0, 1, kFlashdisk);
            return writeImage(img.build());
        }
        case ImageKind::Missing:
            return "/nonexistent/image.bin";
        case ImageKind::None:
            break;
        }
        return "";
    }

    fwtest::TempFile imageFile;
};

// The flash a board should hold after a run: the old contents everywhere but
// in the blocks written.
// A kept partition as the host uploads it: zero-padded to whole erase blocks.
Bytes padded(const Bytes& data, uint32_t blockSize)
{
    Bytes p((data.size() + blockSize - 1) / blockSize * blockSize, 0);
    std::copy(data.begin(), data.end(), p.begin());
    return p;
}

Bytes expectedFlash(const Board& board, FlashExpect expect)
{
    Bytes flash(StandinApplet::kFlashSize, StandinApplet::kOldContents);
    if (expect == FlashExpect::FlashdiskErased) {
        memset(flash.data() + kFlashdiskOffset, StandinApplet::kErased, kFlashdiskSize);
    } else if (expect != FlashExpect::Untouched) {
        for (const auto& kept : keptOf(board)) {
            if (expect != FlashExpect::Kept && expect != FlashExpect::KeptButRoot && kept.first != kUbootOffset)
                continue;
            if (expect == FlashExpect::KeptButRoot && kept.first == kRootOffset)
                continue;
            const Bytes p = padded(kept.second, board.blockSize);
            std::copy(p.begin(), p.end(), flash.begin() + kept.first);
        }
        if (expect == FlashExpect::UbootOnlyRootErased)
            memset(flash.data() + kRootOffset, StandinApplet::kErased, board.blockSize);
    }
    return flash;
}

Bytes expectedFlash(const Case& c)
{
    return expectedFlash(c.board, c.flash);
}

// The block writes and the go of a run in the order sent, each as its letter
// and address: "S20040000", "G00200000".
std::vector<std::string> transfers(const std::vector<std::string>& commands)
{
    std::vector<std::string> out;
    for (const std::string& cmd : commands)
        if (!cmd.empty() && (cmd[0] == 'S' || cmd[0] == 'G'))
            out.push_back(cmd.substr(0, 9));
    return out;
}

// What a case's run sends of them: each job row's data in image order, then the
// parameter block, the applet, "G" (applet at 0x200000, SDRAM at 0x20000000).
std::vector<std::string> expectedTransfers(const Case& c)
{
    if (c.upload == Upload::Auto && c.flash == FlashExpect::Untouched)
        return {};
    const Upload upTo = c.upload == Upload::Auto ? Upload::Go : c.upload;
    std::vector<uint32_t> rows = {kUbootOffset, kRootOffset, kFlashdiskOffset};
    if (c.image == ImageKind::EmptyRowFirst)
        rows = {kRootOffset, kUbootOffset, kFlashdiskOffset};
    if (std::find(c.options.begin(), c.options.end(), "--erase-config") != c.options.end())
        rows.clear();
    std::vector<std::string> out;
    char cmd[16];
    for (uint32_t offset : rows) {
        snprintf(cmd, sizeof cmd, "S%08x", 0x20000000u | offset);
        out.push_back(cmd);
    }
    out.push_back("S00203f00");
    if (upTo != Upload::ParameterBlock)
        out.push_back("S00200000");
    if (upTo == Upload::Go)
        out.push_back("G00200000");
    return out;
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
    Unit unit(sim::ChipKind::At91Sam9g20, c.board.hwid, c.serial, c.applet, c.newlineEcho);
    ASSERT_TRUE(unit.line.ok());
    unit.standin.setKnobs(c.knobs);
    if (c.setup != nullptr)
        c.setup(unit);

    std::vector<std::string> args = c.options;
    args.push_back(unit.line.path());
    const std::string image = imageArg(c.image);
    if (!image.empty())
        args.push_back(image);

    e2e::ChildProcess tool;
    ASSERT_TRUE(tool.start(VIZEZEZAZID_TEST_HOOKS_PATH, args, {"FR_TEST_RECOVERY_LINE_LIMIT_MS=" + std::to_string(kLineLimitMs)}));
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
    for (const std::string& s : c.uartHas)
        EXPECT_NE(std::string::npos, unit.real->uartText().find(s)) << "missing on the debug UART: " << s;
    const size_t diff = firstDifference(expectedFlash(c), unit.flash(isSpi(c.board)));
    EXPECT_EQ(std::string::npos, diff) << "flash differs at 0x" << std::hex << diff;

    const std::vector<std::string> sent = unit.monitor->commands();
    const std::vector<std::string> want = expectedTransfers(c);
    EXPECT_EQ(want, transfers(sent));
    if (!want.empty()) {
        EXPECT_EQ(0u, sent.back().find(want.back())) << "sent after " << want.back() << ": " << sent.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Recovery, EndToEnd, ::testing::ValuesIn(kCases), caseName);

// Runs of the real applet that need a hand on the unit during the run.
class RealAppletRun : public ::testing::Test {
protected:
    // The tool on unit with the full image, answering "y"; lineLimitMs 0 leaves
    // the tool its own per-line limit.
    int runTool(Unit& unit, int lineLimitMs = kLineLimitMs)
    {
        const std::string imagePath = imageFile_.write(fullImage().build());
        EXPECT_FALSE(imagePath.empty());
        if (lineLimitMs != 0)
            EXPECT_TRUE(tool.start(VIZEZEZAZID_TEST_HOOKS_PATH, {unit.line.path(), imagePath},
                                   {"FR_TEST_RECOVERY_LINE_LIMIT_MS=" + std::to_string(lineLimitMs)}));
        else
            EXPECT_TRUE(tool.start(VIZEZEZAZID_PATH, {unit.line.path(), imagePath}));
        tool.writeInput("y\n\n");
        tool.closeInput();
        int code = -1;
        EXPECT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code)) << tool.out() << tool.err();
        return code;
    }

    bool errHas(const std::string& s) const { return tool.err().find(s) != std::string::npos; }

    e2e::ChildProcess tool;

private:
    fwtest::TempFile imageFile_;
};

struct EntryWords {
    uint32_t dataAddress, flashOffset, size, crc;
};

EntryWords entryAt(sim::Bus& bus, uint32_t appletAddress, int index)
{
    EntryWords e;
    bus.readBlock((appletAddress | 0x3F00) + 16 + 16 * index, reinterpret_cast<uint8_t*>(&e), sizeof e);
    return e;
}

// The root partition's SDRAM copy damaged after the upload: "ERR crc" with its
// entry, the copy dumped on the debug UART, and no flash change.
TEST_F(RealAppletRun, DamagedCopyFailsItsCrc)
{
    Unit unit(sim::ChipKind::At91Sam9g20, kNor0.hwid, false);
    int damaged = -1;
    unit.beforeApplet([&damaged](sim::Bus& bus, uint32_t address) {
        for (int i = 0; i < 8; ++i) {
            const EntryWords e = entryAt(bus, address, i);
            if (e.size != 0 && e.flashOffset == kRootOffset) {
                flipBits(bus, e.dataAddress + 100, 0x20);
                damaged = i;
            }
        }
    });

    EXPECT_EQ(1, runTool(unit)) << tool.out() << tool.err();
    const Bytes flash = unit.flash(false);
    ASSERT_NE(-1, damaged);
    EXPECT_NE(std::string::npos, tool.out().find(kFailed)) << tool.out();
    EXPECT_TRUE(errHas("[ERR]:CRC check failed for partition " + std::to_string(damaged) + "\n")) << tool.err();
    EXPECT_NE(std::string::npos,
              unit.real->usbText().find("ERR crc 0000000" + std::to_string(damaged) + "\r\nFAILED\r\n"));
    EXPECT_EQ(0u, unit.real->uartText().find("20040000  ")) << unit.real->uartText().substr(0, 200);
    EXPECT_TRUE(flash == Bytes(StandinApplet::kFlashSize, StandinApplet::kOldContents)) << "flash changed";
}

// Blocks locked before the run, inside and outside the partitions, end locked
// and the ones inside hold their data.
TEST_F(RealAppletRun, LockedNorBlocksEndLockedWithData)
{
    Unit unit(sim::ChipKind::At91Sam9g20, kNor0.hwid, false);
    sim::NorFlash& nor = *unit.real->norFlash();
    const uint32_t lockedBlocks[] = {0, kNorRootBlock, 100};
    for (uint32_t b : lockedBlocks)
        nor.setLocked(b, true);

    EXPECT_EQ(0, runTool(unit)) << tool.out() << tool.err();
    const size_t diff = firstDifference(expectedFlash(kNor0, FlashExpect::Kept), unit.flash(false));
    EXPECT_EQ(std::string::npos, diff) << "flash differs at 0x" << std::hex << diff;
    for (uint32_t b = 0; b < sim::NorFlash::kBlockCount; ++b) {
        const bool wasLocked = std::find(std::begin(lockedBlocks), std::end(lockedBlocks), b) != std::end(lockedBlocks);
        EXPECT_EQ(wasLocked, nor.locked(b)) << "block " << b;
    }
}

// An SPI flash that never leaves write-in-progress: ten million status reads,
// then the time-out text and "ERR erase" reach the tool within its own 30 s
// per-line limit.
TEST_F(RealAppletRun, SpiFlashStuckBusyTimesOutWithinTheLineLimit)
{
    Unit unit(sim::ChipKind::At91Sam9g20, kSpi13.hwid, false);
    unit.real->spiFlash().setBusyReads(sim::SpiNorFlash::kNeverReady);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, runTool(unit, 0)) << tool.out() << tool.err();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    unit.flash(true);
    EXPECT_TRUE(errHas("[ERR]:Erase operation failed for block 0x00\n")) << tool.err();
    EXPECT_FALSE(errHas("No response from device")) << tool.err();
    EXPECT_EQ("Timeout waiting for !WIP\r\n", unit.real->uartText());
    EXPECT_EQ(10000000u, unit.real->spiFlash().statusReads());
    std::printf("stuck SPI flash: whole run %lld ms\n", static_cast<long long>(ms.count()));
}

// flags bit 2 set on the unit: after programming, the read-back pass copies
// each partition's flash range into its SDRAM copy (which programming had
// overwritten with what the flash sent back).
TEST_F(RealAppletRun, ReadBackCopiesFlashIntoSdram)
{
    Unit unit(sim::ChipKind::At91Sam9g20, kSpi13.hwid, false);
    unit.beforeApplet([](sim::Bus& bus, uint32_t address) {
        uint32_t flags = bus.read(address | 0x3F00, 4);
        bus.write(address | 0x3F00, 4, flags | 0x4);
    });

    EXPECT_EQ(0, runTool(unit)) << tool.out() << tool.err();
    unit.flash(true);
    EXPECT_NE(std::string::npos, unit.real->usbText().find("read 20000000\r\nOK 00000000\r\n"));
    for (const auto& kept : keptOf(kSpi13)) {
        const Bytes want = padded(kept.second, kSpi13.blockSize);
        Bytes sdram(want.size());
        unit.bus.readBlock(0x20000000 | kept.first, sdram.data(), uint32_t(sdram.size()));
        EXPECT_TRUE(sdram == want) << "SDRAM copy of 0x" << std::hex << kept.first;
    }
}

// Standard descriptors as a service manager, a cron job, "1>&-" or "| head -1"
// leave them: closed at start, or a pipe whose reader has gone. The port never
// takes a standard descriptor's number, so nothing but monitor commands reaches
// the unit, and the run ends with its own exit code.
struct StdioCase {
    const char* name;
    std::vector<std::pair<int, e2e::ChildProcess::Stdio>> stdio;
    bool recovery; // a whole run with the full image; otherwise "--bogus"
    int exitCode;
    int appletRuns;
};

class StandardDescriptors : public ::testing::TestWithParam<StdioCase> {};

TEST_P(StandardDescriptors, NeverReachTheUnit)
{
    const StdioCase& c = GetParam();
    Unit unit(sim::ChipKind::At91Sam9g20, kNor0.hwid, false);
    ASSERT_TRUE(unit.line.ok());
    const fwtest::TempFile image(fullImage().build());
    ASSERT_FALSE(image.path().empty());

    e2e::ChildProcess tool;
    for (const auto& s : c.stdio)
        tool.setStdio(s.first, s.second);
    // Information records make sure standard error is written to during the run.
    const std::vector<std::string> args =
        c.recovery ? std::vector<std::string>{"-l", "info", unit.line.path(), image.path()} : std::vector<std::string>{"--bogus"};
    ASSERT_TRUE(tool.start(VIZEZEZAZID_PATH, args));
    tool.writeInput("y\n\n");
    tool.closeInput();
    int code = -1;
    const bool exited = tool.waitExit(e2e::ChildProcess::kExitWaitMs, code);
    ASSERT_TRUE(exited) << tool.out() << tool.err();
    EXPECT_EQ(c.exitCode, code) << tool.out() << tool.err();
    EXPECT_EQ(c.appletRuns, unit.appletRuns());
    const std::regex command("#|V#|[oOhHwW][0-9a-f]{8},([0-9a-f]{8})?#|R0,80#|[RS][0-9a-f]{8},[0-9a-f]{8}#|G[0-9a-f]{8}#");
    for (const std::string& cmd : unit.monitor->commands())
        EXPECT_TRUE(std::regex_match(cmd, command)) << "not a monitor command: " << cmd;
    const bool stdinClosed = !c.stdio.empty() && c.stdio[0].first == 0;
    if (c.recovery) {
        const Bytes want = expectedFlash(kNor0, stdinClosed ? FlashExpect::Untouched : FlashExpect::Kept);
        const size_t diff = firstDifference(want, unit.flash(false));
        EXPECT_EQ(std::string::npos, diff) << "flash differs at 0x" << std::hex << diff;
    }
    if (stdinClosed) {
        EXPECT_NE(std::string::npos, tool.out().find("Exiting on user request\n")) << tool.out();
    }
}

void PrintTo(const StdioCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string stdioCaseName(const ::testing::TestParamInfo<StdioCase>& info)
{
    return info.param.name;
}

using Stdio = e2e::ChildProcess::Stdio;
INSTANTIATE_TEST_SUITE_P(
    Recovery, StandardDescriptors,
    ::testing::Values(StdioCase{"StdinClosed", {{0, Stdio::Closed}}, true, 0, 0},
                      StdioCase{"StdoutClosed", {{1, Stdio::Closed}}, true, 0, 1},
                      StdioCase{"StderrClosed", {{2, Stdio::Closed}}, true, 0, 1},
                      StdioCase{"StdoutReaderGone", {{1, Stdio::ReaderGone}}, true, 0, 1},
                      StdioCase{"BogusOptionBothReadersGone", {{1, Stdio::ReaderGone}, {2, Stdio::ReaderGone}}, false,
                                1, 0}),
    stdioCaseName);

// The closing prompt waits for its own Enter after a "y" answer.
TEST(EndToEndDialogue, ClosingPromptWaitsForEnter)
{
    Unit unit(sim::ChipKind::At91Sam9g20, kNor0.hwid, false);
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
