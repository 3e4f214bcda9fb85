// The unit's end of the cable: the master side of a pseudo-terminal whose
// slave path the tool opens like any serial port. The tool's end keeps the
// settings the kernel gives a new terminal (line editing, echo, flow control,
// signal characters) until the tool sets it up. Optionally paced at a baud
// rate in both directions, with fault knobs for tests.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Line {
public:
    enum class Status { Ok, Timeout, Closed };
    static constexpr uint32_t kBitsPerByte = 10; // start, 8 data, stop

    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The slave path the tool opens, e.g. "/dev/pts/5"; empty if no pty could be made.
    const std::string& path() const { return path_; }
    bool ok() const { return master_ >= 0; }

    // The terminal settings of the tool's end as they stand now.
    bool toolEndSettings(termios& tio) const;
    // The tool's end is in exclusive mode: further opens fail but for root.
    bool toolEndExclusive() const;

    // Carries bytes no faster than the wire at this rate would; 0 = as fast as the pty.
    void setBaud(uint32_t baud);

    // Exactly n bytes, waiting at most timeoutMs for each (< 0: no limit).
    Status read(uint8_t* buf, size_t n, int timeoutMs);
    Status readByte(uint8_t& b, int timeoutMs) { return read(&b, 1, timeoutMs); }
    // Up to max bytes that are available, waiting at most timeoutMs for the first.
    Status readSome(uint8_t* buf, size_t max, size_t& count, int timeoutMs);
    // Returns false once the line is closed.
    bool write(const uint8_t* data, size_t n);
    bool write(const std::string& s) { return write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    // Drops whatever the tool has sent and the line has not yet delivered.
    void discardInput();

    // Closes the line: the tool sees the device go away.
    void hangUp();
    // Wakes every waiting read with Closed, for shutting the unit down.
    void interrupt();
    bool closed() const { return closed_; }

    // Fault knobs. Indices count bytes in each direction from the line's creation
    // (tx: unit to tool, rx: tool to unit).
    void dropTxByte(uint64_t index);
    void corruptTxByte(uint64_t index, uint8_t xorMask);
    void corruptRxByte(uint64_t index, uint8_t xorMask);
    void hangUpAfterTx(uint64_t count); // closes once this many bytes have been sent
    void hangUpAfterRx(uint64_t count); // closes once this many bytes have been taken
    uint64_t txCount() const { return txCount_; }
    uint64_t rxCount() const { return rxCount_; }

private:
    struct Fault {
        uint64_t index;
        int kind; // 0 drop, 1 corrupt
        uint8_t mask;
    };
    // Bytes received from the tool and not yet delivered; chunk ends carry the
    // time they were seen, for pacing.
    struct Chunk {
        uint64_t end; // absolute index one past the chunk's last byte
        int64_t seenNs;
    };
    size_t pending() const { return rxData_.size() - rxHead_; }
    Status fill(int timeoutMs);
    void pace(int64_t& clock, int64_t earliest);
    int64_t byteTimeNs() const;

    std::string path_;
    int master_ = -1;
    int slave_ = -1; // held so the pty survives the tool's closing and reopening
    int wake_[2] = {-1, -1};
    std::atomic<uint32_t> baud_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopping_{false};
    std::mutex faultMutex_;
    std::vector<Fault> txFaults_, rxFaults_;
    std::atomic<uint64_t> hangTx_{UINT64_MAX}, hangRx_{UINT64_MAX};
    std::atomic<uint64_t> txCount_{0}, rxCount_{0};
    uint64_t rawRx_ = 0;
    std::vector<uint8_t> rxData_;
    size_t rxHead_ = 0;
    uint64_t rxTaken_ = 0; // absolute index of rxData_[rxHead_]
    std::deque<Chunk> rxChunks_;
    int64_t rxClockNs_ = 0;
    int64_t txClockNs_ = 0;
};

} // namespace sim
