// Builds firmware images for tests and for the make-image tool: a header that
// suits this system's reader, partitions with their ends and MD5s, and the
// image MD5. Every field can be bent on purpose (wrong magic, version, end or
// MD5), so that tests see exactly the damage they ask for; seal restores the
// image MD5 after an edit of the built bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/ImageHdr.h"

namespace fwtest {

using Bytes = std::vector<uint8_t>;

Bytes md5Of(const uint8_t* data, size_t len);

// n bytes of a recognisable pattern.
Bytes pattern(size_t n, uint8_t seed);

// n bytes that do not repeat within a partition, as real payloads do not;
// the same seed gives the same bytes.
Bytes noise(size_t n, uint32_t seed);

// As noise, but starting with every byte value 0x00 to 0xFF in order (n >= 256):
// data a link that is not fully raw would alter.
Bytes everyByteThenNoise(size_t n, uint32_t seed);

struct PartSpec {
    uint32_t type;
    uint32_t subtype;
    Bytes data;
    // Damage, all off by default.
    bool wrongMd5 = false;                   // md5 of the data with its last bit flipped
    bool badMagic = false;                   // last magic character replaced
    uint8_t version = firmware::PART_HDR_VERSION;
    int64_t endDelta = 0;                    // added to the true end field
};

class ImageBuilder {
public:
    // A header this system's reader accepts without ignore flags: version
    // 02.01.03 tag 5 build 46486, minimum version 0, its product and platform.
    ImageBuilder();

    ImageBuilder& part(uint32_t type, uint32_t subtype, Bytes data);
    ImageBuilder& part(PartSpec spec);

    // Header text fields; text longer than the field is cut to its width.
    ImageBuilder& product(const std::string& text);
    ImageBuilder& platform(const std::string& text);
    ImageBuilder& oem(const std::string& text);
    // Six characters MMmmpp; other lengths are cut or NUL-padded as given.
    ImageBuilder& version(const std::string& text);
    ImageBuilder& minVersion(const std::string& text);
    ImageBuilder& buildNumber(uint32_t number);
    ImageBuilder& versionTag(uint8_t tag);
    ImageBuilder& whitelist(const std::vector<uint8_t>& ids);
    ImageBuilder& blacklist(const std::vector<uint8_t>& ids);

    // The image MD5 of build() is flipped in its last bit.
    ImageBuilder& wrongImageMd5(bool on = true);

    Bytes build() const;

    // Recomputes the image MD5 over bytes 16 to the end.
    static void seal(Bytes& img);

    static firmware::ImageHdr* header(Bytes& img);
    // The index-th partition header of a well-formed image, found by walking the ends.
    static firmware::PartHdr* partHeader(Bytes& img, size_t index);

    firmware::ImageHdr hdr;
    std::vector<PartSpec> parts;
    bool imageMd5Wrong = false;
};

} // namespace fwtest
