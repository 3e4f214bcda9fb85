/*
 * Runs both sides of XMODEM-CRC on the port. The sender waits for "C", then frames each 128-byte
 * block as SOH, the block number and its complement, the data and a big-endian CRC, resending on
 * NAK. The receiver sends "C", checks each frame, answers ACK or NAK, and finally ACKs the EOT.
 * blockNumber is reset at each start and end and advances per accepted block, wrapping from 255 to
 * 0. Each step sets its own port timeout and clears it on success.
 */
#include "link/xmodem.h"

#include <array>
#include <cstring>

#include "base/diag_api.h"

namespace flash_reviver {

namespace {

constexpr uint32_t kHeaderSize = 3;
constexpr uint32_t kBodySize = Xmodem::kBlockSize + 2; // data and CRC

// CRC-16/XMODEM table: entry i is the CRC of the byte i, polynomial 0x1021, MSB first.
constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1021, "CRC table follows polynomial 0x1021");

uint16_t shiftIn(uint16_t reg, uint8_t byte)
{
    // Shifts the byte in at the low end and folds out the high byte through the table. This is the
    // augmented form, in which a message must be followed by 16 zero bits before the register
    // holds its CRC.
    return uint16_t((uint16_t(reg << 8) | byte) ^ kCrcTable[reg >> 8]);
}

} // namespace

uint16_t Xmodem::crc16Update(const uint8_t* bytes, uint32_t count)
{
    uint16_t reg = 0;
    for (uint32_t i = 0; i < count; ++i)
        reg = shiftIn(reg, bytes[i]);
    return reg;
}

uint16_t Xmodem::crc16(const uint8_t* block)
{
    uint16_t reg = crc16Update(block, kBlockSize);
    // The two zero bytes are that augmentation; without them the register would not equal the
    // block's CRC.
    reg = shiftIn(reg, 0);
    return shiftIn(reg, 0);
}

ErrorCode Xmodem::waitForStart(uint32_t limitMs)
{
    blockNumber = 1;
    port->setTimeout(limitMs);
    // Bytes other than "C" are dropped. Once more than kMaxDiscardedBeforeStart have been passed
    // over the call fails with FR_ERR_COMMUNICATION, and a read timeout ends it at once.
    for (uint32_t discarded = 0;; ++discarded) {
        if (discarded > kMaxDiscardedBeforeStart)
            return FR_ERR_COMMUNICATION;
        uint8_t b = 0;
        ErrorCode err = port->readExact(&b, 1);
        if (err != 0)
            return err;
        if (b == START_CRC)
            break;
    }
    port->clearTimeout();
    return 0;
}

ErrorCode Xmodem::sendData(const uint8_t* data, uint32_t size, uint32_t limitMs)
{
    if (size % kBlockSize != 0)
        return FR_ERR_INVALID_ARGUMENT;
    port->setTimeout(limitMs);
    for (uint32_t offset = 0; offset < size; offset += kBlockSize) {
        // Block 1 has the header 01 01 FE; the number wraps, so the 256th block goes out as 00 FF.
        uint8_t header[kHeaderSize] = {SOH, blockNumber, uint8_t(255 - blockNumber)};
        uint8_t body[kBodySize];
        std::memcpy(body, data + offset, kBlockSize);
        uint16_t crc = crc16(body);
        body[kBlockSize] = uint8_t(crc >> 8);
        body[kBlockSize + 1] = uint8_t(crc);
        // The same frame is resent after each NAK. The tenth NAK for one block aborts, and any
        // reply other than ACK or NAK aborts at once.
        for (uint32_t naks = 0;;) {
            ErrorCode err = port->writeExact(header, kHeaderSize);
            if (err == 0)
                err = port->writeExact(body, kBodySize);
            uint8_t reply = 0;
            if (err == 0)
                err = port->readExact(&reply, 1);
            if (err != 0)
                return err;
            if (reply == ACK)
                break;
            if (reply != NAK)
                return FR_ERR_COMMUNICATION;
            if (++naks >= kMaxNaksPerBlock) {
                ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0,
                            "XMODEM: Block %u rejected %u times; aborting transfer", blockNumber, naks);
                return FR_ERR_COMMUNICATION;
            }
        }
        ++blockNumber;
    }
    port->clearTimeout();
    return 0;
}

ErrorCode Xmodem::sendEnd()
{
    port->setTimeout(kEndTimeoutMs);
    const uint8_t eot = EOT;
    ErrorCode err = port->writeExact(&eot, 1);
    uint8_t reply = 0;
    if (err == 0)
        err = port->readExact(&reply, 1);
    if (err == 0 && reply != ACK)
        err = FR_ERR_COMMUNICATION;
    port->clearTimeout();
    return err;
}

ErrorCode Xmodem::requestStart()
{
    blockNumber = 1;
    port->setTimeout(kEndTimeoutMs);
    const uint8_t start = START_CRC;
    ErrorCode err = port->writeExact(&start, 1);
    port->clearTimeout();
    return err;
}

ErrorCode Xmodem::receiveData(uint8_t* buffer, uint32_t size, uint32_t limitMs)
{
    if (size % kBlockSize != 0)
        return FR_ERR_INVALID_ARGUMENT;
    port->setTimeout(limitMs);
    uint32_t badBlocks = 0;
    uint32_t received = 0;
    while (received < size) {
        uint8_t header[kHeaderSize];
        uint8_t body[kBodySize];
        ErrorCode err = port->readExact(header, kHeaderSize);
        if (err == 0)
            err = port->readExact(body, kBodySize);
        if (err != 0)
            return err;

        uint8_t answer = NAK;
        // With the augmented CRC, shifting in the data and then its own two CRC bytes leaves 0, so
        // one pass checks both. The header must be SOH, with the third byte the complement of the
        // second.
        bool intact = header[0] == SOH && uint8_t(header[1] + header[2]) == 0xFF &&
                      crc16Update(body, kBodySize) == 0;
        if (intact) {
            if (header[1] == blockNumber) {
                std::memcpy(buffer + received, body, kBlockSize);
                received += kBlockSize;
                ++blockNumber;
                answer = ACK;
            } else if (header[1] == uint8_t(blockNumber - 1)) {
                ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_WRN, 0, 0,
                            "XMODEM: Retransmission of last block detected.");
                answer = ACK;
            }
        }
        // Only consecutive rejects count: the fifth bad frame in a row is answered with CAN
        // instead of NAK and ends the transfer.
        if (answer == ACK) {
            badBlocks = 0;
        } else if (++badBlocks > kMaxBadBlocks) {
            answer = CAN;
        }
        err = port->writeExact(&answer, 1);
        if (err != 0)
            return err;
        if (answer == CAN) {
            ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 0, 0,
                        "XMODEM: Bad block count exceeded; aborting transfer");
            return FR_ERR_COMMUNICATION;
        }
    }
    port->clearTimeout();
    return 0;
}

ErrorCode Xmodem::receiveEnd()
{
    blockNumber = 1;
    port->setTimeout(kReceiveEndTimeoutMs);
    uint8_t b = 0;
    // The sender's EOT must be the very next byte. It is ACKed, and anything else is
    // FR_ERR_COMMUNICATION.
    ErrorCode err = port->readExact(&b, 1);
    if (err == 0) {
        if (b == EOT) {
            const uint8_t ack = ACK;
            err = port->writeExact(&ack, 1);
        } else {
            err = FR_ERR_COMMUNICATION;
        }
    }
    port->clearTimeout();
    return err;
}

} // namespace flash_reviver
