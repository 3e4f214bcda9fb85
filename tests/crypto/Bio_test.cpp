#include "crypto/Bio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "crypto/FileBio.h"
#include "crypto/MemBio.h"

namespace zr {
namespace crypto {
namespace {

TEST(MemBio, ContentsSizeAndReads)
{
    MemBio bio;
    EXPECT_EQ("", bio.contents());
    EXPECT_EQ(0, bio.size());

    size_t count = 99;
    ASSERT_TRUE(bio.write(count, "abc", 3));
    EXPECT_EQ(3u, count);
    EXPECT_EQ("abc", bio.contents());
    EXPECT_EQ(3, bio.size());

    char c = 0;
    ASSERT_TRUE(bio.read(count, &c, 1));
    EXPECT_EQ(1u, count);
    EXPECT_EQ('a', c);
    EXPECT_EQ("bc", bio.contents());
    EXPECT_EQ(2, bio.size());

    char rest[8];
    ASSERT_TRUE(bio.read(count, rest, sizeof(rest)));
    EXPECT_EQ(2u, count);
    count = 77;
    EXPECT_FALSE(bio.read(count, rest, sizeof(rest)));
    EXPECT_EQ(77u, count);
}

TEST(MemBio, ZeroLengthTransfersSucceedAndChangeNothing)
{
    MemBio bio("xy");
    size_t count = 5;
    EXPECT_TRUE(bio.read(count, nullptr, 0));
    EXPECT_EQ(0u, count);
    count = 5;
    EXPECT_TRUE(bio.write(count, nullptr, 0));
    EXPECT_EQ(0u, count);
    EXPECT_EQ("xy", bio.contents());
}

TEST(MemBio, ConstructedFromStrings)
{
    EXPECT_EQ("", MemBio("").contents());
    EXPECT_EQ(0, MemBio("").size());
    const std::string binary("a\0b", 3);
    EXPECT_EQ(binary, MemBio(binary).contents());
}

TEST(MemBio, ResetAndFlush)
{
    MemBio bio("abc");
    EXPECT_TRUE(bio.flush());
    EXPECT_TRUE(bio.reset());
    EXPECT_EQ(0, bio.size());
}

class FileBioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/filebio_testXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { remove(path.c_str()); }

    void put(const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string get()
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string path;
};

TEST_F(FileBioTest, OpenModes)
{
    put("hello");
    {
        FileBio bio(path);
        EXPECT_EQ(path, bio.getPath());
        ASSERT_TRUE(bio.openForAppendOnly());
        size_t count = 0;
        ASSERT_TRUE(bio.write(count, " world", 6));
    }
    EXPECT_EQ("hello world", get());
    {
        FileBio bio(path);
        ASSERT_TRUE(bio.openForReadWrite());
        size_t count = 0;
        ASSERT_TRUE(bio.write(count, "J", 1));
    }
    EXPECT_EQ("Jello world", get());
    {
        FileBio bio(path);
        ASSERT_TRUE(bio.openForWriteOnly());
    }
    EXPECT_EQ("", get());
}

TEST_F(FileBioTest, RewindStartsOverAndResetAnswersFalse)
{
    put("abc");
    FileBio bio(path);
    ASSERT_TRUE(bio.openForRead());
    char buf[4] = {};
    size_t count = 0;
    ASSERT_TRUE(bio.read(count, buf, 2));
    EXPECT_TRUE(bio.rewind());
    ASSERT_TRUE(bio.read(count, buf, 3));
    EXPECT_EQ(3u, count);
    EXPECT_EQ("abc", std::string(buf, 3));
    // A file stream answers reset with the seek result 0.
    EXPECT_FALSE(bio.reset());
}

TEST_F(FileBioTest, MissingFileAndUnopenedStream)
{
    remove(path.c_str());
    FileBio bio(path);
    EXPECT_FALSE(bio.openForRead());
    EXPECT_FALSE(bio.openForReadWrite());
    EXPECT_FALSE(bio.rewind());
    EXPECT_FALSE(bio.reset());
    char c;
    size_t count = 0;
    EXPECT_FALSE(bio.read(count, &c, 1));
    EXPECT_FALSE(bio.write(count, "x", 1));
}

} // namespace
} // namespace crypto
} // namespace zr
