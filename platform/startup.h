// What the program makes sure of before anything else runs: the three standard
// descriptors exist, so that no file or port it opens can take their numbers,
// and writing to a pipe whose reader has gone fails with EPIPE instead of
// ending the process.
#pragma once

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, and
// ignores SIGPIPE. Returns false when a closed standard descriptor could not
// be filled.
bool platform_prepare_process();
