// Assertions for programming errors: print "Assertion failed!" with program,
// file, line and expression to standard error, then abort.
#pragma once

[[noreturn]] void zr_assert_fail(const char* expr, const char* file, int line);

#define ZR_ASSERT(expr) ((expr) ? (void)0 : zr_assert_fail(#expr, __FILE__, __LINE__))
