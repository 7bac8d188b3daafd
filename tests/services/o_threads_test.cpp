#include "services/o_services.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// Polls until the condition holds. The limit of about two minutes only
// turns a hang into a failure: a detached thread ends, however slow the
// machine.
template <typename Condition>
bool wait_for(Condition condition)
{
    for (int i = 0; i < 120000; i++) {
        if (condition())
            return true;
        usleep(1000);
    }
    return condition();
}

int try_lock_elsewhere(OMutex* mutex)
{
    int result = -1;
    std::thread other([&] {
        result = pthread_mutex_trylock(&mutex->mutex);
        if (result == 0)
            pthread_mutex_unlock(&mutex->mutex);
    });
    other.join();
    return result;
}

TEST(OThreads, MutexIsRecursive)
{
    OMutex mutex;
    o_mutex_init(&mutex);
    o_mutex_lock(&mutex);
    o_mutex_lock(&mutex); // the same thread enters again without blocking
    EXPECT_EQ(try_lock_elsewhere(&mutex), EBUSY);
    o_mutex_unlock(&mutex);
    EXPECT_EQ(try_lock_elsewhere(&mutex), EBUSY);
    o_mutex_unlock(&mutex);
    EXPECT_EQ(try_lock_elsewhere(&mutex), 0);
    o_mutex_destroy(&mutex);
}

struct Work {
    std::atomic<int> runs{0};
    std::atomic<bool> other_thread{false};
    pthread_t starter;
};

void work(void* data)
{
    Work* w = static_cast<Work*>(data);
    w->other_thread = !pthread_equal(pthread_self(), w->starter);
    w->runs++;
}

TEST(OThreads, EntryRunsTheFunctionAndFreesItsBlock)
{
    Work w;
    w.starter = pthread_self();
    uint64_t live = c_mem_total();
    OThreadStart* block =
        static_cast<OThreadStart*>(c_mem_malloc(sizeof(OThreadStart), __FILE__, __LINE__));
    block->func = work;
    block->data = &w;
    EXPECT_EQ(o_thread_entry(block), reinterpret_cast<void*>(1));
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(c_mem_total(), live);
}

// Installs a mutex as the allocator's lock for the scope, as the interactive
// program does before its first worker starts.
struct AllocatorLock {
    AllocatorLock()
    {
        o_mutex_init(&mutex);
        c_mem_lock_func = o_mutex_lock;
        c_mem_unlock_func = o_mutex_unlock;
        c_mem_lock_handle = &mutex;
    }
    ~AllocatorLock()
    {
        c_mem_lock_handle = nullptr;
        c_mem_lock_func = nullptr;
        c_mem_unlock_func = nullptr;
        o_mutex_destroy(&mutex);
    }
    OMutex mutex;
};

TEST(OThreads, StartedThreadRunsDetachedAndFreesItsBlock)
{
    AllocatorLock lock;

    Work w;
    w.starter = pthread_self();
    uint64_t live = c_mem_total();
    ASSERT_TRUE(o_thread_start(work, &w));
    EXPECT_TRUE(wait_for([&] { return w.runs == 1 && c_mem_total() == live; }));
    EXPECT_TRUE(w.other_thread);
}

// Workers that allocate at once, with the mutex as the allocator's lock,
// leave the allocator's books balanced.
struct Churn {
    std::atomic<int> done{0};
};

void churn(void* data)
{
    for (int i = 0; i < 2000; i++) {
        void* a = c_mem_malloc(16 + i % 64, __FILE__, __LINE__);
        void* b = c_mem_malloc(8, __FILE__, __LINE__);
        a = c_mem_realloc(a, 100, __FILE__, __LINE__);
        c_mem_free(b, __FILE__, __LINE__);
        c_mem_free(a, __FILE__, __LINE__);
    }
    static_cast<Churn*>(data)->done++;
}

TEST(OThreads, MutexGuardsTheAllocatorAcrossThreads)
{
    AllocatorLock lock;

    constexpr int kThreads = 6;
    Churn c;
    uint64_t live = c_mem_total();
    for (int i = 0; i < kThreads; i++)
        ASSERT_TRUE(o_thread_start(churn, &c));
    EXPECT_TRUE(wait_for([&] { return c.done == kThreads && c_mem_total() == live; }));
}

} // namespace
