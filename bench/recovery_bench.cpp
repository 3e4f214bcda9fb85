// End-to-end time of one recovery run with a 2 MiB job: the real vizezezazid
// against a simulated AT91SAM9G20 (NOR) unit on USB whose "G" runs the stand-in
// applet, split by what the unit sees into connect + image, partition upload,
// applet upload and start, and monitoring. Each stage is set against its floor
// measured in the same run: the bare pty moving the same bytes for the uploads,
// the stand-in's own report time for the monitoring.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_fd.h"
#include "link/samba_tty.h"
#include "tests/e2e/child_process.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"
#include "tests/sim/chips/ChipModels.h"
#include "tests/sim/standin/StandinApplet.h"
#include "tests/tools/image_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kJobBytes = 2u << 20;           // the "flashdisk" slot, whole
constexpr uint32_t kSdramBase = 0x20000000;        // partition data goes here
constexpr uint32_t kBareChunk = 4096;              // the link's USB chunk
constexpr int kRuns = 3;                           // best of
constexpr int kBareRuns = 5;                       // best of, for the floors
constexpr int kRunLimitMs = 120000;                // one run may take at most this

double since(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double>(t - t0).count();
}

using bench::kBareWaitMs;
using bench::writeAll;

// Seconds the bare pty takes to carry size bytes from the tool's side to the
// unit's in the link's chunks: the floor of a USB upload.
double bareTransfer(uint32_t size)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 0;
    flash_reviver::SambaTty tty; // the link's raw settings
    tty.open(ptsname(master));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::vector<uint8_t> data(kBareChunk, 0xA5);
    std::thread unit([&] {
        std::vector<uint8_t> buf(65536);
        for (uint32_t got = 0; got < size;) {
            ssize_t r = read(master, buf.data(), buf.size());
            if (r > 0) {
                got += uint32_t(r);
                continue;
            }
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, kBareWaitMs) <= 0)
                return;
        }
    });
    const auto t0 = Clock::now();
    for (uint32_t done = 0; done < size; done += kBareChunk)
        writeAll(slave, data.data(), std::min(kBareChunk, size - done));
    unit.join();
    const double t = since(t0, Clock::now());
    close(slave);
    close(master);
    return t;
}

struct Stages {
    bool ok = false;
    double connect = 0, upload = 0, applet = 0, monitoring = 0, total = 0;
    double standinRun = 0;
    uint64_t uploadBytes = 0, appletBytes = 0;
};

// One run; the stage borders are the first partition write, the first write
// outside the SDRAM (parameter block, applet), "G", and the success line.
Stages runOnce(const std::string& imagePath)
{
    Stages s;
    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::ChipModel> model = sim::makeChipModel(sim::ChipKind::At91Sam9g20, 0x00);
    model->install(bus);
    sim::Monitor::Options o;
    o.link = sim::Monitor::Link::Usb;
    sim::Monitor monitor(line, bus, o);
    sim::StandinApplet applet;
    std::atomic<int64_t> goNs{0}, standinEndNs{0};
    monitor.setDeviceCode([&](sim::Monitor& m, uint32_t address) {
        goNs = Clock::now().time_since_epoch().count();
        applet.run(m, address);
        standinEndNs = Clock::now().time_since_epoch().count();
    });
    monitor.start();

    const auto t0 = Clock::now();
    e2e::ChildProcess tool;
    bool started = tool.start(VIZEZEZAZID_PATH, {line.path(), imagePath});
    if (started) {
        tool.writeInput("y\n\n");
        tool.closeInput();
    }
    const bool success = started && tool.waitForOutput("The recovery procedure was successful.", kRunLimitMs);
    const auto tEnd = Clock::now();
    int code = -1;
    const bool exited = started && tool.waitExit(kRunLimitMs, code);
    monitor.stop();
    Clock::time_point tUpload{}, tApplet{};
    const std::vector<std::string> cmds = monitor.commands();
    const std::vector<Clock::time_point> times = monitor.commandTimes();
    for (size_t i = 0; i < cmds.size() && i < times.size(); ++i) {
        unsigned addr = 0, size = 0;
        if (sscanf(cmds[i].c_str(), "S%x,%x#", &addr, &size) != 2)
            continue;
        Clock::time_point& first = addr >= kSdramBase ? tUpload : tApplet;
        if (first == Clock::time_point{})
            first = times[i];
        (addr >= kSdramBase ? s.uploadBytes : s.appletBytes) += size;
    }
    if (!success || !exited || code != 0 || tUpload == Clock::time_point{} || tApplet == Clock::time_point{} ||
        goNs == 0) {
        fprintf(stderr, "recovery_bench: the run failed (exit %d)\n%s%s", code, tool.out().c_str(), tool.err().c_str());
        return s;
    }
    const Clock::time_point tGo{Clock::duration(goNs.load())};
    const Clock::time_point tStandinEnd{Clock::duration(standinEndNs.load())};
    s.connect = since(t0, tUpload);
    s.upload = since(tUpload, tApplet);
    s.applet = since(tApplet, tGo);
    s.monitoring = since(tGo, tEnd);
    s.total = since(t0, tEnd);
    s.standinRun = since(tGo, tStandinEnd);
    s.ok = true;
    return s;
}

std::string writeImage()
{
    fwtest::ImageBuilder img;
    img.product("ovk").platform("ytx");
    img.part(0, 1, fwtest::noise(kJobBytes, 0xF1)); // "flashdisk", kept by every board
    const fwtest::Bytes bytes = img.build();
    char path[] = "/tmp/recovery_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok ? path : "";
}

} // namespace

int main()
{
    const std::string image = writeImage();
    if (image.empty()) {
        fprintf(stderr, "recovery_bench: cannot write the image\n");
        return 1;
    }
    Stages best;
    for (int i = 0; i < kRuns; ++i) {
        Stages s = runOnce(image);
        if (!s.ok) {
            unlink(image.c_str());
            return 1;
        }
        if (!best.ok || s.total < best.total)
            best = s;
    }
    unlink(image.c_str());
    double bareUpload = 1e9, bareApplet = 1e9;
    for (int i = 0; i < kBareRuns; ++i) {
        bareUpload = std::min(bareUpload, bareTransfer(uint32_t(best.uploadBytes)));
        bareApplet = std::min(bareApplet, bareTransfer(uint32_t(best.appletBytes)));
    }

    printf("recovery of a %u-byte job over USB (best of %d runs): total %.1f ms\n", kJobBytes, kRuns,
           1e3 * best.total);
    printf("  %-16s %8.1f ms %5.1f%% of total\n", "connect + image", 1e3 * best.connect,
           100 * best.connect / best.total);
    printf("  %-16s %8.1f ms %5.1f%% of total  %5.2fx the bare pty for its %llu bytes (%.1f ms)\n", "upload",
           1e3 * best.upload, 100 * best.upload / best.total, best.upload / bareUpload,
           static_cast<unsigned long long>(best.uploadBytes), 1e3 * bareUpload);
    printf("  %-16s %8.1f ms %5.1f%% of total  %5.2fx the bare pty for its %llu bytes (%.1f ms)\n", "applet",
           1e3 * best.applet, 100 * best.applet / best.total, best.applet / bareApplet,
           static_cast<unsigned long long>(best.appletBytes), 1e3 * bareApplet);
    printf("  %-16s %8.1f ms %5.1f%% of total  %5.2fx the stand-in's own report time (%.1f ms)\n", "monitoring",
           1e3 * best.monitoring, 100 * best.monitoring / best.total, best.monitoring / best.standinRun,
           1e3 * best.standinRun);
    return 0;
}
