// The DDR controller of the SAMA5D2 and SAMA5D3 and the DDR2 memory behind it:
// the memory holds data only once the controller, clocked and configured for
// DDR2, has gone through the power-up sequence into normal mode and been given
// a refresh rate. Mode changes and DLL and OCD steps out of order start over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tests/sim/Memory.h"
#include "tests/sim/chips/Registers.h"
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

class Sama5Mpddrc : public StoredRegisters {
public:
    static constexpr uint32_t MR = 0x00, RTR = 0x04, CR = 0x08, TPR0 = 0x0C, TPR1 = 0x10,
                              TPR2 = 0x14, MD = 0x20, IO_CALIBR = 0x34;
    static constexpr uint32_t kSize = 0x200;
    static constexpr uint32_t kModeMask = 0x7;
    static constexpr uint32_t kMdTypeMask = 0x7;
    static constexpr uint32_t kMdTypeDdr2 = 0x6;
    static constexpr uint32_t kCrDllReset = 0x80;
    static constexpr uint32_t kCrOcdMask = 0x7000;
    static constexpr uint32_t kCrReset = 0x00007024; // the controller's reset configuration

    // ddr is disabled until the power-up completes; peripheralId is the
    // controller's clock in the PMC.
    Sama5Mpddrc(uint32_t base, std::shared_ptr<Sama5Clocks> clocks, uint32_t peripheralId,
                Memory& ddr);

    bool ready() const { return ready_; }

    // What the controller sees of the power-up: mode commands and CR steps.
    enum Event { Nop, Precharge, LoadMode, AutoRefresh, ExtLoadMode, Normal, DllOn, DllOff,
                 OcdDefault, OcdExit, Other };

protected:
    bool writeHook(uint32_t offset, uint32_t value) override;

private:
    void step(Event e);

    std::shared_ptr<Sama5Clocks> clocks_;
    uint32_t peripheralId_;
    Memory& ddr_;
    bool configured_ = false;
    size_t progress_ = 0; // events of the power-up seen in order
    std::atomic<bool> ready_{false};
};

} // namespace sim
