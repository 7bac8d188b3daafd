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

// Saving and reading a program's own file by name (c_file_replace_open_name,
// c_text_load_name), with the links of each case made anew in a scratch
// folder: sub/target holds "kept", folder is a directory, pipe a FIFO.
class CFileByName : public CFile {
protected:
    struct Link {
        const char* name;
        const char* leads_to; // "@" stands for the scratch folder's path
        bool foreign;         // owned by another user (needs root)
    };
    struct Case {
        const char* name;
        std::vector<Link> links; // the first stands at the name saved
        CFileRefusal refusal;
        const char* written; // the file the save puts in place, or null
        CLoadFailure load;   // what reading it finds beforehand
        const char* where;   // how the reading's where ends, or null for empty
    };

    // Every name in the scratch folder and below, links not followed.
    std::vector<std::string> every_entry() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_))
            names.push_back(e.path().lexically_relative(dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void check(const Case& c)
    {
        SCOPED_TRACE(c.name);
        fs::create_directory(path("sub"));
        fs::create_directory(path("folder"));
        ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
        write(path("sub/target"), "kept");
        ASSERT_EQ(chmod(path("sub/target").c_str(), 0640), 0);
        for (const Link& link : c.links) {
            std::string to = link.leads_to;
            if (to[0] == '@')
                to = dir_ + to.substr(1);
            ASSERT_EQ(symlink(to.c_str(), path(link.name).c_str()), 0) << link.name;
            if (link.foreign) {
                ASSERT_EQ(lchown(path(link.name).c_str(), 65534, 65534), 0);
            }
        }
        const std::string name = path(c.links[0].name);
        const std::vector<std::string> before = every_entry();

        // Read first, as start-up does.
        uint64_t size = 0;
        uint64_t start = 0;
        CLoadFailure why = CLoadFailure::none;
        char where[C_FILE_WHERE];
        char* text = c_text_load_name(name.c_str(), &size, &start, &why, where, sizeof where);
        EXPECT_EQ(why, c.load);
        EXPECT_EQ(text != nullptr, c.load == CLoadFailure::none);
        if (text != nullptr) {
            EXPECT_EQ(std::string(text, size), "kept");
        }
        c_mem_free(text, __FILE__, __LINE__);
        const std::string found = where;
        if (c.where == nullptr) {
            EXPECT_EQ(found, "");
        } else {
            EXPECT_GE(found.size(), strlen(c.where)) << found;
            EXPECT_EQ(found.substr(found.size() - std::min(found.size(), strlen(c.where))),
                      c.where);
        }
        // Reading left nothing behind.
        EXPECT_EQ(every_entry(), before);

        CFileReplace t;
        ASSERT_EQ(c_file_replace_open_name(&t, name.c_str()), c.refusal);
        if (c.refusal == CFileRefusal::none) {
            EXPECT_TRUE(write_and_close(&t, "new"));
        }
        const bool replaced = c.written != nullptr && strcmp(c.written, c.links[0].name) == 0;
        // Every link stays as it was, but one replaced by the file itself.
        for (const Link& link : c.links) {
            if (replaced && &link == &c.links[0])
                continue;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(link.name)))) << link.name;
        }
        if (c.written != nullptr) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(c.written))));
            EXPECT_EQ(read(path(c.written)), "new");
        }
        if (c.written == nullptr || strcmp(c.written, "sub/target") != 0) {
            EXPECT_EQ(read(path("sub/target")), "kept");
        }
        // The replacement keeps the permissions of the file it replaces.
        struct stat st;
        ASSERT_EQ(stat(path("sub/target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(fs::status(path("folder")).type(), fs::file_type::directory);
        EXPECT_TRUE(fs::is_fifo(path("pipe")));
        // No temporary file anywhere, and nothing new but the file made.
        std::vector<std::string> after = before;
        if (c.written != nullptr &&
            std::find(before.begin(), before.end(), c.written) == before.end())
            after.push_back(c.written);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(every_entry(), after);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
};

// The user's own links, one after another and among the folders of a
// target, are followed: the file at the end is read and replaced beside
// itself, made where nothing stands yet, every link left as it is. A chain
// into no folder, a loop, and a folder that takes no file are found when
// the file is read, and nothing is made; what is no regular file is
// neither read nor replaced.
TEST_F(CFileByName, TheUsersOwnLinksAreFollowed)
{
    const Case cases[] = {
        {"to a file", {{"name", "sub/target", false}}, CFileRefusal::none, "sub/target",
         CLoadFailure::none, nullptr},
        {"own to own to a file", {{"name", "hop", false}, {"hop", "sub/target", false}},
         CFileRefusal::none, "sub/target", CLoadFailure::none, nullptr},
        {"a link among the target's folders",
         {{"name", "subl/target", false}, {"subl", "sub", false}}, CFileRefusal::none,
         "sub/target", CLoadFailure::none, nullptr},
        {"absolute, through the folder's parent",
         {{"name", "@/folder/../sub/target", false}}, CFileRefusal::none, "sub/target",
         CLoadFailure::none, nullptr},
        // A relative target counts from its own link's folder.
        {"a relative hop in another folder",
         {{"name", "sub/hop", false}, {"sub/hop", "target", false}}, CFileRefusal::none,
         "sub/target", CLoadFailure::none, nullptr},
        {"made before its file", {{"name", "sub/nowhere", false}}, CFileRefusal::none,
         "sub/nowhere", CLoadFailure::missing, nullptr},
        {"into no folder", {{"name", "none/target", false}}, CFileRefusal::link_nowhere, nullptr,
         CLoadFailure::link_unsaveable, "/none: No such file or directory"},
        {"a file on the way", {{"name", "sub/target/x", false}}, CFileRefusal::link_nowhere,
         nullptr, CLoadFailure::link_unsaveable, "sub/target: Not a directory"},
        {"itself", {{"name", "name", false}}, CFileRefusal::link_nowhere, nullptr,
         CLoadFailure::link_unsaveable, "/name: Too many levels of symbolic links"},
        {"a loop of two", {{"name", "a", false}, {"a", "name", false}},
         CFileRefusal::link_nowhere, nullptr, CLoadFailure::link_unsaveable,
         ": Too many levels of symbolic links"},
        {"a folder that takes no file", {{"name", "/proc/version", false}},
         CFileRefusal::no_directory, nullptr, CLoadFailure::link_unsaveable,
         "/proc/version: its folder takes no file (No such file or directory)"},
        {"to a folder", {{"name", "folder", false}}, CFileRefusal::link_no_file, nullptr,
         CLoadFailure::directory, nullptr},
        {"to a FIFO", {{"name", "pipe", false}}, CFileRefusal::link_no_file, nullptr,
         CLoadFailure::not_a_file, nullptr},
        {"to a device", {{"name", "/dev/null", false}}, CFileRefusal::link_no_file, nullptr,
         CLoadFailure::not_a_file, nullptr},
    };
    for (const Case& c : cases)
        check(c);
    // What stands at the name itself and is no file is refused, as by the
    // other rules; a regular file is replaced.
    for (const char* name : {"folder", "pipe"}) {
        fs::create_directory(path("folder"));
        mkfifo(path("pipe").c_str(), 0600);
        CFileReplace t;
        EXPECT_EQ(c_file_replace_open_name(&t, path(name).c_str()), CFileRefusal::not_a_file);
    }
    EXPECT_TRUE(save_name(path("a"), "replaced"));
    EXPECT_EQ(read(path("a")), "replaced");
}

// Another user's link (only root can make one): at the name itself it is
// replaced by the file and read through, as set-ups rely on; anywhere
// behind a link of the user's, as a hop or among the folders of a target,
// the chain is neither read nor written and nothing on it is touched.
TEST_F(CFileByName, AnotherUsersLinkIsReplacedOrRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's link needs root to make (lchown)";
    const Case cases[] = {
        {"to a file", {{"name", "sub/target", true}}, CFileRefusal::none, "name",
         CLoadFailure::none, nullptr},
        {"leading nowhere", {{"name", "sub/nowhere", true}}, CFileRefusal::none, "name",
         CLoadFailure::missing, nullptr},
        {"to a folder", {{"name", "folder", true}}, CFileRefusal::none, "name",
         CLoadFailure::directory, nullptr},
        {"to a FIFO", {{"name", "pipe", true}}, CFileRefusal::none, "name",
         CLoadFailure::not_a_file, nullptr},
        {"behind the user's own", {{"name", "hop", false}, {"hop", "sub/target", true}},
         CFileRefusal::link_foreign, nullptr, CLoadFailure::foreign_link, "/hop"},
        {"behind two of the user's",
         {{"name", "a", false}, {"a", "hop", false}, {"hop", "sub/nowhere", true}},
         CFileRefusal::link_foreign, nullptr, CLoadFailure::foreign_link, "/hop"},
        {"among the target's folders", {{"name", "subl/target", false}, {"subl", "sub", true}},
         CFileRefusal::link_foreign, nullptr, CLoadFailure::foreign_link, "/subl"},
        {"in another folder", {{"name", "sub/hop", false}, {"sub/hop", "target", true}},
         CFileRefusal::link_foreign, nullptr, CLoadFailure::foreign_link, "/sub/hop"},
    };
    for (const Case& c : cases)
        check(c);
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
