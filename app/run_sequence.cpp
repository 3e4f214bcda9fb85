/*
 * Runs one recovery from connection to result, and packages the exit code, the connected hardware
 * and whether an answer line is still queued. The order matters: getFeatures fills g_features and
 * determineFlashConfig fills g_flash_info before any job is built from them. Jobs come from the
 * image or, with --erase-config, from a single data-less erase of the flashdisk slot. After the
 * user confirms, data and applet are uploaded and the applet is monitored.
 */
#include "app/run_sequence.h"

#include <cstdio>
#include <memory>

#include "app/di2zaziruzo.h"
#include "app/image_loader.h"
#include "app/partition_jobs.h"
#include "app/recovery_monitor.h"
#include "app/upload.h"
#include "base/zr_assert.h"
#include "chip/Hardware.h"
#include "chip/hw_features.h"

using flash_reviver::Hardware;

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

RunOutcome finish(int code, const std::shared_ptr<Hardware>& hw = nullptr, bool pending = false)
{
    return RunOutcome{code, pending, hw};
}

} // namespace

ErrorCode make_erase_job()
{
    if (g_features.partition_type == flash_reviver::PARTITION_TYPE_LOW_POWER) {
        printf("The --erase-config option cannot be used with ZUD models!\n");
        return FR_ERR_INVALID_ARGUMENT;
    }
    const PartitionSlot* part = find_partition_slot("flashdisk");
    ZR_ASSERT(part != NULL);

    const uint32_t blockSize = g_flash_info.erase_block_size;
    PartitionJob& job = g_jobs[0];
    job = PartitionJob{};
    job.length = part->max_size;
    job.offset = part->offset;
    job.first_block = part->offset / blockSize;
    // Covers the whole slot in whole blocks; with 0x10000-byte blocks it spans blocks 0xDC to
    // 0xFB.
    job.block_count = part->max_size / blockSize;
    job.data = nullptr;
    // Replaces any earlier jobs with this one.
    g_job_count = 1;
    return 0;
}

RunOutcome run_sequence(flash_reviver::SambaLink& link, const char* port_name)
{
    const std::shared_ptr<Hardware> hw = Hardware::init(link, port_name);
    if (!hw) {
        printf("Failed to connect to device. Aborting.\n");
        return finish(EXIT_FAILED);
    }
    if (hw->getFeatures(g_features) != 0) {
        printf("Failed to connect to device. Aborting.\n");
        return finish(EXIT_FAILED, hw);
    }
    printf("%s device detected.\n", PRODUCT_NAME);
    printf("\n");

    if (hw->determineFlashConfig(false, false, g_flash_info) != 0) {
        printf("Failed to determine hardware configuration of device. Aborting.");
        return finish(EXIT_FAILED, hw);
    }

    if (g_erase_config) {
        if (make_erase_job() != 0)
            return finish(EXIT_FAILED, hw);
    } else {
        if (load_firmware_image(g_image) != 0)
            return finish(EXIT_FAILED, hw);
        // An image with nothing usable ends the run as a success without asking.
        if (g_job_count == 0) {
            printf("The firmware image does not contain any usable partitions.\n");
            return finish(EXIT_OK, hw);
        }
        printf("The firmware image is compatible with this device.\n");
    }

    bool pending = false;
    if (!confirm_recovery(g_erase_config, pending)) {
        printf("Exiting on user request\n");
        return finish(EXIT_OK, hw, pending);
    }

    // Set only after the user agreed, so a declined or earlier-failed run never carries it.
    g_flash_info.flags |= flash_reviver::FLASH_FLAG_PROGRAM;

    // The applet is uploaded only after the data upload succeeds.
    if (upload_data(hw, link) != 0 || upload_atmel_code(hw, link) != 0) {
        printf("Failed to upload the image.\n");
        return finish(EXIT_FAILED, hw, pending);
    }

    if (run_recovery(hw, link) != 0) {
        printf("Recovery procedure failed.\n");
        return finish(EXIT_FAILED, hw, pending);
    }
    printf("\n");
    printf("The recovery procedure was successful. Push the \"Recovery\" button on\n");
    printf("the %s to return to normal operation.\n", PRODUCT_NAME);
    return finish(EXIT_OK, hw, pending);
}
