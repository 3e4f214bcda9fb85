// Whole-text conversions, hex and base64 coding, string helpers and version text.
#include "base/helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

namespace {

// Runs one std::sto* conversion; false when it threw (no digits or out of the
// conversion's own range). `pos` receives the count of characters consumed.
template <typename T, typename Convert>
bool convert(T& value, size_t& pos, Convert&& conv)
{
    try {
        value = conv(&pos);
        return true;
    } catch (...) {
        return false;
    }
}

// Converts with std::stoi or std::stoll and accepts the value only when the
// whole text was consumed and it lies within [lo, hi].
template <typename Out, typename Wide>
bool convertRanged(Out& out, const std::string& text, int base, Wide lo, Wide hi)
{
    Wide value = 0;
    size_t pos = 0;
    bool converted;
    // Narrow targets convert with stoi. 32-bit targets use stoll, so a uint32_t text such as
    // "4294967295" converts before the range check, and "-1" is rejected by it.
    if constexpr (sizeof(Wide) <= sizeof(int)) {
        converted = convert(value, pos, [&](size_t* p) { return std::stoi(text, p, base); });
    } else {
        converted = convert(value, pos, [&](size_t* p) { return std::stoll(text, p, base); });
    }
    // pos must reach the end of the text: "12" passes, while "12x" and "12 " fail. The conversion
    // skips leading whitespace, so " 12" passes.
    if (!converted || pos != text.size() || value < lo || value > hi)
        return false;
    out = static_cast<Out>(value);
    return true;
}

template <typename Out, typename Conv>
bool convertFloat(Out& out, const std::string& text, Conv&& conv)
{
    // out is written even when trailing text makes the result false; for example, "1.5x" leaves
    // 1.5 in out and returns false.
    Out value = 0;
    size_t pos = 0;
    if (!convert(value, pos, conv))
        return false;
    out = value;
    return pos == text.size();
}

// These are the six characters that isspace accepts in the C locale.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character, NUL included, gives -1.
    return -1;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kBase64Invalid = 0xFF;

struct Base64Table {
    uint8_t values[256];
    // Every byte starts out invalid, and only the 64 alphabet characters get an index, so '=' also
    // maps to kBase64Invalid.
    constexpr Base64Table() : values()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = kBase64Invalid;
        for (int i = 0; i < 64; ++i)
            values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr Base64Table kBase64Decode;

uint8_t base64Value(char c)
{
    return kBase64Decode.values[static_cast<uint8_t>(c)];
}

} // namespace

bool fromString(int8_t& out, const std::string& text, int base)
{
    return convertRanged<int8_t, int>(out, text, base, INT8_MIN, INT8_MAX);
}

bool fromString(bool& out, const std::string& text)
{
    int value = 0;
    size_t pos = 0;
    if (!convert(value, pos, [&](size_t* p) { return std::stoi(text, p, 10); }))
        return false;
    // Any nonzero integer is true: "2" gives true and "-0" gives false. Text without digits, such
    // as "true", fails. out is set before the trailing-text check.
    out = value != 0;
    return pos == text.size();
}

bool fromString(double& out, const std::string& text)
{
    return convertFloat(out, text, [&](size_t* p) { return std::stod(text, p); });
}

bool fromString(long double& out, const std::string& text)
{
    return convertFloat(out, text, [&](size_t* p) { return std::stold(text, p); });
}

bool fromString(float& out, const std::string& text)
{
    return convertFloat(out, text, [&](size_t* p) { return std::stof(text, p); });
}

bool fromString(uint8_t& out, const std::string& text, int base)
{
    return convertRanged<uint8_t, int>(out, text, base, 0, UINT8_MAX);
}

bool fromString(int32_t& out, const std::string& text, int base)
{
    return convertRanged<int32_t, long long>(out, text, base, INT32_MIN, INT32_MAX);
}

bool fromString(uint32_t& out, const std::string& text, int base)
{
    return convertRanged<uint32_t, long long>(out, text, base, 0, UINT32_MAX);
}

#if LONG_MAX == INT32_MAX
// Built only where long is 32 bits, and there the int32_t and uint32_t ranges apply.
bool fromString(long& out, const std::string& text, int base)
{
    return convertRanged<long, long long>(out, text, base, INT32_MIN, INT32_MAX);
}

bool fromString(unsigned long& out, const std::string& text, int base)
{
    return convertRanged<unsigned long, long long>(out, text, base, 0, UINT32_MAX);
}
#endif

bool fromString(int16_t& out, const std::string& text, int base)
{
    return convertRanged<int16_t, int>(out, text, base, INT16_MIN, INT16_MAX);
}

bool fromString(uint16_t& out, const std::string& text, int base)
{
    return convertRanged<uint16_t, int>(out, text, base, 0, UINT16_MAX);
}

bool fromString(int64_t& out, const std::string& text, int base)
{
    long long value = 0;
    size_t pos = 0;
    if (!convert(value, pos, [&](size_t* p) { return std::stoll(text, p, base); }))
        return false;
    // Overflow throws inside stoll and gives false. With trailing text, out is still written
    // before false is returned.
    out = static_cast<int64_t>(value);
    return pos == text.size();
}

bool fromString(uint64_t& out, const std::string& text, int base)
{
    unsigned long long value = 0;
    size_t pos = 0;
    if (!convert(value, pos, [&](size_t* p) { return std::stoull(text, p, base); }))
        return false;
    out = static_cast<uint64_t>(value);
    // std::stoull negates a "-" text instead of refusing it.
    auto first = std::find_if_not(text.begin(), text.end(), isAsciiSpace);
    // The whitespace skipped here matches what the conversion skips, so " -5" is refused. "-0" is
    // accepted because its value is 0.
    bool negative = first != text.end() && *first == '-';
    return pos == text.size() && !(negative && value != 0);
}

void toHex(std::string& out, const uint8_t* data, size_t len)
{
    static const char kDigits[] = "0123456789abcdef";
    // Output is lowercase with two characters per byte, and len 0 gives an empty string.
    out.resize(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
}

bool hexPairToByte(uint8_t& out, char high, char low)
{
    int hi = hexDigit(high);
    if (hi < 0)
        return false;
    int lo = hexDigit(low);
    // When only the low digit is bad, out still gets the high nibble; for example, 'a','z' leaves
    // 0xa0 and returns false.
    if (lo < 0) {
        out = static_cast<uint8_t>(hi * 16);
        return false;
    }
    out = static_cast<uint8_t>(hi * 16 + lo);
    return true;
}

bool fromHex(std::vector<uint8_t>& out, const std::string& hex)
{
    const size_t len = hex.size();
    // An odd-length text gets an implied leading '0': "abc" decodes to the two bytes 0x0a and
    // 0xbc.
    out.resize((len + 1) / 2);
    bool ok = true;
    size_t in = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        char high = '0';
        if (i > 0 || len % 2 == 0)
            high = hex[in++];
        char low = hex[in++];
        // A bad pair becomes 0 and decoding goes on, so out keeps its full length while the result
        // is false.
        if (!hexPairToByte(out[i], high, low)) {
            out[i] = 0;
            ok = false;
        }
    }
    return ok;
}

void toBase64(std::string& out, const uint8_t* data, size_t len)
{
    if (data == nullptr)
        len = 0;
    // Each started group of three bytes yields four characters. For example, 4 bytes give 8
    // characters, of which the last two are '=' padding.
    out.resize((len + 2) / 3 * 4);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out[o++] = kBase64Alphabet[(v >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 6) & 0x3F];
        out[o++] = kBase64Alphabet[v & 0x3F];
    }
    const size_t rest = len - i;
    if (rest > 0) {
        uint32_t v = data[i] << 16;
        if (rest == 2)
            v |= data[i + 1] << 8;
        out[o++] = kBase64Alphabet[(v >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and one '='.
        out[o++] = rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
}

bool fromBase64(std::vector<uint8_t>& out, const char* text, size_t len, bool append)
{
    if (text == nullptr)
        len = 0;
    // Only padded input is accepted. A length that is not a multiple of four fails before out
    // changes.
    if (len % 4 != 0)
        return false;
    const size_t oldSize = out.size();
    const size_t start = append ? oldSize : 0;
    // Three bytes are reserved per group, then cut to the bytes actually written, since a padded
    // group yields one or two.
    out.resize(start + len / 4 * 3);
    size_t o = start;
    for (size_t i = 0; i < len; i += 4) {
        const uint8_t a = base64Value(text[i]);
        const uint8_t b = base64Value(text[i + 1]);
        const uint8_t c = base64Value(text[i + 2]);
        const uint8_t d = base64Value(text[i + 3]);
        // The first two characters of a group must be alphabet characters; '=' is accepted only in
        // the third and fourth places.
        if (a == kBase64Invalid || b == kBase64Invalid) {
            out.resize(oldSize);
            return false;
        }
        const uint32_t v = (a << 18) | (b << 12);
        // A "==" group yields one byte; for example, "QQ==" gives 0x41.
        if (text[i + 2] == '=' && text[i + 3] == '=') {
            out[o++] = static_cast<uint8_t>(v >> 16);
        } else if (c != kBase64Invalid && text[i + 3] == '=') {
            const uint32_t w = v | (c << 6);
            out[o++] = static_cast<uint8_t>(w >> 16);
            out[o++] = static_cast<uint8_t>(w >> 8);
        } else if (c != kBase64Invalid && d != kBase64Invalid) {
            const uint32_t w = v | (c << 6) | d;
            out[o++] = static_cast<uint8_t>(w >> 16);
            out[o++] = static_cast<uint8_t>(w >> 8);
            out[o++] = static_cast<uint8_t>(w);
        } else {
            // On failure out is resized back to the size it had on entry.
            out.resize(oldSize);
            return false;
        }
    }
    out.resize(o);
    return true;
}

void trim(std::string& text)
{
    // Only space, tab, CR and LF are trimmed, while vertical tab and form feed stay.
    static const char kSpace[] = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(kSpace);
    text = text.substr(first, last - first + 1);
}

void wipe(std::string& text)
{
    // Overwrites the characters in place and keeps the length.
    std::fill(text.begin(), text.end(), '\0');
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    // The pass with a null buffer only measures. The copy again is needed because this pass
    // consumes args.
    const int len = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (len >= 0) {
        try {
            out.resize(static_cast<size_t>(len));
            // vsnprintf's own NUL lands in the string's terminator slot, so the size stays len. A
            // negative len from the measuring pass leaves the result empty.
            std::vsnprintf(&out[0], out.size() + 1, fmt, again);
        } catch (const std::bad_alloc&) {
            // An allocation failure also gives an empty string instead of throwing.
            out.clear();
        }
    }
    va_end(again);
    return out;
}

bool isNotAlnumOrSpace(char c)
{
    // ASCII only: a space is allowed, but tab and other whitespace are not.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c != ' ' && !alnum;
}

bool isAlnumOrSpace(const std::string& text)
{
    // An empty string passes.
    return std::none_of(text.begin(), text.end(), isNotAlnumOrSpace);
}

std::string currentFirmwareVersion()
{
    return "000000";
}

uint8_t currentFirmwareTag()
{
    return 5;
}

uint32_t currentFirmwareBuild()
{
    return 46486;
}

std::string formatVersion(const std::string& version, uint8_t tag, uint32_t build)
{
    // Only a six-character version is formatted; any other length gives an empty string.
    if (version.size() != 6)
        return std::string();
    uint8_t parts[3] = {0, 0, 0};
    // Each pair is read in base 10, and a pair that fails leaves its part 0; for example, "01a203"
    // gives parts 1, 0 and 3.
    for (int i = 0; i < 3; ++i)
        fromString(parts[i], version.substr(2 * i, 2), 10);
    return format("%u.%u.%u.%u-%u", parts[0], parts[1], parts[2], static_cast<unsigned>(tag), build);
}
