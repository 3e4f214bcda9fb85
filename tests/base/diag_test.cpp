// Logging settings: the preset record, context lookups, levels, option bits,
// argument assertions and the one-time DIAG_LOG_LEVEL set-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/diag_api.h"

namespace {

// Preset verbose option bits and console threshold that the storage record is built with. Both
// restore() and the RecordImage child compare against them.
constexpr uint32_t PRESET_FLAGS = 0x46;
constexpr uint32_t PRESET_CONSOLE_LEVEL = 2;

// Puts back the presets that these tests change.
class DiagSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    // Runs before and after each test, so a test that fails while levels, threshold or flags are
    // changed cannot leak into the next test. The clear mask ~PRESET_FLAGS removes every bit
    // outside the preset, and no preset bit is in it, so the flags end as exactly PRESET_FLAGS
    // whatever was set before.
    static void restore()
    {
        zr_diag_reset_loglevels();
        zr_diag_set_console_loglevel(PRESET_CONSOLE_LEVEL);
        zr_diag_set_verbose_flags(PRESET_FLAGS, ~PRESET_FLAGS);
    }

    // 0xDEAD lies outside the 0 to 255 range a stored level can hold. A getter that reports
    // success without writing therefore shows up as a mismatch. EXPECT is used because gtest's
    // ASSERT macros need a function returning void.
    static uint32_t levelOf(uint32_t ctx)
    {
        uint32_t level = 0xDEAD;
        EXPECT_EQ(ZR_OK, zr_diag_get_loglevel(ctx, &level));
        return level;
    }
};

// Runs in a fresh process, so that the record is still as built.
TEST(DiagPresetTest, RecordImage)
{
    // The threadsafe style re-executes the test binary for the child. The child therefore sees the
    // storage record as built, not as changed by earlier tests in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the verdict. Any mismatch in the magic text, the version, the
    // preset values, g_diag_contexts aliasing the record's own table, a registered hook or any
    // row's level makes it exit with 1.
    EXPECT_EXIT(
        {
            const DiagStorage& s = *g_diag_storage;
            bool ok = std::memcmp(s.magic, "DIAG STORAGE", 12) == 0 && s.version == 2 &&
                      s.verbose_flags == PRESET_FLAGS && s.loglevel == PRESET_CONSOLE_LEVEL &&
                      g_diag_contexts == s.contexts && g_diag_hook == nullptr;
            for (const DiagContext& row : s.contexts)
                ok = ok && row.loglevel == DIAG_LOG_INF;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DiagSettingsTest, ContextNamesAreDistinctShortAndTerminated)
{
    std::set<std::string> names;
    for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx) {
        const char* name = zr_diag_get_context_name(ctx);
        ASSERT_NE(nullptr, name) << ctx;
        // strnlen stops at the field size, so an unterminated name measures DIAG_CONTEXT_NAME_SIZE
        // and fails the length check instead of being read past the field.
        size_t len = strnlen(name, DIAG_CONTEXT_NAME_SIZE);
        EXPECT_GT(len, 0u) << ctx;
        EXPECT_LE(len, 28u) << ctx;
        // Every byte after the terminator, up to the field size, must be zero, not only the first.
        for (size_t i = len; i < DIAG_CONTEXT_NAME_SIZE; ++i)
            EXPECT_EQ('\0', name[i]) << ctx;
        names.insert(name);
    }
    // Duplicate names collapse in the set, so a size below DIAG_CONTEXT_COUNT shows that a name is
    // repeated.
    EXPECT_EQ(DIAG_CONTEXT_COUNT, names.size());
}

TEST_F(DiagSettingsTest, ContextIdAndName)
{
    struct Case {
        const char* name;
        int32_t id;
    };
    // Lookup is exact and case-sensitive: a prefix, a trailing space, upper case, empty text and
    // an unknown name all give -1.
    const Case cases[] = {
        {"flashreviver", 0}, {"libfirmware", 40}, {"libzr_crypto", 50},
        {"libfirmwar", -1},  {"libfirmware ", -1}, {"LIBFIRMWARE", -1},
        {"", -1},            {"no such context", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id, zr_diag_get_context_id(c.name)) << '"' << c.name << '"';
        if (c.id >= 0) {
            EXPECT_STREQ(c.name, zr_diag_get_context_name(static_cast<uint32_t>(c.id)));
        }
    }
    // 121 is the last index with a name and 122 the first without one; the all-ones index is
    // refused as well.
    EXPECT_NE(nullptr, zr_diag_get_context_name(121));
    EXPECT_EQ(nullptr, zr_diag_get_context_name(122));
    EXPECT_EQ(nullptr, zr_diag_get_context_name(0xFFFFFFFF));
}

TEST_F(DiagSettingsTest, InvalidContextChangesNothing)
{
    // Each refused call returns 0x20060003, the invalid-context code whose text is checked below.
    // The sentinel 77 shows the getter writes nothing.
    for (uint32_t ctx : {122u, 123u, 0xFFFFFFFFu}) {
        uint32_t level = 77;
        EXPECT_EQ(0x20060003, zr_diag_get_loglevel(ctx, &level)) << ctx;
        EXPECT_EQ(77u, level);
        // The index is refused before the level is looked at.
        EXPECT_EQ(0x20060003, zr_diag_set_loglevel(ctx, 1000)) << ctx;
    }
    EXPECT_STREQ("The diag context is invalid.", zr_error_to_string(ZR_ERR_DIAG_INVALID_CONTEXT));
    // After the refused set calls, every row still holds the preset INF level.
    for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx)
        EXPECT_EQ(DIAG_LOG_INF, levelOf(ctx));
}

TEST_F(DiagSettingsTest, SetLevelOfOneContextAndAll)
{
    // 255 is the top of the accepted range (256 trips the assertion in DiagAssertTest), and
    // DIAG_LOG_NONE reads back as 0. The untouched neighbours 39 and 41 show that only one row was
    // written.
    EXPECT_EQ(ZR_OK, zr_diag_set_loglevel(121, 255));
    EXPECT_EQ(ZR_OK, zr_diag_set_loglevel(40, DIAG_LOG_NONE));
    EXPECT_EQ(255u, levelOf(121));
    EXPECT_EQ(0u, levelOf(40));
    EXPECT_EQ(DIAG_LOG_INF, levelOf(39));
    EXPECT_EQ(DIAG_LOG_INF, levelOf(41));

    // Set-all and reset both return 0 and act on every row. Reset brings back INF, the level the
    // record is built with.
    EXPECT_EQ(0u, zr_diag_set_loglevel_all(DIAG_LOG_TRC));
    for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx)
        EXPECT_EQ(DIAG_LOG_TRC, levelOf(ctx));
    EXPECT_EQ(0u, zr_diag_reset_loglevels());
    for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx)
        EXPECT_EQ(DIAG_LOG_INF, levelOf(ctx));
}

TEST_F(DiagSettingsTest, ConsoleThresholdTakesAnyValue)
{
    // Unlike context levels, the console threshold has no 255 cap, so 256 and the all-ones value
    // read back unchanged. got starts at 1, a value never tested, so a getter that writes nothing
    // fails.
    for (uint32_t value : {0u, 5u, 256u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, zr_diag_set_console_loglevel(value));
        uint32_t got = 1;
        EXPECT_EQ(0u, zr_diag_get_console_loglevel(&got));
        EXPECT_EQ(value, got);
    }
}

TEST_F(DiagSettingsTest, VerboseFlagsSetThenClear)
{
    struct Case {
        uint32_t set, clear, expected;
    };
    // Each case starts from 0x46; the set bits are OR-ed in first and the clear bits removed
    // after. Example: setting 0x11 gives 0x46 | 0x11 = 0x57, and clearing 0x04 gives 0x46 & ~0x04
    // = 0x42.
    const Case cases[] = {
        {0x01, 0x01, 0x46},       // a bit in both is cleared
        {0x11, 0, 0x57},          //
        {0, 0x04, 0x42},          //
        {0, 0xFFFFFFFF, 0},       // every option off
        {0xFFFFFFFF, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // Back to the preset inside the loop, so the cases do not build on each other.
        zr_diag_set_verbose_flags(PRESET_FLAGS, ~PRESET_FLAGS);
        EXPECT_EQ(0u, zr_diag_set_verbose_flags(c.set, c.clear));
        uint32_t flags = 0;
        EXPECT_EQ(0u, zr_diag_get_verbose_flags(&flags));
        EXPECT_EQ(c.expected, flags) << std::hex << c.set << " " << c.clear;
    }
}

TEST_F(DiagSettingsTest, LevelTags)
{
    // Levels 0 and 6 and any negative level have an empty tag; only 1 to 5 carry a bracketed tag.
    const char* tags[] = {"", "[ERR]:", "[WRN]:", "[INF]:", "[DBG]:", "[TRC]:", ""};
    for (int32_t level = 0; level <= 6; ++level)
        EXPECT_STREQ(tags[level], zr_diag_loglevel_tag(level)) << level;
    EXPECT_STREQ("", zr_diag_loglevel_tag(-1));

    struct Case {
        const char* text;
        uint32_t level;
    };
    // Only the start of the text is matched, case-sensitively, and the first tag wins over a
    // second one. A missing colon, lower case or a leading space gives 0, as do empty text and
    // null.
    const Case cases[] = {
        {"[TRC]:x", 5}, {"[DBG]:", 4}, {"[INF]:[ERR]:", 3}, {"[WRN]:warning", 2}, {"[ERR]:", 1},
        {"[ERR]", 0},   {"[err]:", 0}, {" [ERR]:", 0},      {"", 0},               {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, zr_diag_parse_loglevel_tag(c.text)) << (c.text ? c.text : "(null)");
}

TEST_F(DiagSettingsTest, UnsupportedIsTheSystemsNotSupportedNumber)
{
    // The value is the platform's own ENOTSUP number, not a library error code.
    EXPECT_EQ(static_cast<uint32_t>(ENOTSUP), zr_diag_unsupported());
}

TEST_F(DiagSettingsTest, HookIsReplacedAndRemoved)
{
    // Lambdas without captures convert to plain function pointers, so the counters must be static
    // to be reachable from them.
    static int firstCalls, secondCalls;
    firstCalls = secondCalls = 0;
    // Registering the second hook replaces the first, so only the second one counts the "one"
    // record. After unregistering, the "two" record reaches neither hook.
    zr_diag_register_hook([](uint32_t, const char*) { ++firstCalls; });
    zr_diag_register_hook([](uint32_t, const char*) { ++secondCalls; });
    zr_diag_log(0, DIAG_LOG_DBG, __FILE__, __LINE__, __func__, 0, 0, "one");
    zr_diag_unregister_hook();
    zr_diag_log(0, DIAG_LOG_DBG, __FILE__, __LINE__, __func__, 0, 0, "two");
    EXPECT_EQ(0, firstCalls);
    EXPECT_EQ(1, secondCalls);
}

TEST(DiagAssertTest, ProgrammingErrorsStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zr_diag_get_console_loglevel(nullptr), "diag_api\\.cpp(.|\n)*Expression: loglevel\n");
    EXPECT_DEATH(zr_diag_get_context_id(nullptr), "Expression: context_name\n");
    EXPECT_DEATH(zr_diag_get_loglevel(0, nullptr), "Expression: loglevel\n");
    EXPECT_DEATH(zr_diag_get_loglevel(122, nullptr), "Expression: loglevel\n");
    EXPECT_DEATH(zr_diag_get_verbose_flags(nullptr), "Expression: verbose_flags\n");
    EXPECT_DEATH(zr_diag_set_loglevel(0, 256), "Diag\\.cpp(.|\n)*Expression: loglevel <= UINT8_MAX\n");
    EXPECT_DEATH(zr_diag_set_loglevel_all(256), "Diag\\.cpp(.|\n)*Expression: loglevel <= UINT8_MAX\n");
    EXPECT_DEATH(g_diag_storage->setAllLogLevels(0xFFFFFFFF), "Expression: loglevel <= UINT8_MAX\n");
}

// Checks, in a child process, what DIAG_LOG_LEVEL did to the context table.
// Exits 0 when every row holds `expected`, the console threshold kept its
// preset, and a changed variable has no effect after the first library call.
[[noreturn]] void checkEnvLevels(uint32_t expected)
{
    int failures = 0;
    // Call sites read the preset table before the library ran its set-up.
    if (g_diag_contexts[0].loglevel != DIAG_LOG_INF) {
        std::fprintf(stderr, "level before set-up: %u\n", g_diag_contexts[0].loglevel);
        ++failures;
    }
    // Round 0 checks the table just after set-up. The variable is then changed to 1, and round 1
    // reads every row again through the getters, which must still report `expected`.
    initDiag();
    for (int round = 0; round < 2; ++round) {
        for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx) {
            // Sentinel outside the level range, so a getter that writes nothing is counted as a
            // failure.
            uint32_t level = 0xDEAD;
            zr_diag_get_loglevel(ctx, &level);
            if (level != expected) {
                std::fprintf(stderr, "round %d row %u: level %u, expected %u\n", round, ctx, level, expected);
                ++failures;
            }
        }
        uint32_t console = 0;
        zr_diag_get_console_loglevel(&console);
        if (console != PRESET_CONSOLE_LEVEL) {
            std::fprintf(stderr, "console threshold %u\n", console);
            ++failures;
        }
        setenv("DIAG_LOG_LEVEL", "1", 1);
    }
    std::exit(failures == 0 ? 0 : 1);
}

TEST(DiagEnvTest, LogLevelVariableIsAppliedOnceToEveryContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* text; // null: unset
        uint32_t expected;
    };
    // An unset variable keeps the preset 3, and a leading space or plus sign is accepted. Trailing
    // text, a hex prefix, a minus sign, letters or empty text give 0. 256 up to 4294967295 is
    // capped at 255, while 4294967296, beyond 32 bits, gives 0.
    const Case cases[] = {
        {nullptr, 3}, {"5", 5},   {" 4", 4},   {"+4", 4},          {"4 ", 0},          {"0x4", 0},
        {"-1", 0},    {"abc", 0}, {"", 0},     {"-0", 0},          {"0", 0},           {"255", 255},
        {"256", 255}, {"4294967295", 255},     {"4294967296", 0},
    };
    for (const Case& c : cases) {
        // Set in the parent before each EXPECT_EXIT, so the re-executed child inherits the value
        // through its environment.
        if (c.text == nullptr)
            unsetenv("DIAG_LOG_LEVEL");
        else
            setenv("DIAG_LOG_LEVEL", c.text, 1);
        EXPECT_EXIT(checkEnvLevels(c.expected), ::testing::ExitedWithCode(0), "")
            << "DIAG_LOG_LEVEL=" << (c.text ? c.text : "(unset)");
    }
    // Unset afterwards, so later tests in this process see no variable.
    unsetenv("DIAG_LOG_LEVEL");
}

} // namespace
