// The tool as an operator runs it against simulated SAMA5D2 and SAMA5D3 units:
// the real executable as a child process, the chip brought up from the host,
// the real flash applet on the emulated Cortex-A core behind "G"; checked by
// exit code, texts, the chip's state and the unit's SPI flash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/simulated_unit.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/chips/SamA5D2Model.h"
#include "tests/sim/chips/SamA5D3Model.h"
#include "tests/sim/standin/StandinApplet.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/temp_file.h"

namespace {

using fwtest::Bytes;
using sim::ChipKind;
using sim::StandinApplet;

// The per-line wait the tool gets in these tests instead of its 30 s.
constexpr int kLineLimitMs = 700;

// Where expectedFlash places the boot loader and the flashdisk in the SPI flash; kFlashdiskSize is
// the span an erase-config run must leave at StandinApplet::kErased.
constexpr uint32_t kUbootOffset = 0x0;
constexpr uint32_t kFlashdiskOffset = 0xDC0000;
constexpr uint32_t kFlashdiskSize = 0x200000;
// place() rounds each written piece up to this size, so the rest of the piece's last sector is
// expected as zeros; a 20000-byte loader expects 0x0..0xFFFF.
constexpr uint32_t kSectorSize = 0x10000; // the SAMA5 boards carry SPI flash

// The tool's exact closing text on success, looked for as a substring of stdout.
const char kSuccess[] = "\nThe recovery procedure was successful. Push the \"Recovery\" button on\n"
                        "the OVK to return to normal operation.\n\n--- Press Enter ---\n";

Bytes bootLoader(uint32_t partitionType)
{
    // The seed depends on the partition type, so each board type gets its own loader bytes.
    return fwtest::everyByteThenNoise(20000, 0xB000 + partitionType);
}

const Bytes kFlashdisk = fwtest::everyByteThenNoise(5000, 0xF1);

// Boot loaders for every board type and a "flashdisk" that is no bundle.
Bytes image()
{
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx");
    // Every board type in kCases gets a loader part of its own. The tool has to pick the one that
    // matches the strapped hardware ID, and expectedFlash checks that choice through
    // bootLoader(c.partitionType).
    for (uint32_t type : {0u, 13u, 15u, 16u})
        img.part(type, 2, bootLoader(type));
    img.part(0, 1, kFlashdisk);
    return img.build();
}

// A simulated SAMA5 unit in this process, strapped with a hardware ID.
struct Unit : e2e::SimulatedUnit {
    Unit(ChipKind kind, uint8_t hwid, bool serial) : e2e::SimulatedUnit(kind, hwid, serial) {}

    // The model is cast to the D2 type first. Any other model is taken to be a D3, so a unit of a
    // third chip kind must not reach this.
    bool ddrReady() const
    {
        if (auto* d2 = dynamic_cast<const sim::SamA5D2Model*>(model.get()))
            return d2->ddrReady();
        return static_cast<const sim::SamA5D3Model*>(model.get())->ddrReady();
    }
};

// Image writes the loader and the flashdisk; EraseConfig runs "--erase-config" without an image;
// Refused expects the tool to give up before bringing the chip up.
enum class Run { Image, EraseConfig, Refused };

struct Case {
    const char* name;
    ChipKind chip;
    uint8_t hwid;
    uint32_t partitionType; // of the board with that ID
    bool serial;
    Run run;
};

// Each row pairs a strapped hardware ID with the partition type its board must get, e.g. 0x14 on a
// D2 expects type 16. The only serial D3 row is the refusal.
const Case kCases[] = {
    {"SamA5D2UsbImage", ChipKind::SamA5D2, 0x14, 16, false, Run::Image},
    {"SamA5D2SerialImage", ChipKind::SamA5D2, 0x10, 15, true, Run::Image},
    {"SamA5D2EraseConfig", ChipKind::SamA5D2, 0x1A, 16, false, Run::EraseConfig},
    {"SamA5D3UsbImage", ChipKind::SamA5D3, 0x12, 15, false, Run::Image},
    {"SamA5D3EraseConfig", ChipKind::SamA5D3, 0x18, 16, false, Run::EraseConfig},
    {"SamA5D3SerialRefused", ChipKind::SamA5D3, 0x14, 16, true, Run::Refused},
};

// gtest prints a parameter with this in failure messages; the bytes of a Case would say nothing.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Gives each instance its row name as suffix, so names must stay unique and usable as identifiers.
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Zeroes the padded span first, then copies the data. For example, the 5000-byte flashdisk at
// 0xDC0000 fills 0xDC0000..0xDC1387, and zeros are expected from there up to 0xDCFFFF. offset +
// padded must stay within flash.
void place(Bytes& flash, uint32_t offset, const Bytes& data)
{
    const size_t padded = (data.size() + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::memset(flash.data() + offset, 0, padded);
    std::memcpy(flash.data() + offset, data.data(), data.size());
}

Bytes expectedFlash(const Case& c)
{
    // A refused run changes nothing, so its expectation is the old contents everywhere.
    Bytes flash(StandinApplet::kFlashSize, StandinApplet::kOldContents);
    if (c.run == Run::Image) {
        place(flash, kUbootOffset, bootLoader(c.partitionType));
        place(flash, kFlashdiskOffset, kFlashdisk);
    } else if (c.run == Run::EraseConfig) {
        // Only the flashdisk span is erased; the boot loader and all else keep the old contents.
        std::memset(flash.data() + kFlashdiskOffset, StandinApplet::kErased, kFlashdiskSize);
    }
    return flash;
}

class Sama5EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    // ASSERT_* cannot stand in a function returning a value, so a failed write is only recorded
    // and the empty path is still passed on.
    std::string writeImage(const Bytes& bytes)
    {
        const std::string& path = imageFile.write(bytes);
        EXPECT_FALSE(path.empty());
        return path;
    }

    fwtest::TempFile imageFile;
};

TEST_P(Sama5EndToEnd, Run)
{
    const Case& c = GetParam();
    // The unit and its pty must exist before the tool starts, since the tool gets the line's path.
    Unit unit(c.chip, c.hwid, c.serial);
    ASSERT_TRUE(unit.line.ok());

    // Argument order: the option, then the line, then the image. Refused runs pass an image too.
    std::vector<std::string> args;
    if (c.run == Run::EraseConfig)
        args.push_back("--erase-config");
    args.push_back(unit.line.path());
    if (c.run != Run::EraseConfig)
        args.push_back(writeImage(image()));

    e2e::ChildProcess tool;
    // The environment variable cuts the tool's per-line wait to kLineLimitMs, so a stuck exchange
    // fails the test quickly.
    ASSERT_TRUE(tool.start(VIZEZEZAZID_TEST_HOOKS_PATH, args,
                           {"FR_TEST_RECOVERY_LINE_LIMIT_MS=" + std::to_string(kLineLimitMs)}));
    // The "y" answers the tool's prompt, and the empty line answers the final "Press Enter".
    // Closing stdin gives end-of-file to any further read, so the tool cannot wait for input.
    tool.writeInput("y\n\n");
    tool.closeInput();
    int code = -1;
    // A tool still running after the bound is a failure; both streams are printed to show where it
    // stopped.
    ASSERT_TRUE(tool.waitExit(e2e::ChildProcess::kExitWaitMs, code)) << tool.out() << tool.err();

    if (c.run == Run::Refused) {
        EXPECT_EQ(1, code) << tool.out() << tool.err();
        EXPECT_NE(std::string::npos,
                  tool.out().find("Failed to connect to device. Aborting.\n\n--- Press Enter ---\n"));
        EXPECT_NE(std::string::npos,
                  tool.err().find("[ERR]:SAMA5D3 devices do not support serial connection, please "
                                  "connect the device via USB.\n"))
            << tool.err();
        // A refused unit must never have its DDR brought up or run the applet.
        EXPECT_FALSE(unit.ddrReady());
        EXPECT_EQ(0, unit.appletRuns());
    } else {
        EXPECT_EQ(0, code) << tool.out() << tool.err();
        EXPECT_NE(std::string::npos, tool.out().find("OVK device detected.\n\n")) << tool.out();
        EXPECT_NE(std::string::npos, tool.out().find(kSuccess)) << tool.out();
        EXPECT_TRUE(unit.ddrReady());
        // Exactly one applet run per successful recovery. appletRuns waits for the applet to
        // return after its last line.
        EXPECT_EQ(1, unit.appletRuns());
    }
    // Only D2 models have a boot fuse. Every D2 row succeeds, so the fuse is expected set on each
    // of them.
    if (auto* d2 = dynamic_cast<const sim::SamA5D2Model*>(unit.model.get())) {
        EXPECT_TRUE(d2->bootFuseSet());
    }
    // flash(true) waits for the applet to go idle and reads the SPI flash; a timeout gives an
    // empty vector and fails here.
    EXPECT_TRUE(unit.flash(true) == expectedFlash(c)) << "flash differs";
}

INSTANTIATE_TEST_SUITE_P(Recovery, Sama5EndToEnd, ::testing::ValuesIn(kCases), caseName);

} // namespace
