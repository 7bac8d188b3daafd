// Replacing a file in one step, in a scratch directory of each test's own:
// what may be a target, links followed or refused, the temporary file gone
// whatever happens, and the slots a signal handler empties.
#include "base/c_base.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/c_file_testXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
    // A whole save of text to p; false when it was refused or failed.
    static bool save(const std::string& p, const std::string& text, bool through_links)
    {
        CFileReplace t;
        if (c_file_replace_open(&t, p.c_str(), through_links) != CFileRefusal::none)
            return false;
        return write_and_close(&t, text);
    }
    // The same through c_file_replace_open_name.
    static bool save_name(const std::string& p, const std::string& text)
    {
        CFileReplace t;
        if (c_file_replace_open_name(&t, p.c_str()) != CFileRefusal::none)
            return false;
        return write_and_close(&t, text);
    }
    static bool write_and_close(CFileReplace* t, const std::string& text)
    {
        FILE* stream = c_file_replace_stream(t);
        bool ok = stream != nullptr && fwrite(text.data(), 1, text.size(), stream) == text.size();
        return c_file_replace_close(t, ok);
    }

    std::string dir_;
};

TEST_F(CFile, ReplacesWholeOrNotAtAll)
{
    // A new name, then the same name again: the new file takes the place
    // of the old, with the old one's permissions.
    ASSERT_TRUE(save(path("a"), "first", true));
    ASSERT_EQ(chmod(path("a").c_str(), 0640), 0);
    ASSERT_TRUE(save(path("a"), "second", false));
    EXPECT_EQ(read(path("a")), "second");
    struct stat st;
    ASSERT_EQ(stat(path("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A save given up leaves the earlier file and no temporary file.
    CFileReplace t;
    ASSERT_EQ(c_file_replace_open(&t, path("a").c_str(), true), CFileRefusal::none);
    ASSERT_EQ(::write(t.fd, "partial", 7), 7);
    EXPECT_EQ(entries().size(), 2u); // the temporary file beside the target
    EXPECT_FALSE(c_file_replace_close(&t, false));
    EXPECT_EQ(read(path("a")), "second");
    EXPECT_EQ(entries(), std::vector<std::string>{"a"});
}

TEST_F(CFile, LinksAreFollowedOrRefused)
{
    write(path("target"), "kept");
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);

    // Refused: neither the link nor what it names changes, nothing is made.
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(c_file_replace_check(path(name).c_str(), false), CFileRefusal::link);
        EXPECT_FALSE(save(path(name), "new", false));
        EXPECT_TRUE(fs::is_symlink(path(name)));
    }
    EXPECT_EQ(read(path("target")), "kept");
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "link", "target"}));

    // Followed: the file the link names is replaced, the link stays.
    EXPECT_EQ(c_file_replace_check(path("link").c_str(), true), CFileRefusal::none);
    EXPECT_TRUE(save(path("link"), "new", true));
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read(path("target")), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "link", "target"}));
}

// A save of a program's own file by name: the user's link stays and the
// regular file it leads to is replaced beside itself; one that leads
// nowhere or to no regular file is refused and nothing is made; anyone
// else's link is replaced by the file, what it leads to untouched.
TEST_F(CFile, SavingByNameFollowsOwnLinksAndReplacesOthers)
{
    fs::create_directory(path("sub"));
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // Another user's links need root to make (lchown).
    const bool foreign_possible = geteuid() == 0;
    struct Case {
        const char* name;
        const char* leads_to;
        bool foreign;
        CFileRefusal refusal;
    };
    const Case cases[] = {
        {"own_to_file", "sub/target", false, CFileRefusal::none},
        {"own_dangling", "sub/nowhere", false, CFileRefusal::link_nowhere},
        {"own_to_folder", "folder", false, CFileRefusal::link_no_file},
        {"own_to_pipe", "pipe", false, CFileRefusal::link_no_file},
        {"own_to_device", "/dev/null", false, CFileRefusal::link_no_file},
        {"foreign_to_file", "sub/target", true, CFileRefusal::none},
        {"foreign_dangling", "sub/nowhere", true, CFileRefusal::none},
        {"foreign_to_folder", "folder", true, CFileRefusal::none},
        {"foreign_to_pipe", "pipe", true, CFileRefusal::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && !foreign_possible)
            continue;
        write(path("sub/target"), "kept");
        ASSERT_EQ(chmod(path("sub/target").c_str(), 0640), 0);
        ASSERT_EQ(symlink(c.leads_to, path(c.name).c_str()), 0);
        if (c.foreign) {
            ASSERT_EQ(lchown(path(c.name).c_str(), 65534, 65534), 0);
        }
        CFileReplace t;
        ASSERT_EQ(c_file_replace_open_name(&t, path(c.name).c_str()), c.refusal);
        const bool through = c.refusal == CFileRefusal::none && !c.foreign;
        if (c.refusal == CFileRefusal::none) {
            // The temporary file stands beside the file it replaces.
            std::string beside = through ? path("sub/.uvsave") : path(".uvsave");
            EXPECT_EQ(std::string(t.temp_path).rfind(beside, 0), 0u) << t.temp_path;
            EXPECT_TRUE(write_and_close(&t, "new"));
        }
        EXPECT_EQ(fs::is_symlink(path(c.name)), c.refusal != CFileRefusal::none || through);
        EXPECT_EQ(read(path("sub/target")), through ? "new" : "kept");
        struct stat st;
        ASSERT_EQ(stat(path("sub/target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (c.refusal == CFileRefusal::none && c.foreign) {
            EXPECT_EQ(read(path(c.name)), "new");
            if (strcmp(c.leads_to, "sub/target") == 0) {
                // The new file keeps the permissions of the file it led to.
                ASSERT_EQ(stat(path(c.name).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0640u);
            }
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("sub/nowhere"))));
        EXPECT_EQ(fs::status(path("folder")).type(), fs::file_type::directory);
        EXPECT_TRUE(fs::is_fifo(path("pipe")));
        fs::remove(path(c.name));
    }
    // What stands there itself and is no file is refused, as by the others.
    for (const char* name : {"folder", "pipe"}) {
        CFileReplace t;
        EXPECT_EQ(c_file_replace_open_name(&t, path(name).c_str()), CFileRefusal::not_a_file);
    }
    EXPECT_TRUE(save_name(path("sub/target"), "replaced"));
    EXPECT_EQ(read(path("sub/target")), "replaced");
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "pipe", "sub"}));
}

// A synced save, and the cause of each way a save can end without its file.
TEST_F(CFile, SyncedCloseAndCauses)
{
    write(path("a"), "old");
    CFileReplace t;
    ASSERT_EQ(c_file_replace_open(&t, path("a").c_str(), false), CFileRefusal::none);
    FILE* stream = c_file_replace_stream(&t);
    ASSERT_NE(stream, nullptr);
    fputs("new", stream);
    EXPECT_TRUE(c_file_replace_close_synced(&t, true));
    EXPECT_EQ(read(path("a")), "new");

    // The rename's own failure: the target's folder went away meanwhile.
    fs::create_directory(path("gone"));
    ASSERT_EQ(c_file_replace_open(&t, path("gone/b").c_str(), false), CFileRefusal::none);
    ASSERT_EQ(rename(path("gone").c_str(), path("moved").c_str()), 0);
    EXPECT_FALSE(c_file_replace_close_synced(&t, true));
    EXPECT_STREQ(c_file_replace_cause(&t), strerror(ENOENT));
    fs::remove_all(path("moved"));

    // A write of the caller's that failed gives its own cause.
    ASSERT_EQ(c_file_replace_open(&t, path("a").c_str(), false), CFileRefusal::none);
    errno = ENOSPC;
    EXPECT_FALSE(c_file_replace_close(&t, false));
    EXPECT_STREQ(c_file_replace_cause(&t), strerror(ENOSPC));
    EXPECT_EQ(read(path("a")), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"a"});
}

TEST_F(CFile, WhatCanNeverBeATarget)
{
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case {
        std::string target;
        CFileRefusal refusal;
    };
    const Case cases[] = {
        {path("folder"), CFileRefusal::not_a_file},
        {path("pipe"), CFileRefusal::not_a_file},
        {"/dev/null", CFileRefusal::not_a_file},
        {path("missing/a"), CFileRefusal::no_directory},
        {"", CFileRefusal::no_directory},
        {path(std::string(256, 'n')), CFileRefusal::name_too_long},
        {"/proc/new", CFileRefusal::no_directory},
        {"/sys/new", CFileRefusal::no_directory},
        {"/proc/version", CFileRefusal::no_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        for (bool through_links : {false, true}) {
            EXPECT_EQ(c_file_replace_check(c.target.c_str(), through_links), c.refusal);
            EXPECT_FALSE(save(c.target, "x", through_links));
        }
    }
    EXPECT_EQ(c_file_replace_check(nullptr, true), CFileRefusal::no_directory);
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "pipe"}));
    EXPECT_STREQ(c_file_refusal_text(CFileRefusal::link), "it is a symbolic link");
}

TEST_F(CFile, AbandonRemovesEveryTemporaryFile)
{
    // Two saves under way at once (the interactive program's dump and its
    // save): abandoning removes both temporary files; closing afterwards
    // puts nothing in place.
    write(path("a"), "old a");
    CFileReplace first, second;
    ASSERT_EQ(c_file_replace_open(&first, path("a").c_str(), true), CFileRefusal::none);
    ASSERT_EQ(c_file_replace_open(&second, path("b").c_str(), false), CFileRefusal::none);
    EXPECT_EQ(entries().size(), 3u);
    c_file_replace_abandon();
    EXPECT_EQ(entries(), std::vector<std::string>{"a"});
    EXPECT_FALSE(c_file_replace_close(&first, true));
    EXPECT_FALSE(c_file_replace_close(&second, true));
    EXPECT_EQ(read(path("a")), "old a");
    EXPECT_EQ(entries(), std::vector<std::string>{"a"});

    // Closed saves leave nothing for a later abandon to remove.
    ASSERT_TRUE(save(path("c"), "c", true));
    c_file_replace_abandon();
    EXPECT_EQ(read(path("c")), "c");
}

// A signal that ends the process takes the temporary file of a save under
// way along, then ends it as it would have: killed by that signal. The
// signals kept are the caller's and left as they were, and so is one that
// was ignored.
TEST_F(CFile, SignalsTakeTheTemporaryFileAlong)
{
    write(path("a"), "old a");
    // In the child: a save under way when the signal comes.
    auto signalled = [this](int signal_number) {
        CFileReplace t;
        if (c_file_replace_open(&t, path("a").c_str(), true) != CFileRefusal::none)
            _exit(1);
        signal(SIGUSR2, SIG_IGN);
        const int kept[] = {SIGTERM};
        c_file_signals_catch(kept, 1);
        struct sigaction found {};
        sigaction(SIGTERM, nullptr, &found);
        if (found.sa_handler != SIG_DFL)
            _exit(2);
        sigaction(SIGUSR2, nullptr, &found);
        if (found.sa_handler != SIG_IGN)
            _exit(3);
        raise(SIGUSR2);
        // No core file for SIGQUIT in the scratch directory.
        struct rlimit no_core {};
        setrlimit(RLIMIT_CORE, &no_core);
        raise(signal_number);
        _exit(4);
    };
    for (int signal_number : {SIGUSR1, SIGQUIT, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(signal_number));
        EXPECT_EXIT(signalled(signal_number), testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(entries(), std::vector<std::string>{"a"});
        EXPECT_EQ(read(path("a")), "old a");
    }
}

} // namespace
