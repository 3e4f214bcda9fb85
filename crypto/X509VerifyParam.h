// Holder of one set of OpenSSL certificate verification parameters; a view of
// a store's own set does not own it.
#pragma once

#include <openssl/types.h>

namespace zr {
namespace crypto {

class X509VerifyParam {
public:
    // Wraps param without owning it; without one, owns a new empty set.
    explicit X509VerifyParam(X509_VERIFY_PARAM* param = nullptr);
    X509VerifyParam(X509VerifyParam&& other) noexcept;
    X509VerifyParam& operator=(X509VerifyParam&& other) noexcept;
    X509VerifyParam(const X509VerifyParam&) = delete;
    X509VerifyParam& operator=(const X509VerifyParam&) = delete;
    ~X509VerifyParam();

    // X509_V_FLAG_* bits added to the set: 1 on success, 0 on failure.
    int setFlags(unsigned long flags);

    X509_VERIFY_PARAM* get() const { return param; }
    bool isOwned() const { return owned; }

private:
    void release();

    X509_VERIFY_PARAM* param;
    bool owned;
};

} // namespace crypto
} // namespace zr
