// Worker threads for the core's independent jobs. A caller hands over a list
// of jobs (numbers 0 .. n-1) that each write only their own outputs; the
// jobs are taken in turn from one shared counter by the calling thread and
// the workers it starts for the call, and the call returns when every job
// is done. Which thread ran a job never shows in a result: whatever depends
// on order is merged by the caller afterwards, in job order.
//
// The thread count comes from the environment variable MORVANE_THREADS (a
// whole number from 1 up; 1 runs everything on the calling thread), else the
// number of online cores. A worker that cannot be started leaves its jobs to
// the others, the calling thread at least, so a refused start costs time and
// never a job.
//
// Jobs should not allocate (the workers' scratch is the caller's to make
// beforehand); should one do so, the allocator is locked all the same: the
// first call that starts workers installs a lock of the core's own when the
// program has not set one.
#include "mv_internal.h"

#include "mv_api.h"

#include <atomic>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

MvPoolProbe mv_pool_probe = {0, 0};

namespace {

struct PoolCall {
    MvPoolJob job;
    void* user;
    uint32_t job_count;
    std::atomic<uint32_t> next;
};

struct PoolWorker {
    PoolCall* call;
    uint32_t worker;
};

void take_jobs(PoolCall* call, uint32_t worker)
{
    for (;;) {
        uint32_t j = call->next.fetch_add(1, std::memory_order_relaxed);
        if (j >= call->job_count)
            return;
        call->job(j, worker, call->user);
    }
}

void* worker_entry(void* data)
{
    PoolWorker* w = static_cast<PoolWorker*>(data);
    take_jobs(w->call, w->worker);
    return nullptr;
}

pthread_mutex_t g_allocator_lock;

void allocator_lock(void* handle) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(handle)); }
void allocator_unlock(void* handle)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(handle));
}

// Called on the thread that runs the unwrap, before its first worker exists.
void allocator_lock_ensure()
{
    if (c_mem_lock_handle != nullptr)
        return;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_allocator_lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    c_mem_lock_func = allocator_lock;
    c_mem_unlock_func = allocator_unlock;
    c_mem_lock_handle = &g_allocator_lock;
}

} // namespace

uint32_t mv_thread_count()
{
    const char* text = getenv("MORVANE_THREADS");
    if (text != nullptr && text[0] != 0) {
        char* end = nullptr;
        unsigned long n = strtoul(text, &end, 10);
        if (end != nullptr && *end == 0 && text[0] >= '0' && text[0] <= '9' && n >= 1)
            return n < MV_POOL_MAX_THREADS ? (uint32_t)n : MV_POOL_MAX_THREADS;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1)
        return 1;
    return online < MV_POOL_MAX_THREADS ? (uint32_t)online : MV_POOL_MAX_THREADS;
}

void mv_pool_run(uint32_t job_count, uint32_t threads, MvPoolJob job, void* user)
{
    if (job_count == 0)
        return;
    if (threads > job_count)
        threads = job_count;
    if (threads > MV_POOL_MAX_THREADS)
        threads = MV_POOL_MAX_THREADS;
    PoolCall call;
    call.job = job;
    call.user = user;
    call.job_count = job_count;
    call.next.store(0, std::memory_order_relaxed);
    if (threads <= 1) {
        take_jobs(&call, 0);
        return;
    }
    allocator_lock_ensure();
    PoolWorker workers[MV_POOL_MAX_THREADS];
    pthread_t ids[MV_POOL_MAX_THREADS];
    bool started[MV_POOL_MAX_THREADS] = {};
    for (uint32_t w = 1; w < threads; w++) {
        workers[w] = {&call, w};
        if (mv_pool_probe.fail_starts > 0) {
            mv_pool_probe.fail_starts--;
            continue;
        }
        started[w] = pthread_create(&ids[w], nullptr, worker_entry, &workers[w]) == 0;
        mv_pool_probe.started += started[w];
    }
    take_jobs(&call, 0);
    for (uint32_t w = 1; w < threads; w++)
        if (started[w])
            pthread_join(ids[w], nullptr);
}
