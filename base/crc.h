// The CRC-32 step (reflected polynomial 0xEDB88320) without pre- or
// post-inversion: the standard CRC-32 of a buffer is
// ~crc_update(0xFFFFFFFF, buffer, length).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t len);
