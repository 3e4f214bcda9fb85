/*
 * Computes MD4, MD5, SHA-1, SHA-256 or SHA-512 digests and checks signatures through one OpenSSL
 * EVP context per object. update, digest and verify call reset first when there is no context or
 * the last result was finalized, so a finished object starts a new message on its next use. Any
 * OpenSSL failure logs and drops the context, which the next call rebuilds. A successful copy
 * carries the context state along with allowNonFips and finalized.
 */
#include "crypto/MessageDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <new>

#include "base/diag_api.h"
#include "base/zr_assert.h"
#include "crypto/PKey.h"
#include "crypto/Providers.h"

namespace zr {
namespace crypto {

namespace {

// The index order must match the Algorithm enumerators, because names are looked up by value and
// values are looked up by index.
constexpr const char* kNames[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA512"};
constexpr int kAlgorithmCount = sizeof(kNames) / sizeof(kNames[0]);

bool isKnown(MessageDigest::Algorithm algorithm)
{
    return algorithm >= 0 && algorithm < kAlgorithmCount;
}

} // namespace

MessageDigest::MessageDigest(Algorithm algorithm) : algorithm(algorithm) {}

MessageDigest::MessageDigest(const MessageDigest& other) : algorithm(other.algorithm)
{
    if (other.ctx == nullptr)
        return;
    ctx = EVP_MD_CTX_new();
    // On a failed copy the new object keeps the algorithm but has no context, so its next use
    // starts a fresh digest.
    if (ctx != nullptr && EVP_MD_CTX_copy_ex(ctx, other.ctx) == 1) {
        allowNonFips = other.allowNonFips;
        finalized = other.finalized;
        return;
    }
    ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_MD_CTX_copy_ex() failed");
    dropContext();
}

MessageDigest& MessageDigest::operator=(const MessageDigest& other)
{
    if (this == &other)
        return *this;
    algorithm = other.algorithm;
    if (ctx == nullptr)
        ctx = EVP_MD_CTX_new();
    if (other.ctx != nullptr && ctx != nullptr && EVP_MD_CTX_copy_ex(ctx, other.ctx) == 1) {
        allowNonFips = other.allowNonFips;
        finalized = other.finalized;
        return *this;
    }
    if (other.ctx != nullptr)
        ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_MD_CTX_copy_ex() failed");
    dropContext();
    return *this;
}

MessageDigest::~MessageDigest()
{
    dropContext();
}

const char* MessageDigest::algorithmName(Algorithm algorithm)
{
    if (isKnown(algorithm))
        return kNames[algorithm];
    ZR_ASSERT(0);
    return "UNKNOWN";
}

// Exact, case-sensitive match: "SHA256" sets out to SHA256 and returns 0, while "sha256" returns
// EINVAL and leaves out unchanged.
int MessageDigest::algorithmFromName(Algorithm& out, const std::string& name)
{
    for (int i = 0; i < kAlgorithmCount; ++i) {
        if (name == kNames[i]) {
            out = static_cast<Algorithm>(i);
            return 0;
        }
    }
    return EINVAL;
}

const EVP_MD* MessageDigest::evpMd(Algorithm algorithm)
{
    switch (algorithm) {
    case MD4:
        return EVP_md4();
    case MD5:
        return EVP_md5();
    case SHA1:
        return EVP_sha1();
    case SHA256:
        return EVP_sha256();
    case SHA512:
        return EVP_sha512();
    }
    return EVP_md_null();
}

int MessageDigest::create(std::unique_ptr<MessageDigest>& out, Algorithm algorithm)
{
    if (isKnown(algorithm))
        out.reset(new (std::nothrow) MessageDigest(algorithm));
    return out ? 0 : EINVAL;
}

void MessageDigest::dropContext()
{
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
}

ErrorCode MessageDigest::reset()
{
    // Providers are loaded before any digest is initialized.
    loadProviders();
    if (ctx == nullptr)
        ctx = EVP_MD_CTX_new();
    else
        EVP_MD_CTX_reset(ctx);

    if (ctx == nullptr || EVP_DigestInit_ex(ctx, evpMd(algorithm), nullptr) != 1) {
        ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_DigestInit_ex(%s) failed.",
                    algorithmName(algorithm));
        dropContext();
    } else if (allowNonFips) {
        EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_NON_FIPS_ALLOW);
    }
    // finalized is cleared even when init failed; the null ctx then makes the next call retry.
    finalized = false;
    return ctx != nullptr ? ZR_OK : CRYPTO_ERR_MESSAGE_DIGEST;
}

ErrorCode MessageDigest::update(const void* data, size_t length)
{
    // A finalized or missing context starts a new message, so data fed after digest or verify is
    // not appended to the old one.
    if (finalized || ctx == nullptr) {
        ErrorCode rc = reset();
        if (rc != ZR_OK)
            return rc;
    }
    if (EVP_DigestUpdate(ctx, data, length) == 1)
        return ZR_OK;
    ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_DigestUpdate(%s) failed.",
                algorithmName(algorithm));
    dropContext();
    return CRYPTO_ERR_MESSAGE_DIGEST;
}

ErrorCode MessageDigest::digest(std::vector<uint8_t>& out, const void* data, size_t length)
{
    if (finalized || ctx == nullptr) {
        ErrorCode rc = reset();
        if (rc != ZR_OK)
            return rc;
    }
    // Null or empty data finalizes whatever update has fed so far.
    if (data != nullptr && length != 0) {
        ErrorCode rc = update(data, length);
        if (rc != ZR_OK)
            return rc;
    }

    // Example: SHA256 gives a size of 32, so the buffer is 33 bytes. The final call writes 32 of
    // them, and the result is resized to 32.
    int size = EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx));
    // One spare byte keeps the output pointer valid for a zero-length digest.
    std::vector<uint8_t> buffer(size > 0 ? static_cast<size_t>(size) + 1 : 1, 0);
    if (size < 0 || EVP_DigestFinal_ex(ctx, buffer.data(), nullptr) != 1) {
        ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_DigestFinal_ex(%s) failed.",
                    algorithmName(algorithm));
        dropContext();
        return CRYPTO_ERR_MESSAGE_DIGEST;
    }
    buffer.resize(static_cast<size_t>(size));
    out.swap(buffer);
    finalized = true;
    return ZR_OK;
}

// Checks signature with key over the bytes fed by update since the last reset. OpenSSL's 1 means a
// match, 0 a mismatch and a negative value an error.
ErrorCode MessageDigest::verify(const std::vector<uint8_t>& signature, const PKey& key)
{
    if (finalized || ctx == nullptr) {
        ErrorCode rc = reset();
        if (rc != ZR_OK)
            return rc;
    }
    int r = -1;
    // A length beyond unsigned int keeps r at -1, so it is handled as an OpenSSL error.
    if (signature.size() <= UINT_MAX)
        r = EVP_VerifyFinal(ctx, signature.data(), static_cast<unsigned int>(signature.size()),
                            key.get());
    if (r < 0) {
        ZR_DIAG_LOG(DIAG_CTX_LIBZR_CRYPTO, DIAG_LOG_ERR, 0, 0, "EVP_VerifyFinal(%s) failed.",
                    algorithmName(algorithm));
        dropContext();
        return CRYPTO_ERR_MESSAGE_DIGEST;
    }
    // Either verdict finalizes, so the next update begins a new message.
    finalized = true;
    return r == 0 ? CRYPTO_ERR_BAD_SIGNATURE : ZR_OK;
}

} // namespace crypto
} // namespace zr
