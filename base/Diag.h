// The logging library's settings record: 122 named contexts with a level each,
// the console threshold and the prefix/output option bits.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"

constexpr uint32_t DIAG_CONTEXT_COUNT = 122;
constexpr uint32_t DIAG_CONTEXT_NAME_SIZE = 64;

#pragma pack(push, 1)
struct DiagContext {
    char name[DIAG_CONTEXT_NAME_SIZE];
    uint8_t loglevel;
};

struct DiagStorage {
    char magic[12];
    uint32_t version;
    uint32_t verbose_flags;
    uint32_t loglevel;
    DiagContext contexts[DIAG_CONTEXT_COUNT];

    // Sets every context's level; a level above 255 is a programming error.
    uint32_t setAllLogLevels(uint32_t level);
    // Sets one context's level: ZR_ERR_DIAG_INVALID_CONTEXT for an index
    // beyond the table; a level above 255 is a programming error.
    ErrorCode setLogLevel(uint32_t ctx, uint32_t level);
};
#pragma pack(pop)

static_assert(sizeof(DiagContext) == 65, "DiagContext is packed");
static_assert(sizeof(DiagStorage) == 24 + 65 * DIAG_CONTEXT_COUNT, "DiagStorage is packed");

// Receives every finished record after the console and event-log outputs.
typedef void (*DiagLogHook)(uint32_t level, const char* text);

extern DiagStorage* g_diag_storage;
extern DiagContext* g_diag_contexts;
extern DiagLogHook g_diag_hook;

// The library's set-up, run first by every operation that reads or changes the
// settings: once per process it applies the environment variable DIAG_LOG_LEVEL.
void diag_init();
