// Byte-stream interface through which bundles are read and written without
// knowing where the bytes live. A concrete handler is a record that starts with
// a data_handler and keeps its own fields after it.
#pragma once

#include <cstdint>

struct data_handler {
    // Stream length in bytes; may be null (length 0).
    uint32_t (*get_len)(data_handler* handler);
    // Copies up to len bytes from offset into buf: the count copied, 0 at or past
    // the end, negative on an I/O error.
    int (*read)(data_handler* handler, void* buf, uint32_t offset, uint32_t len);
    // Appends up to len bytes: the count taken (0 for len 0), negative on an I/O error.
    int (*write)(data_handler* handler, const void* buf, uint32_t len);
};
