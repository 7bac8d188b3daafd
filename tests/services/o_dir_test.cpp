/*
 * Tests o_dir_open, o_dir_next and o_path_search against names created in the working directory
 * that TWorkDirTest provides. A listing comes back in byte order with the dot entries left out,
 * and reading the same directory again gives the same result. o_path_search returns the n-th
 * matching name in that same order. It copies the name cut to fit the buffer, and leaves the
 * buffer untouched when nothing matches.
 */
#include "services/o_services.h"

#include "base/c_base.h"

#include "tests/services/t_work_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The working directory holds the given names (a trailing '/' makes a directory).
class ODirTest : public TWorkDirTest {
protected:
    static void make(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            // The trailing slash is kept in the path given to create_directory; the listing then
            // shows the name without it.
            if (name.back() == '/')
                std::filesystem::create_directory(name);
            else
                std::ofstream(name) << "x";
        }
    }
    static std::vector<std::string> listing()
    {
        std::vector<std::string> names;
        ODir* dir = o_dir_open();
        EXPECT_NE(dir, nullptr);
        for (const char* name = o_dir_next(dir); name != nullptr; name = o_dir_next(dir))
            names.push_back(name);
        // Once the end has been reached, a further o_dir_next call must keep returning null.
        EXPECT_EQ(o_dir_next(dir), nullptr);
        o_dir_close(dir);
        return names;
    }
};

TEST_F(ODirTest, ListsByteOrderWithoutDotEntries)
{
    EXPECT_TRUE(listing().empty());
    make({"b.dll", "a.dll", "B", "_x", "\xc3\xa9t\xc3\xa9", "sub/", ".hidden"});
    // Byte order puts '.' (0x2E) before 'B' (0x42), and '_' (0x5F) before lower case; the name
    // starting with byte 0xC3 sorts last because that byte is above every ASCII one.
    std::vector<std::string> expected = {".hidden", "B",     "_x",
                                         "a.dll",   "b.dll", "sub",
                                         "\xc3\xa9t\xc3\xa9"};
    EXPECT_EQ(listing(), expected);
    // A second listing of the same directory is the same.
    EXPECT_EQ(listing(), expected);
}

TEST_F(ODirTest, SearchCountsMatchingNames)
{
    make({"b.dll", "a.dll", "c.txt", "x.dll.dll", "dll"});
    struct Case {
        const char* substring;
        int32_t n;
        bool found;
        const char* name;
    };
    // Indexes count matching names in byte order, starting from 0, and matching is case-sensitive,
    // so "DLL" finds nothing. A null substring matches every entry: in a.dll, b.dll, c.txt, dll,
    // x.dll.dll, index 4 is x.dll.dll.
    const Case cases[] = {
        {".dll", 0, true, "a.dll"},
        {".dll", 1, true, "b.dll"},
        {".dll", 2, true, "x.dll.dll"}, // two matches in one name count once
        {".dll", 3, false, ""},
        {".dll", -1, false, ""},
        {nullptr, 0, true, "a.dll"},
        {nullptr, 2, true, "c.txt"},
        {nullptr, 4, true, "x.dll.dll"},
        {nullptr, 5, false, ""},
        {"", 0, false, ""}, // an empty substring matches nothing
        {"DLL", 0, false, ""},
        {"dll", 2, true, "dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.substring ? c.substring : "(null)") + " " +
                     std::to_string(c.n));
        char out[256] = "untouched";
        EXPECT_EQ(o_path_search(c.substring, c.n, out, sizeof(out)), c.found);
        if (c.found)
            EXPECT_STREQ(out, c.name);
        else
            EXPECT_STREQ(out, "untouched");
    }
}

TEST_F(ODirTest, SearchCutsLongNamesToTheBuffer)
{
    make({"abcdefgh.so"});
    char out[16];
    memset(out, 'z', sizeof(out));
    // A size of 5 holds four characters and the terminator; out[5] staying 'z' shows nothing is
    // written past the given size.
    EXPECT_TRUE(o_path_search(".so", 0, out, 5));
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], 'z');
    EXPECT_TRUE(o_path_search(".so", 0, out, 1));
    EXPECT_STREQ(out, "");
    // No room at all still answers whether the entry exists.
    EXPECT_TRUE(o_path_search(".so", 0, out, 0));
    EXPECT_FALSE(o_path_search(".so", 1, out, 0));
}

TEST_F(ODirTest, ManyEntries)
{
    // Enough long names to grow the listing's tables several times.
    std::vector<std::string> names;
    for (int i = 0; i < 600; i++) {
        char name[64];
        // The numbers are written in descending order, so the listing has to sort the names rather
        // than keep their creation order.
        snprintf(name, sizeof(name), "entry_%04d_with_a_rather_long_name.obj", 599 - i);
        names.push_back(name);
    }
    make(names);
    char out[256];
    ASSERT_TRUE(o_path_search(".obj", 0, out, sizeof(out)));
    EXPECT_STREQ(out, "entry_0000_with_a_rather_long_name.obj");
    ASSERT_TRUE(o_path_search(".obj", 599, out, sizeof(out)));
    EXPECT_STREQ(out, "entry_0599_with_a_rather_long_name.obj");
    EXPECT_FALSE(o_path_search(".obj", 600, out, sizeof(out)));
    EXPECT_EQ(listing().size(), 600u);
}

} // namespace
