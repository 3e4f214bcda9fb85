#include "tests/sim/cpu/Cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace sim {

namespace {

constexpr uint64_t kPageSize = 0x1000;
// Where the chips of the unit keep their peripherals' registers.
constexpr uint64_t kPeripheralWindowBase = 0xF0000000;
constexpr uint64_t kPeripheralWindowEnd = 0x100000000;
constexpr uint32_t kArmInstructionBytes = 4;
// Supervisor mode, IRQ and FIQ masked, ARM state: how the monitor calls code.
constexpr uint32_t kCallerCpsr = 0x1D3;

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
    auto* r = static_cast<MmioRegion*>(user);
    return r->cpu->mmioRead(uint32_t(r->base + offset), size);
}

void onMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user)
{
    auto* r = static_cast<MmioRegion*>(user);
    r->cpu->mmioWrite(uint32_t(r->base + offset), size, value);
}

void onBlock(uc_engine*, uint64_t, uint32_t size, void* user)
{
    static_cast<Cpu*>(user)->countBlock(size);
}

bool onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user)
{
    static_cast<Cpu*>(user)->noteFault(uint32_t(address), type == UC_MEM_WRITE_UNMAPPED, unsigned(size));
    return false;
}

} // namespace

Cpu::Cpu(Bus& bus, Model model) : bus_(bus), model_(model)
{
    uc_engine* uc = nullptr;
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
    if (err != UC_ERR_OK) {
        openError_ = std::string("uc_open: ") + uc_strerror(err);
        return;
    }
    const int cpuModel = model == Model::Arm926 ? UC_CPU_ARM_926 : UC_CPU_ARM_CORTEX_A9;
    err = uc_ctl_set_cpu_model(uc, cpuModel);
    if (err != UC_ERR_OK) {
        openError_ = std::string("CPU model: ") + uc_strerror(err);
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

RegisterBlock* Cpu::deviceAt(uint32_t addr)
{
    if (lastDevice_ != nullptr && lastDevice_->contains(addr))
        return lastDevice_;
    for (RegisterBlock* d : devices_) {
        if (d->contains(addr)) {
            lastDevice_ = d;
            return d;
        }
    }
    return nullptr;
}

uint64_t Cpu::mmioRead(uint32_t addr, unsigned size)
{
    if (size == 8)
        return mmioRead(addr, 4) | mmioRead(addr + 4, 4) << 32;
    if (RegisterBlock* d = deviceAt(addr))
        return d->read(addr, size);
    return bus_.read(addr, size);
}

void Cpu::mmioWrite(uint32_t addr, unsigned size, uint64_t value)
{
    if (size == 8) {
        mmioWrite(addr, 4, uint32_t(value));
        mmioWrite(addr + 4, 4, uint32_t(value >> 32));
        return;
    }
    if (RegisterBlock* d = deviceAt(addr))
        d->write(addr, size, uint32_t(value));
    else
        bus_.write(addr, size, uint32_t(value));
}

void Cpu::countBlock(uint32_t bytes)
{
    instructions_ += bytes / kArmInstructionBytes;
    if (instructions_ > budget_ || stopRequested_) {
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
        const uc_err err = uc_mem_map_ptr(uc_, m->base(), pageUp(m->size()), UC_PROT_ALL, m->data());
        if (err != UC_ERR_OK) {
            std::snprintf(text, sizeof text, "mapping %s at 0x%08x: %s", m->name().c_str(), m->base(),
                          uc_strerror(err));
            error = text;
            return false;
        }
    }

    // Register space: the chips' peripheral window and whole pages around every
    // device, merged where they touch; what no device decodes goes to the Bus.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.emplace_back(kPeripheralWindowBase, kPeripheralWindowEnd);
    for (RegisterBlock* d : devices_)
        ranges.emplace_back(pageDown(d->base()), pageUp(uint64_t(d->base()) + d->size()));
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    for (const auto& r : merged) {
        regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, r.first}));
        MmioRegion* region = regions_.back().get();
        const uc_err err =
            uc_mmio_map(uc_, r.first, r.second - r.first, onMmioRead, region, onMmioWrite, region);
        if (err != UC_ERR_OK) {
            std::snprintf(text, sizeof text, "mapping registers at 0x%08llx: %s", (unsigned long long)r.first,
                          uc_strerror(err));
            error = text;
            return false;
        }
    }

    uc_hook hook;
    if (uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0) != UC_ERR_OK ||
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(onUnmapped), this, 1, 0) !=
            UC_ERR_OK) {
        error = "adding hooks failed";
        return false;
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
    const uc_err err = uc_emu_start(uc_, entry, returnAddress, 0, 0);

    uint32_t pc = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc_, UC_ARM_REG_R0, &result.r0);
    result.instructions = instructions_;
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
