/*
 * Tests the XMODEM sender and receiver over a SambaTty opened on a simulated line, with the test
 * playing the far end by reading and writing raw bytes on that line. Where the Xmodem call under
 * test blocks for several frames, a peer thread answers frame by frame while the main thread waits
 * in sendData or receiveData, and it is joined before the test ends. frame builds the exact 133
 * bytes the far end sends or expects to see, and answer reads the single reply byte the Xmodem
 * side sends back. The fixture's members depend on one another: the line must be up before the tty
 * opens it, and the Xmodem holds a pointer to that tty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/samba_tty.h"
#include "link/xmodem.h"
#include "tests/link/sim_unit_fixture.h"
#include "tests/sim/Line.h"
#include "tests/sim/Monitor.h"

using flash_reviver::SambaTty;
using flash_reviver::Xmodem;

namespace {

// Lays out SOH, the block number, its complement (number 7 gives 248), 128 data bytes and the CRC
// high byte first at offsets 131 and 132; data must hold at least kBlockSize bytes, since that
// many are copied.
std::vector<uint8_t> frame(uint8_t number, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f(Xmodem::kFrameSize);
    f[0] = Xmodem::SOH;
    f[1] = number;
    f[2] = uint8_t(255 - number);
    std::memcpy(&f[3], data.data(), Xmodem::kBlockSize);
    uint16_t crc = sim::xmodemCrc(data.data(), Xmodem::kBlockSize);
    f[131] = uint8_t(crc >> 8);
    f[132] = uint8_t(crc);
    return f;
}

// The far end of a raw XMODEM exchange, driven from the test.
class XmodemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(0, tty.open(line.path()));
    }
    // Waits up to 2 s for one reply byte; on a time-out the expectation fails and 0 is returned,
    // which matches none of the control bytes compared against.
    uint8_t answer()
    {
        uint8_t b = 0;
        EXPECT_EQ(sim::Line::Status::Ok, line.readByte(b, 2000));
        return b;
    }
    sim::Line line;
    SambaTty tty;
    // Members initialise in declaration order, so tty exists and is open before the Xmodem uses
    // it.
    Xmodem xmodem{&tty};
};

} // namespace

TEST(XmodemCrc, MatchesTheCatalogue)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0};
    // Two zero bytes follow the digits, so the update runs over eleven bytes, not nine.
    EXPECT_EQ(0x31C3, Xmodem::crc16Update(digits, sizeof digits));

    uint8_t zeros[128] = {};
    EXPECT_EQ(0, Xmodem::crc16(zeros));

    std::vector<uint8_t> block = pattern(128, 42);
    uint16_t crc = Xmodem::crc16(block.data());
    EXPECT_EQ(sim::xmodemCrc(block.data(), block.size()), crc);
    // Appending the CRC high byte first makes the update over all 130 bytes come out zero, which
    // is the check a receiver can make over a whole frame.
    block.push_back(uint8_t(crc >> 8));
    block.push_back(uint8_t(crc));
    EXPECT_EQ(0, Xmodem::crc16Update(block.data(), 130)); // check over data and CRC
}

TEST_F(XmodemTest, SizeRulesBeforeAnyTraffic)
{
    uint8_t buf[256] = {};
    // 200 is not a whole number of 128-byte blocks, so both directions reject it; a zero length
    // succeeds at once, and the final read shows that none of these calls put a byte on the line.
    EXPECT_EQ(FR_ERR_INVALID_ARGUMENT, xmodem.sendData(buf, 200, 100));
    EXPECT_EQ(FR_ERR_INVALID_ARGUMENT, xmodem.receiveData(buf, 200, 100));
    EXPECT_EQ(0, xmodem.sendData(buf, 0, 100));
    EXPECT_EQ(0, xmodem.receiveData(buf, 0, 100));
    size_t count = 1;
    uint8_t b;
    EXPECT_EQ(sim::Line::Status::Timeout, line.readSome(&b, 1, count, 50));
}

TEST_F(XmodemTest, SenderPassesOverEchoAndContinuesNumbering)
{
    // The newline and carriage return before 'C' stand for echo, which waitForStart must pass
    // over.
    line.write("\n\rC");
    ASSERT_EQ(0, xmodem.waitForStart(500));
    std::vector<uint8_t> data = pattern(640, 5);
    std::thread peer([&] {
        for (int i = 0; i < 5; ++i) {
            uint8_t f[133];
            ASSERT_EQ(sim::Line::Status::Ok, line.read(f, sizeof f, 2000));
            std::vector<uint8_t> chunk(data.begin() + i * 128, data.begin() + (i + 1) * 128);
            EXPECT_EQ(frame(uint8_t(i + 1), chunk), std::vector<uint8_t>(f, f + 133));
            uint8_t ack = Xmodem::ACK;
            line.write(&ack, 1);
        }
    });
    // The first call sends blocks 1 to 4 (512 bytes), so the next call continues with block 5
    // rather than starting again at 1.
    EXPECT_EQ(0, xmodem.sendData(data.data(), 512, 1000));
    EXPECT_EQ(5, xmodem.nextBlock());
    EXPECT_EQ(0, xmodem.sendData(data.data() + 512, 128, 1000));
    peer.join();
}

// A receiver that never answers a block: the time-out, and the block is not sent again.
TEST_F(XmodemTest, SenderWithoutReplyTimesOutWithoutResending)
{
    line.write("C");
    ASSERT_EQ(0, xmodem.waitForStart(500));
    uint8_t data[128] = {};
    EXPECT_EQ(FR_ERR_TIMEOUT, xmodem.sendData(data, sizeof data, 200));
    // Room for two frames, so that a resent block would show up within the two reads as more than
    // one frame's worth of bytes.
    uint8_t f[2 * Xmodem::kFrameSize];
    size_t got = 0;
    EXPECT_EQ(sim::Line::Status::Ok, line.readSome(f, sizeof f, got, 1000));
    size_t more = 0;
    if (got < sizeof f)
        line.readSome(f + got, sizeof f - got, more, 300);
    EXPECT_EQ(size_t(Xmodem::kFrameSize), got + more);
}

TEST_F(XmodemTest, SenderStopsAtCanAndEndNeedsAck)
{
    line.write("C");
    ASSERT_EQ(0, xmodem.waitForStart(500));
    uint8_t data[256] = {};
    uint8_t can = Xmodem::CAN;
    line.write(&can, 1); // waits in the pty as the answer to block 1
    // The waiting CAN is read as the reply to block 1, so the second block is never sent.
    EXPECT_EQ(FR_ERR_COMMUNICATION, xmodem.sendData(data, sizeof data, 1000));
    uint8_t f[133];
    EXPECT_EQ(sim::Line::Status::Ok, line.read(f, sizeof f, 1000));
    size_t more = 0;
    EXPECT_EQ(sim::Line::Status::Timeout, line.readSome(f, sizeof f, more, 100)); // nothing after CAN

    uint8_t nak = Xmodem::NAK;
    // A NAK in reply to EOT fails sendEnd; answer then confirms that EOT was the byte sent.
    line.write(&nak, 1);
    EXPECT_EQ(FR_ERR_COMMUNICATION, xmodem.sendEnd());
    EXPECT_EQ(Xmodem::EOT, answer());
}

TEST_F(XmodemTest, ReceiverCountsBadBlocksAndCancelsAtTheFifth)
{
    std::vector<uint8_t> good = pattern(128, 9);
    std::vector<uint8_t> bad = frame(1, good);
    // Flipping every bit of the complement makes the frame invalid while its CRC still matches the
    // data.
    bad[2] ^= 0xFF; // complement wrong, CRC right
    ASSERT_EQ(0, xmodem.requestStart());
    EXPECT_EQ('C', answer());

    std::vector<uint8_t> dest(256);
    std::thread peer([&] {
        // Four bad, one good (resets the count), then five bad.
        for (int i = 0; i < 4; ++i) {
            line.write(bad.data(), bad.size());
            EXPECT_EQ(Xmodem::NAK, answer());
        }
        std::vector<uint8_t> f = frame(1, good);
        line.write(f.data(), f.size());
        EXPECT_EQ(Xmodem::ACK, answer());
        // Number 7 arrives while 2 is expected; it counts as a bad block just as a broken frame
        // does.
        std::vector<uint8_t> wrongNumber = frame(7, good);
        for (int i = 0; i < 4; ++i) {
            line.write(wrongNumber.data(), wrongNumber.size());
            EXPECT_EQ(Xmodem::NAK, answer());
        }
        line.write(wrongNumber.data(), wrongNumber.size());
        EXPECT_EQ(Xmodem::CAN, answer());
    });
    EXPECT_EQ(FR_ERR_COMMUNICATION, xmodem.receiveData(dest.data(), 256, 2000));
    peer.join();
    // Only the one good block is written to dest; none of the rejected frames changes it.
    EXPECT_TRUE(std::equal(good.begin(), good.end(), dest.begin()));
}

TEST_F(XmodemTest, ReceiverWrapsAfter255AndAcksARetransmission)
{
    ASSERT_EQ(0, xmodem.requestStart());
    EXPECT_EQ('C', answer());
    const uint32_t blocks = 257; // 1..255, 0, 1
    std::vector<uint8_t> data = pattern(blocks * 128, 11);
    std::vector<uint8_t> dest(blocks * 128);
    std::thread peer([&] {
        for (uint32_t i = 0; i < blocks; ++i) {
            std::vector<uint8_t> chunk(data.begin() + i * 128, data.begin() + (i + 1) * 128);
            std::vector<uint8_t> f = frame(uint8_t(i + 1), chunk);
            line.write(f.data(), f.size());
            EXPECT_EQ(Xmodem::ACK, answer()) << i;
            // After block 255 the receiver expects 0, so a repeat of 255 is acknowledged again
            // and, as the final comparison shows, not stored a second time.
            if (i == 254) { // block 255 again: expected is 0 now
                line.write(f.data(), f.size());
                EXPECT_EQ(Xmodem::ACK, answer());
            }
        }
        uint8_t eot = Xmodem::EOT;
        line.write(&eot, 1);
        EXPECT_EQ(Xmodem::ACK, answer());
    });
    // 257 blocks are 32896 bytes: 64 calls of 512 and a last one of 128, with block numbering
    // carried from call to call.
    for (uint32_t done = 0; done < dest.size(); done += 512) {
        uint32_t chunk = std::min<uint32_t>(512, uint32_t(dest.size()) - done);
        ASSERT_EQ(0, xmodem.receiveData(dest.data() + done, chunk, 2000));
    }
    EXPECT_EQ(0, xmodem.receiveEnd());
    peer.join();
    EXPECT_EQ(data, dest);
}

TEST_F(XmodemTest, BoundedStartWait)
{
    // One byte more than waitForStart discards, with no 'C' among them, so it fails rather than
    // waiting out the 500 ms.
    line.write(std::string(Xmodem::kMaxDiscardedBeforeStart + 1, '?'));
    EXPECT_EQ(FR_ERR_COMMUNICATION, xmodem.waitForStart(500));
    EXPECT_EQ(FR_ERR_TIMEOUT, xmodem.waitForStart(50));
}
