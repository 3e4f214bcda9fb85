// One ARM core of the simulated unit, emulated by Unicorn: the Bus's memory
// regions are mapped in place; register space (the chips' peripheral window
// from 0xF0000000 up, and the pages of every device added here) is served by
// the devices first, without the Bus's lock and log, then by the Bus. Runs code
// as a subroutine until it returns, within an instruction budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/Bus.h"

struct uc_struct;

namespace sim {

class Cpu {
public:
    enum class Model { Arm926, CortexA9 };

    // Instructions one run may execute before it is stopped: several times what
    // programming a whole 16 MiB flash or timing out on a busy SPI flash takes.
    static constexpr uint64_t kInstructionBudget = 5000000000ull;

    struct Result {
        bool returned = false;     // came back to the return address
        uint32_t r0 = 0;           // the subroutine's result
        uint64_t instructions = 0; // executed, counted by translated block
        std::string error;         // why it did not return
    };

    Cpu(Bus& bus, Model model);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Served ahead of the Bus for its address range; must not overlap another device.
    void addDevice(RegisterBlock& device);
    // Serves a Bus memory region through callbacks instead of mapping it: the
    // emulator checks every store to mapped RAM for code it has translated,
    // which makes a busy stack costly; a region without code is cheaper this way.
    void serveByCallbacks(Memory& memory);

    // Calls entry in ARM state with lr = returnAddress and sp = stackTop, both in
    // memory, and runs until the code branches to returnAddress, the budget is
    // spent, stop() is called or the code faults.
    Result run(uint32_t entry, uint32_t returnAddress, uint32_t stackTop,
               uint64_t budget = kInstructionBudget);

    // From any thread: ends the current run soon.
    void stop() { stopRequested_ = true; }

    // A stretch of register space with what serves it.
    struct MmioRegion {
        Cpu* cpu;
        uint64_t base;
        uint8_t* ram;                        // a region served by callbacks, or
        RegisterBlock* only;                 // the one device covering the region, or
        std::vector<RegisterBlock*> devices; // the devices in it, the Bus for the rest
    };
    uint64_t mmioRead(const MmioRegion& region, uint32_t addr, unsigned size);
    void mmioWrite(const MmioRegion& region, uint32_t addr, unsigned size, uint32_t value);
    void countBlock(uint32_t bytes);
    void noteFault(uint32_t addr, bool write, unsigned size);

private:
    bool mapAll(std::string& error);
    bool mapRegisters(std::string& error);

    Bus& bus_;
    uc_struct* uc_ = nullptr;
    std::string openError_;
    std::vector<RegisterBlock*> devices_;
    std::vector<Memory*> served_;
    std::vector<std::unique_ptr<MmioRegion>> regions_;
    bool mapped_ = false;
    uint64_t instructions_ = 0;
    uint64_t budget_ = 0;
    bool overBudget_ = false;
    std::atomic<bool> stopRequested_{false};
    std::string fault_;
};

} // namespace sim
