// Error code texts: own modules at their boundaries, system and module-0 codes,
// and the per-thread text buffer.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/ErrorCode.h"
#include "platform/syserror.h"

namespace {

const char kNoModule[] = "Unknown Error - no module found";
const char kOutOfRange[] = "Unknown Error - offset out of range";

struct TextCase {
    uint32_t code;
    const char* text;
};

TEST(ErrorText, FixedTexts)
{
    const TextCase cases[] = {
        {0xFFFFFFFFu, "Generic Error. A more meaningful error should be set."},
        {0xFFFFFFFEu, kNoModule},
        {0x20060003u, "The diag context is invalid."},
        {0x20250003u, "Operation timeout"},
        {0x20250006u, kOutOfRange},
        {0x20270000u, kNoModule},
        {0x20010000u, "Internal error."},
        {0x2026FFFFu, kOutOfRange},
        {0x20260000u, "Error switching the power target."},
        {0x20020000u, "Authentication failed. Password wrong."},
        {0x20020022u, "User Roles in RADIUS server are unknown locally."},
        {0x2010001Au, "Internal error."},
        {0x201F0024u, "TLS handshake not completed yet."},
        {0x20210000u, "Internal error"},
        {0x2021000Fu, "Too many data"},
        {0x601F0000u, kNoModule},
        {0xA0010000u, kNoModule},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(zr_error_to_string(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
}

// Number of texts of modules 1 to 38: the last code of each module has a text
// of its own, the next one is out of range.
TEST(ErrorText, ModuleBoundaries)
{
    const int counts[] = {1,  35, 14, 5, 25, 5, 15, 18, 3, 7,  2, 1,  21, 8, 12, 27, 3, 23, 16,
                          12, 8,  1,  2, 2,  3, 2,  6,  15, 8, 1, 37, 6,  16, 2, 2,  16, 6, 1};
    int total = 0;
    for (int module = 1; module <= 38; ++module) {
        const int count = counts[module - 1];
        total += count;
        const std::string last = zr_error_to_string(zr_make_error(module, count - 1));
        EXPECT_FALSE(last.empty()) << module;
        EXPECT_EQ(last.rfind("Unknown Error - ", 0), std::string::npos) << module;
        EXPECT_STREQ(zr_error_to_string(zr_make_error(module, count)), kOutOfRange) << module;
    }
    EXPECT_EQ(total, 387);
}

TEST(ErrorText, SystemNumbersUseTheErrnoText)
{
    // 0 is rendered like any system number, not as an empty text.
    EXPECT_STREQ(zr_error_to_string(0), platform_error_text(0));
    EXPECT_NE(std::strlen(zr_error_to_string(0)), 0u);
    EXPECT_STREQ(zr_error_to_string(22), platform_error_text(22));
    // Module 0 carries an errno value and renders with the same table.
    EXPECT_STREQ(zr_error_to_string(0x20000016), platform_error_text(22));
    EXPECT_STREQ(zr_error_to_string(987654), "Unknown system error 987654");
    EXPECT_STREQ(zr_error_to_string(0x2000FFFF), "Unknown system error 65535");
}

TEST(ErrorText, SystemTextIsCutToTheBuffer)
{
    char buf[8];
    ASSERT_TRUE(platform_strerror(22, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(platform_error_text(22)).substr(0, 7));
    EXPECT_FALSE(platform_strerror(987654, buf, sizeof buf));
}

TEST(ErrorText, OneBufferPerThread)
{
    const char* first = zr_error_to_string(22);
    const std::string firstText = first;
    const char* second = zr_error_to_string(2);
    EXPECT_EQ(first, second);
    EXPECT_NE(firstText, std::string(first));

    // The other thread's buffer is freed as that thread ends, so compare while
    // it runs.
    bool distinct = false;
    std::string otherText;
    std::thread t([&] {
        const char* other = zr_error_to_string(22);
        distinct = other != first;
        otherText = other;
    });
    t.join();
    EXPECT_TRUE(distinct);
    EXPECT_EQ(otherText, platform_error_text(22));
    EXPECT_STREQ(first, platform_error_text(2));
}

} // namespace
