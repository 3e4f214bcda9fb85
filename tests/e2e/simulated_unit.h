// A simulated unit in the test process for the end-to-end runs: a chip model
// strapped with a hardware ID, its boot monitor on a pty, and behind "G" the
// real flash applet on the emulated core (or, for faults the real applet cannot
// produce, the behavioural stand-in). Both flashes start out holding an old
// firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/cpu/RealApplet.h"
#include "tests/sim/standin/StandinApplet.h"

namespace e2e {

enum class AppletKind { Real, Standin };

class SimulatedUnit {
public:
    // What every flash holds before a run.
    static constexpr uint8_t kOldContents = sim::StandinApplet::kOldContents;
    static constexpr uint32_t kFlashSize = 0x1000000;
    // Longest wait for a run of the applet to end once the tool has finished.
    static constexpr int kIdleWaitMs = 60000;

    // newlineEcho: a monitor that puts a line end before its replies.
    SimulatedUnit(sim::ChipKind kind, uint8_t hardwareId, bool serial, AppletKind applet = AppletKind::Real,
                  bool newlineEcho = false);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // Runs on "G" just before the real applet starts at address.
    void beforeApplet(std::function<void(sim::Bus& bus, uint32_t address)> hook);

    // The flash the applet programs (SPI or parallel NOR), once no run is going on.
    std::vector<uint8_t> flash(bool spi);
    // Finished applet runs, once no run is going on.
    int appletRuns() const;

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model;
    std::unique_ptr<sim::Monitor> monitor;
    sim::StandinApplet standin;
    std::unique_ptr<sim::RealApplet> real; // null with the stand-in

private:
    std::function<void(sim::Bus&, uint32_t)> hook_;
};

} // namespace e2e
