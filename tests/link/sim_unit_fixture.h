// A simulated unit on a fresh pseudo-terminal with a link opened on it, for
// the link tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/samba_link.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"

struct UnitOptions {
    bool usb = true;
    bool echo = false;
    bool readEndsInPromptOnly = false; // echo form of a USB block read: "\n\r" data ">"
};

class SimUnit {
public:
    explicit SimUnit(UnitOptions o)
    {
        sim::addDefaultMemory(bus);
        sim::Monitor::Options mo;
        mo.link = o.usb ? sim::Monitor::Link::Usb : sim::Monitor::Link::Serial;
        mo.newlineEcho = o.echo;
        mo.echoReadEndsInPromptOnly = o.readEndsInPromptOnly;
        monitor = std::make_unique<sim::Monitor>(line, bus, mo);
        monitor->start();
    }
    ~SimUnit() { monitor->stop(); }

    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::Monitor> monitor;
};

// A unit with an open, detected link.
class LinkFixture : public ::testing::Test {
protected:
    void startUnit(UnitOptions o, bool runDetect = true)
    {
        unit = std::make_unique<SimUnit>(o);
        ASSERT_TRUE(unit->line.ok());
        ASSERT_EQ(0, link.open(unit->line.path()));
        if (runDetect) {
            bool usb = false;
            ASSERT_EQ(0, link.detect(usb));
            ASSERT_EQ(o.usb, usb);
            unit->monitor->clearCommands();
            unit->monitor->clearFrames();
        }
    }
    sim::Monitor& monitor() { return *unit->monitor; }

    std::unique_ptr<SimUnit> unit;
    flash_reviver::SambaLink link;
};

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}
