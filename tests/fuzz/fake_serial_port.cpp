// platform::SerialPort over the fuzzer's bytes (see fake_port.h).
#include <cerrno>

#include "platform/serial_port.h"
#include "tests/fuzz/fake_port.h"

namespace {

// Shared by setPortInput and every SerialPort in the process: pos walks data, planPos walks plan,
// and written collects what the host writes.
struct Feed {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    const uint8_t* plan = nullptr;
    size_t planSize = 0;
    size_t planPos = 0;
    bool hangUp = false;
    std::string written;
};

// A function-local static, so the feed exists before its first use and keeps its state across fuzz
// inputs until setPortInput resets it.
Feed& feed()
{
    static Feed f;
    return f;
}

// Any non-negative handle marks the port open; read and write give EBADF once close sets it to -1.
constexpr int kOpenHandle = 3;
constexpr int64_t kClockStepUs = 1000; // the fake clock moves on at every look

} // namespace

namespace fuzz {

void setPortInput(const uint8_t* data, size_t size, const uint8_t* plan, size_t planSize, bool hangUp)
{
    Feed& f = feed();
    f.data = data;
    f.size = size;
    f.pos = 0;
    f.plan = plan;
    f.planSize = planSize;
    f.planPos = 0;
    f.hangUp = hangUp;
    f.written.clear();
}

size_t portInputLeft()
{
    return feed().size - feed().pos;
}

const std::string& portOutput()
{
    return feed().written;
}

} // namespace fuzz

namespace platform {

SerialPort::~SerialPort() = default;

int SerialPort::open(const std::string&)
{
    fd_ = kOpenHandle;
    return 0;
}

void SerialPort::close()
{
    fd_ = -1;
}

bool SerialPort::isPseudoTerminal() const
{
    return true;
}

int SerialPort::configure()
{
    return 0;
}

int SerialPort::read(uint8_t* buf, size_t n, int64_t, int64_t quietUs, size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return EBADF;
    Feed& f = feed();
    // take is the smaller of n and the bytes left; for example, n = 64 with 10 left gives 10.
    size_t take = n < f.size - f.pos ? n : f.size - f.pos;
    // Out of bytes: ENXIO if hangUp is set and a non-empty read was asked, else success with count
    // 0.
    if (take == 0)
        return f.hangUp && n > 0 ? ENXIO : 0;
    // Reads passing kWholeCount ignore the plan; otherwise a plan byte of 4 caps this read at 5
    // bytes, cycling through the plan.
    if (quietUs != kWholeCount && f.planSize > 0) {
        const size_t chunk = size_t(f.plan[f.planPos++ % f.planSize]) + 1;
        take = take < chunk ? take : chunk;
    }
    for (size_t i = 0; i < take; ++i)
        buf[i] = f.data[f.pos + i];
    f.pos += take;
    count = take;
    return 0;
}

int SerialPort::write(const uint8_t* data, size_t n, int64_t, size_t& count)
{
    if (fd_ < 0)
        return EBADF;
    feed().written.append(reinterpret_cast<const char*>(data), n);
    count = n;
    return 0;
}

// The fake clock is shared by all ports and returns 1000 on the first call, 2000 on the next, and
// so on.
int64_t SerialPort::nowUs()
{
    static int64_t now = 0;
    return now += kClockStepUs;
}

} // namespace platform
