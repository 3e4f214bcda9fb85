// One message digest at a time (MD4, MD5, SHA1, SHA256, SHA512) over OpenSSL's
// EVP interface, with a signature check over the bytes fed so far. A finished
// object starts a new digest on its next update, digest or verify.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorCode.h"

namespace zr {
namespace crypto {

class PKey;

class MessageDigest {
public:
    enum Algorithm : int32_t {
        MD4 = 0,
        MD5 = 1,
        SHA1 = 2,
        SHA256 = 3,
        SHA512 = 4,
    };

    explicit MessageDigest(Algorithm algorithm);
    MessageDigest(const MessageDigest& other);
    MessageDigest& operator=(const MessageDigest& other);
    ~MessageDigest();

    static const char* algorithmName(Algorithm algorithm);
    // 0 and out set on an exact match, 22 (EINVAL) and out untouched otherwise.
    static int algorithmFromName(Algorithm& out, const std::string& name);
    static const EVP_MD* evpMd(Algorithm algorithm);
    // Replaces out's object for a known algorithm; 0 when out then holds one, else 22.
    static int create(std::unique_ptr<MessageDigest>& out, Algorithm algorithm);

    ErrorCode reset();
    ErrorCode update(const void* data, size_t length);
    ErrorCode digest(std::vector<uint8_t>& out, const void* data = nullptr, size_t length = 0);
    ErrorCode verify(const std::vector<uint8_t>& signature, const PKey& key);

    Algorithm getAlgorithm() const { return algorithm; }
    bool isFinalized() const { return finalized; }

    // Lets the digest run outside FIPS mode; takes effect at the next (re)initialisation.
    bool allowNonFips = false;

private:
    Algorithm algorithm;
    bool finalized = false;
    EVP_MD_CTX* ctx = nullptr;

    void dropContext();
};

} // namespace crypto
} // namespace zr
