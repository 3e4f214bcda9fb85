// The streaming front end against the one-buffer reader: the same bytes, cut
// into fuzzer-chosen chunks, must give the same result as VALIDATE over the
// whole buffer, and on success the same partitions with the same data.
// Images that carry signature items are only run, since STREAM alone judges them.
//
// Input: byte 0 = plan length (low 5 bits), reseal (bit 5: rewrite the MD5s
// first) and flag choice (high 2 bits), then the plan (one byte per chunk,
// reused cyclically), then the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/Firmware.h"
#include "firmware/Flags.h"
#include "firmware/ImageHdr.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t TOLERANT = firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE;
constexpr uint32_t FLAG_CHOICES[4] = {TOLERANT, 0, firmware::FLAG_IGNORE_INCOMPATIBLE,
                                      TOLERANT | firmware::FLAG_REPORT};
constexpr size_t PLAN_MASK = 0x1F;
constexpr uint8_t RESEAL_BIT = 0x20;
constexpr size_t LARGE_CHUNK_STEP = 509;  // plan bytes 128..255 give multiples of it

struct Part {
    uint32_t type;
    uint32_t subtype;
    Bytes data;
    bool operator==(const Part& o) const { return type == o.type && subtype == o.subtype && data == o.data; }
};

// True when a partition header of the walk from the first one names a
// signature item; STREAM then also judges the signature, VALIDATE does not.
bool carriesSignatureItem(const Bytes& img)
{
    uint64_t off = firmware::IMAGE_HDR_SIZE;
    while (off + firmware::PART_HDR_SIZE <= img.size()) {
        const auto* ph = reinterpret_cast<const firmware::PartHdr*>(img.data() + off);
        if (ph->type.value() == firmware::PART_TYPE_SIGNATURE && ph->subtype.value() <= firmware::SIG_SUBTYPE_SHA512)
            return true;
        if (ph->end.value() <= off)
            break;
        off = ph->end.value();
    }
    return false;
}

// Plan byte b: 0..127 gives b + 1 bytes, 128..255 gives (b - 127) * 509 bytes.
size_t chunkSize(uint8_t b)
{
    return b < 128 ? b + 1u : (b - 127u) * LARGE_CHUNK_STEP;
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
    const size_t planLen = std::min<size_t>(data[0] & PLAN_MASK, size - 1);
    const uint32_t flags = FLAG_CHOICES[data[0] >> 6] | firmware::FLAG_ALLOW_UNSIGNED;
    const uint8_t* plan = data + 1;
    Bytes img(data + 1 + planLen, data + size);
    if (data[0] & RESEAL_BIT)
        fuzz::reseal(img);

    std::vector<Part> whole;
    firmware::FirmwareImpl one(fuzz::reportSink());
    const ErrorCode r1 = one.process(
        firmware::FirmwareImpl::VALIDATE, flags, img.data(), static_cast<uint32_t>(img.size()),
        [&](uint8_t* chunk, uint32_t len, uint32_t, const firmware::PartHdr* ph) -> ErrorCode {
            FUZZ_CHECK(ph != nullptr);
            whole.push_back(Part{ph->type.value(), ph->subtype.value(), Bytes(chunk, chunk + len)});
            return 0;
        });

    std::vector<Part> streamed;
    int headerCalls = 0;
    int endCalls = 0;
    const firmware::DataCallback collect = [&](uint8_t* chunk, uint32_t len, uint32_t,
                                               const firmware::PartHdr* ph) -> ErrorCode {
        FUZZ_CHECK(endCalls == 0);
        if (chunk == nullptr) {
            FUZZ_CHECK(len == 0 && ph == nullptr);
            ++endCalls;
        } else if (ph == nullptr) {
            FUZZ_CHECK(len == firmware::IMAGE_HDR_SIZE && headerCalls == 0);
            ++headerCalls;
        } else if (chunk == reinterpret_cast<const uint8_t*>(ph)) {
            FUZZ_CHECK(len == firmware::PART_HDR_SIZE);
            streamed.push_back(Part{ph->type.value(), ph->subtype.value(), {}});
        } else {
            FUZZ_CHECK(!streamed.empty());
            streamed.back().data.insert(streamed.back().data.end(), chunk, chunk + len);
        }
        return 0;
    };

    firmware::Firmware fw(fuzz::reportSink(), flags);
    ErrorCode r2 = 0;
    size_t off = 0;
    for (size_t i = 0; off < img.size() && r2 == 0; ++i) {
        const size_t n = std::min(planLen == 0 ? img.size() : chunkSize(plan[i % planLen]), img.size() - off);
        // Each chunk in a buffer of its own, so that a read past it trips ASan.
        Bytes chunk(img.begin() + off, img.begin() + off + n);
        r2 = fw.process(chunk.data(), static_cast<uint32_t>(n), collect);
        off += n;
    }
    const ErrorCode rEnd = fw.process(nullptr, 0, collect);
    if (r2 == 0)
        r2 = rEnd;

    if (carriesSignatureItem(img))
        return 0;
    if (r1 != r2) {
        fprintf(stderr, "VALIDATE gave 0x%08x, STREAM 0x%08x\n", static_cast<unsigned>(r1), static_cast<unsigned>(r2));
        FUZZ_CHECK(r1 == r2);
    }
    if (r1 == 0) {
        FUZZ_CHECK(headerCalls == 1 && endCalls == 1);
        FUZZ_CHECK(whole == streamed);
    }
    return 0;
}
