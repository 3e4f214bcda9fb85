// The system log (syslog) as the event log of the logging library.
#include "platform/eventlog.h"

#include <syslog.h>

#include <cstring>
#include <mutex>

namespace {

constexpr size_t EVENTLOG_IDENT_SIZE = 260;

// openlog keeps the identity pointer, so the text lives here for the process.
struct EventLogState {
    std::mutex lock;
    bool open = false;
    char ident[EVENTLOG_IDENT_SIZE] = {};
};

EventLogState& state()
{
    static EventLogState s_state;
    return s_state;
}

int priority(PlatformEventType type)
{
    switch (type) {
    case PlatformEventType::Error:
        return LOG_ERR;
    case PlatformEventType::Warning:
        return LOG_WARNING;
    case PlatformEventType::Information:
        break;
    }
    return LOG_INFO;
}

} // namespace

void platform_eventlog_write(PlatformEventType type, const char* source, const char* text)
{
    EventLogState& log = state();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.open) {
        if (source == nullptr || source[0] == '\0')
            return;
        std::strncpy(log.ident, source, sizeof log.ident - 1);
        ::openlog(log.ident, LOG_PID, LOG_USER);
        log.open = true;
    }
    ::syslog(priority(type), "%s", text != nullptr ? text : "");
}
