// The partition job of a run: the flash slots a partition may go to, the table of
// partitions to write, and the image reader's partition callback that fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ErrorCode.h"
#include "firmware/HwFilter.h"
#include "firmware/ImageHdr.h"

struct PartitionSlot {
    const char* name;
    uint32_t offset;   // in flash
    uint32_t max_size; // bytes
};

struct PartitionJob {
    const char* name;     // points into g_partitions
    uint32_t length;      // bytes of kept data
    uint32_t offset;      // in flash
    uint32_t first_block; // offset / erase block size
    uint32_t block_count; // length in erase blocks, rounded up
    uint8_t* data;        // block_count erase blocks, zero past length; never freed
    uint32_t crc;         // CRC-32 of all block_count blocks
};

constexpr int PARTITION_SLOT_COUNT = 4;
constexpr int MAX_PARTITION_JOBS = 8;

// Indexed by the partition header's subtype.
extern const PartitionSlot g_partitions[PARTITION_SLOT_COUNT];
extern PartitionJob g_jobs[MAX_PARTITION_JOBS];
extern int g_job_count;

// Keeps or drops one partition of the image for the connected board; kept ones
// are filtered (bundles), padded to whole erase blocks of g_flash_info,
// checksummed and appended to g_jobs. 0 when the reader may go on.
ErrorCode fw_data_handler(const firmware::HwFilter& filter, uint8_t* data, uint32_t len,
                          uint32_t flags, const firmware::PartHdr* partHdr);

// The slot named name, or null.
const PartitionSlot* find_partition_slot(const char* name);

// Allocation behind the bundle filter's copy and the job buffers (calloc
// semantics); tests swap it to see the failure paths. Null restores calloc.
using JobAllocator = void* (*)(size_t count, size_t size);
void set_job_allocator(JobAllocator allocator);
