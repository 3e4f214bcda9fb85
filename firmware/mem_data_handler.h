// data_handler over a caller-owned memory buffer; never allocates or frees.
#pragma once

#include <cstdint>

#include "firmware/data_handler.h"

struct mem_data_handler {
    data_handler ops;
    uint8_t* data;    // caller's buffer, null only while max_len is 0
    uint32_t len;     // bytes held, never above max_len
    uint32_t max_len; // capacity of data
};

// Binds data (capacity data_max_len) holding its first min(len, data_max_len) bytes.
void mem_data_handler_init(mem_data_handler* h, void* data, uint32_t len, uint32_t data_max_len);
void mem_data_handler_deinit(mem_data_handler* h);

uint32_t mem_data_get_len(data_handler* handler);
int mem_data_read(data_handler* handler, void* buf, uint32_t offset, uint32_t len);
int mem_data_append(data_handler* handler, const void* buf, uint32_t len);

// Raises len to the next multiple of alignment (a power of two) without writing:
// the count added, or -1 with len unchanged when it would not fit.
int mem_data_pad(mem_data_handler* h, uint32_t alignment);
// First byte after the held bytes.
uint8_t* mem_data_end(mem_data_handler* h);
