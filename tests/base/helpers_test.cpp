// Whole-text conversions, hex and base64 coding, trimming, version text,
// CRC-32 and the big-endian field.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/BigEndian32.h"
#include "base/crc.h"
#include "base/helpers.h"

namespace {

// Raw bytes of the text, with no terminator, for comparison with decoded vectors.
std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct U32Case {
    const char* text;
    int base;
    bool ok;
    uint32_t value;
};

TEST(FromString, Uint32WholeText)
{
    // The whole text must convert. A leading space, a plus sign and "-0" pass. A trailing space,
    // empty text, letters, a minus on a nonzero value and anything above 4294967295 fail. The 0x
    // prefix passes only in base 16.
    const U32Case cases[] = {
        {"4294967295", 10, true, 4294967295u},
        {" 7", 10, true, 7},
        {"+7", 10, true, 7},
        {"-0", 10, true, 0},
        {"ff", 16, true, 255},
        {"0x10", 16, true, 16},
        {"4294967296", 10, false, 0},
        {"-1", 10, false, 0},
        {"7 ", 10, false, 0},
        {"0x10", 10, false, 0},
        {"", 10, false, 0},
        {"abc", 10, false, 0},
        {"99999999999999999999", 10, false, 0},
    };
    for (const auto& c : cases) {
        // Sentinel: every failed conversion must leave it unchanged.
        uint32_t out = 12345;
        EXPECT_EQ(fromString(out, c.text, c.base), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : 12345u) << '"' << c.text << '"';
    }
}

TEST(FromString, NarrowTypesWriteOnlyOnSuccess)
{
    // Values outside the target type's range fail and keep the old value. Signed types accept a
    // minus sign in base 16 too, so "-7fff" gives -32767.
    uint8_t u8 = 9;
    EXPECT_FALSE(fromString(u8, "256", 10));
    EXPECT_FALSE(fromString(u8, "-1", 10));
    EXPECT_EQ(u8, 9);
    EXPECT_TRUE(fromString(u8, "255", 10));
    EXPECT_EQ(u8, 255);

    int8_t i8 = 0;
    EXPECT_TRUE(fromString(i8, "-128", 10));
    EXPECT_EQ(i8, -128);
    EXPECT_FALSE(fromString(i8, "128", 10));
    EXPECT_EQ(i8, -128);

    int16_t i16 = 0;
    EXPECT_FALSE(fromString(i16, "32768", 10));
    EXPECT_TRUE(fromString(i16, "-7fff", 16));
    EXPECT_EQ(i16, -32767);

    uint16_t u16 = 1;
    EXPECT_FALSE(fromString(u16, "65536", 10));
    EXPECT_EQ(u16, 1);

    int32_t i32 = 0;
    EXPECT_TRUE(fromString(i32, "-2147483648", 10));
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_FALSE(fromString(i32, "2147483648", 10));
    EXPECT_EQ(i32, INT32_MIN);
}

TEST(FromString, BoolWritesWheneverANumberConverted)
{
    // Any nonzero number gives true. The value is written whenever a leading number converts, even
    // when trailing text then makes the call fail: "1x" stores true but returns false, while "x"
    // stores nothing.
    bool out = false;
    EXPECT_TRUE(fromString(out, "2"));
    EXPECT_TRUE(out);
    out = false;
    EXPECT_FALSE(fromString(out, "1x"));
    EXPECT_TRUE(out);
    EXPECT_TRUE(fromString(out, "0"));
    EXPECT_FALSE(out);
    out = true;
    EXPECT_FALSE(fromString(out, "x"));
    EXPECT_TRUE(out);
}

TEST(FromString, FloatingPoint)
{
    double d = 7;
    EXPECT_TRUE(fromString(d, "1.5e3"));
    EXPECT_EQ(d, 1500.0);
    d = 7;
    EXPECT_FALSE(fromString(d, "abc"));
    EXPECT_EQ(d, 7.0);
    // As with bool, the converted 2.5 is stored although the trailing "x" fails the call. Text
    // with no number leaves d alone.
    EXPECT_FALSE(fromString(d, "2.5x"));
    EXPECT_EQ(d, 2.5);

    float f = 0;
    EXPECT_TRUE(fromString(f, "0.25"));
    EXPECT_EQ(f, 0.25f);
    // 1e99 is outside float's range and fails.
    EXPECT_FALSE(fromString(f, "1e99"));

    long double ld = 0;
    EXPECT_TRUE(fromString(ld, "-3"));
    EXPECT_EQ(ld, -3.0L);
}

TEST(FromString, SixtyFourBit)
{
    uint64_t u = 1;
    EXPECT_FALSE(fromString(u, "-5", 10));
    // A minus sign fails for unsigned values except on zero. Leading spaces pass, and one past
    // UINT64_MAX fails.
    EXPECT_TRUE(fromString(u, "-0", 10));
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(fromString(u, "  18446744073709551615", 10));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(fromString(u, "18446744073709551616", 10));

    int64_t i = 0;
    EXPECT_TRUE(fromString(i, "-9223372036854775808", 10));
    EXPECT_EQ(i, INT64_MIN);
    // A trailing space fails the call, yet the 12 before it is stored.
    EXPECT_FALSE(fromString(i, "12 ", 10));
    EXPECT_EQ(i, 12);
}

TEST(Hex, EncodeDecode)
{
    // toHex replaces the old content rather than appending, and writes lower-case digits.
    std::string hex = "stale";
    const uint8_t data[] = {0x00, 0xAB, 0xFF};
    toHex(hex, data, sizeof data);
    EXPECT_EQ(hex, "00abff");

    struct Case {
        const char* hex;
        bool ok;
        std::vector<uint8_t> out;
    };
    // Odd-length text gets a leading zero nibble, so "abc" gives 0x0A 0xBC. A pair with a bad
    // digit yields 0x00 and fails the call, but decoding goes on. out always ends with one byte
    // per pair and none of its old content.
    const Case cases[] = {
        {"abc", true, {0x0A, 0xBC}},
        {"zz12", false, {0x00, 0x12}},
        {"ABcd", true, {0xAB, 0xCD}},
        {"1g", false, {0x00}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {1, 2, 3, 4, 5};
        EXPECT_EQ(fromHex(out, c.hex), c.ok) << c.hex;
        EXPECT_EQ(out, c.out) << c.hex;
    }
}

TEST(Hex, PairToByteOnBadDigits)
{
    // The high nibble is stored as soon as the first digit is valid, so a bad second digit leaves
    // 0xA0. A bad first digit stores nothing.
    uint8_t out = 0x55;
    EXPECT_FALSE(hexPairToByte(out, 'x', '1'));
    EXPECT_EQ(out, 0x55);
    EXPECT_FALSE(hexPairToByte(out, 'a', 'x'));
    EXPECT_EQ(out, 0xA0);
    EXPECT_TRUE(hexPairToByte(out, 'F', '0'));
    EXPECT_EQ(out, 0xF0);
}

TEST(Base64, Encode)
{
    // Output is padded with = to a multiple of four, replacing the old text. The bytes 0xFB 0xFF
    // exercise the + and / digits.
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        toBase64(out, reinterpret_cast<const uint8_t*>(c.first), std::strlen(c.first));
        EXPECT_EQ(out, c.second);
    }
    std::string out = "stale";
    // A null pointer gives empty output whatever length is passed.
    toBase64(out, nullptr, 5);
    EXPECT_EQ(out, "");
}

TEST(Base64, Decode)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> out;
    };
    // Padded groups may follow one another, so "YQ==YWJj" gives "aabc". A length that is not a
    // multiple of four, a character outside the alphabet, or = before the end of a group fails and
    // leaves out as it was.
    const Case cases[] = {
        {"YQ==", true, bytes("a")},
        {"YWI=", true, bytes("ab")},
        {"YWJj", true, bytes("abc")},
        {"YQ==YWJj", true, bytes("aabc")},
        {"+/8=", true, {0xFB, 0xFF}},
        {"", true, {}},
        {"YQ=", false, bytes("old")},
        {"Y!==", false, bytes("old")},
        {"=YWJ", false, bytes("old")},
        {"YW=j", false, bytes("old")},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = bytes("old");
        EXPECT_EQ(fromBase64(out, c.text, std::strlen(c.text), false), c.ok) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST(Base64, DecodeAppends)
{
    // With append true the bytes go after the existing content. A bad later group still leaves out
    // unchanged, so no partial output is written. Null input is accepted and adds nothing.
    std::vector<uint8_t> out = bytes("x");
    EXPECT_TRUE(fromBase64(out, "YWI=", 4, true));
    EXPECT_EQ(out, bytes("xab"));
    EXPECT_FALSE(fromBase64(out, "YWJj!!!!", 8, true));
    EXPECT_EQ(out, bytes("xab"));
    EXPECT_TRUE(fromBase64(out, nullptr, 4, true));
    EXPECT_EQ(out, bytes("xab"));
}

TEST(Strings, TrimWipeFormat)
{
    const std::pair<const char*, const char*> cases[] = {
        {" \t a b \r\n", "a b"}, {"\r\n", ""}, {"", ""}, {"x", "x"},
    };
    for (const auto& c : cases) {
        std::string s = c.first;
        trim(s);
        EXPECT_EQ(s, c.second);
    }

    std::string secret = "pass";
    // The length stays 4 and each character becomes a zero byte, overwriting the text in place.
    wipe(secret);
    EXPECT_EQ(secret, std::string(4, '\0'));

    EXPECT_EQ(format("%s-%04x", "ab", 0x1fu), "ab-001f");
    // A 1000-character result shows that format's output is not held to a small fixed size.
    EXPECT_EQ(format("%s", std::string(1000, 'z').c_str()).size(), 1000u);
}

TEST(Strings, AlnumOrSpace)
{
    // Empty text passes. Only letters, digits and the plain space are accepted, so a tab or a byte
    // above 0x7F fails.
    EXPECT_TRUE(isAlnumOrSpace(""));
    EXPECT_TRUE(isAlnumOrSpace("Abc 123"));
    EXPECT_FALSE(isAlnumOrSpace("a-b"));
    EXPECT_FALSE(isAlnumOrSpace("a\tb"));
    EXPECT_FALSE(isAlnumOrSpace("caf\xe9"));
}

TEST(Version, Format)
{
    EXPECT_EQ(formatVersion(currentFirmwareVersion(), currentFirmwareTag(), currentFirmwareBuild()),
              "0.0.0.5-46486");
    // Six characters read as three two-digit pairs, so "010203" gives 1.2.3 followed by the tag
    // and build as ".1-7". A pair containing a letter reads as 0. Dotted or wrong-length text
    // gives an empty result.
    const struct {
        const char* version;
        const char* text;
    } cases[] = {
        {"010203", "1.2.3.1-7"},
        {"0a0203", "0.2.3.1-7"},
        {"1.2.3", ""},
        {"0102030", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatVersion(c.version, 1, 7), c.text) << c.version;
}

TEST(Crc32, CheckValue)
{
    const char* check = "123456789";
    const uint8_t* data = reinterpret_cast<const uint8_t*>(check);
    // crc_update works on the raw register. The caller seeds 0xFFFFFFFF and inverts the result,
    // which gives the standard CRC-32 check value 0xCBF43926 for "123456789". A zero length
    // returns the seed unchanged.
    EXPECT_EQ(~crc_update(0xFFFFFFFFu, data, 9), 0xCBF43926u);
    EXPECT_EQ(crc_update(0x12345678u, data, 0), 0x12345678u);
    // Feeding the data in pieces gives the same result.
    EXPECT_EQ(crc_update(crc_update(0xFFFFFFFFu, data, 4), data + 4, 5), crc_update(0xFFFFFFFFu, data, 9));
}

TEST(BigEndian32Field, Value)
{
    const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78};
    BigEndian32 field;
    // memcpy lays the bytes out as they arrive in a record. value() reads them most significant
    // first, and set() stores the most significant byte at index 0.
    std::memcpy(&field, raw, sizeof field);
    EXPECT_EQ(field.value(), 0x12345678u);
    field.set(0xA1B2C3D4u);
    EXPECT_EQ(field.bytes[0], 0xA1);
    EXPECT_EQ(field.bytes[3], 0xD4);
}

} // namespace
