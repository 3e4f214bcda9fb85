// An SPI NOR flash with the common command set and 3-byte addresses: write
// enable (06), read status (05), 64 KiB sector erase (D8), page program (02)
// that only clears bits and wraps inside its 256-byte page, fast read (0B) and
// read identification (9F). Erase and program take effect when the chip select
// rises; afterwards the flash is busy for a chosen number of status reads (a
// few by default, so that every run meets a busy flash), or for ever: the
// status shows write-in-progress, and every other command is ignored.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/sim/periph/SpiController.h"

namespace sim {

class SpiNorFlash : public SpiDevice {
public:
    static constexpr uint32_t kSize = 0x1000000; // 16 MiB
    static constexpr uint32_t kSectorSize = 0x10000;
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint8_t kErased = 0xFF;
    static constexpr uint8_t kStatusBusy = 0x01;
    static constexpr uint8_t kStatusWriteEnabled = 0x02;
    static constexpr uint8_t kJedecId[3] = {0x20, 0x20, 0x18};
    // Status reads that show write-in-progress after each erase or program,
    // unless a test sets its own.
    static constexpr uint32_t kDefaultBusyReads = 3;
    // A busy time that never ends.
    static constexpr uint32_t kNeverReady = UINT32_MAX;

    explicit SpiNorFlash(uint8_t fill = kErased);

    void select() override;
    uint8_t exchange(uint8_t out) override;
    void deselect() override;

    const std::vector<uint8_t>& contents() const { return array_; }
    void load(uint32_t offset, const std::vector<uint8_t>& bytes);
    // Status reads that still show write-in-progress after each erase or program.
    void setBusyReads(uint32_t reads) { busyReads_ = reads; }

    uint64_t statusReads() const { return statusReads_; }
    uint32_t sectorErases() const { return sectorErases_; }
    uint32_t pagePrograms() const { return pagePrograms_; }

private:
    bool busy() const { return busyLeft_ != 0; }
    uint32_t address() const { return uint32_t(cmd_[1]) << 16 | uint32_t(cmd_[2]) << 8 | cmd_[3]; }
    void startBusy() { busyLeft_ = busyReads_; }

    std::vector<uint8_t> array_;
    uint32_t busyReads_ = kDefaultBusyReads;
    uint32_t busyLeft_ = 0;
    bool writeEnabled_ = false;
    bool selected_ = false;
    uint8_t cmd_[5] = {};
    uint32_t count_ = 0; // bytes of this selection so far
    uint8_t latch_[kPageSize] = {}; // page program data by column
    uint64_t statusReads_ = 0;
    uint32_t sectorErases_ = 0;
    uint32_t pagePrograms_ = 0;
};

} // namespace sim
