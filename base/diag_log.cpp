// Log writers: build one bounded text record (prefix, message, optional error
// text) on the stack and hand it to the console, the event log and the hook.
#include "base/diag_api.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

// A record holds at most DIAG_RECORD_SIZE - 1 characters and its NUL.
constexpr size_t DIAG_RECORD_SIZE = 8192;
constexpr size_t DIAG_TIME_TEXT_SIZE = 26;
constexpr size_t DIAG_MODULE_NAME_SIZE = 260;
constexpr const char DIAG_TIME_FORMAT[] = "[%m/%d/%Y %H:%M:%S %Z]";

// Hexdump: 16 bytes per line of 4 + 4 + 2 + 16 * 3 + 1 + 1 + 16 + 1 characters.
constexpr size_t DUMP_BYTES_PER_LINE = 16;
constexpr size_t DUMP_LINE_LENGTH = 77;

// Console text attributes by level (bits 0 blue, 1 green, 2 red, 3 bright); 0 is no colour.
constexpr uint16_t LEVEL_COLOURS[] = {0, 0x0C, 0x0D, 0x09, 0, 0};

// Records of levels 0 up to this one also go to the event log.
constexpr uint32_t DIAG_EVENTLOG_MAX_LEVEL = DIAG_LOG_INF;

// Appends one prefix field at record[len]. A failed print turns len into -1; a
// print that is cut adds its full length, leaving len above DIAG_RECORD_SIZE - 1.
// Returns whether the prefix goes on.
__attribute__((format(printf, 3, 4))) bool append_field(char* record, int& len, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const size_t room = DIAG_RECORD_SIZE - static_cast<size_t>(len);
    int n = std::vsnprintf(record + len, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        len = -1;
        return false;
    }
    len += n;
    return static_cast<size_t>(n) < room;
}

const char* source_base_name(const char* file)
{
    const char* base = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/')
            base = p + 1;
    }
    return base;
}

// Writes the prefix that verbose_flags selects into record. Returns its length,
// -1 when a print failed, or above DIAG_RECORD_SIZE - 1 when a field was cut.
int format_log_prefix(char* record, uint32_t ctx, uint32_t level, const char* file, uint32_t line,
                      const char* func)
{
    int len = std::snprintf(record, DIAG_RECORD_SIZE, "%s", zr_diag_loglevel_tag(static_cast<int32_t>(level)));
    if (len < 0 || static_cast<size_t>(len) >= DIAG_RECORD_SIZE)
        return len;

    diag_init();
    const uint32_t flags = g_diag_storage->verbose_flags;

    if (flags & DIAG_VERBOSE_TIME) {
        char timeText[DIAG_TIME_TEXT_SIZE];
        if (platform_format_local_time(timeText, sizeof timeText, DIAG_TIME_FORMAT) > 0 &&
            !append_field(record, len, "%s:", timeText))
            return len;
    }
    if (flags & DIAG_VERBOSE_PROCESS) {
        char module[DIAG_MODULE_NAME_SIZE] = {};
        platform_module_base_name(module, sizeof module);
        if (!append_field(record, len, "[%s]:", module))
            return len;
    }
    if (flags & DIAG_VERBOSE_CONTEXT) {
        bool more = ctx < DIAG_CONTEXT_COUNT
                        ? append_field(record, len, "[%.*s]:", static_cast<int>(DIAG_CONTEXT_NAME_SIZE - 1),
                                       g_diag_contexts[ctx].name)
                        : append_field(record, len, "[<unregistered>]:");
        if (!more)
            return len;
    }
    if (flags & DIAG_VERBOSE_SOURCE) {
        if (!append_field(record, len, "[%s:%d]:", file != nullptr ? source_base_name(file) : "(null)",
                          static_cast<int>(line)))
            return len;
    }
    if (flags & DIAG_VERBOSE_FUNCTION) {
        if (!append_field(record, len, "[%s()]:", func != nullptr ? func : "(null)"))
            return len;
    }
    if (flags & DIAG_VERBOSE_PID) {
        if (!append_field(record, len, "[%d]:", static_cast<int>(platform_process_id())))
            return len;
    }
    return len;
}

// Where the next text of a record goes and how many bytes (NUL included) it may use.
struct RecordEnd {
    char* pos;
    size_t room;
};

// The message follows the prefix; a failed prefix is dropped, and after a cut
// prefix nothing more fits.
RecordEnd message_start(char* record, int prefixLen)
{
    if (prefixLen < 0) {
        record[0] = '\0';
        return {record, DIAG_RECORD_SIZE};
    }
    if (static_cast<size_t>(prefixLen) >= DIAG_RECORD_SIZE)
        return {record + DIAG_RECORD_SIZE - 1, 1};
    return {record + prefixLen, DIAG_RECORD_SIZE - static_cast<size_t>(prefixLen)};
}

// Prints at the end of the record. Returns false when the text was cut.
bool append_text_v(char* record, RecordEnd& end, const char* fmt, va_list ap)
{
    int n = std::vsnprintf(end.pos, end.room, fmt, ap);
    if (n < 0) {
        *end.pos = '\0';
        return true;
    }
    if (static_cast<size_t>(n) < end.room) {
        end.pos += n;
        end.room -= static_cast<size_t>(n);
        return true;
    }
    end.pos = record + DIAG_RECORD_SIZE - 1;
    end.room = 1;
    return false;
}

__attribute__((format(printf, 3, 4))) bool append_text(char* record, RecordEnd& end, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool fitted = append_text_v(record, end, fmt, ap);
    va_end(ap);
    return fitted;
}

void strip_trailing_line_feeds(char* record)
{
    size_t len = std::strlen(record);
    while (len > 0 && record[len - 1] == '\n')
        record[--len] = '\0';
}

void zr_diag_output_console(FILE*, uint32_t level, const char* text)
{
    const size_t len = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(len + 2));
    if (copy == nullptr)
        return;
    std::memcpy(copy, text, len);
    copy[len] = '\n';
    copy[len + 1] = '\0';

    diag_init();
    platform_debug_output(copy);
    uint16_t colour = 0;
    if (!(g_diag_storage->verbose_flags & DIAG_VERBOSE_NO_COLOR) && level != DIAG_LOG_NONE &&
        level < sizeof LEVEL_COLOURS / sizeof LEVEL_COLOURS[0])
        colour = LEVEL_COLOURS[level];
    platform_console_write(copy, len + 1, colour);
    std::free(copy);
}

void zr_diag_output_eventlog(uint32_t level, const char* source, const char* text)
{
    PlatformEventType type = PlatformEventType::Information;
    if (level == DIAG_LOG_ERR)
        type = PlatformEventType::Error;
    else if (level == DIAG_LOG_WRN)
        type = PlatformEventType::Warning;
    platform_eventlog_write(type, source, text);
}

void do_log(uint32_t level, const char* text)
{
    diag_init();
    if (level <= g_diag_storage->loglevel)
        zr_diag_output_console(stderr, level, text);
    if (level <= DIAG_EVENTLOG_MAX_LEVEL) {
        char module[DIAG_MODULE_NAME_SIZE] = {};
        platform_module_base_name(module, sizeof module);
        zr_diag_output_eventlog(level, module, text);
    }
    if (g_diag_hook != nullptr)
        g_diag_hook(level, text);
}

// One dump line for count (1 to 16) bytes at offset into out, which has room
// for DUMP_LINE_LENGTH characters and the NUL.
void format_dump_line(char* out, size_t offset, const uint8_t* bytes, size_t count)
{
    static const char HEX_DIGITS[] = "0123456789abcdef";
    int n = std::snprintf(out, DUMP_LINE_LENGTH + 1, "    %04x: ", static_cast<unsigned>(offset));
    char* p = out + (n > 0 ? n : 0);
    for (size_t i = 0; i < DUMP_BYTES_PER_LINE; ++i) {
        if (i < count) {
            *p++ = HEX_DIGITS[bytes[i] >> 4];
            *p++ = HEX_DIGITS[bytes[i] & 0x0F];
            *p++ = ' ';
        } else {
            *p++ = ' ';
            *p++ = ' ';
            *p++ = ' ';
        }
        if (i == DUMP_BYTES_PER_LINE / 2 - 1)
            *p++ = ' ';
    }
    *p++ = ' ';
    for (size_t i = 0; i < DUMP_BYTES_PER_LINE; ++i)
        *p++ = i < count ? (std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.') : ' ';
    *p++ = '\n';
    *p = '\0';
}

} // namespace

void zr_diag_log(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func,
                 int with_error, ErrorCode code, const char* fmt, ...)
{
    const int savedErrno = errno;
    char record[DIAG_RECORD_SIZE];
    RecordEnd end = message_start(record, format_log_prefix(record, ctx, level, file, line, func));

    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        append_text_v(record, end, fmt, ap);
        va_end(ap);
    }
    if (with_error)
        append_text(record, end, ": %s", zr_error_to_string(code));

    strip_trailing_line_feeds(record);
    do_log(level, record);
    errno = savedErrno;
}

void zr_diag_hexdump(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func,
                     const char* title, const void* data, size_t len)
{
    const int savedErrno = errno;
    char record[DIAG_RECORD_SIZE];
    RecordEnd end = message_start(record, format_log_prefix(record, ctx, level, file, line, func));

    bool titleFitted = true;
    if (title != nullptr)
        titleFitted = append_text(record, end, "%s", title);

    size_t used = std::strlen(record);
    if (used > 0 && record[used - 1] != '\n') {
        if (used < DIAG_RECORD_SIZE - 1) {
            record[used++] = '\n';
            record[used] = '\0';
        } else {
            record[used - 1] = '\n';
        }
    }

    if (titleFitted && data != nullptr) {
        const size_t space = DIAG_RECORD_SIZE - used;
        const size_t lines = (space - 1) / DUMP_LINE_LENGTH;
        const size_t covered = len < lines * DUMP_BYTES_PER_LINE ? len : lines * DUMP_BYTES_PER_LINE;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t offset = 0; offset < covered; offset += DUMP_BYTES_PER_LINE) {
            const size_t count = covered - offset < DUMP_BYTES_PER_LINE ? covered - offset : DUMP_BYTES_PER_LINE;
            format_dump_line(record + used, offset, bytes + offset, count);
            used += DUMP_LINE_LENGTH;
        }
    }

    strip_trailing_line_feeds(record);
    do_log(level, record);
    errno = savedErrno;
}

void zr_diag_backtrace(uint32_t ctx, uint32_t level, const char* file, uint32_t line, const char* func)
{
    zr_diag_log(ctx, level, file, line, func, 0, 0, "Backtrace only supported for embedded builds!");
}
