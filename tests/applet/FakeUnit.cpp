/*
 * Emulates the board an applet runs on, so applet code can run on the host. The extern "C"
 * applet_host_* hooks route every access to the one live FakeUnit through g_unit, which the
 * constructor sets and the destructor clears, so only one unit can be in use at a time. The unit
 * models SDRAM with a parameter window, the debug UART, one USB endpoint, an SPI controller with a
 * serial flash behind a chip-select pin, and a parallel NOR command state machine. Tests read back
 * uart, usb, spiCommands and norLog, and set flags such as spiStuckBusy or norEraseStatus to
 * inject faults.
 */
#include "tests/applet/FakeUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Set only while a FakeUnit exists.
FakeUnit* g_unit = nullptr;

// Accesses in this window go to the params member instead of SDRAM.
constexpr uint32_t kParams = 0x200000 + RECOVERY_DATA_OFFSET;
constexpr uint32_t kDbguSr = 0xFFFFF214, kDbguThr = 0xFFFFF21C;
constexpr uint32_t kUdpGlbStat = 0xFFFA4004, kUdpCsr2 = 0xFFFA4038, kUdpFdr2 = 0xFFFA4058;
constexpr uint32_t kSpiSr = 0xFFFC8010, kSpiRdr = 0xFFFC8008, kSpiTdr = 0xFFFC800C;
constexpr uint32_t kPioaSodr = 0xFFFFF430, kPioaCodr = 0xFFFFF434;
constexpr uint32_t kCsPin = 1u << 3;

// Aborts, so an access the model does not handle stops the run at once and prints its address on
// stderr.
[[noreturn]] void badAccess(const char* what, uint32_t address)
{
    std::fprintf(stderr, "FakeUnit: unexpected %s at 0x%08x\n", what, address);
    std::abort();
}

bool inNor(uint32_t address)
{
    return address >= NOR_BASE && address < NOR_BASE + FakeUnit::kNorSize;
}

}  // namespace

extern "C" {
uint32_t applet_host_read32(uint32_t a) { return g_unit->read32(a); }
uint16_t applet_host_read16(uint32_t a) { return g_unit->read16(a); }
uint8_t applet_host_read8(uint32_t a) { return g_unit->read8(a); }
void applet_host_write32(uint32_t a, uint32_t v) { g_unit->write32(a, v); }
void applet_host_write16(uint32_t a, uint16_t v) { g_unit->write16(a, v); }
void applet_host_write8(uint32_t a, uint8_t v) { g_unit->write8(a, v); }
void* applet_host_mem(uint32_t a) { return g_unit->mem(a); }
}

// SDRAM is held as 32-bit words and NOR as 16-bit words. The SPI flash starts all zero, so page
// programs, which only clear bits, change nothing until a sector is erased to 0xFF.
FakeUnit::FakeUnit()
    : sdram(kSdramSize / 4, 0),
      spiFlash(kSpiFlashSize, 0x00),
      nor(kNorSize / 2, 0x0000),
      norLocked(NOR_BLOCK_COUNT, 0)
{
    g_unit = this;
}

FakeUnit::~FakeUnit() { g_unit = nullptr; }

uint8_t* FakeUnit::sdramBytes(uint32_t address)
{
    // Does no range check; mem() checks the range before calling it, while fillSdram and crcOf
    // rely on the caller's address.
    return reinterpret_cast<uint8_t*>(sdram.data()) + (address - kSdramBase);
}

void FakeUnit::fillSdram(uint32_t address, uint32_t length, uint32_t seed)
{
    uint8_t* p = sdramBytes(address);
    for (uint32_t i = 0; i < length; i++) {
        // Linear congruential step; each byte is bits 16 to 23 of the state, so the same seed
        // always yields the same contents.
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(seed >> 16);
    }
}

uint32_t FakeUnit::crcOf(uint32_t address, uint32_t length)
{
    // Seeds with all ones and inverts the result, the usual CRC-32 convention, over bytes read
    // straight from SDRAM.
    return ~applet_crc32(0xFFFFFFFFu, sdramBytes(address), length);
}

void* FakeUnit::mem(uint32_t address)
{
    // The parameter window is checked first, so it takes any address it shares with SDRAM.
    if (address >= kParams && address < kParams + sizeof(params))
        return reinterpret_cast<uint8_t*>(&params) + (address - kParams);
    if (address >= kSdramBase && address < kSdramBase + kSdramSize)
        return sdramBytes(address);
    badAccess("memory", address);
}

uint32_t FakeUnit::read32(uint32_t address)
{
    switch (address) {
    case kUdpGlbStat:
        return usbConfigured ? 0x02 : 0x00;
    case kUdpCsr2: {
        uint32_t value = udpCsr_;
        if (udpCsr_ & 0x10) {  // the packet goes out after TXPKTRDY has been seen set
            usb += udpFifo_;
            udpFifo_.clear();
            udpCsr_ = (udpCsr_ & ~0x10u) | 0x01u;
        }
        return value;
    }
    case kSpiSr:
        // A dead controller reports no flag at all, so a poll waiting on it never sees any flag
        // set.
        if (spiControllerDead)
            return 0;
        if (tdrFull_ && !rdrFull_) {  // the shifter moves one byte each way
            rdr_ = spiExchange(tdr_);
            rdrFull_ = true;
            tdrFull_ = false;
        }
        return (tdrFull_ ? 0x0u : 0x202u) | (rdrFull_ ? 0x1u : 0x0u);  // TXEMPTY, TDRE, RDRF
    case kSpiRdr:
        // Reading RDR empties it, which lets the next status read run the next exchange.
        rdrFull_ = false;
        return rdr_;
    default:
        break;
    }
    if (inNor(address))
        return norRead(address) | (static_cast<uint32_t>(norRead(address + 2)) << 16);
    badAccess("read32", address);
}

uint16_t FakeUnit::read16(uint32_t address)
{
    if (inNor(address))
        return norRead(address);
    badAccess("read16", address);
}

uint8_t FakeUnit::read8(uint32_t address)
{
    if (address == kDbguSr)
        return 0x02;  // TXRDY
    badAccess("read8", address);
}

void FakeUnit::write32(uint32_t address, uint32_t value)
{
    switch (address) {
    case kUdpFdr2:
        // Bytes queue in the FIFO until a CSR read after TXPKTRDY moves them to usb.
        udpFifo_ += static_cast<char>(value & 0xFF);
        return;
    case kUdpCsr2:
        if (value & 0x10)
            udpCsr_ |= 0x10;
        // Writing CSR without bit 0x01 clears it; other written bits are not stored.
        if (!(value & 0x01))
            udpCsr_ &= ~0x01u;
        return;
    case kSpiTdr:
        tdr_ = static_cast<uint8_t>(value);
        tdrFull_ = true;
        return;
    case kPioaCodr:
        // The select pin is active low: clearing it starts a command, and only setting it again
        // while low calls spiEndCommand.
        if (value & kCsPin)
            csLow_ = true;
        return;
    case kPioaSodr:
        if ((value & kCsPin) && csLow_) {
            csLow_ = false;
            spiEndCommand();
        }
        return;
    default:
        break;
    }
    // Set-up registers (PIO, PMC, SPI mode, SMC) are taken and ignored.
    if ((address >= 0xFFFFF400 && address < 0xFFFFF600) || address == 0xFFFFFC10 ||
        (address >= 0xFFFC8000 && address < 0xFFFC8100) ||
        (address >= 0xFFFFEC00 && address < 0xFFFFEC10))
        return;
    badAccess("write32", address);
}

void FakeUnit::write16(uint32_t address, uint16_t value)
{
    if (inNor(address))
        return norCommand(address, value);
    badAccess("write16", address);
}

void FakeUnit::write8(uint32_t address, uint8_t value)
{
    if (address == kDbguThr) {
        uart += static_cast<char>(value);
        return;
    }
    badAccess("write8", address);
}

// ---- SPI NOR flash ----

uint8_t FakeUnit::spiExchange(uint8_t out)
{
    if (!csLow_)
        badAccess("SPI byte without chip select", 0);
    // pos counts bytes since chip select, so pos 0 is the opcode and 1 to 3 are the address.
    const size_t pos = spiCmd_.size();
    spiCmd_.push_back(out);
    const uint8_t op = spiCmd_[0];
    auto address = [&] {
        return (uint32_t(spiCmd_[1]) << 16 | uint32_t(spiCmd_[2]) << 8 | spiCmd_[3]) % kSpiFlashSize;
    };
    // Status read: the second byte carries busy (0x01, forced by spiStuckBusy) and the
    // write-enable latch (0x02).
    if (op == 0x05 && pos == 1) {
        spiStatusReads++;
        return (spiStuckBusy ? 0x01 : 0x00) | (spiWel_ ? 0x02 : 0x00);
    }
    // Fast read: the opcode, three address bytes and one dummy byte come first, so data starts at
    // pos 5 and wraps at the end of the flash.
    if (op == 0x0B && pos >= 5)
        return spiFlash[(address() + (pos - 5)) % kSpiFlashSize];
    // Page program starts at pos 4 and runs only with the latch set. The offset wraps within the
    // 256-byte page, so from address 0xFE the third data byte goes to the page start. AND lets
    // programming only clear bits.
    if (op == 0x02 && pos >= 4 && spiWel_) {
        const uint32_t a = address();
        const uint32_t page = a & ~0xFFu;
        spiFlash[page + ((a + (pos - 4)) & 0xFF)] &= out;
    }
    return 0xA5;  // what the line carries while the flash is not driving it
}

void FakeUnit::spiEndCommand()
{
    if (spiCmd_.empty())
        return;
    const uint8_t op = spiCmd_[0];
    uint32_t address = 0;
    // Commands shorter than four bytes log address 0; the logged address is not reduced modulo the
    // flash size.
    if (spiCmd_.size() >= 4)
        address = uint32_t(spiCmd_[1]) << 16 | uint32_t(spiCmd_[2]) << 8 | spiCmd_[3];
    // Status polls are left out so that polling does not fill spiCommands.
    if (op != 0x05)
        spiCommands.emplace_back(op, address);
    if (op == 0x06) {
        spiWel_ = true;
    } else if (op == 0xD8 && spiWel_) {
        const uint32_t sector = (address % kSpiFlashSize) & ~(SPI_SECTOR_SIZE - 1);
        std::fill(spiFlash.begin() + sector, spiFlash.begin() + sector + SPI_SECTOR_SIZE, 0xFF);
        spiWel_ = false;
    } else if (op == 0x02) {
        spiWel_ = false;
    }
    spiCmd_.clear();
}

// ---- Parallel NOR flash ----

uint16_t FakeUnit::norRead(uint32_t address)
{
    const uint32_t offset = address - NOR_BASE;
    switch (norMode_) {
    case NorMode::Array:
        return nor[offset / 2];
    case NorMode::Id:
        // In ID mode, offset 4 of each block reads that block's lock state; every other offset
        // reads 0x0089.
        if ((offset % NOR_BLOCK_SIZE) == 4)
            return norLocked[offset / NOR_BLOCK_SIZE];
        return 0x0089;
    default:
        // The other modes read the status register; norNeverReady forces 0 in its place.
        return norNeverReady ? 0x0000 : norStatus_;
    }
}

void FakeUnit::norCommand(uint32_t address, uint16_t value)
{
    const uint32_t offset = address - NOR_BASE;
    const uint32_t block = offset / NOR_BLOCK_SIZE;
    // Modes waiting for a follow-up write consume this write first; only Array, Id and Status fall
    // through to the command decode below.
    switch (norMode_) {
    case NorMode::BufferCount:
        // The count is the word count minus one, so 0x1F means 32 words.
        norBufLeft_ = value + 1u;
        norBuf_.clear();
        norMode_ = NorMode::BufferData;
        return;
    case NorMode::BufferData:
        norBuf_.emplace_back(offset / 2, value);
        if (--norBufLeft_ == 0)
            norMode_ = NorMode::Confirm;
        return;
    case NorMode::Confirm:
        norMode_ = NorMode::Status;
        // A wrong confirm value, or a locked block at the 0xE8 address, sets status 0x90 and
        // writes nothing.
        if (value != 0xD0 || norLocked[norBufAddr_ / NOR_BLOCK_SIZE]) {
            norStatus_ = 0x90;
            return;
        }
        for (const auto& [index, data] : norBuf_)
            nor[index] &= data;
        // Consecutive buffer writes to one block log a single entry.
        if (norLog.empty() || norLog.back() != "write " + std::to_string(block))
            norLog.push_back("write " + std::to_string(block));
        return;
    case NorMode::Setup60:
        norMode_ = NorMode::Status;
        // 0x01 locks the addressed block and 0xD0 unlocks every block; any other value only
        // returns to status mode.
        if (value == 0x01) {
            norLocked[block] = 1;
            norLog.push_back("lock " + std::to_string(block));
        } else if (value == 0xD0) {
            std::fill(norLocked.begin(), norLocked.end(), 0);
            norLog.push_back("unlock-all");
        }
        return;
    case NorMode::Setup20:
        norMode_ = NorMode::Status;
        if (value != 0xD0)
            return;
        // The erase is logged even when a locked block refuses it with 0xA2.
        norLog.push_back("erase " + std::to_string(block));
        if (norLocked[block]) {
            norStatus_ = 0xA2;
            return;
        }
        norStatus_ = norEraseStatus;
        // Only an erase status of 0x80 fills the block with 0xFFFF, so a test can set another
        // value to make erases fail without touching the data.
        if (norEraseStatus == 0x80)
            std::fill(nor.begin() + block * NOR_BLOCK_SIZE / 2,
                      nor.begin() + (block + 1) * NOR_BLOCK_SIZE / 2, 0xFFFF);
        return;
    case NorMode::Word:
        norMode_ = NorMode::Status;
        nor[offset / 2] &= value;
        return;
    default:
        break;
    }
    switch (value) {
    case 0xFF: norMode_ = NorMode::Array; break;
    case 0x90: norMode_ = NorMode::Id; break;
    case 0x70: norMode_ = NorMode::Status; break;
    // 0x50 resets the status to 0x80 without leaving the current mode.
    case 0x50: norStatus_ = 0x80; break;
    case 0x60: norMode_ = NorMode::Setup60; break;
    case 0x20: norMode_ = NorMode::Setup20; break;
    case 0x40: norMode_ = NorMode::Word; break;
    case 0xE8:
        // Remembers the 0xE8 address; the lock check at confirm uses its block.
        norBufAddr_ = offset;
        norMode_ = NorMode::BufferCount;
        break;
    default:
        badAccess("NOR command", address);
    }
}
