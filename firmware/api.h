// Bundle element container: elements ("ElemDesc" descriptor plus data) on a
// 1 KiB grid inside a byte stream, read and written through data_handlers. The
// walker finds the elements again in order, header-first or trailer layout
// alike; the writer appends elements; an element's data can be checked against
// its CRC and extracted, inflated when it is a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/data_handler.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the descriptor is little-endian and read in place");

constexpr char BUNDLE_ELEM_MAGIC[8] = {'E', 'l', 'e', 'm', 'D', 'e', 's', 'c'};
constexpr uint32_t BUNDLE_DESC_LEN = 40;     // descriptor length as written
constexpr uint32_t BUNDLE_DESC_MIN_LEN = 24; // shortest descriptor the walker takes
constexpr uint32_t BUNDLE_ALIGN = 1024;      // element grid

// bundle_elem_desc::flags
constexpr uint8_t BUNDLE_ELEM_FLAG_TRAILER = 0x01; // data stands before the descriptor
constexpr uint8_t BUNDLE_ELEM_FLAG_LAST = 0x02;    // last element of the bundle

// bundle_elem_desc::method
constexpr uint8_t BUNDLE_METHOD_STORED = 1;
constexpr uint8_t BUNDLE_METHOD_ZLIB = 2;

constexpr uint8_t BUNDLE_TYPE_LAST = 0xFF;

// bundle_ctx::flags
constexpr uint32_t BUNDLE_CTX_DATA_PAST_END = 0x01; // header-first data may run past the end
constexpr uint32_t BUNDLE_CTX_ACCEPT_LAST = 0x02;   // accept an element marked last

// bundle_ctx::state
constexpr uint32_t BUNDLE_STATE_NOT_STARTED = 0;
constexpr uint32_t BUNDLE_STATE_WALKING = 1;
constexpr uint32_t BUNDLE_STATE_FINISHED = 2;

#pragma pack(push, 1)
struct bundle_elem_desc {
    char magic[8];     // "ElemDesc", no NUL
    uint32_t hdr_crc;  // CRC-32 of bytes 12 .. hdr_len - 1
    uint16_t hdr_len;  // 40 as written; 24 .. 40 read
    uint8_t version;   // high nibble non-zero: typed fields read as 0
    uint8_t flags;     // BUNDLE_ELEM_FLAG_*
    uint64_t data_len; // below 2^32
    uint32_t data_crc; // CRC-32 of the stored bytes
    uint8_t method;    // BUNDLE_METHOD_*
    uint8_t type;
    uint16_t subtype;
    uint32_t extra;
    uint32_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(bundle_elem_desc) == BUNDLE_DESC_LEN, "descriptor size");
static_assert(offsetof(bundle_elem_desc, hdr_crc) == 8, "hdr_crc offset");
static_assert(offsetof(bundle_elem_desc, hdr_len) == 12, "hdr_len offset");
static_assert(offsetof(bundle_elem_desc, version) == 14, "version offset");
static_assert(offsetof(bundle_elem_desc, flags) == 15, "flags offset");
static_assert(offsetof(bundle_elem_desc, data_len) == 16, "data_len offset");
static_assert(offsetof(bundle_elem_desc, data_crc) == 24, "data_crc offset");
static_assert(offsetof(bundle_elem_desc, method) == 28, "method offset");
static_assert(offsetof(bundle_elem_desc, type) == 29, "type offset");
static_assert(offsetof(bundle_elem_desc, subtype) == 30, "subtype offset");
static_assert(offsetof(bundle_elem_desc, extra) == 32, "extra offset");
static_assert(offsetof(bundle_elem_desc, reserved) == 36, "reserved offset");

// One walk over one stream; holds no resources.
struct bundle_ctx {
    data_handler* handler; // not owned
    uint32_t size;         // stream length at set-up
    uint32_t cur;          // offset of the last descriptor found
    uint32_t next;         // where the next search starts; 0: no further element
    uint32_t flags;        // BUNDLE_CTX_*
    uint32_t state;        // BUNDLE_STATE_*
};

// One element as the walker found it.
struct bundle_elem {
    data_handler* handler;  // not owned
    bundle_elem_desc desc;  // first min(hdr_len, 40) bytes, the rest zero
    uint32_t data_offset;   // stream offset of the stored data
    uint32_t start;         // stream offset where the element's extent begins
    uint32_t aligned_len;   // extent, a multiple of 1 KiB
};

// 0, or 22 for a null context or handler.
int bundle_ctx_init(bundle_ctx* ctx, uint32_t flags, data_handler* data_handler);
// Starts the walk over from offset 0.
void bundle_ctx_reset(bundle_ctx* ctx);
// Next element into elem: false at the end of the bundle or on a refused
// descriptor or failed read (*io_error 1 then). exact demands the descriptor at
// the search position; otherwise the walk scans on in 1 KiB steps.
bool bundle_next_elem(bundle_ctx* ctx, bundle_elem* elem, bool exact, uint8_t* io_error);

uint8_t bundle_elem_get_type(const bundle_elem* elem);
uint16_t bundle_elem_get_subtype(const bundle_elem* elem);
uint8_t bundle_elem_get_method(const bundle_elem* elem);
uint32_t bundle_elem_get_crc(const bundle_elem* elem);
uint32_t bundle_elem_get_extra(const bundle_elem* elem);
uint32_t bundle_elem_get_data_len(const bundle_elem* elem);
uint32_t bundle_elem_get_data_offset(const bundle_elem* elem);
uint32_t bundle_elem_get_start(const bundle_elem* elem);
uint32_t bundle_elem_get_aligned_len(const bundle_elem* elem);

// Appends one element at the context's size (the write position), which grows
// by every byte written: zeros up to the grid, then descriptor and data
// (header-first) or data, zeros and descriptor (trailer); with pad_after zeros
// up to the next boundary. data is stored as given, in the form method names.
// False when a write does not take its whole piece or the stream would pass
// 4 GiB; what was written before stays.
bool bundle_add_elem(bundle_ctx* ctx, bool trailer, uint8_t type, uint16_t subtype, uint8_t method,
                     const void* data, uint32_t data_len, uint32_t extra, bool pad_after);
// True when the stored data reads whole and matches the descriptor's CRC.
bool bundle_elem_check_crc(const bundle_elem* elem);
// Writes the element's data to dest (inflated for BUNDLE_METHOD_ZLIB); with
// check_crc the stored bytes must also match the descriptor's CRC. False when
// a read fails, the data does not inflate, or dest does not take every byte;
// what was written before stays in dest.
bool bundle_elem_extract(const bundle_elem* elem, data_handler* dest_data_handler, bool check_crc);
