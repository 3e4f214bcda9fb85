// Mutexes and slots over POSIX threads, and facts about the process.
#include "platform/thread.h"

#include <cerrno>
#include <new>
#include <pthread.h>
#include <unistd.h>

struct PlatformMutex {
    pthread_mutex_t mutex;
};

// Keys cross the interface as uint32_t; this guarantees the casts in the slot calls lose no bits.
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "slot keys are kept in 32 bits");

PlatformMutex* platform_mutex_create()
{
    // nothrow new, so an allocation failure gives null instead of throwing.
    PlatformMutex* m = new (std::nothrow) PlatformMutex;
    if (m == nullptr)
        return nullptr;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        // Robust: a lock whose owner ended without unlocking reports EOWNERDEAD
        // instead of waiting for ever.
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
             pthread_mutex_init(&m->mutex, &attr) == 0;
        // attr is destroyed only on the path where its init succeeded.
        pthread_mutexattr_destroy(&attr);
    }
    // Any failed attribute step or mutex init frees the block and reports null.
    if (!ok) {
        delete m;
        return nullptr;
    }
    return m;
}

void platform_mutex_destroy(PlatformMutex* mutex)
{
    if (mutex == nullptr)
        return;
    // The mutex is destroyed before the memory holding it is freed.
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
}

int platform_mutex_lock(PlatformMutex* mutex)
{
    if (mutex == nullptr)
        return EINVAL;
    // pthread's result is returned unchanged; with EOWNERDEAD the caller holds the lock.
    return pthread_mutex_lock(&mutex->mutex);
}

int platform_mutex_unlock(PlatformMutex* mutex)
{
    if (mutex == nullptr)
        return EINVAL;
    return pthread_mutex_unlock(&mutex->mutex);
}

int platform_tls_create(uint32_t* key, void (*destructor)(void*))
{
    if (key == nullptr)
        return EINVAL;
    pthread_key_t k;
    const int ret = pthread_key_create(&k, destructor);
    // key is written only on success and is left alone on failure.
    if (ret == 0)
        *key = static_cast<uint32_t>(k);
    return ret;
}

int platform_tls_delete(uint32_t key)
{
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}

void* platform_tls_get(uint32_t key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

int platform_tls_set(uint32_t key, void* value)
{
    return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

uint32_t platform_process_id()
{
    return static_cast<uint32_t>(getpid());
}

const char* platform_program_name()
{
    const char* name = program_invocation_name;
    return name != nullptr ? name : "";
}
