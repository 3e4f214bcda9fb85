// The connection factory and the board-level queries of the chip interface.
#include <new>
#include <string>

#include "base/diag_api.h"
#include "chip/At91Hardware.h"
#include "chip/Hardware.h"
#include "chip/SamA5D2Hardware.h"
#include "chip/SamA5D3Hardware.h"
#include "link/samba_link.h"

namespace flash_reviver {

namespace {

// 64 MiB and 128 MiB in bytes.
constexpr uint32_t SDRAM_SIZE_64M = 0x4000000;
constexpr uint32_t SDRAM_SIZE_128M = 0x8000000;

// Takes ownership of a freshly made chip object; empty when the allocation failed.
std::shared_ptr<Hardware> adopt(Hardware* hw)
{
    // An empty pointer is still returned after the log, and init treats it as failure.
    if (hw == nullptr)
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0, "Out of memory");
    return std::shared_ptr<Hardware>(hw);
}

} // namespace

// Each step depends on the one before. The link is opened, then detected, which also reports
// whether it runs over USB, then queried for its monitor version. Only then is the chip probed and
// brought up. Any failure logs and returns null.
std::shared_ptr<Hardware> Hardware::init(SambaLink& link, const char* device)
{
    ErrorCode rc = link.open(device);
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to open SAM-BA link");
        return nullptr;
    }

    // Set by detect; only the SAMA5D3 branch reads it.
    bool usb = false;
    rc = link.detect(usb);
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to establish SAM-BA link");
        return nullptr;
    }

    std::string version;
    rc = link.getVersion(version);
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc,
                    "Failed to determine SAM-BA version");
        return nullptr;
    }
    ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_INF, 0, 0, "SAM-BA version: %s", version.c_str());

    ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_DBG, 0, 0, "Determining chip type");
    std::shared_ptr<Hardware> hw;
    // Probes run in this order and the first match wins. SAMA5D3 is the only kind refused over a
    // serial link.
    if (SamA5D3Hardware::probe(link)) {
        if (!usb) {
            ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0,
                        "SAMA5D3 devices do not support serial connection, please connect the "
                        "device via USB.");
            return nullptr;
        }
        hw = adopt(new (std::nothrow) SamA5D3Hardware(link));
    } else if (At91Hardware::probe(link)) {
        hw = adopt(new (std::nothrow) At91Hardware(link));
    } else if (SamA5D2Hardware::probe(link)) {
        hw = adopt(new (std::nothrow) SamA5D2Hardware(link));
    } else {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN, 0, 0, "Couldn't determine chip type");
        return nullptr;
    }
    // Reached only when adopt was given a failed allocation.
    if (!hw)
        return nullptr;

    rc = hw->initHardware();
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to initialize hardware");
        return nullptr;
    }

    // A failed ID read only logs; the connected, initialized chip is still returned.
    uint8_t id = 0;
    rc = hw->getHardwareId(id);
    if (rc != ZR_OK)
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to determine hardware ID");
    else
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_INF, 0, 0, "Hardware ID: 0x%02x", id);
    return hw;
}

// Copies the whole 120-byte row for the unit's ID into out. On either failure out is left
// untouched.
ErrorCode Hardware::getFeatures(FeatureRecord& out)
{
    uint8_t id = 0;
    const ErrorCode rc = getHardwareId(id);
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to determine hardware ID");
        return rc;
    }
    const FeatureRecord* row = get_hw_features(id);
    if (row == nullptr) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0, "Unknown Hardware ID 0x%02x", id);
        return FR_ERR_DEVICE_UNSUPPORTED;
    }
    out = *row;
    return ZR_OK;
}

// IDs 0x04 and 0x10 map to 128 MiB and every other ID to 64 MiB. A failed ID read returns the
// error code, cast to uint32_t, instead of a size.
uint32_t Hardware::getSdramSize()
{
    uint8_t id = 0;
    const ErrorCode rc = getHardwareId(id);
    if (rc != ZR_OK) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, rc, "Failed to determine hardware ID");
        return static_cast<uint32_t>(rc);
    }
    return (id == 0x04 || id == 0x10) ? SDRAM_SIZE_128M : SDRAM_SIZE_64M;
}

} // namespace flash_reviver
