#include "base/c_base.h"

#include "tests/fixtures/t_sanitizer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// UTF-8

TEST(CTextUtf8, DecodesFromAPosition)
{
    uint32_t at = 1;
    EXPECT_EQ(c_text_utf8_decode("a\xC3\xA9z", &at), 0xE9u);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(c_text_utf8_decode("a\xC3\xA9z", &at), uint32_t('z'));
    EXPECT_EQ(at, 4u);
}

TEST(CTextUtf8, EncodeAndDecodeEveryLength)
{
    struct Case {
        uint32_t code_point;
        const char* bytes;
    };
    const Case cases[] = {
        {0x41, "\x41"},
        {0x7F, "\x7F"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point);
        uint32_t length = static_cast<uint32_t>(strlen(c.bytes));
        char out[8];
        memset(out, 0x55, sizeof out);
        ASSERT_EQ(c_text_utf8_encode(c.code_point, out), length);
        EXPECT_EQ(std::string(out, length), std::string(c.bytes));
        EXPECT_EQ(out[length], 0x55); // no terminator, nothing past the length

        uint32_t at = 0;
        EXPECT_EQ(c_text_utf8_decode(c.bytes, &at), c.code_point);
        EXPECT_EQ(at, length);
    }
}

TEST(CTextUtf8, InvalidFirstByteSkipsOne)
{
    for (const char* text : {"\x80z", "\xBFz", "\xFEz", "\xFFz"}) {
        uint32_t at = 0;
        EXPECT_EQ(c_text_utf8_decode(text, &at), 0u);
        EXPECT_EQ(at, 1u);
    }
}

TEST(CTextUtf8, TerminatorInsideASequenceStopsOnIt)
{
    // Each text is copied into a block of exactly its size, so a read past
    // the terminator is caught by the address sanitizer.
    struct Case {
        const char* text;
        uint32_t start;
        uint32_t stop;
    };
    const Case cases[] = {
        {"\xC3", 0, 1},
        {"\xE2\x82", 0, 2},
        {"x\xF0\x9F\x98", 1, 4},
        {"\xFC\x84\x80", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        size_t n = strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        memcpy(exact.get(), c.text, n);
        uint32_t at = c.start;
        EXPECT_EQ(c_text_utf8_decode(exact.get(), &at), 0u);
        EXPECT_EQ(at, c.stop);
        EXPECT_EQ(exact[at], 0);
    }
}

TEST(CTextEqual, ByteForByte)
{
    EXPECT_TRUE(c_text_equal("abc", "abc"));
    EXPECT_TRUE(c_text_equal("", ""));
    EXPECT_FALSE(c_text_equal("abc", "abcd"));
    EXPECT_FALSE(c_text_equal("abc", "ABC"));
    EXPECT_FALSE(c_text_equal("\xC3\xA9", "e"));
    EXPECT_FALSE(c_text_equal("abc", nullptr));
}

// ---------------------------------------------------------------------------
// Loading files

class CTextLoad : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = testing::TempDir() + "c_text_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string& f : made_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char* name)
    {
        made_.push_back(dir_ + "/" + name);
        return made_.back();
    }
    std::string write(const char* name, const std::string& bytes)
    {
        std::string p = path(name);
        FILE* f = fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return p;
    }
    std::string dir_;
    std::vector<std::string> made_;
};

TEST_F(CTextLoad, WholeFileWithTerminator)
{
    const std::string bytes("v 1 2 3\n\0\xFF\r\nend", 15);
    std::string p = write("mesh.obj", bytes);
    uint64_t size = 99;
    char* text = c_text_load(p.c_str(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(text, size), bytes);
    EXPECT_EQ(text[size], 0);
    c_mem_free(text, __FILE__, __LINE__);

    // The size is optional.
    text = c_text_load(p.c_str(), nullptr);
    ASSERT_NE(text, nullptr);
    c_mem_free(text, __FILE__, __LINE__);
}

TEST_F(CTextLoad, EmptyFileIsOneZeroByte)
{
    std::string p = write("empty.obj", "");
    uint64_t size = 99;
    char* text = c_text_load(p.c_str(), &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(text[0], 0);
    c_mem_free(text, __FILE__, __LINE__);
}

TEST_F(CTextLoad, RefusesWhatIsNotARegularFileAndSaysWhy)
{
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = path("link");
    ASSERT_EQ(symlink("pipe", link.c_str()), 0);
    write("plain.obj", "v 0 0 0\n");
    std::string dangling = path("dangling");
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    struct Case {
        std::string path;
        CLoadFailure why;
    };
    const Case refused[] = {
        {dir_ + "/missing.obj", CLoadFailure::missing},
        {dir_ + "/missing/a.obj", CLoadFailure::missing},
        {dangling, CLoadFailure::missing},
        {"", CLoadFailure::missing},
        {dir_, CLoadFailure::directory},        // a directory opens for reading on Linux
        {path("plain.obj") + "/a.obj", CLoadFailure::missing}, // a file where a folder belongs
        {fifo, CLoadFailure::not_a_file},       // would block for a writer
        {link, CLoadFailure::not_a_file},       // a link is judged by what it leads to
        {"/dev/null", CLoadFailure::not_a_file}, // a device, whatever it holds
    };
    uint64_t before = c_mem_total();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        uint64_t size = 99;
        CLoadFailure why = CLoadFailure::none;
        EXPECT_EQ(c_text_load(c.path.c_str(), &size, &why), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(why, c.why) << c_load_failure_text(why);
    }
    CLoadFailure why = CLoadFailure::none;
    EXPECT_EQ(c_text_load(nullptr, nullptr, &why), nullptr);
    EXPECT_EQ(why, CLoadFailure::missing);
    EXPECT_EQ(c_mem_total(), before);
    // A file read says so.
    std::string p = write("good.obj", "v 1 2 3\n");
    why = CLoadFailure::unreadable;
    char* text = c_text_load(p.c_str(), nullptr, &why);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(why, CLoadFailure::none);
    c_mem_free(text, __FILE__, __LINE__);
}

// Read permission as a user who is not root: in a child that becomes
// nobody when the tests run as root.
TEST_F(CTextLoad, AFileWithoutReadPermission)
{
    std::string p = write("secret.obj", "v 1 2 3\n");
    ASSERT_EQ(chmod(p.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0)
                _exit(2);
            CLoadFailure why = CLoadFailure::none;
            char* text = c_text_load(p.c_str(), nullptr, &why);
            _exit(text == nullptr && why == CLoadFailure::no_permission ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A file larger than the limit is refused unread, with nothing kept, and the
// process goes on; one of exactly the limit is read. The test sets a small
// limit, so a small sparse file stands for a huge one.
TEST_F(CTextLoad, AFileOverTheLimitIsTooLargeToRead)
{
    constexpr uint64_t kLimit = 4096;
    std::string fits = write("fits.obj", "v 1 2 3\n");
    std::string over = write("over.obj", "v 1 2 3\n");
    std::filesystem::resize_file(fits, kLimit);
    std::filesystem::resize_file(over, kLimit + 1);
    EXPECT_STREQ(c_load_failure_text(CLoadFailure::too_large), "it is too large to read");
    uint64_t before = c_mem_total();
    c_text_load_limit_set(kLimit);
    EXPECT_EQ(c_text_load_limit(), kLimit);
    uint64_t size = 99;
    CLoadFailure why = CLoadFailure::none;
    char* text = c_text_load(over.c_str(), &size, &why);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(why, CLoadFailure::too_large) << c_load_failure_text(why);
    EXPECT_EQ(c_mem_total(), before);
    text = c_text_load(fits.c_str(), &size, &why);
    c_text_load_limit_set(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(why, CLoadFailure::none);
    EXPECT_EQ(size, kLimit);
    EXPECT_EQ(std::string(text, 8), "v 1 2 3\n");
    EXPECT_EQ(text[kLimit], 0);
    c_mem_free(text, __FILE__, __LINE__);
    // Without a limit set by a test the system's applies again: on any
    // machine a few kilobytes are far below it.
    EXPECT_GT(c_text_load_limit(), kLimit);
    text = c_text_load(over.c_str(), &size, &why);
    EXPECT_NE(text, nullptr);
    c_mem_free(text, __FILE__, __LINE__);
}

// The child of the test below: 0 when every step went as it should, else
// the number of the step that did not.
int limited_reads(const std::string& over, const std::string& block, const std::string& small)
{
    // The address space in use: the first number of statm, in pages.
    uint64_t pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%" SCNu64, &pages) != 1)
        return 2;
    fclose(statm);
    uint64_t room = pages * uint64_t(sysconf(_SC_PAGESIZE)) + (uint64_t(64) << 20);
    struct rlimit space = {room, room};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 3;
    if (c_text_load_limit() > room)
        return 4;
    if (truncate(over.c_str(), off_t(c_text_load_limit() + 1)) != 0)
        return 5;
    CLoadFailure why = CLoadFailure::none;
    if (c_text_load(over.c_str(), nullptr, &why) != nullptr || why != CLoadFailure::too_large)
        return 6;
    c_text_load_limit_set(uint64_t(1) << 40);
    why = CLoadFailure::none;
    if (c_text_load(block.c_str(), nullptr, &why) != nullptr || why != CLoadFailure::too_large)
        return 7;
    c_text_load_limit_set(0);
    char* text = c_text_load(small.c_str(), nullptr, &why);
    return text != nullptr && why == CLoadFailure::none ? 0 : 8;
}

// The system's limit, in a child whose address space is limited to what it
// holds plus 64 MB: the limit is no larger, a sparse file just above it is
// refused unread, and a file below the limit set by the test whose block the
// system does not give reads the same. A small file is still read. The
// sanitizers reserve terabytes of address space, so there the child could
// not run under such a limit.
TEST_F(CTextLoad, TheAddressSpaceLimitAndARefusedBlockMakeAFileTooLarge)
{
    if (t_address_sanitizer)
        GTEST_SKIP() << "an address-space limit breaks the address sanitizer";
    std::string over = write("over.obj", "v 1 2 3\n");
    std::string block = write("block.obj", "v 1 2 3\n");
    std::string small = write("small.obj", "v 1 2 3\n");
    std::filesystem::resize_file(block, uint64_t(256) << 20);
    EXPECT_EXIT(_exit(limited_reads(over, block, small)), testing::ExitedWithCode(0), "");
}

// The child of the test below: it moves itself into the group, whose limit
// then bounds the whole-file limit, and a sparse file just above it is
// refused. 0 when every step went as it should, else the step that did not.
int grouped_reads(const std::string& group, uint64_t limit, const std::string& over)
{
    FILE* procs = fopen((group + "/cgroup.procs").c_str(), "w");
    if (procs == nullptr || fprintf(procs, "%d\n", int(getpid())) < 0 || fclose(procs) != 0)
        return 2;
    if (c_text_load_limit() > limit)
        return 3;
    if (truncate(over.c_str(), off_t(c_text_load_limit() + 1)) != 0)
        return 4;
    CLoadFailure why = CLoadFailure::none;
    if (c_text_load(over.c_str(), nullptr, &why) != nullptr || why != CLoadFailure::too_large)
        return 5;
    return 0;
}

// The memory limit of the process's control group, in a child moved into a
// group the test makes (as root, where the memory controller's hierarchy is
// writable: the first version's, else the unified one's when it offers a
// memory limit there); it skips where no such group can be made.
TEST_F(CTextLoad, TheControlGroupsLimitMakesAFileTooLarge)
{
    struct Hierarchy {
        const char* root;
        const char* limit_file;
    };
    const Hierarchy hierarchies[] = {{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
                                     {"/sys/fs/cgroup", "memory.max"}};
    constexpr uint64_t kLimit = uint64_t(128) << 20;
    std::string group;
    for (const Hierarchy& h : hierarchies) {
        std::string made = std::string(h.root) + "/morvane_c_text_" + std::to_string(getpid());
        if (mkdir(made.c_str(), 0755) != 0)
            continue;
        FILE* limit = fopen((made + "/" + h.limit_file).c_str(), "w");
        bool set = limit != nullptr && fprintf(limit, "%" PRIu64 "\n", kLimit) > 0;
        if (limit != nullptr && fclose(limit) != 0)
            set = false;
        if (set) {
            group = made;
            break;
        }
        rmdir(made.c_str());
    }
    if (group.empty())
        GTEST_SKIP() << "no memory control group can be made here";
    std::string over = write("over.obj", "v 1 2 3\n");
    EXPECT_EXIT(_exit(grouped_reads(group, kLimit, over)), testing::ExitedWithCode(0), "");
    EXPECT_EQ(rmdir(group.c_str()), 0) << group;
}

// Which bytes are plain 8-bit text: a zero byte anywhere or a wide byte-order
// mark at the start is not; 0xFF, 0xFE and Latin-1 elsewhere are; a UTF-8
// mark is stepped over and zero bytes alone are an empty text.
TEST(CTextPlain, ZeroBytesAndByteOrderMarks)
{
    struct Case {
        const char* name;
        std::string bytes;
        CLoadFailure found;
        uint64_t start;
    };
    const Case cases[] = {
        {"empty", "", CLoadFailure::none, 0},
        {"text", "<a>x</a>\n", CLoadFailure::none, 0},
        {"0xFF, 0xFE and Latin-1 inside", "a\xFF\xFE\xE9\n", CLoadFailure::none, 0},
        {"0xFF first alone", "\xFF" "a", CLoadFailure::none, 0},
        {"0xFE first alone", "\xFE" "a", CLoadFailure::none, 0},
        {"UTF-8 mark", "\xEF\xBB\xBF<a>", CLoadFailure::none, 3},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", CLoadFailure::none, 3},
        {"half a UTF-8 mark", "\xEF\xBB<a>", CLoadFailure::none, 0},
        {"zero bytes only", std::string(5, '\0'), CLoadFailure::none, 5},
        {"one zero byte", std::string(1, '\0'), CLoadFailure::none, 1},
        {"zero byte inside", std::string("LA\0DEN", 6), CLoadFailure::zero_byte, 0},
        {"zero byte last", std::string("LADEN\0", 6), CLoadFailure::zero_byte, 0},
        {"zero bytes then text", std::string("\0\0a", 3), CLoadFailure::zero_byte, 0},
        {"UTF-8 mark, zero byte", std::string("\xEF\xBB\xBF\0", 4), CLoadFailure::zero_byte,
         0},
        {"UTF-16 LE", std::string("\xFF\xFE<\0", 4), CLoadFailure::utf16, 0},
        {"UTF-16 BE", std::string("\xFE\xFF\0<", 4), CLoadFailure::utf16, 0},
        {"UTF-16 mark alone", "\xFF\xFE", CLoadFailure::utf16, 0},
        {"UTF-32 LE", std::string("\xFF\xFE\0\0<\0\0\0", 8), CLoadFailure::utf32, 0},
        {"UTF-32 BE", std::string("\0\0\xFE\xFF\0\0\0<", 8), CLoadFailure::utf32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t start = 99;
        EXPECT_EQ(c_text_plain(c.bytes.data(), c.bytes.size(), &start), c.found);
        EXPECT_EQ(start, c.start);
    }
    EXPECT_STREQ(c_load_failure_text(CLoadFailure::utf16),
                 "it starts with a UTF-16 byte-order mark");
}

// ---------------------------------------------------------------------------
// Numbers

struct Number {
    const char* text;
    uint32_t consumed;
    int64_t integer;
    double real;
    bool is_real;
};

void expect_number(const Number& c)
{
    SCOPED_TRACE(c.text);
    // The flag is written whatever the caller set before.
    for (bool preset : {false, true}) {
        int64_t integer = 77;
        double real = 77;
        bool is_real = preset;
        EXPECT_EQ(c_text_parse_number(c.text, &integer, &real, &is_real), c.consumed);
        EXPECT_EQ(integer, c.integer);
        if (std::isnan(c.real))
            EXPECT_TRUE(std::isnan(real));
        else
            EXPECT_DOUBLE_EQ(real, c.real);
        EXPECT_EQ(is_real, c.is_real);
    }
}

TEST(CTextParseNumber, Examples)
{
    const Number cases[] = {
        {"12", 2, 12, 12, false},
        {"-3.25", 5, -3, -3.25, true},
        {"0x1F", 4, 31, 31, false},
        {"2e3", 3, 2000, 2000, true},
        {"1.5e-2", 6, 0, 1.5 / 10 / 10, true},
        {".5", 2, 0, 0.5, true},
        {"7e", 1, 7, 7, false},
        {"abc", 0, 0, 0, false},
        {"1.5e3", 5, 1000, 1500, true},
        {"-", 1, 0, 0, false},
        {"e5", 2, 0, 0, true},
    };
    for (const Number& c : cases)
        expect_number(c);
}

TEST(CTextParseNumber, WhereTheNumberEnds)
{
    const Number cases[] = {
        {"12 34", 2, 12, 12, false},
        {"3.", 2, 3, 3, true},
        {"7e-", 1, 7, 7, false},
        {"7e-x", 1, 7, 7, false},
        {"1e+5", 1, 1, 1, false}, // no "+" in an exponent
        {"4E2/", 3, 400, 400, true},
        {"-25e-1", 6, -2, -2.5, true},
        {"-0x10", 5, -16, -16, false},
        {"0X1x2g", 5, 0x12, 0x12, false}, // a stray x among hex digits
        {"0x", 2, 0, 0, false},
        {"1/2/3", 1, 1, 1, false},
    };
    for (const Number& c : cases)
        expect_number(c);
}

TEST(CTextParseNumber, HugeNumbersSaturateInsteadOfWrapping)
{
    const double inf = HUGE_VAL;
    const Number cases[] = {
        {"9223372036854775807", 19, INT64_MAX, 9223372036854775807.0, false},
        {"-9223372036854775808", 20, INT64_MIN, -9223372036854775808.0, false},
        {"18446744073709551615", 20, INT64_MAX, 18446744073709551615.0, false},
        {"-18446744073709551615", 21, INT64_MIN, -18446744073709551615.0, false},
        {"100000000000000000000000", 24, INT64_MAX, 1e23, false},
        {"123456789012345678901234.5", 26, INT64_MAX, 1.234567890123456789e23, true},
        {"0xFFFFFFFFFFFFFFFF", 18, -1, 18446744073709551615.0, false},
        {"5e18", 4, 5000000000000000000, 5e18, true},
        {"5e19", 4, INT64_MAX, 5e19, true},
        {"-5e19", 5, INT64_MIN, -5e19, true},
        // Exponents far past the range of a double end at once.
        {"1e999999999", 11, INT64_MAX, inf, true},
        {"-2.5e99999999999999999999999", 28, INT64_MIN, -inf, true},
        {"1e-999999999", 12, 0, 0, true},
        {"0e999999999", 11, 0, 0, true},
        {"1.5e-99999999999999999999999", 28, 0, 0, true},
    };
    for (const Number& c : cases)
        expect_number(c);
}

TEST(CTextParseNumber, LongDigitStrings)
{
    // A fraction far longer than a double holds, and a long exponent.
    std::string fraction = "0." + std::string(5000, '3');
    int64_t integer;
    double real;
    bool is_real;
    EXPECT_EQ(c_text_parse_number(fraction.c_str(), &integer, &real, &is_real), 5002u);
    EXPECT_NEAR(real, 1.0 / 3, 1e-15);
    EXPECT_EQ(integer, 0);

    std::string whole(400, '9');
    EXPECT_EQ(c_text_parse_number(whole.c_str(), &integer, &real, &is_real), 400u);
    EXPECT_EQ(integer, INT64_MAX);
    EXPECT_TRUE(std::isinf(real));
}

} // namespace

// ---------------------------------------------------------------------------
// Whole-text readers: the text must be one value and nothing else.

TEST(CTextRead, WholeTextsOnly)
{
    struct Case {
        const char* text;
        bool integer_ok;
        int64_t integer;
        bool real_ok;
        double real;
        bool boolean_ok;
        bool boolean;
    };
    const Case cases[] = {
        {"12", true, 12, true, 12.0, false, false},
        {"+12", true, 12, true, 12.0, false, false},
        {"-7", true, -7, true, -7.0, false, false},
        {"0", true, 0, true, 0.0, true, false},
        {"1", true, 1, true, 1.0, true, true},
        {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807.0, false, false},
        {"9223372036854775808", false, 0, true, 9223372036854775808.0, false, false},
        {"1e3", false, 0, true, 1000.0, false, false},
        {"1.5", false, 0, true, 1.5, false, false},
        {".5", false, 0, true, 0.5, false, false},
        {"-.5", false, 0, true, -0.5, false, false},
        {"12abc", false, 0, false, 0, false, false},
        {"abc", false, 0, false, 0, false, false},
        {"", false, 0, false, 0, false, false},
        {" 12", false, 0, false, 0, false, false},
        {"12 ", false, 0, false, 0, false, false},
        {"+-3", false, 0, false, 0, false, false},
        {"--3", false, 0, false, 0, false, false},
        {"nan", false, 0, false, 0, false, false},
        {"inf", false, 0, false, 0, false, false},
        {"-infinity", false, 0, false, 0, false, false},
        {"1e999", false, 0, false, 0, false, false},
        {"0x10", false, 0, false, 0, false, false},
        {"TRUE", false, 0, false, 0, true, true},
        {"tRuE", false, 0, false, 0, true, true},
        {"False", false, 0, false, 0, true, false},
        {"t", false, 0, false, 0, false, false},
        {"TRUEx", false, 0, false, 0, false, false},
        {"yes", false, 0, false, 0, false, false},
        {"Q", false, 0, false, 0, false, false},
        {"2", true, 2, true, 2.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int64_t integer = 77;
        double real = 77.0;
        bool boolean = !c.boolean;
        EXPECT_EQ(c_text_read_integer(c.text, &integer), c.integer_ok);
        EXPECT_EQ(integer, c.integer_ok ? c.integer : 77);
        EXPECT_EQ(c_text_read_real(c.text, &real), c.real_ok);
        EXPECT_EQ(real, c.real_ok ? c.real : 77.0);
        EXPECT_EQ(c_text_read_boolean(c.text, &boolean), c.boolean_ok);
        if (c.boolean_ok) {
            EXPECT_EQ(boolean, c.boolean);
        }
    }
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    EXPECT_FALSE(c_text_read_integer(nullptr, &integer));
    EXPECT_FALSE(c_text_read_real(nullptr, &real));
    EXPECT_FALSE(c_text_read_boolean(nullptr, &boolean));
}
