/*
 * Opens a serial terminal by name, retrying under /dev/ for a bare name, claims it with TIOCEXCL
 * and switches it to raw 115200 baud 8N1 before any transfer. The descriptor is non-blocking, so
 * read and write loop on the system calls and, when a call would block, wait in ppoll until a
 * deadline on the monotonic clock of nowUs, from which callers compute their deadlines. End of
 * file, hang-up and the errors EIO, ENXIO and ENODEV all come back as ENXIO. close drops the
 * exclusive claim and the descriptor, and open and the destructor run it too.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Waits for events on fd until the monotonic time untilUs (kNoDeadline: no limit).
// Returns the revents, 0 when the time passed, or -1 with errno set.
int waitFor(int fd, short events, int64_t untilUs)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        timespec ts;
        timespec* tsp = nullptr;
        if (untilUs != SerialPort::kNoDeadline) {
            // The remaining time is computed again on each pass, so a signal retry never extends
            // the total wait; e.g. untilUs 5000000 at now 3250000 leaves 1750000 µs, a timeout of
            // 1 s and 750000000 ns.
            int64_t left = untilUs - SerialPort::nowUs();
            if (left <= 0)
                return 0;
            ts.tv_sec = left / 1000000;
            ts.tv_nsec = (left % 1000000) * 1000;
            tsp = &ts;
        }
        // A null timeout makes ppoll wait without limit; no signal mask is changed.
        int r = ppoll(&p, 1, tsp, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        // Here r is 0 only when the timeout ran out.
        if (r <= 0)
            return r;
        return p.revents;
    }
}

bool isGone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

} // namespace

int64_t SerialPort::nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Division truncates the nanoseconds to whole microseconds.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::close()
{
    if (fd_ < 0)
        return;
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialPort::isPseudoTerminal() const
{
    // Linux gives pseudo-terminal slaves the majors 136 to 143.
    constexpr unsigned kPtySlaveMajorFirst = 136;
    constexpr unsigned kPtySlaveMajorLast = 143;
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned m = major(st.st_rdev);
    return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
}

int SerialPort::open(const std::string& name)
{
    // Any descriptor held from an earlier open is released first, so at most one is held.
    close();
    int err = openPath(name);
    // Whatever the reason: a file of that name in the working directory that is
    // no terminal must not hide the device.
    if (err != 0 && name.find('/') == std::string::npos)
        err = openPath("/dev/" + name);
    return err;
}

int SerialPort::openPath(const std::string& path)
{
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return errno;
    fd_ = fd;
    // Exclusive mode comes before configuring, so other opens of the device are refused while this
    // one holds it.
    int err = ioctl(fd_, TIOCEXCL) != 0 ? errno : configure();
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return err;
}

int SerialPort::configure()
{
    termios tio;
    if (tcgetattr(fd_, &tio) != 0)
        return errno;
    // Raw input: no break, parity or CR/NL handling and no software flow control.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~OPOST;
    // No echo, no line editing and no signal characters, so every byte reaches read unchanged.
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // 8 data bits, no parity, one stop bit, receiver on, modem status lines ignored.
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // With O_NONBLOCK set, read still returns EAGAIN at once when nothing waits, which the
    // transfer loops rely on.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0)
        return errno;
    if (tcsetattr(fd_, TCSANOW, &tio) != 0)
        return errno;
    // Modem lines inactive; a pseudo-terminal has none, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    // The result is ignored, so a device without modem lines still configures.
    ioctl(fd_, TIOCMBIC, &lines);
    return 0;
}

int SerialPort::read(uint8_t* buf, size_t n, int64_t deadlineUs, int64_t quietUs, size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return EBADF;
    // Read only when count > 0, by which point a read has set it.
    int64_t lastDataUs = 0;
    while (count < n) {
        ssize_t r = ::read(fd_, buf + count, n - count);
        if (r > 0) {
            count += size_t(r);
            lastDataUs = nowUs();
            continue;
        }
        if (r == 0)
            return ENXIO; // end of file: the device went away
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return isGone(errno) ? ENXIO : errno;

        int64_t until = deadlineUs;
        // quietUs 0: return what has come as soon as nothing more is waiting.
        if (count > 0 && quietUs == 0)
            return 0;
        // E.g. deadline 10000000, last byte at 2000000 and quietUs 50000 wait until 2050000.
        // kWholeCount (-1) fails quietUs > 0 and keeps the deadline.
        if (count > 0 && quietUs > 0) {
            int64_t quietEnd = lastDataUs + quietUs;
            if (until == kNoDeadline || quietEnd < until)
                until = quietEnd;
        }
        int ev = waitFor(fd_, POLLIN, until);
        if (ev < 0)
            return errno;
        // Deadline or quiet time passed: success with whatever count holds, possibly 0.
        if (ev == 0)
            return 0;
        // With POLLIN still set the loop reads the bytes left first; a later read then reports the
        // loss.
        if ((ev & (POLLHUP | POLLERR | POLLNVAL)) && !(ev & POLLIN))
            return ENXIO;
    }
    return 0;
}

int SerialPort::write(const uint8_t* data, size_t n, int64_t deadlineUs, size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return EBADF;
    while (count < n) {
        ssize_t w = ::write(fd_, data + count, n - count);
        if (w > 0) {
            count += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // A return of 0 falls through to the wait just like EAGAIN.
        if (w < 0 && errno != EAGAIN)
            return isGone(errno) ? ENXIO : errno;
        int ev = waitFor(fd_, POLLOUT, deadlineUs);
        if (ev < 0)
            return errno;
        // A deadline that passes returns success with the partial count.
        if (ev == 0)
            return 0;
        if ((ev & (POLLHUP | POLLERR | POLLNVAL)) && !(ev & POLLOUT))
            return ENXIO;
    }
    return 0;
}

} // namespace platform
