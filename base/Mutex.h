// A process-wide recursive lock: the owning thread may lock it again and must
// unlock it as often. A failed lock is a programming error and asserts.
#pragma once

struct PlatformMutex;

class Mutex {
public:
    // Aborts the process when the system cannot create the mutex.
    Mutex();
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    // True on success; callers may ignore it.
    bool unlock();

private:
    PlatformMutex* handle;
};

// Holders of one Mutex each; the crypto library's registry lock is a GlobalMutex.
struct GlobalMutex {
    GlobalMutex() = default;
    Mutex mutex;
};

struct MutexHolderA {
    MutexHolderA() = default;
    Mutex mutex;
};

struct MutexHolderB {
    MutexHolderB() = default;
    Mutex mutex;
};
