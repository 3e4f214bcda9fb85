// Texts of error codes: the message table of our own modules, system error
// texts from the platform, and the per-thread buffer those are rendered into.
#include "base/ErrorCode.h"

#include <cstdio>
#include <cstdlib>

#include "base/ThreadSpecificPtr.h"
#include "platform/syserror.h"

namespace {

// Modules are numbered 0 to 38; this becomes moduleCount, so zr_error_to_string treats any module
// of 39 or more as unknown.
constexpr int kErrorModuleCount = 39;
// Size of each thread's text buffer, terminating NUL included; platform_strerror and the fallback
// snprintf are both given this size, and snprintf cuts a longer text to fit.
constexpr size_t kErrorBufferSize = 128;

// Module 1 has a single text, so only offset 0 resolves. In every table below, the position of a
// text is the offset part of its code, so inserting or reordering texts changes the message of
// existing codes; new texts go at the end.
const char* const kModule1Texts[] = {
    "Internal error.",
};

// Module 2, 35 texts: a custom code with module 2 and offset 3 yields the no-such-authorizer text,
// and offsets 35 and above give the out-of-range text.
const char* const kModule2Texts[] = {
    "Authentication failed. Password wrong.",
    "Authentication failed.",
    "Missing authorizer for an identity.",
    "No such authorizer.",
    "No such authenticator.",
    "Authentication failed. The user account is disabled.",
    "The identity is invalid.",
    "The identity does not have a unique ID.",
    "The permission was not granted.",
    "The identity is not a member of the privilege.",
    "No matching privilege was found.",
    "The user is blocked.",
    "The login was denied due to role based access control.",
    "The LDAP server id cannot be found.",
    "The LDAP configuration contains cyclic dependencies.",
    "LDAP initialization failed.",
    "Invalid LDAP server settings.",
    "The LDAP server could not be contacted.",
    "An LDAP operation failed.",
    "The LDAP server rejected authentication.",
    "The LDAP server rejected LDAP admin authentication.",
    "LDAP server is reachable, but no user was authenticated.",
    "User Roles not retrieved from the LDAP server.",
    "User Roles in LDAP server are unknown locally.",
    "The RADIUS server id cannot be found.",
    "RADIUS initialization failed.",
    "Invalid RADIUS server settings.",
    "Invalid RADIUS shared secret.",
    "The RADIUS server could not be contacted.",
    "An RADIUS operation failed.",
    "The RADIUS server rejected authentication.",
    "The RADIUS server rejected RADIUS admin authentication.",
    "RADIUS server is reachable, but no user was authenticated.",
    "User Roles not retrieved from the RADIUS server.",
    "User Roles in RADIUS server are unknown locally.",
};

// Module 3, 14 texts at offsets 0 to 13.
const char* const kModule3Texts[] = {
    "Interface parameter not given.",
    "Invalid arguments provided.",
    "Invalid configuration provided for Cisco EnergyWise.",
    "Invalid EndPoint index.",
    "EndPoint Internal error.",
    "EnergyWiseService internal error",
    "EndPoint cannot change power level",
    "CEW failed to change discovery interval",
    "CEW failed to create uuid",
    "CEW failed to create session",
    "CEW failed to start up",
    "CEW failed to config registry",
    "CEW failed to read power usage",
    "CEW failed to read power level",
};

// Module 4, 5 texts; offset 2 is the expired-session text.
const char* const kModule4Texts[] = {
    "Internal session authority error.",
    "No such session.",
    "The session has expired.",
    "Cannot create new session for user already logged in.",
    "The session was administratively closed.",
};

// Module 5, 25 texts; for example, offset 19 resolves to the tripped-overcurrent-protector text.
const char* const kModule5Texts[] = {
    "Invalid arguments.",
    "Operation is invalid.",
    "Unit does not match.",
    "Value is invalid, out of range or similar.",
    "Initialization is pending.",
    "Not Implemented.",
    "I2C Error.",
    "Lua error.",
    "Lua runtime error.",
    "Lua syntax error.",
    "Lua syntax error - unexpected end of file.",
    "No such object.",
    "Object already exists.",
    "Data is not available.",
    "Race condition in asynchronous operation.",
    "Internal unspecified error.",
    "Unknown sensor type.",
    "Unsupported 1-wire chip.",
    "Queue limit reached",
    "The overcurrent protector is tripped.",
    "Outlet can not be switched on while in load shedding mode.",
    "Outlet can not be switched when disabled",
    "A firmware update of a 1-wire device is required.",
    "A firmware update of a 1-wire device is in progress.",
    "Powered dry contact supply limit reached.",
};

// Module 6, 5 texts at offsets 0 to 4.
const char* const kModule6Texts[] = {
    "The program is already running.",
    "Invalid pidfile.",
    "Stale pidfile.",
    "The diag context is invalid.",
    "Recursive log operation.",
};

// Module 7, 15 texts; offset 3 is the end-of-stream text.
const char* const kModule7Texts[] = {
    "Generic getaddrinfo() error.",
    "No usable address found.",
    "Generic file stream error.",
    "End of file/stream reached.",
    "Daemon already running.",
    "Invalid parameter.",
    "Selector is not running.",
    "Selector operation in wrong thread.",
    "Selectable already exists.",
    "Handle invalid.",
    "Handle already in use.",
    "Not initialized.",
    "Cannot decode address.",
    "Too many iterations.",
    "Already subscribed.",
};

// Module 8, 18 texts; the last, at offset 17, has the same internal-error wording module 1 uses at
// offset 0.
const char* const kModule8Texts[] = {
    "Config key does not exist.",
    "Config key has no value.",
    "Config key is invalid.",
    "Config key has invalid value.",
    "Iterator ID does not exist.",
    "Transaction ID does not exist.",
    "Layer type is invalid.",
    "Write is not defined for layer.",
    "Notify is not defined for layer.",
    "Key doesn't point to directory.",
    "No more elements in iterator.",
    "Lock type is invalid.",
    "Listener is unknown.",
    "Listener is already registered.",
    "Not implemented.",
    "Not implemented for transaction.",
    "Nested Transactions not supported.",
    "Internal error.",
};

// Module 9, 3 texts.
const char* const kModule9Texts[] = {
    "Config filter parse error.",
    "Config filter rule incomplete.",
    "Config filter rule does not match.",
};

// Module 10, 7 texts, with its internal-error text at offset 0.
const char* const kModule10Texts[] = {
    "Internal error.",
    "No more data.",
    "Line too long.",
    "Section header missing.",
    "Section already exists.",
    "Unknown section.",
    "Decryption failed.",
};

// Module 11, 2 texts.
const char* const kModule11Texts[] = {
    "Bulk config filter unknown.",
    "Bulk config filter profile not found.",
};

// Module 12 has one text, so any offset above 0 is out of range.
const char* const kModule12Texts[] = {
    "Cannot create TLS context.",
};

// Module 13, 21 texts; offsets 7 to 14 are the password rules, from the empty-password text
// through the special-character requirement.
const char* const kModule13Texts[] = {
    "The user already exists.",
    "The user doesn't exist.",
    "The user name contains one or more invalid character(s).",
    "Maximum number of users reached.",
    "The user can't be deleted.",
    "The account is locked.",
    "The new password has to differ from the old password.",
    "The password must not be empty.",
    "The password is too short.",
    "The password is too long.",
    "The password must not contain control characters.",
    "The password has to contain at least one lower character.",
    "The password has to contain at least one upper character.",
    "The password has to contain at least one numeric character.",
    "The password has to contain at least one printable special character.",
    "The password already is in history.",
    "The password is too short for SNMP authentication.",
    "The ssh public key data is too large.",
    "The ssh public key is invalid.",
    "The ssh public key is not supported.",
    "The ssh RSA public key length is too short.",
};

// Module 14, 8 texts.
const char* const kModule14Texts[] = {
    "The role name does not exist.",
    "Invalid Role ID.",
    "No SID Mapping defined.",
    "The operation on the role is invalid.",
    "The role already exists.",
    "Maximum number of roles reached.",
    "The role can't be deleted.",
    "No matching privilege was found.",
};

// Module 15, 12 texts, ending with an internal-error text at offset 11.
const char* const kModule15Texts[] = {
    "Missing or invalid parameter.",
    "Cannot get temp directory status.",
    "Cannot delete temp directory.",
    "Cannot create temp directory.",
    "Cannot mount temp directory.",
    "Cannot create firmware file.",
    "Cannot create firmware info file.",
    "Cannot write into firmware file.",
    "Cannot read from standard input.",
    "Cannot determine free memory.",
    "Not enough free memory.",
    "Internal error.",
};

// Module 16, 27 texts at offsets 0 to 26, the third largest table after modules 31 and 2.
const char* const kModule16Texts[] = {
    "Missing or invalid parameter.",
    "Cannot open firmware file.",
    "Firmware file corrupted.",
    "Firmware file format not supported.",
    "Firmware file incompatible.",
    "Update helper extraction error.",
    "Cannot open flash device.",
    "Cannot get info from flash device.",
    "Flash device is to small.",
    "Cannot unprotect flash device.",
    "Cannot protect flash device.",
    "Cannot erase flash device.",
    "Cannot write flash device.",
    "Cannot write to stdout.",
    "Cannot open plugin directory.",
    "Firmware partition too small.",
    "Firmware partition too large.",
    "Firmware partition is incompatible.",
    "Invalid certificate.",
    "Cannot extract key from certificate.",
    "Firmware has no signature.",
    "Firmware has a bad signature.",
    "Cannot verify key certificate.",
    "Untrusted key certificate.",
    "Firmware partition not required.",
    "Unknown error.",
    "Internal error.",
};

// Module 17, 3 texts.
const char* const kModule17Texts[] = {
    "Daemon execution failed.",
    "Daemon not running.",
    "Daemon restarted unexpectedly.",
};

// Module 18, 23 texts at offsets 0 to 22.
const char* const kModule18Texts[] = {
    "An internal error occured.",
    "The content length is invalid.",
    "The request URI is invalid.",
    "The request method is invalid.",
    "No authentication credentials.",
    "Error obtaining basic authentication credentials.",
    "The environment variable is not set.",
    "The resource does not exist.",
    "The method does not exist.",
    "The element does not exist.",
    "The element type is invalid.",
    "The JSON-RPC request message is invalid.",
    "The JSON-RPC method parameters are invalid.",
    "The JSON-RPC object string is invalid.",
    "The array index is invalid.",
    "Authentication failed.",
    "A password change is required.",
    "Insufficient privileges to perform request.",
    "Lost connection to client.",
    "The method is not implemented.",
    "Local and remote typeids are not compatible.",
    "The typeid is invalid.",
    "There is no JSON-RPC object proxy for the requested type.",
};

// Module 19, 16 texts.
const char* const kModule19Texts[] = {
    "Cannot open RS-485 bus.",
    "Cannot close RS-485 bus.",
    "Cannot read register on RS-485 bus.",
    "Cannot write register on RS-485 bus.",
    "Register operation failed.",
    "Register operation was prevented.",
    "Slave board firmware verification failed.",
    "Checksum mismatch on RS-485 bus.",
    "Generic slave board firmware update error.",
    "Invalid firmware update image version (downgrade may not be possible).",
    "An error occured in slave pdu communication.",
    "Unexpected response received from slave pdu.",
    "Slave pdu code changed.",
    "Cannot enter config mode.",
    "Cannot exit config mode.",
    "Could not access slave device memory.",
};

// Module 20, 12 texts.
const char* const kModule20Texts[] = {
    "Decode buffer exceeded unexpectedly.",
    "Cannot decode unknown type id.",
    "Call-context key does not exist.",
    "Object does not exist.",
    "Object doesn't implement requested method.",
    "Object with given ID is already activated.",
    "There is no Object Adapter for requested type.",
    "Cannot decode to invalid enum value.",
    "No appropriate ValueObject Codec.",
    "Race condition in asynchronous operation.",
    "There is no object proxy for the requested type.",
    "The context ID for the object is unknown.",
};

// Module 21, 8 texts.
const char* const kModule21Texts[] = {
    "The OID lookup for trap failed.",
    "Adding an OID for trap failed.",
    "Invalid trap object.",
    "Invalid SNMP trap variable list.",
    "The trap destination(s) is not set.",
    "Create trap session failed.",
    "The net-info cache is not set.",
    "Sending trap failed.",
};

// Module 22, one text.
const char* const kModule22Texts[] = {
    "Failed to parse number.",
};

// Module 23, 2 texts.
const char* const kModule23Texts[] = {
    "This Data is not available.",
    "The sensor data logger is not available.",
};

// Module 24, 2 texts.
const char* const kModule24Texts[] = {
    "The authentication type could not be determined.",
    "A parameter value is invalid.",
};

// Module 25, 3 texts.
const char* const kModule25Texts[] = {
    "Failed to connect to server.",
    "Error while sending message.",
    "Temporary error while sending message.",
};

// Module 26, 2 texts.
const char* const kModule26Texts[] = {
    "An internal error occured.",
    "The method is not implemented.",
};

// Module 27, 6 texts.
const char* const kModule27Texts[] = {
    "Failed to parse user input.",
    "A required argument is missing.",
    "An argument was invalid.",
    "The number of passed arguments was not valid.",
    "The password could not be changed.",
    "An RPC call failed.",
};

// Module 28, 15 texts at offsets 0 to 14.
const char* const kModule28Texts[] = {
    "Address is invalid in command.",
    "Value is invalid.",
    "CRC of message is wrong.",
    "Invalid command token.",
    "Write command is forbidden.",
    "Checksum of write command is wrong.",
    "Wait.",
    "Timeout during EEPROM ReadBurst.",
    "Command is blocked.",
    "Last record of logger access.",
    "Protocoll error.",
    "Command ist not implemented.",
    "Timeout while waiting for response.",
    "Communication Line is locked",
    "Invalid return code in response.",
};

// Module 29, 8 texts.
const char* const kModule29Texts[] = {
    "No GSM modem is connected.",
    "The SIM PIN is incorrect.",
    "Sending the SMS failed.",
    "An internal error occured.",
    "The SIM card is locked and waits for the PUK.",
    "The SIM card is in wrong state for operation.",
    "The SIM PUK is incorrect.",
    "There is a problem with the SIM or network subscription.",
};

// Module 30, one text.
const char* const kModule30Texts[] = {
    "Asynchronous operation.",
};

// Module 31 is the largest table: 37 texts at offsets 0 to 36.
const char* const kModule31Texts[] = {
    "FIPS mode set operation failed.",
    "Message digest error.",
    "Password encryption failed.",
    "Password decryption failed.",
    "Internal error.",
    "Key length is invalid.",
    "Certificate signing request does not exist.",
    "Certificate signing request already exists.",
    "Key does not exist.",
    "Certificate does not exist.",
    "Certificate already exists.",
    "Error during key generation setup.",
    "Error during key generation.",
    "Certificate does not match the key.",
    "Not a valid certificate.",
    "Error during data cleanup.",
    "Error reading key.",
    "Error writing key.",
    "Error reading certificate signing request.",
    "Error writing certificate signing request.",
    "Error reading certificate.",
    "Error writing certificate.",
    "Error during key installation.",
    "Not a certificate or chain.",
    "Certificate or chain too big.",
    "Error during certificate decoding.",
    "Error during certificate verification.",
    "Certificate verification failed.",
    "No common name attribute in certificate.",
    "Hostname mismatch with TLS certificate.",
    "Loading CA certificate chain failed.",
    "Creating TLS context failed.",
    "Want reading TLS data.",
    "Want writing TLS data.",
    "No peer TLS certificate.",
    "Bad signature.",
    "TLS handshake not completed yet.",
};

// Module 32, 6 texts.
const char* const kModule32Texts[] = {
    "Communication timeout",
    "Protocol error",
    "CRC error",
    "Request not acknowledged",
    "File format not recognized",
    "Image file parse error",
};

// Module 33, 16 texts; the placeholder at offset 14 keeps the last text at offset 15, and removing
// it would shift that code's message.
const char* const kModule33Texts[] = {
    "Internal error",
    "Illegal function",
    "Illegal data address",
    "Illegal data value",
    "Slave device or server failure",
    "Acknowledge",
    "Slave device or server is busy",
    "Negative acknowledge",
    "Memory parity error",
    "Gateway path unavailable",
    "Target device failed to respond",
    "Invalid CRC",
    "Invalid data",
    "Invalid exception code",
    "unused",
    "Too many data",
};

// Module 34, 2 texts.
const char* const kModule34Texts[] = {
    "Not a valid JPEG image",
    "Unsupported JPEG format",
};

// Module 35, 2 texts.
const char* const kModule35Texts[] = {
    "System has no hardware id",
    "This hardware is not supported.",
};

// Module 36, 16 texts.
const char* const kModule36Texts[] = {
    "Failed to connect to server",
    "Server unsupported",
    "Server not ready",
    "Login to server failed",
    "Permission denied",
    "Insufficient storage space",
    "File access failed",
    "File exists",
    "DNS configuration error",
    "DNS timeout",
    "Hostname is invalid",
    "Hostname does not exist",
    "DNS server error",
    "Generic DNS error",
    "No next address available",
    "Request timeout",
};

// Module 37, 6 texts.
const char* const kModule37Texts[] = {
    "Invalid argument",
    "Device unsupported",
    "Communication error",
    "Operation timeout",
    "Host operation failed",
    "Device operation failed",
};

// Module 38 is the last and has one text. Adding a module needs a new array, a higher
// kErrorModuleCount, entries in both lists of g_error_modules, and a new count in
// kExpectedMessageCounts along with a new total.
const char* const kModule38Texts[] = {
    "Error switching the power target.",
};
// Gives an array's length as an int32_t at compile time, so each count in g_error_modules follows
// its array automatically.
template <typename T, size_t N>
constexpr int32_t countOf(T (&)[N])
{
    return static_cast<int32_t>(N);
}

// Parallel tables indexed by module number, where messageCounts[m] bounds the offsets that are
// valid in messages[m].
struct ErrorModules {
    int32_t moduleCount;
    int32_t messageCounts[kErrorModuleCount];
    const char* const* messages[kErrorModuleCount];
};

// Entry 0 has count 0 and no texts; with the custom bit set, module 0 is sent to the system texts
// before the table is read.
constexpr ErrorModules g_error_modules = {
    kErrorModuleCount,
    {
        0,
        countOf(kModule1Texts),
        countOf(kModule2Texts),
        countOf(kModule3Texts),
        countOf(kModule4Texts),
        countOf(kModule5Texts),
        countOf(kModule6Texts),
        countOf(kModule7Texts),
        countOf(kModule8Texts),
        countOf(kModule9Texts),
        countOf(kModule10Texts),
        countOf(kModule11Texts),
        countOf(kModule12Texts),
        countOf(kModule13Texts),
        countOf(kModule14Texts),
        countOf(kModule15Texts),
        countOf(kModule16Texts),
        countOf(kModule17Texts),
        countOf(kModule18Texts),
        countOf(kModule19Texts),
        countOf(kModule20Texts),
        countOf(kModule21Texts),
        countOf(kModule22Texts),
        countOf(kModule23Texts),
        countOf(kModule24Texts),
        countOf(kModule25Texts),
        countOf(kModule26Texts),
        countOf(kModule27Texts),
        countOf(kModule28Texts),
        countOf(kModule29Texts),
        countOf(kModule30Texts),
        countOf(kModule31Texts),
        countOf(kModule32Texts),
        countOf(kModule33Texts),
        countOf(kModule34Texts),
        countOf(kModule35Texts),
        countOf(kModule36Texts),
        countOf(kModule37Texts),
        countOf(kModule38Texts),
    },
    {
        nullptr,
        kModule1Texts,
        kModule2Texts,
        kModule3Texts,
        kModule4Texts,
        kModule5Texts,
        kModule6Texts,
        kModule7Texts,
        kModule8Texts,
        kModule9Texts,
        kModule10Texts,
        kModule11Texts,
        kModule12Texts,
        kModule13Texts,
        kModule14Texts,
        kModule15Texts,
        kModule16Texts,
        kModule17Texts,
        kModule18Texts,
        kModule19Texts,
        kModule20Texts,
        kModule21Texts,
        kModule22Texts,
        kModule23Texts,
        kModule24Texts,
        kModule25Texts,
        kModule26Texts,
        kModule27Texts,
        kModule28Texts,
        kModule29Texts,
        kModule30Texts,
        kModule31Texts,
        kModule32Texts,
        kModule33Texts,
        kModule34Texts,
        kModule35Texts,
        kModule36Texts,
        kModule37Texts,
        kModule38Texts,
    },
};

// How many texts each module holds; module 0 has none.
constexpr int32_t kExpectedMessageCounts[kErrorModuleCount] = {
    0, 1, 35, 14, 5, 25, 5, 15, 18, 3, 7, 2, 1, 21, 8, 12, 27, 3, 23, 16, 12, 8, 1, 2, 2, 3, 2, 6,
    15, 8, 1, 37, 6, 16, 2, 2, 16, 6, 1,
};

// Compile-time check that each count matches the hand-kept list and that the counts add up to 387,
// so adding or removing a text fails the build until both the list and the total are updated.
constexpr bool messageCountsMatch()
{
    int32_t total = 0;
    for (int m = 0; m < kErrorModuleCount; ++m) {
        if (g_error_modules.messageCounts[m] != kExpectedMessageCounts[m])
            return false;
        total += g_error_modules.messageCounts[m];
    }
    return total == 387;
}
static_assert(messageCountsMatch(), "every module of the message table has its number of texts");

// The calling thread's text buffer, or null when there is none to be had.
char* error_buffer();

// Renders a system error number (errno value) into the thread's buffer; without
// a buffer, the system's constant text stands in, uncut.
const char* system_error_text(int errnum)
{
    // Without a buffer the function falls back to the platform's constant text; with one, the text
    // is rendered and stays valid only until the next system text is rendered on the same thread.
    char* buf = error_buffer();
    if (buf == nullptr) {
        const char* text = platform_error_text(errnum);
        // A null from platform_error_text becomes a fixed text that, unlike the buffered path,
        // carries no number.
        return text != nullptr ? text : "Unknown system error";
    }
    // When platform_strerror reports failure, the buffer gets the number instead, for example
    // Unknown system error 9999.
    if (!platform_strerror(errnum, buf, kErrorBufferSize))
        std::snprintf(buf, kErrorBufferSize, "Unknown system error %d", errnum);
    return buf;
}

} // namespace

// One slot per thread; it is given std::free to match the malloc that fills it in error_buffer.
ThreadSpecificPtr g_error_buffer_tls(std::free);

namespace {

// Before the slot is set up or after it is torn down there is nowhere to keep
// a buffer, so none is handed out rather than one per call that nobody frees.
char* error_buffer()
{
    if (!g_error_buffer_tls.isReady())
        return nullptr;
    // After its first call, a thread reuses this buffer, so each system text overwrites the
    // previous one.
    char* buf = static_cast<char*>(g_error_buffer_tls.get());
    if (buf != nullptr)
        return buf;
    // A failed allocation yields null, and system_error_text then returns the constant text.
    buf = static_cast<char*>(std::malloc(kErrorBufferSize));
    if (buf == nullptr)
        return nullptr;
    // Starts as an empty string, so the buffer holds a valid string before anything is rendered
    // into it.
    buf[0] = '\0';
    g_error_buffer_tls.reset(buf);
    // If the slot did not keep the pointer, nothing would own the buffer, so it is freed here and
    // the constant path is used.
    if (g_error_buffer_tls.get() != buf) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

} // namespace

// Returns either a static string or, for system errors, the calling thread's buffer; the caller
// must not free the result.
const char* zr_error_to_string(int32_t code)
{
    // Tested first, so this code never reaches the system-text or table lookup.
    if (code == ZR_ERR_GENERIC)
        return "Generic Error. A more meaningful error should be set.";
    // Without the custom bit, the whole value is taken as a system error number.
    if ((code & ZR_ERROR_CUSTOM) == 0)
        return system_error_text(code);
    // Example: the custom bit plus 0x50013 gives v = 0x50013, so module 5 and offset 19, the
    // tripped-overcurrent-protector text.
    const int32_t v = code & ~ZR_ERROR_CUSTOM;
    const int32_t module = v / 65536;
    const int32_t offset = v % 65536;
    // Module 0 with the custom bit is also a system error, looked up with the bit removed.
    if (module == 0)
        return system_error_text(v);
    // Modules of 39 or more have no table.
    if (module < 1 || module >= g_error_modules.moduleCount)
        return "Unknown Error - no module found";
    // Offsets at or above the module's count, for example 35 in module 2, have no text.
    if (offset >= g_error_modules.messageCounts[module])
        return "Unknown Error - offset out of range";
    return g_error_modules.messages[module][offset];
}
