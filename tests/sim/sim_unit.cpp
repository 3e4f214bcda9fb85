// The simulated unit as a program: serves the boot monitor on a fresh
// pseudo-terminal, prints its port path and runs until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/cpu/RealApplet.h"
#include "tests/sim/standin/StandinApplet.h"

namespace {

// Written only by the signal handler and polled by main's wait loop. Being volatile and of type
// sig_atomic_t makes the write from a handler well defined.
volatile std::sig_atomic_t g_stop = 0;

// Handles SIGINT and SIGTERM. It only raises the flag, so the shutdown steps run in main and not
// in signal context.
void onSignal(int)
{
    g_stop = 1;
}

// Printed for an unknown option or an option missing its value; main then exits with status 2.
void usage()
{
    std::fprintf(stderr,
                 "usage: sim-unit [--serial] [--echo] [--baud N] [--version TEXT]\n"
                 "                [--chip KIND [--hwid N]]\n"
                 "  --serial   block data by XMODEM (default: raw, as on USB)\n"
                 "  --echo     start every reply with a line end\n"
                 "  --baud N   carry bytes no faster than N baud\n"
                 "  --chip K   model chip K: at91sam9g20, sama5d2 or sama5d3\n"
                 "  --hwid N   hardware ID strapped on the board (default 0)\n"
                 "  --standin  \"G\" runs the stand-in flash applet\n"
                 "  --real-applet  \"G\" runs the uploaded code on the emulated ARM core\n"
                 "  --flash-out FILE  after each applet run, write the flash image to FILE\n");
}

} // namespace

int main(int argc, char** argv)
{
    sim::Monitor::Options options;
    uint32_t baud = 0;
    bool haveChip = false;
    sim::ChipKind chip = sim::ChipKind::At91Sam9g20;
    uint8_t hardwareId = 0;
    bool standin = false;
    bool realApplet = false;
    std::string flashOut;
    // Options taking a value consume the next argument by advancing i. A trailing "--baud" with no
    // value falls through to usage.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--serial") {
            options.link = sim::Monitor::Link::Serial;
        } else if (a == "--echo") {
            options.newlineEcho = true;
        } else if (a == "--baud" && i + 1 < argc) {
            // Base 10. Text that is not a number yields 0, which is passed to setBaud unchanged.
            baud = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--chip" && i + 1 < argc && sim::parseChipKind(argv[i + 1], chip)) {
            haveChip = true;
            ++i;
        } else if (a == "--hwid" && i + 1 < argc) {
            // Base 0 takes decimal, 0x hex or leading-zero octal. The cast keeps the low 8 bits,
            // so 0x1FF becomes 0xFF.
            hardwareId = uint8_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--standin") {
            standin = true;
        } else if (a == "--real-applet") {
            realApplet = true;
        } else if (a == "--flash-out" && i + 1 < argc) {
            flashOut = argv[++i];
        } else if (a == "--version" && i + 1 < argc) {
            options.version = argv[++i];
        } else {
            usage();
            return 2;
        }
    }

    // Any failure to open the pseudo-terminal stops the program with the errno text and status 1
    // before the bus is built.
    sim::Line line;
    if (!line.ok()) {
        std::perror("sim-unit: pseudo-terminal");
        return 1;
    }
    line.setBaud(baud);
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model;
    // Only a chip model receives hardwareId, so --hwid without --chip changes nothing. Without a
    // chip, the bus gets default memory.
    if (haveChip) {
        model = sim::makeChipModel(chip, hardwareId);
        model->install(bus);
    } else {
        sim::addDefaultMemory(bus);
    }
    sim::Monitor monitor(line, bus, options);
    // Constructed even without --standin, because the lambda below captures it by reference.
    sim::StandinApplet applet;
    if (standin) {
        // Runs on every "G". It logs the run count and the last report line to stderr, and with
        // --flash-out it rewrites the whole file after each run.
        monitor.setDeviceCode([&applet, &flashOut](sim::Monitor& m, uint32_t address) {
            applet.run(m, address);
            // Copies taken under the applet's mutex, so they stay consistent while the monitor
            // thread runs.
            const std::vector<std::string> reports = applet.reports();
            std::fprintf(stderr, "sim-unit: applet run %d: %zu report lines, the last \"%s\"\n", applet.runs(),
                         reports.size(), reports.empty() ? "" : reports.back().c_str());
            if (!flashOut.empty()) {
                const std::vector<uint8_t> flash = applet.flash();
                FILE* f = std::fopen(flashOut.c_str(), "wb");
                // A failed open and a short write both report through perror with the file name.
                // The file is closed whenever it was opened.
                if (f == nullptr || std::fwrite(flash.data(), 1, flash.size(), f) != flash.size())
                    std::perror(flashOut.c_str());
                if (f != nullptr)
                    std::fclose(f);
            }
        });
    }

    std::unique_ptr<sim::RealApplet> real;
    if (realApplet) {
        real = sim::installRealApplet(chip, bus, monitor);
        sim::RealApplet* a = real.get();
        monitor.setDeviceCode([a, &flashOut](sim::Monitor& m, uint32_t address) {
            // Chooses which flash to dump, sampled before the run. Bit 0 of the parameter word at
            // address | 0x3F00 selects SPI, and a model with no NOR flash always dumps SPI.
            const bool spi = (m.bus().read(address | 0x3F00, 4) & 1) != 0 || a->norFlash() == nullptr;
            a->run(address);
            // Logs the run count, then "returned" or the run's error text, then the number of
            // instructions executed.
            std::fprintf(stderr, "sim-unit: applet run %d: %s, %llu instructions\n", a->runs(),
                         a->lastRun().returned ? "returned" : a->lastRun().error.c_str(),
                         (unsigned long long)a->lastRun().instructions);
            if (!flashOut.empty()) {
                // Borrows the chosen flash's contents by reference and writes them whole.
                const std::vector<uint8_t>& flash = spi ? a->spiFlash().contents() : a->norFlash()->contents();
                FILE* f = std::fopen(flashOut.c_str(), "wb");
                if (f == nullptr || std::fwrite(flash.data(), 1, flash.size(), f) != flash.size())
                    std::perror(flashOut.c_str());
                if (f != nullptr)
                    std::fclose(f);
            }
        });
    }

    // Handlers are installed after setup, so setup failures exit normally.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The port path goes to stdout and is flushed at once, so a parent reading the pipe can open
    // the pseudo-terminal.
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);

    // pause sleeps until a signal arrives. The loop rechecks the stop flag and whether the line
    // closed after each wake.
    monitor.start();
    while (!g_stop && !line.closed())
        pause();
    if (real)
        real->stop();
    monitor.stop();
    return 0;
}
