// Chip interface: what every chip class shares.
#include "chip/Hardware.h"

#include "link/samba_link.h"

flash_reviver::FlashConfig g_flash_info = {};

namespace flash_reviver {

namespace {
constexpr uint32_t CHIP_REVISION_MASK = 0x1F;
}

Hardware::~Hardware() = default;

bool Hardware::matchChipId(SambaLink& samba, uint32_t reg, uint32_t id, uint32_t& revision)
{
    uint32_t word = 0;
    if (samba.readWord(reg, word) != ZR_OK)
        return false;
    // The five revision bits are cleared before comparing; for example, 0x019905A3 matches
    // 0x019905A0 and gives revision 3.
    if ((word & ~CHIP_REVISION_MASK) != id)
        return false;
    revision = word & CHIP_REVISION_MASK;
    return true;
}

} // namespace flash_reviver
