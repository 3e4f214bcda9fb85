// Read-modify-write and status polls over the monitor link.
#include "chip/reg_access.h"

#include "link/samba_link.h"

namespace flash_reviver {

// Example: a register holding 0x1234, with clearBits 0xF0 and setBits 0x50, becomes 0x1254. Bits
// named in both masks end up set.
ErrorCode modifyWord(SambaLink& link, uint32_t address, uint32_t clearBits, uint32_t setBits)
{
    uint32_t value = 0;
    const ErrorCode rc = link.readWord(address, value);
    if (rc != ZR_OK)
        return rc;
    return link.writeWord(address, (value & ~clearBits) | setBits);
}

// A maxReads of 0 reads nothing and times out at once. There is no delay between reads, so the
// bound is a count of reads, not a time.
ErrorCode pollBitsSet(SambaLink& link, uint32_t address, uint32_t bits, uint32_t maxReads)
{
    for (uint32_t reads = 0; reads < maxReads; ++reads) {
        uint32_t value = 0;
        const ErrorCode rc = link.readWord(address, value);
        if (rc != ZR_OK)
            return rc;
        if ((value & bits) == bits)
            return ZR_OK;
    }
    return FR_ERR_TIMEOUT;
}

} // namespace flash_reviver
