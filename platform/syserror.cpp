// Error texts from the C library's table, which neither allocates nor shares
// a buffer between threads.
#include "platform/syserror.h"

#include <cstdio>
#include <cstring>

const char* platform_error_text(int errnum)
{
    return strerrordesc_np(errnum);
}

bool platform_strerror(int errnum, char* buf, size_t size)
{
    const char* text = platform_error_text(errnum);
    if (text == nullptr || buf == nullptr || size == 0)
        return false;
    std::snprintf(buf, size, "%s", text);
    return true;
}
