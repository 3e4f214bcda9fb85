#include "crypto/MessageDigest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/ErrorCode.h"
#include "crypto/PKey.h"
#include "tests/crypto/TestKeys.h"

namespace zr {
namespace crypto {
namespace {

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

struct Vector {
    MessageDigest::Algorithm algorithm;
    const char* name;
    size_t size;
    const char* empty;
    const char* abc;
};

const Vector kVectors[] = {
    {MessageDigest::MD4, "MD4", 16, "31d6cfe0d16ae931b73c59d7e0c089c0",
     "a448017aaf21d8525fc10ae87aa6729d"},
    {MessageDigest::MD5, "MD5", 16, "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72"},
    {MessageDigest::SHA1, "SHA1", 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {MessageDigest::SHA256, "SHA256", 32,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {MessageDigest::SHA512, "SHA512", 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

class DigestVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(DigestVectors, KnownDigestsAndNames)
{
    const Vector& v = GetParam();
    MessageDigest md(v.algorithm);
    std::vector<uint8_t> out;

    ASSERT_EQ(ZR_OK, md.digest(out));
    EXPECT_EQ(v.size, out.size());
    EXPECT_EQ(v.empty, hex(out));
    // A finished object starts over: the second empty digest is the same.
    ASSERT_EQ(ZR_OK, md.digest(out));
    EXPECT_EQ(v.empty, hex(out));

    ASSERT_EQ(ZR_OK, md.digest(out, "abc", 3));
    EXPECT_EQ(v.abc, hex(out));

    // Bytes fed in pieces, one of them empty, give the same digest.
    ASSERT_EQ(ZR_OK, md.update("a", 1));
    ASSERT_EQ(ZR_OK, md.update(nullptr, 0));
    ASSERT_EQ(ZR_OK, md.update("bc", 2));
    ASSERT_EQ(ZR_OK, md.digest(out));
    EXPECT_EQ(v.abc, hex(out));

    EXPECT_STREQ(v.name, MessageDigest::algorithmName(v.algorithm));
    MessageDigest::Algorithm parsed = static_cast<MessageDigest::Algorithm>(-1);
    EXPECT_EQ(0, MessageDigest::algorithmFromName(parsed, v.name));
    EXPECT_EQ(v.algorithm, parsed);
    EXPECT_EQ(static_cast<int>(v.size), EVP_MD_get_size(MessageDigest::evpMd(v.algorithm)));
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, DigestVectors, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& info) {
                             return std::string(info.param.name);
                         });

TEST(MessageDigest, UpdateAfterDigestDropsEarlierBytes)
{
    MessageDigest md(MessageDigest::MD5);
    std::vector<uint8_t> out;
    ASSERT_EQ(ZR_OK, md.update("xyz", 3));
    ASSERT_EQ(ZR_OK, md.digest(out));
    ASSERT_EQ(ZR_OK, md.update("abc", 3));
    ASSERT_EQ(ZR_OK, md.digest(out));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out));
}

TEST(MessageDigest, ExplicitResetDropsFedBytes)
{
    MessageDigest md(MessageDigest::SHA1);
    std::vector<uint8_t> out;
    md.allowNonFips = true;
    ASSERT_EQ(ZR_OK, md.update("junk", 4));
    ASSERT_EQ(ZR_OK, md.reset());
    ASSERT_EQ(ZR_OK, md.digest(out, "abc", 3));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(out));
}

TEST(MessageDigest, CopyContinuesTheSourceDigest)
{
    MessageDigest md(MessageDigest::SHA256);
    ASSERT_EQ(ZR_OK, md.update("a", 1));
    MessageDigest copy(md);
    MessageDigest assigned(MessageDigest::MD4);
    assigned = md;
    EXPECT_EQ(MessageDigest::SHA256, assigned.getAlgorithm());

    std::vector<uint8_t> out;
    ASSERT_EQ(ZR_OK, copy.digest(out, "bc", 2));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex(out));
    ASSERT_EQ(ZR_OK, assigned.digest(out, "bc", 2));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex(out));
    // The source is untouched by its copies.
    ASSERT_EQ(ZR_OK, md.digest(out, "bc", 2));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex(out));
}

TEST(MessageDigest, CopyOfAnEmptyObjectStartsFresh)
{
    MessageDigest fresh(MessageDigest::MD5);
    MessageDigest target(MessageDigest::SHA1);
    ASSERT_EQ(ZR_OK, target.update("junk", 4));
    target = fresh;
    MessageDigest copy(fresh);

    std::vector<uint8_t> out;
    ASSERT_EQ(ZR_OK, target.digest(out, "abc", 3));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out));
    ASSERT_EQ(ZR_OK, copy.digest(out, "abc", 3));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(out));
}

TEST(MessageDigest, AlgorithmFromNameIsExact)
{
    for (const char* name : {"md5", "MD5X", "SHA", "", "SHA-256", " MD5"}) {
        MessageDigest::Algorithm out = MessageDigest::SHA512;
        EXPECT_EQ(EINVAL, MessageDigest::algorithmFromName(out, name)) << name;
        EXPECT_EQ(MessageDigest::SHA512, out) << name;
    }
}

TEST(MessageDigest, CreateKnownAndUnknownAlgorithms)
{
    std::unique_ptr<MessageDigest> out;
    EXPECT_EQ(EINVAL, MessageDigest::create(out, static_cast<MessageDigest::Algorithm>(7)));
    EXPECT_FALSE(out);

    ASSERT_EQ(0, MessageDigest::create(out, MessageDigest::SHA1));
    ASSERT_TRUE(out);
    MessageDigest* first = out.get();
    EXPECT_EQ(0, MessageDigest::create(out, static_cast<MessageDigest::Algorithm>(7)));
    EXPECT_EQ(first, out.get());

    ASSERT_EQ(0, MessageDigest::create(out, MessageDigest::MD4));
    EXPECT_EQ(MessageDigest::MD4, out->getAlgorithm());
    EXPECT_FALSE(out->isFinalized());
    EXPECT_FALSE(out->allowNonFips);
}

TEST(MessageDigest, UnknownAlgorithmHasTheNullDigest)
{
    EXPECT_EQ(EVP_md_null(), MessageDigest::evpMd(static_cast<MessageDigest::Algorithm>(5)));
    EXPECT_EQ(EVP_md_null(), MessageDigest::evpMd(static_cast<MessageDigest::Algorithm>(-1)));
}

TEST(MessageDigestDeathTest, NameOfUnknownAlgorithmAsserts)
{
    EXPECT_DEATH(MessageDigest::algorithmName(static_cast<MessageDigest::Algorithm>(9)),
                 "Assertion failed!");
}

class MessageDigestVerify : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rsaKey = new PKey(test::makeRsaKey(1024)); }
    static void TearDownTestSuite()
    {
        delete rsaKey;
        rsaKey = nullptr;
    }
    static PKey* rsaKey;
};

PKey* MessageDigestVerify::rsaKey = nullptr;

TEST_F(MessageDigestVerify, GoodAndBadSignatures)
{
    std::vector<uint8_t> sig = test::sign(rsaKey->get(), EVP_sha256(), "signed data");
    ASSERT_FALSE(sig.empty());

    MessageDigest md(MessageDigest::SHA256);
    ASSERT_EQ(ZR_OK, md.update("signed ", 7));
    ASSERT_EQ(ZR_OK, md.update("data", 4));
    EXPECT_EQ(ZR_OK, md.verify(sig, *rsaKey));
    EXPECT_TRUE(md.isFinalized());

    std::vector<uint8_t> bad = sig;
    bad[bad.size() / 2] ^= 0x01;
    ASSERT_EQ(ZR_OK, md.update("signed data", 11));
    EXPECT_EQ(CRYPTO_ERR_BAD_SIGNATURE, md.verify(bad, *rsaKey));
    EXPECT_TRUE(md.isFinalized());

    // After a verdict the next update starts a new digest.
    ASSERT_EQ(ZR_OK, md.update("signed data", 11));
    EXPECT_EQ(ZR_OK, md.verify(sig, *rsaKey));
}

TEST_F(MessageDigestVerify, VerifyAfterDigestChecksTheEmptyMessage)
{
    std::vector<uint8_t> sigEmpty = test::sign(rsaKey->get(), EVP_sha512(), "");
    ASSERT_FALSE(sigEmpty.empty());
    MessageDigest md(MessageDigest::SHA512);
    std::vector<uint8_t> out;
    ASSERT_EQ(ZR_OK, md.digest(out, "abc", 3));
    EXPECT_EQ(ZR_OK, md.verify(sigEmpty, *rsaKey));
}

TEST_F(MessageDigestVerify, EmptyKeyIsAnOpenSslFailure)
{
    std::vector<uint8_t> sig = test::sign(rsaKey->get(), EVP_sha256(), "data");
    MessageDigest md(MessageDigest::SHA256);
    ASSERT_EQ(ZR_OK, md.update("data", 4));
    EXPECT_EQ(CRYPTO_ERR_MESSAGE_DIGEST, md.verify(sig, PKey()));
    EXPECT_FALSE(md.isFinalized());
    // The next operation starts a new digest from nothing.
    ASSERT_EQ(ZR_OK, md.update("data", 4));
    EXPECT_EQ(ZR_OK, md.verify(sig, *rsaKey));
}

TEST_F(MessageDigestVerify, SignatureOverOtherDigestIsBad)
{
    std::vector<uint8_t> sig = test::sign(rsaKey->get(), EVP_sha1(), "data");
    MessageDigest md(MessageDigest::SHA256);
    ASSERT_EQ(ZR_OK, md.update("data", 4));
    EXPECT_EQ(CRYPTO_ERR_BAD_SIGNATURE, md.verify(sig, *rsaKey));
}

} // namespace
} // namespace crypto
} // namespace zr
