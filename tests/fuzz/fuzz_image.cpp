// The one-buffer front end over arbitrary bytes: validate, processParts and
// verifySignature must end in a result and never read outside the image, and
// processParts must hand over partitions that tile the image in place.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/Flags.h"
#include "firmware/ImageHdr.h"
#include "firmware/ImageView.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // A copy of exactly the input's size, so that any read past the image trips ASan.
    std::vector<uint8_t> img(data, data + size);
    const firmware::ImageView view(img.data(), static_cast<uint32_t>(img.size()));
    const uint8_t* begin = img.data();
    const uint8_t* end = begin + img.size();

    view.validate(firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE);
    view.validate(0);
    view.verifySignature(firmware::FLAG_ALLOW_UNSIGNED);
    std::vector<uint8_t> sealed(img);
    fuzz::reseal(sealed);
    firmware::ImageView(sealed.data(), static_cast<uint32_t>(sealed.size()))
        .validate(firmware::FLAG_IGNORE_INCOMPATIBLE | firmware::FLAG_IGNORE_HARDWARE);

    // Each partition header stands where the previous partition's data ended.
    // (An image shorter than its header fails before any call.)
    const uint8_t* next = size >= firmware::IMAGE_HDR_SIZE ? begin + firmware::IMAGE_HDR_SIZE : nullptr;
    const ErrorCode r = view.processParts(
        0, [&](uint8_t* chunk, uint32_t len, uint32_t, const firmware::PartHdr* ph) -> ErrorCode {
            const uint8_t* hdr = reinterpret_cast<const uint8_t*>(ph);
            FUZZ_CHECK(hdr == next);
            FUZZ_CHECK(chunk == hdr + firmware::PART_HDR_SIZE);
            FUZZ_CHECK(len <= static_cast<size_t>(end - chunk));
            uint8_t sum = 0;
            for (uint32_t i = 0; i < len; ++i)
                sum = static_cast<uint8_t>(sum + chunk[i]);
            fuzz::consume(sum);
            next = chunk + len;
            return 0;
        });
    if (r == 0)
        FUZZ_CHECK(next == end);
    return 0;
}
