// Holder of one X.509 extension, made from an OpenSSL object or from a value
// in OpenSSL's extension configuration syntax ("critical,CA:TRUE").
#pragma once

#include <openssl/x509.h>

#include <string>

namespace zr {
namespace crypto {

class X509Extension {
public:
    // Adopts ext; without one, holds a new empty extension.
    explicit X509Extension(X509_EXTENSION* ext = nullptr);
    // A value OpenSSL rejects leaves an empty extension, which is not valid.
    X509Extension(int nid, const std::string& value);
    X509Extension(X509Extension&& other) noexcept;
    X509Extension& operator=(X509Extension&& other) noexcept;
    X509Extension(const X509Extension&) = delete;
    X509Extension& operator=(const X509Extension&) = delete;
    ~X509Extension();

    void destroy();

    // Holds an extension that names what it is.
    bool isValid() const;

    X509_EXTENSION* get() const { return ext; }
    // Hands the extension over; the holder is empty afterwards.
    X509_EXTENSION* release();

private:
    X509_EXTENSION* ext;
};

} // namespace crypto
} // namespace zr
