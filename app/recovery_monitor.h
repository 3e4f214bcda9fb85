// The monitoring step of a run: starts the applet, follows its report lines to
// "SUCCESS" or "FAILED", and the progress line shared with the upload.
#pragma once

#include <cstdint>
#include <memory>

#include "base/ErrorCode.h"
#include "chip/Hardware.h"
#include "link/samba_link.h"

// Longest wait for each byte of a report line.
constexpr uint32_t RECOVERY_LINE_LIMIT_MS = 30000;
constexpr uint32_t RECOVERY_LINE_SIZE = 100;
constexpr int PROGRESS_BAR_WIDTH = 40;

// Starts the applet and follows it; 0 when it reported success and every block
// of the job was reported written.
ErrorCode run_recovery(const std::shared_ptr<flash_reviver::Hardware>& hw, flash_reviver::SambaLink& link);

// Draws "label [bar] [pct%]" over the current console line.
void print_progress(const char* label, int percent);

// The per-byte wait that run_recovery uses: RECOVERY_LINE_LIMIT_MS, except in
// builds with test hooks, where the environment variable
// FR_TEST_RECOVERY_LINE_LIMIT_MS may shorten it.
uint32_t recovery_line_limit_ms();
