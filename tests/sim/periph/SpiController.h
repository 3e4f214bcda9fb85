// The chips' SPI controller in master mode with one device on chip select 0,
// whose select line is a general-purpose pin driven through the PIO. Bytes
// move only once the controller is set up as the real one needs: its
// peripheral clock running (without it the registers neither take writes nor
// read back), enabled, master mode with a fixed select of chip select 0, and a
// clock divider in SPI_CSR0. The device follows the frames only when they are
// 8 bits in SPI mode 0 or 3 and the PIO has given the data pins to the
// controller; otherwise it sees nothing and the controller reads the idle line.
// A byte written to SPI_TDR moves to the shifter at once and finishes its
// exchange at the next status read, so the controller never overruns a loop
// that reads SPI_SR before each step unless a test makes it. Kept cheap: the
// applet reads its status ten million times when a flash stays busy.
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
    static constexpr uint32_t kMrMaster = 0x01, kMrVariableSelect = 0x02, kMrDecode = 0x04;
    static constexpr uint32_t kMrSelectShift = 16, kMrSelectMask = 0xF;
    static constexpr uint32_t kCsrCpol = 0x01, kCsrNcpha = 0x02, kCsrBitsMask = 0xF0, kCsrDividerMask = 0xFF00;
    // MISO with no device driving it.
    static constexpr uint8_t kIdleLine = 0xFF;

    // Where the controller's peripheral clock shows: a bit of a PMC status register.
    struct ClockStatus {
        RegisterBlock* pmc = nullptr; // none: the clock always runs
        uint32_t address = 0;
        uint32_t bit = 0;
    };

    SpiController(const char* name, uint32_t base, SpiDevice& device);

    // Read directly from the PMC's block, which must not be on a Bus access in
    // another thread meanwhile.
    void setClockStatus(const ClockStatus& clock) { clock_ = clock; }

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    // From the PIO: the chip-select line (low selects the device), and whether
    // MISO, MOSI and SPCK reach the controller (they do unless a PIO says not).
    void setChipSelect(bool low);
    void setDataPins(bool connected) { dataPins_ = connected; }

    // Test knob: in the nth selection (from 1) whose first byte is command, the
    // second byte arrives while the first still waits in SPI_RDR, as if the
    // core had been held up: the controller flags an overrun.
    void overrunIn(uint8_t command, uint32_t nth);

    uint64_t statusReads() const { return statusReads_; }

private:
    void reset();
    bool clockRuns() const;
    bool clocksFrames() const;   // master, fixed select of chip select 0, a divider
    bool deviceFollows() const;  // frames the device reads, on connected wires
    void completeShift();

    SpiDevice& device_;
    ClockStatus clock_;
    bool enabled_ = false;
    bool selected_ = false;
    bool dataPins_ = true;
    uint32_t mr_ = 0, csr0_ = 0;
    bool shifting_ = false;
    uint8_t shifter_ = 0;
    bool tdrFull_ = false;
    uint8_t tdr_ = 0;
    bool rdrFull_ = false;
    uint8_t rdr_ = 0;
    bool overrun_ = false;
    uint64_t statusReads_ = 0;

    uint32_t selectionBytes_ = 0; // bytes shifted since the chip select fell
    uint8_t overrunCommand_ = 0;
    uint32_t overrunLeft_ = 0;    // selections with that command until the overrun; 0: none
    bool overrunArmed_ = false;
};

} // namespace sim
