// The microsecond sleep that chip bring-up pauses with.
#pragma once

#include <cstdint>

// Longest request zr_usleep accepts, in microseconds.
constexpr uint32_t ZR_USLEEP_MAX_US = 999999;

// Sleeps usec / 1000 whole milliseconds: 0 returns at once, 1 to 999 only
// yield the processor. A request above ZR_USLEEP_MAX_US returns EINVAL (22)
// at once without sleeping; otherwise the result is 0.
int zr_usleep(uint32_t usec);
