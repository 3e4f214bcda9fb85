// Growable in-memory byte stream.
#pragma once

#include <string>

#include "crypto/Bio.h"

namespace zr {
namespace crypto {

class MemBio : public Bio {
public:
    MemBio();
    // Starts with the bytes of data.
    explicit MemBio(const std::string& data);

    // Bytes held and not yet read.
    long size() const;
    // Copy of the bytes not yet read; they stay in the stream.
    std::string contents() const;
};

} // namespace crypto
} // namespace zr
