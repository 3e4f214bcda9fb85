// The logging settings record as preset at build time, the pointers through
// which call sites read it, and the one-time set-up from DIAG_LOG_LEVEL.
#include "base/Diag.h"

#include <cstdlib>

#include "base/diag_api.h"
#include "base/helpers.h"
#include "base/zr_assert.h"

namespace {

// Value placed in the version field of the build-time image.
constexpr uint32_t DIAG_STORAGE_VERSION = 2;
// Preset option bits enabling the context, source and process prefixes.
constexpr uint32_t DIAG_PRESET_VERBOSE_FLAGS = DIAG_VERBOSE_CONTEXT | DIAG_VERBOSE_SOURCE | DIAG_VERBOSE_PROCESS;

// The process's single settings record, which g_diag_storage and g_diag_contexts point into. The
// magic fills all 12 chars with no NUL after it, so it is not a C string. There are 122 rows,
// matching DIAG_CONTEXT_COUNT, and a row's position is the context number setLogLevel takes; a row
// left out of this list would be zero-filled, with an empty name and level 0. The console
// threshold starts at DIAG_LOG_WRN and every context at DIAG_LOG_INF.
DiagStorage s_diag_image = {
    {'D', 'I', 'A', 'G', ' ', 'S', 'T', 'O', 'R', 'A', 'G', 'E'},
    DIAG_STORAGE_VERSION,
    DIAG_PRESET_VERBOSE_FLAGS,
    DIAG_LOG_WRN,
    {
        {"flashreviver", DIAG_LOG_INF}, // 0
        {"libzr_base", DIAG_LOG_INF},
        {"libzr_diag", DIAG_LOG_INF},
        {"libzr_util", DIAG_LOG_INF},
        {"libzr_config", DIAG_LOG_INF},
        {"libzr_event", DIAG_LOG_INF},
        {"libzr_ipc", DIAG_LOG_INF},
        {"libzr_json", DIAG_LOG_INF},
        {"libzr_xml", DIAG_LOG_INF},
        {"libzr_http", DIAG_LOG_INF},
        {"libzr_net", DIAG_LOG_INF}, // 10
        {"libzr_snmp", DIAG_LOG_INF},
        {"libzr_modbus", DIAG_LOG_INF},
        {"libzr_bacnet", DIAG_LOG_INF},
        {"libzr_mqtt", DIAG_LOG_INF},
        {"libzr_ldap", DIAG_LOG_INF},
        {"libzr_radius", DIAG_LOG_INF},
        {"libzr_tacacs", DIAG_LOG_INF},
        {"libzr_syslog", DIAG_LOG_INF},
        {"libzr_smtp", DIAG_LOG_INF},
        {"libzr_ntp", DIAG_LOG_INF}, // 20
        {"libzr_dhcp", DIAG_LOG_INF},
        {"libzr_dns", DIAG_LOG_INF},
        {"libzr_usb", DIAG_LOG_INF},
        {"libzr_i2c", DIAG_LOG_INF},
        {"libzr_spi", DIAG_LOG_INF},
        {"libzr_gpio", DIAG_LOG_INF},
        {"libzr_uart", DIAG_LOG_INF},
        {"libzr_flash", DIAG_LOG_INF},
        {"libzr_eeprom", DIAG_LOG_INF},
        {"libzr_rtc", DIAG_LOG_INF}, // 30
        {"libzr_watchdog", DIAG_LOG_INF},
        {"libzr_led", DIAG_LOG_INF},
        {"libzr_lcd", DIAG_LOG_INF},
        {"libzr_sensor", DIAG_LOG_INF},
        {"libzr_meter", DIAG_LOG_INF},
        {"libzr_outlet", DIAG_LOG_INF},
        {"libzr_breaker", DIAG_LOG_INF},
        {"libzr_inlet", DIAG_LOG_INF},
        {"libzr_relay", DIAG_LOG_INF},
        {"libfirmware", DIAG_LOG_INF}, // 40
        {"libfirmware_update", DIAG_LOG_INF},
        {"libbundle", DIAG_LOG_INF},
        {"libpartition", DIAG_LOG_INF},
        {"libbootloader", DIAG_LOG_INF},
        {"libupgrade", DIAG_LOG_INF},
        {"libsignature", DIAG_LOG_INF},
        {"libcertstore", DIAG_LOG_INF},
        {"libkeystore", DIAG_LOG_INF},
        {"libzr_tls", DIAG_LOG_INF},
        {"libzr_crypto", DIAG_LOG_INF}, // 50
        {"libzr_ssh", DIAG_LOG_INF},
        {"libzr_auth", DIAG_LOG_INF},
        {"libzr_acl", DIAG_LOG_INF},
        {"libzr_user", DIAG_LOG_INF},
        {"libzr_session", DIAG_LOG_INF},
        {"libzr_password", DIAG_LOG_INF},
        {"libzr_audit", DIAG_LOG_INF},
        {"libzr_datalog", DIAG_LOG_INF},
        {"libzr_eventlog", DIAG_LOG_INF},
        {"libzr_alarm", DIAG_LOG_INF}, // 60
        {"libzr_notify", DIAG_LOG_INF},
        {"libzr_energy", DIAG_LOG_INF},
        {"libzr_power", DIAG_LOG_INF},
        {"libzr_reliability", DIAG_LOG_INF},
        {"libzr_peripheral", DIAG_LOG_INF},
        {"libzr_asset", DIAG_LOG_INF},
        {"libzr_cascade", DIAG_LOG_INF},
        {"libzr_serial", DIAG_LOG_INF},
        {"libzr_console", DIAG_LOG_INF},
        {"libzr_cli", DIAG_LOG_INF}, // 70
        {"libzr_webui", DIAG_LOG_INF},
        {"libzr_rest", DIAG_LOG_INF},
        {"libzr_rpc", DIAG_LOG_INF},
        {"libzr_zeroconf", DIAG_LOG_INF},
        {"libzr_ssdp", DIAG_LOG_INF},
        {"libzr_wifi", DIAG_LOG_INF},
        {"libzr_bluetooth", DIAG_LOG_INF},
        {"libzr_ethernet", DIAG_LOG_INF},
        {"libzr_firewall", DIAG_LOG_INF},
        {"libzr_nvram", DIAG_LOG_INF}, // 80
        {"libzr_filesystem", DIAG_LOG_INF},
        {"libzr_storage", DIAG_LOG_INF},
        {"libzr_scheduler", DIAG_LOG_INF},
        {"libzr_timer", DIAG_LOG_INF},
        {"libzr_thread", DIAG_LOG_INF},
        {"libzr_memory", DIAG_LOG_INF},
        {"libzr_compress", DIAG_LOG_INF},
        {"libzr_script", DIAG_LOG_INF},
        {"libzr_lua", DIAG_LOG_INF},
        {"libzr_smartlock", DIAG_LOG_INF}, // 90
        {"libzr_door", DIAG_LOG_INF},
        {"libzr_humidity", DIAG_LOG_INF},
        {"libzr_temperature", DIAG_LOG_INF},
        {"libzr_airflow", DIAG_LOG_INF},
        {"libzr_contact", DIAG_LOG_INF},
        {"libzr_beeper", DIAG_LOG_INF},
        {"libzr_feature", DIAG_LOG_INF},
        {"libzr_license", DIAG_LOG_INF},
        {"libzr_hwinfo", DIAG_LOG_INF},
        {"libzr_selftest", DIAG_LOG_INF}, // 100
        {"libzr_calibration", DIAG_LOG_INF},
        {"libzr_i18n", DIAG_LOG_INF},
        {"libzr_model", DIAG_LOG_INF},
        {"libzr_datamodel", DIAG_LOG_INF},
        {"libzr_persist", DIAG_LOG_INF},
        {"libzr_backup", DIAG_LOG_INF},
        {"libzr_restore", DIAG_LOG_INF},
        {"libzr_bulkconfig", DIAG_LOG_INF},
        {"libzr_fwupdate_agent", DIAG_LOG_INF},
        {"configd", DIAG_LOG_INF}, // 110
        {"eventd", DIAG_LOG_INF},
        {"webd", DIAG_LOG_INF},
        {"snmpd", DIAG_LOG_INF},
        {"sshd_helper", DIAG_LOG_INF},
        {"meterd", DIAG_LOG_INF},
        {"sensord", DIAG_LOG_INF},
        {"netd", DIAG_LOG_INF},
        {"logd", DIAG_LOG_INF},
        {"timed", DIAG_LOG_INF},
        {"watchdogd", DIAG_LOG_INF}, // 120
        {"upgraded", DIAG_LOG_INF},
    },
};

// Every context gets the variable's value; a text that is not a whole decimal
// number gives 0, and a value beyond a context's 8-bit level gives the most
// verbose level instead of stopping the process.
void apply_log_level_env()
{
    // An unset variable leaves the preset levels as they are.
    const char* text = std::getenv("DIAG_LOG_LEVEL");
    if (text == nullptr)
        return;
    uint32_t value = 0;
    // The value is reset on failure, so whatever the parser left behind is never applied.
    if (!fromString(value, text, 10))
        value = 0;
    // Clamping here keeps the assertion in setAllLogLevels from firing; for example 300 becomes
    // 255.
    if (value > UINT8_MAX)
        value = UINT8_MAX;
    // Goes through g_diag_storage, which diag_init has just pointed at s_diag_image; the console
    // threshold and option bits stay as preset.
    g_diag_storage->setAllLogLevels(value);
}

} // namespace

// Statically initialised to the image, so code that reads the settings before diag_init still sees
// the preset record.
DiagStorage* g_diag_storage = &s_diag_image;
// Shortcut to the row array; it has to point into the same record as g_diag_storage.
DiagContext* g_diag_contexts = s_diag_image.contexts;
DiagLogHook g_diag_hook = nullptr;

void diag_init()
{
    // A function-local static is initialised only once, and concurrent first callers wait for it,
    // so the environment is read on the first call only and later changes to the variable have no
    // effect. The pointers are set again first, so the levels land in the image even if the
    // globals were changed before this first call.
    static const bool s_ready = [] {
        g_diag_storage = &s_diag_image;
        g_diag_contexts = s_diag_image.contexts;
        apply_log_level_env();
        return true;
    }();
    (void)s_ready;
}

uint32_t DiagStorage::setAllLogLevels(uint32_t loglevel)
{
    ZR_ASSERT(loglevel <= UINT8_MAX);
    // Covers all 122 rows but not the record's console threshold.
    for (DiagContext& row : contexts)
        row.loglevel = static_cast<uint8_t>(loglevel);
    // Always reports success; an out-of-range level is caught only by the assertion.
    return 0;
}

ErrorCode DiagStorage::setLogLevel(uint32_t ctx, uint32_t loglevel)
{
    // The index is unsigned, so the upper bound is the only check needed.
    if (ctx >= DIAG_CONTEXT_COUNT)
        return ZR_ERR_DIAG_INVALID_CONTEXT;
    ZR_ASSERT(loglevel <= UINT8_MAX);
    // After the assertion, this narrowing to 8 bits loses nothing.
    contexts[ctx].loglevel = static_cast<uint8_t>(loglevel);
    return ZR_OK;
}
