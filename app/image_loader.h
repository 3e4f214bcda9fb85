// The image step of a run: reads the firmware image file, checks it, shows its
// details, applies the tool's own compatibility test and builds the partition job.
#pragma once

#include <cstdint>

#include "base/ErrorCode.h"

// Largest image file the tool reads; later bytes are never looked at.
constexpr uint32_t IMAGE_BUFFER_SIZE = 0x2800000; // 40 MiB
constexpr uint32_t IMAGE_PATH_SIZE = 200;

// image is the IMAGE argument, or null to ask for it. 0 when the partition pass
// ran through (g_job_count then tells whether anything was kept).
ErrorCode load_firmware_image(const char* image);
