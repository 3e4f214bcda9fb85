// Report of a failed assertion on standard error, then abort.
#include "base/zr_assert.h"

#include <cstdio>
#include <cstdlib>

#include "platform/thread.h"

void zr_assert_fail(const char* expr, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed!\n\nProgram: %s\nFile: %s, Line %d\n\nExpression: %s\n",
                 platform_program_name(), file, line, expr);
    std::fflush(stderr);
    std::abort();
}
