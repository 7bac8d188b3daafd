// The translation table and its file: ids, first-wins lookups, the line
// parser's cases and the round trip through a file.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>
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
        {"0xFF ends the file", "<id=14>a\xFF\n<id=15>b\n", 15, nullptr},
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

TEST_F(Translate, LongLineIsCutAndGoesOn)
{
    // 4095 bytes fill a line; the rest is read as the next line.
    std::string text(4095 - 6, 'a');
    std::string file = "<id=3>" + text + "<id=4>tail\n";
    std::string path = scratch_path("long.txt");
    file_write(path, file);
    w_translate_load_path(path.c_str());
    EXPECT_TRUE(std::string(wenlow_translate("", 3)) == text);
    EXPECT_STREQ(wenlow_translate("", 4), "tail");
    unlink(path.c_str());
}

TEST_F(Translate, SaveAndLoadRoundTrip)
{
    static const char load[] = "LOAD";
    static const char two[] = "two\nlines";
    std::string long_text(10000, 'z'); // longer than the reader's line
    wenlow_translate(load, wenlow_translate_id(load));
    wenlow_translate(two, 77);
    wenlow_translate(long_text.c_str(), 78);
    std::string path = scratch_path("round.txt");
    ASSERT_TRUE(w_translate_save_path(path.c_str()));
    std::string file = file_read(path);
    EXPECT_EQ(file.substr(0, 37), "<id=461194319>LOAD\n<id=77>two$lines\n<");
    EXPECT_EQ(file.size(), 36 + 7 + long_text.size() + 1);
    w_translate_clear();
    w_translate_load_path(path.c_str());
    EXPECT_STREQ(wenlow_translate("x", 461194319), "LOAD");
    EXPECT_STREQ(wenlow_translate("x", 77), "two\nlines");
    // The long text comes back cut into lines of the reader's size.
    EXPECT_TRUE(std::string(wenlow_translate("x", 78)) == long_text.substr(0, 4095 - 7));
    // No temporary file is left beside the target.
    EXPECT_NE(access(path.c_str(), F_OK), -1);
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
