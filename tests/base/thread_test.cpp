// Thread-specific slots, the recursive Mutex, assertions and the microsecond sleep.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/Mutex.h"
#include "base/ThreadSpecificPtr.h"
#include "base/zr_assert.h"
#include "base/zr_thread.h"
#include "platform/sleep.h"

namespace {

std::vector<void*> g_cleaned;

void recordCleanup(void* p)
{
    g_cleaned.push_back(p);
}

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override { g_cleaned.clear(); }

    int a = 1;
    int b = 2;
};

TEST_F(SlotTest, ResetCleansUpOnlyWhatItGivesUp)
{
    {
        ThreadSpecificPtr slot(recordCleanup);
        ASSERT_TRUE(slot.isReady());
        EXPECT_EQ(slot.get(), nullptr);

        slot.reset(&a);
        slot.reset(&a);
        EXPECT_TRUE(g_cleaned.empty());

        slot.reset(&b);
        EXPECT_EQ(g_cleaned, std::vector<void*>{&a});
        EXPECT_EQ(slot.get(), &b);

        slot.reset(nullptr);
        EXPECT_EQ(g_cleaned, (std::vector<void*>{&a, &b}));
        EXPECT_EQ(slot.get(), nullptr);
        slot.reset(nullptr);
        EXPECT_EQ(g_cleaned.size(), 2u);

        slot.reset(&a);
    }
    // The destructor cleans up the value of the thread that runs it.
    EXPECT_EQ(g_cleaned, (std::vector<void*>{&a, &b, &a}));
}

TEST_F(SlotTest, EachThreadHasItsOwnValue)
{
    ThreadSpecificPtr slot(recordCleanup);
    slot.reset(&a);
    void* seenByOther = &a;
    std::thread t([&] {
        seenByOther = slot.get();
        slot.reset(&b);
    });
    t.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(slot.get(), &a);
    // The other thread's value was cleaned up when that thread ended.
    EXPECT_EQ(g_cleaned, std::vector<void*>{&b});
}

TEST(ThreadKeys, SetAndGet)
{
    uint32_t key = 0;
    ASSERT_EQ(zr_thread_key_create(&key, nullptr), 0);
    int v = 0;
    EXPECT_EQ(zr_thread_getspecific(key), nullptr);
    EXPECT_NE(zr_thread_setspecific(key, &v), 0);
    EXPECT_EQ(zr_thread_getspecific(key), &v);
    EXPECT_EQ(zr_thread_key_delete(key), 0);
    EXPECT_EQ(zr_thread_noop(), 0);
}

// Waiting cannot prove that the other thread is blocked, only fail to see it
// get through; the check never fails on a slow machine.
constexpr auto kBlockedCheck = std::chrono::milliseconds(20);

TEST(MutexTest, RecursiveAcrossThreads)
{
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> acquired{false};
    std::thread t([&] {
        mutex.lock();
        acquired = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(kBlockedCheck);
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mutex.unlock());
    std::this_thread::sleep_for(kBlockedCheck);
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mutex.unlock());
    t.join();
    EXPECT_TRUE(acquired);
    // Unlocking a mutex this thread does not own is refused.
    EXPECT_FALSE(mutex.unlock());
}

TEST(MutexTest, HoldersOwnAMutex)
{
    GlobalMutex global;
    MutexHolderA a;
    MutexHolderB b;
    global.mutex.lock();
    a.mutex.lock();
    b.mutex.lock();
    EXPECT_TRUE(b.mutex.unlock());
    EXPECT_TRUE(a.mutex.unlock());
    EXPECT_TRUE(global.mutex.unlock());
}

// A thread that ends holding the lock leaves it abandoned: the next lock fails
// its assertion instead of waiting for ever.
TEST(MutexDeathTest, AbandonedLockFailsTheAssertion)
{
    constexpr unsigned kAbandonedLockAlarmS = 5;
    EXPECT_DEATH(
        {
            // A lock that waits for ever ends the child by the alarm instead,
            // which the expected message does not match.
            alarm(kAbandonedLockAlarmS);
            Mutex mutex;
            std::thread([&] { mutex.lock(); }).join();
            mutex.lock();
        },
        "Assertion failed!\n\nProgram: .*\nFile: .*Mutex.cpp, Line [0-9]+\n\nExpression: ret == 0");
}

TEST(AssertDeathTest, PrintsExpressionAndAborts)
{
    const int one = 1;
    EXPECT_DEATH(ZR_ASSERT(one == 2), "Assertion failed!\n\nProgram: .*\nFile: .*thread_test.cpp, Line [0-9]+\n\nExpression: one == 2");
}

TEST(Usleep, RequestRules)
{
    EXPECT_EQ(zr_usleep(ZR_USLEEP_MAX_US + 1), 22);
    EXPECT_EQ(zr_usleep(0xFFFFFFFFu), 22);
    EXPECT_EQ(zr_usleep(0), 0);
    EXPECT_EQ(zr_usleep(999), 0);

    // A whole millisecond is slept, not merely yielded.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zr_usleep(1000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}

} // namespace
