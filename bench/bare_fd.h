// Whole reads and writes on a non-blocking descriptor of a bare pseudo-terminal,
// for the benches' floor figures: what the pty carries without the tool.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace bench {

// Longest wait for the descriptor to become ready before a transfer gives up.
constexpr int kBareWaitMs = 2000;

// Exactly n bytes, or false on an error or a wait that ran out.
inline bool readAll(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r > 0) {
            got += size_t(r);
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, kBareWaitMs) <= 0)
            return false;
    }
    return true;
}

// All n bytes, or false on an error or a wait that ran out.
inline bool writeAll(int fd, const uint8_t* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, kBareWaitMs) <= 0)
            return false;
    }
    return true;
}

} // namespace bench
