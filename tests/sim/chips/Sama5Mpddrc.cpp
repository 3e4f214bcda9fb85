/*
 * Turns CR, MR and RTR writes into power-up events and matches each one against kPowerUp in order.
 * Once the whole table has been matched, a nonzero RTR write enables the DDR memory. Writes made
 * while the DDR system clock or the controller's peripheral clock is off, or after ready, only
 * land in the registers.
 */
#include "tests/sim/chips/Sama5Mpddrc.h"

namespace sim {

namespace {

// The DDR2 power-up as the controller sees it after its configuration.
using E = Sama5Mpddrc::Event;
constexpr E kPowerUp[] = {
    E::Nop,         E::Nop,       E::Precharge,   E::ExtLoadMode, E::ExtLoadMode, E::ExtLoadMode,
    E::DllOn,       E::LoadMode,  E::Precharge,   E::AutoRefresh, E::AutoRefresh, E::DllOff,
    E::LoadMode,    E::OcdDefault, E::ExtLoadMode, E::OcdExit,    E::ExtLoadMode, E::Normal,
};
constexpr size_t kPowerUpSteps = sizeof(kPowerUp) / sizeof(kPowerUp[0]);

} // namespace

Sama5Mpddrc::Sama5Mpddrc(uint32_t base, std::shared_ptr<Sama5Clocks> clocks,
                         uint32_t peripheralId, Memory& ddr)
    : StoredRegisters("MPDDRC", base, kSize), clocks_(std::move(clocks)),
      peripheralId_(peripheralId), ddr_(ddr)
{
    preset(CR, kCrReset);
    ddr_.setEnabled(false);
}

void Sama5Mpddrc::step(Event e)
{
    // A matching event advances progress only while the table is unfinished; once progress reaches
    // kPowerUpSteps, every further event restarts the count.
    if (progress_ < kPowerUpSteps && kPowerUp[progress_] == e) {
        ++progress_;
        return;
    }
    // A mismatched Nop restarts at 1 because the table's first event is a Nop; any other mismatch
    // restarts at 0.
    progress_ = (e == Nop) ? 1 : 0;
}

bool Sama5Mpddrc::writeHook(uint32_t offset, uint32_t value)
{
    if (ready_)
        return false;
    const bool clocked =
        clocks_->systemOn(Sama5Clocks::kDdrClock) && clocks_->peripheralOn(peripheralId_);
    if (!clocked)
        return false; // the registers take the value, the memory sees nothing
    switch (offset) {
    case CR: {
        const uint32_t changed = stored(CR) ^ value;
        // Changing any CR bit outside the DLL reset and OCD fields starts the sequence over.
        // configured_ is only computed here, so MD must select DDR2 before that CR write.
        if ((changed & ~(kCrDllReset | kCrOcdMask)) != 0) {
            configured_ = (stored(MD) & kMdTypeMask) == kMdTypeDdr2;
            progress_ = 0;
        } else if ((changed & kCrDllReset) != 0) {
            step((value & kCrDllReset) != 0 ? DllOn : DllOff);
        } else if ((changed & kCrOcdMask) != 0) {
            const uint32_t ocd = value & kCrOcdMask;
            // An OCD field of all ones counts as OcdDefault and zero as OcdExit; any other value
            // is Other, which resets progress.
            step(ocd == kCrOcdMask ? OcdDefault : ocd == 0 ? OcdExit : Other);
        }
        return false;
    }
    case MR: {
        // The MR mode field indexes this table; e.g. 3 gives LoadMode, and 6 or 7 give Other.
        static constexpr Event kModes[] = {Normal, Nop, Precharge, LoadMode, AutoRefresh,
                                           ExtLoadMode, Other, Other};
        if (configured_)
            step(kModes[value & kModeMask]);
        return false;
    }
    case RTR:
        // Requires every event through the final Normal; an RTR of 0 leaves the memory disabled.
        if (progress_ == kPowerUpSteps && value != 0) {
            ddr_.setEnabled(true);
            ready_ = true;
        }
        return false;
    default: return false;
    }
}

} // namespace sim
