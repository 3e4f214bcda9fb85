// Recursive process-wide lock over the platform mutex.
#include "base/Mutex.h"

#include <cstdlib>

#include "base/zr_assert.h"
#include "platform/thread.h"

// Aborting here means every other member can use handle without a null check.
Mutex::Mutex() : handle(platform_mutex_create())
{
    if (handle == nullptr)
        std::abort();
}

Mutex::~Mutex()
{
    platform_mutex_destroy(handle);
}

void Mutex::lock()
{
    const int ret = platform_mutex_lock(handle);
    ZR_ASSERT(ret == 0);
}

bool Mutex::unlock()
{
    // Any nonzero platform result is reported as false.
    return platform_mutex_unlock(handle) == 0;
}
