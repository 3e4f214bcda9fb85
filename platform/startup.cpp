/*
 * Fills each closed standard descriptor with /dev/null, in order 0 to 2, so open returns the
 * lowest free number, which is the one being filled; SIGPIPE is then ignored.
 */
#include "platform/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isOpen(int fd)
{
    // Any failure other than EBADF counts as open, so only a surely closed descriptor is filled.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

bool fillWithDevNull(int fd)
{
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0)
        return false;
    if (opened == fd)
        return true;
    // Only reached if a lower descriptor was closed meanwhile.
    bool ok = ::dup2(opened, fd) == fd;
    ::close(opened);
    return ok;
}

} // namespace

bool platform_prepare_process()
{
    bool ok = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!isOpen(fd) && !fillWithDevNull(fd))
            ok = false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return ok;
}
