/*
 * Moves a SAMA5 chip's master clock onto PLLA by single monitor reads and writes. The caller's
 * settings supply the addresses, values and divider steps, so one sequence serves both chips. Each
 * PMC_SR wait is bounded by a read count, not by time.
 */
#include "chip/Sama5Clocks.h"

#include "base/diag_api.h"
#include "chip/reg_access.h"
#include "link/samba_link.h"

namespace flash_reviver {

ErrorCode sama5ClockInit(SambaLink& link, const Sama5ClockSettings& s)
{
    uint32_t plla = 0;
    ErrorCode rc = link.readWord(s.ckgrPllar, plla);
    if (rc != ZR_OK)
        return rc;
    if (plla == s.pllarValue)
        return ZR_OK; // set up already, by the boot ROM or an earlier run
    // Parking the master clock on the main clock first keeps the chip off PLLA while PLLA is
    // reprogrammed and relocks.
    if ((rc = modifyWord(link, s.pmcMckr, PMC_MCKR_CSS_MASK, PMC_MCKR_CSS_MAIN)) != ZR_OK)
        return rc;
    if ((rc = link.writeWord(s.ckgrPllar, s.pllarValue)) != ZR_OK)
        return rc;
    if ((rc = pollBitsSet(link, s.pmcSr, PMC_SR_LOCKA, s.pollReads)) != ZR_OK) {
        // Only a timeout gets a log line; a link error passes up without one.
        if (rc == FR_ERR_TIMEOUT)
            ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0, "PLLA not locked after %u reads of PMC_SR",
                        s.pollReads);
        return rc;
    }
    if ((rc = link.writeWord(s.pmcPllicpr, s.pllicprValue)) != ZR_OK)
        return rc;
    // The dividers change in the given order while the master clock still runs from the main
    // clock.
    for (uint32_t i = 0; i < s.dividerCount; ++i) {
        if ((rc = modifyWord(link, s.pmcMckr, s.dividers[i].clearBits, s.dividers[i].setBits)) != ZR_OK)
            return rc;
    }
    if ((rc = modifyWord(link, s.pmcMckr, PMC_MCKR_CSS_MASK, PMC_MCKR_CSS_PLLA)) != ZR_OK)
        return rc;
    rc = pollBitsSet(link, s.pmcSr, PMC_SR_MCKRDY, s.pollReads);
    if (rc == FR_ERR_TIMEOUT)
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0, "Master clock not ready after %u reads of PMC_SR",
                    s.pollReads);
    return rc;
}

} // namespace flash_reviver
