// SAMA5D3 recognition, bring-up, hardware ID and flash choice, all through the
// monitor link.
#include "chip/SamA5D3Hardware.h"

#include "base/diag_api.h"
#include "chip/reg_access.h"
#include "link/samba_link.h"
#include "platform/sleep.h"

namespace flash_reviver {

#define SAMA5D3_LOG(level, ...) ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, (level), 0, 0, __VA_ARGS__)

bool SamA5D3Hardware::probe(SambaLink& samba)
{
    SAMA5D3_LOG(DIAG_LOG_DBG, "Probing for SAMA5D3 device");
    uint32_t revision = 0;
    // The revision is only filled in and logged when the ID matches; a mismatch returns false
    // without any message.
    if (!matchChipId(samba, kChipIdRegister, kChipId, revision))
        return false;
    SAMA5D3_LOG(DIAG_LOG_INF, "Detected SAMA5D3 device, version: 0x%x", revision);
    return true;
}

// Both preferences are ignored: this chip always gets SPI flash with the fixed erase block size
// and count, and the call cannot fail.
ErrorCode SamA5D3Hardware::determineFlashConfig(bool, bool, FlashConfig& out)
{
    out.flags = FLASH_FLAG_SPI;
    out.erase_block_size = SPI_ERASE_BLOCK_SIZE;
    out.erase_block_count = SPI_ERASE_BLOCK_COUNT;
    return ZR_OK;
}

ErrorCode SamA5D3Hardware::initHardware()
{
    SAMA5D3_LOG(DIAG_LOG_DBG, "Initializing Hardware");
    // Order matters: the debug unit's baud-rate divisor counts master-clock periods, so it is
    // rewritten only after the clock has moved, and DDR setup runs last, on the new clock. The
    // first failure ends bring-up with its code.
    ErrorCode rc = initClocks();
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->writeWord(DBGU_BRGR, DBGU_BRGR_VALUE)) != ZR_OK)
        return rc;
    return initDdr();
}

ErrorCode SamA5D3Hardware::initClocks()
{
    // The prescaler field is cleared, then the MDIV and PLLADIV2 bits are set to PMC_MCKR_MDIV_4.
    // None of this runs when CKGR_PLLAR already holds CKGR_PLLAR_VALUE, because sama5ClockInit
    // then returns after its first read.
    const Sama5ClockSettings settings = {
        CKGR_PLLAR, PMC_MCKR, PMC_SR, PMC_PLLICPR, CKGR_PLLAR_VALUE, PMC_PLLICPR_VALUE,
        {{PMC_MCKR_PRES_MASK, 0}, {PMC_MCKR_DIVIDER_MASK, PMC_MCKR_MDIV_4}}, 2, kPmcPollReads,
    };
    return sama5ClockInit(*link, settings);
}

ErrorCode SamA5D3Hardware::ddrCommand(uint32_t command, uint32_t bank)
{
    // Binds the shared DDR2 command helper to this chip's controller layout in kDdr2.
    return ddr2Command(*link, kDdr2, command, bank);
}

ErrorCode SamA5D3Hardware::initDdr()
{
    SAMA5D3_LOG(DIAG_LOG_DBG, "Initializing DDR-SDRAM Controller");
    const Ddr2Settings settings = {
        PMC_SCER, PMC_SCER_DDRCK, PMC_PCER1, PMC_PID_MPDDRC,
        MPDDRC_IO_CALIBR_VALUE, MPDDRC_MD_VALUE, MPDDRC_CR_VALUE,
        MPDDRC_TPR0_VALUE, MPDDRC_TPR1_VALUE, MPDDRC_TPR2_VALUE,
        MPDDRC_RTR_VALUE, kDdrSettlePauseUs,
    };
    ErrorCode rc = ddr2Init(*link, kDdr2, settings);
    if (rc != ZR_OK)
        return rc;
    // Reached only when ddr2Init succeeded; nothing in this loop can change the result.
    for (uint32_t address : kDdrClosingReads) {
        uint32_t ignored = 0;
        (void)link->readWord(address, ignored); // neither value nor failure matters here
    }
    return ZR_OK;
}

uint8_t SamA5D3Hardware::hardwareIdFromPins(uint32_t e)
{
    // Each strap pin fills one bit: PE10 the top bit, then PE7, PE11, PE15, PE13, PE6, PE5, and
    // PE3 in bit 0. These are exactly the pins in kStrapPins.
    return static_cast<uint8_t>(pinLevel(e, 10) << 7 | pinLevel(e, 7) << 6 | pinLevel(e, 11) << 5 |
                                pinLevel(e, 15) << 4 | pinLevel(e, 13) << 3 | pinLevel(e, 6) << 2 |
                                pinLevel(e, 5) << 1 | pinLevel(e, 3));
}

ErrorCode SamA5D3Hardware::getHardwareId(uint8_t& id)
{
    SAMA5D3_LOG(DIAG_LOG_DBG, "Reading Hardware ID");
    // The port's peripheral clock is enabled before the pins are read; without it the data status
    // register does not follow the pins.
    ErrorCode rc = link->writeWord(PMC_PCER0, PMC_PID_PIOE);
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->writeWord(PIOE_PER, kStrapPins)) != ZR_OK)
        return rc;
    uint32_t e = 0;
    if ((rc = link->readWord(PIOE_PDSR, e)) != ZR_OK)
        return rc;
    // id is written only here, so on any failure the caller's value is left as it was.
    id = hardwareIdFromPins(e);
    return ZR_OK;
}

} // namespace flash_reviver
