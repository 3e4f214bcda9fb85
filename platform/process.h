// Facts about the running process for log record prefixes: its program file's
// base name and the local time (the process id is in platform/thread.h).
#pragma once

#include <cstddef>

// Base name of the running program's file (from /proc/self/exe, else the name
// the program was started under) into buf, NUL-terminated and cut to size.
void platform_module_base_name(char* buf, size_t size);

// Formats the current local time with strftime. Returns the length, or 0 (with
// buf empty) when the text does not fit in size bytes with its NUL.
size_t platform_format_local_time(char* buf, size_t size, const char* fmt) __attribute__((format(strftime, 3, 0)));
