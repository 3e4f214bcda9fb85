/*
 * Holds an image header and a list of partition specs. build writes the header, then each
 * partition header followed by its data, filling each end and MD5 from the real bytes plus any
 * requested damage, and finally writes the image MD5. The setters return *this, so calls chain.
 * header and partHeader return pointers into built bytes; after editing through them, call seal.
 */
#include "tests/tools/image_builder.h"

#include <algorithm>
#include <cstring>

#include "crypto/MessageDigest.h"

namespace fwtest {

namespace {

// The field is zeroed, then up to width bytes are copied. Text exactly width long leaves no NUL
// terminator.
void setText(char* field, size_t width, const std::string& text)
{
    memset(field, 0, width);
    memcpy(field, text.data(), std::min(width, text.size()));
}

// Only the first HW_LIST_SIZE ids are kept, and unused slots stay zero.
void setList(uint8_t* field, const std::vector<uint8_t>& ids)
{
    memset(field, 0, firmware::HW_LIST_SIZE);
    memcpy(field, ids.data(), std::min(firmware::HW_LIST_SIZE, ids.size()));
}

} // namespace

Bytes md5Of(const uint8_t* data, size_t len)
{
    zr::crypto::MessageDigest md(zr::crypto::MessageDigest::MD5);
    // MD5 is not a FIPS-approved digest, so the non-FIPS flag is set before digesting.
    md.allowNonFips = true;
    Bytes out;
    md.digest(out, data, len);
    return out;
}

Bytes pattern(size_t n, uint8_t seed)
{
    // The step of 7 wraps mod 256: seed 1 gives 01 08 0F 16 and so on.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    // A 64-bit xorshift with shifts 13, 7 and 17. Each state yields 8 bytes in host byte order,
    // and the last chunk is cut to n - i bytes.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(b.data() + i, &x, std::min<size_t>(8, n - i));
    }
    return b;
}

Bytes everyByteThenNoise(size_t n, uint32_t seed)
{
    // The first min(n, 256) bytes are replaced with the values 0 to 255.
    Bytes b = noise(n, seed);
    for (size_t i = 0; i < 256 && i < n; ++i)
        b[i] = uint8_t(i);
    return b;
}

ImageBuilder::ImageBuilder()
{
    // Zeroed so unset fields and padding are fixed before the image MD5 covers them.
    memset(&hdr, 0, sizeof(hdr));
    memcpy(hdr.magic, firmware::IMAGE_MAGIC, firmware::IMAGE_MAGIC_SIZE);
    hdr.hdrVersion = firmware::IMAGE_HDR_VERSION;
    memcpy(hdr.version, "020103", 6);
    memcpy(hdr.minVersion, "000000", 6);
    hdr.build.set(46486);
    hdr.versionTag = 5;
    setText(hdr.product, sizeof(hdr.product), "vazedareruveruz");
    setText(hdr.platform, sizeof(hdr.platform), "x86windows");
}

ImageBuilder& ImageBuilder::part(uint32_t type, uint32_t subtype, Bytes data)
{
    return part(PartSpec{type, subtype, std::move(data)});
}

ImageBuilder& ImageBuilder::part(PartSpec spec)
{
    parts.push_back(std::move(spec));
    return *this;
}

ImageBuilder& ImageBuilder::product(const std::string& text)
{
    setText(hdr.product, sizeof(hdr.product), text);
    return *this;
}

ImageBuilder& ImageBuilder::platform(const std::string& text)
{
    setText(hdr.platform, sizeof(hdr.platform), text);
    return *this;
}

ImageBuilder& ImageBuilder::oem(const std::string& text)
{
    setText(hdr.oem, sizeof(hdr.oem), text);
    return *this;
}

ImageBuilder& ImageBuilder::version(const std::string& text)
{
    setText(hdr.version, sizeof(hdr.version), text);
    return *this;
}

ImageBuilder& ImageBuilder::minVersion(const std::string& text)
{
    setText(hdr.minVersion, sizeof(hdr.minVersion), text);
    return *this;
}

ImageBuilder& ImageBuilder::buildNumber(uint32_t number)
{
    hdr.build.set(number);
    return *this;
}

ImageBuilder& ImageBuilder::versionTag(uint8_t tag)
{
    hdr.versionTag = tag;
    return *this;
}

ImageBuilder& ImageBuilder::whitelist(const std::vector<uint8_t>& ids)
{
    setList(hdr.hwWhitelist, ids);
    return *this;
}

ImageBuilder& ImageBuilder::blacklist(const std::vector<uint8_t>& ids)
{
    setList(hdr.hwBlacklist, ids);
    return *this;
}

ImageBuilder& ImageBuilder::wrongImageMd5(bool on)
{
    imageMd5Wrong = on;
    return *this;
}

Bytes ImageBuilder::build() const
{
    size_t total = sizeof(hdr);
    for (const PartSpec& p : parts)
        total += sizeof(firmware::PartHdr) + p.data.size();

    Bytes img;
    img.reserve(total);
    const uint8_t* rawHdr = reinterpret_cast<const uint8_t*>(&hdr);
    img.insert(img.end(), rawHdr, rawHdr + sizeof(hdr));
    for (const PartSpec& p : parts) {
        firmware::PartHdr ph;
        memset(&ph, 0, sizeof(ph));
        memcpy(ph.magic, firmware::PART_MAGIC, firmware::PART_MAGIC_SIZE);
        if (p.badMagic)
            ph.magic[firmware::PART_MAGIC_SIZE - 1] = 'x';
        ph.version = p.version;
        ph.type.set(p.type);
        ph.subtype.set(p.subtype);
        // The end is the absolute offset just past this partition's data, plus endDelta. A
        // negative total wraps when cast to uint32_t, so endDelta -1 points one byte short.
        const int64_t end = static_cast<int64_t>(img.size() + sizeof(ph) + p.data.size()) + p.endDelta;
        ph.end.set(static_cast<uint32_t>(end));
        // Covers the partition's data only, not its header.
        const Bytes md5 = md5Of(p.data.data(), p.data.size());
        memcpy(ph.md5, md5.data(), sizeof(ph.md5));
        if (p.wrongMd5)
            ph.md5[sizeof(ph.md5) - 1] ^= 1;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ph);
        img.insert(img.end(), raw, raw + sizeof(ph));
        img.insert(img.end(), p.data.begin(), p.data.end());
    }
    // Sealed last, because the image MD5 covers every partition. The wrong flag flips the low bit
    // of the last digest byte.
    seal(img);
    if (imageMd5Wrong)
        img[firmware::IMAGE_MD5_OFFSET - 1] ^= 1;
    return img;
}

void ImageBuilder::seal(Bytes& img)
{
    // The digest covers bytes from IMAGE_MD5_OFFSET to the end and is stored at offset 0.
    const Bytes md5 = md5Of(img.data() + firmware::IMAGE_MD5_OFFSET, img.size() - firmware::IMAGE_MD5_OFFSET);
    memcpy(img.data(), md5.data(), md5.size());
}

firmware::ImageHdr* ImageBuilder::header(Bytes& img)
{
    return reinterpret_cast<firmware::ImageHdr*>(img.data());
}

firmware::PartHdr* ImageBuilder::partHeader(Bytes& img, size_t index)
{
    // Index 0 sits right after the image header. Each further index follows the previous
    // partition's end field, so index 2 is reached through the ends of partitions 0 and 1.
    size_t off = firmware::IMAGE_HDR_SIZE;
    for (size_t i = 0; i < index; ++i)
        off = reinterpret_cast<firmware::PartHdr*>(img.data() + off)->end.value();
    return reinterpret_cast<firmware::PartHdr*>(img.data() + off);
}

} // namespace fwtest
