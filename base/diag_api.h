// Public interface of the logging library: levels, contexts, settings and the
// one call form ZR_DIAG_LOG, which tests the context level before formatting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Diag.h"
#include "base/ErrorCode.h"

// Higher values are more verbose. A record passes a threshold when its level is at or below it.
enum DiagLogLevel : uint32_t {
    DIAG_LOG_NONE = 0,
    DIAG_LOG_ERR = 1,
    DIAG_LOG_WRN = 2,
    DIAG_LOG_INF = 3,
    DIAG_LOG_DBG = 4,
    DIAG_LOG_TRC = 5,
};

// Contexts this system logs under.
constexpr uint32_t DIAG_CTX_FLASHREVIVER = 0;  // application, link, chip support
// Context ids index g_diag_contexts directly, so each must be below DIAG_CONTEXT_COUNT.
constexpr uint32_t DIAG_CTX_LIBFIRMWARE = 40;  // firmware image library
constexpr uint32_t DIAG_CTX_LIBZR_CRYPTO = 50; // crypto wrappers

// verbose_flags bits.
constexpr uint32_t DIAG_VERBOSE_TIME = 0x01;
constexpr uint32_t DIAG_VERBOSE_CONTEXT = 0x02;
constexpr uint32_t DIAG_VERBOSE_SOURCE = 0x04;
constexpr uint32_t DIAG_VERBOSE_PID = 0x08;
// NO_COLOR only turns off console colouring. Each other bit adds one prefix field, written in the
// fixed order time, process, context, source, function, pid, whatever the bit values.
constexpr uint32_t DIAG_VERBOSE_NO_COLOR = 0x10;
constexpr uint32_t DIAG_VERBOSE_FUNCTION = 0x20;
constexpr uint32_t DIAG_VERBOSE_PROCESS = 0x40;

void initDiag();
uint32_t zr_diag_get_console_loglevel(uint32_t* loglevel);
int32_t zr_diag_get_context_id(const char* context_name);
const char* zr_diag_get_context_name(uint32_t ctx);
ErrorCode zr_diag_get_loglevel(uint32_t ctx, uint32_t* loglevel);
uint32_t zr_diag_get_verbose_flags(uint32_t* verbose_flags);
void zr_diag_register_hook(DiagLogHook hook);
void zr_diag_unregister_hook();
uint32_t zr_diag_reset_loglevels();
uint32_t zr_diag_unsupported();
uint32_t zr_diag_set_console_loglevel(uint32_t level);
ErrorCode zr_diag_set_loglevel(uint32_t ctx, uint32_t level);
uint32_t zr_diag_set_loglevel_all(uint32_t level);
// Clear wins over set for any bit named in both.
uint32_t zr_diag_set_verbose_flags(uint32_t set, uint32_t clear);
const char* zr_diag_loglevel_tag(int32_t level);
// Gives DIAG_LOG_NONE for null text or for text that does not start with a tag.
uint32_t zr_diag_parse_loglevel_tag(const char* text);

// Log writers. Callers test the context level first (use ZR_DIAG_LOG).
void zr_diag_log(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func,
                 int with_error, ErrorCode code, const char* fmt, ...)
    __attribute__((format(printf, 8, 9)));
// Writes the title, a line feed, then one line per 16 bytes with offset, hex and printable
// characters. Lines that do not fit the 8192-byte record are dropped, and the dump is skipped when
// the title was cut.
void zr_diag_hexdump(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func,
                     const char* title, const void* data, size_t len);
// Only logs a fixed message saying that backtraces are unsupported in this build.
void zr_diag_backtrace(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func);

// The test indexes g_diag_contexts with no bounds check and without calling diag_init, so ctx must
// be a valid id. The message arguments are evaluated only when the level passes, and the do-while
// makes the macro one statement.
#define ZR_DIAG_LOG(ctx, level, with_error, code, ...)                                             \
    do {                                                                                           \
        if (g_diag_contexts[(ctx)].loglevel >= static_cast<uint32_t>(level))                       \
            zr_diag_log((ctx), (level), __FILE__, __LINE__, __func__, (with_error), (code),        \
                        __VA_ARGS__);                                                              \
    } while (0)
