/*
 * Owns an OpenSSL stack of GENERAL_NAME entries and lists its DNS entries as strings. Destruction
 * or move-assignment frees each entry and then the stack. A move hands the stack pointer over and
 * leaves the source null, so only one holder frees it.
 */
#include "crypto/X509SubjectAltName.h"

namespace zr {
namespace crypto {

// A null argument is replaced by a new empty stack, so a default-built holder starts with a list
// of its own.
X509SubjectAltName::X509SubjectAltName(GENERAL_NAMES* names)
    : names(names != nullptr ? names : sk_GENERAL_NAME_new_null())
{
}

X509SubjectAltName::X509SubjectAltName(X509SubjectAltName&& other) noexcept : names(other.names)
{
    other.names = nullptr;
}

X509SubjectAltName& X509SubjectAltName::operator=(X509SubjectAltName&& other) noexcept
{
    if (this != &other) {
        destroy();
        names = other.names;
        other.names = nullptr;
    }
    return *this;
}

X509SubjectAltName::~X509SubjectAltName()
{
    destroy();
}

void X509SubjectAltName::destroy()
{
    // Frees each element with GENERAL_NAME_free and then the stack. Setting names to null turns a
    // second destroy, such as the destructor after an explicit call, into a no-op.
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    names = nullptr;
}

std::vector<std::string> X509SubjectAltName::dnsNames() const
{
    std::vector<std::string> out;
    // OpenSSL counts a null stack, as after a move, as -1 entries, so the loop then runs zero
    // times.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name == nullptr || name->type != GEN_DNS)
            continue;
        // Entries of any type other than DNS are skipped, and so are empty DNS strings. The string
        // is built from the explicit length, so embedded NUL bytes are kept rather than ending the
        // name early.
        const int len = ASN1_STRING_length(name->d.dNSName);
        if (len <= 0)
            continue;
        out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                         static_cast<size_t>(len));
    }
    return out;
}

} // namespace crypto
} // namespace zr
