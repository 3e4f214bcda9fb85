/*
 * Decodes the simulated unit's address space, sending each access to a memory region, a register
 * block or, when nothing covers it, to an unmapped value. The public read, write, readBlock and
 * writeBlock take the one mutex and hand off to the Locked helpers, which must not lock again; the
 * byte helpers exist for that reason. An access to memory only goes straight to it when the whole
 * width or length lies in one region; unaligned single accesses and block transfers that miss that
 * case are split into byte accesses, each decoded on its own. Every register or unmapped access is
 * appended to the log in order, while memory traffic is not. Adding a region or block that
 * overlaps an existing one aborts the process.
 */
#include "tests/sim/Bus.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

// A narrow read takes the containing word and shifts out its bytes little-endian; for example
// width 2 at base+6 reads the word at base+4 and returns bits 16 to 31.
uint32_t RegisterBlock::read(uint32_t addr, unsigned width)
{
    uint32_t word = read32(addr & ~3u);
    if (width == 4)
        return word;
    unsigned shift = (addr & 3u) * 8;
    uint32_t mask = width == 1 ? 0xFFu : 0xFFFFu;
    return (word >> shift) & mask;
}

// Narrow writes read, merge and write back the word; width 1 at an address ending in 3 uses shift
// 24 and mask 0xFF000000, leaving the other three bytes as they were.
void RegisterBlock::write(uint32_t addr, unsigned width, uint32_t value)
{
    if (width == 4) {
        write32(addr, value);
        return;
    }
    uint32_t aligned = addr & ~3u;
    unsigned shift = (addr & 3u) * 8;
    uint32_t mask = (width == 1 ? 0xFFu : 0xFFFFu) << shift;
    uint32_t word = read32(aligned);
    write32(aligned, (word & ~mask) | ((value << shift) & mask));
}

PlainRegisters::PlainRegisters(std::string name, uint32_t base, uint32_t size, uint32_t resetValue)
    : RegisterBlock(std::move(name), base, size), regs_((size + 3) / 4, resetValue)
{
}

uint32_t PlainRegisters::read32(uint32_t addr)
{
    return regs_[(addr - base()) / 4];
}

void PlainRegisters::write32(uint32_t addr, uint32_t value)
{
    regs_[(addr - base()) / 4] = value;
}

namespace {

// Ends are computed in 64 bits so that a range reaching the top of the address space does not
// wrap; ranges are half-open, so one that ends where another begins does not overlap it.
bool overlaps(uint32_t aBase, uint32_t aSize, uint32_t bBase, uint32_t bSize)
{
    uint64_t aEnd = uint64_t(aBase) + aSize;
    uint64_t bEnd = uint64_t(bBase) + bSize;
    return aBase < bEnd && bBase < aEnd;
}

[[noreturn]] void layoutError(const std::string& name)
{
    std::fprintf(stderr, "sim: %s overlaps another region or block\n", name.c_str());
    std::abort();
}

} // namespace

// A new region is checked against both memories and register blocks. The returned reference stays
// valid as the vector grows, because the vector holds owning pointers, not the objects.
Memory& Bus::addMemory(const std::string& name, uint32_t base, uint32_t size, uint8_t fill)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& m : memories_)
        if (overlaps(base, size, m->base(), m->size()))
            layoutError(name);
    for (auto& b : blocks_)
        if (overlaps(base, size, b->base(), b->size()))
            layoutError(name);
    memories_.push_back(std::make_unique<Memory>(name, base, size, fill));
    return *memories_.back();
}

RegisterBlock& Bus::addBlock(std::unique_ptr<RegisterBlock> block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& m : memories_)
        if (overlaps(block->base(), block->size(), m->base(), m->size()))
            layoutError(block->name());
    for (auto& b : blocks_)
        if (overlaps(block->base(), block->size(), b->base(), b->size()))
            layoutError(block->name());
    blocks_.push_back(std::move(block));
    return *blocks_.back();
}

// Takes no lock, and returns the first region with that name.
Memory* Bus::findMemory(const std::string& name)
{
    for (auto& m : memories_)
        if (m->name() == name)
            return m.get();
    return nullptr;
}

Memory* Bus::memoryAt(uint32_t addr)
{
    for (auto& m : memories_)
        if (m->contains(addr))
            return m.get();
    return nullptr;
}

RegisterBlock* Bus::blockAt(uint32_t addr)
{
    for (auto& b : blocks_)
        if (b->contains(addr))
            return b.get();
    return nullptr;
}

uint32_t Bus::readByteLocked(uint32_t addr)
{
    return readLocked(addr, 1);
}

void Bus::writeByteLocked(uint32_t addr, uint8_t value)
{
    writeLocked(addr, 1, value);
}

uint32_t Bus::readLocked(uint32_t addr, unsigned width)
{
    // An unaligned multi-byte read, say width 4 at an address ending in 1, becomes four byte reads
    // combined little-endian; each of them is decoded and logged separately.
    if (width != 1 && (addr & (width - 1)) != 0) {
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= readByteLocked(addr + i) << (8 * i);
        return value;
    }
    if (Memory* m = memoryAt(addr)) {
        // A region that holds only the first byte of the access is not used; the access falls
        // through to the register or unmapped path.
        if (m->containsRange(addr, width)) {
            uint8_t bytes[4] = {};
            m->read(addr, bytes, width);
            return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
        }
    }
    uint32_t value = kUnmappedValue;
    if (RegisterBlock* b = blockAt(addr))
        value = b->read(addr, width);
    else if (width < 4)
        value &= (1u << (8 * width)) - 1;
    log_.push_back({BusAccess::Read, uint8_t(width), addr, value});
    return value;
}

void Bus::writeLocked(uint32_t addr, unsigned width, uint32_t value)
{
    // Masking comes first, so both the log and the register block see only the bytes the width
    // covers.
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    if (width != 1 && (addr & (width - 1)) != 0) {
        for (unsigned i = 0; i < width; ++i)
            writeByteLocked(addr + i, uint8_t(value >> (8 * i)));
        return;
    }
    if (Memory* m = memoryAt(addr)) {
        if (m->containsRange(addr, width)) {
            uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                uint8_t(value >> 24)};
            m->write(addr, bytes, width);
            return;
        }
    }
    // The write is logged before the block handles it; a write that nothing decodes is logged and
    // otherwise dropped.
    log_.push_back({BusAccess::Write, uint8_t(width), addr, value});
    if (RegisterBlock* b = blockAt(addr))
        b->write(addr, width, value);
}

uint32_t Bus::read(uint32_t addr, unsigned width)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked(addr, width);
}

void Bus::write(uint32_t addr, unsigned width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeLocked(addr, width, value);
}

void Bus::readBlock(uint32_t addr, uint8_t* dst, uint32_t len)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Memory* m = memoryAt(addr);
    // The fast copy needs the whole range in one region; otherwise every byte goes through
    // readByteLocked.
    if (m && m->containsRange(addr, len)) {
        m->read(addr, dst, len);
        return;
    }
    for (uint32_t i = 0; i < len; ++i)
        dst[i] = uint8_t(readByteLocked(addr + i));
}

void Bus::writeBlock(uint32_t addr, const uint8_t* src, uint32_t len)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Memory* m = memoryAt(addr);
    if (m && m->containsRange(addr, len)) {
        m->write(addr, src, len);
        return;
    }
    for (uint32_t i = 0; i < len; ++i)
        writeByteLocked(addr + i, src[i]);
}

// Returns a copy taken under the lock, so a test can inspect it while the monitor keeps using the
// bus.
std::vector<BusAccess> Bus::accessLog() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Bus::clearAccessLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

Memory& addBootRom(Bus& bus)
{
    // The region is added with the default fill of 0, so the ROM beyond the written image reads as
    // zero.
    Memory& rom = bus.addMemory("BOOT", 0, kBootRomSize);
    uint8_t image[0x80] = {};
    size_t n = 0;
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i)
            image[n++] = uint8_t(w >> (8 * i));
    };
    constexpr uint32_t kLdrPcPc18 = 0xE59FF018; // ldr pc, [pc, #0x18]
    constexpr uint32_t kRomCode = 0x00100000;
    for (int i = 0; i < 8; ++i)
        word(kLdrPcPc18);
    for (uint32_t i = 0; i < 8; ++i)
        word(kRomCode + 0x40 + 4 * i);
    // Bytes 0x00 to 0x1F follow the table at offset 0x40, then 0x7F and 0xFF, giving n = 98 bytes;
    // the rest of the 128 stays zero.
    for (uint8_t c = 0x00; c < 0x20; ++c)
        image[n++] = c;
    image[n++] = 0x7F;
    image[n++] = 0xFF;
    rom.write(0, image, n);
    return rom;
}

void addDefaultMemory(Bus& bus)
{
    // The ROM at 0 goes in first; the two RAM regions do not overlap it or each other, so none of
    // these calls aborts.
    addBootRom(bus);
    bus.addMemory("SRAM", kSramBase, kSramSize, kMemoryFill);
    bus.addMemory("SDRAM", kSdramBase, kSdramSize, kMemoryFill);
}

} // namespace sim
