// The chip's ROM boot monitor as the tool meets it on the line: the SAM-BA text
// commands over the Bus, raw block data on USB and XMODEM-CRC on a serial line,
// optional newline echo, a log of every command, fault knobs, and "G" handing
// the line to a DeviceCode hook.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/sim/Bus.h"
#include "tests/sim/Line.h"

namespace sim {

class Monitor;

// The code started by "G" at address; it owns the line until it returns, after
// which the monitor takes commands again.
using DeviceCode = std::function<void(Monitor& monitor, uint32_t address)>;

// Faults for tests; block counts are 1-based frames of the current transfer.
struct MonitorFaults {
    bool silent = false;        // take commands, answer nothing
    uint32_t nakFrames = 0;     // receiver: answer the next frames with NAK, however good
    uint32_t canAtFrame = 0;    // receiver: answer that frame with CAN; sender: send CAN in its place
    uint32_t hangUpAtFrame = 0; // close the line when that frame is due (either direction)
    uint32_t badCrcAtFrame = 0;        // sender: send that frame once with a damaged CRC
    uint32_t badComplementAtFrame = 0; // sender: send that frame once with a wrong complement
    uint32_t junkBeforeStart = 0;      // receiver: send this many junk bytes before its "C"
};

class Monitor {
public:
    enum class Link { Usb, Serial };
    struct Options {
        Link link = Link::Usb;
        bool newlineEcho = false;
        // With newlineEcho: a raw (USB) block read ends in ">" alone rather
        // than "\n\r>", as some echoing monitors answer.
        bool echoReadEndsInPromptOnly = false;
        std::string version = "v1.0 Dec 12 2026 12:00:00";
    };

    // Waits of the monitor itself (it must not hang a test either).
    static constexpr int kStartWaitMs = 3000;   // for the receiver's "C", or the first frame
    static constexpr int kByteWaitMs = 2000;    // between bytes of a frame or of raw data
    static constexpr int kReplyWaitMs = 3000;   // for ACK/NAK after a frame
    static constexpr uint32_t kMaxResends = 10; // sender: NAKs for one frame before giving up

    Monitor(Line& line, Bus& bus, Options options);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Serves commands in a thread of its own until stop() or the line closes.
    void start();
    void stop();
    // Serves commands on the calling thread until the line closes.
    void serve();

    void setDeviceCode(DeviceCode code);
    void setFaults(const MonitorFaults& faults);
    // The next command is answered with exactly these bytes instead of its reply.
    void queueRawReply(const std::string& bytes);
    // The next command that begins with commandPrefix is answered with exactly
    // these bytes instead of its reply (and is not carried out); with after, that
    // many such commands are first served as usual.
    void replaceReplyOn(const std::string& commandPrefix, const std::string& bytes, uint32_t after = 0);

    // Every command text received, "#" included, in order.
    std::vector<std::string> commands() const;
    void clearCommands();
    // When each command of commands() was taken, in the same order.
    std::vector<std::chrono::steady_clock::time_point> commandTimes() const;
    // Block numbers of the XMODEM frames received and sent, in order.
    std::vector<uint8_t> receivedFrames() const;
    std::vector<uint8_t> sentFrames() const;
    void clearFrames();
    // Waits up to timeoutMs until at least count commands have been logged.
    bool waitForCommands(size_t count, int timeoutMs) const;

    Line& line() { return line_; }
    Bus& bus() { return bus_; }
    const Options& options() const { return options_; }

private:
    void handle(const std::string& cmd);
    void reply(const std::string& body);
    void sendBlockUsb(uint32_t addr, uint32_t size);
    void receiveBlockUsb(uint32_t addr, uint32_t size);
    void sendBlockXmodem(uint32_t addr, uint32_t size);
    void receiveBlockXmodem(uint32_t addr);
    MonitorFaults currentFaults();

    Line& line_;
    Bus& bus_;
    Options options_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    DeviceCode deviceCode_;
    MonitorFaults faults_;
    std::deque<std::string> rawReplies_;
    struct ReplacedReply {
        std::string prefix;
        std::string bytes;
        uint32_t after; // matching commands still to be served as usual
    };
    std::vector<ReplacedReply> replacedReplies_;
    std::vector<std::string> commands_;
    std::vector<std::chrono::steady_clock::time_point> commandTimes_;
    std::vector<uint8_t> received_, sent_;
};

// CRC-16/XMODEM, the monitor's own copy.
uint16_t xmodemCrc(const uint8_t* data, size_t len);

} // namespace sim
