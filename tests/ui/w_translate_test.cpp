// The translation table and its file: ids, first-wins lookups, the line
// parser's cases and the round trip through a file.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string scratch_path(const char* name)
{
    return testing::TempDir() + "w_translate_" + std::to_string(getpid()) + "_" + name;
}

void file_write(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string file_read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Translate : public testing::Test {
protected:
    void SetUp() override { w_translate_clear(); }
    void TearDown() override { w_translate_clear(); }
};

TEST(TranslateId, KnownTexts)
{
    static_assert(wenlow_translate_id("LOAD") == 461194319u);
    EXPECT_EQ(wenlow_translate_id("abc"), 462567448u);
    EXPECT_EQ(wenlow_translate_id(""), 0u);
    // Bytes above 0x7F count as negative whatever char's signedness.
    EXPECT_EQ(wenlow_translate_id("\xC3\xA9"), 4066175541u);
}

TEST_F(Translate, FirstTextOfAnIdStays)
{
    static const char load[] = "LOAD";
    static const char other[] = "other";
    EXPECT_EQ(wenlow_translate(load, 7), load);
    EXPECT_EQ(wenlow_translate(other, 7), load);
    EXPECT_EQ(wenlow_translate(other, 8), other);
    EXPECT_EQ(w_translate_count(), 2u);
    // Growth past one block of entries keeps every text in place.
    for (uint32_t id = 100; id < 300; id++)
        wenlow_translate(other, id);
    EXPECT_STREQ(wenlow_translate("x", 7), "LOAD");
    EXPECT_EQ(w_translate_count(), 202u);
}

TEST_F(Translate, FileLinesParse)
{
    struct Case {
        const char* name;
        const char* file;
        uint32_t id;
        const char* text; // NULL: the id stays missing
    };
    const Case cases[] = {
        {"plain", "<id=461194319>LADEN\n", 461194319, "LADEN"},
        {"dollar is a newline", "<id=5>two$lines\n", 5, "two\nlines"},
        {"empty text", "<id=6>\n", 6, ""},
        {"garbage before the bracket", "<id=9 junk>text\n", 9, "text"},
        {"no bracket", "<id=10 text\n", 10, nullptr},
        {"no number", "<id=>text\n", 0, nullptr},
        {"not a tag", "id=11>text\n", 11, nullptr},
        {"first of an id wins", "<id=12>first\n<id=12>second\n", 12, "first"},
        {"last line without newline", "<id=1>a\n<id=13>end", 13, "end"},
        {"id beyond 32 bits", "<id=4294967296>x\n", 0, nullptr},
        {"0xFF is a byte of its line", "<id=14>a\xFF\n<id=15>b\n", 14, "a\xFF"},
        {"entries after a 0xFF byte", "<id=14>a\xFF\n<id=15>b\n", 15, "b"},
        {"carriage return kept", "<id=16>x\r\n", 16, "x\r"},
        {"comment and blank lines skipped", "# notes\n\n<id=17>t\n", 17, "t"},
    };
    std::string path = scratch_path("parse.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w_translate_clear();
        file_write(path, c.file);
        w_translate_load_path(path.c_str());
        const char* missing = "<missing>";
        const char* got = wenlow_translate(missing, c.id);
        if (c.text == nullptr)
            EXPECT_EQ(got, missing);
        else
            EXPECT_STREQ(got, c.text);
    }
    unlink(path.c_str());
}

// Whatever a save writes, a load gives back whole, however often: texts of
// any length, any byte but NUL and '$' (0xFF included), in table order.
TEST_F(Translate, SaveAndLoadRoundTrip)
{
    static const char load[] = "LOAD";
    static const char two[] = "two\nlines";
    static const char ff[] = "Caf\xff";
    const std::string long_text(10000, 'z');
    wenlow_translate(load, wenlow_translate_id(load));
    wenlow_translate(two, 77);
    wenlow_translate(long_text.c_str(), 78);
    wenlow_translate(ff, 79);
    wenlow_translate("", 80);
    std::string path = scratch_path("round.txt");
    ASSERT_TRUE(w_translate_save_path(path.c_str()));
    const std::string file = file_read(path);
    EXPECT_EQ(file, "<id=461194319>LOAD\n<id=77>two$lines\n<id=78>" + long_text +
                        "\n<id=79>Caf\xff\n<id=80>\n");
    for (int run = 0; run < 2; run++) {
        w_translate_clear();
        EXPECT_EQ(w_translate_load_path(path.c_str()), CLoadFailure::none);
        EXPECT_EQ(w_translate_count(), 5u);
        EXPECT_STREQ(wenlow_translate("x", 461194319), "LOAD");
        EXPECT_STREQ(wenlow_translate("x", 77), "two\nlines");
        EXPECT_TRUE(std::string(wenlow_translate("x", 78)) == long_text);
        EXPECT_STREQ(wenlow_translate("x", 79), ff);
        EXPECT_STREQ(wenlow_translate("x", 80), "");
        ASSERT_TRUE(w_translate_save_path(path.c_str()));
        EXPECT_EQ(file_read(path), file);
    }
    unlink(path.c_str());
}

TEST_F(Translate, ManyIdsKeepTheirOrder)
{
    // Ids that share their low bits, well past the first growth of the
    // table and its index; the first text of each id stays.
    std::string file;
    for (uint32_t i = 0; i < 5000; i++)
        file += "<id=" + std::to_string(i << 16) + ">t" + std::to_string(i) + "\n";
    file += "<id=0>again\n";
    std::string path = scratch_path("many.txt");
    file_write(path, file);
    w_translate_load_path(path.c_str());
    static const char added[] = "added";
    EXPECT_EQ(wenlow_translate(added, 1), added);
    EXPECT_EQ(w_translate_count(), 5001u);
    for (uint32_t i = 0; i < 5000; i++)
        ASSERT_EQ(std::string(wenlow_translate("x", i << 16)), "t" + std::to_string(i));
    ASSERT_TRUE(w_translate_save_path(path.c_str()));
    file.erase(file.size() - 12);
    EXPECT_EQ(file_read(path), file + "<id=1>added\n");
    unlink(path.c_str());
}

// The file is read only when it is a regular file (never waiting on a FIFO)
// and replaced only where a file can stand; a link of the user's own stays
// and the file it leads to is replaced.
TEST_F(Translate, WhatStandsAtThePath)
{
    std::string path = scratch_path("special");
    std::string other = scratch_path("other");
    struct Case {
        const char* name;
        void (*make)(const std::string& path, const std::string& other);
        CLoadFailure load;
        bool saved;
    };
    const Case cases[] = {
        {"missing", [](const std::string&, const std::string&) {}, CLoadFailure::missing, true},
        {"directory",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         CLoadFailure::directory, false},
        {"FIFO",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         CLoadFailure::not_a_file, false},
        {"link to a file",
         [](const std::string& p, const std::string& o) {
             file_write(o, "<id=5>linked\n");
             ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
         },
         CLoadFailure::none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w_translate_clear();
        c.make(path, other);
        EXPECT_EQ(w_translate_load_path(path.c_str()), c.load);
        static const char mine[] = "mine";
        wenlow_translate(mine, 6);
        EXPECT_EQ(w_translate_save_path(path.c_str()), c.saved);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        const bool linked = c.load == CLoadFailure::none;
        if (c.saved) {
            EXPECT_EQ(S_ISLNK(st.st_mode), linked);
            EXPECT_EQ(file_read(path),
                      std::string(linked ? "<id=5>linked\n" : "") + "<id=6>mine\n");
        } else {
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
        if (linked) {
            EXPECT_EQ(file_read(other), "<id=5>linked\n<id=6>mine\n");
        }
        rmdir(path.c_str());
        unlink(path.c_str());
        unlink(other.c_str());
    }
}

// A file larger than the limit (set small by the test; a sparse tail makes
// it long) gives the table nothing and keeps nothing; a file of the limit's
// length (line breaks fill it) is read.
TEST_F(Translate, AFileTooLargeToReadGivesNothing)
{
    constexpr uint64_t kLimit = 4096;
    std::string path = scratch_path("large");
    const std::string line = "<id=461194319>LADEN\n";
    file_write(path, line);
    ASSERT_EQ(truncate(path.c_str(), off_t(kLimit + 1)), 0);
    static const char load[] = "LOAD";
    uint64_t held = c_mem_total();
    c_text_load_limit_set(kLimit);
    CLoadFailure found = w_translate_load_path(path.c_str());
    c_text_load_limit_set(0);
    EXPECT_EQ(found, CLoadFailure::too_large);
    EXPECT_EQ(w_translate_count(), 0u);
    EXPECT_EQ(c_mem_total(), held);
    EXPECT_STREQ(wenlow_translate(load, wenlow_translate_id(load)), "LOAD");
    w_translate_clear();
    file_write(path, line + std::string(kLimit - line.size(), '\n'));
    c_text_load_limit_set(kLimit);
    found = w_translate_load_path(path.c_str());
    c_text_load_limit_set(0);
    EXPECT_EQ(found, CLoadFailure::none);
    EXPECT_STREQ(wenlow_translate(load, wenlow_translate_id(load)), "LADEN");
    unlink(path.c_str());
}

TEST_F(Translate, UnwritableTargetKeepsNothing)
{
    static const char load[] = "LOAD";
    wenlow_translate(load, 1);
    std::string dir = scratch_path("no_such_dir");
    EXPECT_FALSE(w_translate_save_path((dir + "/file.txt").c_str()));
}

} // namespace
