// Holder of an ordered list of X.509 extensions, owned with its elements.
#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <vector>

#include "crypto/X509Extension.h"
#include "crypto/X509SubjectAltName.h"

namespace zr {
namespace crypto {

class X509ExtensionStack {
public:
    // Adopts stack with its elements; without one, holds an empty list.
    explicit X509ExtensionStack(STACK_OF(X509_EXTENSION)* stack = nullptr);
    X509ExtensionStack(X509ExtensionStack&& other) noexcept;
    X509ExtensionStack& operator=(X509ExtensionStack&& other) noexcept;
    X509ExtensionStack(const X509ExtensionStack&) = delete;
    X509ExtensionStack& operator=(const X509ExtensionStack&) = delete;
    ~X509ExtensionStack();

    void destroy();

    // Takes over a valid extension (the holder is emptied); refuses others.
    bool push(X509Extension& extension);
    // Copies of the valid extensions, in order; the list is not changed.
    std::vector<X509Extension> extensions() const;
    // The decoded subjectAltName of the list; an empty name list without one.
    X509SubjectAltName subjectAltName() const;

    STACK_OF(X509_EXTENSION)* get() const { return stack; }

private:
    STACK_OF(X509_EXTENSION)* stack;
};

} // namespace crypto
} // namespace zr
