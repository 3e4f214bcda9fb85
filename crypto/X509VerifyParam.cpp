/*
 * Wraps an X509_VERIFY_PARAM that is either borrowed, such as a store's own set, or allocated
 * here, and frees it only when it was allocated here. The owned flag travels with the pointer on
 * moves, so one holder at most frees an owned set.
 */
#include "crypto/X509VerifyParam.h"

#include <openssl/x509_vfy.h>

namespace zr {
namespace crypto {

// Inside the initializer, param names the argument and not the member, so a null argument both
// allocates a new set and marks it owned.
X509VerifyParam::X509VerifyParam(X509_VERIFY_PARAM* param)
    : param(param != nullptr ? param : X509_VERIFY_PARAM_new()), owned(param == nullptr)
{
}

X509VerifyParam::X509VerifyParam(X509VerifyParam&& other) noexcept
    : param(other.param), owned(other.owned)
{
    other.param = nullptr;
    other.owned = false;
}

X509VerifyParam& X509VerifyParam::operator=(X509VerifyParam&& other) noexcept
{
    if (this != &other) {
        release();
        param = other.param;
        owned = other.owned;
        other.param = nullptr;
        other.owned = false;
    }
    return *this;
}

X509VerifyParam::~X509VerifyParam()
{
    release();
}

void X509VerifyParam::release()
{
    if (owned && param != nullptr)
        X509_VERIFY_PARAM_free(param);
    param = nullptr;
    owned = false;
}

// With no set, as after a move or a failed allocation, this reports failure as 0 without calling
// OpenSSL.
int X509VerifyParam::setFlags(unsigned long flags)
{
    if (param == nullptr)
        return 0;
    return X509_VERIFY_PARAM_set_flags(param, flags);
}

} // namespace crypto
} // namespace zr
