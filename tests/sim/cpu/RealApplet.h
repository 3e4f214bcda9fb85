// The real flash applet in the simulated unit: installs the chip's ARM core and
// the peripherals the applet drives (debug UART, USB device port, SPI controller
// with its PIO pins and SPI NOR flash, and on the AT91SAM9G20 the parallel NOR
// flash behind the chip model's static memory controller) and makes "G" run
// the uploaded code on that core. The SPI controller runs on the chip model's
// PMC clock. On the SAMA5D2 the core sees the SPI pins' I/O group here, not
// in the chip model's PIO. Report lines reach the host over the monitor's
// line: through the USB model when the link is USB, through the debug UART on
// a serial link.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/Bus.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/cpu/Cpu.h"
#include "tests/sim/periph/DebugUart.h"
#include "tests/sim/periph/NorFlash.h"
#include "tests/sim/periph/SpiController.h"
#include "tests/sim/periph/SpiNorFlash.h"
#include "tests/sim/periph/TxCapture.h"

namespace sim {

class RealApplet {
public:
    // RAM of the ROM monitor itself: the return address of "G" and the stack it
    // hands to the code it calls.
    static constexpr uint32_t kMonitorRamBase = 0x00F00000;
    static constexpr uint32_t kMonitorRamSize = 0x10000;

    // Report lines go to line (nullptr: only kept) over the link's channel.
    RealApplet(ChipKind kind, Bus& bus, Line* line, Monitor::Link link);
    RealApplet(const RealApplet&) = delete;
    RealApplet& operator=(const RealApplet&) = delete;

    SpiNorFlash& spiFlash() { return spiFlash_; }
    SpiController& spiController() { return *spi_; }
    // nullptr on chips without a parallel NOR interface.
    NorFlash* norFlash() { return nor_.get(); }
    // Everything written to the debug UART, and sent over USB.
    std::string uartText() const { return uart_->sent().text(); }
    std::string usbText() const { return usb_->text(); }

    // Runs so far and the last one's outcome.
    int runs() const;
    Cpu::Result lastRun() const;
    // Waits until no run is in progress; false if one still is after timeoutMs.
    bool waitIdle(int timeoutMs) const;
    // Ends a run in progress soon and refuses further runs (the unit is being torn down).
    void stop();

    // The monitor's "G" (public for tests that start the code themselves).
    void run(uint32_t address);

private:
    Bus& bus_;
    Cpu::Model model_;
    Memory* monitorRam_ = nullptr;
    SpiNorFlash spiFlash_;
    std::unique_ptr<NorFlash> nor_;
    std::unique_ptr<DebugUart> uart_;
    std::unique_ptr<SpiController> spi_;
    std::unique_ptr<RegisterBlock> spiPins_;
    std::unique_ptr<RegisterBlock> usbPort_;
    TxCapture* usb_ = nullptr;
    std::vector<RegisterBlock*> devices_;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool running_ = false;
    bool stopped_ = false;
    Cpu* cpu_ = nullptr;
    int runs_ = 0;
    Cpu::Result last_;
};

// Installs the real applet's machinery for a chip kind into a unit whose chip
// model is already on bus, and takes over the monitor's "G". Call stop() and
// stop the monitor before the returned object goes.
std::unique_ptr<RealApplet> installRealApplet(ChipKind kind, Bus& bus, Monitor& monitor);

} // namespace sim
