// Where records go: standard error up to the console threshold (coloured only on
// a terminal), the event log for levels 0 to 3 whatever the threshold, and the
// errno value the caller had. openlog and syslog are replaced for the whole test
// program below, so the tests see the event log and write nothing to the system's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/diag_api.h"

namespace {

struct SyslogCall {
    int priority;
    std::string text;
};

struct SyslogSpy {
    int openCalls = 0;
    std::string ident;
    std::vector<SyslogCall> calls;
};

// A function-local static exists before the first openlog or syslog call, whenever the library
// makes it.
SyslogSpy& spy()
{
    static SyslogSpy s_spy;
    return s_spy;
}

void recordSyslog(int priority, const char* fmt, va_list ap)
{
    // The buffer is twice the 8192-byte record bound, so a formatted record is never cut here.
    char text[16384];
    std::vsnprintf(text, sizeof text, fmt, ap);
    spy().calls.push_back({priority, text});
}

} // namespace

// Counts opens and keeps the identifier. The tests expect exactly one open, named after the
// program.
extern "C" void openlog(const char* ident, int, int)
{
    ++spy().openCalls;
    spy().ident = ident != nullptr ? ident : "(null)";
}

extern "C" void syslog(int priority, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    recordSyslog(priority, fmt, ap);
    va_end(ap);
}

// The fortified form that syslog calls become with _FORTIFY_SOURCE.
extern "C" void __syslog_chk(int priority, int, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    recordSyslog(priority, fmt, ap);
    va_end(ap);
}

namespace {

// Bound on waiting for records to come out of the pseudo-terminal.
constexpr int PTY_READ_TIMEOUT_MS = 2000;

// Points standard error at another descriptor until restored.
class StderrRedirect {
public:
    // The duplicated original descriptor is what restore puts back.
    explicit StderrRedirect(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
    ~StderrRedirect() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        // Marking the saved descriptor gone lets the destructor run after an explicit restore
        // without acting twice.
        saved_ = -1;
    }

private:
    int saved_;
};

// Collects what the log writes to standard error in a temporary file.
class StderrCapture {
public:
    // redirect_ is built from file_'s descriptor, so file_ must be declared before it.
    StderrCapture() : file_(std::tmpfile()), redirect_(::fileno(file_)) {}
    ~StderrCapture() { std::fclose(file_); }
    std::string finish()
    {
        redirect_.restore();
        std::string text;
        char buf[4096];
        ::lseek(::fileno(file_), 0, SEEK_SET);
        for (ssize_t n; (n = ::read(::fileno(file_), buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

private:
    FILE* file_;
    StderrRedirect redirect_;
};

class DiagOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        spy().calls.clear();
        zr_diag_reset_loglevels();
        zr_diag_set_verbose_flags(0, 0xFFFFFFFF);
    }
    void TearDown() override
    {
        zr_diag_unregister_hook();
        zr_diag_reset_loglevels();
        zr_diag_set_console_loglevel(DIAG_LOG_WRN);
        zr_diag_set_verbose_flags(0x46, ~0x46u);
    }
};

TEST_F(DiagOutputTest, ConsoleThresholdAndEventLogLevels)
{
    const char* tags[] = {"", "[ERR]:", "[WRN]:", "[INF]:", "[DBG]:", "[TRC]:", ""};
    // Event log priorities by level: 0 → LOG_INFO, 1 → LOG_ERR, 2 → LOG_WARNING, 3 → LOG_INFO.
    const int priorities[] = {LOG_INFO, LOG_ERR, LOG_WARNING, LOG_INFO};
    constexpr uint32_t LEVELS = 7;

    // Threshold 0xFFFFFFFF lets all seven levels reach the console, including untagged level 6.
    // The event log gets levels 0 to 3 at every threshold, without the trailing line feed.
    for (uint32_t threshold : {0u, 2u, 3u, 5u, 0xFFFFFFFFu}) {
        spy().calls.clear();
        zr_diag_set_console_loglevel(threshold);
        StderrCapture capture;
        for (uint32_t level = 0; level < LEVELS; ++level)
            zr_diag_log(0, level, "a.cpp", 1, "f", 0, 0, "record %u\n", level);
        const std::string console = capture.finish();

        std::string expected;
        for (uint32_t level = 0; level < LEVELS && level <= threshold; ++level)
            expected += std::string(tags[level]) + "record " + std::to_string(level) + "\n";
        EXPECT_EQ(expected, console) << "threshold " << threshold;

        ASSERT_EQ(4u, spy().calls.size()) << "threshold " << threshold;
        for (uint32_t level = 0; level < 4; ++level) {
            EXPECT_EQ(priorities[level], spy().calls[level].priority & LOG_PRIMASK) << level;
            EXPECT_EQ(std::string(tags[level]) + "record " + std::to_string(level), spy().calls[level].text);
        }
    }
    EXPECT_EQ(1, spy().openCalls);
    EXPECT_EQ(program_invocation_short_name, spy().ident);
}

TEST_F(DiagOutputTest, ColoursOnlyOnATerminal)
{
    // A pseudo-terminal gives the log a real terminal on standard error, which is what turns
    // colours on.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(0, ::tcgetattr(slave, &raw));
    ::cfmakeraw(&raw);
    ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &raw));

    struct Case {
        uint32_t flags, level;
        std::string expected;
    };
    const Case cases[] = {
        {0, DIAG_LOG_ERR, "\x1b[91m[ERR]:m\x1b[0m\n"},
        {0, DIAG_LOG_WRN, "\x1b[95m[WRN]:m\x1b[0m\n"},
        {0, DIAG_LOG_INF, "\x1b[94m[INF]:m\x1b[0m\n"},
        {0, DIAG_LOG_DBG, "[DBG]:m\n"},
        {0, DIAG_LOG_TRC, "[TRC]:m\n"},
        {0, DIAG_LOG_NONE, "m\n"},
        {0, 6, "m\n"},
        {DIAG_VERBOSE_NO_COLOR, DIAG_LOG_ERR, "[ERR]:m\n"},
    };
    // Threshold 6 lets every case's level through to the console.
    zr_diag_set_console_loglevel(6);
    std::string expected;
    {
        StderrRedirect redirect(slave);
        for (const Case& c : cases) {
            zr_diag_set_verbose_flags(c.flags, ~c.flags);
            zr_diag_log(0, c.level, "a.cpp", 1, "f", 0, 0, "m");
            expected += c.expected;
        }
    }
    std::string got;
    pollfd pfd{master, POLLIN, 0};
    // The poll timeout bounds the wait if fewer bytes arrive than expected.
    while (got.size() < expected.size() && ::poll(&pfd, 1, PTY_READ_TIMEOUT_MS) > 0) {
        char buf[1024];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(expected, got);
    ::close(slave);
    ::close(master);
}

TEST_F(DiagOutputTest, WritersLeaveErrnoAsTheyFoundIt)
{
    zr_diag_set_console_loglevel(DIAG_LOG_TRC);
    zr_diag_set_verbose_flags(0x7F, 0);
    // The hook clobbers errno, so the check below shows each writer puts back the caller's value.
    zr_diag_register_hook([](uint32_t, const char*) { errno = ENOENT; });
    StderrCapture capture;
    for (uint32_t level = DIAG_LOG_NONE; level <= DIAG_LOG_TRC; ++level) {
        errno = EXDEV;
        zr_diag_log(0, level, "a.cpp", 1, "f", 1, ENOENT, "message");
        EXPECT_EQ(EXDEV, errno) << level;
        errno = EXDEV;
        zr_diag_hexdump(0, level, "a.cpp", 1, "f", "title", "abc", 3);
        EXPECT_EQ(EXDEV, errno) << level;
    }
    // A non-empty capture shows the console writer also ran under the restored-errno checks.
    EXPECT_FALSE(capture.finish().empty());
}

} // namespace
