/*
 * Turns each partition the image reader hands over into an entry of g_jobs. fw_data_handler drops
 * partitions meant for other hardware or with an unknown subtype, and filter_bundle strips bundle
 * elements meant for other boards. store_partition copies the rest into zero-padded erase-block
 * buffers and checksums them. g_features, g_flash_info.erase_block_size and the slot table steer
 * the work, and every buffer comes from s_alloc.
 */
#include "app/partition_jobs.h"

#include <cstdlib>
#include <cstring>

#include "app/app_log.h"
#include "base/crc.h"
#include "base/zr_assert.h"
#include "chip/Hardware.h"
#include "chip/hw_features.h"
#include "firmware/api.h"
#include "firmware/mem_data_handler.h"

// The four slots tile flash from 0 to 0x1000000 without gaps. u-boot ends at 0x40000 where root
// begins, root ends at 0xDC0000 where flashdisk begins, and flashdisk ends at 0xFC0000 where fab
// begins.
const PartitionSlot g_partitions[PARTITION_SLOT_COUNT] = {
    {"root", 0x40000, 0xD80000},
    {"flashdisk", 0xDC0000, 0x200000},
    {"u-boot", 0x0, 0x40000},
    {"fab", 0xFC0000, 0x40000},
};

PartitionJob g_jobs[MAX_PARTITION_JOBS];
int g_job_count = 0;

namespace {

constexpr uint32_t BUNDLE_CONTEXT_FLAGS = BUNDLE_CTX_DATA_PAST_END | BUNDLE_CTX_ACCEPT_LAST;
constexpr uint32_t BUNDLE_ELEM_TYPE_BOARD1 = 1;
constexpr uint32_t BUNDLE_ELEM_TYPE_BOARD2 = 2;

// The zero fill of calloc is relied on: padding after a partition and gaps in a filtered bundle
// are never written, so a replacement allocator must return zeroed memory.
JobAllocator s_alloc = calloc;

// The helpers' records carry the name of the callback they belong to.
constexpr char HANDLER_NAME[] = "fw_data_handler";

// A wanted subtype of 0 accepts every element of that type, and types other than 1 and 2 are
// always kept. For example, with elem1_subtype 3, a type-1 element of subtype 5 is dropped.
bool element_wanted(uint8_t type, uint16_t subtype)
{
    const uint16_t wanted1 = g_features.elem1_subtype;
    const uint16_t wanted2 = g_features.elem2_subtype;
    if (type == BUNDLE_ELEM_TYPE_BOARD1 && wanted1 != 0 && subtype != wanted1)
        return false;
    if (type == BUNDLE_ELEM_TYPE_BOARD2 && wanted2 != 0 && subtype != wanted2)
        return false;
    return true;
}

// Owns the bundle filter's copy for one call.
class TempBuffer {
public:
    TempBuffer() = default;
    // The buffer is freed when fw_data_handler returns, so store_partition must copy the kept
    // bytes before then.
    ~TempBuffer() { free(bytes); }
    TempBuffer(const TempBuffer&) = delete;
    TempBuffer& operator=(const TempBuffer&) = delete;
    bool allocate(uint32_t len)
    {
        bytes = static_cast<uint8_t*>(s_alloc(len, 1));
        return bytes != nullptr;
    }
    uint8_t* bytes = nullptr;
};

// Drops the elements meant for other boards from a bundle; data and len then
// describe the kept elements (in tmp). A partition without elements stays as it is.
ErrorCode filter_bundle(uint8_t*& data, uint32_t& len, TempBuffer& tmp)
{
    mem_data_handler mem;
    mem_data_handler_init(&mem, data, len, len);
    bundle_ctx ctx;
    const int rc = bundle_ctx_init(&ctx, BUNDLE_CONTEXT_FLAGS, &mem.ops);
    if (rc != 0) {
        APP_LOG_AS(HANDLER_NAME, DIAG_LOG_ERR, 1, rc, "Bundle context initialization failed");
        return rc;
    }

    bool found = false;
    uint32_t written = 0;
    bundle_elem elem;
    uint8_t io_error = 0;
    while (bundle_next_elem(&ctx, &elem, false, &io_error)) {
        if (!found) {
            found = true;
            // Allocated on the first element only, at len bytes. The output never exceeds this
            // because each element's share is capped at len - written.
            if (len != 0 && !tmp.allocate(len)) {
                APP_LOG_AS(HANDLER_NAME, DIAG_LOG_ERR, 0, 0, "Out of memory");
                return FR_ERR_HOST_OPERATION;
            }
        }
        const uint8_t type = bundle_elem_get_type(&elem);
        const uint16_t subtype = bundle_elem_get_subtype(&elem);
        if (!element_wanted(type, subtype)) {
            APP_LOG_AS(HANDLER_NAME, DIAG_LOG_INF, 0, 0, "skipping bundle element (type:%u, subtype:%u)", type, subtype);
            continue;
        }
        APP_LOG_AS(HANDLER_NAME, DIAG_LOG_INF, 0, 0, "keeping bundle element (type:%u, subtype:%u)", type, subtype);
        uint32_t n = len - written;
        const uint32_t extent = bundle_elem_get_aligned_len(&elem);
        if (extent < n)
            n = extent;
        // The extent may run past the partition's end: that part stays zero.
        const uint32_t start = bundle_elem_get_start(&elem);
        // Example: len 100 and an element starting at 90 with aligned length 16, with nothing
        // written yet, give n 16 and available 10. Ten bytes are copied, six stay zero, and
        // written becomes 16.
        uint32_t available = start < len ? len - start : 0;
        if (available > n)
            available = n;
        if (available != 0)
            memcpy(tmp.bytes + written, data + start, available);
        written += n;
    }
    // If every element was dropped, the partition goes on with length 0.
    if (found) {
        APP_LOG_AS(HANDLER_NAME, DIAG_LOG_INF, 0, 0, "Removed %u bytes from bundle", len - written);
        data = tmp.bytes;
        len = written;
    }
    return 0;
}

ErrorCode store_partition(uint32_t subtype, const uint8_t* data, uint32_t len)
{
    // subtype is below PARTITION_SLOT_COUNT, as checked by fw_data_handler.
    const PartitionSlot& slot = g_partitions[subtype];
    if (len > slot.max_size) {
        APP_LOG_AS(HANDLER_NAME, DIAG_LOG_ERR, 0, 0, "Partition %u (%s) exceeds maximum length (%u > %u)", subtype,
                slot.name, len, slot.max_size);
        return FR_ERR_INVALID_ARGUMENT;
    }
    if (g_job_count >= MAX_PARTITION_JOBS) {
        APP_LOG_AS(HANDLER_NAME, DIAG_LOG_ERR, 0, 0, "Partition %u (%s) exceeds the limit of %d partitions", subtype,
                slot.name, MAX_PARTITION_JOBS);
        return FR_ERR_INVALID_ARGUMENT;
    }
    APP_LOG_AS(HANDLER_NAME, DIAG_LOG_INF, 0, 0, "Partition %u: %s", subtype, slot.name);

    const uint32_t blockSize = g_flash_info.erase_block_size;
    ZR_ASSERT(blockSize != 0);
    PartitionJob& job = g_jobs[g_job_count++];
    job = PartitionJob{};
    job.name = slot.name;
    job.length = len;
    job.offset = slot.offset;
    job.first_block = slot.offset / blockSize;
    // Rounded up in 64 bits so a length near 4 GiB cannot wrap. With 0x40000-byte blocks, 0x50001
    // bytes take 2 blocks, padded to 0x80000.
    job.block_count = static_cast<uint32_t>((uint64_t(len) + blockSize - 1) / blockSize);
    const size_t padded = size_t(job.block_count) * blockSize;
    if (padded != 0) {
        job.data = static_cast<uint8_t*>(s_alloc(padded, 1));
        if (job.data == nullptr) {
            APP_LOG_AS(HANDLER_NAME, DIAG_LOG_ERR, 0, 0, "Out of memory");
            return FR_ERR_HOST_OPERATION;
        }
        memcpy(job.data, data, len);
    }
    // Pre- and post-inverted CRC over the whole padded buffer, zero tail included.
    job.crc = ~crc_update(0xFFFFFFFF, job.data, padded);
    return 0;
}

} // namespace

ErrorCode fw_data_handler(const firmware::HwFilter& filter, uint8_t* data, uint32_t len,
                          uint32_t /*flags*/, const firmware::PartHdr* partHdr)
{
    const uint32_t type = partHdr->type.value();
    const uint32_t subtype = partHdr->subtype.value();

    // Ordinary partitions need the filter's approval; bundles (type 0) are filtered only when the
    // header marks them hardware-specific.
    if (type != 0 && !filter(partHdr))
        return 0;
    if (type == 0 && firmware::HwFilter::isHwSpecific(partHdr) && !filter(partHdr))
        return 0;
    if (subtype >= PARTITION_SLOT_COUNT) {
        // Returning 0 lets the reader go on with later partitions.
        APP_LOG(DIAG_LOG_WRN, 0, 0, "Ignoring invalid partition #%u", subtype);
        return 0;
    }

    TempBuffer tmp;
    if (type == 0) {
        const ErrorCode err = filter_bundle(data, len, tmp);
        if (err != 0)
            return err;
    }
    return store_partition(subtype, data, len);
}

const PartitionSlot* find_partition_slot(const char* name)
{
    for (const PartitionSlot& slot : g_partitions)
        if (strcmp(slot.name, name) == 0)
            return &slot;
    return nullptr;
}

void set_job_allocator(JobAllocator allocator)
{
    s_alloc = allocator != nullptr ? allocator : calloc;
}
