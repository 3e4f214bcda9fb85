// SAMA5D2 recognition, bring-up, hardware ID and flash choice, all through the
// monitor link.
#include "chip/SamA5D2Hardware.h"

#include "base/diag_api.h"
#include "chip/reg_access.h"
#include "link/samba_link.h"
#include "platform/sleep.h"

namespace flash_reviver {

#define SAMA5D2_LOG(level, ...) ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, (level), 0, 0, __VA_ARGS__)

bool SamA5D2Hardware::probe(SambaLink& samba)
{
    SAMA5D2_LOG(DIAG_LOG_DBG, "Probing for SAMA5D2 device");
    uint32_t revision = 0;
    if (!matchChipId(samba, kChipIdRegister, kChipId, revision))
        return false;
    SAMA5D2_LOG(DIAG_LOG_INF, "Detected SAMA5D2 device, version: 0x%x", revision);
    return true;
}

// Both preferences and the board's features are ignored; this always selects SPI flash and cannot
// fail. reserved is left untouched.
ErrorCode SamA5D2Hardware::determineFlashConfig(bool, bool, FlashConfig& out)
{
    out.flags = FLASH_FLAG_SPI;
    out.erase_block_size = SPI_ERASE_BLOCK_SIZE;
    out.erase_block_count = SPI_ERASE_BLOCK_COUNT;
    return ZR_OK;
}

ErrorCode SamA5D2Hardware::initHardware()
{
    SAMA5D2_LOG(DIAG_LOG_DBG, "Initializing Hardware");
    // Clocks, bus matrix, DDR and the boot fuse run in that order, and the first failing step's
    // code is returned.
    ErrorCode rc = initClocks();
    if (rc != ZR_OK)
        return rc;
    if ((rc = initMatrix()) != ZR_OK)
        return rc;
    if ((rc = initDdr()) != ZR_OK)
        return rc;
    return checkBootFuse();
}

ErrorCode SamA5D2Hardware::initClocks()
{
    // The values follow the field order of Sama5ClockSettings; kPmcPollReads bounds how many
    // PMC_SR reads are made while waiting.
    const Sama5ClockSettings settings = {
        CKGR_PLLAR, PMC_MCKR, PMC_SR, PMC_PLLICPR, CKGR_PLLAR_VALUE, PMC_PLLICPR_VALUE,
        {{0, PMC_MCKR_DIVIDERS}}, 1, kPmcPollReads,
    };
    return sama5ClockInit(*link, settings);
}

ErrorCode SamA5D2Hardware::initMatrix()
{
    // Slaves 3 through 9 inclusive, seven in all, get three security writes each at stride 4;
    // slave 3's SSR is at 0xF001820C.
    for (uint32_t slave = kMatrixFirstSlave; slave <= kMatrixLastSlave; ++slave) {
        ErrorCode rc = link->writeWord(MATRIX_SSR0 + 4 * slave, MATRIX_SSR_VALUE);
        if (rc != ZR_OK)
            return rc;
        if ((rc = link->writeWord(MATRIX_SASSR0 + 4 * slave, MATRIX_SASSR_VALUE)) != ZR_OK)
            return rc;
        if ((rc = link->writeWord(MATRIX_SRTSR0 + 4 * slave, MATRIX_SRTSR_VALUE)) != ZR_OK)
            return rc;
    }
    return ZR_OK;
}

ErrorCode SamA5D2Hardware::ddrCommand(uint32_t command, uint32_t bank)
{
    return ddr2Command(*link, kDdr2, command, bank);
}

ErrorCode SamA5D2Hardware::initDdr()
{
    SAMA5D2_LOG(DIAG_LOG_DBG, "Initializing DDR-SDRAM Controller");
    const Ddr2Settings settings = {
        PMC_SCER, PMC_SCER_DDRCK, PMC_PCER0, PMC_PID_MPDDRC,
        MPDDRC_IO_CALIBR_VALUE, MPDDRC_MD_VALUE, MPDDRC_CR_VALUE,
        MPDDRC_TPR0_VALUE, MPDDRC_TPR1_VALUE, MPDDRC_TPR2_VALUE,
        MPDDRC_RTR_VALUE, kDdrSettlePauseUs,
    };
    return ddr2Init(*link, kDdr2, settings);
}

ErrorCode SamA5D2Hardware::checkBootFuse()
{
    uint32_t fuses = 0;
    ErrorCode rc = link->readWord(SFC_DR16, fuses);
    if (rc != ZR_OK)
        return rc;
    // When the fuse bit is already set, nothing is written.
    if ((fuses & kBootFuse) != 0) {
        SAMA5D2_LOG(DIAG_LOG_DBG, "External memory boot fuse is enabled");
        return ZR_OK;
    }
    SAMA5D2_LOG(DIAG_LOG_WRN, "External memory boot fuse is disabled; enabling ...");
    // The key goes to SFC_KR first, then DR16 is written with only the boot fuse bit.
    if ((rc = link->writeWord(SFC_KR, SFC_KR_KEY)) != ZR_OK)
        return rc;
    return link->writeWord(SFC_DR16, kBootFuse);
}

uint8_t SamA5D2Hardware::hardwareIdFromPins(uint32_t b, uint32_t c, uint32_t d)
{
    // Bits 7 down to 0 come from PD23, PC5, PB10, PC6, PB8, PB9, PB6 and PB7, in that order.
    return static_cast<uint8_t>(pinLevel(d, 23) << 7 | pinLevel(c, 5) << 6 | pinLevel(b, 10) << 5 |
                                pinLevel(c, 6) << 4 | pinLevel(b, 8) << 3 | pinLevel(b, 9) << 2 |
                                pinLevel(b, 6) << 1 | pinLevel(b, 7));
}

ErrorCode SamA5D2Hardware::getHardwareId(uint8_t& id)
{
    SAMA5D2_LOG(DIAG_LOG_DBG, "Reading Hardware ID");
    // The PIO clock is enabled first. Each CFGR write then follows the MSKR write that names its
    // group's strap pins, making them inputs with pull-ups.
    const struct {
        uint32_t address;
        uint32_t value;
    } setup[] = {
        {PMC_PCER0, PMC_PID_PIO},
        {PIO_MSKR1, kStrapPinsB},
        {PIO_CFGR1, PIO_CFGR_INPUT_PULLUP},
        {PIO_MSKR2, kStrapPinsC},
        {PIO_CFGR2, PIO_CFGR_INPUT_PULLUP},
        {PIO_MSKR3, kStrapPinsD},
        {PIO_CFGR3, PIO_CFGR_INPUT_PULLUP},
    };
    for (const auto& w : setup) {
        const ErrorCode rc = link->writeWord(w.address, w.value);
        if (rc != ZR_OK)
            return rc;
    }
    // All three groups are read before id is set, so any failed read leaves id unchanged.
    uint32_t b = 0, c = 0, d = 0;
    ErrorCode rc = link->readWord(PIO_PDSR1, b);
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->readWord(PIO_PDSR2, c)) != ZR_OK)
        return rc;
    if ((rc = link->readWord(PIO_PDSR3, d)) != ZR_OK)
        return rc;
    id = hardwareIdFromPins(b, c, d);
    return ZR_OK;
}

} // namespace flash_reviver
