// AT91SAM9G20 units: reset controller, external bus interface, 32-bit SDRAM and
// parallel NOR chip select set up from the host, hardware ID from port C.
#pragma once

#include "chip/Hardware.h"

namespace flash_reviver {

class At91Hardware : public Hardware {
public:
    static constexpr uint32_t kChipIdRegister = 0xFFFFF240; // DBGU_CIDR
    static constexpr uint32_t kChipId = 0x019905A0;

    static constexpr uint32_t kSdramAddress = 0x20000000;    // EBI chip select 1
    static constexpr uint32_t kAppletAddress = 0x200000;     // internal SRAM
    static constexpr uint32_t kNorFlashAddress = 0x10000000; // EBI chip select 0

    // Reset controller.
    static constexpr uint32_t RSTC_MR = 0xFFFFFD08;
    static constexpr uint32_t RSTC_MR_VALUE = 0xA5000D01; // key, user reset, ERSTL 13

    // Bus matrix chip-select assignment.
    static constexpr uint32_t EBI_CSA = 0xFFFFEF1C;
    static constexpr uint32_t EBI_CSA_CS1_SDRAMC = 0x2;
    static constexpr uint32_t EBI_CSA_VDDIOM_3V3 = 0x10000;

    // Port C PIO controller and the peripheral clock enable.
    static constexpr uint32_t PIOC_PER = 0xFFFFF800;
    static constexpr uint32_t PIOC_PDR = 0xFFFFF804;
    static constexpr uint32_t PIOC_PDSR = 0xFFFFF83C;
    static constexpr uint32_t PIOC_PUDR = 0xFFFFF860;
    static constexpr uint32_t PIOC_ASR = 0xFFFFF870;
    static constexpr uint32_t PMC_PCER = 0xFFFFFC10;
    static constexpr uint32_t PIOC_DATA_HIGH = 0xFFFF0000; // PC16-PC31: D16-D31
    static constexpr uint32_t PIOC_PC2 = 0x04;
    static constexpr uint32_t PIOC_PC5 = 0x20;
    static constexpr uint32_t PMC_PID_PIOC = 0x10;

    // SDRAM controller.
    static constexpr uint32_t SDRAMC_MR = 0xFFFFEA00;
    static constexpr uint32_t SDRAMC_TR = 0xFFFFEA04;
    static constexpr uint32_t SDRAMC_CR = 0xFFFFEA08;
    static constexpr uint32_t SDRAMC_MDR = 0xFFFFEA24;
    static constexpr uint32_t SDRAMC_CR_STANDARD = 0x96338379;  // TWR 3, TRC 8, TXSR 9
    static constexpr uint32_t SDRAMC_CR_LOW_POWER = 0xF633A279; // TWR 2, TRC 10, TXSR 15
    static constexpr uint32_t SDRAMC_MDR_SDRAM = 0;
    static constexpr uint32_t SDRAMC_MDR_LPSDRAM = 1;
    static constexpr uint32_t SDRAMC_MODE_NORMAL = 0;
    static constexpr uint32_t SDRAMC_MODE_NOP = 1;
    static constexpr uint32_t SDRAMC_MODE_PRECHARGE = 2;
    static constexpr uint32_t SDRAMC_MODE_LOAD_MODE = 3;
    static constexpr uint32_t SDRAMC_MODE_REFRESH = 4;
    static constexpr uint32_t SDRAMC_TR_VALUE = 0x150; // 336 cycles
    static constexpr uint32_t SDRAM_REFRESH_CYCLES = 7;
    static constexpr uint32_t SDRAM_POWER_UP_DELAY_US = 200;
    static constexpr uint32_t SDRAM_PRECHARGE_DELAY_US = 1000;

    // Static memory controller, chip select 0.
    static constexpr uint32_t SMC_SETUP0 = 0xFFFFEC00;
    static constexpr uint32_t SMC_PULSE0 = 0xFFFFEC04;
    static constexpr uint32_t SMC_CYCLE0 = 0xFFFFEC08;
    static constexpr uint32_t SMC_MODE0 = 0xFFFFEC0C;
    static constexpr uint32_t SMC_SETUP0_VALUE = 0x02040204;
    static constexpr uint32_t SMC_PULSE0_VALUE = 0x0A080A08;
    static constexpr uint32_t SMC_CYCLE0_VALUE = 0x00100010;
    static constexpr uint32_t SMC_MODE0_VALUE = 0x00011103;
    static constexpr uint16_t NOR_CMD_READ_ARRAY = 0x00FF;

    explicit At91Hardware(SambaLink& samba) : Hardware(samba) {}

    static bool probe(SambaLink& samba);

    ErrorCode determineFlashConfig(bool preferNor, bool preferSpi, FlashConfig& out) override;
    uint32_t sdramAddress() const override { return kSdramAddress; }
    uint32_t appletAddress() const override { return kAppletAddress; }
    uint32_t norFlashAddress() const override { return kNorFlashAddress; }
    const uint8_t* appletData() const override;
    uint32_t appletSize() const override;
    ~At91Hardware() override = default;
    ErrorCode initHardware() override;
    ErrorCode getHardwareId(uint8_t& id) override;

    // The flash choice for a board's feature flags: the one flash the board has,
    // else the preference; out is written only on success.
    static ErrorCode chooseFlashConfig(uint32_t featureFlags, bool preferNor, bool preferSpi,
                                       FlashConfig& out);

    // The steps of initHardware.
    ErrorCode initRstc();
    ErrorCode initEbi(bool lowPower);
    ErrorCode initSdram(bool lowPower);
    ErrorCode initNorFlash();
};

} // namespace flash_reviver
