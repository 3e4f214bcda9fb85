/*
 * Emulates the chip's boot monitor on a Line. serve() reads bytes up to '#' and logs each command
 * with its time. handle() parses a letter, a hex address and an optional hex value, then answers
 * through reply() or one of the block transfers. Block transfers use raw data on the USB link and
 * XMODEM-CRC frames on the serial link. Test threads set faults, canned replies and the DeviceCode
 * hook under mutex_, and the serving thread reads them there; start() runs serve() on its own
 * thread and stop() interrupts the Line to end it.
 */
#include "tests/sim/Monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr size_t kFrameSize = 133;
constexpr size_t kBlockSize = 128;
constexpr size_t kCommandMax = 256; // longest command text kept
constexpr uint32_t kUsbChunk = 65536;
constexpr int kPollMs = 100; // how often the idle loop looks at the stop flag
const char* const kEol = "\n\r";
const char* const kEolPrompt = "\n\r>";
const char* const kPrompt = ">";

uint32_t parseHex(const std::string& s)
{
    // strtoul in base 16 accepts an optional 0x prefix and stops at the first non-hex character;
    // an empty field gives 0.
    return s.empty() ? 0 : uint32_t(std::strtoul(s.c_str(), nullptr, 16));
}

std::string hexValue(uint32_t v, int digits)
{
    char buf[16];
    // Zero-padded to digits: hexValue(0x1A, 4) gives "0x001a".
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

} // namespace

uint16_t xmodemCrc(const uint8_t* data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        // Polynomial 0x1021, initial value 0, most significant bit first: each byte is folded into
        // the high half and shifted out bit by bit.
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

Monitor::Monitor(Line& line, Bus& bus, Options options)
    : line_(line), bus_(bus), options_(std::move(options))
{
}

Monitor::~Monitor()
{
    stop();
}

void Monitor::start()
{
    stop_ = false;
    // stop_ is cleared first so the new thread does not see an earlier stop.
    thread_ = std::thread([this] { serve(); });
}

void Monitor::stop()
{
    // Line::interrupt wakes the readByte in serve() with Closed, so join does not wait out a
    // timeout; the Line stays stopping afterwards.
    stop_ = true;
    line_.interrupt();
    if (thread_.joinable())
        thread_.join();
}

void Monitor::setDeviceCode(DeviceCode code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deviceCode_ = std::move(code);
}

void Monitor::setFaults(const MonitorFaults& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

MonitorFaults Monitor::currentFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Monitor::queueRawReply(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rawReplies_.push_back(bytes);
}

void Monitor::replaceReplyOn(const std::string& commandPrefix, const std::string& bytes, uint32_t after)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replacedReplies_.push_back(ReplacedReply{commandPrefix, bytes, after});
}

std::vector<std::string> Monitor::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<std::chrono::steady_clock::time_point> Monitor::commandTimes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commandTimes_;
}

void Monitor::clearCommands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    commandTimes_.clear();
}

std::vector<uint8_t> Monitor::receivedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<uint8_t> Monitor::sentFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void Monitor::clearFrames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    sent_.clear();
}

bool Monitor::waitForCommands(size_t count, int timeoutMs) const
{
    // Polls the log once a millisecond, holding mutex_ only for the size check.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (commands_.size() >= count)
                return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Monitor::serve()
{
    std::string cmd;
    while (!stop_) {
        uint8_t b;
        // The short timeout lets the loop notice stop_ every kPollMs even when nothing arrives.
        Line::Status s = line_.readByte(b, kPollMs);
        if (s == Line::Status::Closed)
            return;
        if (s == Line::Status::Timeout)
            continue;
        cmd.push_back(char(b));
        // Only the last kCommandMax bytes are kept, so a long stream without '#' cannot grow the
        // buffer; the logged command is then its tail.
        if (cmd.size() > kCommandMax)
            cmd.erase(0, cmd.size() - kCommandMax);
        if (b != '#')
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Logged before handling, so waitForCommands sees the command while it is still being
            // served.
            commands_.push_back(cmd);
            commandTimes_.push_back(std::chrono::steady_clock::now());
        }
        handle(cmd);
        cmd.clear();
    }
}

void Monitor::reply(const std::string& body)
{
    std::string out = options_.newlineEcho ? kEol : "";
    out += body;
    out += kEolPrompt;
    line_.write(out);
}

void Monitor::handle(const std::string& cmd)
{
    std::string raw;
    bool haveRaw = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A queued raw reply goes first. Otherwise the first replacement whose prefix matches and
        // whose after count is zero is used and removed. Each matching entry that still has after
        // left counts down by one and lets this command be served as usual.
        if (!rawReplies_.empty()) {
            raw = rawReplies_.front();
            rawReplies_.pop_front();
            haveRaw = true;
        }
        for (size_t i = 0; !haveRaw && i < replacedReplies_.size(); ++i) {
            ReplacedReply& r = replacedReplies_[i];
            if (cmd.compare(0, r.prefix.size(), r.prefix) != 0)
                continue;
            if (r.after > 0) {
                --r.after;
                continue;
            }
            raw = r.bytes;
            replacedReplies_.erase(replacedReplies_.begin() + long(i));
            haveRaw = true;
        }
    }
    if (haveRaw) {
        line_.write(raw);
        return;
    }
    // Raw replies above still go out while silent.
    if (currentFaults().silent)
        return;

    char letter = cmd[0];
    // Strips the letter and the trailing '#': "W20000000,12345678#" gives addr 0x20000000 and
    // value 0x12345678, and without a comma the value is 0. A bare "#" leaves args empty and falls
    // to the default case.
    std::string args = cmd.substr(1, cmd.size() - 2);
    size_t comma = args.find(',');
    uint32_t addr = parseHex(args.substr(0, comma));
    uint32_t value = comma == std::string::npos ? 0 : parseHex(args.substr(comma + 1));
    bool serial = options_.link == Link::Serial;

    switch (letter) {
    case 'V':
        reply(options_.version);
        break;
    case 'o':
        // Lowercase letters read a byte, halfword or word and answer with 2, 4 or 8 hex digits;
        // uppercase ones write value at that width and answer empty.
        reply(hexValue(bus_.read(addr, 1), 2));
        break;
    case 'h':
        reply(hexValue(bus_.read(addr, 2), 4));
        break;
    case 'w':
        reply(hexValue(bus_.read(addr, 4), 8));
        break;
    case 'O':
        bus_.write(addr, 1, value);
        reply("");
        break;
    case 'H':
        bus_.write(addr, 2, value);
        reply("");
        break;
    case 'W':
        bus_.write(addr, 4, value);
        reply("");
        break;
    case 'G': {
        if (options_.newlineEcho)
            line_.write(kEol);
        DeviceCode code;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied under the lock and called outside it, so the hook can call the monitor's
            // locking setters without deadlock. No prompt follows; the hook answers on the line
            // itself.
            code = deviceCode_;
        }
        if (code)
            code(*this, addr);
        break;
    }
    case 'R':
        if (options_.newlineEcho)
            line_.write(kEol);
        // The value field is the byte count.
        if (serial)
            sendBlockXmodem(addr, value);
        else
            sendBlockUsb(addr, value);
        break;
    case 'S':
        if (options_.newlineEcho)
            line_.write(kEol);
        if (serial)
            receiveBlockXmodem(addr);
        else
            receiveBlockUsb(addr, value);
        break;
    default:
        reply("");
        break;
    }
}

void Monitor::sendBlockUsb(uint32_t addr, uint32_t size)
{
    // Reads and sends at most 64 KiB at a time; a size of 0 sends only the closing prompt.
    std::vector<uint8_t> buf(std::min(size, kUsbChunk));
    for (uint32_t done = 0; done < size;) {
        uint32_t len = std::min(size - done, kUsbChunk);
        bus_.readBlock(addr + done, buf.data(), len);
        if (!line_.write(buf.data(), len))
            return;
        done += len;
    }
    line_.write(options_.newlineEcho && options_.echoReadEndsInPromptOnly ? kPrompt : kEolPrompt);
}

void Monitor::receiveBlockUsb(uint32_t addr, uint32_t size)
{
    std::vector<uint8_t> buf(std::min(size, kUsbChunk));
    for (uint32_t done = 0; done < size;) {
        size_t got = 0;
        uint32_t want = std::min(size - done, kUsbChunk);
        // readSome may return fewer bytes than wanted; each call waits up to kByteWaitMs for its
        // first byte.
        if (line_.readSome(buf.data(), want, got, kByteWaitMs) != Line::Status::Ok)
            return; // the tool gave up: no prompt
        bus_.writeBlock(addr + done, buf.data(), uint32_t(got));
        done += uint32_t(got);
    }
    line_.write(kEolPrompt);
}

void Monitor::sendBlockXmodem(uint32_t addr, uint32_t size)
{
    // Wait for the receiver's "C"; anything else before it is ignored.
    for (;;) {
        uint8_t b;
        if (line_.readByte(b, kStartWaitMs) != Line::Status::Ok)
            return;
        if (b == 'C')
            break;
        if (b == CAN) {
            line_.write(">");
            return;
        }
    }
    // Faults are read once per transfer, so changes made during it apply to the next one.
    MonitorFaults f = currentFaults();
    uint32_t frames = 0;
    uint8_t number = 1;
    // Whole frames: 300 bytes make 3 blocks, the last holding 44 data bytes and 84 zeros from the
    // frame's initialization. The block number is a uint8_t and wraps from 255 to 0.
    uint32_t blocks = (size + kBlockSize - 1) / kBlockSize;
    for (uint32_t i = 0; i < blocks; ++i, ++number) {
        uint8_t frame[kFrameSize] = {SOH, number, uint8_t(255 - number)};
        uint32_t len = std::min<uint32_t>(kBlockSize, size - i * kBlockSize);
        bus_.readBlock(addr + i * kBlockSize, frame + 3, len);
        // The CRC always covers all 128 data bytes, padding included.
        uint16_t crc = xmodemCrc(frame + 3, kBlockSize);
        frame[131] = uint8_t(crc >> 8);
        frame[132] = uint8_t(crc);
        // Up to kMaxResends + 1 = 11 transmissions of one frame. NAK or any byte other than ACK or
        // CAN brings a resend, and running out ends the transfer with no prompt.
        for (uint32_t resends = 0;; ++resends) {
            if (resends > kMaxResends)
                return;
            // frames counts every transmission, resends included, so a fault at frame 3 may hit a
            // resend of block 2. Damage is applied only at that one count, so the following resend
            // goes out intact.
            ++frames;
            if (frames == f.hangUpAtFrame) {
                line_.hangUp();
                return;
            }
            if (frames == f.canAtFrame) {
                uint8_t can = CAN;
                line_.write(&can, 1);
                return;
            }
            uint8_t out[kFrameSize];
            std::copy(frame, frame + kFrameSize, out);
            if (frames == f.badCrcAtFrame)
                out[132] ^= 0x01;
            if (frames == f.badComplementAtFrame)
                out[2] ^= 0x01;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back(number);
            }
            if (!line_.write(out, kFrameSize))
                return;
            uint8_t answer;
            if (line_.readByte(answer, kReplyWaitMs) != Line::Status::Ok)
                return;
            if (answer == ACK)
                break;
            if (answer == CAN) {
                line_.write(">");
                return;
            }
        }
    }
    // EOT is repeated until ACK, up to 11 times; only an ACK brings the prompt.
    for (uint32_t tries = 0; tries <= kMaxResends; ++tries) {
        uint8_t eot = EOT;
        if (!line_.write(&eot, 1))
            return;
        uint8_t answer;
        if (line_.readByte(answer, kReplyWaitMs) != Line::Status::Ok)
            return;
        if (answer == ACK) {
            line_.write(kEolPrompt);
            return;
        }
    }
}

void Monitor::receiveBlockXmodem(uint32_t addr)
{
    MonitorFaults f = currentFaults();
    // Junk '?' bytes, then the 'C' that asks the sender for CRC frames.
    for (uint32_t i = 0; i < f.junkBeforeStart; ++i)
        line_.write("?");
    line_.write("C");
    uint32_t frames = 0;
    uint8_t expected = 1;
    uint32_t offset = 0;
    for (;;) {
        uint8_t b;
        if (line_.readByte(b, kStartWaitMs) != Line::Status::Ok)
            return;
        if (b == EOT) {
            uint8_t ack = ACK;
            line_.write(&ack, 1);
            line_.write(kEolPrompt);
            return;
        }
        // Bytes outside a frame start are skipped, the sender's junk included.
        if (b != SOH)
            continue;
        ++frames;
        if (frames == f.hangUpAtFrame) {
            line_.hangUp();
            return;
        }
        uint8_t frame[kFrameSize];
        frame[0] = b;
        // 132 more bytes: block number, its complement, 128 data bytes, then the CRC high byte and
        // low byte.
        if (line_.read(frame + 1, kFrameSize - 1, kByteWaitMs) != Line::Status::Ok)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The number is logged for every frame read, before it is checked or answered.
            received_.push_back(frame[1]);
        }
        if (frames == f.canAtFrame) {
            uint8_t can = CAN;
            line_.write(&can, 1);
            return;
        }
        bool good = uint8_t(frame[1] + frame[2]) == 0xFF &&
                    xmodemCrc(frame + 3, kBlockSize) == uint16_t(frame[131] << 8 | frame[132]);
        uint8_t answer = NAK;
        bool forcedNak = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Each frame read uses up one forced NAK, whether or not it was good.
            if (faults_.nakFrames > 0) {
                --faults_.nakFrames;
                forcedNak = true;
            }
        }
        if (good && !forcedNak) {
            if (frame[1] == expected) {
                // All 128 bytes are written, so the padding of a short last block lands in memory
                // too.
                bus_.writeBlock(addr + offset, frame + 3, kBlockSize);
                offset += kBlockSize;
                ++expected;
                answer = ACK;
            } else if (frame[1] == uint8_t(expected - 1)) {
                answer = ACK;
            }
        }
        line_.write(&answer, 1);
    }
}

} // namespace sim
