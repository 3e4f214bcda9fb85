/*
 * Tests SambaLink against a simulated unit: the exact command texts it sends, how strictly it
 * parses value replies and prompts, how it detects USB versus serial and newline echo, block
 * transfers with their progress reports and serial frame faults, and line reading. Each test
 * starts a unit through the fixture's startUnit, whose options begin with usb and echo. It then
 * drives the fixture's link and checks the monitor's recorded commands or frames and the simulated
 * bus. Replies queued with queueRawReply are taken by the following exchanges in order, so each
 * queue call has to sit right before the call meant to read it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/samba_link.h"
#include "link/xmodem.h"
#include "tests/link/sim_unit_fixture.h"

using flash_reviver::SambaLink;

namespace {

// Adds nothing to LinkFixture; it only names the suite for tests that use the fixture's link,
// monitor() and unit.
class CommandTest : public LinkFixture {};

} // namespace

TEST_F(CommandTest, CommandTextsAreExact)
{
    startUnit({});
    struct Case {
        std::function<ErrorCode(SambaLink&)> op;
        const char* text;
    };
    // Addresses are sent as eight lowercase hex digits, and write values are padded to eight
    // digits whatever their width, so writeByte of 0xAB sends "000000ab".
    const Case cases[] = {
        {[](SambaLink& l) { return l.sync(); }, "#"},
        {[](SambaLink& l) { std::string v; return l.getVersion(v); }, "V#"},
        {[](SambaLink& l) { uint8_t v; return l.readByte(0x00300001, v); }, "o00300001,#"},
        {[](SambaLink& l) { uint16_t v; return l.readHalf(0xfffff240, v); }, "hfffff240,#"},
        {[](SambaLink& l) { uint32_t v; return l.readWord(0x20000000, v); }, "w20000000,#"},
        {[](SambaLink& l) { return l.writeByte(0x00200003, 0xAB); }, "O00200003,000000ab#"},
        {[](SambaLink& l) { return l.writeHalf(0x00300000, 0x1234); }, "H00300000,00001234#"},
        {[](SambaLink& l) { return l.writeWord(0x00200000, 0xDEADBEEF); }, "W00200000,deadbeef#"},
        {[](SambaLink& l) { return l.go(0x00201000); }, "G00201000#"},
    };
    for (const Case& c : cases) {
        // Clearing first lets each case be compared against its own single command.
        monitor().clearCommands();
        EXPECT_EQ(0, c.op(link)) << c.text;
        EXPECT_TRUE(monitor().waitForCommands(1, 2000)); // "G" has no reply to wait for
        EXPECT_EQ(std::vector<std::string>{c.text}, monitor().commands());
    }
}

TEST_F(CommandTest, ValuesRoundTripThroughTheUnit)
{
    for (bool echo : {false, true}) {
        // A plain USB unit and an echoing one must both store and return the same values.
        startUnit({true, echo});
        ASSERT_EQ(0, link.writeWord(0x00200010, 0x89abcdef));
        ASSERT_EQ(0, link.writeHalf(0x00200014, 0x1234));
        ASSERT_EQ(0, link.writeByte(0x20000001, 0x5a));
        uint32_t w = 0;
        uint16_t h = 0;
        uint8_t b = 0;
        EXPECT_EQ(0, link.readWord(0x00200010, w));
        EXPECT_EQ(0x89abcdefu, w);
        EXPECT_EQ(0, link.readHalf(0x00200014, h));
        EXPECT_EQ(0x1234, h);
        EXPECT_EQ(0, link.readByte(0x20000001, b));
        EXPECT_EQ(0x5a, b);
        std::string version;
        EXPECT_EQ(0, link.getVersion(version));
        // The version must come back bare even from the echoing unit, although DetectTest shows it
        // carries an echoed line end before detection.
        EXPECT_EQ(monitor().options().version, version);
    }
}

TEST_F(CommandTest, ValueRepliesAreParsedStrictly)
{
    startUnit({});
    struct Case {
        const char* reply;
        char kind; // 'o' byte, 'w' word
        ErrorCode err;
        uint32_t value;
    };
    // An empty reply reads as 0 with success. "100" overflows a byte and "zz" is no number, and
    // both are communication errors. "12 34" gives EINVAL. Nine hex digits saturate at 0xFFFFFFFF,
    // and "-2" wraps to 0xFFFFFFFE.
    const Case cases[] = {
        {"\n\r>", 'w', 0, 0},
        {"ff\n\r>", 'o', 0, 0xFF},
        {"100\n\r>", 'o', FR_ERR_COMMUNICATION, 0},
        {"0x12345678\n\r>", 'w', 0, 0x12345678},
        {"12 34\n\r>", 'w', EINVAL, 0},
        {"zz\n\r>", 'o', FR_ERR_COMMUNICATION, 0},
        {"123456789\n\r>", 'w', 0, 0xFFFFFFFF}, // saturates like a 32-bit strtoul
        {"-2\n\r>", 'w', 0, 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        monitor().queueRawReply(c.reply);
        if (c.kind == 'o') {
            // The start value 0x77 shows that a failed byte read leaves the output untouched.
            uint8_t v = 0x77;
            EXPECT_EQ(c.err, link.readByte(0, v)) << c.reply;
            EXPECT_EQ(c.err == 0 ? c.value : 0x77u, v) << c.reply;
        } else {
            uint32_t v = 0;
            EXPECT_EQ(c.err, link.readWord(0, v)) << c.reply;
            if (c.err == 0) {
                EXPECT_EQ(c.value, v) << c.reply;
            }
        }
    }
}

TEST_F(CommandTest, PromptEdgeCases)
{
    startUnit({});
    char reply[16];
    // size goes in as the buffer capacity and comes back as the reply length, so it has to be
    // reset before each call.
    uint32_t size = sizeof reply;

    monitor().queueRawReply("\n\r>");
    ASSERT_EQ(0, link.command("#", reply, size));
    EXPECT_EQ(0u, size);
    EXPECT_STREQ("", reply);

    // A prompt followed by more bytes in the same burst is not the end.
    monitor().queueRawReply("ab\n\r>cd\n\r>");
    size = sizeof reply;
    ASSERT_EQ(0, link.command("#", reply, size));
    EXPECT_STREQ("ab\n\r>cd", reply);

    // A reply longer than the buffer is cut; the rest waits for the next exchange.
    monitor().queueRawReply("0123456789abcdefXY\n\r>");
    size = sizeof reply;
    ASSERT_EQ(0, link.command("#", reply, size));
    EXPECT_EQ(15u, size);
    // The 16-byte buffer holds 15 characters and the terminator, which leaves "fXY" and the prompt
    // for the next call.
    EXPECT_STREQ("0123456789abcde", reply);
    size = sizeof reply;
    ASSERT_EQ(0, link.command("#", reply, size));
    EXPECT_EQ(0, strncmp("fXY", reply, 3)) << reply; // the sync's own prompt may follow
}

TEST_F(CommandTest, NewlineEchoIsSkippedAndOnlyAWholeEolPromptRemoved)
{
    // A USB unit with echo; hasNewlineEcho already holds after startUnit.
    startUnit({true, true});
    ASSERT_TRUE(link.hasNewlineEcho());
    char reply[16];
    uint32_t size = sizeof reply;

    monitor().queueRawReply("\n\rabc>");
    ASSERT_EQ(0, link.command("#", reply, size));
    // The leading "\n\r" is skipped as echo. The ">" stays because no "\n\r" comes before it to
    // make a whole prompt.
    EXPECT_STREQ("abc>", reply);

    // LF, LF, CR: the second LF restarts nothing, so the echo is the later "\n\r".
    monitor().queueRawReply("\n\n\r\n\rok\n\r>");
    size = sizeof reply;
    ASSERT_EQ(0, link.command("#", reply, size));
    EXPECT_STREQ("ok", reply);
}

TEST_F(CommandTest, SilentMonitorEndsTheExchangeWithTimeout)
{
    startUnit({});
    sim::MonitorFaults f;
    f.silent = true;
    monitor().setFaults(f);
    uint32_t v = 0;
    EXPECT_EQ(FR_ERR_TIMEOUT, link.readWord(0, v));
}

TEST_F(CommandTest, HangUpIsReportedAsGone)
{
    startUnit({});
    // A hang-up of the line is reported as ENXIO, not as a timeout.
    unit->line.hangUp();
    uint32_t v = 0;
    EXPECT_EQ(ENXIO, link.readWord(0, v));
}

TEST_F(CommandTest, HexdumpPrintsSixteenBytesALine)
{
    startUnit({});
    std::vector<uint8_t> bytes(17);
    // The seventeenth byte wraps to 0x00 and, lying past the 16 requested, must not appear in the
    // dump.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(0xF0 + i);
    unit->bus.writeBlock(0x00200000, bytes.data(), uint32_t(bytes.size()));

    testing::internal::CaptureStdout();
    ASSERT_EQ(0, link.hexdump(0x00200000, 16));
    EXPECT_EQ("00200000:  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff\n\n",
              testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    // A zero count prints only the closing newline.
    ASSERT_EQ(0, link.hexdump(0x00200000, 0));
    EXPECT_EQ("\n", testing::internal::GetCapturedStdout());
}

TEST_F(CommandTest, GoLeavesTheStartedCodesOutputUnread)
{
    startUnit({true, true});
    uint32_t startedAt = 0;
    // The simulated code runs when "G" arrives and writes one line, which go must leave unread for
    // readLine.
    monitor().setDeviceCode([&](sim::Monitor& m, uint32_t addr) {
        startedAt = addr;
        m.line().write("SUCCESS\r\n");
    });
    ASSERT_EQ(0, link.go(0x00300000));
    char line[100];
    ASSERT_EQ(0, link.readLine(line, sizeof line, 1000));
    EXPECT_STREQ("SUCCESS", line);
    EXPECT_EQ(0x00300000u, startedAt);
}

// An echoing monitor whose line end after "G" never comes: go gives up after
// its 100 ms with the time-out, and leaves no timeout set.
TEST_F(CommandTest, GoWithoutTheEchoedLineEndTimesOut)
{
    startUnit({true, true});
    monitor().replaceReplyOn("G", "");
    EXPECT_EQ(FR_ERR_TIMEOUT, link.go(0x00300000));
    EXPECT_EQ(0u, link.port().timeout());
}

// A closing prompt that does not end within the 16-byte buffer: the read stops
// when the buffer is full and the transfer counts as done.
TEST_F(CommandTest, OverlongClosingPromptStillEndsTheTransfer)
{
    startUnit({true, false});
    monitor().replaceReplyOn("S", std::string(20, 'x'));
    // Even a zero-byte write runs the "S" exchange, whose reply here is 20 'x' bytes with no
    // prompt.
    EXPECT_EQ(0, link.writeData(0x20000000, nullptr, 0));
}

// --- detection ---------------------------------------------------------------

class DetectTest : public LinkFixture, public ::testing::WithParamInterface<UnitOptions> {};

TEST_P(DetectTest, ClassifiesLinkAndEcho)
{
    UnitOptions o = GetParam();
    // The false skips detection, so the link still sees the raw echoed replies.
    startUnit(o, false);
    // Before detection the version text carries the echoed line end.
    std::string version;
    ASSERT_EQ(0, link.getVersion(version));
    // rfind at position 0 tests whether the version starts with "\n\r".
    EXPECT_EQ(o.echo, version.rfind("\n\r", 0) == 0);

    // Starting from the opposite value proves that detect writes usb.
    bool usb = !o.usb;
    ASSERT_EQ(0, link.detect(usb));
    EXPECT_EQ(o.usb, usb);
    EXPECT_EQ(o.usb, link.isUsb());
    EXPECT_EQ(o.echo, link.hasNewlineEcho());
    // The first "V#" comes from the getVersion above; detect then sends "#", "V#" and "R0,80#", in
    // that order.
    EXPECT_EQ((std::vector<std::string>{"V#", "#", "V#", "R0,80#"}), monitor().commands());

    // In step right after detection: a link one reply behind would read a stale
    // empty reply as 0 with success, so the value read back is what counts.
    const uint32_t addr = 0x00200000;
    // 128 bytes keeps the write legal on serial units, which refuse sizes that are not a multiple
    // of 128. The first four bytes, read little-endian, give 0x12345678.
    const uint8_t data[128] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(0, link.writeData(addr, data, sizeof data));
    uint32_t w = 0;
    EXPECT_EQ(0, link.readWord(addr, w));
    EXPECT_EQ(0x12345678u, w);
    // Writing straight to the bus makes the second read depend on the device, not on anything the
    // link sent.
    unit->bus.write(addr + 4, 4, 0xCAFEF00D);
    EXPECT_EQ(0, link.readWord(addr + 4, w));
    EXPECT_EQ(0xCAFEF00Du, w);
    ASSERT_EQ(0, link.getVersion(version));
    EXPECT_EQ(monitor().options().version, version);
}

INSTANTIATE_TEST_SUITE_P(Links, DetectTest,
                         ::testing::Values(UnitOptions{true, false}, UnitOptions{true, true},
                                           UnitOptions{true, true, true},
                                           UnitOptions{false, false}, UnitOptions{false, true}));

TEST(DetectFailure, AfterTheSerialProbeIsCommunicationError)
{
    const std::string version = sim::Monitor::Options().version;
    // Bytes the unit sends before its prompt after the cancelled block: the
    // replies to "#" and "V#", then one XMODEM frame.
    const uint64_t promptIndex = 3 + version.size() + 3 + flash_reviver::Xmodem::kFrameSize;
    const std::pair<const char*, std::function<void(SimUnit&)>> cases[] = {
        {"short block", [](SimUnit& u) { sim::MonitorFaults f; f.canAtFrame = 1; u.monitor->setFaults(f); }},
        {"no prompt", [=](SimUnit& u) { u.line.dropTxByte(promptIndex); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        SimUnit unit({false, false});
        c.second(unit);
        SambaLink link;
        ASSERT_EQ(0, link.open(unit.line.path()));
        bool usb = true;
        EXPECT_EQ(FR_ERR_COMMUNICATION, link.detect(usb));
    }
}

TEST_F(CommandTest, VersionTooShortForEchoMeansNoEcho)
{
    startUnit({}, false);
    monitor().queueRawReply("\n\r>");      // sync
    // "\n" is one byte, shorter than the two-byte "\n\r" an echo would put first.
    monitor().queueRawReply("\n\n\r>");    // version "\n"
    monitor().queueRawReply(std::string(128, 'x') + "\n\r>"); // probe
    bool usb = false;
    ASSERT_EQ(0, link.detect(usb));
    EXPECT_FALSE(link.hasNewlineEcho());
}

// --- block transfers -----------------------------------------------------------

struct BlockCase {
    UnitOptions unit;
    uint32_t size;
    // The expected progress values, in bytes done, in call order.
    std::vector<uint32_t> progress;
};

class BlockTest : public LinkFixture, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, WriteThenReadBackWithProgress)
{
    const BlockCase& c = GetParam();
    startUnit(c.unit);
    const uint32_t addr = 0x20001000;
    std::vector<uint8_t> data = pattern(c.size);
    std::vector<uint32_t> reports;
    auto progress = [&](uint32_t n) { reports.push_back(n); };

    ASSERT_EQ(0, link.writeData(addr, data.data(), c.size, progress));
    // Progress starts at 0 and then reports the running total after each chunk: 4096 bytes on USB
    // or 512 on serial. So 4097 bytes give 0, 4096, 4097.
    EXPECT_EQ(c.progress, reports);
    std::vector<uint8_t> stored(c.size);
    unit->bus.readBlock(addr, stored.data(), c.size);
    EXPECT_EQ(data, stored);
    char cmd[32];
    // A USB write carries the size in its command; a serial write carries only the address.
    snprintf(cmd, sizeof cmd, c.unit.usb ? "S%08x,%08x#" : "S%08x,#", addr, c.size);
    EXPECT_EQ(std::vector<std::string>{cmd}, monitor().commands());

    reports.clear();
    // The extra 0xEE byte past the size catches a read that writes beyond the requested length.
    std::vector<uint8_t> back(c.size + 1, 0xEE);
    ASSERT_EQ(0, link.readData(addr, back.data(), c.size, progress));
    EXPECT_EQ(c.progress, reports);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(0xEE, back[c.size]);

    // The link is in step afterwards.
    uint32_t w = 0;
    EXPECT_EQ(0, link.readWord(addr, w));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, BlockTest,
    ::testing::Values(BlockCase{{true, false}, 0, {0}},
                      BlockCase{{true, true}, 4097, {0, 4096, 4097}},
                      BlockCase{{true, false}, 8192, {0, 4096, 8192}},
                      BlockCase{{false, false}, 0, {0}},
                      BlockCase{{false, true}, 1280, {0, 512, 1024, 1280}},
                      BlockCase{{false, false}, 128, {0, 128}}));

TEST_F(CommandTest, SerialBlocksAreNumberedAcrossChunksAndWrap)
{
    startUnit({false, false});
    const uint32_t size = 258 * 128; // blocks 1..255, 0, 1, 2
    std::vector<uint8_t> data = pattern(size, 7);
    ASSERT_EQ(0, link.writeData(0x20000000, data.data(), size));
    std::vector<uint8_t> frames = monitor().receivedFrames();
    ASSERT_EQ(258u, frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(uint8_t(i + 1), frames[i]) << i;

    std::vector<uint8_t> back(size);
    ASSERT_EQ(0, link.readData(0x20000000, back.data(), size));
    EXPECT_EQ(data, back);
    EXPECT_EQ(frames, monitor().sentFrames());
}

TEST_F(CommandTest, SerialSizeNotAMultipleOf128FailsAtTheLastChunk)
{
    startUnit({false, false});
    // 600 bytes are four 128-byte frames plus 88. The first 512-byte chunk goes out and reports
    // 512, then the 88-byte rest is refused before any frame is sent.
    std::vector<uint8_t> data = pattern(600);
    std::vector<uint32_t> reports;
    EXPECT_EQ(FR_ERR_INVALID_ARGUMENT,
              link.writeData(0x20000000, data.data(), 600, [&](uint32_t n) { reports.push_back(n); }));
    EXPECT_EQ((std::vector<uint32_t>{0, 512}), reports);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), monitor().receivedFrames());
}

struct FaultCase {
    const char* name;
    bool write; // writeData, else readData
    sim::MonitorFaults faults;
    ErrorCode expected;
};

class SerialFaultTest : public LinkFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SerialFaultTest, EndsAsExpected)
{
    const FaultCase& c = GetParam();
    // A serial unit with echo, so every fault goes through the block frames.
    startUnit({false, true});
    monitor().setFaults(c.faults);
    std::vector<uint8_t> data = pattern(1024, 3);
    ErrorCode err;
    if (c.write) {
        err = link.writeData(0x20000000, data.data(), 1024);
    } else {
        // For a read, the data are placed on the bus first.
        unit->bus.writeBlock(0x20000000, data.data(), 1024);
        std::vector<uint8_t> back(1024);
        err = link.readData(0x20000000, back.data(), 1024);
        if (err == 0) {
            EXPECT_EQ(data, back);
        }
    }
    EXPECT_EQ(c.expected, err) << c.name;
    if (c.write && err == 0) {
        std::vector<uint8_t> stored(1024);
        unit->bus.readBlock(0x20000000, stored.data(), 1024);
        EXPECT_EQ(data, stored);
    }
}

// Builds a fault set from the defaults plus one lambda's changes, so each case names only its own
// fault.
sim::MonitorFaults faults(std::function<void(sim::MonitorFaults&)> set)
{
    sim::MonitorFaults f;
    set(f);
    return f;
}

// Three NAKs are resent, but 1000 make the sender give up. 20 junk bytes before the start are
// passed over, but 400 are not. A CAN in place of a block ends a read in a timeout, not in a
// communication error.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialFaultTest,
    ::testing::Values(
        FaultCase{"some NAKs are resent", true, faults([](auto& f) { f.nakFrames = 3; }), 0},
        FaultCase{"endless NAKs give up", true, faults([](auto& f) { f.nakFrames = 1000; }),
                  FR_ERR_COMMUNICATION},
        FaultCase{"CAN from the receiver", true, faults([](auto& f) { f.canAtFrame = 2; }),
                  FR_ERR_COMMUNICATION},
        FaultCase{"junk before C is passed over", true,
                  faults([](auto& f) { f.junkBeforeStart = 20; }), 0},
        FaultCase{"endless junk before C", true, faults([](auto& f) { f.junkBeforeStart = 400; }),
                  FR_ERR_COMMUNICATION},
        FaultCase{"hang-up while sending", true, faults([](auto& f) { f.hangUpAtFrame = 3; }), ENXIO},
        FaultCase{"bad CRC is NAKed and resent", false, faults([](auto& f) { f.badCrcAtFrame = 2; }), 0},
        FaultCase{"bad complement is NAKed", false,
                  faults([](auto& f) { f.badComplementAtFrame = 5; }), 0},
        FaultCase{"CAN in place of a block", false, faults([](auto& f) { f.canAtFrame = 2; }),
                  FR_ERR_TIMEOUT},
        FaultCase{"hang-up while receiving", false, faults([](auto& f) { f.hangUpAtFrame = 3; }),
                  ENXIO},
        FaultCase{"silent monitor", true, faults([](auto& f) { f.silent = true; }), FR_ERR_TIMEOUT}));

TEST_F(CommandTest, UsbHangUpMidTransferFailsAtOnce)
{
    startUnit({true, false});
    std::vector<uint8_t> data = pattern(65536);
    // The line goes away 10000 bytes into the 65536-byte write, counted from what the line had
    // already received.
    unit->line.hangUpAfterRx(unit->line.rxCount() + 10000);
    EXPECT_EQ(ENXIO, link.writeData(0x20000000, data.data(), uint32_t(data.size())));
}

TEST_F(CommandTest, UsbDroppedByteEndsReadInTimeout)
{
    startUnit({true, false});
    // One byte the unit sends, 100 past what it had already sent, is dropped, so the 512-byte read
    // comes up short and ends in a timeout.
    unit->line.dropTxByte(unit->line.txCount() + 100);
    std::vector<uint8_t> back(512);
    EXPECT_EQ(FR_ERR_TIMEOUT, link.readData(0x20000000, back.data(), 512));
}

// --- text lines ------------------------------------------------------------------

TEST_F(CommandTest, ReadLineSplitsAndDropsCarriageReturns)
{
    startUnit({});
    std::string longLine(150, 'x');
    longLine[0] = 'a';
    longLine[99] = 'b';
    std::string input = "READ 0000abcd\r\n\n" + longLine + "\r\nlast";
    // The NUL is pushed on its own because a string literal would end at it.
    input.push_back('\0');
    input += "more";
    unit->line.write(input);
    struct Case {
        uint32_t size;
        const char* expected;
    };
    // With a 100-byte buffer at most 99 characters fit before the terminator, which is why the
    // long line splits. The extra "\n" after "READ 0000abcd\r\n" gives the empty second line.
    const Case cases[] = {
        {100, "READ 0000abcd"},
        {100, ""},
        {100, nullptr}, // the first 99 characters
        {100, nullptr}, // the remaining 51
        {1, ""},        // reads nothing
        {100, "last"},  // a NUL ends a line too
    };
    char buf[100];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ASSERT_EQ(0, link.readLine(buf, cases[i].size, 1000)) << i;
        if (cases[i].expected)
            EXPECT_STREQ(cases[i].expected, buf) << i;
        else if (i == 2)
            EXPECT_EQ(longLine.substr(0, 99), buf);
        else
            EXPECT_EQ(longLine.substr(99), buf);
    }
    // A zero-size buffer is refused outright.
    EXPECT_EQ(FR_ERR_INVALID_ARGUMENT, link.readLine(buf, 0, 1000));
    EXPECT_EQ(FR_ERR_TIMEOUT, link.readLine(buf, sizeof buf, 50)); // "more" has no end
    // Even on a timeout, the partial "more" is left in buf.
    EXPECT_EQ(0, memcmp(buf, "more", 4));
}
