// Small shared helpers: whole-text number conversions that report success
// instead of throwing, hex and base64 coding, string trimming and wiping,
// printf-style formatting into a string, and the tool's own version constants.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Each overload succeeds only when the whole text is one number that fits the
// out type; leading white space and a sign are allowed. Unless noted, `out` is
// written on success only.
bool fromString(int8_t& out, const std::string& text, int base);
// Writes out (value != 0) whenever a number was converted, even if text remains.
bool fromString(bool& out, const std::string& text);
// The floating-point overloads write out whenever a number was converted.
bool fromString(double& out, const std::string& text);
bool fromString(long double& out, const std::string& text);
bool fromString(float& out, const std::string& text);
bool fromString(uint8_t& out, const std::string& text, int base);
bool fromString(int32_t& out, const std::string& text, int base);
bool fromString(uint32_t& out, const std::string& text, int base);
#if LONG_MAX == INT32_MAX
// Where long is 32 bits wide it is a type of its own; elsewhere it is int64_t.
bool fromString(long& out, const std::string& text, int base);
bool fromString(unsigned long& out, const std::string& text, int base);
#endif
bool fromString(int16_t& out, const std::string& text, int base);
bool fromString(uint16_t& out, const std::string& text, int base);
// The 64-bit overloads write out whenever a number was converted.
bool fromString(int64_t& out, const std::string& text, int base);
// A leading "-" is accepted only when the value is 0.
bool fromString(uint64_t& out, const std::string& text, int base);

// Replaces out with two lower-case hex digits per byte, high nibble first.
void toHex(std::string& out, const uint8_t* data, size_t len);
// Decodes hex digits (an odd count has an implied leading "0"); a bad pair
// becomes 0 and makes the result false, but out always gets its full length.
bool fromHex(std::vector<uint8_t>& out, const std::string& hex);
// On a bad high digit out is untouched; on a bad low digit out = high * 16.
bool hexPairToByte(uint8_t& out, char high, char low);

// Standard base64 (RFC 4648 alphabet, "=" padding); a null data counts as empty.
void toBase64(std::string& out, const uint8_t* data, size_t len);
// Decodes len characters (a multiple of 4) at the start of out, or after its
// current content when append is set. On failure out gets back its old length.
bool fromBase64(std::vector<uint8_t>& out, const char* text, size_t len, bool append);

// Removes leading and trailing blanks, tabs, carriage returns and line feeds.
void trim(std::string& text);
// Overwrites every character with a zero byte, keeping the length.
void wipe(std::string& text);
// printf into a new string; empty when formatting fails.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when every character is an ASCII letter, digit or blank (also for "").
bool isAlnumOrSpace(const std::string& text);
bool isNotAlnumOrSpace(char c);

// The tool's own version: "000000" (three two-digit numbers), tag and build.
std::string currentFirmwareVersion();
uint8_t currentFirmwareTag();
uint32_t currentFirmwareBuild();
// "a.b.c.tag-build" from a six-character version text; "" for any other length.
std::string formatVersion(const std::string& version, uint8_t tag, uint32_t build);
