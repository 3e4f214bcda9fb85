// On-disk layout of a firmware image: the 256-byte image header at offset 0,
// then partitions, each a 64-byte partition header followed by its data.
// Integers are big-endian; text fields are NUL-padded and may fill their width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/BigEndian32.h"

namespace firmware {

constexpr uint32_t IMAGE_HDR_SIZE = 256;
constexpr uint32_t PART_HDR_SIZE = 64;

// The image MD5 covers every file byte after the header's own digest field.
constexpr uint32_t IMAGE_MD5_OFFSET = 16;

constexpr char IMAGE_MAGIC[] = "ZR firmware   ";
constexpr size_t IMAGE_MAGIC_SIZE = 14;
constexpr char PART_MAGIC[] = "ZR partition   ";
constexpr size_t PART_MAGIC_SIZE = 15;

constexpr uint8_t IMAGE_HDR_VERSION = 4;
constexpr uint8_t PART_HDR_VERSION = 4;

// Partition types; 0, 13, 15 and 16 are board partition types.
constexpr uint32_t PART_TYPE_SIGNATURE = 99;

// Subtypes of a signature partition.
constexpr uint32_t SIG_SUBTYPE_KEY_CERT = 0;
constexpr uint32_t SIG_SUBTYPE_SHA1 = 1;
constexpr uint32_t SIG_SUBTYPE_SHA512 = 2;

constexpr size_t VERSION_TEXT_SIZE = 6;   // "MMmmpp"
constexpr size_t HW_LIST_SIZE = 16;       // one-byte IDs, ended by 0 or by the field's end

#pragma pack(push, 1)
struct ImageHdr {
    uint8_t md5[16];
    char magic[IMAGE_MAGIC_SIZE];
    uint8_t hdrVersion;
    char version[VERSION_TEXT_SIZE];
    char minVersion[VERSION_TEXT_SIZE];
    BigEndian32 build;
    uint8_t reserved1[64];
    char oem[16];
    char product[16];
    uint8_t hwWhitelist[HW_LIST_SIZE];
    uint8_t hwBlacklist[HW_LIST_SIZE];
    uint8_t reserved2[2];
    uint8_t versionTag;
    char platform[16];
    uint8_t reserved3[62];
};

struct PartHdr {
    char magic[PART_MAGIC_SIZE];
    uint8_t version;
    BigEndian32 subtype;
    BigEndian32 end;
    BigEndian32 type;
    uint8_t reserved1;
    uint8_t md5[16];
    uint8_t reserved2[19];
};
#pragma pack(pop)

static_assert(sizeof(ImageHdr) == IMAGE_HDR_SIZE, "ImageHdr is 256 bytes");
static_assert(offsetof(ImageHdr, md5) == 0, "ImageHdr::md5");
static_assert(offsetof(ImageHdr, magic) == IMAGE_MD5_OFFSET, "ImageHdr::magic");
static_assert(offsetof(ImageHdr, hdrVersion) == 30, "ImageHdr::hdrVersion");
static_assert(offsetof(ImageHdr, version) == 31, "ImageHdr::version");
static_assert(offsetof(ImageHdr, minVersion) == 37, "ImageHdr::minVersion");
static_assert(offsetof(ImageHdr, build) == 43, "ImageHdr::build");
static_assert(offsetof(ImageHdr, reserved1) == 47, "ImageHdr::reserved1");
static_assert(offsetof(ImageHdr, oem) == 111, "ImageHdr::oem");
static_assert(offsetof(ImageHdr, product) == 127, "ImageHdr::product");
static_assert(offsetof(ImageHdr, hwWhitelist) == 143, "ImageHdr::hwWhitelist");
static_assert(offsetof(ImageHdr, hwBlacklist) == 159, "ImageHdr::hwBlacklist");
static_assert(offsetof(ImageHdr, reserved2) == 175, "ImageHdr::reserved2");
static_assert(offsetof(ImageHdr, versionTag) == 177, "ImageHdr::versionTag");
static_assert(offsetof(ImageHdr, platform) == 178, "ImageHdr::platform");
static_assert(offsetof(ImageHdr, reserved3) == 194, "ImageHdr::reserved3");

static_assert(sizeof(PartHdr) == PART_HDR_SIZE, "PartHdr is 64 bytes");
static_assert(offsetof(PartHdr, magic) == 0, "PartHdr::magic");
static_assert(offsetof(PartHdr, version) == 15, "PartHdr::version");
static_assert(offsetof(PartHdr, subtype) == 16, "PartHdr::subtype");
static_assert(offsetof(PartHdr, end) == 20, "PartHdr::end");
static_assert(offsetof(PartHdr, type) == 24, "PartHdr::type");
static_assert(offsetof(PartHdr, reserved1) == 28, "PartHdr::reserved1");
static_assert(offsetof(PartHdr, md5) == 29, "PartHdr::md5");
static_assert(offsetof(PartHdr, reserved2) == 45, "PartHdr::reserved2");

} // namespace firmware
