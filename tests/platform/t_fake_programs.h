// For tests that start the desktop's programs (file dialogs, the URL
// handler): a working directory of their own, the fake programs of
// tests/platform/fake_bin first in PATH (they log their arguments to
// $FAKE_LOG and answer $FAKE_DIALOG_PATH, see fake_bin/zenity), and the
// allocator's lock, since the programs run from threads of the platform.
#ifndef T_FAKE_PROGRAMS_H
#define T_FAKE_PROGRAMS_H

#include "base/c_base.h"
#include "services/o_services.h"
#include "tests/fixtures/t_files.h"
#include "tests/services/t_work_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

class TFakeProgramsTest : public TWorkDirTest {
protected:
    void SetUp() override
    {
        static OMutex allocator_lock;
        if (c_mem_lock_handle == nullptr) {
            o_mutex_init(&allocator_lock);
            c_mem_lock_handle = &allocator_lock;
            c_mem_lock_func = o_mutex_lock;
            c_mem_unlock_func = o_mutex_unlock;
        }
        TWorkDirTest::SetUp();
        const char* path = getenv("PATH");
        path_ = path != nullptr ? path : "/usr/bin:/bin";
        path_set(fake_bin() + ":" + path_);
        log_ = dir_ + "/fake.log";
        setenv("FAKE_LOG", log_.c_str(), 1);
        unsetenv("FAKE_DIALOG_PATH");
        unsetenv("FAKE_GATE");
    }
    void TearDown() override
    {
        // A finished thread frees its blocks just after its work is seen.
        wait_for([this] { return c_mem_total() == live_; });
        path_set(path_);
        unsetenv("FAKE_LOG");
        unsetenv("FAKE_DIALOG_PATH");
        unsetenv("FAKE_GATE");
        TWorkDirTest::TearDown();
    }

    static std::string fake_bin()
    {
        return std::string(MORVANE_SOURCE_DIR) + "/tests/platform/fake_bin";
    }
    void path_set(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    std::string logged() const { return t_read_file(log_); }

    // Polls done() until it holds; its last answer. The limit of about two
    // minutes only turns a hang into a failure: what the tests wait for
    // (a program started from a thread) comes, however slow the machine.
    static bool wait_for(const std::function<bool()>& done)
    {
        for (int i = 0; i < 12000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    std::string path_;
    std::string log_;
};

#endif
