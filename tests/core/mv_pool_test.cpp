// The worker pool: every job runs exactly once whatever the thread count,
// a worker that cannot start leaves its jobs to the others, jobs that
// allocate leave the allocator whole, and the thread count follows
// MORVANE_THREADS.
#include "core/mv_api.h"
#include "core/mv_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

// Each job writes its own slot: a value that costs some work to find, and
// how often it ran; the worker that ran it is noted per worker.
struct TJobs {
    std::vector<uint64_t> value;
    std::vector<uint32_t> runs;
    std::atomic<uint32_t> by_worker[MV_POOL_MAX_THREADS];
    explicit TJobs(uint32_t n) : value(n, 0), runs(n, 0)
    {
        for (auto& w : by_worker)
            w.store(0);
    }
};

void hash_job(uint32_t index, uint32_t worker, void* user)
{
    TJobs& jobs = *static_cast<TJobs*>(user);
    uint64_t h = index * 0x9E3779B97F4A7C15ull + 1;
    for (uint32_t i = 0; i < 2000 + 50 * (index % 7); i++)
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    jobs.value[index] = h;
    jobs.runs[index]++;
    jobs.by_worker[worker].fetch_add(1);
}

struct TThreads {
    explicit TThreads(const char* count)
    {
        if (count != nullptr)
            setenv("MORVANE_THREADS", count, 1);
        else
            unsetenv("MORVANE_THREADS");
    }
    ~TThreads() { unsetenv("MORVANE_THREADS"); }
};

} // namespace

TEST(MvPool, JobListGivesTheSameOutputsAtAnyThreadCount)
{
    const uint32_t n = 500;
    TJobs reference(n);
    for (uint32_t i = 0; i < n; i++)
        hash_job(i, 0, &reference);
    for (uint32_t threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        TJobs jobs(n);
        mv_pool_probe = {0, 0};
        mv_pool_run(n, threads, hash_job, &jobs);
        EXPECT_EQ(jobs.value, reference.value);
        EXPECT_EQ(jobs.runs, std::vector<uint32_t>(n, 1));
        EXPECT_EQ(mv_pool_probe.started, threads - 1);
        uint32_t sum = 0;
        for (uint32_t w = 0; w < MV_POOL_MAX_THREADS; w++) {
            sum += jobs.by_worker[w].load();
            if (w >= threads) {
                EXPECT_EQ(jobs.by_worker[w].load(), 0u) << w;
            }
        }
        EXPECT_EQ(sum, n);
    }
    // No more threads than jobs, and no job at all runs nothing.
    TJobs few(3);
    mv_pool_probe = {0, 0};
    mv_pool_run(3, 7, hash_job, &few);
    EXPECT_EQ(mv_pool_probe.started, 2u);
    EXPECT_EQ(few.runs, std::vector<uint32_t>(3, 1));
    mv_pool_run(0, 7, hash_job, nullptr);
}

TEST(MvPool, WorkersThatFailToStartLeaveTheirShareToTheCaller)
{
    const uint32_t n = 300;
    TJobs reference(n);
    for (uint32_t i = 0; i < n; i++)
        hash_job(i, 0, &reference);
    struct Case {
        uint32_t refused;
        uint32_t started;
    };
    for (Case c : {Case{6, 0}, Case{3, 3}, Case{1, 5}}) {
        SCOPED_TRACE(c.refused);
        TJobs jobs(n);
        mv_pool_probe = {c.refused, 0};
        mv_pool_run(n, 7, hash_job, &jobs);
        EXPECT_EQ(mv_pool_probe.started, c.started);
        EXPECT_EQ(mv_pool_probe.fail_starts, 0u);
        EXPECT_EQ(jobs.value, reference.value);
        EXPECT_EQ(jobs.runs, std::vector<uint32_t>(n, 1));
        if (c.started == 0) {
            EXPECT_EQ(jobs.by_worker[0].load(), n);
        }
    }
    mv_pool_probe = {0, 0};
}

namespace {

void allocating_job(uint32_t index, uint32_t, void* user)
{
    uint64_t* sums = static_cast<uint64_t*>(user);
    uint64_t sum = 0;
    for (uint32_t round = 0; round < 50; round++) {
        CScratch<uint32_t> block(16 + (index + round) % 200, index);
        for (uint32_t x : block)
            sum += x;
    }
    sums[index] = sum;
}

} // namespace

// Jobs that allocate on the workers leave the tracking allocator as it was:
// every block freed, every guard whole.
TEST(MvPool, JobsThatAllocateLeaveTheAllocatorWhole)
{
    const uint32_t n = 64;
    uint64_t live = c_mem_total();
    std::vector<uint64_t> one(n), seven(n);
    mv_pool_run(n, 1, allocating_job, one.data());
    mv_pool_run(n, 7, allocating_job, seven.data());
    EXPECT_EQ(one, seven);
    EXPECT_EQ(c_mem_total(), live);
    c_mem_check_overshoot();
}

TEST(MvPool, ThreadCountFollowsTheEnvironment)
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t all = online < 1 ? 1u : online > 64 ? 64u : (uint32_t)online;
    struct Case {
        const char* text;
        uint32_t expect;
    };
    const Case cases[] = {{"1", 1},     {"3", 3},  {"64", 64},  {"1000", 64}, {nullptr, all},
                          {"", all},    {"0", all}, {"-2", all}, {"3x", all},  {" 3", all}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "unset");
        TThreads scope(c.text);
        EXPECT_EQ(mv_thread_count(), c.expect);
    }
}
