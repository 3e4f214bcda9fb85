/*
 * Emulates the flash applet for the simulated monitor. Each run reads a parameter block from bus
 * memory, checks every entry's CRC-32, copies the entry data block by block into a private flash
 * image, and writes report lines to the monitor's line. One mutex guards the knobs, flash image,
 * report list and run count, so a test can read them or change knobs from another thread. run
 * copies the knobs once at its start, so a change applies only from the next run. A false result
 * from report or reportValue ends the run early.
 */
#include "tests/sim/standin/StandinApplet.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Little-endian read: bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Updates one bit at a time, eight shifts per byte. 0u - (crc & 1) is all ones only when the low
// bit is set, so the polynomial is XORed in only then. Empty input returns ~0xFFFFFFFF, which is
// 0.
uint32_t standinCrc32(const uint8_t* data, size_t len)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The whole kFlashSize image starts as kOldContents, so a test can tell programmed blocks from
// untouched ones.
StandinApplet::StandinApplet(StandinKnobs knobs) : knobs_(knobs), flash_(kFlashSize, kOldContents) {}

// The lambda captures this, so the applet must outlive the monitor's use of it.
void StandinApplet::attach(Monitor& monitor)
{
    monitor.setDeviceCode([this](Monitor& m, uint32_t address) { run(m, address); });
}

void StandinApplet::setKnobs(const StandinKnobs& knobs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    knobs_ = knobs;
}

std::vector<uint8_t> StandinApplet::flash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

std::vector<std::string> StandinApplet::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

int StandinApplet::runs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

// The line is recorded before the write, so reports() lists it even when the write fails. The lock
// is released first, so readers never wait on line I/O.
bool StandinApplet::report(Monitor& monitor, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(text);
    }
    return monitor.line().write(text + "\r\n");
}

bool StandinApplet::reportValue(Monitor& monitor, const char* prefix, uint32_t value)
{
    char line[64];
    // Prefix "OK" and value 5 give "OK 00000005". Longer text is cut to the 64-byte buffer.
    snprintf(line, sizeof line, "%s %08x", prefix, value);
    return report(monitor, line);
}

void StandinApplet::run(Monitor& monitor, uint32_t address)
{
    StandinKnobs knobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        knobs = knobs_;
        ++runs_;
    }
    Bus& bus = monitor.bus();
    // Only on the USB link; the serial link gets no greeting.
    if (monitor.options().link == Monitor::Link::Usb)
        monitor.line().write("\n\r"); // the USB port's greeting once the host is seen

    uint8_t param[256];
    // Word 0 holds the flags, and entries of 16 bytes (data address, flash offset, size, CRC)
    // start at byte 16. Up to kEntryCount entries are read, and the first zero size ends the list.
    bus.readBlock(address | kParamOffset, param, sizeof param);
    const uint32_t flags = le32(param);
    const bool spi = (flags & kFlagSpi) != 0;
    const uint32_t blockSize = spi ? kSpiSectorSize : kNorBlockSize;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        const uint8_t* e = param + 16 + 16 * i;
        Entry entry{le32(e), le32(e + 4), le32(e + 8), le32(e + 12)};
        if (entry.size == 0)
            break;
        entries.push_back(entry);
    }

    // Without the program flag, nothing is checked or written and the run goes straight to the
    // final line.
    if (flags & kFlagProgram) {
        // Check pass: every CRC before anything is erased.
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Entries without a data address have nothing to check; their blocks are programmed
            // erased.
            if (e.dataAddress == kNoData)
                continue;
            std::vector<uint8_t> data(e.size);
            bus.readBlock(e.dataAddress, data.data(), e.size);
            if (standinCrc32(data.data(), data.size()) != e.crc) {
                reportValue(monitor, "ERR crc", uint32_t(i));
                report(monitor, "FAILED");
                return;
            }
        }
        // Program pass, block by block.
        for (const Entry& e : entries) {
            // Block numbers are absolute in flash. With NOR blocks of 0x20000, offset 0x40000
            // gives first = 2, and size 0x30000 gives end = 3. The partial tail is not programmed.
            const uint32_t first = e.flashOffset / blockSize;
            const uint32_t end = first + e.size / blockSize;
            for (uint32_t b = first; b < end; ++b) {
                // Per block, the checks run in this order: silence, hang-up, the SPI-only "flash
                // N" progress line, the forced write error, then programming.
                if (int64_t(b) == knobs.silentAtBlock)
                    return;
                if (int64_t(b) == knobs.hangUpAtBlock) {
                    monitor.line().hangUp();
                    return;
                }
                if (spi && !reportValue(monitor, "flash", b))
                    return;
                if (int64_t(b) == knobs.failBlock) {
                    reportValue(monitor, "ERR write", b);
                    report(monitor, "FAILED");
                    return;
                }
                // Each block starts erased. Entry data is read at (b - first) * blockSize past the
                // entry's data address.
                std::vector<uint8_t> block(blockSize, kErased);
                if (e.dataAddress != kNoData)
                    bus.readBlock(e.dataAddress + (b - first) * blockSize, block.data(), blockSize);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Blocks past the 16 MiB image, such as SPI block 256 at 0x1000000, are not
                    // stored but are still reported.
                    if (uint64_t(b + 1) * blockSize <= flash_.size())
                        memcpy(flash_.data() + size_t(b) * blockSize, block.data(), blockSize);
                }
                // The skipped block is programmed but gets no noise, no OK line and no second
                // report.
                if (int64_t(b) == knobs.skipReportBlock)
                    continue;
                if (int64_t(b) == knobs.noiseAtBlock) {
                    for (const std::string& noise : knobs.noiseLines)
                        if (!monitor.line().write(noise + "\r\n"))
                            return;
                }
                if (!reportValue(monitor, "OK", b))
                    return;
                if (int64_t(b) == knobs.reportTwiceBlock && !reportValue(monitor, "OK", b))
                    return;
            }
        }
    }
    // Reached after all blocks, or directly when the program flag is clear. CRC, write-error and
    // knob stops have returned before this line.
    report(monitor, knobs.failAtEnd ? "FAILED" : "SUCCESS");
}

} // namespace sim
