// Register idioms of the chip bring-ups, built from the link's word accesses:
// read-modify-write and a bounded wait for status bits.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"

namespace flash_reviver {

class SambaLink;

// reg := (reg AND NOT clearBits) OR setBits: one read, then one write of the
// changed value; the write is skipped when the read fails.
ErrorCode modifyWord(SambaLink& link, uint32_t address, uint32_t clearBits, uint32_t setBits);

// Level (0 or 1) of pin n in a PIO_PDSR word.
inline uint32_t pinLevel(uint32_t levels, unsigned n)
{
    return (levels >> n) & 1u;
}

// Reads address back to back until all of bits read set; FR_ERR_TIMEOUT once
// maxReads reads have not shown them, or the code of a failing read.
ErrorCode pollBitsSet(SambaLink& link, uint32_t address, uint32_t bits, uint32_t maxReads);

} // namespace flash_reviver
