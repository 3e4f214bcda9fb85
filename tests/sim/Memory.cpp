/*
 * Backs one bus region with a private anonymous mapping: addresses become offsets by subtracting
 * base_. A disabled region answers reads with the fill byte and ignores writes, and clear()
 * returns a zero-filled region's pages to the host.
 */
#include "tests/sim/Memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

uint8_t* mapRegion(uint32_t size)
{
    // A zero-size region still maps one byte, since mmap rejects a zero length, and the destructor
    // unmaps that same length.
    void* p = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("sim: mmap");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

} // namespace

Memory::Memory(std::string name, uint32_t base, uint32_t size, uint8_t fill)
    : name_(std::move(name)), base_(base), size_(size), fill_(fill), data_(mapRegion(size))
{
    // Zero pages come for free; any other fill has to be written once.
    if (fill_ != 0)
        std::memset(data_, fill_, size_);
}

Memory::~Memory()
{
    munmap(data_, size_ ? size_ : 1);
}

bool Memory::containsRange(uint32_t addr, uint64_t len) const
{
    // An empty range may start one past the end. The sum is 64-bit and cannot wrap: with base
    // 0x1000 and size 0x100, addr 0x10F0 and len 0x10 fit exactly, while len 0x11 does not.
    if (!contains(addr) && !(len == 0 && addr == base_ + size_))
        return false;
    return static_cast<uint64_t>(addr - base_) + len <= size_;
}

void Memory::read(uint32_t addr, void* dst, size_t len) const
{
    if (len == 0)
        return;
    if (enabled_)
        std::memcpy(dst, data_ + (addr - base_), len);
    else
        std::memset(dst, fill_, len);
}

void Memory::write(uint32_t addr, const void* src, size_t len)
{
    if (len != 0 && enabled_)
        std::memcpy(data_ + (addr - base_), src, len);
}

void Memory::clear()
{
    // Later reads of dropped private anonymous pages give zeros, which equal the fill only when it
    // is 0.
    if (fill_ == 0)
        madvise(data_, size_, MADV_DONTNEED);
    else
        std::memset(data_, fill_, size_);
}

} // namespace sim
