#include "base/c_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

uint64_t total_at_start() { return c_mem_total(); }

TEST(CMem, FreshBlockAndResizedTail)
{
    uint8_t* p = static_cast<uint8_t*>(c_mem_malloc(64, "tests/fresh", 1));
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0x85) << i;
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(p[64 + i], 0x84) << i;
    memset(p, 7, 64);
    uint8_t* q = static_cast<uint8_t*>(c_mem_realloc(p, 100, "tests/fresh", 2));
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(q[i], 7);
    for (int i = 64; i < 100 + 256; i++)
        ASSERT_EQ(q[i], 0x84) << i;
    c_mem_free(q, "tests/fresh", 3);
}

TEST(CMem, TotalFollowsLiveBytes)
{
    uint64_t before = total_at_start();
    void* a = c_mem_malloc(1000, "tests/total", 1);
    void* b = c_mem_malloc(24, "tests/total", 2);
    EXPECT_EQ(c_mem_total(), before + 1024);
    b = c_mem_realloc(b, 48, "tests/total", 3);
    EXPECT_EQ(c_mem_total(), before + 1048);
    c_mem_free(a, "tests/total", 4);
    c_mem_free(b, "tests/total", 5);
    EXPECT_EQ(c_mem_total(), before);
}

TEST(CMem, FreeNullIsNoOp)
{
    uint64_t before = c_mem_total();
    testing::internal::CaptureStdout();
    c_mem_free(nullptr, "tests/null", 1);
    c_mem_free(nullptr, "tests/null", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c_mem_total(), before);
}

// A block released and then handed out again at the same address is a new
// block: releasing it is no double release, although the history still
// remembers the address.
TEST(CMem, ReusedAddressIsNotADoubleFree)
{
    void* a = c_mem_malloc(32, "tests/reuse", 1);
    c_mem_free(a, "tests/reuse", 2);
    std::vector<void*> others;
    void* b = nullptr;
    for (int i = 0; i < 64 && b != a; i++) {
        b = c_mem_malloc(32, "tests/reuse", 3);
        if (b != a)
            others.push_back(b);
    }
    for (void* p : others)
        c_mem_free(p, "tests/reuse", 4);
    // Every block that is not a again is among the others, already released.
    if (b != a)
        GTEST_SKIP() << "the system allocator never handed the address out again";
    // A double release would end the process here.
    testing::internal::CaptureStdout();
    c_mem_free(b, "tests/reuse", 6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A released block's bytes read 0xFF, so a stale pointer reads nonsense
// rather than the old values; its guard is left as it was. The recording
// step is called on a block the test owns, so reading it afterwards is safe.
TEST(CMem, ReleasedBytesAreOverwritten)
{
    for (uint64_t size : {uint64_t(1), uint64_t(40), uint64_t(4096)}) {
        SCOPED_TRACE(size);
        uint8_t* block = static_cast<uint8_t*>(malloc(size + 256));
        ASSERT_NE(block, nullptr);
        c_mem_track_add(block, size, "tests/fill", 1);
        memset(block, 7, size);
        uint64_t released = 0;
        EXPECT_TRUE(c_mem_track_remove(block, "tests/fill", 2, false, &released));
        EXPECT_EQ(released, size);
        for (uint64_t i = 0; i < size; i++)
            ASSERT_EQ(block[i], 0xFF) << i;
        for (uint64_t i = size; i < size + 256; i++)
            ASSERT_EQ(block[i], 0x84) << i;
        free(block);
    }
}

TEST(CMem, ScratchFreesAtScopeExitAndReleases)
{
    uint64_t before = c_mem_total();
    {
        CScratch<uint32_t> s(10, 0xFFFFFFFFu);
        EXPECT_EQ(s[9], 0xFFFFFFFFu);
        EXPECT_EQ(c_mem_total(), before + 40);
    }
    EXPECT_EQ(c_mem_total(), before);
    uint32_t* kept = nullptr;
    {
        CScratch<uint32_t> s(4);
        kept = s.release();
    }
    EXPECT_EQ(c_mem_total(), before + 16);
    c_mem_free(kept, __FILE__, __LINE__);
    EXPECT_EQ(c_mem_total(), before);
}

// More than 1024 call sites are all tracked: blocks of late sites can be
// resized and show up in the report.
TEST(CMem, SiteTableGrowsPast1024)
{
    std::vector<std::string> names;
    std::vector<void*> blocks;
    for (int i = 0; i < 1100; i++)
        names.push_back("tests/site_" + std::to_string(i));
    for (int i = 0; i < 1100; i++)
        blocks.push_back(c_mem_malloc(8, names[i].c_str(), 1));
    uint64_t total = c_mem_total();
    blocks[1099] = c_mem_realloc(blocks[1099], 16, names[1099].c_str(), 2);
    EXPECT_EQ(c_mem_total(), total + 8);
    for (int i = 0; i < 1100; i++)
        c_mem_free(blocks[i], "tests/site", 3);
}

// A file text longer than 255 characters keeps matching its own site.
// One site holding thousands of live blocks at once keeps track of each:
// the total, the report's counts and every release stay right.
TEST(CMem, ThousandsOfLiveBlocksFromOneSite)
{
    uint64_t before = c_mem_total();
    std::vector<uint8_t*> blocks;
    for (uint32_t i = 0; i < 3000; i++) {
        blocks.push_back(static_cast<uint8_t*>(c_mem_malloc(16, "tests/many", 1)));
        memset(blocks.back(), (int)(i & 0x7F), 16);
    }
    EXPECT_EQ(c_mem_total(), before + 3000 * 16);
    // Every other block first, then the rest backwards.
    for (uint32_t i = 0; i < 3000; i += 2)
        c_mem_free(blocks[i], "tests/many", 2);
    testing::internal::CaptureStdout();
    c_mem_print(0);
    std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("tests/many line: 1\n - Bytes allocated: 24000\n - Allocations: "
                          "3000\n - Frees: 1500\n"),
              std::string::npos)
        << report;
    for (uint32_t i = 2999; i < 3000; i -= 2) {
        for (uint32_t k = 0; k < 16; k++)
            ASSERT_EQ(blocks[i][k], (uint8_t)(i & 0x7F)) << i;
        c_mem_free(blocks[i], "tests/many", 3);
    }
    EXPECT_EQ(c_mem_total(), before);
}

// While released blocks are kept, a released large block is handed out again
// to the next request it holds, the smallest such block first, and reads like
// a fresh block: 0x85 up to the size asked for, then the whole guard.
TEST(CMem, KeptLargeBlocksComeBackFreshSmallestFirst)
{
    constexpr uint64_t kMB = uint64_t(1) << 20;
    // Every page of the caller's bytes, their last byte and the whole guard.
    auto fresh = [](const uint8_t* p, uint64_t size) {
        for (uint64_t i = 0; i < size; i += 4096)
            if (p[i] != 0x85)
                return false;
        if (p[size - 1] != 0x85)
            return false;
        for (uint64_t i = 0; i < 256; i++)
            if (p[size + i] != 0x84)
                return false;
        return true;
    };
    uint64_t before = c_mem_total();
    c_mem_keep_released(true);
    uint8_t* big = static_cast<uint8_t*>(c_mem_malloc(80 * kMB, "tests/kept", 1));
    uint8_t* mid = static_cast<uint8_t*>(c_mem_malloc(40 * kMB, "tests/kept", 2));
    memset(big, 7, 80 * kMB);
    memset(mid, 7, 40 * kMB);
    c_mem_free(big, "tests/kept", 3);
    c_mem_free(mid, "tests/kept", 4);
    EXPECT_EQ(c_mem_total(), before);

    struct Case {
        uint64_t size;
        const uint8_t* expected;
    };
    const Case cases[] = {{36 * kMB, mid}, {36 * kMB, big}};
    std::vector<uint8_t*> taken;
    for (const Case& c : cases) {
        uint8_t* p = static_cast<uint8_t*>(c_mem_malloc(c.size, "tests/kept", 5));
        taken.push_back(p);
        EXPECT_EQ(p, c.expected);
        EXPECT_TRUE(fresh(p, c.size));
    }
    EXPECT_EQ(c_mem_total(), before + 72 * kMB);
    // A released block taken again is a live block like any other: resizing
    // and releasing it again are no double releases.
    taken[0] = static_cast<uint8_t*>(c_mem_realloc(taken[0], 48 * kMB, "tests/kept", 6));
    EXPECT_EQ(taken[0][0], 0x85);
    EXPECT_EQ(taken[0][36 * kMB - 1], 0x85);
    for (uint8_t* p : taken)
        c_mem_free(p, "tests/kept", 7);
    c_mem_keep_released(false);
    EXPECT_EQ(c_mem_total(), before);
}

TEST(CMem, LongFileTextMatchesItsSite)
{
    std::string longname(400, 'x');
    std::string copy = longname; // a different pointer with the same text
    void* a = c_mem_malloc(8, longname.c_str(), 7);
    void* b = c_mem_malloc(8, copy.c_str(), 7);
    testing::internal::CaptureStdout();
    c_mem_print(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(longname + " line: 7\n - Bytes allocated: 16\n - Allocations: 2\n"),
              std::string::npos)
        << out;
    c_mem_free(a, "tests/long", 1);
    c_mem_free(b, "tests/long", 2);
}

TEST(CMem, ReportFormatAndFilter)
{
    void* a = c_mem_malloc(10, "tests/report_one", 11);
    void* b = c_mem_malloc(20, "tests/report_two", 22);
    void* c = c_mem_malloc(30, "tests/report_two", 22);
    void* d = c_mem_malloc(5, "tests/report_two", 22);
    c_mem_free(d, "tests/report", 1);

    testing::internal::CaptureStdout();
    c_mem_print(1);
    std::string one = testing::internal::GetCapturedStdout();
    EXPECT_EQ(one.rfind("Memory repport:\n----------------------------------------------\n", 0), 0u);
    EXPECT_EQ(one.find("tests/report_one"), std::string::npos);
    EXPECT_NE(one.find("tests/report_two line: 22\n - Bytes allocated: 50\n - Allocations: 3\n"
                       " - Frees: 1\n\n"),
              std::string::npos)
        << one;
    EXPECT_EQ(one.substr(one.size() - 47), "----------------------------------------------\n");

    testing::internal::CaptureStdout();
    c_mem_print(0);
    std::string all = testing::internal::GetCapturedStdout();
    EXPECT_NE(all.find("tests/report_one line: 11\n - Bytes allocated: 10\n"), std::string::npos);
    c_mem_free(a, "tests/report", 2);
    c_mem_free(b, "tests/report", 3);
    c_mem_free(c, "tests/report", 4);
}

TEST(CMem, ForeignPointerIsReportedNotFreed)
{
    static char not_ours[16];
    testing::internal::CaptureStdout();
    c_mem_free(not_ours, "tests/foreign", 9);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("was never allocated"), std::string::npos) << out;
    EXPECT_NE(out.find("tests/foreign"), std::string::npos);
}

struct LockLog {
    int depth = 0;
    int max_depth = 0;
    int locks = 0;
    int unlocks = 0;
};
LockLog g_lock_log;
void test_lock(void* h)
{
    LockLog* log = static_cast<LockLog*>(h);
    log->locks++;
    log->depth++;
    if (log->depth > log->max_depth)
        log->max_depth = log->depth;
}
void test_unlock(void* h)
{
    LockLog* log = static_cast<LockLog*>(h);
    log->unlocks++;
    log->depth--;
}

TEST(CMem, LockHooksComeInPairsAndMayNest)
{
    g_lock_log = LockLog{};
    c_mem_lock_func = test_lock;
    c_mem_unlock_func = test_unlock;
    c_mem_lock_handle = &g_lock_log;
    void* a = c_mem_malloc(8, "tests/lock", 1);
    a = c_mem_realloc(a, 16, "tests/lock", 2);
    c_mem_free(a, "tests/lock", 3);
    c_mem_check_overshoot();
    (void)c_mem_total();
    c_mem_lock_handle = nullptr;
    EXPECT_EQ(g_lock_log.locks, g_lock_log.unlocks);
    EXPECT_EQ(g_lock_log.depth, 0);
    EXPECT_GE(g_lock_log.locks, 5);
    EXPECT_GE(g_lock_log.max_depth, 2); // recording runs inside the operation's lock
}

// The allocator prints to stdout; death tests read stderr, so route it.
TEST(CMemDeath, OvershootNamesTheAllocatingSite)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint8_t* p = static_cast<uint8_t*>(c_mem_malloc(16, "tests/over", 42));
            p[16] = 1;
            c_mem_free(p, "tests/over", 43);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "MEM ERROR: Overshoot at line 42 in file tests/over\n");
}

// A fatal exit runs the hook first, once: a fatal path inside the hook
// ends the process without running it again (else it would recurse until
// the stack ran out).
TEST(CMemDeath, FatalExitRunsItsHookOnce)
{
    EXPECT_EXIT(
        {
            c_fatal_hook_set([] {
                fprintf(stderr, "hook ran\n");
                c_fatal_exit();
            });
            dup2(2, 1);
            void* p = c_mem_malloc(8, "tests/hooked", 1);
            c_mem_free(p, "tests/hooked", 2);
            c_mem_free(p, "tests/hooked", 3);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "freed twice(.|\n)*hook ran");
}

TEST(CMemDeath, OvershootFoundByCheck)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint8_t* p = static_cast<uint8_t*>(c_mem_malloc(16, "tests/over2", 5));
            p[20] = 1;
            c_mem_check_overshoot();
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "Overshoot at line 5 in file tests/over2");
}

TEST(CMemDeath, DoubleFreeNamesBothSites)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            void* p = c_mem_malloc(24, "tests/twice_alloc", 7);
            c_mem_free(p, "tests/twice_free", 8);
            c_mem_free(p, "tests/twice_again", 9);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "freed twice! if was freed one line 8 in tests/twice_free, was allocated to 24 bytes long "
        "one line 7 in file tests/twice_alloc");
}

TEST(CMemDeath, DoubleFreeAfterResize)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            void* p = c_mem_malloc(24, "tests/rz", 1);
            void* q = c_mem_realloc(p, 48, "tests/rz", 2);
            c_mem_free(p, "tests/rz", 3);
            (void)q;
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "was reallocated to 24 bytes long one line 1");
}

TEST(CMemDeath, ReallocOfUnknownPointer)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint8_t* p = static_cast<uint8_t*>(c_mem_malloc(64, "tests/inner", 3));
            c_mem_realloc(p + 10, 8, "tests/bad_realloc", 4);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "Trying to reallocate pointer .* in tests/bad_realloc line 4. Pointer is not "
        "allocated\nTrying to reallocate pointer 10 bytes \\(out of 64\\) in to allocation made "
        "in tests/inner on line 3.");
}

// A pointer into a block already released belongs to no allocation: the
// report names none, although the site still has a live block.
TEST(CMemDeath, ReallocIntoAReleasedBlockNamesNoAllocation)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            void* kept = c_mem_malloc(64, "tests/released", 5);
            uint8_t* gone = static_cast<uint8_t*>(c_mem_malloc(64, "tests/released", 5));
            c_mem_free(gone, "tests/released", 6);
            c_mem_realloc(gone + 10, 8, "tests/bad_realloc", 7);
            c_mem_free(kept, "tests/released", 8);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "in tests/bad_realloc line 7. Pointer is not allocated\n$");
}

TEST(CMemDeath, HugeAllocationIsFatal)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            c_mem_malloc(UINT64_MAX - 8, "tests/huge", 1);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "Malloc returns NULL when trying to allocate");
}

// A block whose size the input decides may be refused: where c_mem_malloc
// ends the process (above), c_mem_malloc_try answers null, prints nothing
// and keeps nothing, for a size beyond any address space as for one the
// system cannot give; a block it gives is tracked like any other.
TEST(CMem, TryAnswersNullWhereMallocWouldEnd)
{
    uint64_t before = c_mem_total();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c_mem_malloc_try(UINT64_MAX - 8, "tests/try", 1), nullptr);
    EXPECT_EQ(c_mem_malloc_try(uint64_t(1) << 62, "tests/try", 2), nullptr);
    {
        CScratch<char> text(uint64_t(1) << 62, CMayFail{});
        EXPECT_EQ(text.get(), nullptr);
        CScratch<uint64_t> words(UINT64_MAX / 4, CMayFail{}); // the byte count overflows
        EXPECT_EQ(words.get(), nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c_mem_total(), before);

    uint8_t* p = static_cast<uint8_t*>(c_mem_malloc_try(24, "tests/try", 3));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c_mem_total(), before + 24);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(p[24 + i], 0x84) << i;
    c_mem_free(p, "tests/try", 4);
    {
        CScratch<uint32_t> s(10, CMayFail{});
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(c_mem_total(), before + 40);
    }
    EXPECT_EQ(c_mem_total(), before);
}

// The history keeps the last 1024 releases. After 1100 releases the first 76
// entries were written again: a second release of a block among the last
// 1024 is caught with both sites, an older one is no longer known and is
// only reported as never allocated.
TEST(CMemDeath, ReleaseHistoryWrapsAfter1024)
{
    struct Case {
        const char* name;
        int block; // released as the (block + 1)th of 1100
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"the last release", 1099, C_EXIT_FATAL,
         "freed twice! if was freed one line 1100 in tests/ring_free, was allocated to 8 bytes "
         "long one line 1100 in file tests/ring_alloc"},
        {"the oldest entry left", 76, C_EXIT_FATAL, "freed twice! if was freed one line 77 in "},
        {"the last release before the history wrapped", 1023, C_EXIT_FATAL,
         "freed twice! if was freed one line 1024 in "},
        {"written over", 75, 0, "was never allocated"},
        {"the first release", 0, 0, "was never allocated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                std::vector<void*> blocks;
                for (uint32_t i = 0; i < 1100; i++)
                    blocks.push_back(c_mem_malloc(8, "tests/ring_alloc", i + 1));
                for (uint32_t i = 0; i < 1100; i++)
                    c_mem_free(blocks[i], "tests/ring_free", i + 1);
                c_mem_free(blocks[c.block], "tests/ring_again", 1);
                fflush(stdout);
                _exit(0);
            },
            testing::ExitedWithCode(c.code), c.message);
    }
}

} // namespace

// A block asked for unfilled is tracked like any other: it counts, its guard
// is whole, an overshoot is caught when it is released, and a scratch with a
// fill value (which takes one) holds that value.
TEST(CMem, UnfilledBlockIsTrackedAndGuarded)
{
    uint64_t before = c_mem_total();
    uint8_t* p = static_cast<uint8_t*>(c_mem_malloc_unfilled(40, "tests/unfilled", 1));
    EXPECT_EQ(c_mem_total(), before + 40);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(p[40 + i], 0x84) << i;
    c_mem_check_overshoot();
    c_mem_free(p, "tests/unfilled", 2);
    EXPECT_EQ(c_mem_total(), before);
    {
        CScratch<uint16_t> s(33, uint16_t{0x1234});
        for (uint16_t x : s)
            ASSERT_EQ(x, 0x1234);
        CScratch<double> raw(5, CUnfilled{});
        EXPECT_EQ(c_mem_total(), before + 66 + 40);
    }
    EXPECT_EQ(c_mem_total(), before);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint8_t* q = static_cast<uint8_t*>(c_mem_malloc_unfilled(16, "tests/unfilled", 7));
            q[16] = 1;
            c_mem_free(q, "tests/unfilled", 8);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "MEM ERROR: Overshoot at line 7 in file tests/unfilled\n");
}
