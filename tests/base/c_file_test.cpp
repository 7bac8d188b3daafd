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

TEST_F(CFile, ReplacingTheNameReplacesALinkNotItsTarget)
{
    write(path("target"), "kept");
    ASSERT_EQ(chmod(path("target").c_str(), 0640), 0);
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* leads_to;
        mode_t mode; // of the new file: a regular file's it led to, else the umask's
    };
    const Case cases[] = {
        {"to_file", "target", 0640},
        {"dangling", "nowhere", 0},
        {"to_folder", "folder", 0},
        {"to_pipe", "pipe", 0},
        {"to_device", "/dev/null", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(symlink(c.leads_to, path(c.name).c_str()), 0);
        EXPECT_TRUE(save_name(path(c.name), "new"));
        EXPECT_FALSE(fs::is_symlink(path(c.name)));
        EXPECT_EQ(read(path(c.name)), "new");
        struct stat st;
        ASSERT_EQ(stat(path(c.name).c_str(), &st), 0);
        if (c.mode != 0) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    // What the links led to is as it was.
    EXPECT_EQ(read(path("target")), "kept");
    EXPECT_TRUE(fs::is_directory(path("folder")));
    EXPECT_TRUE(fs::is_fifo(path("pipe")));
    // What stands there itself and is no file is refused, as by the others.
    for (const char* name : {"folder", "pipe"}) {
        CFileReplace t;
        EXPECT_EQ(c_file_replace_open_name(&t, path(name).c_str()), CFileRefusal::not_a_file);
    }
    EXPECT_TRUE(save_name(path("target"), "replaced"));
    EXPECT_EQ(read(path("target")), "replaced");
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling", "folder", "pipe", "target",
                                                   "to_device", "to_file", "to_folder",
                                                   "to_pipe"}));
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
