// CRC-32 over our own copy of the IEEE 802.3 table.
#include "base/crc.h"

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

struct CrcTable {
    uint32_t entries[256];
    // Each entry is built at compile time by shifting the index right eight times, XORing the
    // polynomial whenever the dropped bit is 1.
    constexpr CrcTable() : entries()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
            entries[i] = c;
        }
    }
};

constexpr CrcTable kCrcTable;
// A wrongly built table becomes a compile error.
static_assert(kCrcTable.entries[1] == 0x77073096u, "CRC-32 table");
static_assert(kCrcTable.entries[255] == 0x2D02EF8Du, "CRC-32 table");

} // namespace

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t len)
{
    // The low byte of crc XOR the data byte picks the table entry, which is then XORed into crc
    // shifted right by eight.
    for (size_t i = 0; i < len; ++i)
        crc = (crc >> 8) ^ kCrcTable.entries[(crc ^ data[i]) & 0xFF];
    return crc;
}
