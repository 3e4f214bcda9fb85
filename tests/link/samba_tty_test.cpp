#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

TEST(SambaTtyOpen, PortIsHeldExclusively)
{
    sim::Line line;
    SambaTty first;
    ASSERT_EQ(0, first.open(line.path()));
    if (geteuid() == 0)
        GTEST_SKIP() << "root is not bound by exclusive mode";
    SambaTty second;
    EXPECT_EQ(EBUSY, second.open(line.path()));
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

TEST_F(TtyTest, WrittenBytesReachTheUnitUnchanged)
{
    const uint8_t data[] = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x03};
    tty.setTimeout(1000);
    ASSERT_EQ(0, tty.writeExact(data, sizeof data));
    uint8_t got[sizeof data];
    ASSERT_EQ(sim::Line::Status::Ok, line.read(got, sizeof got, 1000));
    EXPECT_EQ(0, memcmp(data, got, sizeof data));

    line.write(data, sizeof data);
    ASSERT_EQ(0, tty.readExact(got, sizeof got));
    EXPECT_EQ(0, memcmp(data, got, sizeof data));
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
