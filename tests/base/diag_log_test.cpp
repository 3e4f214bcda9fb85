// Log records as the hook receives them: prefixes, the 8191-character bound,
// line-feed removal, the call-site level test and the hexdump layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/diag_api.h"

namespace {

// This is the longest record text the hook receives. The 8192-byte bound in the hexdump cases
// counts the terminating NUL as well.
constexpr size_t MAX_RECORD = 8191;
// A dump line is 76 characters plus the line feed or terminator after it.
constexpr size_t DUMP_LINE = 77;

struct Record {
    uint32_t level;
    std::string text;
};
// The hook is a plain function taking only the level and text, so records are collected in a
// file-scope vector.
std::vector<Record> s_records;

void captureHook(uint32_t level, const char* text)
{
    s_records.push_back({level, text});
}

// Records go to the hook only: every option bit off, console threshold 0 so that
// only level-0 records reach standard error.
class DiagRecordTest : public ::testing::Test {
protected:
    // The console threshold DIAG_LOG_NONE passes only level-0 records to standard error, and the
    // hook gets all of them.
    void SetUp() override
    {
        s_records.clear();
        zr_diag_reset_loglevels();
        zr_diag_set_console_loglevel(DIAG_LOG_NONE);
        zr_diag_set_verbose_flags(0, 0xFFFFFFFF);
        zr_diag_register_hook(captureHook);
    }
    // Restores a warning console threshold and 0x46 as the only option bits, so later tests start
    // from the same settings.
    void TearDown() override
    {
        zr_diag_unregister_hook();
        zr_diag_reset_loglevels();
        zr_diag_set_console_loglevel(DIAG_LOG_WRN);
        zr_diag_set_verbose_flags(0x46, ~0x46u);
    }

    // EXPECT_FALSE makes a missing record fail the test instead of reading from an empty vector.
    static std::string last()
    {
        EXPECT_FALSE(s_records.empty());
        return s_records.empty() ? std::string() : s_records.back().text;
    }
};

// The search resumes after the inserted text, so a replacement that contains the pattern cannot
// loop.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The 0x7E case fixes the field order: level, process, context, source, function, pid. Levels
// outside 1 to 5 get no tag. Unknown contexts print "<unregistered>". Source keeps only what
// follows the last '/' or '\', and a null file prints "(null)".
TEST_F(DiagRecordTest, PrefixFieldsInTheirOrder)
{
    struct Case {
        uint32_t flags, ctx, level;
        const char* file;
        const char* func;
        const char* expected; // {exe} and {pid} stand for the process's name and id
    };
    const Case cases[] = {
        {0, 0, DIAG_LOG_ERR, "a.cpp", "f", "[ERR]:message"},
        {0, 0, DIAG_LOG_NONE, "a.cpp", "f", "message"},
        {0, 0, 6, "a.cpp", "f", "message"},
        {0, 0, 0xFFFFFFFF, "a.cpp", "f", "message"},
        {DIAG_VERBOSE_NO_COLOR, 0, DIAG_LOG_TRC, "a.cpp", "f", "[TRC]:message"},
        {0x46, 40, DIAG_LOG_ERR, "C:\\work\\firmware\\reader.cpp", "f", "[ERR]:[{exe}]:[libfirmware]:[reader.cpp:42]:message"},
        {DIAG_VERBOSE_CONTEXT, 50, DIAG_LOG_WRN, "a.cpp", "f", "[WRN]:[libzr_crypto]:message"},
        {DIAG_VERBOSE_CONTEXT, 122, DIAG_LOG_INF, "a.cpp", "f", "[INF]:[<unregistered>]:message"},
        {DIAG_VERBOSE_CONTEXT, 0xFFFFFFFF, DIAG_LOG_INF, "a.cpp", "f", "[INF]:[<unregistered>]:message"},
        {DIAG_VERBOSE_SOURCE, 0, DIAG_LOG_DBG, "/work/main/link/samba.cpp", "f", "[DBG]:[samba.cpp:42]:message"},
        {DIAG_VERBOSE_SOURCE, 0, DIAG_LOG_DBG, "samba.cpp", "f", "[DBG]:[samba.cpp:42]:message"},
        {DIAG_VERBOSE_SOURCE, 0, DIAG_LOG_DBG, "dir\\", "f", "[DBG]:[:42]:message"},
        {DIAG_VERBOSE_SOURCE, 0, DIAG_LOG_DBG, nullptr, "f", "[DBG]:[(null):42]:message"},
        {DIAG_VERBOSE_FUNCTION, 0, DIAG_LOG_INF, "a.cpp", "run_recovery", "[INF]:[run_recovery()]:message"},
        {DIAG_VERBOSE_PID, 0, DIAG_LOG_INF, "a.cpp", "f", "[INF]:[{pid}]:message"},
        {DIAG_VERBOSE_PROCESS, 0, DIAG_LOG_NONE, "a.cpp", "f", "[{exe}]:message"},
        {0x7E, 0, DIAG_LOG_TRC, "x/b.cpp", "g", "[TRC]:[{exe}]:[flashreviver]:[b.cpp:42]:[g()]:[{pid}]:message"},
    };
    for (const Case& c : cases) {
        // The second argument clears every bit the case does not set, so no option from an earlier
        // case leaks in.
        zr_diag_set_verbose_flags(c.flags, ~c.flags);
        zr_diag_log(c.ctx, c.level, c.file, 42, c.func, 0, 0, "message");
        std::string expected = replaceAll(c.expected, "{exe}", program_invocation_short_name);
        expected = replaceAll(expected, "{pid}", std::to_string(getpid()));
        EXPECT_EQ(expected, last()) << "flags " << std::hex << c.flags;
        EXPECT_EQ(c.level, s_records.back().level);
    }
}

// The time field needs a zone name of at most three characters to fit.
TEST_F(DiagRecordTest, TimeFieldOnlyWhenItFits)
{
    // TZ is saved so the test can put back the process's zone setting afterwards.
    const char* savedTz = std::getenv("TZ");
    const std::string saved = savedTz ? savedTz : "";
    zr_diag_set_verbose_flags(DIAG_VERBOSE_TIME | DIAG_VERBOSE_PID, 0);

    setenv("TZ", "UTC", 1);
    zr_diag_log(0, DIAG_LOG_INF, "a.cpp", 1, "f", 0, 0, "message");
    const std::regex withTime("\\[INF\\]:\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d UTC\\]:\\[\\d+\\]:message");
    EXPECT_TRUE(std::regex_match(last(), withTime)) << last();

    // A four-letter zone name leaves no room in the time field, so the whole field is dropped and
    // the pid remains.
    setenv("TZ", "ABCD-2", 1);
    zr_diag_log(0, DIAG_LOG_INF, "a.cpp", 1, "f", 0, 0, "message");
    EXPECT_EQ("[INF]:[" + std::to_string(getpid()) + "]:message", last());

    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

// A non-zero withError appends ": " and the code's text. Only trailing line feeds are stripped: a
// '\r' before them and inner line feeds stay.
TEST_F(DiagRecordTest, ErrorTextAndTrailingLineFeeds)
{
    struct Case {
        const char* message;
        int withError;
        ErrorCode code;
        const char* expected;
    };
    const Case cases[] = {
        {"opening", 1, ZR_ERR_DIAG_INVALID_CONTEXT, "opening: The diag context is invalid."},
        {"opening", 0, ZR_ERR_DIAG_INVALID_CONTEXT, "opening"},
        {"done\n\n", 0, 0, "done"},
        {"done\r\n", 0, 0, "done\r"},
        {"two\nlines\n", 0, 0, "two\nlines"},
        {"\n", 0, 0, ""},
    };
    for (const Case& c : cases) {
        zr_diag_log(0, DIAG_LOG_NONE, "a.cpp", 1, "f", c.withError, c.code, "%s", c.message);
        EXPECT_EQ(std::string(c.expected), last());
    }
    // An empty message with an error still gets the separator and the text for ZR_OK.
    zr_diag_log(0, DIAG_LOG_NONE, "a.cpp", 1, "f", 1, ZR_OK, "%s", "");
    EXPECT_EQ(std::string(": ") + zr_error_to_string(ZR_OK), last());
}

TEST_F(DiagRecordTest, RecordsAreCutAt8191Characters)
{
    const std::string big(9000, 'x');
    const std::string exact(MAX_RECORD, 'y');
    const std::string almost(MAX_RECORD - 1, 'z');

    // A long message under the preset options, with an error text asked for.
    zr_diag_set_verbose_flags(0x46, 0);
    // The 9000-character message is cut with the prefix intact. The error text that would follow
    // it is lost entirely.
    zr_diag_log(40, DIAG_LOG_ERR, "a.cpp", 1, "f", 1, ZR_ERR_DIAG_INVALID_CONTEXT, "%s", big.c_str());
    std::string record = last();
    EXPECT_EQ(MAX_RECORD, record.size());
    EXPECT_EQ(0u, record.find("[ERR]:["));
    EXPECT_EQ('x', record.back());
    EXPECT_EQ(std::string::npos, record.find("invalid"));

    zr_diag_set_verbose_flags(0, 0xFFFFFFFF);
    // An 8191-character message fills the record, so no part of the error text fits. One character
    // less leaves room only for the ':'.
    zr_diag_log(0, DIAG_LOG_NONE, "a.cpp", 1, "f", 1, ZR_ERR_DIAG_INVALID_CONTEXT, "%s", exact.c_str());
    EXPECT_EQ(exact, last());
    zr_diag_log(0, DIAG_LOG_NONE, "a.cpp", 1, "f", 1, ZR_ERR_DIAG_INVALID_CONTEXT, "%s", almost.c_str());
    EXPECT_EQ(almost + ":", last());

    // A prefix that is cut itself leaves no room for the message.
    const std::string longFile(9000, 'd');
    // "[INF]:[" takes 7 characters, so the file name is cut at 8184 and nothing after it is
    // written.
    zr_diag_set_verbose_flags(DIAG_VERBOSE_SOURCE, 0);
    zr_diag_log(0, DIAG_LOG_INF, longFile.c_str(), 1, "f", 1, ZR_ERR_DIAG_INVALID_CONTEXT, "message");
    EXPECT_EQ("[INF]:[" + longFile.substr(0, MAX_RECORD - 7), last());
}

// ZR_DIAG_LOG tests the context's level before evaluating its arguments, so count() runs only for
// records that pass.
TEST_F(DiagRecordTest, CallSiteTestsTheContextLevelBeforeFormatting)
{
    static int evaluated;
    evaluated = 0;
    auto count = [] { return ++evaluated; };

    zr_diag_set_loglevel(0, DIAG_LOG_WRN);
    ZR_DIAG_LOG(0, DIAG_LOG_INF, 0, 0, "suppressed %d", count());
    EXPECT_EQ(0, evaluated);
    EXPECT_TRUE(s_records.empty());
    ZR_DIAG_LOG(0, DIAG_LOG_WRN, 1, ZR_ERR_DIAG_INVALID_CONTEXT, "passed %d", count());
    EXPECT_EQ(1, evaluated);
    EXPECT_EQ("[WRN]:passed 1: The diag context is invalid.", last());

    // A context at level 0 still lets level-0 records through.
    zr_diag_set_loglevel(0, DIAG_LOG_NONE);
    ZR_DIAG_LOG(0, DIAG_LOG_ERR, 0, 0, "suppressed");
    ZR_DIAG_LOG(0, DIAG_LOG_NONE, 0, 0, "always");
    ASSERT_EQ(2u, s_records.size());
    EXPECT_EQ("always", last());
}

TEST_F(DiagRecordTest, BacktraceIsAPlainRecord)
{
    zr_diag_backtrace(0, DIAG_LOG_INF, "a.cpp", 1, "f");
    EXPECT_EQ("[INF]:Backtrace only supported for embedded builds!", last());
}

// Each line has four blanks, a four-digit hex offset, two groups of eight bytes and a 16-column
// text field. Line feeds separate the lines, with none after the last. A title's own trailing line
// feed is not doubled. Missing data or zero length leaves only the title.
TEST_F(DiagRecordTest, HexdumpLayout)
{
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    const std::string line0 = "    0000: 00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................";
    const std::string line1 = "    0010: 10 11 12 13                                       ....            ";
    ASSERT_EQ(DUMP_LINE - 1, line0.size());
    ASSERT_EQ(DUMP_LINE - 1, line1.size());

    // Only 0x20 to 0x7E print as themselves. 0x7f, 0x80, 0xff and '\n' become '.'.
    const uint8_t text[] = {'A', 'z', ' ', '~', 0x7f, 0x80, 0xff, '\n', '0'};
    const std::string textLine =
        "    0000: 41 7a 20 7e 7f 80 ff 0a  30                       Az ~....0       ";

    struct Case {
        uint32_t level;
        const char* title;
        const uint8_t* data;
        size_t len;
        std::string expected;
    };
    const Case cases[] = {
        {DIAG_LOG_NONE, "Title", data.data(), data.size(), "Title\n" + line0 + "\n" + line1},
        {DIAG_LOG_NONE, nullptr, data.data(), data.size(), line0 + "\n" + line1},
        {DIAG_LOG_ERR, nullptr, data.data(), 16, "[ERR]:\n" + line0},
        {DIAG_LOG_NONE, "Title\n", data.data(), 16, "Title\n" + line0},
        {DIAG_LOG_NONE, "Title", data.data(), 0, "Title"},
        {DIAG_LOG_NONE, "Title", nullptr, 16, "Title"},
        {DIAG_LOG_NONE, nullptr, text, sizeof text, textLine},
    };
    for (const Case& c : cases) {
        zr_diag_hexdump(0, c.level, "a.cpp", 1, "f", c.title, c.data, c.len);
        EXPECT_EQ(c.expected, last()) << (c.title ? c.title : "(no title)");
    }
}

// Only whole dump lines are written, each with room for the terminating NUL.
TEST_F(DiagRecordTest, HexdumpCoversTheWholeLinesThatFit)
{
    const std::vector<uint8_t> data(4096, 0x5a);
    struct Case {
        size_t titleLen; // 0: no title
        size_t lines;
    };
    const Case cases[] = {
        {0, 106},                               // 106 * 77 + 1 <= 8192
        {1, 106},                               // "t\n" leaves 8190
        {MAX_RECORD - 1 - DUMP_LINE, 1},        // the line ends on the last character
        {MAX_RECORD - DUMP_LINE, 0},            // one byte short
        {MAX_RECORD - 1, 0},                    // the line feed takes the last place
        {MAX_RECORD, 0},                        // the title's last character gives way to it
        {9000, 0},                              // a cut title
    };
    for (const Case& c : cases) {
        const std::string title(c.titleLen, 't');
        zr_diag_hexdump(0, DIAG_LOG_NONE, "a.cpp", 1, "f", c.titleLen ? title.c_str() : nullptr, data.data(),
                        data.size());
        const std::string record = last();
        EXPECT_LE(record.size(), MAX_RECORD) << c.titleLen;
        // A title longer than 8190 characters is cut there, one place before the bound.
        const size_t titlePart = std::min(c.titleLen, MAX_RECORD - 1);
        EXPECT_EQ(title.substr(0, titlePart), record.substr(0, titlePart)) << c.titleLen;
        // The dump follows the title and its line feed. Having no final line feed, it is lines ×
        // 77 − 1 long.
        const std::string dump = c.titleLen ? (record.size() > titlePart ? record.substr(titlePart + 1) : "")
                                            : record;
        EXPECT_EQ(c.lines ? c.lines * DUMP_LINE - 1 : 0, dump.size()) << c.titleLen;
        if (c.lines) {
            EXPECT_EQ("    " + std::string(c.lines == 106 ? "0690" : "0000") + ": 5a",
                      dump.substr((c.lines - 1) * DUMP_LINE, 12));
        }
    }
}

} // namespace
