#include "crypto/BigNum.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

namespace zr {
namespace crypto {
namespace {

TEST(BigNum, SetWord)
{
    BigNum n(0x12345678u);
    EXPECT_EQ(0x12345678u, BN_get_word(n.get()));
    EXPECT_TRUE(n.setWord(0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFFu, BN_get_word(n.get()));
    EXPECT_TRUE(BN_is_zero(BigNum().get()));
}

TEST(BigNum, RandTopAndBottomBits)
{
    struct Case {
        bool top;
        bool bottom;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        for (int round = 0; round < 16; ++round) {
            BigNum n;
            ASSERT_TRUE(n.rand(64, c.top, c.bottom));
            EXPECT_EQ(64, BN_num_bits(n.get()));
            if (c.top) {
                EXPECT_TRUE(BN_is_bit_set(n.get(), 62));
            }
            if (c.bottom) {
                EXPECT_TRUE(BN_is_odd(n.get()));
            }
        }
    }
}

TEST(BigNum, DestroyClearsTheField)
{
    BigNum n(1);
    n.destroy();
    EXPECT_EQ(nullptr, n.get());
    EXPECT_FALSE(n.setWord(2));
}

} // namespace
} // namespace crypto
} // namespace zr
