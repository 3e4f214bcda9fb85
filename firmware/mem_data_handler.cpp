/*
 * Serves the data_handler calls from a caller-owned byte buffer: init puts the three function
 * pointers in the leading data_handler, and each call casts that pointer back to the whole record.
 * Reads copy from any offset below len, and appends fill from len toward max_len, returning short
 * counts once the buffer is full. mem_data_pad and mem_data_end work on the record directly, to
 * reserve aligned space and to reach the byte past the held ones.
 */
#include "firmware/mem_data_handler.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "base/zr_assert.h"

static_assert(offsetof(mem_data_handler, ops) == 0, "a mem_data_handler is its data_handler");

namespace {

mem_data_handler* from(data_handler* handler)
{
    return reinterpret_cast<mem_data_handler*>(handler);
}

// Counts travel back as int: larger moves are cut to a short count.
uint32_t clampCount(uint32_t n)
{
    return n > static_cast<uint32_t>(INT_MAX) ? static_cast<uint32_t>(INT_MAX) : n;
}

} // namespace

void mem_data_handler_init(mem_data_handler* h, void* data, uint32_t len, uint32_t data_max_len)
{
    ZR_ASSERT(h);
    ZR_ASSERT(data_max_len == 0 || data);
    h->ops.get_len = mem_data_get_len;
    h->ops.read = mem_data_read;
    h->ops.write = mem_data_append;
    h->data = static_cast<uint8_t*>(data);
    // A len above capacity is cut down: len 300 with data_max_len 256 holds 256 bytes.
    h->len = len < data_max_len ? len : data_max_len;
    h->max_len = data_max_len;
}

void mem_data_handler_deinit(mem_data_handler* h)
{
    ZR_ASSERT(h);
    h->data = nullptr;
    h->len = 0;
    h->max_len = 0;
}

uint32_t mem_data_get_len(data_handler* handler)
{
    ZR_ASSERT(handler);
    return from(handler)->len;
}

int mem_data_read(data_handler* handler, void* buf, uint32_t offset, uint32_t len)
{
    ZR_ASSERT(handler);
    ZR_ASSERT(len == 0 || buf);
    mem_data_handler* h = from(handler);
    if (offset >= h->len)
        return 0;
    // The count is what is left past offset, capped by the request: with 100 bytes held, offset 90
    // and len 32 copies 10.
    uint32_t n = clampCount(h->len - offset < len ? h->len - offset : len);
    if (n != 0)
        memcpy(buf, h->data + offset, n);
    return static_cast<int>(n);
}

int mem_data_append(data_handler* handler, const void* buf, uint32_t len)
{
    ZR_ASSERT(handler);
    ZR_ASSERT(len == 0 || buf);
    mem_data_handler* h = from(handler);
    uint32_t room = h->max_len - h->len;
    uint32_t n = clampCount(room < len ? room : len);
    if (n != 0)
        memcpy(h->data + h->len, buf, n);
    h->len += n;
    return static_cast<int>(n);
}

int mem_data_pad(mem_data_handler* h, uint32_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return -1;
    uint64_t mask = static_cast<uint64_t>(alignment) - 1;
    // Rounds up in 64 bits so a len near 2^32 cannot wrap: len 5 with alignment 4 gives mask 3,
    // padded 8, and returns 3. The bytes gained keep whatever the buffer already held.
    uint64_t padded = (static_cast<uint64_t>(h->len) + mask) & ~mask;
    if (padded > h->max_len)
        return -1;
    uint32_t added = static_cast<uint32_t>(padded) - h->len;
    h->len = static_cast<uint32_t>(padded);
    return static_cast<int>(added);
}

uint8_t* mem_data_end(mem_data_handler* h)
{
    return h->data + h->len;
}
