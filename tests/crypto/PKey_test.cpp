#include "crypto/PKey.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "crypto/MemBio.h"
#include "tests/crypto/TestKeys.h"

namespace zr {
namespace crypto {
namespace {

class PKeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rsa = new PKey(test::makeRsaKey(1024)); }
    static void TearDownTestSuite()
    {
        delete rsa;
        rsa = nullptr;
    }
    static PKey* rsa;
};

PKey* PKeyTest::rsa = nullptr;

TEST_F(PKeyTest, BitsIsTheRsaSizeOnly)
{
    EXPECT_EQ(1024, rsa->bits());
    EXPECT_EQ(0, PKey().bits());
    EXPECT_EQ(0, PKey(test::makeEcKey()).bits());
}

TEST_F(PKeyTest, WriteAndReadBackWithAndWithoutPassword)
{
    struct Case {
        const char* password;
        const char* pemLabel;
    };
    for (const Case& c : {Case{"", "-----BEGIN PRIVATE KEY-----"},
                          Case{"s3cret", "-----BEGIN ENCRYPTED PRIVATE KEY-----"}}) {
        MemBio bio;
        ASSERT_TRUE(rsa->writePrivateKey(bio, c.password)) << c.password;
        EXPECT_EQ(0u, bio.contents().find(c.pemLabel)) << c.password;

        MemBio copy(bio.contents());
        PKey back;
        ASSERT_TRUE(back.readPrivateKey(copy, c.password)) << c.password;
        EXPECT_EQ(1024, back.bits());
        EXPECT_EQ(1, EVP_PKEY_eq(back.get(), rsa->get()));
    }
}

TEST_F(PKeyTest, WrongPasswordFails)
{
    MemBio bio;
    ASSERT_TRUE(rsa->writePrivateKey(bio, "right"));
    MemBio wrong(bio.contents());
    PKey key;
    EXPECT_FALSE(key.readPrivateKey(wrong, "wrong"));
    MemBio none(bio.contents());
    EXPECT_FALSE(key.readPrivateKey(none, ""));
    EXPECT_EQ(0, key.bits());
}

TEST_F(PKeyTest, EmptyKeyCannotBeWritten)
{
    MemBio bio;
    EXPECT_FALSE(PKey().writePrivateKey(bio, ""));
}

TEST_F(PKeyTest, FileRoundTripAndMissingFile)
{
    char path[] = "/tmp/pkey_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    ASSERT_TRUE(rsa->writePrivateKeyFile(path, "pw"));
    PKey back;
    EXPECT_TRUE(back.readPrivateKeyFile(path, "pw"));
    EXPECT_EQ(1, EVP_PKEY_eq(back.get(), rsa->get()));
    remove(path);

    EXPECT_FALSE(back.readPrivateKeyFile(path, "pw"));
    EXPECT_FALSE(rsa->writePrivateKeyFile("/nonexistent-dir/key.pem", ""));
}

TEST_F(PKeyTest, SetRsaTakesItsOwnReference)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA* r = EVP_PKEY_get1_RSA(rsa->get());
    ASSERT_NE(nullptr, r);
    PKey key;
    EXPECT_TRUE(key.setRsa(r));
    RSA_free(r);
#pragma GCC diagnostic pop
    EXPECT_EQ(1024, key.bits());
}

TEST_F(PKeyTest, MoveHandsOverTheKey)
{
    PKey a(test::makeRsaKey(1024));
    EVP_PKEY* raw = a.get();
    PKey b(std::move(a));
    EXPECT_EQ(raw, b.get());
    PKey c;
    c = std::move(b);
    EXPECT_EQ(raw, c.get());
    EXPECT_EQ(1024, c.bits());
}

TEST(PKeyPassphrase, CopiesAtMostTheBufferWithoutTerminator)
{
    struct Case {
        std::string password;
        int size;
        int expected;
        const char* bytes;
    };
    const Case cases[] = {
        {"secret", 16, 6, "secret##########"},
        {"secret", 4, 4, "secr############"},
        {"", 16, 0, "################"},
        {"secret", 0, 0, "################"},
        {"secret", -5, 0, "################"},
    };
    for (const Case& c : cases) {
        char buf[16];
        memset(buf, '#', sizeof(buf));
        std::string password = c.password;
        EXPECT_EQ(c.expected, PKey::passphraseCallback(buf, c.size, 1, &password));
        EXPECT_EQ(std::string(c.bytes, 16), std::string(buf, 16));
    }
}

} // namespace
} // namespace crypto
} // namespace zr
