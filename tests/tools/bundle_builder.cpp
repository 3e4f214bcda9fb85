/*
 * Builds bundle streams in a byte vector. add pads the stream to the grid, makes the descriptor
 * from an ElemSpec, then places either the descriptor followed by the data at the next 8-byte
 * boundary, or, for a trailer element, the data followed by the descriptor on the next grid
 * boundary. zeros, foreign and padTo1K insert gaps. Descriptor CRCs use zlib's crc32.
 */
#include "tests/tools/bundle_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tests/tools/image_builder.h"

namespace fwtest {

namespace {

// The header CRC covers bytes from the hdr_len field up to the end of the written descriptor;
// anything before hdr_len is outside it.
constexpr size_t HDR_CRC_START = offsetof(bundle_elem_desc, hdr_len);

size_t align8(size_t x)
{
    // 24 stays 24, and 25 rounds up to 32.
    return (x + 7) & ~size_t(7);
}

size_t align1K(size_t x)
{
    // The mask works only because BUNDLE_ALIGN is a power of two. With 1024, a size of 1 rounds up
    // to 1024.
    return (x + BUNDLE_ALIGN - 1) & ~size_t(BUNDLE_ALIGN - 1);
}

uint32_t crcOf(const uint8_t* data, size_t len)
{
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(len)));
}

// The descriptor as it stands on the stream: min(hdrLen, 40) bytes.
Bytes descriptor(const ElemSpec& spec, const Bytes& stored)
{
    // Zeroed so unset fields and padding are fixed bytes inside the header CRC.
    bundle_elem_desc d;
    memset(&d, 0, sizeof(d));
    memcpy(d.magic, BUNDLE_ELEM_MAGIC, sizeof(d.magic));
    if (spec.badMagic)
        d.magic[7] = 'x';
    d.hdr_len = spec.hdrLen;
    d.version = spec.version;
    // Type BUNDLE_TYPE_LAST is flagged last whatever spec.last says.
    d.flags = static_cast<uint8_t>((spec.trailer ? BUNDLE_ELEM_FLAG_TRAILER : 0) |
                                   (spec.last || spec.type == BUNDLE_TYPE_LAST ? BUNDLE_ELEM_FLAG_LAST : 0));
    // The data CRC covers the stored bytes, which are compressed when compress is set. Empty data
    // gives a CRC of 0.
    d.data_len = spec.dataLen == UINT64_MAX ? stored.size() : spec.dataLen;
    d.data_crc = stored.empty() ? 0 : crcOf(stored.data(), stored.size());
    if (spec.badDataCrc)
        d.data_crc ^= 1;
    // An explicit method only changes the field; whether the data is compressed still follows
    // compress.
    d.method = spec.method != 0 ? spec.method : (spec.compress ? BUNDLE_METHOD_ZLIB : BUNDLE_METHOD_STORED);
    d.type = spec.type;
    d.subtype = spec.subtype;
    d.extra = spec.extra;

    Bytes raw(sizeof(d));
    memcpy(raw.data(), &d, sizeof(d));
    // A hdrLen shorter than the struct cuts the descriptor, and the CRC covers only the kept
    // bytes. If the hdr_crc field is not fully kept, no CRC is written.
    const size_t covered = std::min<size_t>(spec.hdrLen, sizeof(d));
    raw.resize(covered);
    uint32_t crc = covered > HDR_CRC_START ? crcOf(raw.data() + HDR_CRC_START, covered - HDR_CRC_START) : 0;
    if (spec.badHdrCrc)
        crc ^= 1;
    if (covered >= offsetof(bundle_elem_desc, hdr_crc) + sizeof(crc))
        memcpy(raw.data() + offsetof(bundle_elem_desc, hdr_crc), &crc, sizeof(crc));
    return raw;
}

} // namespace

Bytes zlibOf(const Bytes& data)
{
    // Sized by compressBound, then shrunk to the length compress2 reports.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    Bytes out(len);
    compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(len);
    return out;
}

uint32_t BundleBuilder::add(const Bytes& data, const ElemSpec& spec)
{
    const Bytes stored = spec.compress ? zlibOf(data) : data;
    const Bytes desc = descriptor(spec, stored);
    // Both layouts start on the grid.
    padTo1K();
    // The returned offset is the descriptor's, which comes after the data in this layout.
    if (spec.trailer) {
        bytes.insert(bytes.end(), stored.begin(), stored.end());
        padTo1K();
        const uint32_t pos = size();
        bytes.insert(bytes.end(), desc.begin(), desc.end());
        return pos;
    }
    const uint32_t pos = size();
    bytes.insert(bytes.end(), desc.begin(), desc.end());
    // Pads with zeros to align8(hdrLen): hdrLen 36 puts the data at pos + 40.
    bytes.resize(pos + align8(spec.hdrLen), 0);
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    return pos;
}

void BundleBuilder::zeros(size_t n)
{
    bytes.resize(bytes.size() + n, 0);
}

// The same seed yields the same bytes, as with noise.
void BundleBuilder::foreign(size_t n, uint32_t seed)
{
    const Bytes b = noise(n, seed);
    bytes.insert(bytes.end(), b.begin(), b.end());
}

void BundleBuilder::padTo1K()
{
    bytes.resize(align1K(bytes.size()), 0);
}

} // namespace fwtest
