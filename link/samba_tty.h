// The host end of the cable to the chip's ROM boot monitor: one serial or USB
// CDC port at 115200 8N1 with four synchronous transfer calls whose time limits
// come from one stored timeout.
#pragma once

#include <cstdint>
#include <string>

#include "base/ErrorCode.h"
#include "platform/serial_port.h"

namespace flash_reviver {

class SambaTty {
public:
    // After the first byte, read returns once the line has been quiet for a few
    // character times, so that a command exchange does not pay a long idle wait
    // while a reply burst still comes back whole.
    static constexpr uint32_t kQuietCharTimes = 3;
    static constexpr int64_t kLineQuietUs = kQuietCharTimes * 10 * 1000000 / 115200; // 260 us
    // A pseudo-terminal has no wire: a burst is there at once, so read returns
    // as soon as nothing more is waiting.
    static constexpr int64_t kPtyQuietUs = 0;

    SambaTty() = default;
    SambaTty(const SambaTty&) = delete;
    SambaTty& operator=(const SambaTty&) = delete;

    ErrorCode open(const std::string& name);

    // Up to n bytes: returns when n have come, when the line has gone quiet after
    // the first byte, or when timeoutMs has passed (count 0 if nothing came).
    // timeoutMs = 0 waits for the first byte without a limit.
    ErrorCode read(uint32_t& count, uint8_t* buf, uint32_t n);
    // Exactly n bytes within timeoutMs; fewer is FR_ERR_TIMEOUT.
    ErrorCode readExact(uint8_t* buf, uint32_t n);
    // Up to n bytes within timeoutMs; success with the count written.
    ErrorCode write(uint32_t& count, const uint8_t* data, uint32_t n);
    // write, then a short count is FR_ERR_TIMEOUT.
    ErrorCode writeExact(const uint8_t* data, uint32_t n);

    ErrorCode setTimeout(uint32_t ms);
    void clearTimeout();
    ErrorCode flush();

    uint32_t timeout() const { return timeoutMs; }

private:
    int64_t deadline() const;

    platform::SerialPort handle;
    uint32_t timeoutMs = 0;
    int64_t quietUs = kLineQuietUs;
};

} // namespace flash_reviver
