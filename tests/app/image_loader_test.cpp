// The image step on files: the tool's own compatibility test after the reader's
// checks, and the 40 MiB it reads of a file at most.
#include "app/image_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/partition_jobs.h"
#include "chip/Hardware.h"
#include "chip/hw_features.h"
#include "tests/app/app_test_support.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/temp_file.h"

namespace {

using fwtest::Bytes;

// The most of an image file the tool reads: 40 MiB.
constexpr size_t kReadLimit = 41943040;

const Bytes kFlashdisk = fwtest::noise(5000, 0xF1);

// An image for this tool: product "ovk", platform "ytx", all hardware, one
// "flashdisk" partition.
fwtest::ImageBuilder forThisTool()
{
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx").part(0, 1, kFlashdisk);
    return img;
}

// An image of exactly kReadLimit bytes whose "flashdisk" is the last partition,
// after a partition for boards of type 15 that fills the rest.
Bytes fillingTheLimit()
{
    const size_t withoutFiller = forThisTool().build().size();
    const size_t filler = kReadLimit - withoutFiller - sizeof(firmware::PartHdr);
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx").part(15, 2, Bytes(filler, 0x5A)).part(0, 1, kFlashdisk);
    return img.build();
}

struct LoadCase {
    const char* name;
    Bytes (*image)();
    ErrorCode result;
    std::string err; // all of standard error
};

const char kIncompatible[] = "The firmware image is not compatible with this device.\n";

const LoadCase kLoadCases[] = {
    {"OvkOnYtxForAllHardware", [] { return forThisTool().build(); }, 0, ""},
    {"WhitelistNamingHardware", [] { return forThisTool().whitelist({0x02}).build(); }, FR_ERR_INVALID_ARGUMENT,
     kIncompatible},
    {"ProductWithAFourthCharacter", [] { return forThisTool().product("ovkx").build(); }, FR_ERR_INVALID_ARGUMENT,
     kIncompatible},
    {"ProductInCapitals", [] { return forThisTool().product("OVK").build(); }, FR_ERR_INVALID_ARGUMENT,
     kIncompatible},
    {"AnotherPlatform", [] { return forThisTool().platform("ytx64").build(); }, FR_ERR_INVALID_ARGUMENT,
     kIncompatible},
    // The last partition ends on the last byte read.
    {"FileOfExactly40MiB", fillingTheLimit, 0, ""},
    // Bytes past the limit would be a partition header cut short.
    {"BytesPast40MiBAreNeverRead",
     [] {
         Bytes img = fillingTheLimit();
         img.insert(img.end(), 1024, 0xFF);
         return img;
     },
     0, ""},
};

class ImageLoading : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override
    {
        apptest::clearJobs();
        g_features = flash_reviver::FeatureRecord{};
        g_flash_info = flash_reviver::FlashConfig{0, 0x20000, 128, 0};
    }
    void TearDown() override
    {
        apptest::clearJobs();
    }
    fwtest::TempFile file;
};

TEST_P(ImageLoading, CompatibilityAndBufferLimit)
{
    const LoadCase& c = GetParam();
    const std::string path = file.write(c.image());
    ASSERT_FALSE(path.empty());
    apptest::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ErrorCode err = load_firmware_image(path.c_str());
    const std::string err_text = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.result, err);
    EXPECT_EQ(c.err, err_text);
    EXPECT_NE(std::string::npos, out.find("Firmware Details:\n  Product:  ")) << out;
    if (c.result != 0) {
        EXPECT_EQ(0, g_job_count);
        return;
    }
    ASSERT_EQ(1, g_job_count);
    EXPECT_STREQ("flashdisk", g_jobs[0].name);
    EXPECT_EQ(kFlashdisk, Bytes(g_jobs[0].data, g_jobs[0].data + g_jobs[0].length));
}

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string loadCaseName(const ::testing::TestParamInfo<LoadCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(ImageStep, ImageLoading, ::testing::ValuesIn(kLoadCases), loadCaseName);

} // namespace
