// Holder of one X.509 distinguished name, rendered as text with the caller's
// print flags.
#pragma once

#include <openssl/types.h>

#include <string>

namespace zr {
namespace crypto {

class X509Name {
public:
    // Adopts name; without one, holds a new empty name.
    explicit X509Name(X509_NAME* name = nullptr);
    X509Name(X509Name&& other) noexcept;
    X509Name& operator=(X509Name&& other) noexcept;
    X509Name(const X509Name&) = delete;
    X509Name& operator=(const X509Name&) = delete;
    ~X509Name();

    void destroy();

    // Appends an entry; an empty value adds nothing and succeeds.
    bool addEntry(int nid, const std::string& value);
    // The first entry of nid, at most 255 bytes; empty when there is none.
    std::string text(int nid) const;
    // The whole name as X509_NAME_print_ex writes it with flags (XN_FLAG_*).
    std::string toString(unsigned long flags) const;

    X509_NAME* get() const { return name; }

private:
    X509_NAME* name;
};

} // namespace crypto
} // namespace zr
