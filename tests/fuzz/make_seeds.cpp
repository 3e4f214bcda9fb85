// Writes the seed corpora of the fuzz targets, built with the test image
// builders: make-fuzz-seeds DIR fills DIR/image, DIR/stream and DIR/bundle.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/bundle_builder.h"
#include "tests/tools/image_builder.h"
#include "tests/tools/sample_image.h"

using namespace fwtest;

namespace {

// An existing directory counts as success, so a rerun on the same DIR works.
bool makeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    fprintf(stderr, "make-fuzz-seeds: %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

// An open failure is printed with its errno text; a short write or a failing close only returns
// false.
bool writeSeed(const std::string& dir, const std::string& name, const Bytes& data)
{
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "make-fuzz-seeds: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Copies the prefix and then appends the body; used to put a stream plan or a bundle mode byte
// ahead of the seed bytes.
Bytes prefixed(const Bytes& prefix, const Bytes& body)
{
    Bytes out(prefix);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A sample small enough for one-byte chunking to stay fast.
SampleSpec tinySample()
{
    SampleSpec s;
    s.bootSize = 300;
    s.commonSize = 100;
    s.familySize = 700;
    s.boardDataSize = 40;
    s.flashdiskSize = 64;
    s.fabSize = 16;
    return s;
}

std::vector<std::pair<std::string, Bytes>> images()
{
    std::vector<std::pair<std::string, Bytes>> out;
    // An image with no parts.
    out.emplace_back("header-only", ImageBuilder().build());
    out.emplace_back("three-parts",
                     ImageBuilder().part(0, 0, pattern(100, 1)).part(13, 2, pattern(37, 2)).part(99, 1, pattern(5, 3)).build());
    out.emplace_back("empty-part", ImageBuilder().part(0, 1, {}).part(0, 3, pattern(9, 4)).build());
    out.emplace_back("sample", sampleImage(tinySample()).build());
    ImageBuilder wrong;
    wrong.part(0, 0, pattern(64, 5)).part(0, 1, pattern(64, 6));
    // Only the second part gets a wrong MD5.
    wrong.parts[1].wrongMd5 = true;
    out.emplace_back("wrong-md5", wrong.build());
    ImageBuilder lists;
    lists.whitelist({1, 2, 3}).blacklist({4}).part(15, 2, pattern(20, 7));
    out.emplace_back("hw-lists", lists.build());
    Bytes truncated = ImageBuilder().part(0, 0, pattern(200, 8)).build();
    // Cuts off the last 50 bytes, so the image ends early.
    truncated.resize(truncated.size() - 50);
    out.emplace_back("truncated", truncated);
    return out;
}

std::vector<std::pair<std::string, Bytes>> bundles()
{
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("sample-root", sampleRootBundle(tinySample()));

    BundleBuilder mixed;
    mixed.zeros(2048);
    ElemSpec e;
    e.type = 1;
    e.subtype = 2;
    mixed.add(noise(1500, 1), e);
    e.trailer = true;
    mixed.add(noise(300, 2), e);
    // Starting from a fresh spec keeps settings such as trailer from carrying into the next
    // element.
    e = ElemSpec();
    e.compress = true;
    mixed.add(pattern(5000, 3), e);
    mixed.foreign(700, 4);
    e = ElemSpec();
    e.hdrLen = 24;
    mixed.add(noise(10, 5), e);
    e = ElemSpec();
    e.type = BUNDLE_TYPE_LAST;
    mixed.add({}, e);
    out.emplace_back("mixed", mixed.bytes);

    // The first element is intact. Each of the three after it carries one fault: a bad header CRC,
    // version 0x10, or a data length of 5000 over 20 bytes.
    BundleBuilder damaged;
    damaged.add(noise(20, 6));
    e = ElemSpec();
    e.badHdrCrc = true;
    damaged.add(noise(20, 7), e);
    e = ElemSpec();
    e.version = 0x10;
    damaged.add(noise(20, 8), e);
    e = ElemSpec();
    e.dataLen = 5000;  // runs past the end
    damaged.add(noise(20, 9), e);
    out.emplace_back("damaged", damaged.bytes);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    const std::string imageDir = dir + "/image", streamDir = dir + "/stream", bundleDir = dir + "/bundle";
    if (!makeDir(dir) || !makeDir(imageDir) || !makeDir(streamDir) || !makeDir(bundleDir))
        return 1;

    // Stream plans: one chunk; one byte per call; a mix of small and large chunks;
    // each with a different flag choice in the top bits.
    const std::vector<std::pair<std::string, Bytes>> plans = {
        {"whole", {0x00}}, {"bytes", {0x41, 0x00}}, {"mixed", {0x83, 0x3f, 0x80, 0x07}}, {"report", {0xE2, 0x10, 0x81}}};
    // The plan prefixes, as fuzz_stream reads them. 0x00 means one chunk with flag choice 0. 0x41
    // gives one plan byte 0, so 1-byte chunks, with choice 1. 0x83 gives three plan bytes, 0x3f,
    // 0x80 and 0x07, for chunks of 64, 509 and 8 bytes, with choice 2. 0xE2 also sets the reseal
    // bit and has two plan bytes, for 17 and 1018 bytes, with choice 3.
    bool ok = true;
    for (const auto& img : images()) {
        // Because ok is tested first, no seed is written after the first failure.
        ok = ok && writeSeed(imageDir, img.first, img.second);
        for (const auto& plan : plans)
            ok = ok && writeSeed(streamDir, img.first + "-" + plan.first, prefixed(plan.second, img.second));
    }
    // Each bundle gets four seeds that differ only in a leading mode byte and are named with its
    // decimal value, such as "mixed-7".
    const uint8_t modes[] = {0x00, 0x03, 0x04, 0x07};
    for (const auto& b : bundles())
        for (uint8_t mode : modes)
            ok = ok && writeSeed(bundleDir, b.first + "-" + std::to_string(mode), prefixed({mode}, b.second));
    return ok ? 0 : 1;
}
