// The steps of one recovery run between the port prompt and the closing prompt:
// connect, identify, build the job (image or erase), confirm, upload, monitor.
#pragma once

#include <memory>

#include "base/ErrorCode.h"
#include "chip/Hardware.h"
#include "link/samba_link.h"

struct RunOutcome {
    int exit_code;
    bool answer_line_pending; // the confirmation left the rest of its line unread
    std::shared_ptr<flash_reviver::Hardware> chip; // held until after the closing prompt
};

RunOutcome run_sequence(flash_reviver::SambaLink& link, const char* port_name);

// The "--erase-config" job: the "flashdisk" slot as the only, erase-only row.
// Refuses boards of partition type 13.
ErrorCode make_erase_job();
