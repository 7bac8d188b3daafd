// A test fixture that runs each test inside a fresh temporary working
// directory (in the test's folder when a test script made one, see
// tests/fixtures/t_test_folder.h), restores the old one after, and checks
// that the test left no block of the tracking allocator live.
#ifndef T_WORK_DIR_H
#define T_WORK_DIR_H

#include "base/c_base.h"
#include "tests/fixtures/t_test_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The whole content of a file ("" when it cannot be read).
inline std::string t_file_read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TWorkDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        std::string pattern = t_temp_pattern("morvane_services_");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        live_ = c_mem_total();
    }
    void TearDown() override
    {
        EXPECT_EQ(c_mem_total(), live_);
        EXPECT_EQ(chdir(old_), 0);
        std::filesystem::remove_all(dir_);
    }

    char old_[PATH_MAX];
    std::string dir_;
    uint64_t live_ = 0;
};

#endif
