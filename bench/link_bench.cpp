// Speed of the link against the simulated unit, each figure as a ratio to what
// the pseudo-terminal itself does in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bare_fd.h"
#include "link/samba_link.h"
#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 1000;
// 115200 baud carries 11520 bytes/s at 10 bits per byte. XMODEM carries 128 data bytes in each
// 133-byte packet, which gives about 11087 bytes/s.
constexpr double kSerialLimitBytesPerSec = 11520.0 * 128.0 / 133.0;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

using bench::readAll;
using bench::writeAll;

// A bare pty pair: the master end as the unit, the slave end as the tool.
struct PtyPair {
    PtyPair()
    {
        // The master end stands in for the unit. The slave is opened non-blocking, and the link's
        // raw settings are applied through a second open by name.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        flash_reviver::SambaTty tty; // same raw settings as the link's port
        tty.open(ptsname(master));
        // The master is made non-blocking last, so readAll and writeAll on either end wait through
        // poll rather than blocking in read or write.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~PtyPair()
    {
        close(slave);
        close(master);
    }
    int master = -1;
    int slave = -1;
};

// Average time of one request/reply of readWord's sizes on the bare pty.
double bareRoundTrip()
{
    PtyPair pty;
    // The request is 11 characters and the reply 13. The sizeof - 1 in the transfers drops the
    // terminating null.
    const char request[] = "w00200000,#";
    const char reply[] = "0x00000000\n\r>";
    // The fake unit answers only after each full request, so each loop turn is one real round
    // trip. If a read fails it stops early, and the main loop's reads then time out.
    std::thread unit([&] {
        uint8_t buf[sizeof request - 1];
        for (int i = 0; i < kExchanges; ++i) {
            if (!readAll(pty.master, buf, sizeof buf))
                return;
            writeAll(pty.master, reinterpret_cast<const uint8_t*>(reply), sizeof reply - 1);
        }
    });
    uint8_t buf[sizeof reply - 1];
    auto t0 = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        writeAll(pty.slave, reinterpret_cast<const uint8_t*>(request), sizeof request - 1);
        readAll(pty.slave, buf, sizeof buf);
    }
    // The average per exchange is taken before the join, so the thread's exit is not counted.
    double t = seconds(Clock::now() - t0) / kExchanges;
    unit.join();
    return t;
}

struct Unit {
    // Baud 0 is passed for USB. ok needs detect to return 0 and its flag to equal usb, so a serial
    // Unit fails if USB is detected.
    explicit Unit(bool usb, uint32_t baud = 0)
    {
        sim::addDefaultMemory(bus);
        line.setBaud(baud);
        sim::Monitor::Options o;
        o.link = usb ? sim::Monitor::Link::Usb : sim::Monitor::Link::Serial;
        monitor = std::make_unique<sim::Monitor>(line, bus, o);
        monitor->start();
        link.open(line.path());
        bool detected = false;
        ok = link.detect(detected) == 0 && detected == usb;
    }
    // The monitor is stopped first. Members are then destroyed in reverse order: link, monitor,
    // bus, line.
    ~Unit() { monitor->stop(); }
    sim::Line line;
    sim::Bus bus;
    std::unique_ptr<sim::Monitor> monitor;
    flash_reviver::SambaLink link;
    bool ok = false;
};

void BM_ReadWordExchange(benchmark::State& state)
{
    Unit unit(true);
    if (!unit.ok) {
        state.SkipWithError("detection failed");
        return;
    }
    // Best of the iterations for both, so that a stray scheduling delay in one
    // run does not decide the ratio.
    double link = 1e9, bare = 1e9;
    for (auto _ : state) {
        // Both figures are measured on every iteration and the lowest of each is kept. The bare
        // round trip opens a new pty pair each time.
        bare = std::min(bare, bareRoundTrip());
        auto t0 = Clock::now();
        for (int i = 0; i < kExchanges; ++i) {
            uint32_t v;
            // The address matches the bare request "w00200000,#", so the link and the bare
            // exchange move the same sizes.
            if (unit.link.readWord(0x00200000, v) != 0) {
                state.SkipWithError("readWord failed");
                return;
            }
        }
        link = std::min(link, seconds(Clock::now() - t0) / kExchanges);
    }
    state.counters["pty_rtt_us"] = bare * 1e6;
    state.counters["readWord_us"] = link * 1e6;
    // A ratio above 1 means the link is slower than the bare pty; for example, 30 µs against 20 µs
    // gives 1.5.
    state.counters["ratio"] = link / bare;
}
BENCHMARK(BM_ReadWordExchange)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SerialUpload(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    // A 1 MiB upload at 115200 baud near the 11087 bytes/s limit takes about 95 seconds, so only
    // one iteration runs.
    Unit unit(false, 115200);
    if (!unit.ok) {
        state.SkipWithError("detection failed");
        return;
    }
    std::vector<uint8_t> data(size, 0x5A);
    double t = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (unit.link.writeData(0x20000000, data.data(), size) != 0) {
            state.SkipWithError("writeData failed");
            return;
        }
        t = seconds(Clock::now() - t0);
    }
    // With a single iteration, t is that run's duration.
    state.counters["bytes_per_s"] = size / t;
    state.counters["of_xmodem_limit"] = size / t / kSerialLimitBytesPerSec;
}
BENCHMARK(BM_SerialUpload)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kSecond);

// Raw throughput of the bare pty with the link's chunk size.
double bareThroughput(uint32_t size)
{
    PtyPair pty;
    std::vector<uint8_t> data(4096, 0xA5);
    std::thread unit([&] {
        std::vector<uint8_t> buf(65536);
        for (uint32_t got = 0; got < size;) {
            ssize_t r = read(pty.master, buf.data(), buf.size());
            if (r > 0) {
                got += uint32_t(r);
                continue;
            }
            pollfd p = {pty.master, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return;
        }
    });
    auto t0 = Clock::now();
    for (uint32_t done = 0; done < size; done += 4096)
        writeAll(pty.slave, data.data(), 4096);
    unit.join();
    // The clock is read after the join, so the figure covers the reader draining every byte, not
    // just the writes.
    return size / seconds(Clock::now() - t0);
}

void BM_UsbUpload(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    Unit unit(true);
    if (!unit.ok) {
        state.SkipWithError("detection failed");
        return;
    }
    std::vector<uint8_t> data(size, 0x5A);
    double rate = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (unit.link.writeData(0x20000000, data.data(), size) != 0) {
            state.SkipWithError("writeData failed");
            return;
        }
        // Here the highest rate of the five iterations is kept, since more bytes per second is
        // better.
        rate = std::max(rate, size / seconds(Clock::now() - t0));
        bare = std::max(bare, bareThroughput(size));
    }
    state.counters["pty_MBps"] = bare / 1e6;
    state.counters["link_MBps"] = rate / 1e6;
    // of_pty below 1 means the link moves data more slowly than the bare pty with the same chunk
    // size.
    state.counters["of_pty"] = rate / bare;
}
BENCHMARK(BM_UsbUpload)->Arg(16 << 20)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
