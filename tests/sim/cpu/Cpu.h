// One ARM core of the simulated unit, emulated by Unicorn: the Bus's memory
// regions are mapped in place, register space goes to the devices added here
// (served first, without the Bus's lock and log) and then to the Bus. Runs code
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

    // Instructions one run may execute before it is stopped: about ten times
    // what programming a whole 16 MiB flash takes.
    static constexpr uint64_t kInstructionBudget = 20000000000ull;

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

    // Calls entry in ARM state with lr = returnAddress and sp = stackTop, both in
    // mapped memory, and runs until the code branches to returnAddress, the budget
    // is spent, stop() is called or the code faults.
    Result run(uint32_t entry, uint32_t returnAddress, uint32_t stackTop,
               uint64_t budget = kInstructionBudget);

    // From any thread: ends the current run soon.
    void stop() { stopRequested_ = true; }

    // For the MMIO callbacks.
    uint64_t mmioRead(uint32_t addr, unsigned size);
    void mmioWrite(uint32_t addr, unsigned size, uint64_t value);
    void countBlock(uint32_t bytes);
    void noteFault(uint32_t addr, bool write, unsigned size);

    // One MMIO mapping; its callbacks get offsets from its base.
    struct MmioRegion {
        Cpu* cpu;
        uint64_t base;
    };

private:
    RegisterBlock* deviceAt(uint32_t addr);
    bool mapAll(std::string& error);

    Bus& bus_;
    Model model_;
    uc_struct* uc_ = nullptr;
    std::string openError_;
    std::vector<RegisterBlock*> devices_;
    std::vector<std::unique_ptr<MmioRegion>> regions_;
    bool mapped_ = false;
    RegisterBlock* lastDevice_ = nullptr;
    uint64_t instructions_ = 0;
    uint64_t budget_ = 0;
    bool overBudget_ = false;
    std::atomic<bool> stopRequested_{false};
    std::string fault_;
};

} // namespace sim
