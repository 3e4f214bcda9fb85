// Per-thread pointer slot over the zr_thread keys.
#include "base/ThreadSpecificPtr.h"

#include <cstdlib>

#include "base/zr_thread.h"

// ready is set only after the key exists, because reset and get test it before touching the key.
ThreadSpecificPtr::ThreadSpecificPtr(Cleanup cleanup_) : cleanup(cleanup_), key(0), ready(false)
{
    if (zr_thread_key_create(&key, cleanup) != 0)
        std::abort();
    ready = true;
    reset(nullptr);
}

ThreadSpecificPtr::~ThreadSpecificPtr()
{
    // Runs while ready is still true, since reset returns at once when ready is false.
    reset(nullptr);
    ready = false;
    zr_thread_key_delete(key);
}

void ThreadSpecificPtr::reset(void* p)
{
    if (!ready)
        return;
    void* old = zr_thread_getspecific(key);
    if (p == old)
        return;
    // The old value reaches cleanup here only when zr_thread_setspecific returns nonzero.
    if (zr_thread_setspecific(key, p) != 0 && old != nullptr && cleanup != nullptr)
        cleanup(old);
}

void* ThreadSpecificPtr::get() const
{
    return ready ? zr_thread_getspecific(key) : nullptr;
}
