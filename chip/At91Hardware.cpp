// AT91SAM9G20 bring-up, hardware ID and flash choice, all through the monitor link.
#include "chip/At91Hardware.h"

#include "chip/applet/applet_images.h"

#include "base/diag_api.h"
#include "link/samba_link.h"
#include "platform/sleep.h"

#define AT91_LOG(level, ...) ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, (level), 0, 0, __VA_ARGS__)

namespace flash_reviver {

namespace {

// The hardware ID straps: PC0-PC3 give bits 0-3, PC5-PC7 bits 4-6; PC4 is not one.
uint8_t hardwareIdFromPins(uint32_t pins)
{
    // Bits 0-3 pass straight through and bits 5-7 shift down one place, so PC4 lands on bit 3 and
    // is masked off; for example, pins 0xE5 give (0x72 & 0x70) | 0x05 = 0x75.
    return static_cast<uint8_t>(((pins >> 1) & 0x70) | (pins & 0x0F));
}

} // namespace

bool At91Hardware::probe(SambaLink& samba)
{
    AT91_LOG(DIAG_LOG_DBG, "Probing for AT91SAM9G20 device");
    uint32_t revision = 0;
    // A failed read of the ID register also returns false, so a link error looks the same as a
    // different chip.
    if (!matchChipId(samba, kChipIdRegister, kChipId, revision))
        return false;
    AT91_LOG(DIAG_LOG_INF, "Detected AT91SAM9G20 device, version: 0x%x", revision);
    return true;
}

ErrorCode At91Hardware::determineFlashConfig(bool preferNor, bool preferSpi, FlashConfig& out)
{
    FeatureRecord features;
    // The feature record is fetched before anything is chosen, so a failed lookup returns its code
    // and out stays as it was.
    const ErrorCode rc = getFeatures(features);
    if (rc != ZR_OK)
        return rc;
    return chooseFlashConfig(features.feature_flags, preferNor, preferSpi, out);
}

ErrorCode At91Hardware::chooseFlashConfig(uint32_t featureFlags, bool preferNor, bool preferSpi,
                                          FlashConfig& out)
{
    const bool hasNor = (featureFlags & FEATURE_NOR_FLASH) != 0;
    const bool hasSpi = (featureFlags & FEATURE_SPI_FLASH) != 0;
    AT91_LOG(DIAG_LOG_INF, "Flash devices on this hardware NOR:%s SPI:%s\n", hasNor ? "yes" : "no",
             hasSpi ? "yes" : "no");

    bool useSpi;
    // A board with exactly one flash decides the case and both preferences are ignored. For
    // example, flags with only the SPI bit give SPI even when preferNor is set.
    if (hasNor != hasSpi) {
        useSpi = hasSpi;
    } else if (preferNor && preferSpi) {
        AT91_LOG(DIAG_LOG_ERR, "cannot prefer NOR (-N) and SPI (-S) flash at the same time\n");
        return FR_ERR_INVALID_ARGUMENT;
    } else if (preferNor || preferSpi) {
        useSpi = preferSpi;
    } else {
        // hasNor equals hasSpi here, so hasNor true means the board reports both flashes and false
        // means it reports none.
        if (hasNor)
            AT91_LOG(DIAG_LOG_ERR,
                     "cannot decide between NOR (-N) and SPI (-S) flash, choose an option\n");
        else
            AT91_LOG(DIAG_LOG_ERR, "no flash found, choose NOR (-N) and SPI (-S) to force one\n");
        return FR_ERR_INVALID_ARGUMENT;
    }

    // known is false only on the preference path of a board with neither bit, which logs
    // "Forcing"; with no flash and preferSpi set, it logs "Forcing SPI flash".
    const bool known = (featureFlags & (FEATURE_NOR_FLASH | FEATURE_SPI_FLASH)) != 0;
    AT91_LOG(DIAG_LOG_INF, "%s %s flash\n", known ? "Using" : "Forcing", useSpi ? "SPI" : "NOR");

    if (useSpi) {
        // flags is overwritten whole, so the program and read-back bits are left clear; reserved
        // is never written.
        out.flags = FLASH_FLAG_SPI;
        out.erase_block_size = SPI_ERASE_BLOCK_SIZE;
        out.erase_block_count = SPI_ERASE_BLOCK_COUNT;
    } else {
        out.flags = 0;
        out.erase_block_size = NOR_ERASE_BLOCK_SIZE;
        out.erase_block_count = NOR_ERASE_BLOCK_COUNT;
    }
    return ZR_OK;
}

const uint8_t* At91Hardware::appletData() const
{
    return at91_applet;
}

uint32_t At91Hardware::appletSize() const
{
    return at91_applet_size;
}

ErrorCode At91Hardware::initHardware()
{
    AT91_LOG(DIAG_LOG_DBG, "Initializing Hardware");
    FeatureRecord features;
    // The features come first because the partition type decides the low-power timings used by the
    // EBI and SDRAM steps.
    ErrorCode rc = getFeatures(features);
    if (rc != ZR_OK)
        return rc;
    // Order matters: the EBI step assigns chip select 1 to the SDRAM controller and hands over the
    // upper data lines before the SDRAM controller is programmed.
    if ((rc = initRstc()) != ZR_OK)
        return rc;
    const bool lowPower = features.partition_type == PARTITION_TYPE_LOW_POWER;
    if ((rc = initEbi(lowPower)) != ZR_OK)
        return rc;
    if ((rc = initSdram(lowPower)) != ZR_OK)
        return rc;
    // The static memory timings and read-array command are sent only when the board reports NOR
    // flash.
    if ((features.feature_flags & FEATURE_NOR_FLASH) != 0)
        return initNorFlash();
    return ZR_OK;
}

ErrorCode At91Hardware::initRstc()
{
    AT91_LOG(DIAG_LOG_DBG, "Initializing Reset Controller");
    return link->writeWord(RSTC_MR, RSTC_MR_VALUE);
}

ErrorCode At91Hardware::initEbi(bool lowPower)
{
    AT91_LOG(DIAG_LOG_DBG, "Initializing External Bus Interface");
    uint32_t csa = 0;
    // Read-modify-write keeps the other chip-select assignment bits as they were.
    ErrorCode rc = link->readWord(EBI_CSA, csa);
    if (rc != ZR_OK)
        return rc;
    csa |= EBI_CSA_CS1_SDRAMC;
    // On low-power partitions the 3.3 V VDDIOM bit is not set, leaving whatever the register
    // already held.
    if (!lowPower)
        csa |= EBI_CSA_VDDIOM_3V3;
    if ((rc = link->writeWord(EBI_CSA, csa)) != ZR_OK)
        return rc;
    // Disabling PIO control first, then selecting peripheral A, gives PC16-PC31 to the external
    // bus as data lines D16-D31.
    if ((rc = link->writeWord(PIOC_PDR, PIOC_DATA_HIGH)) != ZR_OK)
        return rc;
    return link->writeWord(PIOC_ASR, PIOC_DATA_HIGH);
}

ErrorCode At91Hardware::initSdram(bool lowPower)
{
    AT91_LOG(DIAG_LOG_DBG, "Initializing SDRAM Controller");
    ErrorCode rc = link->writeWord(SDRAMC_CR, lowPower ? SDRAMC_CR_LOW_POWER : SDRAMC_CR_STANDARD);
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SDRAMC_MDR, lowPower ? SDRAMC_MDR_LPSDRAM : SDRAMC_MDR_SDRAM)) !=
        ZR_OK)
        return rc;
    // The configuration and memory-device type must be in place before the power-up pause and the
    // first command.
    zr_usleep(SDRAM_POWER_UP_DELAY_US);

    // Each mode written to SDRAMC_MR takes effect through the following write into SDRAM, so every
    // mode change is paired with a store to the memory.
    if ((rc = link->writeWord(SDRAMC_MR, SDRAMC_MODE_NOP)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(kSdramAddress, 0)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SDRAMC_MR, SDRAMC_MODE_PRECHARGE)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(kSdramAddress, 0)) != ZR_OK)
        return rc;
    zr_usleep(SDRAM_PRECHARGE_DELAY_US);

    if ((rc = link->writeWord(SDRAMC_MR, SDRAMC_MODE_REFRESH)) != ZR_OK)
        return rc;
    for (uint32_t i = 0; i < SDRAM_REFRESH_CYCLES; ++i) {
        // Seven refresh writes, each to its own word: i = 0 writes 0 at 0x20000004 and i = 6
        // writes 6 at 0x2000001C.
        if ((rc = link->writeWord(kSdramAddress + 4 + 4 * i, i)) != ZR_OK)
            return rc;
    }

    if ((rc = link->writeWord(SDRAMC_MR, SDRAMC_MODE_LOAD_MODE)) != ZR_OK)
        return rc;
    // The mode register is loaded by this write; then the refresh rate is set and normal mode is
    // entered, with a last write issuing it.
    if ((rc = link->writeWord(kSdramAddress + 0x24, 0x12345678)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SDRAMC_TR, SDRAMC_TR_VALUE)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SDRAMC_MR, SDRAMC_MODE_NORMAL)) != ZR_OK)
        return rc;
    return link->writeWord(kSdramAddress + 0x28, 0x23456789);
}

ErrorCode At91Hardware::initNorFlash()
{
    AT91_LOG(DIAG_LOG_DBG, "Initializing NOR Flash");
    ErrorCode rc = link->writeWord(SMC_SETUP0, SMC_SETUP0_VALUE);
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SMC_PULSE0, SMC_PULSE0_VALUE)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SMC_CYCLE0, SMC_CYCLE0_VALUE)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(SMC_MODE0, SMC_MODE0_VALUE)) != ZR_OK)
        return rc;
    // A halfword write to the flash base puts the NOR device in read-array mode once chip select 0
    // has its timings.
    return link->writeHalf(kNorFlashAddress, NOR_CMD_READ_ARRAY);
}

ErrorCode At91Hardware::getHardwareId(uint8_t& id)
{
    AT91_LOG(DIAG_LOG_DBG, "Reading Hardware ID");
    // PC5 is put under PIO control and the pull-up on PC2 is disabled. The PIOC clock is then
    // enabled so that PDSR reflects the pins; id is set only after the read succeeds.
    ErrorCode rc = link->writeWord(PIOC_PER, PIOC_PC5);
    if (rc != ZR_OK)
        return rc;
    if ((rc = link->writeWord(PIOC_PUDR, PIOC_PC2)) != ZR_OK)
        return rc;
    if ((rc = link->writeWord(PMC_PCER, PMC_PID_PIOC)) != ZR_OK)
        return rc;
    uint32_t pins = 0;
    if ((rc = link->readWord(PIOC_PDSR, pins)) != ZR_OK)
        return rc;
    id = hardwareIdFromPins(pins);
    return ZR_OK;
}

} // namespace flash_reviver
