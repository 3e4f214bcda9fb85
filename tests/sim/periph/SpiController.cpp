/*
 * Models an SPI master in front of one device. A TDR write loads a byte that moves into the
 * shifter once frames can be clocked. The exchange with the device happens at the next SR read,
 * when completeShift fills RDR, flags an overrun if RDR was still unread, and starts the next TDR
 * byte. With the peripheral clock off, reads give 0 and writes are dropped. The device takes part
 * only while selected through setChipSelect; otherwise the idle line is read back. overrunIn
 * injects an overrun into a chosen selection.
 */
#include "tests/sim/periph/SpiController.h"

namespace sim {

namespace {

// SPI modes the flash supports: 0 (clock idle low, capture on the leading
// edge) and 3 (idle high, capture on the trailing edge).
bool flashMode(uint32_t csr)
{
    const bool cpol = (csr & SpiController::kCsrCpol) != 0;
    const bool ncpha = (csr & SpiController::kCsrNcpha) != 0;
    // The two bits differ in exactly modes 0 and 3, NCPHA being the inverse of clock phase.
    return cpol != ncpha;
}

} // namespace

SpiController::SpiController(const char* name, uint32_t base, SpiDevice& device)
    : RegisterBlock(name, base, kSize), device_(device)
{
}

void SpiController::reset()
{
    enabled_ = false;
    mr_ = csr0_ = 0;
    shifting_ = tdrFull_ = rdrFull_ = overrun_ = false;
}

bool SpiController::clockRuns() const
{
    // With no power controller attached, the clock counts as running.
    return clock_.pmc == nullptr || (clock_.pmc->read32(clock_.address) & clock_.bit) != 0;
}

bool SpiController::clocksFrames() const
{
    // A fixed select whose lowest clear bit is chip select 0; variable select
    // and decoded selects are not modelled and clock nothing.
    const uint32_t select = (mr_ >> kMrSelectShift) & kMrSelectMask;
    return (mr_ & kMrMaster) != 0 && (mr_ & (kMrVariableSelect | kMrDecode)) == 0 && (select & 1u) == 0 &&
           (csr0_ & kCsrDividerMask) != 0;
}

bool SpiController::deviceFollows() const
{
    // A BITS field of zero (8-bit transfers) and a supported mode are needed, besides the chip
    // select and data pins.
    return selected_ && dataPins_ && (csr0_ & kCsrBitsMask) == 0 && flashMode(csr0_);
}

void SpiController::overrunIn(uint8_t command, uint32_t nth)
{
    // The nth selection whose first byte equals command arms the fault; the second byte of that
    // selection then sets overrun.
    overrunCommand_ = command;
    overrunLeft_ = nth;
    overrunArmed_ = false;
}

void SpiController::completeShift()
{
    if (shifting_) {
        const uint8_t in = deviceFollows() ? device_.exchange(shifter_) : kIdleLine;
        if (rdrFull_)
            overrun_ = true;
        ++selectionBytes_;
        // Arming counts only first bytes after a select; the overrun lands on the byte right after
        // the command.
        if (selectionBytes_ == 1 && overrunLeft_ != 0 && shifter_ == overrunCommand_) {
            overrunArmed_ = --overrunLeft_ == 0;
        } else if (selectionBytes_ == 2 && overrunArmed_) {
            overrun_ = true;
            overrunArmed_ = false;
        }
        rdr_ = in;
        rdrFull_ = true;
        shifting_ = false;
    }
    // At most one byte is in the shifter, and the next waits in TDR until this point.
    if (tdrFull_ && clocksFrames()) {
        shifter_ = tdr_;
        shifting_ = true;
        tdrFull_ = false;
    }
}

uint32_t SpiController::read32(uint32_t addr)
{
    const uint32_t offset = addr - base();
    // Counted before the clock check, so every SR read is counted.
    if (offset == SR)
        ++statusReads_;
    if (!clockRuns())
        return 0;
    switch (offset) {
    case SR: {
        completeShift();
        uint32_t sr = 0;
        if (rdrFull_)
            sr |= kSrRdrf;
        if (!tdrFull_)
            sr |= kSrTdre;
        if (overrun_)
            sr |= kSrOverrun;
        if (!tdrFull_ && !shifting_)
            sr |= kSrTxEmpty;
        if (enabled_)
            sr |= kSrEnabled;
        // The overrun shows in exactly one status read.
        overrun_ = false; // cleared by reading the status
        return sr;
    }
    case RDR:
        rdrFull_ = false;
        return rdr_;
    case MR:
        return mr_;
    case CSR0:
        return csr0_;
    default:
        return 0;
    }
}

void SpiController::write32(uint32_t addr, uint32_t value)
{
    if (!clockRuns())
        return;
    switch (addr - base()) {
    case CR:
        if (value & kCrReset)
            reset();
        if (value & kCrEnable)
            enabled_ = true;
        if (value & kCrDisable)
            enabled_ = false;
        break;
    case MR:
        mr_ = value;
        break;
    case CSR0:
        csr0_ = value;
        break;
    case TDR:
        if (!enabled_)
            break;
        tdr_ = uint8_t(value);
        tdrFull_ = true;
        // With the shifter idle, the byte starts at once; otherwise it waits for the next status
        // read.
        if (!shifting_)
            completeShift(); // straight into the idle shifter
        break;
    default:
        break;
    }
}

void SpiController::setChipSelect(bool low)
{
    // Repeating the current level is ignored, so the device sees no duplicate select or deselect.
    // A new selection resets the byte count and disarms any pending overrun.
    if (low == selected_)
        return;
    selected_ = low;
    if (low) {
        selectionBytes_ = 0;
        overrunArmed_ = false;
        device_.select();
    } else {
        device_.deselect();
    }
}

} // namespace sim
