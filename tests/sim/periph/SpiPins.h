// The PIO lines between a chip's SPI controller and the SPI flash: the data
// pins (MISO, MOSI, SPCK) reach the controller only once the PIO hands them to
// it, and the chip-select pin selects the flash only while it is a
// general-purpose output driven low; a pin that is not an output floats high
// through its pull-up. From reset every pin is a general-purpose input.
// The registers that set these pins up are served here; the controller hears
// of every change.
#pragma once

#include <array>
#include <cstdint>

#include "tests/sim/Bus.h"
#include "tests/sim/periph/SpiController.h"

namespace sim {

// The AT91SAM9G20 and SAMA5D3 layout: PIO_PER/PDR/PSR hand pins between PIO and
// peripheral, PIO_OER/ODR/OSR set the direction, PIO_SODR/CODR/ODSR the output
// level. The peripheral select stays at its reset choice, where both chips
// have their SPI.
class PioSpiPins : public RegisterBlock {
public:
    static constexpr uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08, OER = 0x10, ODR = 0x14, OSR = 0x18,
                              SODR = 0x30, CODR = 0x34, ODSR = 0x38;
    static constexpr uint32_t kSize = 0x200;

    PioSpiPins(const char* name, uint32_t base, uint32_t dataPins, uint32_t chipSelect, SpiController& spi);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

private:
    void update();

    uint32_t dataPins_, chipSelect_;
    SpiController& spi_;
    uint32_t pio_ = ~0u;  // PSR
    uint32_t output_ = 0; // OSR
    uint32_t level_ = 0;  // ODSR
};

// The SAMA5D2 layout, one I/O group: PIO_CFGR sets function and direction of
// the pins that PIO_MSKR selects; PIO_SODR/CODR/ODSR as above. The data pins
// must take the SPI's peripheral function.
class GroupSpiPins : public RegisterBlock {
public:
    static constexpr uint32_t MSKR = 0x00, CFGR = 0x04, SODR = 0x10, CODR = 0x14, ODSR = 0x18;
    static constexpr uint32_t kSize = 0x40;
    static constexpr uint32_t kCfgFuncMask = 0x7, kCfgDirOut = 1u << 8;

    GroupSpiPins(const char* name, uint32_t groupBase, uint32_t dataPins, uint32_t dataFunction,
                 uint32_t chipSelect, SpiController& spi);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

private:
    void update();

    uint32_t dataPins_, dataFunction_, chipSelect_;
    SpiController& spi_;
    uint32_t mask_ = 0;
    std::array<uint32_t, 32> config_ = {}; // per pin: general-purpose input
    uint32_t level_ = 0;
};

} // namespace sim
