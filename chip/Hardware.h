// The chip object through which the application drives a unit in recovery mode,
// the flash configuration it chooses, and the factory that connects to the unit.
#pragma once

#include <cstdint>
#include <memory>

#include "base/ErrorCode.h"
#include "chip/hw_features.h"

namespace flash_reviver {

class SambaLink;

// flags bits.
constexpr uint32_t FLASH_FLAG_SPI = 0x1;          // 1: SPI NOR flash, 0: parallel NOR flash
constexpr uint32_t FLASH_FLAG_PROGRAM = 0x2;      // run the check and program passes
constexpr uint32_t FLASH_FLAG_SPI_READBACK = 0x4; // run the SPI read-back pass

// Geometry of the two flash kinds: 16 MiB each.
constexpr uint32_t SPI_ERASE_BLOCK_SIZE = 0x10000;
constexpr uint32_t SPI_ERASE_BLOCK_COUNT = 256;
constexpr uint32_t NOR_ERASE_BLOCK_SIZE = 0x20000;
constexpr uint32_t NOR_ERASE_BLOCK_COUNT = 128;

// Device format: the first 16 bytes of the applet's parameter block.
struct __attribute__((packed)) FlashConfig {
    uint32_t flags;
    uint32_t erase_block_size;
    uint32_t erase_block_count;
    uint32_t reserved;
};
static_assert(sizeof(FlashConfig) == 16, "FlashConfig is four words");

class Hardware {
public:
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // Chooses the flash the applet programs; on failure out is left unchanged.
    virtual ErrorCode determineFlashConfig(bool preferNor, bool preferSpi, FlashConfig& out) = 0;
    virtual uint32_t sdramAddress() const = 0;
    // The applet's parameter block lies at this address ORed with 0x3F00.
    virtual uint32_t appletAddress() const = 0;
    virtual uint32_t norFlashAddress() const = 0;
    virtual const uint8_t* appletData() const = 0;
    virtual uint32_t appletSize() const = 0;
    virtual ~Hardware();
    // Brings up clocks and memory interfaces; 0 or the first failing link code.
    virtual ErrorCode initHardware() = 0;
    // Reads the board's strap pins; id is written only on success.
    virtual ErrorCode getHardwareId(uint8_t& id) = 0;

    // The board's feature record for the hardware ID read now; out is written
    // only on success.
    ErrorCode getFeatures(FeatureRecord& out);
    // The board's SDRAM size, or the error code of a failed hardware ID read.
    uint32_t getSdramSize();

    // Connects to the boot monitor on device, identifies and brings up the chip.
    // Empty on failure; the link stays open either way.
    static std::shared_ptr<Hardware> init(SambaLink& link, const char* device);

protected:
    explicit Hardware(SambaLink& samba) : link(&samba) {}

    // Reads the chip-ID word at reg; true when it equals id once its low five
    // (revision) bits are cleared, with those bits in revision.
    static bool matchChipId(SambaLink& samba, uint32_t reg, uint32_t id, uint32_t& revision);

    SambaLink* link; // not owned: the link outlives every chip object
};

} // namespace flash_reviver

// The run's flash configuration, all zero at start.
extern flash_reviver::FlashConfig g_flash_info;
