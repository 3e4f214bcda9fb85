// The receiver of an image's headers and partition data: (data, length, reader
// flags, current partition header). A non-zero result stops the reader and
// becomes its result. An empty callback is never called.
#pragma once

#include <cstdint>
#include <functional>

#include "base/ErrorCode.h"

namespace firmware {

struct PartHdr;

using DataCallback = std::function<ErrorCode(uint8_t* data, uint32_t len, uint32_t flags,
                                             const PartHdr* partHdr)>;

} // namespace firmware
