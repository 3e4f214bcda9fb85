/*
 * Table-driven tests of the command-line parser, the console line reader and the recovery
 * confirmation. argv is built from strings, standard input is fed from a temporary file, and log
 * records and standard output are captured. After PARSE_OK the parser cases check the settings
 * globals, otherwise the logged error; reset_settings runs before and after so no case leaks
 * settings into the next. The reader cases pin trimming, a buffer too small, a missing line feed
 * and what stays unread; the confirmation cases pin the answer, the pending flag and the printed
 * prompts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/di2zaziruzo.h"
#include "tests/app/app_test_support.h"

namespace {

struct ParseCase {
    std::vector<std::string> args;
    ParseResult result;
    bool help;
    bool erase;
    int level;
    const char* device;
    const char* image;
    const char* log; // error record expected, or null
};

class ParseArgs : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgs, Table)
{
    const ParseCase& c = GetParam();
    // Mutable copies give parse_args char pointers into strings that outlive the call; the first
    // entry stands as the program name and a null ends the list, as in a real argv.
    std::vector<std::string> storage = c.args;
    storage.insert(storage.begin(), "vizezezazid");
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    apptest::LogCapture log;
    reset_settings();
    // argc leaves out the terminating null.
    EXPECT_EQ(c.result, parse_args(int(argv.size() - 1), argv.data()));
    if (c.result == PARSE_OK) {
        EXPECT_EQ(c.help, g_help);
        EXPECT_EQ(c.erase, g_erase_config);
        EXPECT_EQ(c.level, g_log_level);
        EXPECT_STREQ(c.device, g_device);
        EXPECT_STREQ(c.image, g_image);
    }
    if (c.log != nullptr) {
        EXPECT_TRUE(log.contains(DIAG_LOG_ERR, c.log)) << c.log;
    }
    reset_settings();
}

// The level is 2 unless -l is given; names match without regard to case, and "err" is accepted. An
// unknown option after -h still gives PARSE_OK with help, one before -h is the error, and "-h"
// right after -l is taken as its invalid argument.
const ParseCase kParseCases[] = {
    {{}, PARSE_OK, false, false, 2, nullptr, nullptr, nullptr},
    {{"COM3"}, PARSE_OK, false, false, 2, "COM3", nullptr, nullptr},
    {{"COM3", "image.bin", "-l", "debug"}, PARSE_OK, false, false, 2, "COM3", "image.bin", nullptr},
    {{"-l", "WARN", "--erase-config", "p"}, PARSE_OK, false, true, 2, "p", nullptr, nullptr},
    {{"-l", "err"}, PARSE_OK, false, false, 1, nullptr, nullptr, nullptr},
    {{"-l", "Error"}, PARSE_OK, false, false, 1, nullptr, nullptr, nullptr},
    {{"-l", "warning"}, PARSE_OK, false, false, 2, nullptr, nullptr, nullptr},
    {{"-l", "info"}, PARSE_OK, false, false, 3, nullptr, nullptr, nullptr},
    {{"-l", "DEBUG"}, PARSE_OK, false, false, 4, nullptr, nullptr, nullptr},
    {{"-l", "trace"}, PARSE_OK, false, false, 5, nullptr, nullptr, nullptr},
    {{"-h", "--bogus"}, PARSE_OK, true, false, 2, nullptr, nullptr, nullptr},
    {{"--erase-config", "--help"}, PARSE_OK, true, true, 2, nullptr, nullptr, nullptr},
    {{"--bogus", "-h"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Invalid option: --bogus"},
    {{"-"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Invalid option: -"},
    {{"--HELP"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Invalid option: --HELP"},
    {{"-l"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Missing argument for -l."},
    {{"-l", "warnings"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Invalid argument for -l: warnings."},
    {{"-l", "-h"}, PARSE_ERROR, false, false, 2, nullptr, nullptr, "Invalid argument for -l: -h."},
};

INSTANTIATE_TEST_SUITE_P(Dialogue, ParseArgs, ::testing::ValuesIn(kParseCases));

struct ReadCase {
    std::string input;
    int size;
    std::string answer;
    bool whole;
    std::string left; // what stays in standard input
};

class ReadConsoleLine : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadConsoleLine, Table)
{
    const ReadCase& c = GetParam();
    apptest::StdinFrom in(c.input);
    // Filled with 'x' so the string check proves a terminator was written.
    std::vector<char> buf(size_t(c.size), 'x');
    EXPECT_EQ(c.whole, read_console_line(buf.data(), c.size));
    EXPECT_STREQ(c.answer.c_str(), buf.data());
    EXPECT_EQ(c.left, in.rest());
}

// Blanks around the answer and a CR end are trimmed; a CR inside ends the answer and the rest of
// that line is consumed. At size 2 one character fits: " y" takes the blank, trims it to empty and
// leaves "y\n". A full buffer returns false and leaves the rest of the line, e.g. 250 p's at size
// 200 keep 199 and leave 51 plus the line feed. Empty input counts as whole; text without a line
// feed does not.
const ReadCase kReadCases[] = {
    {"COM3\n", 200, "COM3", true, ""},
    {"  \t/dev/ttyACM0 \t\r\nnext\n", 200, "/dev/ttyACM0", true, "next\n"},
    {"a b\rc\n", 200, "a b", true, ""},
    {"\n", 2, "", true, ""},
    {"y\n", 2, "y", false, "\n"},
    {"yes\n", 2, "y", false, "es\n"},
    {" y\n", 2, "", false, "y\n"},
    {"", 2, "", true, ""},
    {"", 200, "", true, ""},
    {"no line feed", 200, "no line feed", false, ""},
    {std::string(250, 'p') + "\n", 200, std::string(199, 'p'), false, std::string(51, 'p') + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Dialogue, ReadConsoleLine, ::testing::ValuesIn(kReadCases));

TEST(ReadConsoleLine, EndOfInputZeroesTheWholeBuffer)
{
    // At end of input every byte of buf is zeroed, not just the first.
    apptest::StdinFrom in("");
    char buf[8];
    memset(buf, 'x', sizeof buf);
    read_console_line(buf, sizeof buf);
    for (char c : buf)
        EXPECT_EQ(0, c);
}

struct ConfirmCase {
    std::string input;
    bool erase;
    bool yes;
    bool pending;
};

class ConfirmRecovery : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmRecovery, Table)
{
    const ConfirmCase& c = GetParam();
    apptest::StdinFrom in(c.input);
    testing::internal::CaptureStdout();
    // Starts opposite to the expected value, so the check proves confirm_recovery wrote it.
    bool pending = !c.pending;
    EXPECT_EQ(c.yes, confirm_recovery(c.erase, pending));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.pending, pending);
    if (c.erase) {
        // The disclaimer starts at offset 0 and the question closes the output.
        EXPECT_EQ(0u, out.find("I understand that by completing this operation all logs, reliability data,\n"));
        EXPECT_NE(std::string::npos, out.find("\n\nDo you really want to erase all user data [y/n]? \n"));
    } else {
        // Without erase the output is exactly the question and a line feed.
        EXPECT_EQ("Do you want to start the recovery procedure [y/n]? \n", out);
    }
}

// Only a first character y or Y confirms ("yes" does, " y" does not). pending stays false only for
// an empty line or no input; every other answer, yes or no, sets it true.
const ConfirmCase kConfirmCases[] = {
    {"y\n", false, true, true},   {"Y\n", false, true, true},   {"yes\n", false, true, true},
    {"\n", false, false, false},  {"n\n", false, false, true},  {" y\n", false, false, true},
    {"", false, false, false},    {"y\n", true, true, true},    {"no\n", true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Dialogue, ConfirmRecovery, ::testing::ValuesIn(kConfirmCases));

TEST(ConfirmRecovery, EraseDisclaimerIsTenLinesAndTheQuestion)
{
    apptest::StdinFrom in("n\n");
    testing::internal::CaptureStdout();
    bool pending = false;
    confirm_recovery(true, pending);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t question = out.find("\n\nDo you really");
    ASSERT_NE(std::string::npos, question);
    // Nine line feeds before the match, plus the first of its two, end ten disclaimer lines, then
    // a blank line comes before the question.
    EXPECT_EQ(9, std::count(out.begin(), out.begin() + long(question), '\n'));
}

} // namespace
