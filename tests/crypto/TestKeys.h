// Keys and signatures made on the fly for the crypto tests.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zr {
namespace crypto {
namespace test {

// A fresh RSA key of the given size (owned by the caller).
inline EVP_PKEY* makeRsaKey(unsigned bits)
{
    return EVP_RSA_gen(bits);
}

inline EVP_PKEY* makeEcKey()
{
    return EVP_EC_gen("P-256");
}

// Signature of message with key over the given digest.
inline std::vector<uint8_t> sign(EVP_PKEY* key, const EVP_MD* md, const std::string& message)
{
    std::vector<uint8_t> sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    if (ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, sig.data(), &len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1)
            sig.resize(len);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

} // namespace test
} // namespace crypto
} // namespace zr
