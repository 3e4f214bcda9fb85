/*
 * Drives the boot monitor's text protocol over a SambaTty. Every single-value command goes through
 * command, which sends the text, passes the echoed line end when newlineEcho is set, and reads up
 * to the prompt. detect must run first, because it sets newlineEcho and usb, which decide how
 * replies end and whether block transfers move raw chunks or XMODEM frames. Each exchange sets the
 * port timeout it needs and clears it on success, and a block transfer ends by reading the
 * monitor's closing prompt.
 */
#include "link/samba_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_api.h"
#include "base/zr_assert.h"
#include "link/xmodem.h"

namespace flash_reviver {

const std::string SAMBA_EOL = "\n\r";
const std::string SAMBA_PROMPT = ">";
const std::string SAMBA_EOL_PROMPT = SAMBA_EOL + SAMBA_PROMPT;

namespace {

constexpr size_t kReadCommandSize = 16;
constexpr size_t kWriteCommandSize = 32;
constexpr uint32_t kValueReplySize = 16;
constexpr uint32_t kVersionReplySize = 128;
constexpr uint32_t kPromptBufferSize = 16;
constexpr uint32_t kProbeSize = 131;
constexpr char kProbeCommand[] = "R0,80#";

// strtoul in base 16 with the results of a 32-bit unsigned long: a magnitude
// beyond 32 bits saturates, a minus sign negates modulo 2^32.
uint32_t parseHex32(const char* text, char** end)
{
    // Skips the same leading white space strtoul does, so the sign test looks at the character
    // strtoul sees first.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    unsigned long v = std::strtoul(text, end, 16);
    if (*end == text)
        return 0;
    if (negative) {
        // strtoul already negated the magnitude in unsigned long; negating again recovers it
        // whatever the width of long, so "-1" gives magnitude 1 and returns 0xFFFFFFFF.
        unsigned long magnitude = 0UL - v;
        return magnitude > 0xFFFFFFFFUL ? 0xFFFFFFFFu : uint32_t(0u - uint32_t(magnitude));
    }
    return v > 0xFFFFFFFFUL ? 0xFFFFFFFFu : uint32_t(v);
}

void report(const ProgressCallback& progress, uint32_t done)
{
    if (progress)
        progress(done);
}

// Runs step(offset, length) over size bytes in chunks of at most chunkSize,
// reporting the bytes done after each; the first failing step ends it.
template <typename Step>
ErrorCode forEachChunk(uint32_t size, uint32_t chunkSize, const ProgressCallback& progress, Step step)
{
    // With size 10000 and chunkSize 4096 the steps are 4096, 4096 and 1808, reporting 4096, 8192
    // and 10000. Size 0 runs no step and succeeds.
    for (uint32_t done = 0; done < size;) {
        const uint32_t chunk = std::min(size - done, chunkSize);
        const ErrorCode err = step(done, chunk);
        if (err != 0)
            return err;
        done += chunk;
        report(progress, done);
    }
    return 0;
}

} // namespace

ErrorCode SambaLink::open(const std::string& name)
{
    return tty.open(name);
}

ErrorCode SambaLink::command(const char* text, char* reply, uint32_t& size)
{
    ZR_ASSERT(text != nullptr && reply != nullptr && size > 0);
    ErrorCode err = tty.flush();
    if (err != 0)
        return err;
    tty.setTimeout(kCommandTimeoutMs);
    ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_DBG, 0, 0, "> %s", text);

    uint32_t count = 0;
    err = sendText(text);
    if (err == 0)
        err = skipNewline();
    if (err == 0) {
        // Zeroing the reply and reading at most size - 1 bytes leaves room for the terminating NUL
        // written below.
        std::memset(reply, 0, size);
        err = readUntilPrompt(count, reinterpret_cast<uint8_t*>(reply), size - 1);
    }
    if (err != 0) {
        tty.clearTimeout();
        return err;
    }
    // The prompt is stripped only when the reply really ends in "\n\r>"; a reply that filled the
    // buffer without a prompt is returned as read.
    if (count >= SAMBA_EOL_PROMPT.size() &&
        std::memcmp(reply + count - SAMBA_EOL_PROMPT.size(), SAMBA_EOL_PROMPT.data(),
                    SAMBA_EOL_PROMPT.size()) == 0)
        count -= uint32_t(SAMBA_EOL_PROMPT.size());
    reply[count] = '\0';
    size = count;
    ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_DBG, 0, 0, "< %s", reply);
    tty.clearTimeout();
    return 0;
}

ErrorCode SambaLink::skipNewline()
{
    if (!newlineEcho)
        return 0;
    // Matches "\n\r" byte by byte. A byte that breaks the match restarts it and counts toward
    // kSkipNewlineByteLimit, so stray output before the echoed line end is passed over.
    size_t matched = 0;
    uint32_t skipped = 0;
    while (matched < SAMBA_EOL.size()) {
        uint8_t b = 0;
        ErrorCode err = tty.readExact(&b, 1);
        if (err != 0)
            return err;
        if (b == uint8_t(SAMBA_EOL[matched])) {
            ++matched;
            continue;
        }
        matched = 0;
        if (++skipped > kSkipNewlineByteLimit)
            return FR_ERR_COMMUNICATION;
    }
    return 0;
}

ErrorCode SambaLink::readUntilPrompt(uint32_t& count, uint8_t* buffer, uint32_t maximum)
{
    // An echoing monitor's reply is taken to end at ">" alone; otherwise only "\n\r>" ends it.
    const std::string& terminator = newlineEcho ? SAMBA_PROMPT : SAMBA_EOL_PROMPT;
    uint32_t received = 0;
    uint32_t emptyReads = 0;
    while (received < maximum) {
        uint32_t got = 0;
        ErrorCode err = tty.read(got, buffer + received, maximum - received);
        if (err != 0)
            return err;
        // A read that brings nothing has waited out the port timeout. kPromptEmptyReadLimit of
        // them in a row end the exchange, and any byte resets the count.
        if (got == 0) {
            if (++emptyReads >= kPromptEmptyReadLimit)
                return FR_ERR_TIMEOUT;
            continue;
        }
        emptyReads = 0;
        received += got;
        // Only the tail of everything received so far is compared, so a terminator split across
        // two reads is still found. Reaching maximum without it is not an error.
        if (received >= terminator.size() &&
            std::memcmp(buffer + received - terminator.size(), terminator.data(), terminator.size()) == 0)
            break;
    }
    count = received;
    return 0;
}

ErrorCode SambaLink::sync()
{
    char reply[kValueReplySize];
    uint32_t size = sizeof reply;
    return command("#", reply, size);
}

ErrorCode SambaLink::getVersion(std::string& version)
{
    char reply[kVersionReplySize];
    uint32_t size = sizeof reply;
    ErrorCode err = command("V#", reply, size);
    if (err == 0)
        version = reply;
    return err;
}

ErrorCode SambaLink::readValue(uint32_t address, char letter, uint32_t& value)
{
    char cmd[kReadCommandSize];
    // Builds the command from the letter and eight hex digits, for example "w20000000,#" for
    // readWord at 0x20000000.
    std::snprintf(cmd, sizeof cmd, "%c%08x,#", letter, address);
    char reply[kValueReplySize];
    uint32_t size = sizeof reply;
    ErrorCode err = command(cmd, reply, size);
    if (err != 0)
        return err;
    char* end = nullptr;
    value = parseHex32(reply, &end);
    // The reply must be nothing but the hex number, optionally followed by a line feed; anything
    // else is EINVAL.
    if (*end != '\0' && *end != '\n')
        return EINVAL;
    return 0;
}

ErrorCode SambaLink::writeValue(uint32_t address, char letter, uint32_t value)
{
    char cmd[kWriteCommandSize];
    std::snprintf(cmd, sizeof cmd, "%c%08x,%08x#", letter, address, value);
    char reply[kValueReplySize];
    uint32_t size = sizeof reply;
    return command(cmd, reply, size);
}

ErrorCode SambaLink::readByte(uint32_t address, uint8_t& value)
{
    uint32_t v = 0;
    // A reply above 0xFF cannot be one byte, so it counts as a communication failure, just like a
    // failed read.
    if (readValue(address, 'o', v) != 0 || v > 0xFF)
        return FR_ERR_COMMUNICATION;
    value = uint8_t(v);
    return 0;
}

ErrorCode SambaLink::readHalf(uint32_t address, uint16_t& value)
{
    uint32_t v = 0;
    if (readValue(address, 'h', v) != 0 || v > 0xFFFF)
        return FR_ERR_COMMUNICATION;
    value = uint16_t(v);
    return 0;
}

ErrorCode SambaLink::readWord(uint32_t address, uint32_t& value)
{
    return readValue(address, 'w', value);
}

ErrorCode SambaLink::writeByte(uint32_t address, uint8_t value)
{
    return writeValue(address, 'O', value);
}

ErrorCode SambaLink::writeHalf(uint32_t address, uint16_t value)
{
    return writeValue(address, 'H', value);
}

ErrorCode SambaLink::writeWord(uint32_t address, uint32_t value)
{
    return writeValue(address, 'W', value);
}

ErrorCode SambaLink::go(uint32_t address)
{
    // Only the echoed line end is awaited here; no prompt is read after the jump.
    tty.setTimeout(kBlockCommandTimeoutMs);
    char cmd[kReadCommandSize];
    std::snprintf(cmd, sizeof cmd, "G%08x#", address);
    ErrorCode err = sendText(cmd);
    if (err == 0)
        err = skipNewline();
    tty.clearTimeout();
    return err;
}

ErrorCode SambaLink::hexdump(uint32_t address, uint32_t count)
{
    // Each byte costs a full command exchange. The address label is printed every 16 bytes counted
    // from the start, not at multiples of 16 in the address.
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 16 == 0)
            std::printf("%08x: ", address + i);
        uint8_t b = 0;
        ErrorCode err = readByte(address + i, b);
        if (err != 0) {
            ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_ERR, 1, err,
                        "Failed to read byte at address 0x%08x", address + i);
            return err;
        }
        std::printf(" %02x", b);
        if (i % 16 == 15)
            std::printf("\n");
    }
    std::printf("\n");
    return 0;
}

ErrorCode SambaLink::detect(bool& usbDetected)
{
    ErrorCode err = sync();
    if (err != 0)
        return err;
    std::string version;
    err = getVersion(version);
    if (err != 0)
        return err;
    // A version reply that starts with "\n\r" marks a monitor that echoes a line end after each
    // command; this flag decides how skipNewline and readUntilPrompt behave.
    newlineEcho = version.compare(0, SAMBA_EOL.size(), SAMBA_EOL) == 0 ? 1 : 0;

    tty.setTimeout(kDataTimeoutMs);
    err = sendText(kProbeCommand);
    if (err != 0)
        return err;
    uint8_t probe[Xmodem::kFrameSize];
    // If the whole probe reply arrives within kDataTimeoutMs, the data came back raw, and the link
    // is taken as USB.
    if (tty.readExact(probe, kProbeSize) == 0) {
        ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_INF, 0, 0, "USB connection detected");
        usbDetected = true;
        usb = 1;
        // An echoing monitor puts "\n\r" before the 128 bytes; its reply then
        // ends either in ">" alone (all of it read) or in "\n\r>", whose last two
        // bytes are still pending.
        if (newlineEcho && probe[kProbeSize - 1] != uint8_t(SAMBA_PROMPT[0]))
            drainProbePrompt();
        tty.clearTimeout();
        return 0;
    }

    // Without the raw reply the line is taken as serial. A "C" starts one XMODEM frame, which is
    // read whole; CAN then stops the transfer, and the single prompt byte that follows is read.
    // Any miss gives FR_ERR_COMMUNICATION.
    tty.setTimeout(kDataTimeoutMs);
    const uint8_t start = Xmodem::START_CRC;
    err = tty.writeExact(&start, 1);
    if (err != 0)
        return err;
    const uint8_t cancel = Xmodem::CAN;
    if (tty.readExact(probe, Xmodem::kFrameSize) != 0 || tty.writeExact(&cancel, 1) != 0 ||
        tty.readExact(probe, uint32_t(SAMBA_PROMPT.size())) != 0)
        return FR_ERR_COMMUNICATION;
    ZR_DIAG_LOG(DIAG_CTX_FLASHREVIVER, DIAG_LOG_INF, 0, 0, "Serial connection detected");
    usbDetected = false;
    usb = 0;
    tty.clearTimeout();
    return 0;
}

void SambaLink::drainProbePrompt()
{
    tty.setTimeout(kProbeTailTimeoutMs);
    // Reads at most two more bytes, stopping early at ">". A missing byte only ends the drain,
    // because the USB verdict already stands.
    for (size_t i = 0; i + 1 < SAMBA_EOL_PROMPT.size(); ++i) {
        uint8_t b = 0;
        if (tty.readExact(&b, 1) != 0 || b == uint8_t(SAMBA_PROMPT[0]))
            return;
    }
}

ErrorCode SambaLink::sendText(const char* text)
{
    return tty.writeExact(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)));
}

ErrorCode SambaLink::closingPrompt()
{
    // Reads the prompt that follows a block transfer into a small scratch buffer; the bytes
    // themselves are discarded.
    tty.setTimeout(kDataTimeoutMs);
    uint8_t buf[kPromptBufferSize];
    uint32_t count = 0;
    ErrorCode err = readUntilPrompt(count, buf, sizeof buf);
    tty.clearTimeout();
    return err;
}

ErrorCode SambaLink::readData(uint32_t address, uint8_t* buffer, uint32_t size,
                              const ProgressCallback& progress)
{
    report(progress, 0);
    tty.setTimeout(kBlockCommandTimeoutMs);
    char cmd[kWriteCommandSize];
    std::snprintf(cmd, sizeof cmd, "R%08x,%08x#", address, size);
    ErrorCode err = sendText(cmd);
    if (err == 0)
        err = skipNewline();
    if (err != 0)
        return err;

    // On USB each chunk is a plain read with a fresh kDataTimeoutMs deadline. On serial each
    // 512-byte chunk is a run of XMODEM blocks, so size must then be a multiple of 128, or the
    // last chunk fails with FR_ERR_INVALID_ARGUMENT.
    if (usb) {
        err = forEachChunk(size, kUsbChunk, progress, [&](uint32_t done, uint32_t chunk) {
            tty.setTimeout(kDataTimeoutMs);
            return tty.readExact(buffer + done, chunk);
        });
    } else {
        Xmodem xmodem(&tty);
        err = xmodem.requestStart();
        if (err == 0) {
            err = forEachChunk(size, kSerialChunk, progress, [&](uint32_t done, uint32_t chunk) {
                return xmodem.receiveData(buffer + done, chunk, kDataTimeoutMs);
            });
        }
        if (err == 0)
            err = xmodem.receiveEnd();
    }
    // Only a transfer that succeeded waits for the closing prompt; a failure returns at once.
    return err != 0 ? err : closingPrompt();
}

ErrorCode SambaLink::writeData(uint32_t address, const uint8_t* data, uint32_t size,
                               const ProgressCallback& progress)
{
    report(progress, 0);
    tty.setTimeout(kBlockCommandTimeoutMs);
    char cmd[kWriteCommandSize];
    // Only the USB form carries the size; the serial form leaves the end to the EOT sent by
    // sendEnd.
    if (usb)
        std::snprintf(cmd, sizeof cmd, "S%08x,%08x#", address, size);
    else
        std::snprintf(cmd, sizeof cmd, "S%08x,#", address);
    ErrorCode err = sendText(cmd);
    if (err != 0)
        return err;

    if (usb) {
        err = forEachChunk(size, kUsbChunk, progress, [&](uint32_t done, uint32_t chunk) {
            tty.setTimeout(kDataTimeoutMs);
            return tty.writeExact(data + done, chunk);
        });
    } else {
        Xmodem xmodem(&tty);
        err = xmodem.waitForStart(kDataTimeoutMs);
        if (err == 0) {
            err = forEachChunk(size, kSerialChunk, progress, [&](uint32_t done, uint32_t chunk) {
                return xmodem.sendData(data + done, chunk, kDataTimeoutMs);
            });
        }
        if (err == 0)
            err = xmodem.sendEnd();
    }
    return err != 0 ? err : closingPrompt();
}

ErrorCode SambaLink::readLine(char* buffer, uint32_t size, uint32_t limitMs)
{
    if (buffer == nullptr || size == 0)
        return FR_ERR_INVALID_ARGUMENT;
    tty.setTimeout(limitMs);
    uint32_t pos = 0;
    // Stops with room for the NUL, so a full buffer returns a truncated line without error. The
    // ending '\n' or NUL is not kept.
    while (pos < size - 1) {
        ErrorCode err = tty.readExact(reinterpret_cast<uint8_t*>(buffer + pos), 1);
        if (err != 0)
            return err;
        char c = buffer[pos];
        if (c == '\n' || c == '\0')
            break;
        if (c == '\r')
            continue;
        ++pos;
    }
    buffer[pos] = '\0';
    tty.clearTimeout();
    return 0;
}

} // namespace flash_reviver
