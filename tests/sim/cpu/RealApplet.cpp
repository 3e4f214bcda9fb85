/*
 * Builds, from a per-chip wiring table, the peripheral models the applet drives, and runs each "G"
 * on a new Cpu over the Bus. run, stop, runs, lastRun and waitIdle share their state under mutex_.
 * A run publishes its Cpu so that stop can end it, then records the result and wakes waitIdle.
 */
#include "tests/sim/cpu/RealApplet.h"

#include <chrono>
#include <cstdio>

#include "tests/sim/periph/SpiPins.h"
#include "tests/sim/periph/Udp.h"
#include "tests/sim/periph/Udphs.h"

namespace sim {

namespace {

// Where each chip has what the applet drives.
struct ChipWiring {
    Cpu::Model model;
    const char* uartName;
    uint32_t uartBase;
    uint32_t udphsBase; // 0: the AT91SAM9G20's UDP instead
    uint32_t spiBase;
    uint32_t spiClockStatus; // the PMC_PCSR word that shows the SPI's clock
    uint32_t spiClockBit;
    uint32_t pioBase;   // the PIO port of the SPI's pins, on the SAMA5D2 their I/O group
    uint32_t dataPins;  // MISO, MOSI, SPCK
    uint32_t dataFunction; // 0: a PER/PDR port at its reset peripheral select; else the group's function
    uint32_t chipSelectPin;
    bool parallelNor;
};

constexpr uint32_t kSmcBase = 0xFFFFEC00; // static memory controller of the AT91SAM9G20

// SAMA5D3, and any kind not matched above, gets the wiring in the final return.
ChipWiring wiringOf(ChipKind kind)
{
    switch (kind) {
    case ChipKind::At91Sam9g20:
        return {Cpu::Model::Arm926, "DBGU", 0xFFFFF200, 0, 0xFFFC8000, 0xFFFFFC18, 1u << 12,
                0xFFFFF400, 0x7, 0, 1u << 3, true};
    case ChipKind::SamA5D2:
        // The ROM monitor's console, UART1, serves as debug UART; SPI1 on group C.
        return {Cpu::Model::CortexA9, "UART1", 0xF8020000, 0xFC02C000, 0xFC000000, 0xF0014108, 1u << 2,
                0xFC038080, 0xE, 4, 1u << 4, false};
    case ChipKind::SamA5D3:
        break;
    }
    return {Cpu::Model::CortexA9, "DBGU", 0xFFFFEE00, 0xF8030000, 0xF0004000, 0xFFFFFC18, 1u << 24,
            0xFFFFF800, 0x1C00, 0, 1u << 13, false};
}

} // namespace

RealApplet::RealApplet(ChipKind kind, Bus& bus, Line* line, Monitor::Link link) : bus_(bus)
{
    const ChipWiring w = wiringOf(kind);
    model_ = w.model;
    const bool usb = link == Monitor::Link::Usb;

    monitorRam_ = &bus.addMemory("MONITOR RAM", kMonitorRamBase, kMonitorRamSize);
    // On a USB link the UART has no line, so report lines reach the host only through USB.
    uart_ = std::make_unique<DebugUart>(w.uartName, w.uartBase, usb ? nullptr : line);
    spi_ = std::make_unique<SpiController>("SPI", w.spiBase, spiFlash_);
    // The SPI controller reads its clock bit from whatever block the Bus holds at that PMC_PCSR
    // address.
    spi_->setClockStatus({bus.blockAt(w.spiClockStatus), w.spiClockStatus, w.spiClockBit});
    // A dataFunction of 0 picks the PER/PDR port model; otherwise the I/O-group model with that
    // function.
    if (w.dataFunction == 0)
        spiPins_ = std::make_unique<PioSpiPins>("SPI PIO", w.pioBase, w.dataPins, w.chipSelectPin, *spi_);
    else
        spiPins_ = std::make_unique<GroupSpiPins>("SPI PIO", w.pioBase, w.dataPins, w.dataFunction,
                                                  w.chipSelectPin, *spi_);
    if (w.udphsBase == 0) {
        auto udp = std::make_unique<Udp>(usb, usb ? line : nullptr);
        // usb_ points into the port object, which usbPort_ keeps alive with the applet.
        usb_ = &udp->sent();
        usbPort_ = std::move(udp);
    } else {
        auto udphs = std::make_unique<Udphs>(w.udphsBase, usb, bus, usb ? line : nullptr);
        usb_ = &udphs->sent();
        usbPort_ = std::move(udphs);
    }
    devices_ = {spi_.get(), spiPins_.get(), uart_.get(), usbPort_.get()};
    if (w.parallelNor) {
        nor_ = std::make_unique<NorFlash>();
        // The NOR model attaches only if the Bus has a block at the SMC address.
        if (RegisterBlock* smc = bus.blockAt(kSmcBase))
            nor_->attachController(*smc);
        devices_.push_back(nor_.get());
    }
}

void RealApplet::run(uint32_t address)
{
    // Each run builds a new Cpu, so the devices are added and mapping happens again every time.
    Cpu cpu(bus_, model_);
    for (RegisterBlock* d : devices_)
        cpu.addDevice(*d);
    cpu.serveByCallbacks(*monitorRam_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the lock after building the Cpu, so a stop() that came first prevents the
        // run.
        if (stopped_)
            return;
        running_ = true;
        cpu_ = &cpu;
    }
    // The code returns to the start of monitor RAM, and its stack grows down from the end of
    // monitor RAM.
    const Cpu::Result result = cpu.run(address, kMonitorRamBase, kMonitorRamBase + kMonitorRamSize);
    if (!result.returned)
        std::fprintf(stderr, "sim: code at 0x%08x did not return: %s\n", address, result.error.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // Cleared under the lock before the Cpu on this stack goes, so stop() never reaches a
    // destroyed Cpu.
    cpu_ = nullptr;
    ++runs_;
    last_ = result;
    idle_.notify_all();
}

int RealApplet::runs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

Cpu::Result RealApplet::lastRun() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

bool RealApplet::waitIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wakeups; the call gives false if a run is still going
    // at the timeout.
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !running_; });
}

void RealApplet::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (cpu_ != nullptr)
        cpu_->stop();
}

std::unique_ptr<RealApplet> installRealApplet(ChipKind kind, Bus& bus, Monitor& monitor)
{
    auto applet = std::make_unique<RealApplet>(kind, bus, &monitor.line(), monitor.options().link);
    RealApplet* a = applet.get();
    // The handler holds a raw pointer to the applet.
    monitor.setDeviceCode([a](Monitor&, uint32_t address) { a->run(address); });
    return applet;
}

} // namespace sim
