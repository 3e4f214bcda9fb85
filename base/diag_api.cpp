// Operations that read and change the logging settings: context levels, the
// console threshold, the prefix options and the record hook.
#include "base/diag_api.h"

#include <cerrno>
#include <cstring>

#include "base/zr_assert.h"

namespace {

// Tags in the order in which zr_diag_parse_loglevel_tag tries them.
struct TagLevel {
    const char* tag;
    uint32_t level;
};
// Every tag in this table is six characters long.
constexpr TagLevel PARSE_ORDER[] = {
    {"[TRC]:", DIAG_LOG_TRC}, {"[DBG]:", DIAG_LOG_DBG}, {"[INF]:", DIAG_LOG_INF},
    {"[WRN]:", DIAG_LOG_WRN}, {"[ERR]:", DIAG_LOG_ERR},
};

} // namespace

void initDiag()
{
    diag_init();
}

uint32_t zr_diag_get_console_loglevel(uint32_t* loglevel)
{
    ZR_ASSERT(loglevel);
    // diag_init is called before any read of g_diag_storage or g_diag_contexts, here and in the
    // functions below that touch them.
    diag_init();
    *loglevel = g_diag_storage->loglevel;
    return 0;
}

int32_t zr_diag_get_context_id(const char* context_name)
{
    ZR_ASSERT(context_name);
    diag_init();
    for (uint32_t ctx = 0; ctx < DIAG_CONTEXT_COUNT; ++ctx) {
        // At most DIAG_CONTEXT_NAME_SIZE characters are compared. The lowest matching index wins,
        // and -1 means no context matched.
        if (std::strncmp(g_diag_contexts[ctx].name, context_name, DIAG_CONTEXT_NAME_SIZE) == 0)
            return static_cast<int32_t>(ctx);
    }
    return -1;
}

const char* zr_diag_get_context_name(uint32_t ctx)
{
    diag_init();
    // An id past the table gives null instead of reading beyond g_diag_contexts.
    if (ctx >= DIAG_CONTEXT_COUNT)
        return nullptr;
    return g_diag_contexts[ctx].name;
}

ErrorCode zr_diag_get_loglevel(uint32_t ctx, uint32_t* loglevel)
{
    ZR_ASSERT(loglevel);
    diag_init();
    // Unlike the other getters, this one reports a bad context as an error code and leaves
    // *loglevel unchanged.
    if (ctx >= DIAG_CONTEXT_COUNT)
        return ZR_ERR_DIAG_INVALID_CONTEXT;
    *loglevel = g_diag_contexts[ctx].loglevel;
    return ZR_OK;
}

uint32_t zr_diag_get_verbose_flags(uint32_t* verbose_flags)
{
    ZR_ASSERT(verbose_flags);
    diag_init();
    *verbose_flags = g_diag_storage->verbose_flags;
    return 0;
}

void zr_diag_register_hook(DiagLogHook hook)
{
    // Replaces any earlier hook. do_log calls the stored hook with each finished record after the
    // console and event log outputs.
    g_diag_hook = hook;
}

void zr_diag_unregister_hook()
{
    g_diag_hook = nullptr;
}

uint32_t zr_diag_reset_loglevels()
{
    diag_init();
    // Resetting means setting every context to DIAG_LOG_INF, through the same call as
    // zr_diag_set_loglevel_all.
    return g_diag_storage->setAllLogLevels(DIAG_LOG_INF);
}

uint32_t zr_diag_unsupported()
{
    diag_init();
    return ENOTSUP;
}

uint32_t zr_diag_set_console_loglevel(uint32_t level)
{
    diag_init();
    // Any value is stored without a range check. do_log prints a record to the console when its
    // level is at or below this value.
    g_diag_storage->loglevel = level;
    return 0;
}

ErrorCode zr_diag_set_loglevel(uint32_t ctx, uint32_t level)
{
    diag_init();
    return g_diag_storage->setLogLevel(ctx, level);
}

uint32_t zr_diag_set_loglevel_all(uint32_t level)
{
    diag_init();
    return g_diag_storage->setAllLogLevels(level);
}

uint32_t zr_diag_set_verbose_flags(uint32_t set, uint32_t clear)
{
    diag_init();
    // Clear is applied last, so a bit named in both is cleared. For example, flags 0x05 with set
    // 0x02 and clear 0x04 gives 0x03.
    g_diag_storage->verbose_flags = (g_diag_storage->verbose_flags | set) & ~clear;
    return 0;
}

const char* zr_diag_loglevel_tag(int32_t level)
{
    switch (level) {
    case DIAG_LOG_ERR:
        return "[ERR]:";
    case DIAG_LOG_WRN:
        return "[WRN]:";
    case DIAG_LOG_INF:
        return "[INF]:";
    case DIAG_LOG_DBG:
        return "[DBG]:";
    case DIAG_LOG_TRC:
        return "[TRC]:";
    default:
        // DIAG_LOG_NONE and unknown levels give an empty string, so the record prefix then starts
        // without a tag.
        return "";
    }
}

uint32_t zr_diag_parse_loglevel_tag(const char* text)
{
    if (text == nullptr)
        return DIAG_LOG_NONE;
    for (const TagLevel& entry : PARSE_ORDER) {
        // Only the tag's length is compared, so any text may follow the tag. No tag is a prefix of
        // another, so the order of the table never changes the result.
        if (std::strncmp(text, entry.tag, std::strlen(entry.tag)) == 0)
            return entry.level;
    }
    return DIAG_LOG_NONE;
}
