// One-shot reader calls over an image held whole in memory. The view owns
// nothing; the bytes must stay unchanged during a call.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"
#include "firmware/DataCallback.h"

namespace firmware {

class ImageView {
public:
    ImageView(uint8_t* data, uint32_t size) : data(data), size(size) {}

    // Headers, compatibility, every partition's MD5 and the image MD5.
    ErrorCode validate(uint32_t flags) const;
    // Every partition's data to cb, in place; only the lengths are checked.
    ErrorCode processParts(uint32_t flags, const DataCallback& cb) const;
    // The signature path alone; no callback.
    ErrorCode verifySignature(uint32_t flags) const;

    uint8_t* data;
    uint32_t size;
};

} // namespace firmware
