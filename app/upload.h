// The upload step of a run: partition data into the unit's SDRAM, the applet's
// parameter block RecoveryData and the applet itself into the chip's SRAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/partition_jobs.h"
#include "base/ErrorCode.h"
#include "chip/Hardware.h"
#include "link/samba_link.h"

// Device format: one partition for the applet to erase and program.
struct __attribute__((packed)) RecoveryDataEntry {
    uint32_t dataAddress; // SDRAM copy; RECOVERY_NO_DATA: erase only
    uint32_t flashOffset;
    uint32_t size;        // whole erase blocks
    uint32_t crc;         // CRC-32 of size bytes at dataAddress; 0 when erase only
};
static_assert(sizeof(RecoveryDataEntry) == 16, "RecoveryDataEntry is four words");

constexpr int RECOVERY_DATA_ENTRIES = 8;
constexpr uint32_t RECOVERY_NO_DATA = 0xFFFFFFFF;
// The parameter block lies at the applet address ORed with this.
constexpr uint32_t RECOVERY_DATA_OFFSET = 0x3F00;

// Device format: the applet's parameter block, little-endian.
struct __attribute__((packed)) RecoveryData {
    uint32_t flags; // bytes 0-15: a copy of g_flash_info
    uint32_t eraseBlockSize;
    uint32_t eraseBlockCount;
    uint32_t reserved;
    RecoveryDataEntry entries[RECOVERY_DATA_ENTRIES];
    uint8_t unused[112];
};
static_assert(sizeof(RecoveryData) == 256, "RecoveryData is 256 bytes");
static_assert(offsetof(RecoveryData, entries) == 16, "entries follow the flash configuration");
static_assert(RECOVERY_DATA_ENTRIES == MAX_PARTITION_JOBS, "one entry per job row");

// Room for the applet image, rounded up to whole 128-byte transfer blocks.
constexpr uint32_t APPLET_BUFFER_SIZE = 16384;
constexpr uint32_t APPLET_BLOCK = 128;

// Bytes of the upload's job rows, all together, and those written so far.
extern uint32_t g_upload_total;
extern uint32_t g_upload_done;

// Writes every job row's data and then RecoveryData.
ErrorCode upload_data(const std::shared_ptr<flash_reviver::Hardware>& hw, flash_reviver::SambaLink& link);
// Writes the chip's applet image to its load address.
ErrorCode upload_atmel_code(const std::shared_ptr<flash_reviver::Hardware>& hw,
                            flash_reviver::SambaLink& link);
// The progress callback of a row's transfer: done bytes of the current row.
void upload_progress(uint32_t done);
// The RecoveryData for the current job table, as upload_data writes it: one
// entry for each row with blocks, in row order.
void build_recovery_data(uint32_t sdramBase, RecoveryData& out);
// The job row that each RecoveryData entry describes: rows[k] for entry k.
// Returns the number of entries.
int recovery_entry_rows(int (&rows)[RECOVERY_DATA_ENTRIES]);
