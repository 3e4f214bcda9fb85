// The chips' SPI controller in master mode with one device on chip select 0,
// whose select line is a general-purpose pin driven through the PIO. A byte
// written to SPI_TDR moves to the shifter at once and finishes its exchange
// with the device at the next status read, so the controller never overruns a
// loop that reads SPI_SR before each step. Kept cheap: the applet reads its
// status ten million times when a flash stays busy.
#pragma once

#include <cstdint>

#include "tests/sim/Bus.h"

namespace sim {

// What sits on the other end of the SPI wires.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void select() = 0;
    virtual uint8_t exchange(uint8_t out) = 0;
    virtual void deselect() = 0;
};

class SpiController : public RegisterBlock {
public:
    static constexpr uint32_t CR = 0x00, MR = 0x04, RDR = 0x08, TDR = 0x0C, SR = 0x10, CSR0 = 0x30;
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kCrEnable = 0x01, kCrDisable = 0x02, kCrReset = 0x80;
    static constexpr uint32_t kSrRdrf = 0x001, kSrTdre = 0x002, kSrOverrun = 0x008, kSrTxEmpty = 0x200,
                              kSrEnabled = 0x10000;
    // MISO with no device driving it.
    static constexpr uint8_t kIdleLine = 0xFF;

    SpiController(const char* name, uint32_t base, SpiDevice& device);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    // The chip-select pin, from the PIO: low selects the device.
    void setChipSelect(bool low);

    uint64_t statusReads() const { return statusReads_; }

private:
    void reset();
    void completeShift();

    SpiDevice& device_;
    bool enabled_ = false;
    bool selected_ = false;
    uint32_t mr_ = 0, csr0_ = 0;
    bool shifting_ = false;
    uint8_t shifter_ = 0;
    bool tdrFull_ = false;
    uint8_t tdr_ = 0;
    bool rdrFull_ = false;
    uint8_t rdr_ = 0;
    bool overrun_ = false;
    uint64_t statusReads_ = 0;
};

// The PIO's set and clear output data registers (SODR, then CODR four bytes
// on) as far as they drive the SPI chip-select pin.
class PioChipSelect : public RegisterBlock {
public:
    PioChipSelect(const char* name, uint32_t sodrAddress, uint32_t pin, SpiController& spi);

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

private:
    uint32_t pin_;
    SpiController& spi_;
};

} // namespace sim
