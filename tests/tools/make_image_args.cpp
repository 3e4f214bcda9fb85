/*
 * Turns make-image's argument list into an ImageBuilder plus an output path. Parsing runs in two
 * passes: the first applies any --sample, with a later one replacing an earlier one; the second
 * applies every other option in order on top of it, so header options override the sample and
 * --part appends after its partitions. --wrong-md5 indexes are collected in a set and checked only
 * after all partitions exist, so they may come before their --part. Small helpers parse numbers
 * with K/M suffixes, split lists, and build bundle elements and partitions.
 */
#include "tests/tools/make_image_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/tools/bundle_builder.h"
#include "tests/tools/sample_image.h"

namespace fwtest {

const char MAKE_IMAGE_USAGE[] =
    "Usage: make-image --out FILE [options]\n"
    "Writes a firmware image. Partitions stand in the order given.\n"
    "\n"
    "  --out FILE             image file to write (required)\n"
    "  --sample[=SIZE]        start from the sample partitions: boot loaders of types\n"
    "                         0, 13, 15, 16 (subtype 2, \"u-boot\"), a \"root\" bundle\n"
    "                         (type 0, subtype 0) with a common element, type-1 family\n"
    "                         elements, type-2 elements for board subtypes 10-14, 20-22,\n"
    "                         30-36 and a last element; with SIZE also \"flashdisk\" and\n"
    "                         \"fab\" contents and realistic sizes filling about SIZE\n"
    "                         bytes. Sets product \"ovk\" and platform \"ytx\", which the\n"
    "                         recovery application requires.\n"
    "  --part TYPE:SUBTYPE:CONTENT\n"
    "                         add a partition (repeatable; after the sample ones).\n"
    "                         Application slots by subtype: 0 \"root\", 1 \"flashdisk\",\n"
    "                         2 \"u-boot\", 3 \"fab\". CONTENT is one of\n"
    "                           FILE                the file's bytes\n"
    "                           size=N              N bytes of a fixed pattern\n"
    "                           bundle=ELEM[,ELEM]  a bundle of elements, each\n"
    "                             ETYPE/ESUBTYPE/N[/trailer][/zlib][/last][/badcrc]\n"
    "                             (N data bytes; type 255 is always marked last;\n"
    "                             badcrc damages the descriptor's CRC)\n"
    "  --product TEXT, --platform TEXT, --oem TEXT\n"
    "                         header texts (default: the image reader's own product\n"
    "                         \"vazedareruveruz\" and platform \"x86windows\", no OEM)\n"
    "  --version MMmmpp       firmware version (default 020103)\n"
    "  --min-version MMmmpp   lowest installed version it upgrades (default 000000)\n"
    "  --build N, --tag N     build number (default 46486) and version tag (default 5)\n"
    "  --hdr-version N        header format version (default 4)\n"
    "  --whitelist ID[,ID]    hardware IDs admitted (default: all)\n"
    "  --blacklist ID[,ID]    hardware IDs refused (default: none)\n"
    "  --wrong-md5 INDEX      partition INDEX (from 0, file order) gets a wrong MD5\n"
    "  --wrong-image-md5      the image MD5 is wrong\n"
    "  --help                 this text\n"
    "Numbers are decimal or 0x-prefixed hex; sizes take a K or M suffix (1024-based).\n";

namespace {

// strtoull with base 0 accepts decimal, 0x hex and leading-zero octal. A leading '-' is refused
// because strtoull would negate it. The suffix scales the value before the max check: "4K" gives
// 4096, "0x10" gives 16, and "3x" is refused.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str())
        return false;
    std::string suffix(end);
    if (suffix == "K" || suffix == "k")
        v *= 1024;
    else if (suffix == "M" || suffix == "m")
        v *= 1024 * 1024;
    else if (!suffix.empty())
        return false;
    if (v > max)
        return false;
    value = v;
    return true;
}

// getline drops an empty final field, so one is added back: "a," gives "a" and "", and "a,,b"
// keeps its empty middle item. Empty text gives no items at all.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep))
        parts.push_back(item);
    if (!text.empty() && text.back() == sep)
        parts.push_back("");
    return parts;
}

// The largest partition the 32-bit offsets of an image leave room for.
constexpr uint64_t MAX_PART_SIZE = 0xFFFFFFFFull - firmware::IMAGE_HDR_SIZE - firmware::PART_HDR_SIZE;

// Each ID must be from 1 to 255, and the list may hold at most HW_LIST_SIZE entries. Empty text
// leaves the list empty and succeeds.
bool parseIdList(const std::string& text, std::vector<uint8_t>& ids, std::string& err)
{
    ids.clear();
    for (const std::string& item : split(text, ',')) {
        uint64_t v = 0;
        if (!parseNumber(item, 255, v) || v == 0) {
            err = "bad hardware ID '" + item + "' (1 to 255)";
            return false;
        }
        ids.push_back(static_cast<uint8_t>(v));
    }
    if (ids.size() > firmware::HW_LIST_SIZE) {
        err = "at most 16 hardware IDs per list";
        return false;
    }
    return true;
}

bool readFile(const std::string& path, Bytes& data, std::string& err)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        err = path + ": " + strerror(errno);
        return false;
    }
    data.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) != 0)
        data.insert(data.end(), buf, buf + n);
    // ferror tells a read failure apart from the end of the file, since fread returns 0 in both
    // cases.
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        err = path + ": read error";
    return !failed;
}

bool parseElem(const std::string& text, BundleBuilder& bundle, std::string& err)
{
    // The first three fields must be present and valid; every later field must be one of the four
    // known options.
    const std::vector<std::string> f = split(text, '/');
    uint64_t type = 0, subtype = 0, size = 0;
    if (f.size() < 3 || !parseNumber(f[0], 255, type) || !parseNumber(f[1], 0xFFFF, subtype) ||
        !parseNumber(f[2], MAX_PART_SIZE, size)) {
        err = "bad bundle element '" + text + "' (ETYPE/ESUBTYPE/N[/options])";
        return false;
    }
    ElemSpec e;
    e.type = static_cast<uint8_t>(type);
    e.subtype = static_cast<uint16_t>(subtype);
    for (size_t i = 3; i < f.size(); ++i) {
        if (f[i] == "trailer")
            e.trailer = true;
        else if (f[i] == "zlib")
            e.compress = true;
        else if (f[i] == "last")
            e.last = true;
        else if (f[i] == "badcrc")
            e.badHdrCrc = true;
        else {
            err = "unknown element option '" + f[i] + "'";
            return false;
        }
    }
    // The noise seed combines type and subtype, so the same element spec always yields the same
    // bytes. Example: 2/10 gives seed 0x2000A.
    bundle.add(noise(size, static_cast<uint32_t>(type << 16 | subtype)), e);
    return true;
}

bool parsePart(const std::string& text, ImageBuilder& image, std::string& err)
{
    const size_t c1 = text.find(':');
    // Without a first colon, c2 stays npos and the check below fails. Only the first two colons
    // split the text, so a file path after them may contain colons.
    const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    uint64_t type = 0, subtype = 0;
    if (c2 == std::string::npos || !parseNumber(text.substr(0, c1), 0xFFFFFFFF, type) ||
        !parseNumber(text.substr(c1 + 1, c2 - c1 - 1), 0xFFFFFFFF, subtype)) {
        err = "bad partition '" + text + "' (TYPE:SUBTYPE:CONTENT)";
        return false;
    }
    const std::string content = text.substr(c2 + 1);
    Bytes data;
    // rfind with position 0 is a prefix test. A content of plain "size" without "=" falls through
    // and is read as a file name.
    if (content.rfind("size=", 0) == 0) {
        uint64_t size = 0;
        if (!parseNumber(content.substr(5), MAX_PART_SIZE, size)) {
            err = "bad size in '" + text + "'";
            return false;
        }
        // The pattern is seeded with the partition's index, so two size= parts of equal length
        // hold different bytes.
        data = pattern(size, static_cast<uint8_t>(image.parts.size()));
    } else if (content.rfind("bundle=", 0) == 0) {
        BundleBuilder bundle;
        for (const std::string& elem : split(content.substr(7), ','))
            if (!parseElem(elem, bundle, err))
                return false;
        // The bundle is padded to a 1 KiB multiple before becoming the partition's data.
        bundle.padTo1K();
        data = bundle.bytes;
    } else if (!readFile(content, data, err)) {
        return false;
    }
    image.part(static_cast<uint32_t>(type), static_cast<uint32_t>(subtype), std::move(data));
    return true;
}

} // namespace

bool parseMakeImageArgs(const std::vector<std::string>& args, MakeImageArgs& result, std::string& err)
{
    // The sample comes first whatever its place on the line; header options
    // given anywhere then override its texts.
    ImageBuilder image;
    for (const std::string& a : args) {
        if (a == "--sample" || a.rfind("--sample=", 0) == 0) {
            SampleSpec spec;
            if (a != "--sample") {
                uint64_t size = 0;
                if (!parseNumber(a.substr(9), 0xFFFFFFFF, size)) {
                    err = "bad sample size in '" + a + "'";
                    return false;
                }
                spec = sampleSpecOfSize(size);
            }
            // The whole builder is replaced, so a later --sample discards an earlier one.
            image = sampleImage(spec);
        }
    }

    std::set<uint64_t> wrongMd5;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help returns at once, skipping the --out check, even when earlier options were bad only
        // in ways checked later.
        if (a == "--help" || a == "-h") {
            result.help = true;
            return true;
        }
        if (a == "--sample" || a.rfind("--sample=", 0) == 0)
            continue;
        if (a == "--wrong-image-md5") {
            image.wrongImageMd5();
            continue;
        }
        // Every option besides the flags above takes a value: a bare word, or an option at the end
        // of the line, is refused here.
        if (a.rfind("--", 0) != 0 || i + 1 >= args.size()) {
            err = a.rfind("--", 0) == 0 ? "missing value after " + a : "unexpected argument '" + a + "'";
            return false;
        }
        // Consumes the value, so the loop's increment moves on to the next option.
        const std::string& v = args[++i];
        uint64_t n = 0;
        std::vector<uint8_t> ids;
        if (a == "--out") {
            result.out = v;
        } else if (a == "--part") {
            if (!parsePart(v, image, err))
                return false;
        } else if (a == "--product") {
            image.product(v);
        } else if (a == "--platform") {
            image.platform(v);
        } else if (a == "--oem") {
            image.oem(v);
        } else if (a == "--version" || a == "--min-version") {
            // Only the length is checked; a non-numeric version such as "02a103" is accepted and
            // later refused by the reader as corrupted.
            if (v.size() != firmware::VERSION_TEXT_SIZE) {
                err = a + " takes six characters MMmmpp";
                return false;
            }
            if (a == "--version")
                image.version(v);
            else
                image.minVersion(v);
        } else if (a == "--build" && parseNumber(v, 0xFFFFFFFF, n)) {
            image.buildNumber(static_cast<uint32_t>(n));
        } else if (a == "--tag" && parseNumber(v, 255, n)) {
            image.versionTag(static_cast<uint8_t>(n));
        } else if (a == "--hdr-version" && parseNumber(v, 255, n)) {
            image.hdr.hdrVersion = static_cast<uint8_t>(n);
        } else if (a == "--whitelist" || a == "--blacklist") {
            if (!parseIdList(v, ids, err))
                return false;
            if (a == "--whitelist")
                image.whitelist(ids);
            else
                image.blacklist(ids);
        } else if (a == "--wrong-md5" && parseNumber(v, 0xFFFFFFFF, n)) {
            wrongMd5.insert(n);
        } else {
            err = "bad option or value: " + a + " " + v;
            return false;
        }
    }
    // The set removes repeats and sorts the indexes, so each index is checked against the final
    // partition count once.
    for (uint64_t index : wrongMd5) {
        if (index >= image.parts.size()) {
            err = "--wrong-md5 " + std::to_string(index) + ": no such partition";
            return false;
        }
        image.parts[index].wrongMd5 = true;
    }
    if (result.out.empty()) {
        err = "--out FILE is required";
        return false;
    }
    result.image = std::move(image);
    return true;
}

} // namespace fwtest
