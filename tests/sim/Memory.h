// One contiguous region of the simulated unit's memory (SRAM, SDRAM): an
// anonymous mapping committed lazily by the host, so that a large SDRAM costs
// only the pages written. Reads of unwritten bytes give the fill value (a fill
// other than 0 is written once at creation and so commits the whole region).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Memory {
public:
    Memory(std::string name, uint32_t base, uint32_t size, uint8_t fill = 0);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    uint8_t fill() const { return fill_; }
    bool contains(uint32_t addr) const { return addr - base_ < size_; }
    // addr..addr+len-1 lies inside the region (len may be 0).
    bool containsRange(uint32_t addr, uint64_t len) const;

    // The host bytes of the region, for mapping in place (page aligned).
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }

    // A disabled region (e.g. SDRAM before its controller is set up) reads as
    // the fill value and drops writes; its contents are kept.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // Accesses by bus address; the caller checks the range.
    void read(uint32_t addr, void* dst, size_t len) const;
    void write(uint32_t addr, const void* src, size_t len);

    // Back to all fill bytes (returns the pages to the host).
    void clear();

private:
    std::string name_;
    uint32_t base_;
    uint32_t size_;
    uint8_t fill_;
    bool enabled_ = true;
    uint8_t* data_ = nullptr;
};

} // namespace sim
