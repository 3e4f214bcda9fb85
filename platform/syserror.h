// Texts of the system's error numbers (errno values).
#pragma once

#include <cstddef>

// The constant text of errnum, or null when the system has none for it.
const char* platform_error_text(int errnum);

// Copies the text of errnum into buf, cut to size - 1 characters and
// NUL-terminated. Returns false, leaving buf alone, when the system has no
// text for errnum. Safe to call from several threads.
bool platform_strerror(int errnum, char* buf, size_t size);
