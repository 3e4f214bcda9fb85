/*
 * Sizes and assembles sample firmware images. sampleSpecOfSize divides a byte budget into fixed
 * partition sizes plus as many type-1 families as needed. sampleRootBundle lays out the root
 * bundle from a spec: common, families, board elements and a last element. sampleImage puts the
 * boot loaders, root and the optional flashdisk and fab partitions around it. Each piece of noise
 * gets its own seed, so no two elements share content.
 */
#include "tests/tools/sample_image.h"

#include <algorithm>

#include "tests/tools/bundle_builder.h"

namespace fwtest {

namespace {

// One boot loader partition is added per entry, each under the SLOT_UBOOT subtype.
constexpr uint32_t BOARD_TYPES[] = {0, 13, 15, 16};
// The type-2 element subtypes that the known boards ask for.
constexpr uint16_t BOARD_SUBTYPES[] = {10, 11, 12, 13, 14, 20, 21, 22, 30, 31, 32, 33, 34, 35, 36};
constexpr uint32_t MAX_FAMILY_SIZE = 12 * 1024 * 1024;
constexpr uint32_t MAX_FAMILIES = 255;
constexpr uint32_t MANIFEST_SIZE = 256;
// Extents, descriptors and headers that the sizes above do not count.
constexpr uint64_t LAYOUT_SLACK = 64 * 1024;

} // namespace

// Example with a 40 MiB total: fixed is 768K + 1024K + 960K + 1024K + 64K + 64K = 3904K, leaving
// rest = 37056K. That needs 4 families of 12288K at most, so each family gets 9264K.
SampleSpec sampleSpecOfSize(uint64_t total)
{
    SampleSpec s;
    s.bootSize = 192 * 1024;
    s.commonSize = 1024 * 1024;
    s.boardDataSize = 64 * 1024;
    s.flashdiskSize = 1024 * 1024;
    s.fabSize = 64 * 1024;
    const uint64_t fixed = 4ull * s.bootSize + s.commonSize +
                           uint64_t(s.boardDataSize) * (sizeof(BOARD_SUBTYPES) / sizeof(BOARD_SUBTYPES[0])) +
                           s.flashdiskSize + s.fabSize + LAYOUT_SLACK;
    // A budget below the fixed sizes leaves rest at 0. The result is then one family of size 0,
    // not a failure.
    uint64_t rest = total > fixed ? total - fixed : 0;
    // Rounds up so that no family has to exceed MAX_FAMILY_SIZE, and caps the count at 255, the
    // largest type-1 subtype index used here.
    s.families = static_cast<uint32_t>(std::min<uint64_t>((rest + MAX_FAMILY_SIZE - 1) / MAX_FAMILY_SIZE, MAX_FAMILIES));
    s.families = std::max<uint32_t>(s.families, 1);
    s.familySize = static_cast<uint32_t>(std::min<uint64_t>(rest / s.families, MAX_FAMILY_SIZE));
    return s;
}

Bytes sampleRootBundle(const SampleSpec& spec)
{
    BundleBuilder b;
    ElemSpec e;
    e.type = 0;
    b.add(noise(spec.commonSize, 1), e);
    for (uint32_t f = 1; f <= spec.families; ++f) {
        e.type = 1;
        e.subtype = static_cast<uint16_t>(f);
        b.add(noise(spec.familySize, 100 + f), e);
    }
    // Board data in both layouts, so that a walk meets trailers in a real bundle.
    bool trailer = false;
    // Board elements alternate between leading and trailing descriptors, starting with a leading
    // one.
    for (uint16_t sub : BOARD_SUBTYPES) {
        e.type = 2;
        e.subtype = sub;
        e.trailer = trailer;
        trailer = !trailer;
        b.add(noise(spec.boardDataSize, 200 + sub), e);
    }
    // The spec is reset so that the last element takes no subtype or trailer setting left over
    // from the loop.
    e = ElemSpec();
    e.type = BUNDLE_TYPE_LAST;
    b.add(pattern(MANIFEST_SIZE, 0x4d), e);
    b.padTo1K();
    return b.bytes;
}

ImageBuilder sampleImage(const SampleSpec& spec)
{
    ImageBuilder img;
    if (spec.appHeader)
        img.product(APP_PRODUCT).platform(APP_PLATFORM);
    for (uint32_t type : BOARD_TYPES)
        img.part(type, SLOT_UBOOT, noise(spec.bootSize, 300 + type));
    img.part(0, SLOT_ROOT, sampleRootBundle(spec));
    // A size of 0 means the partition is left out, not added empty.
    if (spec.flashdiskSize != 0)
        img.part(0, SLOT_FLASHDISK, noise(spec.flashdiskSize, 400));
    if (spec.fabSize != 0)
        img.part(0, SLOT_FAB, noise(spec.fabSize, 500));
    return img;
}

} // namespace fwtest
