// The steps of one recovery run between the port prompt and the closing prompt.
#pragma once

struct RunOutcome {
    int exit_code;
    bool answer_line_pending; // the confirmation left the rest of its line unread
};

RunOutcome run_sequence(const char* port_name);
