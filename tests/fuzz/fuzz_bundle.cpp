// The bundle walker over arbitrary streams in a memory handler: every element
// it returns lies on the grid, inside the stream (unless the context lets data
// run past the end), after the previous one; the walk ends; and a reset walk
// returns the same elements. Every element found is then checked against its
// CRC and extracted into bounded memory destinations: the check agrees with a
// CRC of the stored bytes, and an element whose check passes extracts whole,
// byte for byte as a one-call inflate of its stored bytes gives, into a
// destination just large enough, and fails into one a byte smaller.
//
// Input: byte 0 = context flags (bits 0-1) and exact mode (bit 2), then the stream.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/api.h"
#include "firmware/mem_data_handler.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint8_t EXACT_BIT = 0x04;

// Inflated output beyond which the reference stops; a longer element is only
// checked to fail into a destination of this size.
constexpr size_t MAX_INFLATED = 256 * 1024;

enum class Expect { Whole, TooLong, Fails };

// What an extraction without CRC check must produce from the stored bytes:
// stored data as it is, a zlib stream inflated up to its end or up to the end
// of the stored bytes, for any other method nothing, and only without data.
Expect expectedOutput(uint8_t method, const std::vector<uint8_t>& stored, std::vector<uint8_t>& out)
{
    out.clear();
    if (method == BUNDLE_METHOD_STORED) {
        out = stored;
        return Expect::Whole;
    }
    if (method != BUNDLE_METHOD_ZLIB)
        return stored.empty() ? Expect::Whole : Expect::Fails;
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    FUZZ_CHECK(inflateInit(&zs) == Z_OK);
    out.resize(MAX_INFLATED + 1);
    zs.next_in = const_cast<Bytef*>(stored.data());
    zs.avail_in = static_cast<uInt>(stored.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&zs, Z_NO_FLUSH);
    out.resize(zs.total_out);
    const bool outputFull = zs.avail_out == 0;
    inflateEnd(&zs);
    if (r == Z_STREAM_END)
        return Expect::Whole;
    if (r == Z_OK || r == Z_BUF_ERROR)
        return outputFull ? Expect::TooLong : Expect::Whole;
    return Expect::Fails;
}

// Extraction into a heap block of exactly capacity bytes, so that a write
// past it is caught; true with out holding what was written.
bool extractInto(const bundle_elem& e, uint32_t capacity, bool checkCrc, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> block(capacity);
    mem_data_handler dest;
    mem_data_handler_init(&dest, block.data(), 0, capacity);
    const bool ok = bundle_elem_extract(&e, &dest.ops, checkCrc);
    FUZZ_CHECK(dest.len <= capacity);
    out.assign(block.begin(), block.begin() + dest.len);
    return ok;
}

void checkExtraction(const bundle_elem& e, const std::vector<uint8_t>& stream)
{
    const uint32_t len = bundle_elem_get_data_len(&e);
    const bool readable = (e.desc.version & 0xF0) == 0 && uint64_t(e.data_offset) + len <= stream.size();
    std::vector<uint8_t> out;
    if (!readable) {
        FUZZ_CHECK(!bundle_elem_check_crc(&e));
        FUZZ_CHECK(!extractInto(e, static_cast<uint32_t>(MAX_INFLATED), false, out));
        return;
    }
    const std::vector<uint8_t> stored(stream.begin() + e.data_offset, stream.begin() + e.data_offset + len);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, stored.data(), len));
    FUZZ_CHECK(bundle_elem_check_crc(&e) == (crc == e.desc.data_crc));

    // The same element with the CRC of its stored bytes passes its check.
    bundle_elem intact = e;
    intact.desc.data_crc = crc;
    FUZZ_CHECK(bundle_elem_check_crc(&intact));

    std::vector<uint8_t> expected;
    const Expect expect = expectedOutput(bundle_elem_get_method(&e), stored, expected);
    if (expect == Expect::Fails) {
        FUZZ_CHECK(!extractInto(intact, static_cast<uint32_t>(MAX_INFLATED), true, out));
        return;
    }
    if (expect == Expect::TooLong) {
        FUZZ_CHECK(!extractInto(intact, static_cast<uint32_t>(MAX_INFLATED), true, out));
        FUZZ_CHECK(out.size() == MAX_INFLATED);
        return;
    }
    const uint32_t size = static_cast<uint32_t>(expected.size());
    FUZZ_CHECK(extractInto(intact, size, true, out) && out == expected);
    FUZZ_CHECK(extractInto(e, size, false, out) && out == expected);
    FUZZ_CHECK(extractInto(e, size, true, out) == (crc == e.desc.data_crc));
    if (size != 0)
        FUZZ_CHECK(!extractInto(intact, size - 1, true, out));
}

struct Seen {
    uint32_t cur;
    uint32_t start;
    uint32_t dataOffset;
    uint32_t dataLen;
    uint32_t alignedLen;
    bool operator==(const Seen& o) const
    {
        return cur == o.cur && start == o.start && dataOffset == o.dataOffset && dataLen == o.dataLen &&
               alignedLen == o.alignedLen;
    }
};

// extract: also check and extract every element found against the stream's bytes.
std::vector<Seen> walk(bundle_ctx& ctx, mem_data_handler& h, bool exact, const std::vector<uint8_t>* extract)
{
    const uint32_t size = ctx.size;
    const size_t maxElems = size / BUNDLE_ALIGN + 1;
    std::vector<Seen> seen;
    std::vector<uint8_t> buf;
    bundle_elem e;
    uint8_t ioError = 1;
    while (bundle_next_elem(&ctx, &e, exact, &ioError)) {
        FUZZ_CHECK(ioError == 0);
        FUZZ_CHECK(seen.size() < maxElems);
        const Seen s{ctx.cur, bundle_elem_get_start(&e), bundle_elem_get_data_offset(&e),
                     bundle_elem_get_data_len(&e), bundle_elem_get_aligned_len(&e)};
        FUZZ_CHECK(s.cur % BUNDLE_ALIGN == 0 && s.cur < size);
        FUZZ_CHECK(seen.empty() || s.cur > seen.back().cur);
        FUZZ_CHECK(s.alignedLen % BUNDLE_ALIGN == 0);
        FUZZ_CHECK(e.desc.hdr_len >= BUNDLE_DESC_MIN_LEN && e.desc.hdr_len <= BUNDLE_DESC_LEN);
        if (e.desc.flags & BUNDLE_ELEM_FLAG_TRAILER) {
            FUZZ_CHECK(!exact);
            FUZZ_CHECK(s.start == s.dataOffset && uint64_t(s.dataOffset) + s.dataLen <= s.cur);
        } else {
            FUZZ_CHECK(s.start == s.cur && s.dataOffset == s.cur + ((e.desc.hdr_len + 7u) & ~7u));
            FUZZ_CHECK(s.dataOffset <= size);
            if ((ctx.flags & BUNDLE_CTX_DATA_PAST_END) == 0)
                FUZZ_CHECK(uint64_t(s.dataOffset) + s.dataLen <= size);
        }
        if (e.desc.flags & BUNDLE_ELEM_FLAG_LAST)
            FUZZ_CHECK(ctx.flags & BUNDLE_CTX_ACCEPT_LAST);
        // Read what the handler holds of the data and touch every getter.
        buf.resize(s.dataLen);
        const int n = mem_data_read(&h.ops, buf.data(), s.dataOffset, s.dataLen);
        FUZZ_CHECK(n >= 0 && static_cast<uint32_t>(n) <= s.dataLen);
        fuzz::consume(bundle_elem_get_type(&e) + bundle_elem_get_subtype(&e) + bundle_elem_get_method(&e) +
               bundle_elem_get_crc(&e) + bundle_elem_get_extra(&e));
        if (extract != nullptr)
            checkExtraction(e, *extract);
        seen.push_back(s);
    }
    FUZZ_CHECK(ioError == 0);
    FUZZ_CHECK(ctx.state == BUNDLE_STATE_FINISHED);
    FUZZ_CHECK(!bundle_next_elem(&ctx, &e, exact, nullptr));
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > UINT32_MAX)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    mem_data_handler h;
    mem_data_handler_init(&h, stream.data(), static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(stream.size()));
    bundle_ctx ctx;
    FUZZ_CHECK(bundle_ctx_init(&ctx, mode & (BUNDLE_CTX_DATA_PAST_END | BUNDLE_CTX_ACCEPT_LAST), &h.ops) == 0);
    const bool exact = (mode & EXACT_BIT) != 0;
    const std::vector<Seen> first = walk(ctx, h, exact, &stream);
    bundle_ctx_reset(&ctx);
    FUZZ_CHECK(walk(ctx, h, exact, nullptr) == first);
    return 0;
}
