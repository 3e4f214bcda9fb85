#include "firmware/api.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/zr_assert.h"

namespace {

constexpr uint32_t align8(uint32_t x)
{
    return (x + 7u) & ~7u;
}

constexpr uint32_t align1K(uint32_t x)
{
    return (x + (BUNDLE_ALIGN - 1)) & ~(BUNDLE_ALIGN - 1);
}

// 64-bit variant for sums that may leave the 32-bit range.
constexpr uint64_t align1K64(uint64_t x)
{
    return (x + (BUNDLE_ALIGN - 1)) & ~static_cast<uint64_t>(BUNDLE_ALIGN - 1);
}

// Result of looking at one grid position.
enum class Probe { Found, Miss, Fail };

// Reads the descriptor candidate at pos into raw (zero-filled beyond hdr_len).
Probe probe(bundle_ctx* ctx, uint32_t pos, uint8_t (&raw)[BUNDLE_DESC_LEN], uint8_t* io_error)
{
    if (pos > ctx->size || ctx->size - pos < BUNDLE_DESC_MIN_LEN)
        return Probe::Fail;

    memset(raw, 0, sizeof(raw));
    int n = ctx->handler->read(ctx->handler, raw, pos, BUNDLE_DESC_LEN);
    if (n < 0 || n > static_cast<int>(BUNDLE_DESC_LEN)) {
        if (io_error != nullptr)
            *io_error = 1;
        return Probe::Fail;
    }
    if (n < static_cast<int>(BUNDLE_DESC_MIN_LEN))
        return Probe::Fail;

    bundle_elem_desc desc;
    memcpy(&desc, raw, sizeof(desc));
    if (memcmp(desc.magic, BUNDLE_ELEM_MAGIC, sizeof(desc.magic)) != 0 ||
        desc.hdr_len < BUNDLE_DESC_MIN_LEN)
        return Probe::Miss;
    if (desc.hdr_len > static_cast<uint32_t>(n))
        return Probe::Fail;
    if (desc.hdr_len > ctx->size - pos)
        return Probe::Miss;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, raw + offsetof(bundle_elem_desc, hdr_len), desc.hdr_len - offsetof(bundle_elem_desc, hdr_len)));
    if (crc != desc.hdr_crc)
        return Probe::Miss;

    // A short descriptor's fields beyond hdr_len read as 0.
    memset(raw + desc.hdr_len, 0, BUNDLE_DESC_LEN - desc.hdr_len);
    return Probe::Found;
}

bool finish(bundle_ctx* ctx)
{
    ctx->state = BUNDLE_STATE_FINISHED;
    return false;
}

bool typedFieldsValid(const bundle_elem* elem)
{
    return (elem->desc.version & 0xF0) == 0;
}

} // namespace

int bundle_ctx_init(bundle_ctx* ctx, uint32_t flags, data_handler* data_handler)
{
    ZR_ASSERT(ctx);
    ZR_ASSERT(data_handler);
    if (ctx == nullptr || data_handler == nullptr)
        return EINVAL;
    memset(ctx, 0, sizeof(*ctx));
    ctx->handler = data_handler;
    ctx->flags = flags;
    ctx->size = data_handler->get_len != nullptr ? data_handler->get_len(data_handler) : 0;
    bundle_ctx_reset(ctx);
    return 0;
}

void bundle_ctx_reset(bundle_ctx* ctx)
{
    ZR_ASSERT(ctx);
    ctx->state = BUNDLE_STATE_NOT_STARTED;
    ctx->cur = 0;
    ctx->next = 0;
}

bool bundle_next_elem(bundle_ctx* ctx, bundle_elem* elem, bool exact, uint8_t* io_error)
{
    if (io_error != nullptr)
        *io_error = 0;
    ZR_ASSERT(ctx);
    ZR_ASSERT(elem);
    if (ctx == nullptr) {
        if (io_error != nullptr)
            *io_error = 1;
        return false;
    }
    if (ctx->handler == nullptr || ctx->handler->read == nullptr)
        return finish(ctx);

    uint32_t searchStart;
    switch (ctx->state) {
    case BUNDLE_STATE_NOT_STARTED:
        searchStart = 0;
        break;
    case BUNDLE_STATE_WALKING:
        searchStart = ctx->next;
        ctx->next = 0;
        break;
    case BUNDLE_STATE_FINISHED:
        return false;
    default:
        return finish(ctx);
    }

    uint8_t raw[BUNDLE_DESC_LEN];
    uint32_t pos = searchStart;
    for (;;) {
        Probe p = probe(ctx, pos, raw, io_error);
        if (p == Probe::Found)
            break;
        if (p == Probe::Fail || exact)
            return finish(ctx);
        if (pos > UINT32_MAX - BUNDLE_ALIGN)
            return finish(ctx);
        pos += BUNDLE_ALIGN;
    }

    bundle_elem_desc desc;
    memcpy(&desc, raw, sizeof(desc));
    if ((desc.data_len >> 32) != 0)
        return finish(ctx);
    const uint32_t dataLen = static_cast<uint32_t>(desc.data_len);
    const bool trailer = (desc.flags & BUNDLE_ELEM_FLAG_TRAILER) != 0;

    uint64_t next;
    if (trailer) {
        if (exact)
            return finish(ctx);
        next = static_cast<uint64_t>(pos) + align1K(desc.hdr_len);
    } else {
        next = static_cast<uint64_t>(pos) + align1K64(static_cast<uint64_t>(align8(desc.hdr_len)) + dataLen);
    }
    if (next >= ctx->size)
        next = 0;

    if ((desc.flags & BUNDLE_ELEM_FLAG_LAST) != 0) {
        if ((ctx->flags & BUNDLE_CTX_ACCEPT_LAST) == 0)
            return finish(ctx);
        next = 0;
    }

    uint32_t dataOffset;
    uint32_t start;
    uint32_t alignedLen;
    if (trailer) {
        if (dataLen > pos - searchStart)
            return finish(ctx);
        dataOffset = pos - align1K(dataLen);
        start = dataOffset;
        alignedLen = align1K(dataLen) + align1K(desc.hdr_len);
    } else {
        if (align8(desc.hdr_len) > ctx->size - pos)
            return finish(ctx);
        dataOffset = pos + align8(desc.hdr_len);
        if ((ctx->flags & BUNDLE_CTX_DATA_PAST_END) == 0 && dataLen > ctx->size - dataOffset)
            return finish(ctx);
        start = pos;
        alignedLen = align1K(align8(desc.hdr_len) + dataLen);
    }

    ctx->cur = pos;
    ctx->next = static_cast<uint32_t>(next);
    ctx->state = next != 0 ? BUNDLE_STATE_WALKING : BUNDLE_STATE_FINISHED;

    memset(elem, 0, sizeof(*elem));
    elem->handler = ctx->handler;
    memcpy(&elem->desc, raw, sizeof(elem->desc));
    elem->data_offset = dataOffset;
    elem->start = start;
    elem->aligned_len = alignedLen;
    return true;
}

uint8_t bundle_elem_get_type(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return typedFieldsValid(elem) ? elem->desc.type : 0;
}

uint16_t bundle_elem_get_subtype(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return typedFieldsValid(elem) ? elem->desc.subtype : 0;
}

uint8_t bundle_elem_get_method(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return typedFieldsValid(elem) ? elem->desc.method : 0;
}

uint32_t bundle_elem_get_crc(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return typedFieldsValid(elem) ? elem->desc.data_crc : 0;
}

uint32_t bundle_elem_get_extra(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return typedFieldsValid(elem) ? elem->desc.extra : 0;
}

uint32_t bundle_elem_get_data_len(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return static_cast<uint32_t>(elem->desc.data_len);
}

uint32_t bundle_elem_get_data_offset(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return elem->data_offset;
}

uint32_t bundle_elem_get_start(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return elem->start;
}

uint32_t bundle_elem_get_aligned_len(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    return elem->aligned_len;
}
