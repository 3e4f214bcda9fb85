#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/samba_tty.h"
#include "tests/sim/Line.h"

using flash_reviver::SambaTty;

namespace {

class TtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(0, tty.open(line.path()));
    }
    sim::Line line;
    SambaTty tty;
};

} // namespace

TEST(SambaTtyOpen, NameWithoutSlashIsTriedUnderDev)
{
    struct Case {
        const char* name;
        ErrorCode expected;
    };
    // /dev/null opens but is no terminal: ENOTTY shows the /dev/ retry happened.
    const Case cases[] = {
        {"null", ENOTTY},
        {"no-such-port-for-link-tests", ENOENT},
        {"/no/such/dir/port", ENOENT},
    };
    for (const Case& c : cases) {
        SambaTty tty;
        EXPECT_EQ(c.expected, tty.open(c.name)) << c.name;
    }
}

// A regular file named like the device in the working directory opens, but is
// no terminal: the device under /dev/ is opened instead.
TEST(SambaTtyOpen, FileInWorkingDirectoryDoesNotHideTheDevice)
{
    char dir[] = "/tmp/tty_name_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string file = std::string(dir) + "/ptmx";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, chdir(dir));
    ErrorCode err;
    {
        SambaTty tty;
        err = tty.open("ptmx"); // /dev/ptmx: a terminal on every Linux
    }
    EXPECT_EQ(0, chdir(cwd));
    unlink(file.c_str());
    rmdir(dir);
    EXPECT_EQ(0, err);
}

// The exclusive flag is read back from the terminal itself, so that the check
// holds under root too, whom the kernel lets open an exclusive terminal again.
TEST(SambaTtyOpen, PortIsHeldExclusivelyUntilClosed)
{
    sim::Line line;
    ASSERT_FALSE(line.toolEndExclusive());
    {
        SambaTty first;
        ASSERT_EQ(0, first.open(line.path()));
        EXPECT_TRUE(line.toolEndExclusive());
        if (geteuid() != 0) {
            SambaTty second;
            EXPECT_EQ(EBUSY, second.open(line.path()));
        }
    }
    EXPECT_FALSE(line.toolEndExclusive());
}

// A port opens with the kernel's defaults for a new terminal (line editing,
// echo, XON/XOFF, CR/NL translation, signal characters); after open it is raw
// 115200 8N1 without any flow control.
TEST(SambaTtyOpen, PortIsSetRaw115200_8N1WithoutFlowControl)
{
    sim::Line line;
    termios before;
    ASSERT_TRUE(line.toolEndSettings(before));
    ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO) && (before.c_iflag & IXON))
        << "the line should start as the kernel makes a terminal";

    SambaTty tty;
    ASSERT_EQ(0, tty.open(line.path()));
    termios t;
    ASSERT_TRUE(line.toolEndSettings(t));
    const tcflag_t inputAltering = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
    EXPECT_EQ(0u, t.c_iflag & inputAltering) << std::hex << t.c_iflag;
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) << std::hex << t.c_lflag;
    EXPECT_EQ(tcflag_t(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) << std::hex << t.c_cflag;
    EXPECT_EQ(tcflag_t(CREAD | CLOCAL), t.c_cflag & (CREAD | CLOCAL));
    EXPECT_EQ(speed_t(B115200), cfgetispeed(&t));
    EXPECT_EQ(speed_t(B115200), cfgetospeed(&t));
}

TEST_F(TtyTest, ZeroLengthTransfersSucceedAtOnce)
{
    tty.setTimeout(0); // no limit: a wait would hang the test
    EXPECT_EQ(0, tty.readExact(nullptr, 0));
    EXPECT_EQ(0, tty.writeExact(nullptr, 0));
    EXPECT_EQ(0, tty.flush());
}

TEST_F(TtyTest, ReadReturnsWhatArrivedAndSilenceGivesZero)
{
    tty.setTimeout(50);
    uint8_t buf[16];
    uint32_t count = 99;
    EXPECT_EQ(0, tty.read(count, buf, sizeof buf));
    EXPECT_EQ(0u, count);

    line.write("abc");
    EXPECT_EQ(0, tty.read(count, buf, sizeof buf));
    EXPECT_EQ(3u, count);
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(buf), 3));

    line.write("0123456789");
    EXPECT_EQ(0, tty.read(count, buf, 4)); // never more than asked
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0, tty.read(count, buf, sizeof buf));
    EXPECT_EQ(6u, count);
}

TEST_F(TtyTest, ShortReadExactTimesOutAndConsumesWhatCame)
{
    line.write("\n\r");
    tty.setTimeout(100);
    uint8_t buf[131];
    EXPECT_EQ(FR_ERR_TIMEOUT, tty.readExact(buf, sizeof buf));
    EXPECT_EQ('\n', buf[0]);
    uint32_t count = 9;
    EXPECT_EQ(0, tty.read(count, buf, sizeof buf));
    EXPECT_EQ(0u, count);
}

// Every byte value, both ways, unchanged and not echoed back to the unit.
TEST_F(TtyTest, EveryByteValuePassesUnchangedBothWays)
{
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    tty.setTimeout(1000);
    ASSERT_EQ(0, tty.writeExact(data.data(), uint32_t(data.size())));
    std::vector<uint8_t> got(data.size());
    ASSERT_EQ(sim::Line::Status::Ok, line.read(got.data(), got.size(), 1000));
    EXPECT_EQ(data, got);

    line.write(data.data(), data.size());
    std::fill(got.begin(), got.end(), 0);
    ASSERT_EQ(0, tty.readExact(got.data(), uint32_t(got.size())));
    EXPECT_EQ(data, got);
    uint8_t extra = 0;
    EXPECT_EQ(sim::Line::Status::Timeout, line.readByte(extra, 100)) << "the port sent 0x" << std::hex << int(extra);
}

TEST_F(TtyTest, VanishedDeviceFailsAtOnceNotByTimeout)
{
    line.hangUp();
    tty.setTimeout(0); // without limit: only the hang-up can end these calls
    uint8_t buf[4];
    uint32_t count = 0;
    EXPECT_EQ(ENXIO, tty.read(count, buf, sizeof buf));
    EXPECT_EQ(ENXIO, tty.readExact(buf, sizeof buf));
}
