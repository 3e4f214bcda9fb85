// Test harness for the chip code: a simulated unit (line, bus, chip model,
// boot monitor) with the tool's link connected to it, the tool's accesses read
// back from the monitor's command log, ways to make one access fail, and a
// capture of the tool's log records.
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

// How a test makes one access of the tool fail.
enum class Failure {
    HangUp,   // the unit goes away once it has taken the command, before it answers
    NotHex,   // a read is answered with a value that is no hexadecimal number; the line stays up
    NoPrompt, // the reply never ends with the prompt; the line stays up
};

// Makes failing, the access after the accesses in before, fail as how. The
// reply faults answer the first command of its text, so before must not hold it.
void failAt(SimUnit& unit, const Traffic& before, const Access& failing, Failure how);

// The code the link returns for such a failure; gone is that of a unit gone away.
ErrorCode failureCode(Failure how, ErrorCode gone);

// The accesses the unit took up to the moment the tool finished with it, the
// failing access being the count-th: a unit gone away is waited for until it
// has logged count commands; a live unit is sent a sync, which the monitor
// logs after every command the tool sent before.
Traffic trafficAfterFailure(SimUnit& unit, Failure how, size_t count);

// The code of a lone write to a unit that goes away before it answers.
ErrorCode goneCode(std::unique_ptr<sim::ChipModel> model);

// Makes the unit go away once it has taken the accesses in before and then the
// command of failing, before it answers that command.
void hangUpAt(SimUnit& unit, const Traffic& before, const Access& failing);

// The accesses of a unit that went away, once the monitor has logged count
// commands (it logs the last one after the line has already gone).
Traffic trafficOfGoneUnit(const SimUnit& unit, size_t count);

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
