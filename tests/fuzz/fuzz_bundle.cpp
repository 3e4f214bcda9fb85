// The bundle walker over arbitrary streams in a memory handler: every element
// it returns lies on the grid, inside the stream (unless the context lets data
// run past the end), after the previous one; the walk ends; and a reset walk
// returns the same elements.
//
// Input: byte 0 = context flags (bits 0-1) and exact mode (bit 2), then the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/api.h"
#include "firmware/mem_data_handler.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint8_t EXACT_BIT = 0x04;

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

std::vector<Seen> walk(bundle_ctx& ctx, mem_data_handler& h, bool exact)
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
    const std::vector<Seen> first = walk(ctx, h, exact);
    bundle_ctx_reset(&ctx);
    FUZZ_CHECK(walk(ctx, h, exact) == first);
    return 0;
}
