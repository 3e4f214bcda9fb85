// Log call form of the recovery application: context 0, records tagged with the
// application module's name as their source file.
#pragma once

#include "base/diag_api.h"

#define APP_LOG_SOURCE "di2zaziruzo"

// A record in the name of function: helpers log as the step they serve.
#define APP_LOG_AS(function, level, with_error, code, ...)                                         \
    do {                                                                                           \
        if (g_diag_contexts[DIAG_CTX_FLASHREVIVER].loglevel >= static_cast<uint32_t>(level))       \
            zr_diag_log(DIAG_CTX_FLASHREVIVER, (level), APP_LOG_SOURCE, __LINE__, (function),      \
                        (with_error), (code), __VA_ARGS__);                                        \
    } while (0)

#define APP_LOG(level, with_error, code, ...) APP_LOG_AS(__func__, level, with_error, code, __VA_ARGS__)
