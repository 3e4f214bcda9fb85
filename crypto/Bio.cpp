/*
 * Wraps one OpenSSL BIO that a subclass creates, and the destructor frees it. read and write turn
 * OpenSSL's ex calls into a boolean plus a byte count.
 */
#include "crypto/Bio.h"

#include <openssl/bio.h>

namespace zr {
namespace crypto {

Bio::~Bio()
{
    if (bio != nullptr)
        BIO_free(bio);
    bio = nullptr;
}

bool Bio::read(size_t& count, void* buffer, size_t length)
{
    if (length == 0) {
        count = 0;
        return true;
    }
    size_t done = 0;
    // A call that moves zero bytes counts as failure, so count is set only when data actually
    // moved.
    if (bio == nullptr || BIO_read_ex(bio, buffer, length, &done) != 1 || done == 0)
        return false;
    count = done;
    return true;
}

bool Bio::write(size_t& count, const void* data, size_t length)
{
    if (length == 0) {
        count = 0;
        return true;
    }
    size_t done = 0;
    // Same rule as read: writing zero bytes is a failure.
    if (bio == nullptr || BIO_write_ex(bio, data, length, &done) != 1 || done == 0)
        return false;
    count = done;
    return true;
}

bool Bio::flush()
{
    return bio != nullptr && BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, nullptr) == 1;
}

bool Bio::reset()
{
    // A file stream without an open file would seek a null FILE.
    if (bio == nullptr || (BIO_method_type(bio) == BIO_TYPE_FILE && !BIO_get_init(bio)))
        return false;
    return BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr) == 1;
}

} // namespace crypto
} // namespace zr
