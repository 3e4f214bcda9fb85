// Millisecond-granular sleep behind the microsecond interface.
#include "platform/sleep.h"

#include <cerrno>
#include <chrono>
#include <thread>

int zr_usleep(uint32_t usec)
{
    if (usec > ZR_USLEEP_MAX_US)
        return EINVAL;
    if (usec == 0)
        return 0;
    // Truncates: 1999 µs sleeps 1 ms, while 999 µs only yields, so requests under 1000 µs never
    // block.
    const uint32_t ms = usec / 1000;
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}
