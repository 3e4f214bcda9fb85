// A 32-bit unsigned field stored most significant byte first, as the firmware
// image headers hold their integers.
#pragma once

#include <cstdint>

struct __attribute__((packed)) BigEndian32 {
    uint8_t bytes[4];

    uint32_t value() const
    {
        return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
               (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    }

    void set(uint32_t v)
    {
        bytes[0] = static_cast<uint8_t>(v >> 24);
        bytes[1] = static_cast<uint8_t>(v >> 16);
        bytes[2] = static_cast<uint8_t>(v >> 8);
        bytes[3] = static_cast<uint8_t>(v);
    }
};

static_assert(sizeof(BigEndian32) == 4, "BigEndian32 is a 4-byte field");
