// A SAMA5D3 PIO controller as the hardware ID read meets port E: PIO_PDSR
// samples the pins while the port's clock runs; pins the board leaves open read
// high through their pull-ups, which are on from reset; the strap pins serve
// the external bus at reset, which holds them low until PIO_PER takes them.
#pragma once

#include <cstdint>
#include <memory>

#include "tests/sim/chips/Registers.h"
#include "tests/sim/chips/Sama5Pmc.h"

namespace sim {

class SamA5D3Pio : public StoredRegisters {
public:
    static constexpr uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, PDSR = 0x3C, PUDR = 0x60,
                              PUER = 0x64, PUSR = 0x68;
    static constexpr uint32_t kSize = 0x200;

    // open: pins the board leaves open; busPins: pins under the external bus at
    // reset; peripheralId: the port's clock in the PMC.
    SamA5D3Pio(const char* name, uint32_t base, std::shared_ptr<Sama5Clocks> clocks,
               uint32_t peripheralId, uint32_t open, uint32_t busPins);

protected:
    bool readHook(uint32_t offset, uint32_t& value) override;
    bool writeHook(uint32_t offset, uint32_t value) override;

private:
    std::shared_ptr<Sama5Clocks> clocks_;
    uint32_t peripheralId_;
    uint32_t open_;
    uint32_t sampled_ = 0;
};

} // namespace sim
