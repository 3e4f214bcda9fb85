// Address decoding of the simulated unit: memory regions plus the register
// blocks a chip model installs. Accesses are little-endian; register accesses are
// logged so that tests can assert what the tool did to the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/Memory.h"

namespace sim {

// A peripheral's registers over [base, base + size). Word accesses are the
// primitive; narrower accesses default to the containing word (a narrow write
// reads the word, merges the bytes and writes it back). Called with the bus
// lock held: implementations must not call back into the Bus.
class RegisterBlock {
public:
    RegisterBlock(std::string name, uint32_t base, uint32_t size)
        : name_(std::move(name)), base_(base), size_(size) {}
    virtual ~RegisterBlock() = default;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t addr) const { return addr - base_ < size_; }

    // addr is the absolute bus address, word aligned.
    virtual uint32_t read32(uint32_t addr) = 0;
    virtual void write32(uint32_t addr, uint32_t value) = 0;

    // width is 1, 2 or 4 bytes; addr is aligned to it.
    virtual uint32_t read(uint32_t addr, unsigned width);
    virtual void write(uint32_t addr, unsigned width, uint32_t value);

private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

// A plain block of read/write registers holding what was written (reset value
// per block), for chips' peripherals whose behaviour does not matter.
class PlainRegisters : public RegisterBlock {
public:
    PlainRegisters(std::string name, uint32_t base, uint32_t size, uint32_t resetValue = 0);
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

private:
    std::vector<uint32_t> regs_;
};

struct BusAccess {
    enum Kind : uint8_t { Read, Write };
    Kind kind;
    uint8_t width; // 1, 2 or 4
    uint32_t addr;
    uint32_t value; // value read or written
    bool operator==(const BusAccess& o) const
    {
        return kind == o.kind && width == o.width && addr == o.addr && value == o.value;
    }
};

class Bus {
public:
    // Value of reads from addresses that nothing decodes.
    static constexpr uint32_t kUnmappedValue = 0;

    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Regions and blocks must not overlap one another.
    Memory& addMemory(const std::string& name, uint32_t base, uint32_t size, uint8_t fill = 0);
    RegisterBlock& addBlock(std::unique_ptr<RegisterBlock> block);
    template <class T, class... Args> T& emplaceBlock(Args&&... args)
    {
        auto block = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *block;
        addBlock(std::move(block));
        return ref;
    }

    Memory* findMemory(const std::string& name);
    Memory* memoryAt(uint32_t addr);
    RegisterBlock* blockAt(uint32_t addr);
    const std::vector<std::unique_ptr<Memory>>& memories() const { return memories_; }

    // Single accesses of width 1, 2 or 4 (the monitor's o/h/w and O/H/W).
    // Unaligned accesses are split into bytes.
    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, unsigned width, uint32_t value);

    // Block transfers (the monitor's R and S, device code): memory regions are
    // copied directly; register space goes by single accesses.
    void readBlock(uint32_t addr, uint8_t* dst, uint32_t len);
    void writeBlock(uint32_t addr, const uint8_t* src, uint32_t len);

    // Register-block and unmapped accesses in order (memory traffic is not logged).
    std::vector<BusAccess> accessLog() const;
    void clearAccessLog();

private:
    uint32_t readLocked(uint32_t addr, unsigned width);
    void writeLocked(uint32_t addr, unsigned width, uint32_t value);
    uint32_t readByteLocked(uint32_t addr);
    void writeByteLocked(uint32_t addr, uint8_t value);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Memory>> memories_;
    std::vector<std::unique_ptr<RegisterBlock>> blocks_;
    std::vector<BusAccess> log_;
};

// One chip of the simulated unit: installs its memory regions and register
// blocks on a fresh Bus. The unit's default SRAM and SDRAM come from
// addDefaultMemory unless a model lays out its own.
class ChipModel {
public:
    virtual ~ChipModel() = default;
    virtual const char* name() const = 0;
    virtual void install(Bus& bus) = 0;
};

constexpr uint32_t kSramBase = 0x00200000;
constexpr uint32_t kSramSize = 0x00010000;   // 64 KiB
constexpr uint32_t kSdramBase = 0x20000000;
constexpr uint32_t kSdramSize = 0x04000000;  // 64 MiB
constexpr uint8_t kMemoryFill = 0x00;

constexpr uint32_t kBootRomSize = 0x8000;    // 32 KiB at address 0

// SRAM at 0x200000 and SDRAM at 0x20000000, both enabled, and the boot ROM.
void addDefaultMemory(Bus& bus);

// The boot memory mapped at address 0, whose first 128 bytes the tool reads
// to tell USB from serial: an ARM vector table, then every byte a terminal not
// set up raw would act upon (flow control, signal and editing characters, CR,
// LF, NUL, DEL) and 0xFF.
Memory& addBootRom(Bus& bus);

} // namespace sim
