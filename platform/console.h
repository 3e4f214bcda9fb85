// Standard error as the log console, and the debugger output channel.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes text (len bytes) to standard error in one write. A non-zero text
// attribute (bits 0 blue, 1 green, 2 red, 3 bright) colours the text with ANSI
// escapes when standard error is a terminal; a trailing line feed is kept
// outside the colour. Failures are silent.
void platform_console_write(const char* text, size_t len, uint16_t attributes);

// Linux has no debugger output channel; records sent here are dropped.
void platform_debug_output(const char* text);
