/*
 * Walks, appends, checks and extracts bundle elements through data_handler callbacks.
 * bundle_ctx_init reads the stream length once; each bundle_next_elem call probes grid positions
 * from the context's stored next offset, fills a bundle_elem with its data offset and extent, and
 * records where the following search starts, so calls must come in order and bundle_ctx_reset
 * restarts from 0. bundle_add_elem instead uses ctx->size as the write position and grows it. The
 * check and extract functions read an element's stored bytes back in 16 KiB chunks through the
 * handler the element recorded.
 */
#include "firmware/api.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/zr_assert.h"

namespace {

// Rounds up to a multiple of 8, e.g. 27 gives 32 and 40 stays 40.
constexpr uint32_t align8(uint32_t x)
{
    return (x + 7u) & ~7u;
}

// Rounds up to the 1 KiB grid, e.g. 1500 gives 2048; values within 1023 of UINT32_MAX wrap to 0 in
// 32 bits, hence align1K64 for large sums.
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
    // pos is checked before subtracting so the unsigned difference cannot wrap; with fewer than 24
    // bytes left no descriptor fits, so the scan ends rather than moving on.
    if (pos > ctx->size || ctx->size - pos < BUNDLE_DESC_MIN_LEN)
        return Probe::Fail;

    // Zeroing first leaves bytes a short read did not fill at 0, so a read of at least 24 bytes
    // still gives defined fields.
    memset(raw, 0, sizeof(raw));
    int n = ctx->handler->read(ctx->handler, raw, pos, BUNDLE_DESC_LEN);
    // A negative count or one above the request is a handler failure and sets io_error; a count
    // below the minimum only ends the scan.
    if (n < 0 || n > static_cast<int>(BUNDLE_DESC_LEN)) {
        if (io_error != nullptr)
            *io_error = 1;
        return Probe::Fail;
    }
    if (n < static_cast<int>(BUNDLE_DESC_MIN_LEN))
        return Probe::Fail;

    bundle_elem_desc desc;
    memcpy(&desc, raw, sizeof(desc));
    // A wrong magic or too short a length is only a miss, so the caller may try the next grid
    // slot.
    if (memcmp(desc.magic, BUNDLE_ELEM_MAGIC, sizeof(desc.magic)) != 0 ||
        desc.hdr_len < BUNDLE_DESC_MIN_LEN)
        return Probe::Miss;
    // A hdr_len beyond the bytes read, including anything over 40, cannot be CRC-checked, so the
    // walk ends instead of skipping.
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

// Marks the walk finished and yields false, so each refusal in bundle_next_elem is one return;
// later calls then return false at once.
bool finish(bundle_ctx* ctx)
{
    ctx->state = BUNDLE_STATE_FINISHED;
    return false;
}

// Only a zero high nibble exposes type, subtype, method, CRC and extra; any other version reads
// them as 0 and storedDataReadable refuses the element.
bool typedFieldsValid(const bundle_elem* elem)
{
    return (elem->desc.version & 0xF0) == 0;
}

} // namespace

// Without get_len the size is 0, so the walker finds nothing and the writer starts at offset 0.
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
    // Cleared on entry so a stale 1 cannot survive; it becomes 1 only for a null context or a
    // failed handler read.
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
        // Cleared before searching, so a call that refuses its element leaves the walk with
        // nowhere further to go.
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
        // In exact mode the descriptor must sit at searchStart itself; otherwise a miss steps one
        // slot on, e.g. 0, 1024, 2048, until a find or a Fail at the stream end.
        if (p == Probe::Fail || exact)
            return finish(ctx);
        // Stops before pos would wrap past UINT32_MAX.
        if (pos > UINT32_MAX - BUNDLE_ALIGN)
            return finish(ctx);
        pos += BUNDLE_ALIGN;
    }

    bundle_elem_desc desc;
    memcpy(&desc, raw, sizeof(desc));
    // data_len is 64 bits on disk but offsets are 32-bit, so a length of 2^32 or more ends the
    // walk; later 32-bit casts rely on this.
    if ((desc.data_len >> 32) != 0)
        return finish(ctx);
    const uint32_t dataLen = static_cast<uint32_t>(desc.data_len);
    const bool trailer = (desc.flags & BUNDLE_ELEM_FLAG_TRAILER) != 0;

    // Header-first, the next slot follows descriptor and data: pos 1024, hdr_len 40, data_len 3000
    // gives 1024 + align1K(40 + 3000) = 4096. A trailer's data lies before it, so pos 4096 gives
    // 4096 + align1K(40) = 5120. 64-bit sums cannot wrap.
    uint64_t next;
    if (trailer) {
        // Trailer elements are never accepted in exact mode.
        if (exact)
            return finish(ctx);
        next = static_cast<uint64_t>(pos) + align1K(desc.hdr_len);
    } else {
        next = static_cast<uint64_t>(pos) + align1K64(static_cast<uint64_t>(align8(desc.hdr_len)) + dataLen);
    }
    // next is always at least pos + 1024, so 0 is free to mean no further element; an offset at or
    // past the end becomes that marker.
    if (next >= ctx->size)
        next = 0;

    // An element marked last is refused unless the context accepts it; accepted, it ends the walk.
    if ((desc.flags & BUNDLE_ELEM_FLAG_LAST) != 0) {
        if ((ctx->flags & BUNDLE_CTX_ACCEPT_LAST) == 0)
            return finish(ctx);
        next = 0;
    }

    uint32_t dataOffset;
    uint32_t start;
    uint32_t alignedLen;
    if (trailer) {
        // pos - searchStart is a multiple of 1024, so this also keeps the aligned data at or after
        // searchStart; e.g. descriptor at 4096, data_len 3000: data at 1024, aligned_len 3072 +
        // 1024 = 4096.
        if (dataLen > pos - searchStart)
            return finish(ctx);
        dataOffset = pos - align1K(dataLen);
        start = dataOffset;
        alignedLen = align1K(dataLen) + align1K(desc.hdr_len);
    } else {
        // The 8-aligned descriptor must fit, then the data must end inside the stream unless
        // BUNDLE_CTX_DATA_PAST_END allows more; e.g. pos 1024, hdr_len 40: data at 1064, extent
        // align1K(3040) = 3072.
        if (align8(desc.hdr_len) > ctx->size - pos)
            return finish(ctx);
        dataOffset = pos + align8(desc.hdr_len);
        if ((ctx->flags & BUNDLE_CTX_DATA_PAST_END) == 0 && dataLen > ctx->size - dataOffset)
            return finish(ctx);
        start = pos;
        alignedLen = align1K(align8(desc.hdr_len) + dataLen);
    }

    // The context and elem are written only after every check passed, so a refusal leaves cur and
    // the caller's elem as they were.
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
    // A plain cast suffices for walker-found elements, which never have data_len of 2^32 or more.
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

namespace {

// Stored and inflated bytes move through buffers of this size.
constexpr uint32_t BUNDLE_IO_CHUNK = 16384;

// Source for every padding run; each run is under 1024 bytes, so it always fits.
const uint8_t ZERO_BLOCK[BUNDLE_ALIGN] = {};

// One piece of an element: the write must take exactly len bytes.
bool writePiece(bundle_ctx* ctx, const void* buf, uint32_t len)
{
    // A null buf also writes zeros; ctx->size advances by each whole piece so the next piece and
    // the next element land at the right offset.
    const int n = ctx->handler->write(ctx->handler, buf != nullptr ? buf : ZERO_BLOCK, len);
    if (n < 0 || static_cast<uint32_t>(n) != len)
        return false;
    ctx->size += len;
    return true;
}

// Offers the rest again after a short write; a write that takes nothing, or
// fails, ends it.
bool writeAll(data_handler* dest, const uint8_t* buf, uint32_t len)
{
    while (len != 0) {
        const int n = dest->write(dest, buf, len);
        // A count above len counts as failure, so buf and len never step past the piece.
        if (n <= 0 || static_cast<uint32_t>(n) > len)
            return false;
        buf += n;
        len -= static_cast<uint32_t>(n);
    }
    return true;
}

// Reads the element's stored bytes [done, done + len) into buf in full.
bool readStored(const bundle_elem* elem, uint8_t* buf, uint32_t done, uint32_t len)
{
    // storedDataReadable keeps data_offset plus data length within 32 bits, so data_offset + done
    // does not wrap.
    const int n = elem->handler->read(elem->handler, buf, elem->data_offset + done, len);
    return n >= 0 && static_cast<uint32_t>(n) == len;
}

// The stored bytes can be addressed: the handler reads, the data lies below 4 GiB.
bool storedDataReadable(const bundle_elem* elem)
{
    return elem->handler != nullptr && elem->handler->read != nullptr && typedFieldsValid(elem) &&
           static_cast<uint64_t>(elem->data_offset) + bundle_elem_get_data_len(elem) <= UINT32_MAX;
}

// Releases a set-up inflate stream on every way out.
class Inflater {
public:
    Inflater() { memset(&strm, 0, sizeof(strm)); }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&strm);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // ready makes the destructor call inflateEnd only for a stream inflateInit set up; feed needs
    // a successful init first.
    bool init()
    {
        ready = inflateInit(&strm) == Z_OK;
        return ready;
    }

    // Inflates one chunk of stored bytes into dest; ended is set once the
    // zlib stream is complete.
    bool feed(const uint8_t* in, uint32_t len, data_handler* dest, bool& ended)
    {
        uint8_t out[BUNDLE_IO_CHUNK];
        strm.next_in = const_cast<Bytef*>(in);
        strm.avail_in = len;
        int r;
        // Loops while inflate fills the whole 16 KiB buffer, since more output may be pending for
        // the same input.
        do {
            strm.next_out = out;
            strm.avail_out = sizeof(out);
            r = inflate(&strm, Z_NO_FLUSH);
            // No progress possible: the chunk is used up and the output was
            // already drained; the next chunk goes on.
            if (r == Z_BUF_ERROR)
                return true;
            if (r != Z_OK && r != Z_STREAM_END)
                return false;
            const uint32_t produced = static_cast<uint32_t>(sizeof(out) - strm.avail_out);
            if (produced != 0 && !writeAll(dest, out, produced))
                return false;
        } while (strm.avail_out == 0 && r != Z_STREAM_END);
        // Set only when this chunk reached the stream end; the Z_BUF_ERROR return leaves the
        // caller's value unchanged.
        ended = r == Z_STREAM_END;
        return true;
    }

private:
    z_stream strm;
    bool ready = false;
};

} // namespace

// Builds a 40-byte version-0 descriptor with the CRC of data as given and writes it so the walker
// finds the descriptor on the grid: header-first at the aligned start, trailer after the data
// padded to 1 KiB. Type BUNDLE_TYPE_LAST sets the last flag.
bool bundle_add_elem(bundle_ctx* ctx, bool trailer, uint8_t type, uint16_t subtype, uint8_t method,
                     const void* data, uint32_t data_len, uint32_t extra, bool pad_after)
{
    ZR_ASSERT(ctx);
    ZR_ASSERT(data_len == 0 || data);
    if (ctx == nullptr || ctx->handler == nullptr || ctx->handler->write == nullptr ||
        (data_len != 0 && data == nullptr))
        return false;

    bundle_elem_desc desc;
    memset(&desc, 0, sizeof(desc));
    memcpy(desc.magic, BUNDLE_ELEM_MAGIC, sizeof(desc.magic));
    desc.hdr_len = BUNDLE_DESC_LEN;
    desc.version = 0;
    desc.flags = static_cast<uint8_t>((trailer ? BUNDLE_ELEM_FLAG_TRAILER : 0) |
                                      (type == BUNDLE_TYPE_LAST ? BUNDLE_ELEM_FLAG_LAST : 0));
    desc.data_len = data_len;
    desc.data_crc = data_len != 0 ? static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(data), data_len)) : 0;
    desc.method = method;
    desc.type = type;
    desc.subtype = subtype;
    desc.extra = extra;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&desc);
    // Computed after all other fields; the CRC range starts at hdr_len, after hdr_crc, so the
    // field's own zero does not enter it.
    desc.hdr_crc = static_cast<uint32_t>(crc32(0, raw + offsetof(bundle_elem_desc, hdr_len),
                                               BUNDLE_DESC_LEN - offsetof(bundle_elem_desc, hdr_len)));

    // The write position is 32 bits wide: refuse an element that would pass it.
    const uint64_t start = align1K64(ctx->size);
    const uint64_t body = trailer ? align1K64(data_len) + BUNDLE_DESC_LEN
                                  : static_cast<uint64_t>(BUNDLE_DESC_LEN) + data_len;
    // E.g. size 1500, header-first, 100 bytes, pad_after: start 2048, 548 lead zeros, body 140,
    // end align1K(2188) = 3072.
    const uint64_t end = pad_after ? align1K64(start + body) : start + body;
    if (end > UINT32_MAX)
        return false;

    const uint32_t lead = static_cast<uint32_t>(start) - ctx->size;
    if (!writePiece(ctx, ZERO_BLOCK, lead))
        return false;
    // E.g. trailer, 3000 bytes from size 0: data at 0, 72 zeros, descriptor at 3072, end 3112.
    if (trailer) {
        if (!writePiece(ctx, data, data_len) ||
            !writePiece(ctx, ZERO_BLOCK, align1K(data_len) - data_len) ||
            !writePiece(ctx, &desc, BUNDLE_DESC_LEN))
            return false;
    } else {
        if (!writePiece(ctx, &desc, BUNDLE_DESC_LEN) || !writePiece(ctx, ZERO_BLOCK, 0) ||
            !writePiece(ctx, data, data_len))
            return false;
    }
    if (pad_after)
        return writePiece(ctx, ZERO_BLOCK, align1K(ctx->size) - ctx->size);
    return true;
}

bool bundle_elem_check_crc(const bundle_elem* elem)
{
    ZR_ASSERT(elem);
    if (elem == nullptr || !storedDataReadable(elem))
        return false;

    // CRC-32 chained over 16 KiB chunks equals that of the whole data; empty data gives 0,
    // matching what the writer stores.
    uint8_t buf[BUNDLE_IO_CHUNK];
    const uint32_t len = bundle_elem_get_data_len(elem);
    uLong crc = 0;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < BUNDLE_IO_CHUNK ? len - done : BUNDLE_IO_CHUNK;
        if (!readStored(elem, buf, done, n))
            return false;
        crc = crc32(crc, buf, n);
        done += n;
    }
    return static_cast<uint32_t>(crc) == elem->desc.data_crc;
}

bool bundle_elem_extract(const bundle_elem* elem, data_handler* dest_data_handler, bool check_crc)
{
    ZR_ASSERT(elem);
    ZR_ASSERT(dest_data_handler);
    if (elem == nullptr || dest_data_handler == nullptr || dest_data_handler->write == nullptr ||
        !storedDataReadable(elem))
        return false;

    // Any method other than stored or zlib fails at the first chunk; an element with no data
    // returns true whatever its method.
    const uint8_t method = bundle_elem_get_method(elem);
    Inflater inflater;
    if (method == BUNDLE_METHOD_ZLIB && !inflater.init())
        return false;

    uint8_t buf[BUNDLE_IO_CHUNK];
    const uint32_t len = bundle_elem_get_data_len(elem);
    uLong crc = 0;
    bool ended = false;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < BUNDLE_IO_CHUNK ? len - done : BUNDLE_IO_CHUNK;
        if (!readStored(elem, buf, done, n))
            return false;
        if (check_crc)
            crc = crc32(crc, buf, n);
        done += n;
        // Bytes after the end of the zlib stream only count for the CRC.
        if (ended)
            continue;
        switch (method) {
        case BUNDLE_METHOD_STORED:
            if (!writeAll(dest_data_handler, buf, n))
                return false;
            break;
        case BUNDLE_METHOD_ZLIB:
            if (!inflater.feed(buf, n, dest_data_handler, ended))
                return false;
            break;
        default:
            return false;
        }
        // Without a CRC check nothing more is needed once the zlib stream ended, so the rest of
        // the stored bytes is not read.
        if (ended && !check_crc)
            break;
    }
    return !check_crc || static_cast<uint32_t>(crc) == elem->desc.data_crc;
}
