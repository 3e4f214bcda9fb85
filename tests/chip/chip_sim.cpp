/*
 * Test helpers that run the tool's SAM-BA link against a simulated unit and read back what it
 * sent. The unit's monitor logs every command it receives; accessesOf turns that log into Access
 * values, and commandText/commandBytes turn them back into the exact bytes, so tests can place a
 * hang-up at a byte count. failAt arms one kind of failure on a chosen access, and
 * trafficAfterFailure collects the traffic afterwards. LogCapture gathers the tool's diagnostic
 * records in a global list under a mutex.
 */
#include "tests/chip/chip_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/diag_api.h"

namespace chiptest {

std::ostream& operator<<(std::ostream& os, const Access& a)
{
    return os << commandText(a);
}

Traffic operator+(Traffic a, const Traffic& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string commandText(const Access& a)
{
    // The longest text is a write: 1 op char, 8 address digits, a comma, 8 value digits and '#',
    // which is 19 chars plus the terminator.
    char buf[32];
    // Reads carry no value, so a word read of 0xFFFFEE40 gives "wffffee40,#" and a half-word write
    // of 0xFF to 0x10000000 gives "H10000000,000000ff#".
    if (a.op == 'w' || a.op == 'h' || a.op == 'o')
        std::snprintf(buf, sizeof buf, "%c%08x,#", a.op, a.addr);
    else
        std::snprintf(buf, sizeof buf, "%c%08x,%08x#", a.op, a.addr, a.value);
    return buf;
}

Traffic accessesOf(const std::vector<std::string>& commands)
{
    Traffic t;
    for (const std::string& c : commands) {
        if (c.empty())
            continue;
        const char op = c[0];
        const bool read = op == 'w' || op == 'h' || op == 'o';
        const bool write = op == 'W' || op == 'H' || op == 'O';
        if (!read && !write)
            continue;
        // strtoul stops at the first non-hex character, so "W00200000,000000ff#" gives address
        // 0x00200000 here and value 0xFF below, where parsing stops at '#'.
        Access a{op, uint32_t(std::strtoul(c.c_str() + 1, nullptr, 16)), 0};
        if (write) {
            const size_t comma = c.find(',');
            a.value = uint32_t(std::strtoul(c.c_str() + comma + 1, nullptr, 16));
        }
        t.push_back(a);
    }
    return t;
}

// Each read counts 11 bytes and each write 19, so one write followed by one read is 30 bytes.
uint64_t commandBytes(const Traffic& t)
{
    uint64_t n = 0;
    for (const Access& a : t)
        n += commandText(a).size();
    return n;
}

namespace {

sim::Monitor::Options monitorOptions(sim::Monitor::Link kind)
{
    sim::Monitor::Options o;
    o.link = kind;
    return o;
}

} // namespace

// The members are built in declaration order, so line and bus already exist when the monitor takes
// them; the model fills the bus before the monitor thread starts.
SimUnit::SimUnit(std::unique_ptr<sim::ChipModel> chip, sim::Monitor::Link kind)
    : model(std::move(chip)), monitor(line, bus, monitorOptions(kind))
{
    model->install(bus);
    monitor.start();
}

SimUnit::~SimUnit()
{
    // The monitor stops here, before any member is destroyed, so it never touches a line or bus
    // that is being torn down.
    monitor.stop();
}

ErrorCode SimUnit::connect()
{
    ErrorCode rc = link.open(line.path());
    if (rc == ZR_OK) {
        bool usb = false;
        rc = link.detect(usb);
    }
    // Traffic is cleared even when open or detect fails, so traffic() then lists only the test's
    // own accesses.
    clearTraffic();
    return rc;
}

void SimUnit::clearTraffic()
{
    monitor.clearCommands();
    bus.clearAccessLog();
}

ErrorCode goneCode(std::unique_ptr<sim::ChipModel> model)
{
    SimUnit u(std::move(model));
    EXPECT_EQ(u.connect(), ZR_OK);
    const Access write{'W', 0x00200000, 0};
    hangUpAt(u, {}, write);
    // The hang-up falls on this write, so the code is what writeWord returns for a unit that takes
    // a command and never answers.
    return u.link.writeWord(write.addr, write.value);
}

void hangUpAt(SimUnit& unit, const Traffic& before, const Access& failing)
{
    // The threshold is an absolute byte count: with 40 bytes already received and no earlier
    // accesses, a lone 19-byte write sets it to 59.
    unit.line.hangUpAfterRx(unit.line.rxCount() + commandBytes(before + Traffic{failing}));
}

Traffic trafficOfGoneUnit(const SimUnit& unit, size_t count)
{
    constexpr int kLogWaitMs = 2000;
    // The wait is capped at 2 s; on timeout the test fails, and the traffic logged so far is still
    // returned.
    EXPECT_TRUE(unit.monitor.waitForCommands(count, kLogWaitMs));
    return unit.traffic();
}

void failAt(SimUnit& unit, const Traffic& before, const Access& failing, Failure how)
{
    if (how == Failure::HangUp) {
        hangUpAt(unit, before, failing);
        return;
    }
    const bool read = failing.op == 'w' || failing.op == 'h' || failing.op == 'o';
    // A write's reply is not parsed, so only a read can get a bad number; a failed ASSERT returns
    // at once and leaves nothing armed.
    ASSERT_TRUE(read || how != Failure::NotHex) << "a write's reply is never looked at";
    ASSERT_EQ(std::find(before.begin(), before.end(), failing), before.end())
        << failing << " comes earlier and would take the reply";
    // A reply the way the monitor would give it, up to the point where it goes wrong.
    std::string reply = read ? "0x00000000" : "";
    if (how == Failure::NotHex)
        reply = "0x0000000g\n\r>";
    unit.monitor.replaceReplyOn(commandText(failing), reply);
}

ErrorCode failureCode(Failure how, ErrorCode gone)
{
    switch (how) {
    case Failure::HangUp: return gone;
    case Failure::NotHex: return EINVAL;
    case Failure::NoPrompt: return FR_ERR_TIMEOUT;
    }
    // Reached only for a value outside the enum.
    return ZR_OK;
}

Traffic trafficAfterFailure(SimUnit& unit, Failure how, size_t count)
{
    if (how == Failure::HangUp)
        return trafficOfGoneUnit(unit, count);
    // The "#" is logged after every earlier command, so once it is last the log holds all of the
    // tool's traffic; count is not used on this path.
    EXPECT_EQ(unit.link.sync(), ZR_OK);
    const std::vector<std::string> commands = unit.commands();
    EXPECT_FALSE(commands.empty());
    if (!commands.empty()) {
        EXPECT_EQ(commands.back(), "#");
    }
    return unit.traffic();
}

namespace {

// Shared by all captures; the mutex orders the hook's appends against contains and lines.
std::mutex g_logMutex;
std::vector<std::pair<uint32_t, std::string>> g_log;

void captureRecord(uint32_t level, const char* text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(level, text);
}

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        // The list is emptied before the hook is registered, so records from an earlier capture
        // cannot match.
        g_log.clear();
    }
    zr_diag_set_console_loglevel(DIAG_LOG_NONE);
    zr_diag_set_loglevel(DIAG_CTX_FLASHREVIVER, DIAG_LOG_DBG);
    zr_diag_register_hook(captureRecord);
}

LogCapture::~LogCapture()
{
    zr_diag_unregister_hook();
}

bool LogCapture::contains(uint32_t level, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    // The level must match exactly; the text only has to occur somewhere in the record.
    for (const auto& r : g_log)
        if (r.first == level && r.second.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::vector<std::string> out;
    for (const auto& r : g_log)
        out.push_back(r.second);
    return out;
}

} // namespace chiptest
