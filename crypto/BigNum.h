// Holder of one OpenSSL arbitrary-size integer (random certificate serial numbers).
#pragma once

#include <openssl/types.h>

#include <cstdint>

namespace zr {
namespace crypto {

class BigNum {
public:
    BigNum();
    explicit BigNum(uint32_t word);
    BigNum(const BigNum&) = delete;
    BigNum& operator=(const BigNum&) = delete;
    ~BigNum();

    void destroy();

    // bits random bits; top false sets the top bit, top true the top two; bottom true makes it odd.
    bool rand(int bits, bool top, bool bottom);
    bool setWord(uint32_t word);

    BIGNUM* get() const { return bn; }

private:
    BIGNUM* bn;
};

} // namespace crypto
} // namespace zr
