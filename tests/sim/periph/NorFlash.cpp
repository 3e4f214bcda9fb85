/*
 * Models the flash's Intel command state machine. Every bus write becomes one or two 16-bit cycles
 * in write16, which either starts a command through command or feeds the pending multi-cycle
 * sequence (erase confirm, lock, buffer count, data and confirm, word data). Each sequence ends in
 * finish, which sets ready plus any error bits, switches reads to status and clears the pending
 * step. Reads answer from the array, the identifier space or the status according to mode_. Before
 * each access, driven checks the attached controller's chip select 0 settings. Armed faults fire
 * once and are then removed.
 */
#include "tests/sim/periph/NorFlash.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t kCmdReadArray = 0xFF;
constexpr uint16_t kCmdReadIdentifier = 0x90;
constexpr uint16_t kCmdReadStatus = 0x70;
constexpr uint16_t kCmdClearStatus = 0x50;
constexpr uint16_t kCmdBlockErase = 0x20;
constexpr uint16_t kCmdLockSetup = 0x60;
constexpr uint16_t kCmdWriteToBuffer = 0xE8;
constexpr uint16_t kCmdWordProgram = 0x40;
constexpr uint16_t kCmdWordProgramAlt = 0x10;
constexpr uint16_t kCmdConfirm = 0xD0;
constexpr uint16_t kCmdLockBlock = 0x01;
constexpr uint32_t kLockConfigOffset = 4; // within each block, in identifier mode

// Chip select 0 registers from the static memory controller's base.
constexpr uint32_t kSmcSetup = 0x0, kSmcPulse = 0x4, kSmcCycle = 0x8, kSmcMode = 0xC;
// Each field is compared on its own, so a long value in one field cannot make up for a short one
// in another.
constexpr uint32_t kSetupFields[] = {0x3F, 0x3F00, 0x3F0000, 0x3F000000};
constexpr uint32_t kPulseFields[] = {0x7F, 0x7F00, 0x7F0000, 0x7F000000};
constexpr uint32_t kCycleFields[] = {0x1FF, 0x1FF0000};
constexpr uint32_t kModeFloatCycles[] = {0xF0000}; // the one timing in SMC_MODE

// Each field of value at least as large as the same field of needed.
template <size_t N> bool atLeast(uint32_t value, uint32_t needed, const uint32_t (&fields)[N])
{
    for (uint32_t field : fields)
        if ((value & field) < (needed & field))
            return false;
    return true;
}

} // namespace

// Out-of-class definition of the static constexpr member, needed when it is odr-used before C++17.
constexpr NorFlash::SmcSettings NorFlash::kSmcNeeds;

// The whole array starts as fill and every block starts unlocked.
NorFlash::NorFlash(uint32_t base, uint8_t fill)
    : RegisterBlock("NOR", base, kSize), array_(kSize, fill), locks_(kBlockCount, false)
{
}

void NorFlash::load(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    // The caller keeps offset plus the byte count within kSize; nothing here checks it.
    std::copy(bytes.begin(), bytes.end(), array_.begin() + offset);
}

bool NorFlash::driven()
{
    // With no controller attached, the flash is always driven.
    if (smc_ == nullptr)
        return true;
    const uint32_t b = smc_->base();
    const uint32_t mode = smc_->read32(b + kSmcMode);
    // Every mode bit except the float-cycle field must match exactly. The float cycles only need
    // to be at least the needed value: with 0x00011103 that means at least 1, and the rest exactly
    // 0x00001103.
    const uint32_t wiring = ~kModeFloatCycles[0];
    return (mode & wiring) == (kSmcNeeds.mode & wiring) && atLeast(mode, kSmcNeeds.mode, kModeFloatCycles) &&
           atLeast(smc_->read32(b + kSmcSetup), kSmcNeeds.setup, kSetupFields) &&
           atLeast(smc_->read32(b + kSmcPulse), kSmcNeeds.pulse, kPulseFields) &&
           atLeast(smc_->read32(b + kSmcCycle), kSmcNeeds.cycle, kCycleFields);
}

uint32_t NorFlash::read(uint32_t addr, unsigned width)
{
    if (!driven())
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; // the bus floats high
    const uint32_t offset = addr - base();
    if (width == 4)
        return uint32_t(read16(offset)) | uint32_t(read16(offset + 2)) << 16;
    if (width == 2)
        return read16(offset);
    // A byte read takes the half-word holding it and shifts out the odd byte: offset 5 gives
    // read16(4) >> 8.
    return (read16(offset & ~1u) >> (8 * (offset & 1u))) & 0xFFu;
}

void NorFlash::write(uint32_t addr, unsigned width, uint32_t value)
{
    if (!driven())
        return;
    // The bus is 16 bits wide: a word goes as two half-words, low first.
    const uint32_t offset = addr - base();
    if (width == 4) {
        write16(offset, uint16_t(value));
        write16(offset + 2, uint16_t(value >> 16));
    } else {
        write16(offset & ~1u, uint16_t(value));
    }
}

uint16_t NorFlash::read16(uint32_t offset)
{
    switch (mode_) {
    case Mode::Array:
        // Little-endian: the byte at the even offset is the low half.
        return uint16_t(array_[offset] | array_[offset + 1] << 8);
    case Mode::Identifier: {
        // Offsets 0 and 2 hold the IDs. Offset 4 of every block holds its lock bit, so offset
        // 0x60004 reports block 3. Everything else reads 0.
        if (offset == 0)
            return kManufacturerId;
        if (offset == 2)
            return kDeviceId;
        if (offset % kBlockSize == kLockConfigOffset)
            return locks_[offset / kBlockSize] ? 1 : 0;
        return 0;
    }
    case Mode::Status:
        break;
    }
    // Status mode falls through to here and returns the accumulated status.
    return status_;
}

void NorFlash::finish(uint16_t errorBits)
{
    // Error bits are ORed in and stay set across later operations until a clear-status command
    // resets status_ to ready.
    status_ |= kReady | errorBits;
    mode_ = Mode::Status;
    pending_ = Pending::None;
}

void NorFlash::program(uint32_t offset, uint16_t value)
{
    // Worn bits are ORed into the value so the AND below cannot clear them. Erased 0xFF,
    // programmed with 0x00 and worn 0x40, ends as 0x40, and no error is reported.
    uint8_t low = uint8_t(value), high = uint8_t(value >> 8);
    if (!worn_.empty()) {
        const auto w = worn_.find(offset), h = worn_.find(offset + 1);
        if (w != worn_.end())
            low |= w->second;
        if (h != worn_.end())
            high |= h->second;
    }
    // Programming only ANDs, so bits go from 1 to 0 and never back without an erase.
    array_[offset] &= low;
    array_[offset + 1] &= high;
}

void NorFlash::write16(uint32_t offset, uint16_t value)
{
    // Only the low byte is matched against command and confirm codes; data cycles use the full
    // value.
    const uint16_t cmd = value & 0xFF;
    switch (pending_) {
    case Pending::None:
        command(offset, value);
        return;
    case Pending::EraseConfirm: {
        // The block comes from the confirm cycle's address. The erase is counted even when it is
        // then rejected: a bad confirm, a locked block or a fault are checked in that order, and
        // the array is filled only after all three pass.
        const uint32_t block = offset / kBlockSize;
        ++erases_;
        if (cmd != kCmdConfirm) {
            finish(kSequenceError);
        } else if (locks_[block]) {
            finish(kEraseError | kLockedError);
        } else if (eraseFaults_.count(block) != 0) {
            const uint16_t bits = eraseFaults_[block];
            eraseFaults_.erase(block);
            finish(bits);
        } else {
            std::fill_n(array_.begin() + block * kBlockSize, kBlockSize, kErased);
            finish(0);
        }
        return;
    }
    case Pending::LockCommand:
        // After lock setup, 0x01 locks the addressed block and 0xD0 clears the locks of every
        // block; any other code is a sequence error.
        if (cmd == kCmdLockBlock) {
            const uint32_t block = offset / kBlockSize;
            const auto fault = lockFaults_.find(block);
            if (fault != lockFaults_.end()) {
                const uint16_t bits = fault->second;
                lockFaults_.erase(fault);
                finish(bits);
                return;
            }
            locks_[block] = true;
            finish(0);
        } else if (cmd == kCmdConfirm) {
            // A failed clear-all-locks leaves every lock as it was, and its fault fires only once.
            if (unlockFault_ != 0) {
                finish(unlockFault_);
                unlockFault_ = 0;
                return;
            }
            std::fill(locks_.begin(), locks_.end(), false);
            finish(0);
        } else {
            finish(kSequenceError);
        }
        return;
    case Pending::BufferCount:
        // The count cycle carries N, meaning N+1 half-words. The 32-byte buffer holds 16, so N of
        // 16 or more is rejected, and N of 15 gives 16 words.
        if (value >= kBufferBytes / 2) {
            finish(kSequenceError);
            return;
        }
        bufferLeft_ = uint32_t(value) + 1;
        buffer_.clear();
        pending_ = Pending::BufferData;
        return;
    case Pending::BufferData:
        // Each data cycle must fall inside the 32-byte window. The unsigned subtraction makes
        // addresses below bufferStart_ huge, so those are rejected too.
        if (offset - bufferStart_ >= kBufferBytes) {
            finish(kSequenceError);
            return;
        }
        buffer_.emplace_back(offset, value);
        if (--bufferLeft_ == 0)
            pending_ = Pending::BufferConfirm;
        return;
    // Buffered words reach the array only on a good confirm; a rejected confirm programs none of
    // them.
    case Pending::BufferConfirm: {
        const uint32_t block = bufferStart_ / kBlockSize;
        ++bufferedWrites_;
        if (cmd != kCmdConfirm) {
            finish(kSequenceError);
        } else if (locks_[block]) {
            finish(kProgramError | kLockedError);
        } else if (writeFaults_.count(block) != 0) {
            const uint16_t bits = writeFaults_[block];
            writeFaults_.erase(block);
            finish(bits);
        } else {
            for (const auto& w : buffer_)
                program(w.first, w.second);
            finish(0);
        }
        return;
    }
    // Word program takes a single data cycle at any address, checked against that address's block
    // lock.
    case Pending::WordData:
        if (locks_[offset / kBlockSize]) {
            finish(kProgramError | kLockedError);
        } else {
            program(offset, value);
            finish(0);
        }
        return;
    }
}

void NorFlash::command(uint32_t offset, uint16_t value)
{
    // The erase, lock and program setups switch reads to status, so a driver polling after setup
    // sees ready and errors.
    switch (value & 0xFF) {
    case kCmdReadArray:
        mode_ = Mode::Array;
        break;
    case kCmdReadIdentifier:
        mode_ = Mode::Identifier;
        break;
    case kCmdReadStatus:
        mode_ = Mode::Status;
        break;
    case kCmdClearStatus:
        // Clear status leaves the read mode unchanged.
        status_ = kReady;
        break;
    case kCmdBlockErase:
        pending_ = Pending::EraseConfirm;
        mode_ = Mode::Status;
        break;
    case kCmdLockSetup:
        pending_ = Pending::LockCommand;
        mode_ = Mode::Status;
        break;
    case kCmdWriteToBuffer:
        // The buffer is always free: status reads show ready at once.
        bufferStart_ = offset & ~(kBufferBytes - 1);
        pending_ = Pending::BufferCount;
        mode_ = Mode::Status;
        break;
    case kCmdWordProgram:
    case kCmdWordProgramAlt:
        pending_ = Pending::WordData;
        mode_ = Mode::Status;
        break;
    default:
        break; // unknown commands are ignored
    }
}

} // namespace sim
