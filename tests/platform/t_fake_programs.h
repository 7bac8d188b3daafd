// For tests that start the desktop's programs (file dialogs, the URL
// handler): a working directory of their own, the fake programs of
// tests/platform/fake_bin first in PATH (they log their arguments to
// $FAKE_LOG and answer $FAKE_DIALOG_PATH, see fake_bin/zenity), and the
// allocator's lock, since the programs run from threads of the platform.
// Every dialog a test started is over, and what it left taken, before the
// next test begins (t_dialogs_end).
#ifndef T_FAKE_PROGRAMS_H
#define T_FAKE_PROGRAMS_H

#include "base/c_base.h"
#include "platform/k_internal.h"
#include "services/o_services.h"
#include "tests/fixtures/t_files.h"
#include "tests/services/t_work_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

// Ends every file dialog still open and waits for its thread, then takes
// what the dialogs left for the owner (the program's is 0): a chosen path
// of either kind, the note that no dialog program was found and the one
// that none could be started. Without this a dialog a test started could
// hand its result, or its notice, to a later test. The bound of about two
// minutes only turns a hang into a failure.
inline void t_dialogs_end(uintptr_t owner = 0)
{
    k_requesters_end();
    for (int i = 0; i < 12000 && (k_requester_in_flight(false) || k_requester_in_flight(true));
         i++) {
        k_requesters_signal(); // a thread that started its dialog only now
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(k_requester_in_flight(false) || k_requester_in_flight(true))
        << "a file dialog did not end";
    c_mem_free(kestrun_requester_load_get(owner), __FILE__, __LINE__);
    c_mem_free(kestrun_requester_save_get(owner), __FILE__, __LINE__);
    kestrun_requester_missing_get(owner);
    c_mem_free(kestrun_requester_failure_get(owner), __FILE__, __LINE__);
}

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
        t_dialogs_end();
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
