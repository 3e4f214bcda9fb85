/*
 * Simulates the device end of a serial cable on a pseudo-terminal: the constructor opens the
 * master and keeps its own descriptor on the slave, and the tool opens the slave by path. fill()
 * pulls incoming bytes into rxData_, and read() and readSome() deliver them from there, optionally
 * one at a time and paced against the time each chunk arrived. write() passes outgoing bytes
 * through the drop and corrupt faults and paces them the same way. Waits poll the nonblocking
 * master together with the wake pipe for at most 50 ms at a time, so hangUp() and interrupt() from
 * another thread end them promptly.
 */
#include "tests/sim/Line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Size of the stack buffer fill() reads into; one read never takes more than this many bytes.
constexpr size_t kFillChunk = 65536;

int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic nanoseconds, so pacing deadlines do not move when the wall clock is changed.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntilNs(int64_t t)
{
    timespec ts;
    ts.tv_sec = t / 1000000000;
    ts.tv_nsec = t % 1000000000;
    // The deadline is absolute, so restarting after a signal does not stretch the sleep;
    // clock_nanosleep returns EINTR itself rather than setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void replaceWithNull(int fd)
{
    if (fd < 0)
        return;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        // dup2 swaps the pty out from under the same descriptor number, so the number stays valid
        // for the destructor's close and cannot be handed to some other open in between.
        dup2(null, fd);
        ::close(null);
    }
}

} // namespace

Line::Line()
{
    // On any failure below, master_ is left -1 so ok() reports false, and path_ stays empty unless
    // ptsname_r succeeded. O_NOCTTY keeps the pty from becoming the test process's controlling
    // terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    path_ = name;
    // Holding the slave open keeps the pty alive between the tool's opens; if this open fails,
    // slave_ stays -1 and both toolEnd queries return false.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Nonblocking, so a read or write on the master reports EAGAIN instead of blocking, and fill()
    // and write() do their waiting in poll, where the wake pipe can end it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Without a wake pipe, poll watches the master alone and only the 50 ms cap lets a hang-up or
    // interrupt be noticed.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

Line::~Line()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    if (wake_[0] >= 0)
        ::close(wake_[0]);
    if (wake_[1] >= 0)
        ::close(wake_[1]);
}

bool Line::toolEndSettings(termios& tio) const
{
    return slave_ >= 0 && tcgetattr(slave_, &tio) == 0;
}

bool Line::toolEndExclusive() const
{
    int exclusive = 0;
    return slave_ >= 0 && ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

void Line::setBaud(uint32_t baud)
{
    baud_ = baud;
}

int64_t Line::byteTimeNs() const
{
    uint32_t b = baud_;
    // Ten bit times per byte: at 115200 baud this is 10 * 1e9 / 115200 = 86805 ns, and at 9600
    // baud 1041666 ns. A zero rate means no pacing.
    return b ? int64_t(kBitsPerByte) * 1000000000 / b : 0;
}

void Line::pace(int64_t& clock, int64_t earliest)
{
    int64_t bt = byteTimeNs();
    if (bt == 0)
        return;
    // A byte may go no earlier than one byte time after both the previous byte and earliest. At
    // 9600 baud, two bytes of a chunk seen at t come due at t + 1.04 ms and t + 2.08 ms.
    clock = std::max(clock, earliest) + bt;
    if (clock > nowNs())
        sleepUntilNs(clock);
}

Line::Status Line::fill(int timeoutMs)
{
    uint8_t chunk[kFillChunk];
    // The timeout covers this one fill; a negative timeout waits until the line closes or is
    // interrupted.
    int64_t deadline = timeoutMs < 0 ? INT64_MAX : nowNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        if (closed_ || stopping_)
            return Status::Closed;
        ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got > 0) {
            int64_t seen = nowNs();
            {
                std::lock_guard<std::mutex> lock(faultMutex_);
                // Rx faults are keyed by the absolute count of raw bytes read from the master:
                // with rawRx_ = 8 and got = 5, a fault at index 10 flips chunk[2].
                for (const Fault& f : rxFaults_)
                    if (f.index >= rawRx_ && f.index < rawRx_ + uint64_t(got))
                        chunk[f.index - rawRx_] ^= f.mask;
            }
            rawRx_ += uint64_t(got);
            // Everything has been delivered, so the buffer starts over instead of growing.
            if (rxHead_ == rxData_.size()) {
                rxData_.clear();
                rxHead_ = 0;
            }
            rxData_.insert(rxData_.end(), chunk, chunk + got);
            // After the insert, rxTaken_ + pending() is the absolute index one past this chunk's
            // last byte.
            rxChunks_.push_back({rxTaken_ + pending(), seen});
            return Status::Ok;
        }
        // A zero-length read or any other error ends the line.
        if (got == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO))
            return Status::Closed;
        // EIO: no process has the slave open at the moment; wait for data all the same.
        int64_t now = nowNs();
        if (now >= deadline)
            return Status::Timeout;
        // Rounded up to whole milliseconds so poll never returns before the deadline.
        int64_t waitMs = deadline == INT64_MAX ? -1 : (deadline - now + 999999) / 1000000;
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Each poll waits at most 50 ms, so closed_ and stopping_ are rechecked at least that
        // often.
        int r = poll(fds, wake_[0] >= 0 ? 2 : 1, int(std::min<int64_t>(waitMs < 0 ? 50 : waitMs, 50)));
        if (r < 0 && errno != EINTR)
            return Status::Closed;
    }
}

Line::Status Line::read(uint8_t* buf, size_t n, int timeoutMs)
{
    // Each timeoutMs applies to a single fill, that is to each wait for more data, not to the
    // whole request.
    for (size_t i = 0; i < n;) {
        if (pending() == 0) {
            Status s = fill(timeoutMs);
            if (s != Status::Ok)
                return s;
            continue;
        }
        size_t take = 1;
        // Unpaced: copy all that is buffered, up to n, at once.
        if (baud_ == 0) {
            take = std::min(n - i, pending());
        } else {
            // Drop chunks whose bytes have all been delivered, so the front chunk holds the next
            // byte and its seen time bounds how early that byte may go out.
            while (!rxChunks_.empty() && rxChunks_.front().end <= rxTaken_)
                rxChunks_.pop_front();
            pace(rxClockNs_, rxChunks_.empty() ? nowNs() : rxChunks_.front().seenNs);
        }
        std::memcpy(buf + i, rxData_.data() + rxHead_, take);
        rxHead_ += take;
        rxTaken_ += take;
        i += take;
        rxCount_ += take;
        // rxCount_ counts delivered bytes, and reaching hangRx_ closes the line. The call still
        // reports Ok if its last byte was the one that reached the limit.
        if (rxCount_ >= hangRx_) {
            hangUp();
            return i == n ? Status::Ok : Status::Closed;
        }
    }
    return Status::Ok;
}

Line::Status Line::readSome(uint8_t* buf, size_t max, size_t& count, int timeoutMs)
{
    count = 0;
    if (max == 0)
        return Status::Ok;
    // Only this wait can block; after it, read() takes bytes already buffered (unpaced) or paces a
    // single byte.
    if (pending() == 0) {
        Status s = fill(timeoutMs);
        if (s != Status::Ok)
            return s;
    }
    size_t take = baud_ == 0 ? std::min(max, pending()) : 1;
    Status s = read(buf, take, timeoutMs);
    if (s == Status::Ok)
        count = take;
    return s;
}

void Line::discardInput()
{
    // fill(0) pulls in what the master holds now without waiting; the loop stops at the first
    // timeout or close.
    while (fill(0) == Status::Ok) {
    }
    // rxTaken_ moves past the dropped bytes so the absolute indices of later chunk ends stay
    // consistent; setting rxHead_ to the end makes the next fill reset the buffer.
    rxTaken_ += pending();
    rxHead_ = rxData_.size();
    rxChunks_.clear();
}

bool Line::write(const uint8_t* data, size_t n)
{
    if (closed_)
        return false;
    // Bytes are numbered from txCount_, and those at index hangTx_ and beyond are not sent. With
    // txCount_ 95, hangTx_ 100 and n 10, bytes 95 to 99 go out, then the line hangs up and write
    // returns false.
    uint64_t first = txCount_;
    uint64_t limit = hangTx_;
    bool hang = first + n >= limit;
    std::vector<uint8_t> out;
    out.reserve(n);
    {
        std::lock_guard<std::mutex> lock(faultMutex_);
        // A drop fault removes the byte, and several corrupt faults on one index XOR together.
        for (size_t i = 0; i < n && first + i < limit; ++i) {
            uint8_t b = data[i];
            bool drop = false;
            for (const Fault& f : txFaults_) {
                if (f.index != first + i)
                    continue;
                if (f.kind == 0)
                    drop = true;
                else
                    b ^= f.mask;
            }
            if (!drop)
                out.push_back(b);
        }
    }
    // txCount_ advances by all n offered bytes, dropped and cut-off ones included, so fault
    // indices refer to bytes as the caller wrote them.
    txCount_ += n;
    size_t sendable = out.size();

    size_t pos = 0;
    while (pos < sendable) {
        if (closed_ || stopping_)
            return false;
        size_t len = sendable - pos;
        // Paced output writes one byte per call, each after its byte time.
        if (baud_ != 0) {
            pace(txClockNs_, nowNs());
            len = 1;
        }
        ssize_t w = ::write(master_, out.data() + pos, len);
        if (w > 0) {
            pos += size_t(w);
            continue;
        }
        // EAGAIN, EINTR and EIO wait up to 50 ms for the master to take more, then retry.
        if (w < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            return false;
        pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, wake_[0] >= 0 ? 2 : 1, 50);
    }
    if (hang) {
        hangUp();
        return false;
    }
    return !closed_;
}

void Line::hangUp()
{
    // exchange makes only the first call do the hang-up.
    if (closed_.exchange(true))
        return;
    // Replacing the descriptors releases the pty at once even while another
    // thread sits in poll on them.
    replaceWithNull(master_);
    replaceWithNull(slave_);
    // A byte on the wake pipe ends any poll in fill() or write() at once.
    if (wake_[1] >= 0) {
        uint8_t b = 0;
        ssize_t r = ::write(wake_[1], &b, 1);
        (void)r;
    }
}

void Line::interrupt()
{
    // stopping_ is never reset, so from here on every fill reports Closed and write sends nothing.
    stopping_ = true;
    if (wake_[1] >= 0) {
        uint8_t b = 0;
        ssize_t r = ::write(wake_[1], &b, 1);
        (void)r;
    }
}

void Line::dropTxByte(uint64_t index)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Kind 0 drops the byte; the mask is not used.
    txFaults_.push_back({index, 0, 0});
}

void Line::corruptTxByte(uint64_t index, uint8_t xorMask)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    txFaults_.push_back({index, 1, xorMask});
}

void Line::corruptRxByte(uint64_t index, uint8_t xorMask)
{
    std::lock_guard<std::mutex> lock(faultMutex_);
    // Only corruption applies on the receive side; fill() does not look at kind.
    rxFaults_.push_back({index, 1, xorMask});
}

void Line::hangUpAfterTx(uint64_t count)
{
    // write() stops sending at this index; the default UINT64_MAX means never.
    hangTx_ = count;
}

void Line::hangUpAfterRx(uint64_t count)
{
    hangRx_ = count;
}

} // namespace sim
