// Test harness for the chip code: a simulated unit (line, bus, chip model,
// boot monitor) with the tool's link connected to it, the tool's accesses read
// back from the monitor's command log, and a capture of the tool's log records.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/diag_api.h"
#include "link/samba_link.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"

namespace chiptest {

// One register or memory access as the tool asked the monitor for it.
struct Access {
    char op; // 'w', 'h', 'o': read; 'W', 'H', 'O': write (word, half-word, byte)
    uint32_t addr;
    uint32_t value; // 0 for reads

    bool operator==(const Access& o) const
    {
        return op == o.op && addr == o.addr && value == o.value;
    }
};
std::ostream& operator<<(std::ostream& os, const Access& a);

using Traffic = std::vector<Access>;
Traffic operator+(Traffic a, const Traffic& b);

// The command text the tool sends for an access.
std::string commandText(const Access& a);
// The accesses among monitor commands; other commands ("#", "V#", ...) are skipped.
Traffic accessesOf(const std::vector<std::string>& commands);
// Bytes the tool sends for these accesses.
uint64_t commandBytes(const Traffic& t);

class SimUnit {
public:
    explicit SimUnit(std::unique_ptr<sim::ChipModel> model,
                     sim::Monitor::Link kind = sim::Monitor::Link::Usb);
    ~SimUnit();

    // Opens the link and classifies it, then forgets that traffic.
    ErrorCode connect();
    // The accesses since connect (or the last clearTraffic).
    Traffic traffic() const { return accessesOf(monitor.commands()); }
    std::vector<std::string> commands() const { return monitor.commands(); }
    void clearTraffic();

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model;
    sim::Monitor monitor;
    flash_reviver::SambaLink link;
};

// Records the log lines of the tool while it lives (context 0 at debug level,
// nothing on the console).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(uint32_t level, const std::string& text) const;
    std::vector<std::string> lines() const;
};

} // namespace chiptest
