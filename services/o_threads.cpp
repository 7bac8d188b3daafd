// The recursive mutex that guards the allocator and the start routine of the
// worker threads. Workers run detached: nobody joins them, and the start
// block they receive is theirs to free.
#include "services/o_services.h"

#include "base/c_base.h"

#include <cstdio>

void o_mutex_init(OMutex* mutex)
{
    pthread_mutexattr_t attributes;
    bool made = pthread_mutexattr_init(&attributes) == 0;
    made = made && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    made = made && pthread_mutex_init(&mutex->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    // Without the lock the allocator's tables would be shared unguarded.
    if (!made) {
        printf("Oskary ERROR: could not create a mutex.\n");
        c_fatal_exit();
    }
}

void o_mutex_destroy(OMutex* mutex) { pthread_mutex_destroy(&mutex->mutex); }

void o_mutex_lock(void* mutex) { pthread_mutex_lock(&static_cast<OMutex*>(mutex)->mutex); }

void o_mutex_unlock(void* mutex) { pthread_mutex_unlock(&static_cast<OMutex*>(mutex)->mutex); }

void* o_thread_entry(void* start)
{
    OThreadStart* block = static_cast<OThreadStart*>(start);
    block->func(block->data);
    c_mem_free(block, __FILE__, __LINE__);
    return reinterpret_cast<void*>(1);
}

bool o_thread_start(void (*func)(void* data), void* data)
{
    OThreadStart* block =
        static_cast<OThreadStart*>(c_mem_malloc(sizeof(OThreadStart), __FILE__, __LINE__));
    block->func = func;
    block->data = data;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        c_mem_free(block, __FILE__, __LINE__);
        return false;
    }
    pthread_t thread;
    bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&thread, &attributes, o_thread_entry, block) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        c_mem_free(block, __FILE__, __LINE__);
    return started;
}
