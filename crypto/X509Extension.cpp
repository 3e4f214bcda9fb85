/*
 * Owns one X509_EXTENSION: adopted, built from a NID and a configuration value, or new and empty.
 * Moves and release pass the pointer on and leave this holder null. isValid tells a real extension
 * from the empty placeholder, and X509ExtensionStack relies on it to refuse values OpenSSL
 * rejected.
 */
#include "crypto/X509Extension.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zr {
namespace crypto {

// A null result from X509V3_EXT_conf_nid is replaced by an empty extension, so get is non-null
// unless allocation fails.
X509Extension::X509Extension(X509_EXTENSION* ext) : ext(ext != nullptr ? ext : X509_EXTENSION_new()) {}

// No certificate context or database, so values that need one, such as key identifiers, fail here.
X509Extension::X509Extension(int nid, const std::string& value)
    : X509Extension(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str()))
{
}

X509Extension::X509Extension(X509Extension&& other) noexcept : ext(other.ext)
{
    other.ext = nullptr;
}

X509Extension& X509Extension::operator=(X509Extension&& other) noexcept
{
    if (this != &other) {
        destroy();
        ext = other.ext;
        other.ext = nullptr;
    }
    return *this;
}

X509Extension::~X509Extension()
{
    destroy();
}

void X509Extension::destroy()
{
    X509_EXTENSION_free(ext);
    ext = nullptr;
}

bool X509Extension::isValid() const
{
    if (ext == nullptr)
        return false;
    // A new empty extension carries the empty object, which names nothing.
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(ext);
    return object != nullptr && OBJ_length(object) != 0;
}

X509_EXTENSION* X509Extension::release()
{
    X509_EXTENSION* taken = ext;
    // Cleared so the destructor cannot free what the caller now owns.
    ext = nullptr;
    return taken;
}

} // namespace crypto
} // namespace zr
