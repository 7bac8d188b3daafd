// A test fixture that runs each test inside a fresh temporary working
// directory, restores the old one after, and checks that the test left no
// block of the tracking allocator live.
#ifndef T_WORK_DIR_H
#define T_WORK_DIR_H

#include "base/c_base.h"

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
        char pattern[] = "/tmp/morvane_services_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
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
