/*
 * Moves one run's job rows onto the unit and builds the parameter block that describes them.
 * upload_data resets the shared counters g_upload_total and g_upload_done, then writes each row's
 * data to the SDRAM base ORed with the row's flash offset. While a row is sent, upload_progress
 * turns the counters plus that row's bytes into a percentage. Last, upload_data writes the
 * RecoveryData from build_recovery_data to the applet address ORed with RECOVERY_DATA_OFFSET.
 * upload_atmel_code writes the applet image separately, zero-padded to whole transfer blocks.
 */
#include "app/upload.h"

#include <cstdio>
#include <cstring>

#include "app/app_log.h"
#include "app/di2zaziruzo.h"
#include "app/recovery_monitor.h"
#include "base/zr_assert.h"

uint32_t g_upload_total = 0;
uint32_t g_upload_done = 0;

namespace {

constexpr int FULL_PERCENT = 100;

uint32_t row_size(const PartitionJob& job)
{
    // Rows always cover whole erase blocks, for example 3 blocks of 65536 bytes give 196608 bytes.
    return job.block_count * g_flash_info.erase_block_size;
}

RecoveryDataEntry entry_for(const PartitionJob& job, uint32_t sdramBase)
{
    RecoveryDataEntry e;
    // Without the erase-only case, this is the same address upload_data writes the row to, so the
    // entry names exactly the bytes sent.
    e.dataAddress = g_erase_config ? RECOVERY_NO_DATA : (sdramBase | job.offset);
    e.flashOffset = job.offset;
    e.size = row_size(job);
    e.crc = job.crc;
    return e;
}

} // namespace

void build_recovery_data(uint32_t sdramBase, RecoveryData& out)
{
    memset(&out, 0, sizeof out);
    // Guarantees g_flash_info fills exactly the 16 bytes before entries, so the memcpy below sets
    // flags through reserved and nothing more.
    static_assert(sizeof(g_flash_info) == offsetof(RecoveryData, entries), "flash configuration copy");
    memcpy(&out, &g_flash_info, sizeof g_flash_info);
    int rows[RECOVERY_DATA_ENTRIES];
    const int n = recovery_entry_rows(rows);
    for (int k = 0; k < n; ++k)
        out.entries[k] = entry_for(g_jobs[rows[k]], sdramBase);
}

int recovery_entry_rows(int (&rows)[RECOVERY_DATA_ENTRIES])
{
    // The applet's list ends at the first entry of size 0, so a row without
    // blocks gets no entry: the rows after it would never be written.
    int n = 0;
    for (int i = 0; i < g_job_count && n < RECOVERY_DATA_ENTRIES; ++i) {
        if (g_jobs[i].block_count != 0)
            rows[n++] = i;
    }
    return n;
}

void upload_progress(uint32_t done)
{
    // No bytes to move at all counts as everything moved. 64-bit, since eight
    // rows of a large slot pass 2^32 / 100 bytes.
    int percent = FULL_PERCENT;
    if (g_upload_total != 0)
        percent = static_cast<int>((uint64_t(g_upload_done) + done) * FULL_PERCENT / g_upload_total);
    print_progress("Uploading image", percent);
}

ErrorCode upload_data(const std::shared_ptr<flash_reviver::Hardware>& hw, flash_reviver::SambaLink& link)
{
    const uint32_t sdramBase = hw->sdramAddress();
    RecoveryData block;
    build_recovery_data(sdramBase, block);

    g_upload_done = 0;
    g_upload_total = 0;
    for (int i = 0; i < g_job_count; ++i)
        g_upload_total += row_size(g_jobs[i]);

    for (int i = 0; i < g_job_count; ++i) {
        // With the erase-config job no row data is sent, but the loop and the RecoveryData write
        // below still run.
        if (g_erase_config)
            continue;
        const PartitionJob& job = g_jobs[i];
        const uint32_t size = row_size(job);
        const ErrorCode err =
            link.writeData(sdramBase | job.offset, job.data, size, [](uint32_t done) { upload_progress(done); });
        if (err != 0) {
            printf("\n");
            APP_LOG(DIAG_LOG_ERR, 1, err, "Upload failed");
            return err;
        }
        g_upload_done += size;
    }
    printf("\n");

    const ErrorCode err = link.writeData(hw->appletAddress() | RECOVERY_DATA_OFFSET,
                                         reinterpret_cast<const uint8_t*>(&block), sizeof block);
    if (err != 0) {
        APP_LOG(DIAG_LOG_ERR, 1, err, "Failed to upload recovery data");
        return err;
    }
    return 0;
}

ErrorCode upload_atmel_code(const std::shared_ptr<flash_reviver::Hardware>& hw,
                            flash_reviver::SambaLink& link)
{
    uint8_t buf[APPLET_BUFFER_SIZE];
    const uint32_t size = hw->appletSize();
    // Rounds up to the transfer block, for example a 300-byte applet is sent as 384 bytes, the
    // tail zero from the memset; size 0 sends 0 bytes.
    const uint32_t len = (size + APPLET_BLOCK - 1) / APPLET_BLOCK * APPLET_BLOCK;
    ZR_ASSERT(len <= sizeof(buf));
    memset(buf, 0, sizeof buf);
    if (size != 0)
        memcpy(buf, hw->appletData(), size);

    const ErrorCode err = link.writeData(hw->appletAddress(), buf, len);
    if (err != 0) {
        APP_LOG(DIAG_LOG_ERR, 1, err, "Failed to upload Atmel code");
        return err;
    }
    return 0;
}
