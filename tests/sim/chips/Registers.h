// A register block that stores what is written, with per-register reset values
// and read-only registers; the chip models derive their peripherals from it and
// give the registers that behave to their own read and write hooks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/sim/Bus.h"

namespace sim {

class StoredRegisters : public RegisterBlock {
public:
    StoredRegisters(std::string name, uint32_t base, uint32_t size)
        : RegisterBlock(std::move(name), base, size), regs_((size + 3) / 4, 0)
    {
    }

    // Sets the value a register holds at reset.
    void preset(uint32_t offset, uint32_t value) { regs_[offset / 4] = value; }
    // Writes to this register are ignored.
    void makeReadOnly(uint32_t offset) { readOnly_[offset] = true; }

    uint32_t read32(uint32_t addr) override
    {
        uint32_t value = 0;
        if (readHook(addr - base(), value))
            return value;
        return regs_[(addr - base()) / 4];
    }

    void write32(uint32_t addr, uint32_t value) override
    {
        const uint32_t offset = addr - base();
        if (readOnly_.count(offset) != 0 || writeHook(offset, value))
            return;
        regs_[offset / 4] = value;
    }

protected:
    // Return true when the hook has handled the access.
    virtual bool readHook(uint32_t /*offset*/, uint32_t& /*value*/) { return false; }
    virtual bool writeHook(uint32_t /*offset*/, uint32_t /*value*/) { return false; }

    uint32_t stored(uint32_t offset) const { return regs_[offset / 4]; }
    void store(uint32_t offset, uint32_t value) { regs_[offset / 4] = value; }

private:
    std::vector<uint32_t> regs_;
    std::map<uint32_t, bool> readOnly_;
};

} // namespace sim
