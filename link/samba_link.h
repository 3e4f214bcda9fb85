// The SAM-BA boot monitor's command language over one port: single-value
// commands, connection detection, memory block transfers (raw on USB, XMODEM on
// a serial line) and the text lines of code started on the chip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/ErrorCode.h"
#include "link/samba_tty.h"

namespace flash_reviver {

// Told the bytes of the current transfer done so far; may be empty.
using ProgressCallback = std::function<void(uint32_t)>;

extern const std::string SAMBA_EOL;        // "\n\r": line feed, then carriage return
extern const std::string SAMBA_PROMPT;     // ">"
extern const std::string SAMBA_EOL_PROMPT; // "\n\r>": the end of every reply

class SambaLink {
public:
    // Chunk sizes of the block transfers.
    static constexpr uint32_t kUsbChunk = 4096;
    static constexpr uint32_t kSerialChunk = 512;
    // Port limits of the exchanges, in ms.
    static constexpr uint32_t kCommandTimeoutMs = 1000;
    static constexpr uint32_t kBlockCommandTimeoutMs = 100;
    static constexpr uint32_t kDataTimeoutMs = 500;
    // readUntilPrompt gives up with FR_ERR_TIMEOUT after this many reads in a row
    // that brought nothing (each waits the port timeout), so a silent monitor
    // ends an exchange after about this many timeouts.
    static constexpr uint32_t kPromptEmptyReadLimit = 3;
    // skipNewline gives up with FR_ERR_COMMUNICATION after passing over this many
    // bytes without finding the line end.
    static constexpr uint32_t kSkipNewlineByteLimit = 256;
    // detect waits this long for each of the last bytes of an echoing monitor's
    // probe reply; their absence does not change the verdict.
    static constexpr uint32_t kProbeTailTimeoutMs = 100;

    SambaLink() = default;
    SambaLink(const SambaLink&) = delete;
    SambaLink& operator=(const SambaLink&) = delete;

    ErrorCode open(const std::string& name);

    // One exchange: sends text, reads the reply up to the prompt into reply
    // (size in bytes); size comes back as the reply length without the prompt.
    ErrorCode command(const char* text, char* reply, uint32_t& size);

    ErrorCode sync();
    ErrorCode getVersion(std::string& version);
    ErrorCode readByte(uint32_t address, uint8_t& value);
    ErrorCode readHalf(uint32_t address, uint16_t& value);
    ErrorCode readWord(uint32_t address, uint32_t& value);
    ErrorCode writeByte(uint32_t address, uint8_t value);
    ErrorCode writeHalf(uint32_t address, uint16_t value);
    ErrorCode writeWord(uint32_t address, uint32_t value);
    // Starts code at address; from then on the line belongs to that code.
    ErrorCode go(uint32_t address);
    // Prints count bytes from address on standard output, 16 per line.
    ErrorCode hexdump(uint32_t address, uint32_t count);

    // Classifies the connection (USB or serial, newline echo or not).
    ErrorCode detect(bool& usbDetected);
    ErrorCode readData(uint32_t address, uint8_t* buffer, uint32_t size,
                       const ProgressCallback& progress = ProgressCallback());
    ErrorCode writeData(uint32_t address, const uint8_t* data, uint32_t size,
                        const ProgressCallback& progress = ProgressCallback());
    // One text line, NUL-terminated, CRs dropped; limitMs bounds the wait for each byte.
    ErrorCode readLine(char* buffer, uint32_t size, uint32_t limitMs);

    // Inner operations of the exchanges and block transfers.
    ErrorCode skipNewline();
    ErrorCode readUntilPrompt(uint32_t& count, uint8_t* buffer, uint32_t maximum);
    ErrorCode readValue(uint32_t address, char letter, uint32_t& value);
    ErrorCode writeValue(uint32_t address, char letter, uint32_t value);

    bool isUsb() const { return usb != 0; }
    bool hasNewlineEcho() const { return newlineEcho != 0; }
    SambaTty& port() { return tty; }

private:
    // Sends a command's text as it stands, without its NUL.
    ErrorCode sendText(const char* text);
    ErrorCode closingPrompt();
    void drainProbePrompt();

    SambaTty tty;
    uint8_t usb = 0;
    uint8_t newlineEcho = 0;
};

} // namespace flash_reviver
