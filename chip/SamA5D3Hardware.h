// SAMA5D3 units: master clock from PLLA, the debug unit's baud-rate divisor and
// the DDR2 controller and power-up, all set up from the host; hardware ID from
// port E; SPI flash.
#pragma once

#include "chip/Ddr2Init.h"
#include "chip/Sama5Clocks.h"
#include "chip/Hardware.h"
#include "chip/applet/applet_images.h"

namespace flash_reviver {

class SamA5D3Hardware : public Hardware {
public:
    static constexpr uint32_t kChipIdRegister = 0xFFFFEE40; // DBGU_CIDR
    static constexpr uint32_t kChipId = 0x8A5C07C0;
    static constexpr uint32_t kSdramAddress = 0x20000000;
    static constexpr uint32_t kAppletAddress = 0x300000;

    // Power management controller.
    static constexpr uint32_t PMC_SCER = 0xFFFFFC00;
    static constexpr uint32_t PMC_PCER0 = 0xFFFFFC10;
    static constexpr uint32_t CKGR_PLLAR = 0xFFFFFC28;
    static constexpr uint32_t PMC_MCKR = 0xFFFFFC30;
    static constexpr uint32_t PMC_SR = 0xFFFFFC68;
    static constexpr uint32_t PMC_PLLICPR = 0xFFFFFC80;
    static constexpr uint32_t PMC_PCER1 = 0xFFFFFD00;
    static constexpr uint32_t CKGR_PLLAR_VALUE = 0x20AC3F01;
    static constexpr uint32_t PMC_PLLICPR_VALUE = 0x00000300;
    static constexpr uint32_t PMC_MCKR_PRES_MASK = 0x70;
    static constexpr uint32_t PMC_MCKR_DIVIDER_MASK = 0x1300; // MDIV and PLLADIV2
    static constexpr uint32_t PMC_MCKR_MDIV_4 = 0x0200;
    static constexpr uint32_t PMC_SCER_DDRCK = 0x4;
    static constexpr uint32_t PMC_PID_PIOE = 1u << 10;        // in PMC_PCER0
    static constexpr uint32_t PMC_PID_MPDDRC = 1u << (49 - 32); // in PMC_PCER1
    // Reads of PMC_SR while waiting for PLLA to lock or for the master clock to
    // settle; either takes a few milliseconds, and each read one monitor
    // exchange of a millisecond or more.
    static constexpr uint32_t kPmcPollReads = 100;

    // Debug unit.
    static constexpr uint32_t DBGU_BRGR = 0xFFFFEE20;
    static constexpr uint32_t DBGU_BRGR_VALUE = 73;

    // DDR controller and memory.
    static constexpr Ddr2Layout kDdr2 = {0xFFFFEA00, kSdramAddress, 25};
    static constexpr uint32_t MPDDRC_IO_CALIBR_VALUE = 0x00000404;
    static constexpr uint32_t MPDDRC_MD_VALUE = 0x00000006; // DDR2, 32-bit data bus
    static constexpr uint32_t MPDDRC_CR_VALUE = 0x00220039;
    static constexpr uint32_t MPDDRC_TPR0_VALUE = 0x21228226;
    static constexpr uint32_t MPDDRC_TPR1_VALUE = 0x02C8100E;
    static constexpr uint32_t MPDDRC_TPR2_VALUE = 0x00001272;
    static constexpr uint32_t MPDDRC_RTR_VALUE = 0x00000417;
    static constexpr uint32_t kDdrSettlePauseUs = 10;
    // Controller words read once the memory runs; what they hold is not used.
    static constexpr uint32_t kDdrClosingReads[] = {0xFFFFEA74, 0xFFFFEA78};

    // Port E: the hardware ID straps.
    static constexpr uint32_t PIOE_PER = 0xFFFFFA00;
    static constexpr uint32_t PIOE_PDSR = 0xFFFFFA3C;
    static constexpr uint32_t kStrapPins = 0x0000ACE8; // PE3, 5-7, 10, 11, 13, 15

    explicit SamA5D3Hardware(SambaLink& samba) : Hardware(samba) {}

    static bool probe(SambaLink& samba);

    ErrorCode determineFlashConfig(bool preferNor, bool preferSpi, FlashConfig& out) override;
    uint32_t sdramAddress() const override { return kSdramAddress; }
    uint32_t appletAddress() const override { return kAppletAddress; }
    uint32_t norFlashAddress() const override { return 0; }
    const uint8_t* appletData() const override { return sama5d3_applet; }
    uint32_t appletSize() const override { return sama5d3_applet_size; }
    ~SamA5D3Hardware() override = default;
    ErrorCode initHardware() override;
    ErrorCode getHardwareId(uint8_t& id) override;

    // The hardware ID carried by the pin levels of port E.
    static uint8_t hardwareIdFromPins(uint32_t e);

    // The steps of initHardware.
    ErrorCode initClocks();
    ErrorCode initDdr();
    ErrorCode ddrCommand(uint32_t command, uint32_t bank);
};

} // namespace flash_reviver
