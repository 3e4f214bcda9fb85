// Builds bundle streams for tests and for the make-image tool: elements on the
// 1 KiB grid in header-first or trailer layout, laid out as the element writer
// lays them out, with any descriptor field bent on purpose (magic, CRCs,
// descriptor length, data length, version) and gaps of zeros or foreign bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/api.h"

namespace fwtest {

using Bytes = std::vector<uint8_t>;

struct ElemSpec {
    uint8_t type = 0;
    uint16_t subtype = 0;
    uint32_t extra = 0;
    bool trailer = false;   // data on the grid, descriptor on the boundary after it
    bool last = false;      // marked last; type 0xFF is always marked, as the writer does
    bool compress = false;  // store the data as a zlib stream (method 2)
    // Damage, all off by default.
    uint8_t method = 0;                 // 0: stored or zlib as chosen above
    uint8_t version = 0;
    uint16_t hdrLen = BUNDLE_DESC_LEN;  // 24..39 gives a short descriptor
    uint64_t dataLen = UINT64_MAX;      // UINT64_MAX: the stored data's real length
    bool badMagic = false;
    bool badHdrCrc = false;
    bool badDataCrc = false;
};

class BundleBuilder {
public:
    // Appends one element after padding the stream to the grid; returns the
    // offset of its descriptor.
    uint32_t add(const Bytes& data, const ElemSpec& spec = ElemSpec());

    // Gaps and tails that the walker must pass over or stop at.
    void zeros(size_t n);
    void foreign(size_t n, uint32_t seed);
    void padTo1K();

    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }

    Bytes bytes;
};

// The zlib stream of data at the default level.
Bytes zlibOf(const Bytes& data);

} // namespace fwtest
