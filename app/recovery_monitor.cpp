/*
 * Starts the uploaded applet and follows its text reports until it declares the run finished.
 * Before reading, every erase block covered by a job in g_jobs is marked pending. "OK" lines clear
 * blocks and advance the progress bar, "ERR" lines are logged, and "SUCCESS" or "FAILED" ends the
 * loop. A run counts as good only when the applet said SUCCESS and no block is still pending.
 */
#include "app/recovery_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "app/app_log.h"
#include "app/partition_jobs.h"
#include "app/upload.h"
#include "base/helpers.h"
#include "base/zr_assert.h"

namespace {

constexpr uint32_t BLOCK_PENDING = 1;
constexpr uint32_t BLOCK_DONE = 0;

// The report helper's records carry the name of the step it serves.
constexpr char MONITOR_NAME[] = "run_recovery";

// The applet numbers the parameter block's entries; the operator knows the
// job rows, and rows without blocks have no entry.
int partition_of_entry(unsigned entry)
{
    int rows[RECOVERY_DATA_ENTRIES];
    // An entry at or past the number of rows falls back to its own number after the warning.
    if (entry < unsigned(recovery_entry_rows(rows)))
        return rows[entry];
    APP_LOG_AS(MONITOR_NAME, DIAG_LOG_WRN, 0, 0, "Device reported entry %u, which the upload did not write", entry);
    return static_cast<int>(entry);
}

void log_error_report(const char* op, unsigned n)
{
    // crc and unlock reports name a job row, mapped through the entry table; the others print the
    // raw block number.
    if (strcasecmp(op, "crc") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "CRC check failed for partition %d", partition_of_entry(n));
    else if (strcasecmp(op, "unlock") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Unlock operation failed for partition %d",
                   partition_of_entry(n));
    else if (strcasecmp(op, "erase") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Erase operation failed for block 0x%02x", n);
    else if (strcasecmp(op, "write") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Write operation failed for block 0x%02x", n);
    else if (strcasecmp(op, "lock") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Lock operation failed for block 0x%02x", n);
    else if (strcasecmp(op, "verify") == 0)
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Verify operation failed for block 0x%02x", n);
    else
        APP_LOG_AS(MONITOR_NAME, DIAG_LOG_ERR, 0, 0, "Unknown operation failed");
}

} // namespace

uint32_t recovery_line_limit_ms()
{
#ifdef FR_TEST_HOOKS
    uint32_t limit = 0;
    const char* text = getenv("FR_TEST_RECOVERY_LINE_LIMIT_MS");
    // An unparsable or zero value keeps the default.
    if (text != nullptr && fromString(limit, text, 10) && limit != 0)
        return limit;
#endif
    return RECOVERY_LINE_LIMIT_MS;
}

void print_progress(const char* label, int percent)
{
    // Example: 37 percent fills 37 * 40 / 100 = 14 of the 40 cells.
    const int filled = percent * PROGRESS_BAR_WIDTH / 100;
    char bar[PROGRESS_BAR_WIDTH + 3];
    bar[0] = '[';
    for (int i = 0; i < PROGRESS_BAR_WIDTH; ++i)
        bar[1 + i] = i < filled ? '#' : ' ';
    bar[PROGRESS_BAR_WIDTH + 1] = ']';
    bar[PROGRESS_BAR_WIDTH + 2] = '\0';
    // The leading carriage return makes each call overwrite the previous bar on the same console
    // line.
    printf("\r%-20s %s [%3d%%]", label, bar, percent);
    fflush(stdout);
}

ErrorCode run_recovery(const std::shared_ptr<flash_reviver::Hardware>& hw, flash_reviver::SambaLink& link)
{
    ErrorCode err = link.go(hw->appletAddress());
    if (err != 0) {
        APP_LOG(DIAG_LOG_ERR, 1, err, "Failed to execute Atmel code");
        return err;
    }

    const uint32_t blockCount = g_flash_info.erase_block_count;
    // Indexed by erase block number. Blocks that no job covers start as done and are never
    // expected.
    std::vector<uint32_t> block_status(blockCount, BLOCK_DONE);
    for (int i = 0; i < g_job_count; ++i) {
        const PartitionJob& job = g_jobs[i];
        for (uint32_t j = job.first_block; j < job.first_block + job.block_count; ++j) {
            ZR_ASSERT(j < g_flash_info.erase_block_count);
            block_status[j] = BLOCK_PENDING;
        }
    }
    // Counts distinct blocks, so jobs sharing a block expect it once.
    int expected = 0;
    for (uint32_t s : block_status)
        if (s == BLOCK_PENDING)
            ++expected;

    print_progress("Writing data", 0);
    int done = 0;
    const uint32_t limitMs = recovery_line_limit_ms();
    char line[RECOVERY_LINE_SIZE];
    for (;;) {
        err = link.readLine(line, sizeof line, limitMs);
        if (err != 0)
            break;
        unsigned n = 0;
        char op[10];
        // Only a block still pending counts. A repeated report for the same block finds it done
        // and is logged as invalid, so progress cannot pass 100. done grows only for a pending
        // block, so expected is at least 1 whenever it divides.
        if (sscanf(line, "OK %x", &n) == 1) {
            if (n < blockCount && block_status[n] == BLOCK_PENDING) {
                APP_LOG(DIAG_LOG_DBG, 0, 0, "Block 0x%02x successfully written\n", n);
                ++done;
                block_status[n] = BLOCK_DONE;
                print_progress("Writing data", done * 100 / expected);
            } else {
                APP_LOG(DIAG_LOG_WRN, 0, 0, "Invalid block number %08x reported by device", n);
            }
        } else if (sscanf(line, "ERR %9s %x", op, &n) == 2) {
            log_error_report(op, n);
        } else if (strcasecmp(line, "SUCCESS") == 0) {
            break;
        } else if (strcasecmp(line, "FAILED") == 0) {
            printf("\n");
            APP_LOG(DIAG_LOG_ERR, 0, 0, "Recovery operation failed");
            return FR_ERR_DEVICE_OPERATION;
        } else {
            APP_LOG(DIAG_LOG_DBG, 0, 0, "Ignoring unrecognized line: '%s'", line);
        }
    }
    // Ends the progress line before any log record.
    printf("\n");

    if (err == FR_ERR_TIMEOUT) {
        APP_LOG(DIAG_LOG_ERR, 0, 0, "No response from device");
        return err;
    }
    if (err != 0) {
        APP_LOG(DIAG_LOG_ERR, 1, err, "Communication error");
        return err;
    }
    // SUCCESS alone is not enough: each block left pending is logged and turns the result into a
    // failure.
    bool pending = false;
    for (uint32_t b = 0; b < blockCount; ++b) {
        if (block_status[b] == BLOCK_PENDING) {
            APP_LOG(DIAG_LOG_ERR, 0, 0, "Block 0x%02x has not been written", b);
            pending = true;
        }
    }
    return pending ? FR_ERR_DEVICE_OPERATION : 0;
}
