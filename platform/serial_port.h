// The host's serial device: a POSIX terminal opened exclusively and set to raw
// 115200 baud 8N1 without flow control, with poll()-bounded byte transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SerialPort {
public:
    // Marks "wait without a total limit" for the transfer calls.
    static constexpr int64_t kNoDeadline = -1;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device by name; a name without "/" that does not open as given is
    // tried once more under "/dev/". Returns 0 or the errno value of the failure.
    int open(const std::string& name);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The device is a pseudo-terminal: no wire, a writer's bytes arrive together.
    bool isPseudoTerminal() const;

    // Marks "no quiet rule": read waits for all n bytes until the deadline.
    static constexpr int64_t kWholeCount = -1;

    // Reads up to n bytes. Waits for the first byte until deadline (a monotonic
    // time in microseconds, or kNoDeadline), then takes further bytes until n have
    // come, the deadline passes or the line has been quiet for quietUs
    // (0: nothing more is waiting at once; kWholeCount: no quiet rule).
    // Returns 0 with the count, or the errno value; a device that went away
    // gives ENXIO at once.
    int read(uint8_t* buf, size_t n, int64_t deadlineUs, int64_t quietUs, size_t& count);

    // Writes up to n bytes until all are written or the deadline passes.
    int write(const uint8_t* data, size_t n, int64_t deadlineUs, size_t& count);

    // Monotonic clock in microseconds, the time base of the deadlines.
    static int64_t nowUs();

private:
    // Opens, takes exclusively and configures one path; closed again on failure.
    int openPath(const std::string& path);
    int configure();

    int fd_ = -1;
};

} // namespace platform
