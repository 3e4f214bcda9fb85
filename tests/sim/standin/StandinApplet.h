// Behavioural stand-in for the flash applet, run by the simulated monitor on
// "G" until the real applet runs in the simulated CPU: reads RecoveryData from
// the unit's memory, checks each entry's CRC-32, erases and programs a flash
// image of its own and writes the applet's report lines. Knobs bend the reports
// for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sim/Monitor.h"

namespace sim {

struct StandinKnobs {
    static constexpr int64_t kNone = -1;
    int64_t failBlock = kNone;     // "ERR write" for this block, then "FAILED"
    int64_t skipReportBlock = kNone; // program this block but never report it
    int64_t silentAtBlock = kNone; // write nothing more once this block is due
    int64_t reportTwiceBlock = kNone; // report this block twice
    bool failAtEnd = false;        // "FAILED" where "SUCCESS" would stand
    int64_t hangUpAtBlock = kNone; // close the line once this block is due
    int64_t noiseAtBlock = kNone;  // write noiseLines just before this block's report
    std::vector<std::string> noiseLines; // each followed by "\r\n"
};

class StandinApplet {
public:
    static constexpr uint32_t kFlashSize = 0x1000000;    // 16 MiB, both flash kinds
    static constexpr uint32_t kNorBlockSize = 0x20000;
    static constexpr uint32_t kSpiSectorSize = 0x10000;
    static constexpr uint32_t kParamOffset = 0x3F00;     // parameter block: applet address | this
    static constexpr uint32_t kEntryCount = 8;
    static constexpr uint32_t kNoData = 0xFFFFFFFF;
    static constexpr uint32_t kFlagSpi = 0x1;
    static constexpr uint32_t kFlagProgram = 0x2;
    static constexpr uint8_t kErased = 0xFF;
    // What the flash holds before any run: an old firmware nobody erased.
    static constexpr uint8_t kOldContents = 0x5A;

    explicit StandinApplet(StandinKnobs knobs = StandinKnobs());

    // Makes this stand-in the monitor's code for "G".
    void attach(Monitor& monitor);
    // One run, as the monitor calls it.
    void run(Monitor& monitor, uint32_t address);

    void setKnobs(const StandinKnobs& knobs);
    std::vector<uint8_t> flash() const;
    // Report lines written so far, without their line ends.
    std::vector<std::string> reports() const;
    int runs() const;

private:
    struct Entry {
        uint32_t dataAddress, flashOffset, size, crc;
    };
    // false once the knobs silenced the applet or the line closed.
    bool report(Monitor& monitor, const std::string& text);
    bool reportValue(Monitor& monitor, const char* prefix, uint32_t value);

    mutable std::mutex mutex_;
    StandinKnobs knobs_;
    std::vector<uint8_t> flash_;
    std::vector<std::string> reports_;
    int runs_ = 0;
};

// CRC-32 as the applet computes it (reflected 0xEDB88320, inverted).
uint32_t standinCrc32(const uint8_t* data, size_t len);

} // namespace sim
