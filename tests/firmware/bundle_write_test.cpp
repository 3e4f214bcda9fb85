// Bundle element writing, data CRC check and extraction: layouts as written,
// round trips through the walker, and streams or destinations that fail.
#include "firmware/api.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/mem_data_handler.h"
#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"

namespace {

using fwtest::Bytes;

// A growable stream that records each write; it may take fewer bytes per
// call, or fewer in all, than offered.
struct TestStream {
    // The handler table must stay the first member: each static callback turns the data_handler
    // pointer it receives back into the whole TestStream.
    data_handler ops;
    Bytes bytes;
    // Length offered by each write call, in call order, whether or not all of it was taken.
    std::vector<uint32_t> writes;
    // A write takes the least of the offered length, maxPerWrite and the room left under capacity,
    // so a full stream makes it take zero bytes.
    uint32_t maxPerWrite = UINT32_MAX;
    uint32_t capacity = UINT32_MAX;
    // Makes every read return -1 and leaves the bytes untouched.
    bool failReads = false;

    // The braces follow the data_handler fields in order: length, read, then write.
    TestStream() : ops{getLen, read, write} {}

    static TestStream* self(data_handler* h) { return reinterpret_cast<TestStream*>(h); }
    static uint32_t getLen(data_handler* h) { return static_cast<uint32_t>(self(h)->bytes.size()); }
    static int read(data_handler* h, void* buf, uint32_t offset, uint32_t len)
    {
        TestStream* s = self(h);
        if (s->failReads)
            return -1;
        // A read at or past the end returns 0 bytes, not an error.
        if (offset >= s->bytes.size())
            return 0;
        const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(s->bytes.size() - offset));
        memcpy(buf, s->bytes.data() + offset, n);
        return static_cast<int>(n);
    }
    static int write(data_handler* h, const void* buf, uint32_t len)
    {
        TestStream* s = self(h);
        s->writes.push_back(len);
        // Room left below capacity; with capacity 1030 and 1024 bytes held, a 40-byte descriptor
        // write takes only 6.
        const uint32_t room = s->capacity - static_cast<uint32_t>(s->bytes.size());
        const uint32_t n = std::min({len, s->maxPerWrite, room});
        const uint8_t* p = static_cast<const uint8_t*>(buf);
        s->bytes.insert(s->bytes.end(), p, p + n);
        return static_cast<int>(n);
    }
};
static_assert(offsetof(TestStream, ops) == 0, "a TestStream is its data_handler");

// Copies the descriptor out with memcpy, so any offset works whatever its alignment; pos plus the
// descriptor size must lie within bytes.
bundle_elem_desc descAt(const Bytes& bytes, uint32_t pos)
{
    bundle_elem_desc d;
    memcpy(&d, bytes.data() + pos, sizeof(d));
    return d;
}

// True when every byte in the half-open range [from, to) is zero; an empty range counts as true.
bool zerosIn(const Bytes& bytes, uint32_t from, uint32_t to)
{
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](uint8_t b) { return b == 0; });
}

TEST(BundleAdd, LayoutsAsWritten)
{
    // Offsets are stream positions. A leading element starts at the next 1024-byte boundary with
    // its 40-byte descriptor first. A trailer writes its data first and puts the descriptor at the
    // next 1024 boundary after it. Padding rounds the total up to a multiple of 1024, e.g. 140 to
    // 1024 or 1064 to 2048.
    struct Case {
        const char* name;
        uint32_t before;  // bytes already in the stream (an earlier element without padding)
        bool trailer;
        uint32_t dataLen;
        bool padAfter;
        uint32_t descAt;
        uint32_t dataAt;
        uint32_t size;
    } const cases[] = {
        {"HeaderFirst", 0, false, 100, false, 0, 40, 140},
        {"HeaderFirstPadded", 0, false, 100, true, 0, 40, 1024},
        {"AfterAnUnpaddedElement", 140, false, 100, false, 1024, 1064, 1164},
        {"Trailer", 0, true, 1000, false, 1024, 0, 1064},
        {"TrailerPadded", 0, true, 1000, true, 1024, 0, 2048},
        {"TrailerOnTheGrid", 0, true, 2048, false, 2048, 0, 2088},
        {"NoData", 0, false, 0, false, 0, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = fwtest::noise(c.dataLen, 7);
        TestStream s;
        bundle_ctx ctx;
        ASSERT_EQ(bundle_ctx_init(&ctx, 0, &s.ops), 0);
        if (c.before != 0) {
            // The earlier element gets c.before - 40 data bytes, so with its descriptor it ends
            // exactly at c.before: 100 + 40 = 140.
            ASSERT_TRUE(bundle_add_elem(&ctx, false, 1, 0, BUNDLE_METHOD_STORED, data.data(), c.before - 40, 0, false));
        }
        ASSERT_EQ(ctx.size, c.before);
        ASSERT_TRUE(bundle_add_elem(&ctx, c.trailer, 0x42, 0x1234, BUNDLE_METHOD_STORED, data.data(), c.dataLen,
                                    0xCAFEF00D, c.padAfter));
        EXPECT_EQ(ctx.size, c.size);
        ASSERT_EQ(s.bytes.size(), c.size);
        // The gap from the earlier element to the new one is zero-filled, e.g. 140 to 1024.
        EXPECT_TRUE(zerosIn(s.bytes, c.before, std::min(c.descAt, c.dataAt)));

        const bundle_elem_desc d = descAt(s.bytes, c.descAt);
        EXPECT_EQ(memcmp(d.magic, "ElemDesc", 8), 0);
        EXPECT_EQ(d.hdr_len, 40);
        EXPECT_EQ(d.version, 0);
        EXPECT_EQ(d.flags, c.trailer ? BUNDLE_ELEM_FLAG_TRAILER : 0);
        EXPECT_EQ(d.data_len, c.dataLen);
        // An element without data carries a data CRC of zero.
        EXPECT_EQ(d.data_crc, c.dataLen == 0 ? 0u : static_cast<uint32_t>(crc32(0, data.data(), c.dataLen)));
        EXPECT_EQ(d.method, BUNDLE_METHOD_STORED);
        EXPECT_EQ(d.type, 0x42);
        EXPECT_EQ(d.subtype, 0x1234);
        EXPECT_EQ(d.extra, 0xCAFEF00Du);
        EXPECT_EQ(d.reserved, 0u);
        // The header CRC covers the 28 descriptor bytes from offset 12 to its end.
        EXPECT_EQ(d.hdr_crc, static_cast<uint32_t>(crc32(0, s.bytes.data() + c.descAt + 12, 28)));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), s.bytes.begin() + c.dataAt));
        if (c.trailer) {
            // Between a trailer's data and its descriptor there are only zeros, e.g. 1000 to 1024.
            EXPECT_TRUE(zerosIn(s.bytes, c.dataAt + c.dataLen, c.descAt));
        }
        // Whatever follows the later of descriptor and data is zero up to the element's size.
        EXPECT_TRUE(zerosIn(s.bytes, std::max(c.descAt + 40, c.dataAt + c.dataLen), c.size));
    }
}

TEST(BundleAdd, OnlyTypeFFIsMarkedLast)
{
    // Both are one-byte trailers, so the descriptor lands at 1024.
    for (uint8_t type : {uint8_t(0xFF), uint8_t(0xFE)}) {
        TestStream s;
        bundle_ctx ctx;
        ASSERT_EQ(bundle_ctx_init(&ctx, 0, &s.ops), 0);
        ASSERT_TRUE(bundle_add_elem(&ctx, true, type, 0, BUNDLE_METHOD_STORED, "x", 1, 0, false));
        EXPECT_EQ(descAt(s.bytes, 1024).flags,
                  BUNDLE_ELEM_FLAG_TRAILER | (type == 0xFF ? BUNDLE_ELEM_FLAG_LAST : 0));
    }
}

TEST(BundleAdd, MatchesTheTestBundleBuilder)
{
    const Bytes a = fwtest::noise(3000, 1);
    const Bytes b = fwtest::zlibOf(fwtest::pattern(50000, 2));
    fwtest::BundleBuilder expected;
    fwtest::ElemSpec first;
    first.type = 3;
    first.subtype = 9;
    first.extra = 77;
    expected.add(a, first);
    fwtest::ElemSpec second;
    second.type = 0xFF;
    second.trailer = true;
    second.method = BUNDLE_METHOD_ZLIB;
    expected.add(b, second);

    TestStream s;
    bundle_ctx ctx;
    ASSERT_EQ(bundle_ctx_init(&ctx, 0, &s.ops), 0);
    ASSERT_TRUE(bundle_add_elem(&ctx, false, 3, 9, BUNDLE_METHOD_STORED, a.data(), 3000, 77, false));
    ASSERT_TRUE(bundle_add_elem(&ctx, true, 0xFF, 0, BUNDLE_METHOD_ZLIB, b.data(), static_cast<uint32_t>(b.size()), 0,
                                false));
    // Truncating or zero-extending the builder's bytes to the stream's length leaves only the
    // written bytes to compare.
    expected.bytes.resize(s.bytes.size());  // the builder may pad its tail
    EXPECT_EQ(s.bytes, expected.bytes);
}

TEST(BundleAdd, WritesThatFallShort)
{
    const Bytes data = fwtest::noise(100, 3);
    // In each case bundle_add_elem fails. ctx.size stays at the end of the last part written in
    // full, e.g. 140 when padding towards 1024 is cut at 200. A start of 0xFFFFFF80, 128 bytes
    // below 4 GiB, is refused with no write at all because the 140-byte element would pass 2^32.
    // The same holds for a padded element at 0xFFFFFC00, whose padding would reach 2^32.
    struct Case {
        const char* name;
        uint32_t capacity;
        uint32_t startSize;  // the context's write position before the call
        bool trailer;
        bool padAfter;
        uint32_t sizeAfter;
        size_t writeCalls;
    } const cases[] = {
        {"DataCutShort", 100, 0, false, false, 40, 4},
        {"DescriptorCutShort", 1030, 0, true, false, 1024, 4},
        {"PaddingCutShort", 200, 0, false, true, 140, 5},
        {"PastFourGiB", UINT32_MAX, 0xFFFFFF80u, false, false, 0xFFFFFF80u, 0},
        {"PaddingPastFourGiB", UINT32_MAX, 0xFFFFFC00u, false, true, 0xFFFFFC00u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStream s;
        s.capacity = c.capacity;
        bundle_ctx ctx;
        ASSERT_EQ(bundle_ctx_init(&ctx, 0, &s.ops), 0);
        // Sets the write position directly, with no bytes behind it, so the cases near 4 GiB need
        // no 4 GiB stream.
        ctx.size = c.startSize;
        EXPECT_FALSE(bundle_add_elem(&ctx, c.trailer, 1, 0, BUNDLE_METHOD_STORED, data.data(), 100, 0, c.padAfter));
        EXPECT_EQ(ctx.size, c.sizeAfter);
        EXPECT_EQ(s.writes.size(), c.writeCalls);
    }
    bundle_ctx ctx;
    mem_data_handler readOnly;
    mem_data_handler_init(&readOnly, nullptr, 0, 0);
    // A handler without a write function: adding an element to it must fail.
    readOnly.ops.write = nullptr;
    ASSERT_EQ(bundle_ctx_init(&ctx, 0, &readOnly.ops), 0);
    EXPECT_FALSE(bundle_add_elem(&ctx, false, 1, 0, BUNDLE_METHOD_STORED, data.data(), 100, 0, false));
}

// One element to write and read back.
struct Elem {
    bool trailer;
    uint8_t type;
    uint8_t method;
    Bytes plain;
};

// Used as an element type, not a method: stored() sees it and compresses at level 0 instead of
// through fwtest::zlibOf.
constexpr uint8_t ZLIB_LEVEL0 = 0x80;  // test marker: a zlib stream of stored blocks

// Returns the bytes as they go into the bundle: the plain bytes for stored elements, otherwise a
// zlib stream of them.
Bytes stored(const Elem& e)
{
    if (e.method == BUNDLE_METHOD_STORED)
        return e.plain;
    if (e.type != ZLIB_LEVEL0)
        return fwtest::zlibOf(e.plain);
    // Stored blocks inflate byte for byte, so a whole 16 KiB chunk of them
    // fills the output exactly and leaves a round with nothing to do.
    uLongf len = compressBound(static_cast<uLong>(e.plain.size()));
    Bytes z(len);
    EXPECT_EQ(compress2(z.data(), &len, e.plain.data(), static_cast<uLong>(e.plain.size()), 0), Z_OK);
    z.resize(len);
    return z;
}

TEST(BundleExtract, RoundTripThroughTheWalker)
{
    // Leading elements and trailers are mixed, along with an empty element, an input of exactly
    // 16384 bytes, a level-0 stream and a final element of type 0xFF; the walk must return them in
    // the written order.
    const Elem elems[] = {
        {false, 1, BUNDLE_METHOD_STORED, fwtest::noise(40000, 1)},
        {false, 2, BUNDLE_METHOD_ZLIB, fwtest::pattern(100000, 2)},
        {true, 3, BUNDLE_METHOD_STORED, fwtest::noise(1000, 3)},
        {true, 4, BUNDLE_METHOD_ZLIB, fwtest::noise(20000, 4)},  // barely compressible
        {false, 5, BUNDLE_METHOD_STORED, {}},
        {false, 6, BUNDLE_METHOD_ZLIB, fwtest::pattern(16384, 5)},
        {false, ZLIB_LEVEL0, BUNDLE_METHOD_ZLIB, fwtest::noise(60000, 7)},
        {true, 7, BUNDLE_METHOD_STORED, fwtest::noise(33000, 8)},
        {false, 0xFF, BUNDLE_METHOD_STORED, fwtest::noise(10, 6)},
    };
    TestStream s;
    bundle_ctx writer;
    ASSERT_EQ(bundle_ctx_init(&writer, 0, &s.ops), 0);
    for (const Elem& e : elems) {
        const Bytes data = stored(e);
        ASSERT_TRUE(bundle_add_elem(&writer, e.trailer, e.type, 0, e.method, data.data(),
                                    static_cast<uint32_t>(data.size()), 0, false));
    }

    bundle_ctx walk;
    // A fresh context on the same stream reads back what the writer left, opened with
    // BUNDLE_CTX_ACCEPT_LAST.
    ASSERT_EQ(bundle_ctx_init(&walk, BUNDLE_CTX_ACCEPT_LAST, &s.ops), 0);
    bundle_elem elem;
    for (const Elem& e : elems) {
        SCOPED_TRACE(static_cast<int>(e.type));
        ASSERT_TRUE(bundle_next_elem(&walk, &elem, false, nullptr));
        EXPECT_EQ(bundle_elem_get_type(&elem), e.type);
        EXPECT_TRUE(bundle_elem_check_crc(&elem));
        for (bool checkCrc : {false, true}) {
            // One byte more than expected, so an extraction that wrote too much would show up as a
            // longer result after the resize to dest.len.
            Bytes out(e.plain.size() + 1);
            mem_data_handler dest;
            mem_data_handler_init(&dest, out.data(), 0, static_cast<uint32_t>(out.size()));
            EXPECT_TRUE(bundle_elem_extract(&elem, &dest.ops, checkCrc));
            out.resize(dest.len);
            EXPECT_EQ(out, e.plain);
        }
    }
    // After the last written element the walk finds no more.
    EXPECT_FALSE(bundle_next_elem(&walk, &elem, false, nullptr));
}

// A bundle of one element with the given stored bytes, walked to that element.
struct OneElem {
    // Writes the single element, then re-initialises the same context on the same stream and walks
    // to it, so elem describes the element as read back.
    OneElem(uint8_t method, const Bytes& data, bool trailer = false)
    {
        bundle_ctx ctx;
        EXPECT_EQ(bundle_ctx_init(&ctx, 0, &stream.ops), 0);
        EXPECT_TRUE(bundle_add_elem(&ctx, trailer, 1, 0, method, data.data(), static_cast<uint32_t>(data.size()),
                                    0, false));
        EXPECT_EQ(bundle_ctx_init(&ctx, 0, &stream.ops), 0);
        EXPECT_TRUE(bundle_next_elem(&ctx, &elem, false, nullptr));
    }

    // Extraction into a destination that takes at most capacity bytes, maxPerWrite per call.
    bool extract(bool checkCrc, uint32_t capacity = UINT32_MAX, uint32_t maxPerWrite = UINT32_MAX)
    {
        // A fresh destination for each call, so bytes and the write record hold only this
        // extraction.
        dest = TestStream();
        dest.capacity = capacity;
        dest.maxPerWrite = maxPerWrite;
        return bundle_elem_extract(&elem, &dest.ops, checkCrc);
    }

    TestStream stream;
    TestStream dest;
    bundle_elem elem;
};

TEST(BundleExtract, StoredDataMovesInChunks)
{
    OneElem one(BUNDLE_METHOD_STORED, fwtest::noise(40000, 9));
    EXPECT_TRUE(one.extract(true));
    // 40000 bytes move as 16384 + 16384 + 7232.
    EXPECT_EQ(one.dest.writes, (std::vector<uint32_t>{16384, 16384, 7232}));
}

TEST(BundleExtract, DestinationMustTakeEveryByte)
{
    const Bytes plain = fwtest::pattern(70000, 3);
    for (uint8_t method : {BUNDLE_METHOD_STORED, BUNDLE_METHOD_ZLIB}) {
        SCOPED_TRACE(static_cast<int>(method));
        OneElem one(method, method == BUNDLE_METHOD_ZLIB ? fwtest::zlibOf(plain) : plain);
        // A capacity of exactly the plain size, 70000, is enough.
        EXPECT_TRUE(one.extract(true, 70000));
        EXPECT_EQ(one.dest.bytes, plain);
        EXPECT_TRUE(one.extract(true, 70000, 1000));  // short writes: the rest is offered again
        EXPECT_EQ(one.dest.bytes, plain);
        // One byte too little room fails even though the CRC check would pass.
        EXPECT_FALSE(one.extract(true, 69999));
        // No room at all fails even when the CRC is not checked.
        EXPECT_FALSE(one.extract(false, 0));
    }
}

TEST(BundleExtract, DamagedOrUnusableElements)
{
    const Bytes plain = fwtest::pattern(30000, 4);
    const Bytes z = fwtest::zlibOf(plain);
    Bytes zWithTail = z;
    zWithTail.insert(zWithTail.end(), 100, 0xEE);
    // The first half of the zlib stream, cut mid-stream.
    const Bytes zCut(z.begin(), z.begin() + static_cast<long>(z.size() / 2));
    Bytes notZlib = fwtest::noise(5000, 5);

    struct Case {
        const char* name;
        OneElem* elem;
        std::function<void(OneElem&)> damage;
        bool check;       // bundle_elem_check_crc
        bool withCrc;     // extraction with check_crc
        bool withoutCrc;  // extraction without
    };
    OneElem storedElem(BUNDLE_METHOD_STORED, plain);
    OneElem storedTrailer(BUNDLE_METHOD_STORED, plain, true);
    OneElem zlibElem(BUNDLE_METHOD_ZLIB, z);
    OneElem tailElem(BUNDLE_METHOD_ZLIB, zWithTail);
    OneElem cutElem(BUNDLE_METHOD_ZLIB, zCut);
    OneElem junkElem(BUNDLE_METHOD_ZLIB, notZlib);
    OneElem method3(3, plain);
    OneElem method3Empty(3, {});
    // Flips the lowest bit of the middle data byte in the stream; the element's recorded CRC stays
    // as it was.
    auto flipData = [](OneElem& e) { e.stream.bytes[e.elem.data_offset + bundle_elem_get_data_len(&e.elem) / 2] ^= 1; };
    auto version10 = [](OneElem& e) { e.elem.desc.version = 0x10; };
    auto failReads = [](OneElem& e) { e.stream.failReads = true; };
    // Columns are check, extract with CRC, extract without. A changed stored element still
    // extracts when the CRC is skipped, and a changed zlib stream does not. Bytes that are no zlib
    // stream, and method 3 with data, pass the CRC check yet fail to extract.
    const Case cases[] = {
        {"StoredIntact", &storedElem, nullptr, true, true, true},
        {"StoredDataChanged", &storedElem, flipData, false, false, true},
        {"TrailerDataChanged", &storedTrailer, flipData, false, false, true},
        {"ZlibDataChanged", &zlibElem, flipData, false, false, false},
        {"ZlibWithBytesAfterTheStream", &tailElem, nullptr, true, true, true},
        {"ZlibCutShort", &cutElem, nullptr, true, true, true},
        {"NotZlib", &junkElem, nullptr, true, false, false},
        {"Method3", &method3, nullptr, true, false, false},
        {"Method3NoData", &method3Empty, nullptr, true, true, true},
        {"Version10", &storedElem, version10, false, false, false},
        {"ReadFails", &zlibElem, failReads, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneElem& e = *c.elem;
        // Cases share OneElem objects, storedElem and zlibElem twice each, so these copies are
        // assigned back at the end to undo both the stream edit and the element edit.
        const TestStream savedStream = e.stream;
        const bundle_elem savedElem = e.elem;
        if (c.damage)
            c.damage(e);
        e.stream.ops = {TestStream::getLen, TestStream::read, TestStream::write};
        EXPECT_EQ(bundle_elem_check_crc(&e.elem), c.check);
        EXPECT_EQ(e.extract(true), c.withCrc);
        EXPECT_EQ(e.extract(false), c.withoutCrc);
        e.stream = savedStream;
        e.elem = savedElem;
    }
    // An empty method-3 element extracts without a single write call.
    EXPECT_TRUE(method3Empty.extract(false));
    EXPECT_TRUE(method3Empty.dest.writes.empty());
    // The 100 bytes after the zlib stream's end are not written out: the result is exactly the
    // plain data.
    EXPECT_TRUE(tailElem.extract(true));
    EXPECT_EQ(tailElem.dest.bytes, plain);
}

} // namespace
