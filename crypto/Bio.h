// Holder of one OpenSSL byte stream; MemBio and FileBio create the stream.
#pragma once

#include <openssl/types.h>

#include <cstddef>

namespace zr {
namespace crypto {

class Bio {
public:
    Bio(const Bio&) = delete;
    Bio& operator=(const Bio&) = delete;
    virtual ~Bio();

    // True with count set when at least one byte moved; length 0 moves nothing and succeeds.
    bool read(size_t& count, void* buffer, size_t length);
    bool write(size_t& count, const void* data, size_t length);
    bool flush();
    // A memory stream answers true; a file stream answers false even on success (use rewind).
    bool reset();

    BIO* get() const { return bio; }

protected:
    explicit Bio(BIO* bio) : bio(bio) {}

    BIO* bio;
};

} // namespace crypto
} // namespace zr
