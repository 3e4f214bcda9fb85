// Error codes shared by every module: 0 is success, -1 a generic error, a plain
// number without bit 29 is a system (errno) value, and codes with bit 29 set are
// our own, grouped in modules with a fixed message table.
#pragma once

#include <cstdint>

typedef int32_t ErrorCode;

#define ZR_ERROR_CUSTOM 0x20000000

constexpr ErrorCode zr_make_error(int module, int offset)
{
    return static_cast<ErrorCode>(ZR_ERROR_CUSTOM | (module << 16) | offset);
}

constexpr ErrorCode ZR_OK = 0;
constexpr ErrorCode ZR_ERR_GENERIC = -1;

// Module 6: diagnostics.
constexpr ErrorCode ZR_ERR_DIAG_INVALID_CONTEXT = zr_make_error(6, 3);

// Module 16: firmware image.
constexpr ErrorCode FW_ERR_INVALID_PARAMETER = zr_make_error(16, 0);
constexpr ErrorCode FW_ERR_CORRUPTED = zr_make_error(16, 2);
constexpr ErrorCode FW_ERR_FORMAT_NOT_SUPPORTED = zr_make_error(16, 3);
constexpr ErrorCode FW_ERR_INCOMPATIBLE = zr_make_error(16, 4);
constexpr ErrorCode FW_ERR_INVALID_CERTIFICATE = zr_make_error(16, 18);
constexpr ErrorCode FW_ERR_CANNOT_EXTRACT_KEY = zr_make_error(16, 19);
constexpr ErrorCode FW_ERR_NO_SIGNATURE = zr_make_error(16, 20);
constexpr ErrorCode FW_ERR_BAD_SIGNATURE = zr_make_error(16, 21);
constexpr ErrorCode FW_ERR_CANNOT_VERIFY_KEY_CERT = zr_make_error(16, 22);
constexpr ErrorCode FW_ERR_UNTRUSTED_KEY_CERT = zr_make_error(16, 23);
constexpr ErrorCode FW_ERR_INTERNAL = zr_make_error(16, 26);

// Module 31: crypto wrappers.
constexpr ErrorCode CRYPTO_ERR_MESSAGE_DIGEST = zr_make_error(31, 1);
constexpr ErrorCode CRYPTO_ERR_CERT_VERIFICATION_FAILED = zr_make_error(31, 27);
constexpr ErrorCode CRYPTO_ERR_LOADING_CA_CHAIN = zr_make_error(31, 30);
constexpr ErrorCode CRYPTO_ERR_BAD_SIGNATURE = zr_make_error(31, 35);

// Module 37: link, chip support and the recovery application.
constexpr ErrorCode FR_ERR_INVALID_ARGUMENT = zr_make_error(37, 0);
constexpr ErrorCode FR_ERR_DEVICE_UNSUPPORTED = zr_make_error(37, 1);
constexpr ErrorCode FR_ERR_COMMUNICATION = zr_make_error(37, 2);
constexpr ErrorCode FR_ERR_TIMEOUT = zr_make_error(37, 3);
constexpr ErrorCode FR_ERR_HOST_OPERATION = zr_make_error(37, 4);
constexpr ErrorCode FR_ERR_DEVICE_OPERATION = zr_make_error(37, 5);

// Text of any code; never null. System and module-0 texts live in a per-thread
// buffer that the next such rendering on the same thread overwrites.
const char* zr_error_to_string(int32_t code);
