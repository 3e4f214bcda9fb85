/*
 * Checks a length-tracking view over a caller's buffer: init clamps the held length to the
 * capacity, reads copy only from inside the held length, appends fill only the free room, pad
 * rounds the length up to a power-of-two boundary, and bad arguments stop on assertions. Each
 * fixture test calls bind first, then uses both the direct functions and the ops table that init
 * fills in.
 */
#include "firmware/mem_data_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class MemDataHandler : public ::testing::Test {
protected:
    void bind(uint32_t len, uint32_t max)
    {
        // All 16 bytes get known values, so a test can tell which bytes an append wrote and which
        // it left alone.
        memcpy(buf, "0123456789ABCDEF", 16);
        mem_data_handler_init(&h, buf, len, max);
    }
    std::string held() const { return std::string(reinterpret_cast<const char*>(h.data), h.len); }

    uint8_t buf[16];
    mem_data_handler h;
};

TEST_F(MemDataHandler, InitClampsToCapacity)
{
    bind(20, 16);
    EXPECT_EQ(16u, mem_data_get_len(&h.ops));
    EXPECT_EQ(16u, h.ops.get_len(&h.ops));
    EXPECT_EQ(mem_data_read, h.ops.read);
    EXPECT_EQ(mem_data_append, h.ops.write);
}

TEST_F(MemDataHandler, Reads)
{
    bind(10, 16);
    struct Case {
        uint32_t offset;
        uint32_t len;
        int result;
        const char* bytes;
    };
    // Reads clip to the held length 10: offset 8 with length 4 yields bytes 8 and 9, and any
    // offset from 10 up, the largest 32-bit one included, yields 0.
    const Case cases[] = {
        {0, 4, 4, "0123"},
        {8, 4, 2, "89"},      // crosses the end
        {10, 4, 0, ""},       // at the end
        {11, 4, 0, ""},       // beyond it
        {0xFFFFFFFFu, 4, 0, ""},
        {3, 0, 0, ""},
    };
    for (const Case& c : cases) {
        char out[8] = {};
        EXPECT_EQ(c.result, mem_data_read(&h.ops, out, c.offset, c.len)) << c.offset;
        EXPECT_EQ(std::string(c.bytes), std::string(out, static_cast<size_t>(c.result))) << c.offset;
    }
}

TEST_F(MemDataHandler, AppendsUpToCapacity)
{
    // From 10 held with room for 14, "ab" reaches 12, "cdef" fits only "cd" to reach 14, then
    // nothing fits, and byte 14 keeps its 'E'.
    bind(10, 14);
    EXPECT_EQ(0, mem_data_append(&h.ops, nullptr, 0));
    EXPECT_EQ(2, mem_data_append(&h.ops, "ab", 2));
    EXPECT_EQ(2, mem_data_append(&h.ops, "cdef", 4)); // only the free room
    EXPECT_EQ(0, mem_data_append(&h.ops, "g", 1));    // full
    EXPECT_EQ("0123456789abcd", held());
    EXPECT_EQ('E', buf[14]);
}

TEST_F(MemDataHandler, Pad)
{
    bind(10, 16);
    // Pad returns the bytes added: 10 up to a boundary of 4 adds 2, and 12 up to 16 later adds 4,
    // which fills the capacity exactly.
    EXPECT_EQ(0, mem_data_pad(&h, 1));
    EXPECT_EQ(2, mem_data_pad(&h, 4));
    EXPECT_EQ(12u, h.len);
    EXPECT_EQ(0, mem_data_pad(&h, 4));
    EXPECT_EQ(-1, mem_data_pad(&h, 32)); // would pass the capacity
    EXPECT_EQ(12u, h.len);
    EXPECT_EQ(-1, mem_data_pad(&h, 0));
    EXPECT_EQ(-1, mem_data_pad(&h, 6)); // not a power of two
    EXPECT_EQ(4, mem_data_pad(&h, 16));
    EXPECT_EQ(buf + 16, mem_data_end(&h));
}

TEST_F(MemDataHandler, PadOverflowingLength)
{
    // The handler is set by hand so that its length can sit where rounding up wraps: 0xFFFFFFF1 up
    // to a multiple of 0x10 would need 0x100000000. Both calls fail and keep the length.
    mem_data_handler big;
    big.data = buf;
    big.len = 0xFFFFFFF0u;
    big.max_len = 0xFFFFFFFFu;
    EXPECT_EQ(-1, mem_data_pad(&big, 0x100));
    EXPECT_EQ(0xFFFFFFF0u, big.len);
    big.len = 0xFFFFFFF1u;
    EXPECT_EQ(-1, mem_data_pad(&big, 0x10));
    EXPECT_EQ(0xFFFFFFF1u, big.len);
}

TEST_F(MemDataHandler, DeinitAndEmptyHandler)
{
    bind(10, 16);
    mem_data_handler_deinit(&h);
    char out[4];
    EXPECT_EQ(0u, mem_data_get_len(&h.ops));
    EXPECT_EQ(0, mem_data_read(&h.ops, out, 0, 4));
    EXPECT_EQ(0, mem_data_append(&h.ops, "x", 1));
    EXPECT_EQ(mem_data_read, h.ops.read);

    mem_data_handler empty;
    // A null buffer is allowed with a capacity of 0, and padding its empty length adds nothing.
    mem_data_handler_init(&empty, nullptr, 0, 0);
    EXPECT_EQ(0u, mem_data_get_len(&empty.ops));
    EXPECT_EQ(0, mem_data_read(&empty.ops, out, 0, 4));
    EXPECT_EQ(0, mem_data_append(&empty.ops, "x", 1));
    EXPECT_EQ(0, mem_data_pad(&empty, 8));
}

// Each death is the assertion on the argument at fault: its own expression
// closes the report (the source path alone names the handler).
TEST(MemDataHandlerDeathTest, Assertions)
{
    mem_data_handler h;
    char out[4];
    EXPECT_DEATH(mem_data_handler_init(nullptr, out, 0, 4), "Expression: h\n");
    // The | signs are escaped because the death matcher reads its pattern as a regular expression.
    EXPECT_DEATH(mem_data_handler_init(&h, nullptr, 0, 4), "Expression: data_max_len == 0 \\|\\| data\n");
    mem_data_handler_init(&h, out, 0, 4);
    EXPECT_DEATH(mem_data_read(&h.ops, nullptr, 0, 1), "Expression: len == 0 \\|\\| buf\n");
    EXPECT_DEATH(mem_data_append(&h.ops, nullptr, 1), "Expression: len == 0 \\|\\| buf\n");
    EXPECT_DEATH(mem_data_get_len(nullptr), "Expression: handler\n");
}

} // namespace
