// File requesters: the filter list, the extension appended on save, and
// the dialog run for real through the fake zenity (or kdialog) of the tests:
// the arguments it gets, paths handed back whole and verbatim, owners,
// cancel, one dialog of each kind at a time, programs that are missing or
// cannot be started, what the end of the loop leaves, the signals a dialog
// inherits. With a window, the dialog's owner and the loop running on:
// kestrun_harness requester.
#include "platform/k_internal.h"

#include "tests/platform/t_fake_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<std::string> filters_of(std::vector<const char*> extensions)
{
    KRequest* r = k_requester_filter_build(extensions.data(), uint32_t(extensions.size()), 9);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < r->filter_count; i++)
        out.push_back(std::string(r->filters[i].name) + " | " + r->filters[i].patterns);
    EXPECT_EQ(r->owner, 9u);
    k_requester_free(r);
    return out;
}

TEST(KRequesterFilter, Entries)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(filters_of({"obj"}), (V{"Obj | *.obj", "All files | *"}));
    EXPECT_EQ(filters_of({"obj", "jyv"}),
              (V{"Supported files | *.obj *.jyv", "Obj | *.obj", "Jyv | *.jyv", "All files | *"}));
    EXPECT_EQ(filters_of({"3ds", "PNG", "tga"}),
              (V{"Supported files | *.3ds *.PNG *.tga", "3ds | *.3ds", "PNG | *.PNG",
                 "Tga | *.tga", "All files | *"}));
    EXPECT_EQ(filters_of({}), (V{"All files | *"}));
}

TEST(KRequesterFilter, SaveAppendsTheExtensionOfTheChosenEntry)
{
    struct Case {
        const char* path;
        std::vector<const char*> extensions;
        uint32_t filter; // from 1, as the dialog shows them
        const char* result;
    };
    const Case cases[] = {
        {"mesh", {"obj"}, 1, "mesh.obj"},
        {"mesh", {"obj"}, 2, "mesh"}, // All files
        {"mesh", {"obj", "jyv"}, 1, "mesh"}, // Supported files
        {"mesh", {"obj", "jyv"}, 3, "mesh.jyv"},
        {"mesh", {"obj", "jyv"}, 4, "mesh"},
        {"mesh.obj", {"obj", "jyv"}, 3, "mesh.obj"},
        {"/home/a.b/mesh", {"obj"}, 1, "/home/a.b/mesh.obj"},
        {"/home/a/.mesh", {"obj"}, 1, "/home/a/.mesh"},
        {"/tmp/x;$(id) é", {"obj"}, 1, "/tmp/x;$(id) é.obj"},
        {"mesh", {}, 1, "mesh"},
    };
    for (const Case& c : cases) {
        char path[64];
        strcpy(path, c.path);
        EXPECT_TRUE(k_requester_path_finish(path, sizeof(path), c.extensions.data(),
                                            uint32_t(c.extensions.size()), c.filter));
        EXPECT_STREQ(path, c.result) << c.path << " filter " << c.filter;
    }
    // The longer name must fit whole, or the path is refused.
    const char* obj[] = {"obj"};
    char fits[9] = "mesh";
    EXPECT_TRUE(k_requester_path_finish(fits, sizeof(fits), obj, 1, 1));
    EXPECT_STREQ(fits, "mesh.obj");
    char tight[8] = "mesh";
    CaptureStdout();
    EXPECT_FALSE(k_requester_path_finish(tight, sizeof(tight), obj, 1, 1));
    EXPECT_EQ(GetCapturedStdout(), "KESTRUN Error: the chosen path is longer than 7 bytes\n");
    EXPECT_STREQ(tight, "mesh");
}

// A text handed out by the requesters, freed; "(null)" for none.
std::string taken(char* text)
{
    std::string copy = text != nullptr ? text : "(null)";
    c_mem_free(text, __FILE__, __LINE__);
    return copy;
}

class KRequester : public TFakeProgramsTest {
protected:
    // The path waiting for the owner once the dialog of that kind closed.
    std::string result(bool save, uintptr_t owner)
    {
        EXPECT_TRUE(wait_for([save] { return !k_requester_in_flight(save); }));
        return taken(save ? kestrun_requester_save_get(owner) : kestrun_requester_load_get(owner));
    }
    // A folder of the test's own holding one executable file.
    std::string program_folder(const char* folder, const char* name, const std::string& content)
    {
        const std::string path = dir_ + "/" + folder;
        mkdir(path.c_str(), 0755);
        t_write_file(path + "/" + name, content);
        chmod((path + "/" + name).c_str(), 0755);
        return path;
    }
    // An executable file that is no program: exec refuses it (ENOEXEC).
    std::string zenity_broken() { return program_folder("broken", "zenity", "\x01\x02 zenity"); }
};

const char* obj_jyv[] = {"obj", "jyv"};
const char* obj_only[] = {"obj"};

TEST_F(KRequester, SaveDialogArguments)
{
    // The file need not exist (it is new); the folder must, and replacing a
    // file is confirmed by the dialog.
    setenv("FAKE_DIALOG_PATH", (dir_ + "/new folder/mesh").c_str(), 1);
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
    EXPECT_EQ(result(true, 0), dir_ + "/new folder/mesh.obj");
    ASSERT_TRUE(kestrun_requester_save(obj_jyv, 2, 0));
    EXPECT_EQ(result(true, 0), dir_ + "/new folder/mesh");
    EXPECT_EQ(logged(), "zenity [--file-selection] [--save] [--confirm-overwrite] "
                        "[--file-filter=Obj | *.obj] [--file-filter=All files | *]\n"
                        "zenity [--file-selection] [--save] [--confirm-overwrite] "
                        "[--file-filter=Supported files | *.obj *.jyv] "
                        "[--file-filter=Obj | *.obj] [--file-filter=Jyv | *.jyv] "
                        "[--file-filter=All files | *]\n");
}

// A path is handed back byte for byte: no shell sees it, no backslash is
// rewritten, UTF-8 stays, and nothing is cut at 259 bytes.
TEST_F(KRequester, LoadPathComesBackWhole)
{
    std::string path = "/tmp/x;$(id) `ls` \\back\\slash/";
    while (path.size() < 400)
        path += "dössier ";
    path += "é.obj";
    setenv("FAKE_DIALOG_PATH", path.c_str(), 1);
    ASSERT_TRUE(kestrun_requester_load(obj_jyv, 2, 0));
    EXPECT_EQ(result(false, 0), path);
    EXPECT_EQ(logged(), "zenity [--file-selection] "
                        "[--file-filter=Supported files | *.obj *.jyv] "
                        "[--file-filter=Obj | *.obj] [--file-filter=Jyv | *.jyv] "
                        "[--file-filter=All files | *]\n");
}

TEST_F(KRequester, PathLimit)
{
    std::string longest = "/" + std::string(PATH_MAX - 2, 'p');
    setenv("FAKE_DIALOG_PATH", longest.c_str(), 1);
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_EQ(result(false, 0), longest);

    setenv("FAKE_DIALOG_PATH", (longest + "q").c_str(), 1);
    CaptureStdout();
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_EQ(result(false, 0), "(null)");
    EXPECT_EQ(GetCapturedStdout(), "KESTRUN Error: the chosen path is longer than " +
                                       std::to_string(PATH_MAX - 1) + " bytes\n");
    // A name that only grows too long by its extension is refused as well.
    setenv("FAKE_DIALOG_PATH", longest.substr(0, PATH_MAX - 4).c_str(), 1);
    CaptureStdout();
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
    EXPECT_EQ(result(true, 0), "(null)");
    EXPECT_NE(GetCapturedStdout().find("longer than"), std::string::npos);
}

TEST_F(KRequester, OwnersAndKindsAreKeptApart)
{
    setenv("FAKE_DIALOG_PATH", "/data/a.obj", 1);
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_EQ(result(false, 1), "(null)"); // another owner: left waiting
    EXPECT_EQ(result(true, 0), "(null)");  // the save side has nothing
    EXPECT_EQ(result(false, 0), "/data/a.obj");
    EXPECT_EQ(result(false, 0), "(null)"); // fetched once

    uintptr_t owner = reinterpret_cast<uintptr_t>(&owner);
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, owner));
    EXPECT_EQ(result(true, owner + 1), "(null)");
    EXPECT_EQ(result(true, owner), "/data/a.obj");
}

TEST_F(KRequester, CancelLeavesNothing)
{
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(result(true, 0), "(null)");
    EXPECT_EQ(logged().rfind("zenity [--file-selection] [--save]", 0), 0u);
}

// A second start while the dialog is open (a held key repeating) does not
// open another; the other kind is free. The dialogs stay open until the
// test lets them close.
TEST_F(KRequester, OneDialogOfEachKindAtATime)
{
    setenv("FAKE_DIALOG_PATH", "/data/b.obj", 1);
    const std::string gate = dir_ + "/gate";
    setenv("FAKE_GATE", gate.c_str(), 1);
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_TRUE(k_requester_in_flight(false));
    EXPECT_FALSE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_FALSE(kestrun_requester_load(obj_jyv, 2, 3));
    char* early = kestrun_requester_load_get(0);
    EXPECT_EQ(early, nullptr);
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
    EXPECT_TRUE(k_requester_in_flight(false));
    t_write_file(gate, "");
    EXPECT_EQ(result(false, 0), "/data/b.obj");
    EXPECT_EQ(result(true, 0), "/data/b.obj");
    std::string log = logged();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0)); // closed: a new one opens
    EXPECT_EQ(result(false, 0), "/data/b.obj");
}

// kdialog answers when zenity is not installed, or is but cannot be
// started; nothing is reported then.
TEST_F(KRequester, KdialogWhenZenityDoesNotStart)
{
    const std::string kdialog = std::string(MORVANE_SOURCE_DIR) + "/tests/platform/fake_kdialog";
    for (const std::string& path : {kdialog, zenity_broken() + ":" + kdialog}) {
        SCOPED_TRACE(path);
        path_set(path);
        unlink(log_.c_str());
        setenv("FAKE_DIALOG_PATH", "/data/c", 1);
        CaptureStdout();
        ASSERT_TRUE(kestrun_requester_save(obj_jyv, 2, 0));
        EXPECT_EQ(result(true, 0), "/data/c");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(logged(), "kdialog [--getsavefilename] [.] [*.obj *.jyv|Supported files\n"
                            "*.obj|Obj\n*.jyv|Jyv\n*|All files]\n");
        EXPECT_EQ(taken(kestrun_requester_failure_get(0)), "(null)");
        EXPECT_FALSE(kestrun_requester_missing_get(0));
    }
}

// No dialog program that starts: neither is installed, or zenity alone is
// and is no program. The request ends, logged, and its owner (only) learns
// why, once. A zenity that runs and exits with 127 (as a shell does for a
// command it cannot find) is a cancel like any other exit.
TEST_F(KRequester, NoDialogProgram)
{
    const std::string enoexec = std::string("zenity: ") + strerror(ENOEXEC);
    struct Case {
        const char* name;
        std::string path;
        std::string line;    // logged
        bool missing;        // kestrun_requester_missing_get
        std::string failure; // kestrun_requester_failure_get
    };
    const Case cases[] = {
        {"none installed", dir_ + "/nothing here",
         "KESTRUN Error: no file dialog program found (neither zenity nor kdialog is "
         "installed)\n",
         true, "(null)"},
        {"zenity no program", zenity_broken(),
         "KESTRUN Error: the file dialog could not be started (" + enoexec + ")\n", false,
         enoexec},
        {"zenity exits with 127", program_folder("127", "zenity", "#!/bin/sh\nexit 127\n"), "",
         false, "(null)"},
    };
    setenv("FAKE_DIALOG_PATH", "/data/d.obj", 1);
    EXPECT_FALSE(kestrun_requester_missing_get(5));
    for (const Case& c : cases) {
        path_set(c.path);
        for (bool save : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (save ? ", save" : ", load"));
            CaptureStdout();
            ASSERT_TRUE(save ? kestrun_requester_save(obj_only, 1, 5)
                             : kestrun_requester_load(obj_only, 1, 5));
            EXPECT_EQ(result(save, 5), "(null)");
            EXPECT_EQ(GetCapturedStdout(), c.line);
            EXPECT_FALSE(kestrun_requester_missing_get(6));
            EXPECT_EQ(taken(kestrun_requester_failure_get(6)), "(null)");
            EXPECT_EQ(kestrun_requester_missing_get(5), c.missing);
            EXPECT_EQ(taken(kestrun_requester_failure_get(5)), c.failure);
            EXPECT_FALSE(kestrun_requester_missing_get(5));
            EXPECT_EQ(taken(kestrun_requester_failure_get(5)), "(null)");
        }
    }
    // An installed one that is cancelled is no missing program.
    path_set(fake_bin());
    unsetenv("FAKE_DIALOG_PATH");
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 5));
    EXPECT_EQ(result(false, 5), "(null)");
    EXPECT_FALSE(kestrun_requester_missing_get(5));
}

// The main loop's end leaves nothing for anyone to fetch: not a path that
// waited already, nor a failed start, nor the path a dialog prints as the
// end asks it to close.
TEST_F(KRequester, TheEndLeavesNothingToFetch)
{
    setenv("FAKE_DIALOG_PATH", "/data/early", 1);
    ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
    EXPECT_TRUE(wait_for([] { return !k_requester_in_flight(true); }));
    path_set(zenity_broken());
    CaptureStdout();
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_TRUE(wait_for([] { return !k_requester_in_flight(false); }));
    GetCapturedStdout();
    path_set(program_folder("answers when ended", "zenity",
                            "#!/bin/sh\ntrap 'echo /data/late; exit 0' TERM\n: > started\n"
                            "sleep 1000 &\nwait\n") +
             ":" + path_);
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    ASSERT_TRUE(wait_for([this] { return access((dir_ + "/started").c_str(), F_OK) == 0; }));
    k_requesters_end();
    EXPECT_FALSE(k_requester_in_flight(false));
    EXPECT_EQ(taken(kestrun_requester_save_get(0)), "(null)");
    EXPECT_EQ(taken(kestrun_requester_load_get(0)), "(null)");
    EXPECT_EQ(taken(kestrun_requester_failure_get(0)), "(null)");
    // Dialogs opened afterwards run as ever.
    path_set(fake_bin());
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_EQ(result(false, 0), "/data/early");
}

// Dialogs that stay open until something ends them, each writing its
// process id to a file of its own.
class KRequesterOpen : public KRequester {
protected:
    void SetUp() override
    {
        KRequester::SetUp();
        setenv("FAKE_DIALOG_PATH", "/data/e.obj", 1);
        setenv("FAKE_GATE", (dir_ + "/never made").c_str(), 1);
        setenv("FAKE_PID_LOG", (dir_ + "/pids").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("FAKE_PID_LOG");
        KRequester::TearDown();
    }
    // The process ids of the dialogs started so far, once there are count.
    std::vector<pid_t> pids(size_t count)
    {
        std::vector<pid_t> found;
        wait_for([&] {
            found.clear();
            std::string text = t_read_file(dir_ + "/pids");
            for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
                found.push_back(pid_t(atol(text.c_str() + at)));
                if (text.find('\n', at) == std::string::npos)
                    break;
            }
            return found.size() >= count;
        });
        return found;
    }
};

// A process that has ended: gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid)
{
    std::string stat = t_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// The main loop's end ends both dialogs: they count as cancelled, and the
// processes are gone before it returns. The fatal exit's hook ends them
// the same way without waiting.
TEST_F(KRequesterOpen, EndedWithTheLoopOrAFatalExit)
{
    for (bool fatal : {false, true}) {
        SCOPED_TRACE(fatal ? "fatal hook" : "loop end");
        unlink((dir_ + "/pids").c_str());
        ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
        ASSERT_TRUE(kestrun_requester_save(obj_only, 1, 0));
        std::vector<pid_t> open = pids(2);
        ASSERT_EQ(open.size(), 2u);
        for (pid_t pid : open)
            EXPECT_FALSE(ended(pid)) << pid;
        if (fatal) {
            k_requesters_signal();
            EXPECT_TRUE(wait_for([] {
                return !k_requester_in_flight(false) && !k_requester_in_flight(true);
            }));
        } else {
            k_requesters_end();
            EXPECT_FALSE(k_requester_in_flight(false));
            EXPECT_FALSE(k_requester_in_flight(true));
        }
        for (pid_t pid : open)
            EXPECT_TRUE(ended(pid)) << pid;
        EXPECT_EQ(result(false, 0), "(null)");
        EXPECT_EQ(result(true, 0), "(null)");
    }
    // Dialogs open afterwards run as ever.
    t_write_file(dir_ + "/never made", "");
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    EXPECT_EQ(result(false, 0), "/data/e.obj");
}

// What the program ignores, its dialog ignores as well: only the signals
// it catches are set back to their default action.
TEST_F(KRequesterOpen, IgnoredSignalsStayIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);
    ASSERT_TRUE(kestrun_requester_load(obj_only, 1, 0));
    std::vector<pid_t> open = pids(1);
    sigaction(SIGUSR2, &before, nullptr);
    ASSERT_EQ(open.size(), 1u);
    const std::string status = t_read_file("/proc/" + std::to_string(open[0]) + "/status");
    k_requesters_end();
    const size_t at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const uint64_t ignored = strtoull(status.c_str() + at + 8, nullptr, 16);
    EXPECT_NE(ignored & (1ull << (SIGUSR2 - 1)), 0u) << status;
}

void exit_three(int)
{
    _exit(3);
}

// The dialog's child before its exec, where a check after the exec could
// not fail (the exec resets handlers itself). It catches a signal (SIGUSR1,
// or the first real-time one) with a handler that exits with 3 and ignores
// SIGUSR2, both held and raised: the held caught one must end it by the
// default action, not through the handler. With SIGUSR2 alone raised it
// must live on, SIGUSR2 still ignored (the raised one discarded when the
// mask lifts), the caught one at its default and nothing held. Exit codes 4
// to 8 name the step that failed.
TEST(KRequesterChild, CaughtSignalsToDefaultIgnoredOnesKept)
{
    struct Case {
        const char* name;
        int caught;
        bool raise_caught;
        int killed_by; // 0: exits with 0
    };
    const Case cases[] = {
        {"caught and ignored signals held", SIGUSR1, true, SIGUSR1},
        {"the ignored signal alone held", SIGUSR1, false, 0},
        {"a caught real-time signal held", SIGRTMIN, true, SIGRTMIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only calls a signal handler may make: other tests' threads may
            // have held locks at the fork.
            struct sigaction handler {};
            handler.sa_handler = exit_three;
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigset_t both;
            sigemptyset(&both);
            sigaddset(&both, c.caught);
            sigaddset(&both, SIGUSR2);
            if (sigaction(c.caught, &handler, nullptr) != 0 ||
                sigaction(SIGUSR2, &ignore, nullptr) != 0 ||
                sigprocmask(SIG_BLOCK, &both, nullptr) != 0)
                _exit(8);
            if (c.raise_caught)
                raise(c.caught);
            raise(SIGUSR2);
            k_child_signals_reset();
            struct sigaction now {};
            if (sigaction(SIGUSR2, nullptr, &now) != 0 || now.sa_handler != SIG_IGN)
                _exit(4);
            if (sigaction(c.caught, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
                _exit(5);
            sigset_t held;
            if (sigprocmask(SIG_SETMASK, nullptr, &held) != 0 || !sigisemptyset(&held))
                _exit(6);
            sigset_t pending;
            if (sigpending(&pending) != 0 || !sigisemptyset(&pending))
                _exit(7);
            _exit(0);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::string how = WIFSIGNALED(status)
                                    ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exited with " + std::to_string(WEXITSTATUS(status));
        if (c.killed_by != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << how;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how;
    }
}

// A program killed outright (or crashed) cannot end its dialog: the
// parent-death signal set in the dialog's process does.
TEST_F(KRequesterOpen, EndedWhenTheProgramIsKilled)
{
    // A forked child (the fast style) writes to this test's directory.
    EXPECT_EXIT(
        {
            kestrun_requester_load(obj_only, 1, 0);
            pids(1);
            raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    std::vector<pid_t> open = pids(1);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(wait_for([&] { return ended(open[0]); })) << open[0];
}

} // namespace
