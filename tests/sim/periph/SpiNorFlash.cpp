/*
 * Models the flash's side of each SPI selection: select() restarts the byte count, exchange()
 * keeps the opcode and the next four bytes in cmd_ and answers reads and status at once, and
 * deselect() commits write enable, sector erase and page program when the chip select rises,
 * judged by how many bytes the selection held. Page program bytes gather in a latch that
 * deselect() ANDs into the array. Each commit starts a busy count that only status bytes run down.
 */
#include "tests/sim/periph/SpiNorFlash.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kSectorErase = 0xD8;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kReadId = 0x9F;
// Also the exact byte count that a sector erase must have.
constexpr uint32_t kAddressEnd = 4;   // opcode and three address bytes
constexpr uint32_t kFastReadData = 5; // ... and one dummy byte

} // namespace

// Gives the static constexpr array the out-of-class definition that code odr-using it needs before
// C++17.
constexpr uint8_t SpiNorFlash::kJedecId[3];

SpiNorFlash::SpiNorFlash(uint8_t fill) : array_(kSize, fill) {}

void SpiNorFlash::load(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    // No bounds check: offset plus the byte count must not pass kSize.
    std::copy(bytes.begin(), bytes.end(), array_.begin() + offset);
}

void SpiNorFlash::select()
{
    selected_ = true;
    count_ = 0;
}

uint8_t SpiNorFlash::exchange(uint8_t out)
{
    // Only the first five bytes are kept, so cmd_[0] stays the opcode and cmd_[1..3] the address
    // for the rest of the selection.
    const uint32_t index = count_++;
    if (index < sizeof cmd_)
        cmd_[index] = out;
    const uint8_t opcode = cmd_[0];
    if (index == 0) {
        // Columns that get no data stay 0xFF in the latch and leave their array bytes unchanged at
        // the AND.
        if (out == kPageProgram)
            std::memset(latch_, kErased, sizeof latch_);
        return kErased;
    }
    // The status is read before the count drops, so a busy count of 3 shows 0x01 on three status
    // bytes and clears on the fourth; kNeverReady is never decremented.
    if (opcode == kReadStatus) {
        ++statusReads_;
        uint8_t status = writeEnabled_ ? kStatusWriteEnabled : 0;
        if (busy()) {
            status |= kStatusBusy;
            if (busyLeft_ != kNeverReady)
                --busyLeft_;
        }
        return status;
    }
    if (busy())
        return kErased; // a busy flash answers nothing but its status
    switch (opcode) {
    case kFastRead:
        if (index < kFastReadData)
            return kErased;
        return array_[(address() + (index - kFastReadData)) % kSize];
    case kPageProgram:
        if (index >= kAddressEnd)
            latch_[(address() + (index - kAddressEnd)) % kPageSize] = out;
        return kErased;
    case kReadId:
        return index <= sizeof kJedecId ? kJedecId[index - 1] : kErased;
    default:
        return kErased;
    }
}

void SpiNorFlash::deselect()
{
    if (!selected_)
        return;
    selected_ = false;
    // An empty selection, or any command while busy, commits nothing.
    if (count_ == 0 || busy())
        return;
    switch (cmd_[0]) {
    case kWriteEnable:
        if (count_ == 1)
            writeEnabled_ = true;
        break;
    case kSectorErase:
        if (count_ == kAddressEnd && writeEnabled_) {
            // Address 0x012345 erases from 0x010000.
            const uint32_t start = address() & ~(kSectorSize - 1);
            std::fill_n(array_.begin() + start, kSectorSize, kErased);
            ++sectorErases_;
            writeEnabled_ = false;
            startBusy();
        }
        break;
    case kPageProgram:
        // At least one data byte is needed; pageStart for 0x10FE is 0x1000.
        if (count_ > kAddressEnd && writeEnabled_) {
            const uint32_t pageStart = address() & ~(kPageSize - 1);
            for (uint32_t column = 0; column < kPageSize; ++column)
                array_[pageStart + column] &= latch_[column];
            ++pagePrograms_;
            writeEnabled_ = false;
            startBusy();
        }
        break;
    default:
        break;
    }
}

} // namespace sim
