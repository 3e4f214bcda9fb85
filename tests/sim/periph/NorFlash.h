// A 16-bit parallel NOR flash with the Intel command set on the external bus:
// read array, read identifier (with each block's lock configuration), read and
// clear status, block erase, 32-byte buffered write, word program, block lock
// and clear-all-locks. Operations complete at once; programming only clears
// bits. Tests preset contents and locks and make chosen operations fail.
// Attached to the static memory controller, the flash answers only while the
// controller's chip select 0 drives it as it needs; otherwise writes are lost
// and reads see the bus float high.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/sim/Bus.h"

namespace sim {

class NorFlash : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x10000000;
    static constexpr uint32_t kBlockSize = 0x20000;
    static constexpr uint32_t kBlockCount = 128;
    static constexpr uint32_t kSize = kBlockSize * kBlockCount; // 16 MiB
    static constexpr uint32_t kBufferBytes = 32;                // write buffer
    static constexpr uint16_t kManufacturerId = 0x0089;
    static constexpr uint16_t kDeviceId = 0x0018; // 128 Mbit
    static constexpr uint8_t kErased = 0xFF;

    // Status register bits.
    static constexpr uint16_t kReady = 0x80;
    static constexpr uint16_t kEraseError = 0x20;
    static constexpr uint16_t kProgramError = 0x10;
    static constexpr uint16_t kSequenceError = kEraseError | kProgramError;
    static constexpr uint16_t kVoltageError = 0x08;
    static constexpr uint16_t kLockedError = 0x02;

    // Chip select 0 of the static memory controller as the flash needs it: this
    // mode (16-bit bus, read and write strobes) with at least these data float
    // cycles, and every set-up, pulse and cycle length at least this long.
    struct SmcSettings {
        uint32_t setup, pulse, cycle, mode;
    };
    static constexpr SmcSettings kSmcNeeds = {0x02040204, 0x0A080A08, 0x00100010, 0x00011103};

    explicit NorFlash(uint32_t base = kBase, uint8_t fill = kErased);

    // The controller whose chip select 0 registers (SETUP, PULSE, CYCLE, MODE
    // from its base) are consulted on every access; read directly from its
    // block, which must not be on a Bus access in another thread meanwhile.
    void attachController(RegisterBlock& smc) { smc_ = &smc; }

    uint32_t read32(uint32_t addr) override { return read(addr, 4); }
    void write32(uint32_t addr, uint32_t value) override { write(addr, 4, value); }
    uint32_t read(uint32_t addr, unsigned width) override;
    void write(uint32_t addr, unsigned width, uint32_t value) override;

    // The array, by byte offset.
    const std::vector<uint8_t>& contents() const { return array_; }
    void load(uint32_t offset, const std::vector<uint8_t>& bytes);
    void setLocked(uint32_t block, bool locked) { locks_.at(block) = locked; }
    bool locked(uint32_t block) const { return locks_.at(block); }

    // The next erase, buffered write or lock of block ends with these error bits set.
    void failErase(uint32_t block, uint16_t errorBits) { eraseFaults_[block] = errorBits; }
    void failWrite(uint32_t block, uint16_t errorBits) { writeFaults_[block] = errorBits; }
    void failLock(uint32_t block, uint16_t errorBits) { lockFaults_[block] = errorBits; }
    // The next clear-all-locks ends with these error bits set and clears nothing.
    void failUnlock(uint16_t errorBits) { unlockFault_ = errorBits; }
    // Worn cells: these bits of the byte at offset stay 1 whatever is programmed,
    // and the flash still reports success.
    void wearBits(uint32_t offset, uint8_t bits) { worn_[offset] |= bits; }

    uint32_t erases() const { return erases_; }
    uint32_t bufferedWrites() const { return bufferedWrites_; }

private:
    enum class Mode { Array, Identifier, Status };
    enum class Pending { None, EraseConfirm, LockCommand, BufferCount, BufferData, BufferConfirm, WordData };

    uint16_t read16(uint32_t offset);
    void write16(uint32_t offset, uint16_t value);
    void command(uint32_t offset, uint16_t value);
    void program(uint32_t offset, uint16_t value);
    void finish(uint16_t errorBits);
    bool driven();

    std::vector<uint8_t> array_;
    std::vector<bool> locks_;
    RegisterBlock* smc_ = nullptr;
    std::map<uint32_t, uint16_t> eraseFaults_, writeFaults_, lockFaults_;
    uint16_t unlockFault_ = 0;
    std::map<uint32_t, uint8_t> worn_;
    Mode mode_ = Mode::Array;
    Pending pending_ = Pending::None;
    uint16_t status_ = kReady;
    uint32_t bufferStart_ = 0; // offset of the write buffer's window
    uint32_t bufferLeft_ = 0;  // half-words still to come
    std::vector<std::pair<uint32_t, uint16_t>> buffer_;
    uint32_t erases_ = 0;
    uint32_t bufferedWrites_ = 0;
};

} // namespace sim
