#include "app/run_sequence.h"

#include <cstdio>

RunOutcome run_sequence(const char* /*port_name*/)
{
    printf("Recovery is not available in this build.\n");
    return RunOutcome{1, false};
}
