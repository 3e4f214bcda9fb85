// Holder of a decoded subjectAltName: the list of alternative names.
#pragma once

#include <openssl/types.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace zr {
namespace crypto {

class X509SubjectAltName {
public:
    // Adopts names with its elements; without one, holds an empty list.
    explicit X509SubjectAltName(GENERAL_NAMES* names = nullptr);
    X509SubjectAltName(X509SubjectAltName&& other) noexcept;
    X509SubjectAltName& operator=(X509SubjectAltName&& other) noexcept;
    X509SubjectAltName(const X509SubjectAltName&) = delete;
    X509SubjectAltName& operator=(const X509SubjectAltName&) = delete;
    ~X509SubjectAltName();

    void destroy();

    // The non-empty DNS names, in list order.
    std::vector<std::string> dnsNames() const;

    GENERAL_NAMES* get() const { return names; }

private:
    GENERAL_NAMES* names;
};

} // namespace crypto
} // namespace zr
