// The system log (syslog) as the event log of the logging library.
#pragma once

enum class PlatformEventType {
    Error,
    Warning,
    Information,
};

// Sends one record to syslog with the priority of its type. The first non-empty
// source names the log identity for the life of the process; while none has been
// given, records are dropped. Writes are serialised across threads.
void platform_eventlog_write(PlatformEventType type, const char* source, const char* text);
