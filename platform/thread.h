// Process-wide recursive mutexes, thread-specific slots, the process id and
// the program's name.
#pragma once

#include <cstdint>

struct PlatformMutex;

// A recursive mutex: the owning thread may lock it again and must unlock it
// as often. Null when the system cannot create one.
PlatformMutex* platform_mutex_create();
void platform_mutex_destroy(PlatformMutex* mutex);
// 0 on success, else an errno value (EPERM when unlocking a mutex the calling
// thread does not own; EOWNERDEAD when locking one whose owner ended holding it).
int platform_mutex_lock(PlatformMutex* mutex);
int platform_mutex_unlock(PlatformMutex* mutex);

// Thread-specific slots. A non-null destructor is called with a thread's
// non-null value when that thread ends. Results are 0 or an errno value.
int platform_tls_create(uint32_t* key, void (*destructor)(void*));
int platform_tls_delete(uint32_t key);
void* platform_tls_get(uint32_t key);
int platform_tls_set(uint32_t key, void* value);

uint32_t platform_process_id();
// The program's name as it was started (argv[0]); never null.
const char* platform_program_name();
