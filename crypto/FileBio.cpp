/*
 * Binds a file-type OpenSSL BIO to a path at construction. One of the open calls must succeed
 * before reads, writes or rewind. Each open passes BIO_CLOSE, so the file is closed when the
 * stream is freed.
 */
#include "crypto/FileBio.h"

#include <openssl/bio.h>

namespace zr {
namespace crypto {

FileBio::FileBio(const std::string& path) : Bio(BIO_new(BIO_s_file())), path(path) {}

bool FileBio::open(int flags)
{
    if (bio == nullptr)
        return false;
    return BIO_ctrl(bio, BIO_C_SET_FILENAME, flags, const_cast<char*>(path.c_str())) != 0;
}

bool FileBio::openForRead()
{
    return open(BIO_CLOSE | BIO_FP_READ);
}

bool FileBio::openForReadWrite()
{
    return open(BIO_CLOSE | BIO_FP_READ | BIO_FP_WRITE);
}

bool FileBio::openForWriteOnly()
{
    return open(BIO_CLOSE | BIO_FP_WRITE);
}

bool FileBio::openForAppendOnly()
{
    return open(BIO_CLOSE | BIO_FP_APPEND);
}

bool FileBio::rewind()
{
    // Without an open file OpenSSL would seek a null FILE.
    if (bio == nullptr || !BIO_get_init(bio))
        return false;
    // A file stream's reset answers with its seek result, which is 0 on success, hence the
    // inverted test.
    return BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr) == 0;
}

} // namespace crypto
} // namespace zr
