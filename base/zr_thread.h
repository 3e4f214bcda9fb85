// Thread-specific storage keys beneath ThreadSpecificPtr.
#pragma once

#include <cstdint>

// Creates a key; the process aborts when no key is left. destructor, when not
// null, is called with a thread's non-null value as that thread ends. Returns 0.
int zr_thread_key_create(uint32_t* key, void (*destructor)(void*));
// Returns 0.
int zr_thread_key_delete(uint32_t key);
// The calling thread's value, null when none was stored.
void* zr_thread_getspecific(uint32_t key);
// Non-zero on success, 0 on failure.
int zr_thread_setspecific(uint32_t key, void* value);
// Does nothing; returns 0.
int zr_thread_noop();
