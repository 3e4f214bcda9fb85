// The builders make what the reader and the walker expect, and each kind of
// damage shows as exactly that damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/Firmware.h"
#include "firmware/ImageView.h"
#include "firmware/api.h"
#include "firmware/mem_data_handler.h"
#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/make_image_args.h"
#include "tests/tools/sample_image.h"

using namespace fwtest;

namespace {

constexpr uint32_t TOLERANT = firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE;
constexpr ErrorCode CORRUPTED = 0x20100002;
constexpr ErrorCode NOT_SUPPORTED = 0x20100003;
constexpr ErrorCode INCOMPATIBLE = 0x20100004;

// Takes the image by value and validates it in place through a view over its bytes, so a built
// temporary can be passed straight in.
ErrorCode validate(Bytes img, uint32_t flags = 0)
{
    firmware::ImageView view(img.data(), static_cast<uint32_t>(img.size()));
    return view.validate(flags);
}

// One element as a walk met it; stored holds the bytes found at the element's data offset, which
// for a compressed element is the zlib stream and not the original data.
struct Found {
    uint8_t type;
    uint16_t subtype;
    uint32_t start;
    uint32_t alignedLen;
    Bytes stored;
};

// Every element a walk returns, then the walk's io_error flag.
std::vector<Found> walk(Bytes& stream, uint32_t ctxFlags, bool exact = false)
{
    // The handler gets the stream's size as both its capacity and its length, so the whole buffer
    // counts as written data.
    mem_data_handler h;
    mem_data_handler_init(&h, stream.data(), static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(stream.size()));
    bundle_ctx ctx;
    bundle_ctx_init(&ctx, ctxFlags, &h.ops);
    std::vector<Found> found;
    bundle_elem e;
    uint8_t ioError = 0;
    // The loop ends when bundle_next_elem returns false, whether at the end of the stream, at an
    // element marked last or at a descriptor it gives up on; exact is passed through unchanged.
    while (bundle_next_elem(&ctx, &e, exact, &ioError)) {
        Found f{bundle_elem_get_type(&e), bundle_elem_get_subtype(&e), bundle_elem_get_start(&e),
                bundle_elem_get_aligned_len(&e), {}};
        f.stored.resize(bundle_elem_get_data_len(&e));
        // The read can come back short or negative; a negative count leaves stored empty, so a
        // failed read shows as a mismatch and not as stale bytes.
        const int n = mem_data_read(&h.ops, f.stored.data(), bundle_elem_get_data_offset(&e),
                                    static_cast<uint32_t>(f.stored.size()));
        f.stored.resize(n < 0 ? 0 : n);
        found.push_back(f);
    }
    // A walk that ends because a read failed would also return fewer elements, so the flag is
    // checked to tell that apart from a layout the walker refused.
    EXPECT_EQ(ioError, 0);
    return found;
}

TEST(ImageBuilderTest, BuiltImagePassesEveryFrontEnd)
{
    // The parts cover a 3000-byte pattern, an empty part and an unusual type, so the builder is
    // checked on a zero-length payload too.
    Bytes img = ImageBuilder().part(0, 0, pattern(3000, 1)).part(13, 2, {}).part(99, 7, noise(17, 2)).build();
    EXPECT_EQ(validate(img), ZR_OK);

    firmware::Firmware fw(nullptr, firmware::FLAG_ALLOW_UNSIGNED);
    EXPECT_EQ(fw.process(img.data(), static_cast<uint32_t>(img.size()), nullptr), ZR_OK);
    // A second call with no data must also return ZR_OK after the whole image has been passed in
    // one call.
    EXPECT_EQ(fw.process(nullptr, 0, nullptr), ZR_OK);
}

TEST(ImageBuilderTest, EachDamageIsRefusedWithItsCode)
{
    struct Case {
        const char* name;
        void (*bend)(ImageBuilder&);
        uint32_t flags;
        ErrorCode expected;
    };
    // Each case names one kind of damage, the validate flags and the code expected. Product fails
    // without flags but passes under TOLERANT once the platform changes too. Blacklist passes with
    // FLAG_IGNORE_INCOMPATIBLE alone.
    const Case cases[] = {
        {"WrongPartMd5", [](ImageBuilder& b) { b.parts[1].wrongMd5 = true; }, 0, CORRUPTED},
        {"WrongImageMd5", [](ImageBuilder& b) { b.wrongImageMd5(); }, 0, CORRUPTED},
        {"PartMagic", [](ImageBuilder& b) { b.parts[0].badMagic = true; }, 0, CORRUPTED},
        {"PartVersion", [](ImageBuilder& b) { b.parts[1].version = 5; }, 0, NOT_SUPPORTED},
        {"EndPastFile", [](ImageBuilder& b) { b.parts[1].endDelta = 1; }, 0, CORRUPTED},
        {"EndInsideHeader", [](ImageBuilder& b) { b.parts[0].endDelta = -200; }, 0, CORRUPTED},
        {"HeaderVersion", [](ImageBuilder& b) { b.hdr.hdrVersion = 3; }, 0, NOT_SUPPORTED},
        {"VersionNotNumeric", [](ImageBuilder& b) { b.version("02a103"); }, 0, CORRUPTED},
        {"Product", [](ImageBuilder& b) { b.product(APP_PRODUCT); }, 0, INCOMPATIBLE},
        {"ProductTolerated", [](ImageBuilder& b) { b.product(APP_PRODUCT).platform(APP_PLATFORM); }, TOLERANT, ZR_OK},
        {"Whitelist", [](ImageBuilder& b) { b.whitelist({1, 2}); }, 0, INCOMPATIBLE},
        {"Blacklist", [](ImageBuilder& b) { b.blacklist({7}); }, firmware::FLAG_IGNORE_INCOMPATIBLE, ZR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b;
        // Two parts, so that the cases that reach parts[1] find a partition there.
        b.part(0, 0, pattern(100, 3)).part(0, 1, pattern(200, 4));
        c.bend(b);
        EXPECT_EQ(validate(b.build(), c.flags), c.expected);
    }
}

TEST(BundleBuilderTest, WalkerReadsBackEveryLayout)
{
    const Bytes plain = noise(1000, 1);
    const Bytes big = noise(3000, 2);
    BundleBuilder b;
    ElemSpec first;
    first.type = 1;
    first.subtype = 7;
    // add returns the descriptor's offset; the first element's descriptor sits at the start of the
    // bundle.
    EXPECT_EQ(b.add(plain, first), 0u);
    ElemSpec trailer;
    trailer.type = 2;
    trailer.subtype = 21;
    trailer.trailer = true;
    // The first element's extent ends at 2048. The 3000-byte trailer data fills 3072 bytes from
    // there, which puts its descriptor at 5120.
    EXPECT_EQ(b.add(big, trailer), 2048u + 3072u);  // data at 2048, descriptor after it
    ElemSpec zipped;
    zipped.type = 3;
    zipped.compress = true;
    b.add(big, zipped);
    ElemSpec last;
    last.type = BUNDLE_TYPE_LAST;
    b.add(pattern(10, 5), last);
    b.padTo1K();
    // The walk stops at the BUNDLE_TYPE_LAST element, so this element must not appear among the
    // four found.
    b.add(plain);  // after the last element: never reached

    std::vector<Found> found = walk(b.bytes, BUNDLE_CTX_ACCEPT_LAST);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].type, 1);
    EXPECT_EQ(found[0].subtype, 7);
    EXPECT_EQ(found[0].stored, plain);
    EXPECT_EQ(found[1].type, 2);
    EXPECT_EQ(found[1].stored, big);
    // The compressed element's stored bytes must equal zlibOf of the input, which shows that the
    // builder compresses and the walker does not inflate.
    EXPECT_EQ(found[2].stored, zlibOf(big));
    EXPECT_EQ(found[3].type, BUNDLE_TYPE_LAST);
    // The extents follow each other without gaps.
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_EQ(found[i].start, found[i - 1].start + found[i - 1].alignedLen) << i;
}

TEST(BundleBuilderTest, DamagedDescriptors)
{
    struct Case {
        const char* name;
        void (*bend)(ElemSpec&);
        size_t scanFinds;   // of the three elements, with the middle one bent
        size_t exactFinds;
    };
    // Only the middle of three elements is bent. A count of 2 and 1 means the scan gets past the
    // bad descriptor to the third element, while the exact walk ends at it. A header length of 24
    // is accepted like an intact one; 23 is not; 41 and a 4 GiB data length end both walks after
    // the first element.
    const Case cases[] = {
        {"Intact", [](ElemSpec&) {}, 3, 3},
        {"BadMagic", [](ElemSpec& e) { e.badMagic = true; }, 2, 1},
        {"BadHdrCrc", [](ElemSpec& e) { e.badHdrCrc = true; }, 2, 1},
        {"HdrLen23", [](ElemSpec& e) { e.hdrLen = 23; }, 2, 1},
        {"HdrLen24", [](ElemSpec& e) { e.hdrLen = 24; }, 3, 3},
        {"HdrLen41", [](ElemSpec& e) { e.hdrLen = 41; }, 1, 1},
        {"DataLen4G", [](ElemSpec& e) { e.dataLen = 1ull << 32; }, 1, 1},
        {"MarkedLast", [](ElemSpec& e) { e.last = true; }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleBuilder b;
        b.add(noise(100, 1));
        ElemSpec bent;
        bent.type = 2;
        c.bend(bent);
        b.add(noise(100, 2), bent);
        b.add(noise(100, 3));
        // The same bytes are walked twice, once scanning and once with exact set, so both counts
        // come from one layout.
        EXPECT_EQ(walk(b.bytes, 0).size(), c.scanFinds);
        EXPECT_EQ(walk(b.bytes, 0, true).size(), c.exactFinds);
    }
}

TEST(SampleImageTest, ValidatesAndCarriesTheSlots)
{
    Bytes img = sampleImage(SampleSpec()).build();
    EXPECT_EQ(validate(img, TOLERANT), ZR_OK);
    // sampleImage sets APP_PRODUCT by default, so without TOLERANT the reader refuses it as
    // incompatible.
    EXPECT_EQ(validate(img, 0), INCOMPATIBLE);  // the application's product, not the reader's

    std::vector<std::pair<uint32_t, uint32_t>> seen;
    Bytes root;
    firmware::ImageView view(img.data(), static_cast<uint32_t>(img.size()));
    // The callback records each partition's type and subtype in the order processParts delivers
    // them, and keeps a copy of the root data for the bundle walk below.
    ASSERT_EQ(view.processParts(0, [&](uint8_t* data, uint32_t len, uint32_t, const firmware::PartHdr* ph) {
        seen.emplace_back(ph->type.value(), ph->subtype.value());
        if (ph->subtype.value() == SLOT_ROOT)
            root.assign(data, data + len);
        return ZR_OK;
    }), ZR_OK);
    // The boot loaders come first in BOARD_TYPES order, then root. The default spec has zero
    // flashdisk and fab sizes, so neither partition exists.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, SLOT_UBOOT}, {13, SLOT_UBOOT}, {15, SLOT_UBOOT}, {16, SLOT_UBOOT}, {0, SLOT_ROOT}};
    EXPECT_EQ(seen, expected);
    // common, two families, fifteen boards, last
    std::vector<Found> elems = walk(root, BUNDLE_CTX_DATA_PAST_END | BUNDLE_CTX_ACCEPT_LAST);
    // 19 is 1 common element, 2 families, 15 board subtypes and 1 last element.
    ASSERT_EQ(elems.size(), 19u);
    EXPECT_EQ(elems.back().type, BUNDLE_TYPE_LAST);
    // The last element's extent must end exactly at the end of the root bundle, so padTo1K adds
    // nothing past it here.
    EXPECT_EQ(elems.back().start + elems.back().alignedLen, root.size());
}

TEST(SampleImageTest, SizedSampleFitsTheApplicationBuffer)
{
    constexpr uint64_t FORTY_MIB = 40ull << 20;
    const SampleSpec spec = sampleSpecOfSize(FORTY_MIB);
    // No type-1 element may exceed 12 MiB, however large the budget.
    EXPECT_LE(spec.familySize, 12u << 20);
    const Bytes img = sampleImage(spec).build();
    EXPECT_LE(img.size(), FORTY_MIB);
    // The built image must land within 1 MiB below the 40 MiB budget, so the slack in the sizing
    // stays small.
    EXPECT_GT(img.size(), FORTY_MIB - (1u << 20));
}

TEST(MakeImageArgsTest, CommandLines)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        size_t parts;
    };
    // --sample alone gives 5 parts (four boot loaders and root); a --part then adds a sixth.
    // --wrong-md5 0 succeeds only once a partition 0 exists.
    const Case cases[] = {
        {{"--out", "x", "--part", "0:0:size=4K"}, true, 1},
        {{"--sample", "--out", "x"}, true, 5},
        {{"--out", "x", "--sample", "--part", "0:1:bundle=1/2/100,2/10/50/trailer,255/0/0"}, true, 6},
        {{"--out", "x", "--part", "0:0:size=1", "--wrong-md5", "0"}, true, 1},
        {{"--part", "0:0:size=1"}, false, 0},                               // no --out
        {{"--out", "x", "--part", "0:size=1"}, false, 0},                   // no subtype
        {{"--out", "x", "--part", "0:0:bundle=1/2"}, false, 0},             // element without size
        {{"--out", "x", "--part", "0:0:bundle=1/2/3/sideways"}, false, 0},  // unknown option
        {{"--out", "x", "--whitelist", "0"}, false, 0},                     // ID 0 cannot be listed
        {{"--out", "x", "--wrong-md5", "0"}, false, 0},                     // no such partition
        {{"--out", "x", "--version", "0201"}, false, 0},
        {{"--out", "x", "--part", "0:0:/nonexistent/file"}, false, 0},
    };
    for (const Case& c : cases) {
        // The last argument tells the cases apart in a failure report.
        SCOPED_TRACE(c.args.back());
        MakeImageArgs parsed;
        std::string err;
        EXPECT_EQ(parseMakeImageArgs(c.args, parsed, err), c.ok) << err;
        // The partition count is checked only when parsing is expected to succeed.
        if (c.ok) {
            EXPECT_EQ(parsed.image.parts.size(), c.parts);
        }
    }
}

TEST(MakeImageArgsTest, HeaderOptionsOverrideTheSample)
{
    MakeImageArgs parsed;
    std::string err;
    // --product comes before --sample on the line, but the sample is applied first, so the text
    // given still replaces the sample's product.
    ASSERT_TRUE(parseMakeImageArgs({"--product", "vazedareruveruz", "--sample", "--out", "x", "--platform",
                                    "x86windows", "--whitelist", "0x10,3", "--wrong-md5", "4"},
                                   parsed, err))
        << err;
    EXPECT_STREQ(parsed.image.hdr.product, "vazedareruveruz");
    EXPECT_EQ(parsed.image.hdr.hwWhitelist[0], 0x10);
    EXPECT_EQ(parsed.image.hdr.hwWhitelist[1], 3);
    // --wrong-md5 4 marks the root partition, the fifth part of the sample, so validation fails on
    // its MD5 even with the hardware lists ignored.
    EXPECT_EQ(validate(parsed.image.build(), firmware::FLAG_IGNORE_HARDWARE), CORRUPTED);
    // Clearing that one mark must be enough for the image to pass, which shows the option damaged
    // nothing else.
    parsed.image.parts[4].wrongMd5 = false;
    EXPECT_EQ(validate(parsed.image.build(), firmware::FLAG_IGNORE_HARDWARE), ZR_OK);
}

} // namespace
