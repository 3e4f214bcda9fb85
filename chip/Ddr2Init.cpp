// DDR2 power-up through the MPDDRC: NOPs, precharge, extended mode registers
// 2, 3 and 1, DLL reset, mode register, refreshes, OCD default and exit, and
// normal mode.
#include "chip/Ddr2Init.h"

#include "chip/reg_access.h"
#include "link/samba_link.h"
#include "platform/sleep.h"

namespace flash_reviver {

ErrorCode ddr2Command(SambaLink& link, const Ddr2Layout& layout, uint32_t command, uint32_t bank)
{
    // The mode goes in first; the following write to the memory issues it.
    ErrorCode rc = link.writeWord(layout.mpddrcBase + MPDDRC_MR, command);
    if (rc != ZR_OK)
        return rc;
    // The bank number sits above the address bits; with the SAMA5D2 layout, bank 2 gives
    // 0x20000000 | (2 << 24) = 0x22000000.
    if ((rc = link.writeWord(layout.memoryBase | (bank << layout.bankShift), 0)) != ZR_OK)
        return rc;
    // The pause is skipped when either write fails, since the function returns first.
    zr_usleep(DDR_COMMAND_PAUSE_US);
    return ZR_OK;
}

namespace {

// One step of the power-up: a command to a bank, a change of MPDDRC_CR, or a pause.
struct PowerUpStep {
    enum Kind { Command, SetControl, ClearControl, Pause } kind;
    uint32_t value; // command, MPDDRC_CR bits or microseconds
    uint32_t bank;
};

// The steps run strictly in this order; bank matters only for Command steps and value is read by
// every kind.
constexpr PowerUpStep kPowerUp[] = {
    {PowerUpStep::Command, DDR_CMD_NOP, 0},
    {PowerUpStep::Pause, DDR_POWER_UP_PAUSE_US, 0},
    {PowerUpStep::Command, DDR_CMD_NOP, 0},
    {PowerUpStep::Command, DDR_CMD_PRECHARGE_ALL, 0},
    {PowerUpStep::Command, DDR_CMD_EXT_LOAD_MODE, 2},
    {PowerUpStep::Command, DDR_CMD_EXT_LOAD_MODE, 3},
    {PowerUpStep::Command, DDR_CMD_EXT_LOAD_MODE, 1},
    {PowerUpStep::Pause, DDR_EMR_PAUSE_US, 0},
    {PowerUpStep::SetControl, MPDDRC_CR_DLL_RESET, 0},
    {PowerUpStep::Command, DDR_CMD_LOAD_MODE, 0},
    {PowerUpStep::Command, DDR_CMD_PRECHARGE_ALL, 0},
    {PowerUpStep::Command, DDR_CMD_AUTO_REFRESH, 0},
    {PowerUpStep::Command, DDR_CMD_AUTO_REFRESH, 0},
    {PowerUpStep::ClearControl, MPDDRC_CR_DLL_RESET, 0},
    {PowerUpStep::Command, DDR_CMD_LOAD_MODE, 0},
    {PowerUpStep::SetControl, MPDDRC_CR_OCD_MASK, 0}, // OCD default calibration
    {PowerUpStep::Pause, DDR_OCD_PAUSE_US, 0},
    {PowerUpStep::Command, DDR_CMD_EXT_LOAD_MODE, 1},
    {PowerUpStep::ClearControl, MPDDRC_CR_OCD_MASK, 0}, // OCD calibration exit
    {PowerUpStep::Pause, DDR_OCD_PAUSE_US, 0},
    {PowerUpStep::Command, DDR_CMD_EXT_LOAD_MODE, 1},
    {PowerUpStep::Command, DDR_CMD_NORMAL, 0},
};

} // namespace

ErrorCode ddr2PowerUp(SambaLink& link, const Ddr2Layout& layout)
{
    const uint32_t control = layout.mpddrcBase + MPDDRC_CR;
    for (const PowerUpStep& step : kPowerUp) {
        ErrorCode rc = ZR_OK;
        switch (step.kind) {
        case PowerUpStep::Command: rc = ddr2Command(link, layout, step.value, step.bank); break;
        // Both control kinds go through the same modifyWord call on MPDDRC_CR, with the bits in
        // the last argument for SetControl and in the one before it for ClearControl.
        case PowerUpStep::SetControl: rc = modifyWord(link, control, 0, step.value); break;
        case PowerUpStep::ClearControl: rc = modifyWord(link, control, step.value, 0); break;
        // A pause cannot fail, so rc stays ZR_OK for it.
        case PowerUpStep::Pause: zr_usleep(step.value); break;
        }
        if (rc != ZR_OK)
            return rc;
    }
    // After normal mode is selected, one more write to the first memory word issues it, as every
    // command in the table is issued.
    return link.writeWord(layout.memoryBase, 0);
}

ErrorCode ddr2Init(SambaLink& link, const Ddr2Layout& layout, const Ddr2Settings& settings)
{
    const uint32_t base = layout.mpddrcBase;
    // The DDR clock and the controller's peripheral clock are enabled before its registers are
    // written, and all controller settings are in place before the power-up starts.
    const struct {
        uint32_t address;
        uint32_t value;
    } setup[] = {
        {settings.pmcScer, settings.ddrClock},
        {settings.pmcPcer, settings.mpddrcPid},
        {base + MPDDRC_IO_CALIBR, settings.ioCalibr},
        {base + MPDDRC_MD, settings.md},
        {base + MPDDRC_CR, settings.cr},
        {base + MPDDRC_TPR0, settings.tpr0},
        {base + MPDDRC_TPR1, settings.tpr1},
        {base + MPDDRC_TPR2, settings.tpr2},
    };
    for (const auto& w : setup) {
        const ErrorCode rc = link.writeWord(w.address, w.value);
        if (rc != ZR_OK)
            return rc;
    }
    ErrorCode rc = ddr2PowerUp(link, layout);
    if (rc != ZR_OK)
        return rc;
    // The refresh rate is written only after the power-up sequence, then the chip-specific settle
    // pause follows.
    if ((rc = link.writeWord(base + MPDDRC_RTR, settings.rtr)) != ZR_OK)
        return rc;
    zr_usleep(settings.settlePauseUs);
    return ZR_OK;
}

} // namespace flash_reviver
