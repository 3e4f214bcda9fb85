/*
 * Serves the pin registers of two PIO layouts and turns their state into the two inputs that the
 * SpiController takes: whether the data pins reach it and whether the chip select is driven low.
 * Each write that may change a pin calls update(), which recomputes both from scratch and pushes
 * them to the controller. The constructors call update() too, so the controller starts out seeing
 * the pins' reset state: data pins not connected and the flash not selected.
 */
#include "tests/sim/periph/SpiPins.h"

namespace sim {

PioSpiPins::PioSpiPins(const char* name, uint32_t base, uint32_t dataPins, uint32_t chipSelect,
                       SpiController& spi)
    : RegisterBlock(name, base, kSize), dataPins_(dataPins), chipSelect_(chipSelect), spi_(spi)
{
    update();
}

void PioSpiPins::update()
{
    // Connected only once every data pin has a clear PSR bit, that is, has been handed to the
    // peripheral.
    spi_.setDataPins((pio_ & dataPins_) == 0);
    const bool driven = (pio_ & output_ & chipSelect_) != 0;
    // Chip select must be PIO-owned, output-enabled and at level low; anything else leaves it high
    // through the pull-up.
    spi_.setChipSelect(driven && (level_ & chipSelect_) == 0);
}

uint32_t PioSpiPins::read32(uint32_t addr)
{
    switch (addr - base()) {
    case PSR: return pio_;
    case OSR: return output_;
    case ODSR: return level_;
    default: return 0;
    }
}

void PioSpiPins::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base()) {
    case PER: pio_ |= value; break;
    case PDR: pio_ &= ~value; break;
    case OER: output_ |= value; break;
    case ODR: output_ &= ~value; break;
    case SODR: level_ |= value; break;
    case CODR: level_ &= ~value; break;
    // Unknown offsets change nothing, so no update.
    default: return;
    }
    update();
}

GroupSpiPins::GroupSpiPins(const char* name, uint32_t groupBase, uint32_t dataPins, uint32_t dataFunction,
                           uint32_t chipSelect, SpiController& spi)
    : RegisterBlock(name, groupBase, kSize), dataPins_(dataPins), dataFunction_(dataFunction),
      chipSelect_(chipSelect), spi_(spi)
{
    update();
}

void GroupSpiPins::update()
{
    bool connected = true;
    bool driven = false;
    for (uint32_t pin = 0; pin < 32; ++pin) {
        const uint32_t bit = 1u << pin;
        const uint32_t function = config_[pin] & kCfgFuncMask;
        // Every data pin must carry the given function; one pin on another function disconnects
        // them all.
        if ((dataPins_ & bit) != 0 && function != dataFunction_)
            connected = false;
        // If chipSelect_ had several bits set, the highest of those pins would decide.
        if ((chipSelect_ & bit) != 0)
            driven = function == 0 && (config_[pin] & kCfgDirOut) != 0;
    }
    spi_.setDataPins(connected);
    spi_.setChipSelect(driven && (level_ & chipSelect_) == 0);
}

uint32_t GroupSpiPins::read32(uint32_t addr)
{
    switch (addr - base()) {
    case MSKR: return mask_;
    case ODSR: return level_;
    default: return 0;
    }
}

void GroupSpiPins::write32(uint32_t addr, uint32_t value)
{
    switch (addr - base()) {
    case MSKR:
        mask_ = value;
        // The mask alone changes no pin, so no update follows.
        return;
    case CFGR:
        // Each pin in the mask takes the whole value; a zero mask changes no pin.
        for (uint32_t pin = 0; pin < 32; ++pin)
            if ((mask_ & (1u << pin)) != 0)
                config_[pin] = value;
        break;
    case SODR: level_ |= value; break;
    case CODR: level_ &= ~value; break;
    default: return;
    }
    update();
}

} // namespace sim
