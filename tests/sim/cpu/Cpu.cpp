/*
 * Wraps a Unicorn ARM engine for running uploaded code as a subroutine. The constructor opens the
 * engine and sets the core model, or keeps an error text that run then returns. The first run maps
 * every Bus memory, the register pages of the devices added so far and the rest of the peripheral
 * window, then adds hooks. addDevice and serveByCallbacks must therefore come before the first
 * run. Block hooks count instructions against the budget, and unmapped-access hooks record a fault
 * text for run's error.
 */
#include "tests/sim/cpu/Cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace sim {

namespace {

constexpr uint64_t kPageSize = 0x1000;
// Where the chips of the unit keep their peripherals' registers.
constexpr uint64_t kPeripheralWindowBase = 0xF0000000;
// Just past the 32-bit address space, which is why these are 64-bit.
constexpr uint64_t kPeripheralWindowEnd = 0x100000000;
constexpr uint32_t kArmInstructionBytes = 4;
// Supervisor mode, IRQ and FIQ masked, ARM state: how the monitor calls code.
constexpr uint32_t kCallerCpsr = 0x1D3;

// e.g. pageDown(0x1FFF) is 0x1000 and pageUp(0x1001) is 0x2000.
uint64_t pageDown(uint64_t a)
{
    return a & ~(kPageSize - 1);
}

uint64_t pageUp(uint64_t a)
{
    return (a + kPageSize - 1) & ~(kPageSize - 1);
}

using MmioRegion = Cpu::MmioRegion;

uint64_t onMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user)
{
    const auto* r = static_cast<const MmioRegion*>(user);
    const uint32_t addr = uint32_t(r->base + offset);
    // An 8-byte access is split into two 4-byte accesses, with the low word at addr.
    if (size == 8)
        return r->cpu->mmioRead(*r, addr, 4) | r->cpu->mmioRead(*r, addr + 4, 4) << 32;
    return r->cpu->mmioRead(*r, addr, size);
}

void onMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user)
{
    const auto* r = static_cast<const MmioRegion*>(user);
    const uint32_t addr = uint32_t(r->base + offset);
    if (size == 8) {
        r->cpu->mmioWrite(*r, addr, 4, uint32_t(value));
        r->cpu->mmioWrite(*r, addr + 4, 4, uint32_t(value >> 32));
        return;
    }
    r->cpu->mmioWrite(*r, addr, size, uint32_t(value));
}

void onBlock(uc_engine*, uint64_t, uint32_t size, void* user)
{
    static_cast<Cpu*>(user)->countBlock(size);
}

bool onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user)
{
    static_cast<Cpu*>(user)->noteFault(uint32_t(address), type == UC_MEM_WRITE_UNMAPPED, unsigned(size));
    // Returning false leaves the access unhandled, so the emulator stops with an error that run
    // reports along with this text.
    return false;
}

} // namespace

Cpu::Cpu(Bus& bus, Model model) : bus_(bus)
{
    uc_engine* uc = nullptr;
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
    if (err != UC_ERR_OK) {
        openError_ = std::string("uc_open: ") + uc_strerror(err);
        return;
    }
    // Any model other than Arm926 selects the Cortex-A9.
    const int cpuModel = model == Model::Arm926 ? UC_CPU_ARM_926 : UC_CPU_ARM_CORTEX_A9;
    err = uc_ctl_set_cpu_model(uc, cpuModel);
    if (err != UC_ERR_OK) {
        openError_ = std::string("CPU model: ") + uc_strerror(err);
        // uc_ stays null, so each run returns openError_.
        uc_close(uc);
        return;
    }
    uc_ = uc;
}

Cpu::~Cpu()
{
    if (uc_ != nullptr)
        uc_close(uc_);
}

void Cpu::addDevice(RegisterBlock& device)
{
    devices_.push_back(&device);
}

void Cpu::serveByCallbacks(Memory& memory)
{
    served_.push_back(&memory);
}

uint64_t Cpu::mmioRead(const MmioRegion& r, uint32_t addr, unsigned size)
{
    if (r.ram != nullptr) {
        uint32_t value = 0;
        // Copies size bytes into the low end of a zeroed value; size is at most 4 because 8-byte
        // accesses are split.
        std::memcpy(&value, r.ram + (addr - r.base), size);
        return value;
    }
    if (r.only != nullptr)
        return r.only->read(addr, size);
    // The first device in the list whose range holds the address serves it; otherwise the Bus
    // does.
    for (RegisterBlock* d : r.devices)
        if (d->contains(addr))
            return d->read(addr, size);
    return bus_.read(addr, size);
}

void Cpu::mmioWrite(const MmioRegion& r, uint32_t addr, unsigned size, uint32_t value)
{
    if (r.ram != nullptr) {
        std::memcpy(r.ram + (addr - r.base), &value, size);
        return;
    }
    if (r.only != nullptr) {
        r.only->write(addr, size, value);
        return;
    }
    for (RegisterBlock* d : r.devices) {
        if (d->contains(addr)) {
            d->write(addr, size, value);
            return;
        }
    }
    bus_.write(addr, size, value);
}

void Cpu::countBlock(uint32_t bytes)
{
    // Counted from a block's byte size, four bytes per ARM instruction.
    instructions_ += bytes / kArmInstructionBytes;
    if (instructions_ > budget_ || stopRequested_) {
        // A stop request also ends the run, and overBudget_ records whether the budget was the
        // reason.
        overBudget_ = instructions_ > budget_;
        uc_emu_stop(uc_);
    }
}

void Cpu::noteFault(uint32_t addr, bool write, unsigned size)
{
    char text[96];
    std::snprintf(text, sizeof text, "unmapped %s of %u bytes at 0x%08x", write ? "write" : "access", size, addr);
    fault_ = text;
}

bool Cpu::mapAll(std::string& error)
{
    char text[128];
    for (const auto& m : bus_.memories()) {
        MmioRegion region{this, m->base(), nullptr, nullptr, {}};
        uc_err err;
        if (std::find(served_.begin(), served_.end(), m.get()) != served_.end()) {
            region.ram = m->data();
            // Regions are heap-held so the raw pointers given to the callbacks stay valid as
            // regions_ grows.
            regions_.push_back(std::make_unique<MmioRegion>(region));
            MmioRegion* r = regions_.back().get();
            err = uc_mmio_map(uc_, m->base(), pageUp(m->size()), onMmioRead, r, onMmioWrite, r);
        } else {
            // Maps the Memory's own buffer, rounded up to whole pages, so the emulator reads and
            // writes it directly.
            err = uc_mem_map_ptr(uc_, m->base(), pageUp(m->size()), UC_PROT_ALL, m->data());
        }
        if (err != UC_ERR_OK) {
            std::snprintf(text, sizeof text, "mapping %s at 0x%08x: %s", m->name().c_str(), m->base(),
                          uc_strerror(err));
            error = text;
            return false;
        }
    }
    if (!mapRegisters(error))
        return false;

    uc_hook hook;
    // A begin of 1 and an end of 0 make each hook cover every address.
    if (uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0) != UC_ERR_OK ||
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(onUnmapped), this, 1, 0) !=
            UC_ERR_OK) {
        error = "adding hooks failed";
        return false;
    }
    return true;
}

// Register space in stretches of pages that the same devices touch, so that a
// stretch with one device goes straight to it.
bool Cpu::mapRegisters(std::string& error)
{
    std::map<uint64_t, std::vector<RegisterBlock*>> pages; // page -> devices touching it
    // Each device is listed on every page its range touches; e.g. base 0xF0014000 with size 0x200
    // touches only page 0xF0014000.
    for (RegisterBlock* d : devices_)
        for (uint64_t p = pageDown(d->base()); p < pageUp(uint64_t(d->base()) + d->size()); p += kPageSize)
            pages[p].push_back(d);

    struct Stretch {
        uint64_t base, end;
        std::vector<RegisterBlock*> devices;
    };
    std::vector<Stretch> stretches;
    auto add = [&stretches](uint64_t base, uint64_t end, const std::vector<RegisterBlock*>& devices) {
        // Merges a stretch into the one before when they meet and have the same device list.
        if (!stretches.empty() && stretches.back().end == base && stretches.back().devices == devices)
            stretches.back().end = end;
        else
            stretches.push_back({base, end, devices});
    };
    uint64_t cursor = kPeripheralWindowBase; // window pages below it are placed
    for (const auto& page : pages) {
        // Pages come in ascending order, and gaps in the window are filled with device-free
        // stretches served by the Bus. With one device page at 0xF0014000, the window becomes
        // [F0000000,F0014000), that page, and [F0015000,100000000).
        if (page.first > cursor)
            add(cursor, page.first, {});
        add(page.first, page.first + kPageSize, page.second);
        // Pages below the window base are mapped but do not move the cursor.
        if (page.first >= cursor)
            cursor = page.first + kPageSize;
    }
    if (cursor < kPeripheralWindowEnd)
        add(cursor, kPeripheralWindowEnd, {});

    for (const Stretch& s : stretches) {
        regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, s.base, nullptr, nullptr, s.devices}));
        MmioRegion* r = regions_.back().get();
        // A single device that covers the whole stretch is served directly; otherwise each access
        // searches the device list.
        if (s.devices.size() == 1 && s.devices[0]->base() <= s.base &&
            uint64_t(s.devices[0]->base()) + s.devices[0]->size() >= s.end)
            r->only = s.devices[0];
        const uc_err err = uc_mmio_map(uc_, s.base, s.end - s.base, onMmioRead, r, onMmioWrite, r);
        if (err != UC_ERR_OK) {
            char text[128];
            std::snprintf(text, sizeof text, "mapping registers at 0x%08llx: %s", (unsigned long long)s.base,
                          uc_strerror(err));
            error = text;
            return false;
        }
    }
    return true;
}

Cpu::Result Cpu::run(uint32_t entry, uint32_t returnAddress, uint32_t stackTop, uint64_t budget)
{
    Result result;
    if (uc_ == nullptr) {
        result.error = openError_;
        return result;
    }
    // Mapping happens once per Cpu, and later runs reuse it.
    if (!mapped_) {
        if (!mapAll(result.error))
            return result;
        mapped_ = true;
    }
    instructions_ = 0;
    budget_ = budget;
    overBudget_ = false;
    fault_.clear();

    uint32_t cpsr = kCallerCpsr;
    uint32_t sp = stackTop;
    uint32_t lr = returnAddress;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    // Stops when pc reaches returnAddress; a timeout and count of 0 set no limit beyond the budget
    // hook.
    const uc_err err = uc_emu_start(uc_, entry, returnAddress, 0, 0);

    uint32_t pc = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc_, UC_ARM_REG_R0, &result.r0);
    result.instructions = instructions_;
    // uc_emu_stop ends with no error but with pc elsewhere, so budget and stop runs report as not
    // returned.
    result.returned = err == UC_ERR_OK && pc == returnAddress;
    if (!result.returned) {
        char text[160];
        if (err != UC_ERR_OK)
            std::snprintf(text, sizeof text, "%s at pc 0x%08x%s%s", uc_strerror(err), pc, fault_.empty() ? "" : ": ",
                          fault_.c_str());
        else if (overBudget_)
            std::snprintf(text, sizeof text, "instruction budget of %llu spent at pc 0x%08x",
                          (unsigned long long)budget, pc);
        else
            std::snprintf(text, sizeof text, "stopped at pc 0x%08x", pc);
        result.error = text;
    }
    return result;
}

} // namespace sim
