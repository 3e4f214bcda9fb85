/*
 * Exercises the bus's address decoding: memory regions with byte order and fill values, narrow
 * register accesses merged into 32-bit words, unmapped addresses reading zero, and an access log
 * that holds register and unmapped traffic only. A second test disables a memory region and checks
 * that it reads its fill byte and ignores writes without losing its contents.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/Bus.h"

namespace {

// A register that counts its reads, to show that memory traffic bypasses blocks.
class Counter : public sim::RegisterBlock {
public:
    Counter() : RegisterBlock("CNT", 0xFFFFF000, 0x10) {}
    // Each read of the base word increments the count and returns it, so the first read gives 1;
    // other offsets return the last written word.
    uint32_t read32(uint32_t addr) override { return addr == base() ? ++reads : value; }
    void write32(uint32_t, uint32_t v) override { value = v; }
    uint32_t reads = 0;
    uint32_t value = 0;
};

} // namespace

TEST(Bus, DecodesMemoryAndRegisters)
{
    sim::Bus bus;
    sim::addDefaultMemory(bus);
    Counter& cnt = bus.emplaceBlock<Counter>();

    bus.write(sim::kSramBase + 2, 2, 0xBEEF);
    // Bytes 2 and 3 hold EF and BE, so the word reads 0xBEEF0000.
    EXPECT_EQ(0xBEEF0000u, bus.read(sim::kSramBase, 4)); // little-endian
    EXPECT_EQ(0u, bus.read(sim::kSdramBase + sim::kSdramSize - 4, 4)); // unwritten: fill

    EXPECT_EQ(1u, bus.read(0xFFFFF000, 4));
    bus.write(0xFFFFF005, 1, 0x12); // narrow write merges into the word
    bus.write(0xFFFFF006, 2, 0xABCD);
    EXPECT_EQ(0xABCD1200u, cnt.value);
    EXPECT_EQ(0u, bus.read(0x10000000, 4)); // unmapped

    std::vector<sim::BusAccess> log = bus.accessLog();
    ASSERT_EQ(4u, log.size()); // memory accesses are not logged
    EXPECT_EQ((sim::BusAccess{sim::BusAccess::Read, 4, 0xFFFFF000, 1}), log[0]);
    EXPECT_EQ((sim::BusAccess{sim::BusAccess::Write, 1, 0xFFFFF005, 0x12}), log[1]);
    EXPECT_EQ((sim::BusAccess{sim::BusAccess::Read, 4, 0x10000000, 0}), log[3]);
}

TEST(Bus, DisabledRegionReadsFillAndKeepsContents)
{
    sim::Bus bus;
    sim::Memory& m = bus.addMemory("SDRAM", 0x20000000, 0x1000, 0xA5);
    const uint8_t data[4] = {1, 2, 3, 4};
    bus.writeBlock(0x20000ffc, data, 4);
    m.setEnabled(false);
    EXPECT_EQ(0xA5A5A5A5u, bus.read(0x20000ffc, 4));
    bus.write(0x20000ffc, 4, 0);
    m.setEnabled(true);
    // The zero written while the region was disabled was dropped, so the earlier bytes still read
    // back.
    EXPECT_EQ(0x04030201u, bus.read(0x20000ffc, 4));
    EXPECT_EQ(0xA5u, bus.read(0x20000000, 1));
    uint8_t across[8];
    bus.readBlock(0x20000ffc, across, sizeof across); // past the end: unmapped bytes
    EXPECT_EQ(4, across[3]);
    EXPECT_EQ(0, across[4]);
}
