// Standard error as the log console, with ANSI colours on a terminal.
#include "platform/console.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A record normally leaves in one writev; a few more calls finish a partial write
// or one interrupted by a signal, then the rest is dropped.
constexpr int CONSOLE_WRITE_ATTEMPTS = 8;

constexpr uint16_t ATTR_BLUE = 0x01;
constexpr uint16_t ATTR_GREEN = 0x02;
constexpr uint16_t ATTR_RED = 0x04;
constexpr uint16_t ATTR_BRIGHT = 0x08;

constexpr char ANSI_RESET[] = "\x1b[0m";

// "\x1b[<n>m" for the foreground colour of a text attribute.
void ansiColour(char* out, size_t size, uint16_t attributes)
{
    unsigned index = ((attributes & ATTR_RED) ? 1u : 0u) | ((attributes & ATTR_GREEN) ? 2u : 0u) |
                     ((attributes & ATTR_BLUE) ? 4u : 0u);
    unsigned code = ((attributes & ATTR_BRIGHT) ? 90u : 30u) + index;
    std::snprintf(out, size, "\x1b[%um", code);
}

void writeAll(iovec* iov, int count)
{
    for (int attempt = 0; attempt < CONSOLE_WRITE_ATTEMPTS && count > 0; ++attempt) {
        ssize_t written = ::writev(STDERR_FILENO, iov, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
}

} // namespace

void platform_console_write(const char* text, size_t len, uint16_t attributes)
{
    char* body = const_cast<char*>(text);
    if ((attributes & (ATTR_RED | ATTR_GREEN | ATTR_BLUE | ATTR_BRIGHT)) == 0 || !::isatty(STDERR_FILENO)) {
        iovec plain[] = {{body, len}};
        writeAll(plain, 1);
        return;
    }
    char colour[16];
    ansiColour(colour, sizeof colour, attributes);
    size_t bodyLen = (len > 0 && text[len - 1] == '\n') ? len - 1 : len;
    iovec parts[] = {
        {colour, std::strlen(colour)},
        {body, bodyLen},
        {const_cast<char*>(ANSI_RESET), sizeof ANSI_RESET - 1},
        {body + bodyLen, len - bodyLen},
    };
    writeAll(parts, 4);
}

void platform_debug_output(const char*)
{
}
