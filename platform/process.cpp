// Program base name and local time for log record prefixes.
#include "platform/process.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

void platform_module_base_name(char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return;
    char path[PATH_MAX];
    const char* name = program_invocation_short_name;
    ssize_t len = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // The kernel marks a program file that was removed or replaced during the
    // run (a package upgrade); the name stays the one the program started as.
    static constexpr char kDeleted[] = " (deleted)";
    constexpr ssize_t kDeletedLen = sizeof kDeleted - 1;
    if (len > kDeletedLen && std::memcmp(path + len - kDeletedLen, kDeleted, kDeletedLen) == 0)
        len -= kDeletedLen;
    if (len > 0) {
        path[len] = '\0';
        const char* slash = std::strrchr(path, '/');
        name = slash != nullptr ? slash + 1 : path;
    }
    std::strncpy(buf, name, size - 1);
    buf[size - 1] = '\0';
}

size_t platform_format_local_time(char* buf, size_t size, const char* fmt)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    ::tzset();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return 0;
    size_t len = std::strftime(buf, size, fmt, &local);
    if (len == 0)
        buf[0] = '\0';
    return len;
}
