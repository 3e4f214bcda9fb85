// Thread-specific storage keys over the platform's slots.
#include "base/zr_thread.h"

#include <cstdlib>

#include "platform/thread.h"

// A failed platform key creation aborts the process here, so 0 is the only value this function
// ever returns.
int zr_thread_key_create(uint32_t* key, void (*destructor)(void*))
{
    if (platform_tls_create(key, destructor) != 0)
        std::abort();
    return 0;
}

int zr_thread_key_delete(uint32_t key)
{
    platform_tls_delete(key);
    return 0;
}

void* zr_thread_getspecific(uint32_t key)
{
    return platform_tls_get(key);
}

int zr_thread_setspecific(uint32_t key, void* value)
{
    // The platform call reports success as 0, so the result is inverted into non-zero for success
    // and 0 for failure.
    return platform_tls_set(key, value) == 0 ? 1 : 0;
}

int zr_thread_noop()
{
    return 0;
}
