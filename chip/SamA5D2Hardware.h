// SAMA5D2 units: master clock from PLLA, 64-bit bus matrix security, DDR2
// controller and power-up, the external-memory boot fuse, all set up from the
// host; hardware ID from strap pins of groups B, C and D; SPI flash.
#pragma once

#include "chip/Ddr2Init.h"
#include "chip/Sama5Clocks.h"
#include "chip/Hardware.h"
#include "chip/applet/applet_images.h"

namespace flash_reviver {

class SamA5D2Hardware : public Hardware {
public:
    static constexpr uint32_t kChipIdRegister = 0xFC069000; // CHIPID_CIDR
    static constexpr uint32_t kChipId = 0x8A5C08C0;
    static constexpr uint32_t kSdramAddress = 0x20000000;
    static constexpr uint32_t kAppletAddress = 0x220000;

    // Power management controller.
    static constexpr uint32_t PMC_SCER = 0xF0014000;
    static constexpr uint32_t PMC_PCER0 = 0xF0014010;
    static constexpr uint32_t CKGR_PLLAR = 0xF0014028;
    static constexpr uint32_t PMC_MCKR = 0xF0014030;
    static constexpr uint32_t PMC_SR = 0xF0014068;
    static constexpr uint32_t PMC_PLLICPR = 0xF0014080;
    static constexpr uint32_t CKGR_PLLAR_VALUE = 0x20C43F01;
    static constexpr uint32_t PMC_PLLICPR_VALUE = 0x00000300;
    static constexpr uint32_t PMC_MCKR_DIVIDERS = 0x1300; // MDIV bits 8 and 9, PLLADIV2
    static constexpr uint32_t PMC_SCER_DDRCK = 0x4;
    static constexpr uint32_t PMC_PID_MPDDRC = 1u << 13;
    static constexpr uint32_t PMC_PID_PIO = 1u << 18;
    // Reads of PMC_SR while waiting for PLLA to lock or for the master clock to
    // settle; either takes a few milliseconds, and each read one monitor
    // exchange of a millisecond or more.
    static constexpr uint32_t kPmcPollReads = 100;

    // 64-bit bus matrix: security of slaves 3 to 9.
    static constexpr uint32_t MATRIX_SSR0 = 0xF0018200;
    static constexpr uint32_t MATRIX_SASSR0 = 0xF0018240;
    static constexpr uint32_t MATRIX_SRTSR0 = 0xF0018280;
    static constexpr uint32_t kMatrixFirstSlave = 3;
    static constexpr uint32_t kMatrixLastSlave = 9;
    static constexpr uint32_t MATRIX_SSR_VALUE = 0x000F0F0F;
    static constexpr uint32_t MATRIX_SASSR_VALUE = 0x0000FFFF;
    static constexpr uint32_t MATRIX_SRTSR_VALUE = 0x0000000F;

    // DDR controller and memory.
    static constexpr Ddr2Layout kDdr2 = {0xF000C000, kSdramAddress, 24};
    static constexpr uint32_t MPDDRC_IO_CALIBR_VALUE = 0x00005107;
    static constexpr uint32_t MPDDRC_MD_VALUE = 0x00000016; // DDR2, 16-bit data bus
    static constexpr uint32_t MPDDRC_CR_VALUE = 0x00220039;
    static constexpr uint32_t MPDDRC_TPR0_VALUE = 0x21228226;
    static constexpr uint32_t MPDDRC_TPR1_VALUE = 0x02C8100E;
    static constexpr uint32_t MPDDRC_TPR2_VALUE = 0x00061282;
    static constexpr uint32_t MPDDRC_RTR_VALUE = 0x0000040D;
    static constexpr uint32_t kDdrSettlePauseUs = 10;

    // Secure fuse controller: the external-memory boot fuse.
    static constexpr uint32_t SFC_KR = 0xF804C000;
    static constexpr uint32_t SFC_DR16 = 0xF804C060;
    static constexpr uint32_t SFC_KR_KEY = 0x000000FB;
    static constexpr uint32_t kBootFuse = 0x00040000;

    // PIO controller: the hardware ID straps.
    static constexpr uint32_t PIO_MSKR1 = 0xFC038040;
    static constexpr uint32_t PIO_CFGR1 = 0xFC038044;
    static constexpr uint32_t PIO_PDSR1 = 0xFC038048;
    static constexpr uint32_t PIO_MSKR2 = 0xFC038080;
    static constexpr uint32_t PIO_CFGR2 = 0xFC038084;
    static constexpr uint32_t PIO_PDSR2 = 0xFC038088;
    static constexpr uint32_t PIO_MSKR3 = 0xFC0380C0;
    static constexpr uint32_t PIO_CFGR3 = 0xFC0380C4;
    static constexpr uint32_t PIO_PDSR3 = 0xFC0380C8;
    static constexpr uint32_t kStrapPinsB = 0x000007F0; // PB4-PB10
    static constexpr uint32_t kStrapPinsC = 0x00000060; // PC5, PC6
    static constexpr uint32_t kStrapPinsD = 0x00800000; // PD23
    static constexpr uint32_t PIO_CFGR_INPUT_PULLUP = 0x00000200;

    explicit SamA5D2Hardware(SambaLink& samba) : Hardware(samba) {}

    static bool probe(SambaLink& samba);

    ErrorCode determineFlashConfig(bool preferNor, bool preferSpi, FlashConfig& out) override;
    uint32_t sdramAddress() const override { return kSdramAddress; }
    uint32_t appletAddress() const override { return kAppletAddress; }
    uint32_t norFlashAddress() const override { return 0; }
    const uint8_t* appletData() const override { return sama5d2_applet; }
    uint32_t appletSize() const override { return sama5d2_applet_size; }
    ~SamA5D2Hardware() override = default;
    ErrorCode initHardware() override;
    ErrorCode getHardwareId(uint8_t& id) override;

    // The hardware ID carried by the pin levels of groups B, C and D.
    static uint8_t hardwareIdFromPins(uint32_t b, uint32_t c, uint32_t d);

    // The steps of initHardware.
    ErrorCode initClocks();
    ErrorCode initMatrix();
    ErrorCode initDdr();
    ErrorCode ddrCommand(uint32_t command, uint32_t bank);
    ErrorCode checkBootFuse();
};

} // namespace flash_reviver
