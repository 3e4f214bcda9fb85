// The embedded flash applet images: present, small enough for their SRAM slot below the
// parameter block, and starting with the branch into their start-up code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip/applet/applet_images.h"

namespace {

struct Image {
    const char* name;
    const uint8_t* data;
    uint32_t size;
};

const Image kImages[] = {
    {"at91", at91_applet, at91_applet_size},
    {"sama5d2", sama5d2_applet, sama5d2_applet_size},
    {"sama5d3", sama5d3_applet, sama5d3_applet_size},
};

constexpr uint32_t kParameterBlockOffset = 0x3F00;
constexpr uint32_t kUploadBuffer = 16384;  // the host's applet buffer, in 128-byte blocks

uint32_t word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(AppletImages, FitBelowTheParameterBlockAndTheUploadBuffer)
{
    for (const auto& image : kImages) {
        EXPECT_GT(image.size, 64u) << image.name;
        EXPECT_LT(image.size, kParameterBlockOffset) << image.name;
        EXPECT_LE((image.size + 127u) / 128u * 128u, kUploadBuffer) << image.name;
    }
}

TEST(AppletImages, StartWithABranchIntoTheImage)
{
    for (const auto& image : kImages) {
        const uint32_t first = word(image.data);
        EXPECT_EQ(first >> 24, 0xEAu) << image.name;  // B, condition always
        int32_t offset = static_cast<int32_t>(first << 8) >> 6;
        int64_t target = 8 + int64_t(offset);
        EXPECT_GE(target, 4) << image.name;
        EXPECT_LT(target, int64_t(image.size)) << image.name;
    }
}

TEST(AppletImages, CarryTheFinalReportLines)
{
    for (const auto& image : kImages) {
        const std::string bytes(reinterpret_cast<const char*>(image.data), image.size);
        EXPECT_NE(bytes.find(std::string("SUCCESS\r\n")), std::string::npos) << image.name;
        EXPECT_NE(bytes.find(std::string("FAILED\r\n")), std::string::npos) << image.name;
    }
}

}  // namespace
