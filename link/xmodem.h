// XMODEM-CRC with 128-byte blocks over the monitor's port: the sender used to
// write device memory and the receiver used to read it. One object carries one
// transfer, so block numbers run on across chunks.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"
#include "link/samba_tty.h"

namespace flash_reviver {

class Xmodem {
public:
    static constexpr uint8_t SOH = 0x01;
    static constexpr uint8_t EOT = 0x04;
    static constexpr uint8_t ACK = 0x06;
    static constexpr uint8_t NAK = 0x15;
    static constexpr uint8_t CAN = 0x18;
    static constexpr uint8_t START_CRC = 'C';
    static constexpr uint32_t kBlockSize = 128;
    static constexpr uint32_t kFrameSize = 133;

    // The sender gives up on a block after this many NAKs for it.
    static constexpr uint32_t kMaxNaksPerBlock = 10;
    // waitForStart gives up after discarding this many bytes other than "C".
    static constexpr uint32_t kMaxDiscardedBeforeStart = 256;
    // The receiver cancels after this many bad blocks in a row.
    static constexpr uint32_t kMaxBadBlocks = 4;
    static constexpr uint32_t kEndTimeoutMs = 100;
    static constexpr uint32_t kReceiveEndTimeoutMs = 500;

    explicit Xmodem(SambaTty* port) : port(port) {}

    ErrorCode waitForStart(uint32_t limitMs);
    ErrorCode sendData(const uint8_t* data, uint32_t size, uint32_t limitMs);
    ErrorCode sendEnd();

    ErrorCode requestStart();
    ErrorCode receiveData(uint8_t* buffer, uint32_t size, uint32_t limitMs);
    ErrorCode receiveEnd();

    // Register after shifting count bytes in from 0 (no augmentation).
    static uint16_t crc16Update(const uint8_t* bytes, uint32_t count);
    // CRC-16/XMODEM of one 128-byte block.
    static uint16_t crc16(const uint8_t* block);

    uint8_t nextBlock() const { return blockNumber; }

private:
    SambaTty* port;
    uint8_t blockNumber = 1;
};

} // namespace flash_reviver
