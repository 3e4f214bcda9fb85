/*
 * Tests the bundle walker (bundle_ctx_init, bundle_next_elem and the bundle_elem getters) over
 * streams built in memory. BundleBuilder puts each element on a 1 KiB boundary and writes its
 * descriptor with a header CRC over bytes 12 up to hdr_len; ElemSpec bends single fields. Walk
 * puts a mem_data_handler over the builder's bytes and resets io_error to 0xAA before each step,
 * which shows whether the walker wrote it. The tests compare scanning and exact walks, refusals
 * that finish the walk, trailer elements, context flags, failing handlers and null pointers.
 */
#include "firmware/api.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/mem_data_handler.h"

namespace {

// Descriptor fields a test may bend; the defaults make a well-formed element.
struct ElemSpec {
    uint8_t type = 1;
    uint16_t subtype = 0;
    uint8_t method = BUNDLE_METHOD_STORED;
    uint32_t extra = 0;
    uint8_t version = 0;
    // Flags from here are written as given; putDesc alone adds BUNDLE_ELEM_FLAG_TRAILER for
    // addTrailer.
    uint8_t flags = 0;        // BUNDLE_ELEM_FLAG_LAST may be set here; the layout sets the trailer bit
    uint16_t hdr_len = BUNDLE_DESC_LEN;
    // ~0 is a sentinel meaning the real length, so other values can claim more or less data than
    // is present.
    uint64_t data_len = ~0ull; // ~0: the data's real length
    // bad_crc flips one bit of the header CRC; bad_magic writes a magic one letter off.
    bool bad_crc = false;
    bool bad_magic = false;
};

// Builds bundle streams: each element starts on the next 1 KiB boundary.
class BundleBuilder {
public:
    // Header-first element; returns its descriptor offset.
    uint32_t add(const std::string& data, const ElemSpec& spec = ElemSpec())
    {
        padTo1K();
        uint32_t pos = size();
        putDesc(spec, data, false);
        // Data starts after hdr_len rounded up to 8. With hdr_len 23, only 23 descriptor bytes are
        // written and data starts at 24. With hdr_len 41, 40 bytes are written, 8 zeros follow,
        // and data starts at 48.
        bytes.resize(pos + ((spec.hdr_len + 7u) & ~7u), 0);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return pos;
    }

    // Trailer element: data on the grid, descriptor on the boundary after it.
    uint32_t addTrailer(const std::string& data, const ElemSpec& spec = ElemSpec())
    {
        padTo1K();
        // Trailer layout: the data starts on the grid, and the descriptor goes on the first
        // boundary after it. For example, 1000 bytes at 0 put the descriptor at 1024.
        bytes.insert(bytes.end(), data.begin(), data.end());
        padTo1K();
        uint32_t pos = size();
        putDesc(spec, data, true);
        return pos;
    }

    void zeros(size_t n) { bytes.resize(bytes.size() + n, 0); }
    // Rounds up to a multiple of 1024: 1025 becomes 2048, and 1024 stays 1024.
    void padTo1K() { bytes.resize((bytes.size() + 1023) & ~size_t(1023), 0); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }

    std::vector<uint8_t> bytes;

private:
    void putDesc(const ElemSpec& spec, const std::string& data, bool trailer)
    {
        bundle_elem_desc d;
        // Zeroing first keeps unset fields and padding at 0, which the header CRC covers.
        memset(&d, 0, sizeof(d));
        memcpy(d.magic, spec.bad_magic ? "ElemDesk" : "ElemDesc", 8);
        d.hdr_len = spec.hdr_len;
        d.version = spec.version;
        d.flags = static_cast<uint8_t>(spec.flags | (trailer ? BUNDLE_ELEM_FLAG_TRAILER : 0));
        d.data_len = spec.data_len == ~0ull ? data.size() : spec.data_len;
        // The data CRC is always over the bytes actually added, even when data_len is overridden.
        d.data_crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        d.method = spec.method;
        d.type = spec.type;
        d.subtype = spec.subtype;
        d.extra = spec.extra;
        uint8_t raw[BUNDLE_DESC_LEN];
        memcpy(raw, &d, sizeof(raw));
        // The header CRC covers bytes 12 up to min(hdr_len, 40), so hdr_len 24 covers bytes
        // 12..23. With hdr_len 12 or less it stays 0. It is stored at bytes 8..11 in host byte
        // order.
        uint32_t covered = spec.hdr_len < BUNDLE_DESC_LEN ? spec.hdr_len : BUNDLE_DESC_LEN;
        uint32_t crc = 0;
        if (covered > 12)
            crc = static_cast<uint32_t>(crc32(0, raw + 12, covered - 12));
        if (spec.bad_crc)
            crc ^= 1;
        memcpy(raw + 8, &crc, 4);
        // Only the covered bytes go into the stream; a short hdr_len drops the later fields.
        bytes.insert(bytes.end(), raw, raw + covered);
    }
};

// A walk over a builder's bytes through the memory handler.
class Walk {
public:
    explicit Walk(std::vector<uint8_t>& bytes, uint32_t flags = 0)
    {
        mem_data_handler_init(&mem, bytes.data(), static_cast<uint32_t>(bytes.size()),
                              static_cast<uint32_t>(bytes.size()));
        // EXPECT, not ASSERT, because a constructor cannot return early.
        EXPECT_EQ(0, bundle_ctx_init(&ctx, flags, &mem.ops));
    }

    bool next(bool exact = false)
    {
        // 0xAA is a sentinel: after a step, 0 or 1 shows the walker wrote io_error.
        io_error = 0xAA;
        return bundle_next_elem(&ctx, &elem, exact, &io_error);
    }

    mem_data_handler mem;
    bundle_ctx ctx;
    bundle_elem elem;
    uint8_t io_error = 0;
};

std::string filler(size_t n, char c = 'd')
{
    return std::string(n, c);
}

TEST(BundleWalker, StreamShorterThanADescriptor)
{
    // 23 bytes cannot hold a descriptor. The walk finishes with no element and no I/O error, and
    // it stays finished.
    std::vector<uint8_t> bytes(23, 0);
    Walk w(bytes);
    EXPECT_FALSE(w.next());
    EXPECT_EQ(0, w.io_error);
    EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
    EXPECT_FALSE(w.next());
}

TEST(BundleWalker, HeaderFirstElementsInOrder)
{
    BundleBuilder b;
    // Layout: element 1 at 0 with data from 40, element 2 at 1024 with data from 1064 (40 + 2000 =
    // 2040, aligned to 2048), and an empty element 3 at 3072. The stream then ends at 3112.
    b.add(filler(100), ElemSpec{});
    ElemSpec second;
    second.type = 2;
    second.subtype = 0x1234;
    second.method = BUNDLE_METHOD_ZLIB;
    second.extra = 0xCAFEF00D;
    b.add(filler(2000, 'e'), second);
    b.add("", ElemSpec{});

    Walk w(b.bytes);
    ASSERT_TRUE(w.next(true));
    EXPECT_EQ(BUNDLE_STATE_WALKING, w.ctx.state);
    EXPECT_EQ(0u, bundle_elem_get_start(&w.elem));
    EXPECT_EQ(40u, bundle_elem_get_data_offset(&w.elem));
    EXPECT_EQ(100u, bundle_elem_get_data_len(&w.elem));
    EXPECT_EQ(1024u, bundle_elem_get_aligned_len(&w.elem));
    EXPECT_EQ(&w.mem.ops, w.elem.handler);

    ASSERT_TRUE(w.next(true));
    // ctx.cur holds the offset of the descriptor the walk last returned.
    EXPECT_EQ(1024u, w.ctx.cur);
    EXPECT_EQ(1024u, bundle_elem_get_start(&w.elem));
    EXPECT_EQ(1064u, bundle_elem_get_data_offset(&w.elem));
    EXPECT_EQ(2048u, bundle_elem_get_aligned_len(&w.elem));
    EXPECT_EQ(2, bundle_elem_get_type(&w.elem));
    EXPECT_EQ(0x1234, bundle_elem_get_subtype(&w.elem));
    EXPECT_EQ(BUNDLE_METHOD_ZLIB, bundle_elem_get_method(&w.elem));
    EXPECT_EQ(0xCAFEF00Du, bundle_elem_get_extra(&w.elem));
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(filler(2000, 'e').data()), 2000)),
              bundle_elem_get_crc(&w.elem));

    // The last element (no data) ends exactly at the end of the stream.
    ASSERT_TRUE(w.next(true));
    EXPECT_EQ(3072u, bundle_elem_get_start(&w.elem));
    // The walk finishes as soon as the last element is returned, not on a further call.
    EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
    EXPECT_FALSE(w.next(true));
    EXPECT_EQ(0, w.io_error);

    // A reset rewinds the walk to offset 0.
    bundle_ctx_reset(&w.ctx);
    ASSERT_TRUE(w.next(true));
    EXPECT_EQ(0u, bundle_elem_get_start(&w.elem));
}

TEST(BundleWalker, ScanningFindsADescriptorAfterZeros)
{
    BundleBuilder b;
    // A scanning walk finds the descriptor on a later 1 KiB boundary. An exact walk needs one at
    // the current offset, so it finishes at once, and this counts as no I/O error.
    b.zeros(3072);
    b.add(filler(10));
    {
        Walk w(b.bytes);
        ASSERT_TRUE(w.next());
        EXPECT_EQ(3072u, bundle_elem_get_start(&w.elem));
    }
    {
        Walk w(b.bytes);
        EXPECT_FALSE(w.next(true));
        EXPECT_EQ(0, w.io_error);
        EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
    }
}

// Descriptors that a scanning walk passes over and an exact walk refuses.
TEST(BundleWalker, MissesAreSkippedWhenScanning)
{
    struct Case {
        const char* what;
        ElemSpec spec;
    };
    std::vector<Case> cases(3);
    // Each miss is a descriptor the walker does not recognise: a bad header CRC, an hdr_len below
    // the 24 that ShortDescriptor accepts, or a wrong magic.
    cases[0].what = "wrong hdr_crc";
    cases[0].spec.bad_crc = true;
    cases[1].what = "hdr_len 23";
    cases[1].spec.hdr_len = 23;
    cases[2].what = "wrong magic";
    cases[2].spec.bad_magic = true;

    for (const Case& c : cases) {
        BundleBuilder b;
        b.add(filler(100), c.spec);
        b.add(filler(50));
        {
            Walk w(b.bytes);
            ASSERT_TRUE(w.next()) << c.what;
            EXPECT_EQ(1024u, bundle_elem_get_start(&w.elem)) << c.what;
            EXPECT_EQ(50u, bundle_elem_get_data_len(&w.elem)) << c.what;
        }
        {
            Walk w(b.bytes);
            EXPECT_FALSE(w.next(true)) << c.what;
            EXPECT_EQ(0, w.io_error) << c.what;
        }
    }
}

// Descriptors that end the walk in both modes, even with a good element after them.
TEST(BundleWalker, RefusalsEndTheWalk)
{
    struct Case {
        const char* what;
        ElemSpec spec;
        uint32_t ctxFlags;
    };
    // Refusals: an hdr_len above 40, a data length that does not fit 32 bits, data running 1 MiB
    // past the stream, and the LAST flag without BUNDLE_CTX_ACCEPT_LAST.
    std::vector<Case> cases(4);
    cases[0].what = "hdr_len 41";
    cases[0].spec.hdr_len = 41;
    cases[1].what = "data_len 2^32";
    cases[1].spec.data_len = 1ull << 32;
    cases[2].what = "data past the end";
    cases[2].spec.data_len = 1ull << 20;
    cases[3].what = "marked last";
    cases[3].spec.flags = BUNDLE_ELEM_FLAG_LAST;
    for (Case& c : cases)
        c.ctxFlags = 0;

    for (const Case& c : cases) {
        BundleBuilder b;
        b.add(filler(100), c.spec);
        b.add(filler(50));
        // Both modes must finish at the first element and return nothing later, even with the good
        // element at 1024.
        for (bool exact : {false, true}) {
            Walk w(b.bytes, c.ctxFlags);
            EXPECT_FALSE(w.next(exact)) << c.what;
            EXPECT_EQ(0, w.io_error) << c.what;
            EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state) << c.what;
            EXPECT_FALSE(w.next(exact)) << c.what;
        }
    }
}

TEST(BundleWalker, ShortDescriptor)
{
    BundleBuilder b;
    ElemSpec spec;
    spec.hdr_len = 24;
    spec.type = 7;
    spec.extra = 99;
    b.add(filler(8), spec);
    // The bytes after the 24-byte descriptor are data, not descriptor fields.
    Walk w(b.bytes);
    ASSERT_TRUE(w.next(true));
    // Fields past byte 24 read as 0; the aligned length is 24 + 8, rounded up to 1024.
    EXPECT_EQ(24u, bundle_elem_get_data_offset(&w.elem));
    EXPECT_EQ(8u, bundle_elem_get_data_len(&w.elem));
    EXPECT_EQ(0, bundle_elem_get_type(&w.elem));
    EXPECT_EQ(0, bundle_elem_get_method(&w.elem));
    EXPECT_EQ(0u, bundle_elem_get_crc(&w.elem));
    EXPECT_EQ(0u, bundle_elem_get_extra(&w.elem));
    EXPECT_EQ(1024u, bundle_elem_get_aligned_len(&w.elem));
}

TEST(BundleWalker, DataPastTheEndOnlyWithContextFlag)
{
    BundleBuilder b;
    ElemSpec spec;
    spec.data_len = 5000;
    b.add(filler(100), spec);
    {
        Walk w(b.bytes);
        // Without the flag, the claimed 5000 bytes against 100 present refuse the element.
        EXPECT_FALSE(w.next());
    }
    {
        Walk w(b.bytes, BUNDLE_CTX_DATA_PAST_END);
        ASSERT_TRUE(w.next());
        EXPECT_EQ(5000u, bundle_elem_get_data_len(&w.elem));
        // 40 + 5000 = 5040 is aligned up to 5120, which is past the stream, so the next step finds
        // nothing.
        EXPECT_EQ(5120u, bundle_elem_get_aligned_len(&w.elem));
        EXPECT_FALSE(w.next());
    }
}

TEST(BundleWalker, HugeDataLengthPastTheEndStillEndsTheWalk)
{
    // align1K(40 + data_len) leaves 32 bits: the walk must not come back to the same descriptor.
    for (uint64_t len : {0xFFFFFF00ull, 0xFFFFFFFFull, 0xFFFFFBD8ull}) {
        BundleBuilder b;
        ElemSpec spec;
        spec.data_len = len;
        b.add(filler(100), spec);
        b.add(filler(100));
        Walk w(b.bytes, BUNDLE_CTX_DATA_PAST_END);
        ASSERT_TRUE(w.next()) << len;
        EXPECT_EQ(0u, bundle_elem_get_start(&w.elem));
        EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state) << len;
        EXPECT_FALSE(w.next()) << len;
    }
}

TEST(BundleWalker, MarkedLastAcceptedWithContextFlag)
{
    BundleBuilder b;
    b.add(filler(10));
    ElemSpec last;
    last.type = BUNDLE_TYPE_LAST;
    last.flags = BUNDLE_ELEM_FLAG_LAST;
    b.add(filler(10), last);
    b.add(filler(10));

    // With the flag, the marked element is returned and ends the walk; the element at 2048 is
    // never reached.
    Walk w(b.bytes, BUNDLE_CTX_ACCEPT_LAST);
    ASSERT_TRUE(w.next());
    ASSERT_TRUE(w.next());
    EXPECT_EQ(1024u, bundle_elem_get_start(&w.elem));
    EXPECT_EQ(BUNDLE_TYPE_LAST, bundle_elem_get_type(&w.elem));
    EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
    EXPECT_FALSE(w.next());
}

TEST(BundleWalker, TrailerElement)
{
    BundleBuilder b;
    b.addTrailer(filler(1000));
    b.add(filler(10));
    {
        Walk w(b.bytes);
        ASSERT_TRUE(w.next());
        // The first read at 0 hits data, and the scan finds the trailer descriptor at 1024. The
        // element starts at its data (0) and spans 2048, up to the next element.
        EXPECT_EQ(1024u, w.ctx.cur);
        EXPECT_EQ(0u, bundle_elem_get_data_offset(&w.elem));
        EXPECT_EQ(0u, bundle_elem_get_start(&w.elem));
        EXPECT_EQ(2048u, bundle_elem_get_aligned_len(&w.elem));
        ASSERT_TRUE(w.next(true));
        EXPECT_EQ(2048u, bundle_elem_get_start(&w.elem));
        EXPECT_FALSE(w.next());
    }
    {
        // The exact walk misses at 0 (data there), then would refuse the trailer at 1024.
        Walk w(b.bytes);
        EXPECT_FALSE(w.next(true));
    }
}

TEST(BundleWalker, TrailerAfterAnotherElement)
{
    // The trailer data runs from 1024 to 4023 and its descriptor sits at 4096; the element spans
    // 1024 to 5120.
    BundleBuilder b;
    b.add(filler(100));
    b.addTrailer(filler(3000));
    Walk w(b.bytes);
    ASSERT_TRUE(w.next());
    ASSERT_TRUE(w.next());
    EXPECT_EQ(4096u, w.ctx.cur);
    EXPECT_EQ(1024u, bundle_elem_get_start(&w.elem));
    EXPECT_EQ(1024u, bundle_elem_get_data_offset(&w.elem));
    EXPECT_EQ(4096u, bundle_elem_get_aligned_len(&w.elem));
    EXPECT_FALSE(w.next());
}

TEST(BundleWalker, TrailerLongerThanItsRoomEndsTheWalk)
{
    BundleBuilder b;
    b.add(filler(100));
    b.addTrailer(filler(1000));
    // Claims more data than lies between the previous element and the descriptor.
    ElemSpec spec;
    // The room is 1024 bytes, from 3072, where the first trailer ends, to the descriptor at 4096,
    // so claiming 1025 ends the walk.
    spec.data_len = 1025;
    b.addTrailer(filler(1000), spec);
    Walk w(b.bytes);
    ASSERT_TRUE(w.next());
    ASSERT_TRUE(w.next());
    EXPECT_FALSE(w.next());
    EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
}

TEST(BundleWalker, UnknownVersionHidesTypedFields)
{
    BundleBuilder b;
    ElemSpec spec;
    // A version with a nonzero high nibble hides the typed fields; length and offset still come
    // through.
    spec.version = 0x10;
    spec.type = 3;
    spec.subtype = 4;
    spec.extra = 5;
    b.add(filler(64), spec);
    Walk w(b.bytes);
    ASSERT_TRUE(w.next());
    EXPECT_EQ(0, bundle_elem_get_type(&w.elem));
    EXPECT_EQ(0, bundle_elem_get_subtype(&w.elem));
    EXPECT_EQ(0, bundle_elem_get_method(&w.elem));
    EXPECT_EQ(0u, bundle_elem_get_crc(&w.elem));
    EXPECT_EQ(0u, bundle_elem_get_extra(&w.elem));
    EXPECT_EQ(64u, bundle_elem_get_data_len(&w.elem));
    EXPECT_EQ(40u, bundle_elem_get_data_offset(&w.elem));

    // Rewrites the descriptor byte at offset 14 and recomputes the header CRC over bytes 12..39,
    // so the changed descriptor still passes its check.
    b.bytes[14] = 0x0F; // a low nibble alone keeps the fields
    b.bytes[8] = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0, b.bytes.data() + 12, 28));
    memcpy(b.bytes.data() + 8, &crc, 4);
    Walk w2(b.bytes);
    ASSERT_TRUE(w2.next());
    EXPECT_EQ(3, bundle_elem_get_type(&w2.elem));
}

TEST(BundleWalker, DescriptorCutByTheEndOfTheStream)
{
    BundleBuilder b;
    b.add("");
    // The descriptor claims 40 bytes, but only 30 remain; this ends the walk without an I/O error.
    b.bytes.resize(30); // hdr_len 40, only 30 bytes left
    Walk w(b.bytes);
    EXPECT_FALSE(w.next());
    EXPECT_EQ(0, w.io_error);
}

// Handlers that misbehave or lack operations.
struct FailingHandler {
    // ops comes first, so the walker's data_handler pointer can be cast back to the whole
    // FailingHandler.
    data_handler ops;
    uint32_t len;
    int result;
};

uint32_t failingLen(data_handler* h)
{
    return reinterpret_cast<FailingHandler*>(h)->len;
}

int failingRead(data_handler* h, void*, uint32_t, uint32_t)
{
    return reinterpret_cast<FailingHandler*>(h)->result;
}

TEST(BundleWalker, HandlerFailures)
{
    struct Case {
        const char* what;
        int result;
        uint8_t ioError;
    };
    // A negative result, or more bytes than requested, counts as an I/O error (1). A short or
    // empty read is only the end of the data (0). All four finish the walk.
    const Case cases[] = {
        {"read error", -1, 1},
        {"short read", 23, 0},
        {"nothing read", 0, 0},
        {"read beyond the request", 41, 1},
    };
    for (const Case& c : cases) {
        FailingHandler h{{failingLen, failingRead, nullptr}, 4096, c.result};
        bundle_ctx ctx;
        ASSERT_EQ(0, bundle_ctx_init(&ctx, 0, &h.ops));
        bundle_elem elem;
        uint8_t io = 0xAA;
        EXPECT_FALSE(bundle_next_elem(&ctx, &elem, false, &io)) << c.what;
        EXPECT_EQ(c.ioError, io) << c.what;
        EXPECT_EQ(BUNDLE_STATE_FINISHED, ctx.state) << c.what;
    }
}

TEST(BundleWalker, MissingOperationsAndBadState)
{
    // Without a length operation, init still succeeds with size 0 and keeps the flags, but no
    // element can be found.
    FailingHandler noLen{{nullptr, failingRead, nullptr}, 4096, -1};
    bundle_ctx ctx;
    bundle_elem elem;
    ASSERT_EQ(0, bundle_ctx_init(&ctx, 3, &noLen.ops));
    EXPECT_EQ(0u, ctx.size);
    EXPECT_EQ(3u, ctx.flags);
    EXPECT_FALSE(bundle_next_elem(&ctx, &elem, false, nullptr));

    FailingHandler noRead{{failingLen, nullptr, nullptr}, 4096, 0};
    ASSERT_EQ(0, bundle_ctx_init(&ctx, 0, &noRead.ops));
    EXPECT_EQ(4096u, ctx.size);
    EXPECT_FALSE(bundle_next_elem(&ctx, &elem, false, nullptr));
    EXPECT_EQ(BUNDLE_STATE_FINISHED, ctx.state);

    BundleBuilder b;
    b.add(filler(10));
    Walk w(b.bytes);
    // An unknown state value finishes the walk instead of walking on.
    w.ctx.state = 7;
    EXPECT_FALSE(w.next());
    EXPECT_EQ(BUNDLE_STATE_FINISHED, w.ctx.state);
}

TEST(BundleWalkerDeathTest, NullPointersAssert)
{
    bundle_ctx ctx;
    bundle_elem elem;
    // Each null argument must trip an assertion whose message names that argument.
    EXPECT_DEATH(bundle_ctx_init(&ctx, 0, nullptr), "data_handler");
    EXPECT_DEATH(bundle_ctx_init(nullptr, 0, nullptr), "ctx");
    EXPECT_DEATH(bundle_next_elem(nullptr, &elem, false, nullptr), "ctx");
    EXPECT_DEATH(bundle_elem_get_type(nullptr), "elem");
}

} // namespace
