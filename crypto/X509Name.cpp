/*
 * Owns one X509_NAME. Entries are appended from ASCII text, read back by NID, or printed whole
 * through a memory Bio with the caller's flags. Moves leave the source null, and destroy frees the
 * name.
 */
#include "crypto/X509Name.h"

#include <openssl/x509.h>

#include <climits>

#include "crypto/MemBio.h"

namespace zr {
namespace crypto {

namespace {

constexpr int NAME_TEXT_BUFFER = 256;

} // namespace

X509Name::X509Name(X509_NAME* name) : name(name != nullptr ? name : X509_NAME_new()) {}

X509Name::X509Name(X509Name&& other) noexcept : name(other.name)
{
    other.name = nullptr;
}

X509Name& X509Name::operator=(X509Name&& other) noexcept
{
    if (this != &other) {
        destroy();
        name = other.name;
        other.name = nullptr;
    }
    return *this;
}

X509Name::~X509Name()
{
    destroy();
}

void X509Name::destroy()
{
    X509_NAME_free(name);
    name = nullptr;
}

bool X509Name::addEntry(int nid, const std::string& value)
{
    // An empty value is treated as absent, so callers may pass every field.
    if (value.empty())
        return true;
    if (name == nullptr || value.size() > static_cast<size_t>(INT_MAX))
        return false;
    // Position -1 appends at the end and set 0 gives each entry its own RDN; MBSTRING_ASC takes
    // the bytes as ASCII.
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) != 0;
}

std::string X509Name::text(int nid) const
{
    char buffer[NAME_TEXT_BUFFER] = {};
    // X509_NAME_get_text_by_NID returns -1 when nid has no entry; the zeroed buffer is not read
    // then.
    if (name == nullptr || X509_NAME_get_text_by_NID(name, nid, buffer, sizeof(buffer)) < 0)
        return std::string();
    return std::string(buffer);
}

std::string X509Name::toString(unsigned long flags) const
{
    MemBio bio;
    // Indent 0; a result of 0 or less gives an empty string.
    if (name == nullptr || bio.get() == nullptr || X509_NAME_print_ex(bio.get(), name, 0, flags) <= 0)
        return std::string();
    return bio.contents();
}

} // namespace crypto
} // namespace zr
