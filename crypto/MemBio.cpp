/*
 * Memory-backed OpenSSL BIO. BIO_CTRL_INFO answers the count of unread bytes and, when given a
 * pointer, where they start; size and contents both rely on it.
 */
#include "crypto/MemBio.h"

#include <openssl/bio.h>

namespace zr {
namespace crypto {

MemBio::MemBio() : Bio(BIO_new(BIO_s_mem())) {}

MemBio::MemBio(const std::string& data) : MemBio()
{
    size_t written = 0;
    (void)write(written, data.data(), data.size());
}

long MemBio::size() const
{
    if (bio == nullptr)
        return 0;
    long n = BIO_ctrl(bio, BIO_CTRL_INFO, 0, nullptr);
    return n > 0 ? n : 0;
}

std::string MemBio::contents() const
{
    if (bio == nullptr)
        return std::string();
    char* data = nullptr;
    long n = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    if (n <= 0 || data == nullptr)
        return std::string();
    return std::string(data, static_cast<size_t>(n));
}

} // namespace crypto
} // namespace zr
