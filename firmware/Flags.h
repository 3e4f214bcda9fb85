// Flag bits of the image reader, passed through the front ends and on to every
// data callback call.
#pragma once

#include <cstdint>

namespace firmware {

enum Flags : uint32_t {
    FLAG_REPORT = 0x01,               // write the report lines to the reader's stream
    FLAG_IGNORE_INCOMPATIBLE = 0x04,  // version, OEM, product and platform mismatches not fatal
    FLAG_IGNORE_HARDWARE = 0x08,      // hardware-ID list mismatch not fatal
    FLAG_ALLOW_UNSIGNED = 0x10,       // missing signature or failed key certificate not fatal
};

} // namespace firmware
