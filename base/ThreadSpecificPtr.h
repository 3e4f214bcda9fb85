// A per-thread pointer slot; a value the slot gives up goes to its clean-up
// function, and so does a thread's value when that thread ends.
#pragma once

#include <cstdint>

class ThreadSpecificPtr {
public:
    typedef void (*Cleanup)(void*);

    // Aborts the process when no thread-specific key is left.
    explicit ThreadSpecificPtr(Cleanup cleanup);
    // Cleans up the calling thread's value and releases the key.
    ~ThreadSpecificPtr();

    ThreadSpecificPtr(const ThreadSpecificPtr&) = delete;
    ThreadSpecificPtr& operator=(const ThreadSpecificPtr&) = delete;

    // Stores p for the calling thread and cleans up the value it replaces.
    // Does nothing while the slot is not ready or when p is already stored.
    void reset(void* p);
    // The calling thread's value; null while the slot is not ready.
    void* get() const;
    bool isReady() const { return ready; }

private:
    Cleanup cleanup;
    uint32_t key;
    bool ready;
};
