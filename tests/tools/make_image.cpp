// make-image: writes a firmware image for the demo and for manual runs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/make_image_args.h"

namespace {

bool writeFile(const std::string& path, const fwtest::Bytes& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "make-image: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // Both the byte count and fclose are checked, since a buffered write can fail only when the
    // file is closed.
    const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
    const bool closed = fclose(f) == 0;
    if (!written || !closed) {
        fprintf(stderr, "make-image: %s: write failed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0] is skipped; the parser sees only the options.
    const std::vector<std::string> args(argv + 1, argv + argc);
    fwtest::MakeImageArgs parsed;
    std::string err;
    if (!fwtest::parseMakeImageArgs(args, parsed, err)) {
        fprintf(stderr, "make-image: %s\n\n%s", err.c_str(), fwtest::MAKE_IMAGE_USAGE);
        return 1;
    }
    // The parser returns true on --help before checking --out, so help has to be handled here
    // before anything is built.
    if (parsed.help) {
        fputs(fwtest::MAKE_IMAGE_USAGE, stdout);
        return 0;
    }

    // Sizes are added in 64 bits before building, so an image too large for the format's 32-bit
    // offsets is refused without being assembled.
    uint64_t total = firmware::IMAGE_HDR_SIZE;
    for (const fwtest::PartSpec& p : parsed.image.parts)
        total += firmware::PART_HDR_SIZE + p.data.size();
    if (total > UINT32_MAX) {
        fprintf(stderr, "make-image: image of %llu bytes exceeds the format's 32-bit offsets\n",
                static_cast<unsigned long long>(total));
        return 1;
    }

    const fwtest::Bytes img = parsed.image.build();
    if (!writeFile(parsed.out, img))
        return 1;
    printf("%s: %zu bytes, %zu partitions\n", parsed.out.c_str(), img.size(), parsed.image.parts.size());
    for (size_t i = 0; i < parsed.image.parts.size(); ++i) {
        const fwtest::PartSpec& p = parsed.image.parts[i];
        printf("  #%zu type=%u subtype=%u len=%zu%s\n", i, p.type, p.subtype, p.data.size(),
               p.wrongMd5 ? " (wrong md5)" : "");
    }
    return 0;
}
