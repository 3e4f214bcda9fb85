// Shared set-up of the fuzz targets: quiet logging and a sink for report lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/diag_api.h"
#include "crypto/MessageDigest.h"
#include "firmware/ImageHdr.h"

namespace fuzz {

// Stream for the reader's report lines; the lines are formatted, then dropped.
inline FILE* reportSink()
{
    static FILE* sink = fopen("/dev/null", "w");
    return sink;
}

inline void quietLogs()
{
    zr_diag_set_loglevel_all(0);
    zr_diag_set_console_loglevel(0);
}

// Keeps a value the target computed only to make it read bytes.
inline void consume(uint64_t value)
{
    asm volatile("" : : "r"(value) : "memory");
}

// Rewrites every partition MD5 that the walk from the first header reaches
// and then the image MD5, so that mutated images get past the checksums and
// into the checks behind them.
inline void reseal(std::vector<uint8_t>& img)
{
    if (img.size() < firmware::IMAGE_HDR_SIZE)
        return;
    zr::crypto::MessageDigest md5(zr::crypto::MessageDigest::MD5);
    md5.allowNonFips = true;
    std::vector<uint8_t> digest;
    uint64_t off = firmware::IMAGE_HDR_SIZE;
    while (off + firmware::PART_HDR_SIZE <= img.size()) {
        auto* ph = reinterpret_cast<firmware::PartHdr*>(img.data() + off);
        const uint64_t dataStart = off + firmware::PART_HDR_SIZE;
        const uint64_t end = ph->end.value();
        if (end < dataStart || end > img.size())
            break;
        md5.digest(digest, img.data() + dataStart, end - dataStart);
        memcpy(ph->md5, digest.data(), sizeof(ph->md5));
        off = end;
    }
    md5.digest(digest, img.data() + firmware::IMAGE_MD5_OFFSET, img.size() - firmware::IMAGE_MD5_OFFSET);
    memcpy(img.data(), digest.data(), 16);
}

// Stops the run with a message when an invariant of the code under test fails.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);              \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

} // namespace fuzz
