/*
 * Owns one OpenSSL BIGNUM from construction until destroy or the destructor. If BN_new fails, bn
 * stays null and both rand and setWord return false.
 */
#include "crypto/BigNum.h"

#include <openssl/bn.h>

#include "base/zr_assert.h"

namespace zr {
namespace crypto {

BigNum::BigNum() : bn(BN_new()) {}

BigNum::BigNum(uint32_t word) : BigNum()
{
    bool r = setWord(word);
    ZR_ASSERT(r);
}

BigNum::~BigNum()
{
    destroy();
}

void BigNum::destroy()
{
    BN_free(bn);
    // Nulling the pointer lets the destructor run after destroy, because BN_free ignores null.
    bn = nullptr;
}

bool BigNum::rand(int bits, bool top, bool bottom)
{
    return bn != nullptr && BN_rand(bn, bits, top ? 1 : 0, bottom ? 1 : 0) != 0;
}

bool BigNum::setWord(uint32_t word)
{
    return bn != nullptr && BN_set_word(bn, word) == 1;
}

} // namespace crypto
} // namespace zr
