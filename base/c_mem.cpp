// The tracking allocator. Every block carries 256 guard bytes behind the
// caller's bytes; live blocks are grouped by the call site (file and line)
// that made them, and the last 1024 releases are remembered so that a second
// release of the same pointer is caught with both sites named.
//
//   [ caller's bytes ........ | 256 x 0x84 guard ]
//
// Fresh blocks read 0x85 (those asked for unfilled only under the full
// check), released bytes are overwritten with 0xFF. The full guard scan on
// every allocation is a debugging aid (debug and test builds,
// or C_MEM_CHECK=1 in the environment); otherwise guards are checked when a
// block is released and when c_mem_check_overshoot is called.
//
// Blocks of 32 MB and more come from the system as fresh pages, which the
// kernel clears on first touch, and go back to it when released (below that
// size the system allocator reuses released memory itself). A run that frees
// such blocks and soon asks for others of about the same size would pay for
// fresh pages again and again: stages grow much faster than the mesh once
// their arrays pass the limit. While c_mem_keep_released(true) is in force,
// released large blocks are therefore kept (a few) and a large request takes
// the smallest kept block that holds it, whose pages behind the bytes asked
// for go back to the system; a large request that no kept block holds first
// gives every kept block back, and so does the matching
// c_mem_keep_released(false).
//
// Running out of memory ends the process with the report, except for a
// block asked for with c_mem_malloc_try (a whole file, whose size the input
// decides): that request answers null and the caller refuses the input.
#include "c_base.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>

void* c_mem_lock_handle = nullptr;
void (*c_mem_lock_func)(void* handle) = nullptr;
void (*c_mem_unlock_func)(void* handle) = nullptr;

namespace {

constexpr uint64_t kGuard = 256;
constexpr uint8_t kFresh = 0x85;
constexpr uint8_t kGuardByte = 0x84;
constexpr uint8_t kReleased = 0xFF;
constexpr uint32_t kRing = 1024;
constexpr uint64_t kFirstLive = 256;
constexpr uint64_t kLiveGrowth = 1024;
constexpr size_t kFileText = 256;

struct CMemLive {
    uint64_t size;
    void* block;
    const char* comment;
};

struct CMemSite {
    uint32_t line;
    const char* file_pointer; // the caller's text, for a fast first comparison
    char* file;               // a full copy, so long paths still match their site
    CMemLive* live;
    uint64_t live_count;
    uint64_t live_capacity;
    uint64_t bytes;
    uint64_t allocations;
    uint64_t frees;
};

struct CMemFreed {
    uint32_t alloc_line;
    char alloc_file[kFileText];
    uint32_t release_line;
    char release_file[kFileText];
    uint64_t size;
    void* block;
    uint8_t resized;
};

// Sites live in a table that grows in steps; it never shrinks and its memory
// comes from the system allocator, so recording never recurses into itself.
CMemSite* g_sites = nullptr;
uint64_t g_site_count = 0;
uint64_t g_site_capacity = 0;

CMemFreed g_freed[kRing];
uint32_t g_freed_next = 0;
uint32_t g_freed_searched = 0;

[[noreturn]] void fatal() { c_fatal_exit(); }

std::atomic<void (*)()> g_fatal_hook{nullptr};

struct Lock {
    Lock()
    {
        if (c_mem_lock_handle != nullptr && c_mem_lock_func != nullptr)
            c_mem_lock_func(c_mem_lock_handle);
    }
    ~Lock()
    {
        if (c_mem_lock_handle != nullptr && c_mem_unlock_func != nullptr)
            c_mem_unlock_func(c_mem_lock_handle);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

bool full_check()
{
#ifdef C_MEM_FULL_CHECK
    return true;
#else
    static const bool on = [] {
        const char* v = getenv("C_MEM_CHECK");
        return v != nullptr && v[0] == '1' && v[1] == 0;
    }();
    return on;
#endif
}

void copy_cut(char* out, const char* text)
{
    if (text == nullptr)
        text = "";
    size_t i = 0;
    for (; i < kFileText - 1 && text[i] != 0; i++)
        out[i] = text[i];
    out[i] = 0;
}

const char* safe(const char* file) { return file != nullptr ? file : ""; }

bool guard_intact(const CMemLive& e)
{
    const uint8_t* g = static_cast<const uint8_t*>(e.block) + e.size;
    for (uint64_t i = 0; i < kGuard; i++)
        if (g[i] != kGuardByte)
            return false;
    return true;
}

[[noreturn]] void report_overshoot(const CMemSite& site, const CMemLive& e)
{
    if (e.comment != nullptr)
        printf("MEM ERROR: Overshoot at line %u in file %s /* %s */\n", site.line, site.file,
               e.comment);
    else
        printf("MEM ERROR: Overshoot at line %u in file %s\n", site.line, site.file);
    fatal();
}

[[noreturn]] void grow_failed(uint64_t size, const char* file, uint32_t line)
{
    printf("MEM ERROR: Realloc returns NULL when trying to allocate %" PRIu64
           " bytes at line %u in file %s\n",
           size, line, safe(file));
    fatal();
}

CMemSite* site_find(const char* file, uint32_t line)
{
    for (uint64_t i = 0; i < g_site_count; i++) {
        CMemSite& s = g_sites[i];
        if (s.line == line && (s.file_pointer == file || strcmp(s.file, safe(file)) == 0))
            return &s;
    }
    return nullptr;
}

CMemSite* site_create(const char* file, uint32_t line)
{
    if (g_site_count == g_site_capacity) {
        uint64_t capacity = g_site_capacity == 0 ? 1024 : g_site_capacity * 2;
        void* p = realloc(g_sites, capacity * sizeof(CMemSite));
        if (p == nullptr)
            grow_failed(capacity * sizeof(CMemSite), file, line);
        g_sites = static_cast<CMemSite*>(p);
        g_site_capacity = capacity;
    }
    CMemSite& s = g_sites[g_site_count];
    size_t length = strlen(safe(file));
    s.file = static_cast<char*>(malloc(length + 1));
    s.live = static_cast<CMemLive*>(malloc(kFirstLive * sizeof(CMemLive)));
    if (s.file == nullptr || s.live == nullptr)
        grow_failed(kFirstLive * sizeof(CMemLive), file, line);
    memcpy(s.file, safe(file), length + 1);
    s.file_pointer = file;
    s.line = line;
    s.live_count = 0;
    s.live_capacity = kFirstLive;
    s.bytes = 0;
    s.allocations = 0;
    s.frees = 0;
    g_site_count++;
    return &s;
}

// A live entry: the site and the index of the block in its live array.
struct Found {
    CMemSite* site;
    uint64_t index;
};

Found live_find(const void* block)
{
    for (uint64_t i = 0; i < g_site_count; i++) {
        CMemSite& s = g_sites[i];
        for (uint64_t j = 0; j < s.live_count; j++)
            if (s.live[j].block == block)
                return {&s, j};
    }
    return {nullptr, 0};
}

void check_all_guards()
{
    for (uint64_t i = 0; i < g_site_count; i++) {
        const CMemSite& s = g_sites[i];
        for (uint64_t j = 0; j < s.live_count; j++)
            if (!guard_intact(s.live[j]))
                report_overshoot(s, s.live[j]);
    }
}

void print_report(uint32_t min_live)
{
    printf("Memory repport:\n----------------------------------------------\n");
    for (uint64_t i = 0; i < g_site_count; i++) {
        const CMemSite& s = g_sites[i];
        if (s.allocations - s.frees <= min_live)
            continue;
        printf("%s line: %u\n", s.file, s.line);
        printf(" - Bytes allocated: %" PRIu64 "\n - Allocations: %" PRIu64 "\n - Frees: %" PRIu64
               "\n\n",
               s.bytes, s.allocations, s.frees);
        for (uint64_t j = 0; j < s.live_count; j++)
            if (s.live[j].comment != nullptr)
                printf("\t\t comment %p : %s\n", s.live[j].block, s.live[j].comment);
    }
    printf("----------------------------------------------\n");
}

// A size the system allocator can be asked for together with the guard.
bool guarded_size(uint64_t size, size_t* out)
{
    if (size > SIZE_MAX - kGuard)
        return false;
    *out = static_cast<size_t>(size + kGuard);
    return true;
}

// Large blocks come straight from the system as fresh pages, and the fill of
// a fresh block touches every one of them: asking for huge pages turns half
// a million page faults per gigabyte into a thousand. Only the whole pages
// inside the block are advised; the contents are not affected.
void advise_huge_pages(void* block, size_t total)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (total < 2 * kHuge)
        return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + total) & ~(kHuge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Released large blocks kept for reuse, with the bytes each can hold; the
// smallest is the system allocator's largest own reuse size on 64-bit Linux.
constexpr size_t kKeptSmallest = size_t(32) << 20;
constexpr uint32_t kKeptSlots = 16;
struct CMemKept {
    void* block;
    size_t capacity;
};
CMemKept g_kept[kKeptSlots];
uint32_t g_kept_count = 0;
uint32_t g_keeping = 0;

void release_kept()
{
    for (uint32_t i = 0; i < g_kept_count; i++)
        free(g_kept[i].block);
    g_kept_count = 0;
}

// The smallest kept block that holds total bytes, or null after every kept
// block went back to the system. Whole pages behind the bytes asked for are
// given back, so the unused tail of a reused block is no more resident than
// that of a fresh one.
void* take_kept(size_t total)
{
    if (total < kKeptSmallest || g_kept_count == 0)
        return nullptr;
    uint32_t best = kKeptSlots;
    for (uint32_t i = 0; i < g_kept_count; i++) {
        size_t capacity = g_kept[i].capacity;
        if (capacity >= total && (best == kKeptSlots || capacity < g_kept[best].capacity))
            best = i;
    }
    if (best == kKeptSlots) {
        release_kept();
        return nullptr;
    }
    CMemKept kept = g_kept[best];
    for (uint32_t i = best + 1; i < g_kept_count; i++)
        g_kept[i - 1] = g_kept[i];
    g_kept_count--;
    constexpr uintptr_t kPage = 4096;
    uintptr_t start = (reinterpret_cast<uintptr_t>(kept.block) + total + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(kept.block) + kept.capacity) & ~(kPage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    return kept.block;
}

// Hands a released block back to the system, or keeps it when it is large
// and blocks are being kept.
void give_back(void* block)
{
    size_t capacity = g_keeping > 0 ? malloc_usable_size(block) : 0;
    if (capacity < kKeptSmallest) {
        free(block);
        return;
    }
    if (g_kept_count == kKeptSlots) {
        // The oldest kept block goes.
        free(g_kept[0].block);
        for (uint32_t i = 1; i < kKeptSlots; i++)
            g_kept[i - 1] = g_kept[i];
        g_kept_count--;
    }
    g_kept[g_kept_count++] = {block, capacity};
}

// A block of size plus the guard, a kept one when one holds it, else from
// the system allocator; running out of memory prints what was asked for and
// the report, and ends the process, unless the caller may fail (then null).
void* system_block(uint64_t size, const char* file, uint32_t line, const char* operation,
                   size_t* total, bool may_fail = false)
{
    void* block = nullptr;
    if (guarded_size(size, total)) {
        if (void* kept = take_kept(*total))
            return kept;
        block = malloc(*total);
    }
    if (block == nullptr && may_fail)
        return nullptr;
    if (block == nullptr) {
        printf("MEM ERROR: %s returns NULL when trying to allocate %" PRIu64
               " bytes at line %u in file %s\n",
               operation, size, line, safe(file));
        print_report(0);
        fatal();
    }
    advise_huge_pages(block, *total);
    return block;
}

} // namespace

void c_fatal_hook_set(void (*hook)())
{
    g_fatal_hook.store(hook);
}

void c_fatal_exit()
{
    // The messages first, whatever the hook does; it is taken once, so a
    // fatal path inside it ends without it.
    fflush(stdout);
    fflush(stderr);
    if (void (*hook)() = g_fatal_hook.exchange(nullptr))
        hook();
    fflush(stdout);
    fflush(stderr);
    _Exit(C_EXIT_FATAL);
}

void c_mem_track_add(void* block, uint64_t size, const char* file, uint32_t line)
{
    Lock lock;
    memset(static_cast<uint8_t*>(block) + size, kGuardByte, kGuard);
    CMemSite* s = site_find(file, line);
    if (s == nullptr)
        s = site_create(file, line);
    if (s->live_count == s->live_capacity) {
        uint64_t capacity = s->live_capacity + kLiveGrowth;
        void* p = realloc(s->live, capacity * sizeof(CMemLive));
        if (p == nullptr)
            grow_failed(size, file, line);
        s->live = static_cast<CMemLive*>(p);
        s->live_capacity = capacity;
    }
    s->live[s->live_count++] = {size, block, nullptr};
    s->bytes += size;
    s->allocations++;

    // A reused address is no longer a released one.
    for (uint32_t i = 0; i < g_freed_searched; i++) {
        if (g_freed[i].block == block) {
            g_freed_searched--;
            g_freed[i] = g_freed[g_freed_searched];
            i--;
        }
    }
}

bool c_mem_track_remove(void* block, const char* file, uint32_t line, bool resized,
                        uint64_t* out_size)
{
    Lock lock;
    Found f = live_find(block);
    if (f.site == nullptr) {
        for (uint32_t i = 0; i < g_freed_searched; i++) {
            const CMemFreed& r = g_freed[i];
            if (r.block != block)
                continue;
            printf("MEM ERROR: Pointer %p in file is freed twice! if was freed one line %u in %s, "
                   "was %s to %" PRIu64 " bytes long one line %u in file %s\n",
                   block, r.release_line, r.release_file,
                   r.resized ? "reallocated" : "allocated", r.size, r.alloc_line, r.alloc_file);
            fatal();
        }
        return false;
    }

    CMemSite& s = *f.site;
    CMemLive e = s.live[f.index];
    if (!guard_intact(e))
        report_overshoot(s, e);

    uint32_t slot = g_freed_next;
    g_freed_next = (slot + 1) % kRing;
    if (g_freed_searched < slot + 1)
        g_freed_searched = slot + 1;
    CMemFreed& r = g_freed[slot];
    copy_cut(r.release_file, file);
    r.release_line = line;
    r.resized = resized ? 1 : 0;
    r.block = block;
    copy_cut(r.alloc_file, s.file);
    r.alloc_line = s.line;
    r.size = e.size;

    memset(block, kReleased, e.size);
    s.live[f.index] = s.live[--s.live_count];
    s.bytes -= e.size;
    s.frees++;
    if (out_size != nullptr)
        *out_size = e.size;
    return true;
}

void c_mem_check_overshoot()
{
    Lock lock;
    check_all_guards();
}

namespace {

void* tracked_block(uint64_t size, const char* file, uint32_t line, bool fill,
                    bool may_fail = false)
{
    Lock lock;
    if (full_check())
        check_all_guards();
    size_t total = 0;
    void* block = system_block(size, file, line, "Malloc", &total, may_fail);
    if (block == nullptr)
        return nullptr;
    if (fill || full_check())
        memset(block, kFresh, total);
    c_mem_track_add(block, size, file, line);
    return block;
}

} // namespace

void* c_mem_malloc(uint64_t size, const char* file, uint32_t line)
{
    return tracked_block(size, file, line, true);
}

void* c_mem_malloc_unfilled(uint64_t size, const char* file, uint32_t line)
{
    return tracked_block(size, file, line, false);
}

void* c_mem_malloc_try(uint64_t size, const char* file, uint32_t line)
{
    return tracked_block(size, file, line, false, true);
}

void* c_mem_realloc(void* block, uint64_t size, const char* file, uint32_t line)
{
    if (block == nullptr)
        return c_mem_malloc(size, file, line);
    Lock lock;
    Found f = live_find(block);
    if (f.site == nullptr) {
        printf("CADMAR Mem debugger error. Trying to reallocate pointer %p in %s line %u. Pointer "
               "is not allocated\n",
               block, safe(file), line);
        const uint8_t* p = static_cast<const uint8_t*>(block);
        for (uint64_t i = 0; i < g_site_count; i++) {
            const CMemSite& s = g_sites[i];
            for (uint64_t j = 0; j < s.live_count; j++) {
                const uint8_t* start = static_cast<const uint8_t*>(s.live[j].block);
                if (p > start && p < start + s.live[j].size)
                    printf("Trying to reallocate pointer %" PRIu64 " bytes (out of %" PRIu64
                           ") in to allocation made in %s on line %u.\n",
                           static_cast<uint64_t>(p - start), s.live[j].size, s.file, s.line);
            }
        }
        fatal();
    }
    uint64_t old_size = f.site->live[f.index].size;
    size_t total = 0;
    void* fresh = system_block(size, file, line, "Realloc", &total);
    memset(fresh, kGuardByte, total);
    memcpy(fresh, block, old_size < size ? old_size : size);
    c_mem_track_add(fresh, size, file, line);
    c_mem_track_remove(block, file, line, true, nullptr);
    give_back(block);
    return fresh;
}

void c_mem_free(void* block, const char* file, uint32_t line)
{
    if (block == nullptr)
        return;
    Lock lock;
    if (!c_mem_track_remove(block, file, line, false, nullptr)) {
        // Not ours: handing it to the system allocator could corrupt its heap.
        printf("MEM ERROR: Pointer %p freed at line %u in file %s was never allocated\n", block,
               line, safe(file));
        return;
    }
    give_back(block);
}

void c_mem_keep_released(bool keep)
{
    Lock lock;
    if (keep) {
        g_keeping++;
        return;
    }
    if (g_keeping > 0)
        g_keeping--;
    if (g_keeping == 0)
        release_kept();
}

void c_mem_print(uint32_t min_live)
{
    Lock lock;
    print_report(min_live);
}

uint64_t c_mem_total()
{
    Lock lock;
    uint64_t total = 0;
    for (uint64_t i = 0; i < g_site_count; i++)
        total += g_sites[i].bytes;
    return total;
}
