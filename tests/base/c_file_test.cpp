// Replacing a file in one step, in a scratch directory of each test's own:
// what may be a target, links followed or refused, the temporary file gone
// whatever happens, and the slots a signal handler empties.
#include "base/c_base.h"

#include "tests/fixtures/t_users.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

    // Links of the owners given (made by root), with the scratch folder
    // open to every user.
    struct OwnedLink {
        const char* name;
        const char* leads_to;
        uid_t owner;
    };
    void owned_links(const std::vector<OwnedLink>& links)
    {
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        for (const OwnedLink& link : links) {
            ASSERT_EQ(symlink(link.leads_to, path(link.name).c_str()), 0) << link.name;
            ASSERT_EQ(lchown(path(link.name).c_str(), link.owner, link.owner), 0);
        }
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
        // A file read that cannot be saved where it is is read all the same.
        EXPECT_EQ(text != nullptr,
                  c.load == CLoadFailure::none || c.load == CLoadFailure::unsaveable);
        if (text != nullptr && c.load == CLoadFailure::none) {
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
// the file is read, and nothing is made (a file there is read all the
// same, and said to be unsaveable); what is no regular file is neither
// read nor replaced.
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
        {"to a file in a folder that takes no file", {{"name", "/proc/version", false}},
         CFileRefusal::no_directory, nullptr, CLoadFailure::unsaveable,
         "/proc/version: its folder takes no file (No such file or directory)"},
        {"to no file in a folder that takes none", {{"name", "/proc/none", false}},
         CFileRefusal::no_directory, nullptr, CLoadFailure::link_unsaveable,
         "/proc/none: its folder takes no file (No such file or directory)"},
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

// Another user's link (only root can make one) is never read through:
// that user would choose what is read. At the name itself, whatever it
// leads to, the read refuses it and names it, and a save that meets it
// there (one that came since the read) replaces it by the file; anywhere
// behind a link of the user's, as a hop or among the folders of a target,
// the chain is neither read nor written and nothing on it is touched.
TEST_F(CFileByName, AnotherUsersLinkIsReplacedOrRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's link needs root to make (lchown)";
    const Case cases[] = {
        {"to a file", {{"name", "sub/target", true}}, CFileRefusal::none, "name",
         CLoadFailure::foreign_link, "/name"},
        {"leading nowhere", {{"name", "sub/nowhere", true}}, CFileRefusal::none, "name",
         CLoadFailure::foreign_link, "/name"},
        {"to a folder", {{"name", "folder", true}}, CFileRefusal::none, "name",
         CLoadFailure::foreign_link, "/name"},
        {"to a FIFO", {{"name", "pipe", true}}, CFileRefusal::none, "name",
         CLoadFailure::foreign_link, "/name"},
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
    // The same in a sticky folder, where a link of another user's leading
    // nowhere once passed for no file at all.
    for (const Case& c : cases) {
        if (c.load != CLoadFailure::foreign_link || c.links.size() != 1)
            continue;
        SCOPED_TRACE("in a sticky folder");
        ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
        check(c);
    }
}

// A stand-in for another user who may rename entries in a folder on the
// chain: exchanges the link named `exchanged` with `evil` beside it, once,
// while the walk has looked at the link and not yet read where it leads.
std::string g_exchanged;
bool g_exchange_done = false;

void exchange_with_evil(int folder, const char* name)
{
    if (g_exchanged != name)
        return;
    g_exchanged.clear();
    g_exchange_done = renameat2(folder, name, folder, "evil", RENAME_EXCHANGE) == 0;
}

// The owner and the target of a link come from the one link looked at: a
// link of another user's exchanged for one of the user's under the same
// name meanwhile is neither followed by the read nor by the save, as a hop
// or among the folders of a target.
TEST_F(CFileByName, ALinkExchangedMeanwhileIsNeverFollowed)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    struct Case {
        const char* name;
        const char* at_name;  // what the name's own link leads to
        const char* link;     // the user's link in R, exchanged with R/evil
        const char* mine;     // where the user's leads
        const char* theirs;   // where the other user's R/evil leads
    };
    const Case cases[] = {
        {"a hop", "R/mid", "mid", "../mine/cfg", "../theirs/cfg"},
        {"a folder part", "R/d/cfg", "d", "../mine", "../theirs"},
    };
    for (const Case& c : cases) {
        for (bool saving : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saving ? ", saved" : ", read"));
            fs::create_directory(path("R"));
            ASSERT_EQ(chmod(path("R").c_str(), 0777), 0);
            fs::create_directory(path("mine"));
            fs::create_directory(path("theirs"));
            write(path("mine/cfg"), "mine");
            write(path("theirs/cfg"), "theirs");
            ASSERT_EQ(chown(path("theirs").c_str(), T_OTHER, T_OTHER), 0);
            ASSERT_EQ(chown(path("theirs/cfg").c_str(), T_OTHER, T_OTHER), 0);
            ASSERT_EQ(symlink(c.at_name, path("name").c_str()), 0);
            ASSERT_EQ(symlink(c.mine, path(std::string("R/") + c.link).c_str()), 0);
            ASSERT_EQ(symlink(c.theirs, path("R/evil").c_str()), 0);
            ASSERT_EQ(lchown(path("R/evil").c_str(), T_OTHER, T_OTHER), 0);

            g_exchanged = c.link;
            g_exchange_done = false;
            c_file_walk_hook_set(exchange_with_evil);
            if (saving) {
                EXPECT_TRUE(save_name(path("name"), "new"));
            } else {
                uint64_t size = 0;
                uint64_t start = 0;
                CLoadFailure why = CLoadFailure::none;
                char* text = c_text_load_name(path("name").c_str(), &size, &start, &why,
                                              nullptr, 0);
                EXPECT_EQ(why, CLoadFailure::none);
                EXPECT_EQ(text != nullptr ? std::string(text, size) : "(none)", "mine");
                c_mem_free(text, __FILE__, __LINE__);
            }
            c_file_walk_hook_set(nullptr);
            EXPECT_TRUE(g_exchange_done);
            EXPECT_EQ(read(path("mine/cfg")), saving ? "new" : "mine");
            EXPECT_EQ(read(path("theirs/cfg")), "theirs");
            // Nothing was made beside the other user's file either.
            EXPECT_EQ(std::distance(fs::directory_iterator(path("theirs")),
                                    fs::directory_iterator()),
                      1);
            fs::remove_all(dir_);
            fs::create_directory(dir_);
        }
    }
}

// A folder on the way that is not there when the walk looks is the answer:
// the file is missing (for the walk's own cause, whatever the test hook
// left in errno), and nothing is read by the whole path again, which would
// follow another user's link to a folder of theirs put there meanwhile.
std::string g_planted_at;

void plant_theirs(int folder, const char* name)
{
    if (g_planted_at != name)
        return;
    g_planted_at.clear();
    if (symlinkat("theirs", folder, name) == 0)
        fchownat(folder, name, T_OTHER, T_OTHER, AT_SYMLINK_NOFOLLOW);
    // A hook's own errno is no cause of the walk's.
    errno = EBADF;
}

TEST_F(CFileByName, AFolderMissingOnTheWayReadsNothingElse)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    fs::create_directory(path("theirs"));
    write(path("theirs/cfg"), "theirs");
    ASSERT_EQ(chown(path("theirs").c_str(), T_OTHER, T_OTHER), 0);
    ASSERT_EQ(chown(path("theirs/cfg").c_str(), T_OTHER, T_OTHER), 0);
    g_planted_at = "gone";
    c_file_walk_hook_set(plant_theirs);
    uint64_t size = 0;
    uint64_t start = 0;
    CLoadFailure why = CLoadFailure::none;
    char where[C_FILE_WHERE];
    char* text = c_text_load_name(path("gone/cfg").c_str(), &size, &start, &why, where,
                                  sizeof where);
    c_file_walk_hook_set(nullptr);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("gone")))) << "the link was planted";
    EXPECT_EQ(text != nullptr ? std::string(text, size) : "(none)", "(none)");
    c_mem_free(text, __FILE__, __LINE__);
    EXPECT_EQ(why, CLoadFailure::missing);
    EXPECT_STREQ(where, "");
}

// Another user's link at the name is not read through, and the file a save
// makes where it stood (a link that came since the read) is the saver's own
// new file, with the permissions a new file gets (0666 less the umask),
// never the owner or the permissions of what the link led to (a file of
// that user's that anyone may write); that file stays as it was. As root
// and as an ordinary user.
TEST_F(CFileByName, TheFileMadeForAnotherUsersLinkIsTheSaversOwn)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    const mode_t old_mask = umask(002);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "nobody" : "root");
        fs::create_directory(path("home"));
        fs::create_directory(path("theirs"));
        ASSERT_EQ(chmod(path("theirs").c_str(), 0755), 0);
        write(path("theirs/file"), "theirs");
        ASSERT_EQ(chmod(path("theirs/file").c_str(), 0666), 0);
        ASSERT_EQ(chown(path("theirs").c_str(), T_OTHER, T_OTHER), 0);
        ASSERT_EQ(chown(path("theirs/file").c_str(), T_OTHER, T_OTHER), 0);
        ASSERT_EQ(symlink("../theirs/file", path("home/cfg").c_str()), 0);
        ASSERT_EQ(lchown(path("home/cfg").c_str(), T_OTHER, T_OTHER), 0);
        if (as_nobody) {
            ASSERT_EQ(chown(path("home").c_str(), T_NOBODY, T_NOBODY), 0);
        }
        const std::string cfg = path("home/cfg");
        auto part = [&cfg]() -> std::string {
            std::string found;
            uint64_t size = 0;
            uint64_t start = 0;
            CLoadFailure why = CLoadFailure::none;
            char* text = c_text_load_name(cfg.c_str(), &size, &start, &why, nullptr, 0);
            if (text != nullptr)
                found += "read through the link: " + std::string(text, size) + "; ";
            if (why != CLoadFailure::foreign_link)
                found += std::string("why: ") + c_load_failure_text(why) + "; ";
            c_mem_free(text, __FILE__, __LINE__);
            if (!save_name(cfg, "new"))
                found += "the save failed; ";
            struct stat st;
            if (lstat(cfg.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return found + "no file at the name";
            if (st.st_uid != geteuid() || st.st_gid != getegid())
                found += "owned by " + std::to_string(st.st_uid) + "; ";
            if ((st.st_mode & 07777) != 0664) {
                char mode[32];
                snprintf(mode, sizeof mode, "mode %04o; ", unsigned(st.st_mode & 07777));
                found += mode;
            }
            return found;
        };
        EXPECT_EQ(as_nobody ? t_as_nobody(part) : part(), "");
        EXPECT_EQ(read(path("home/cfg")), "new");
        EXPECT_EQ(read(path("theirs/file")), "theirs");
        struct stat st;
        ASSERT_EQ(stat(path("theirs/file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(st.st_uid, T_OTHER);
        fs::remove_all(path("home"));
        fs::remove_all(path("theirs"));
    }
    umask(old_mask);
}

// A file the walk may follow is read whenever it can be read; when no save
// could put a file where it is, the read says so and why: a folder that
// takes no new file, or a sticky folder where the user owns neither the
// folder nor the file. Run as nobody, and as root, who is refused neither
// and may replace anyone's file in anyone's sticky folder (the same reads
// as root find nothing to say, but nobody's links at the name are another
// user's to root, and refused). Reading makes nothing, and where nothing
// was said a real save succeeds (writing the same bytes again).
TEST_F(CFileByName, AFileThatCannotBeSavedWhereItIsIsReadAndSaysSo)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    fs::create_directory(path("home"));
    fs::create_directory(path("ro"));
    fs::create_directory(path("st"));
    // A sticky folder of a third user's holding that user's file, and
    // nobody's own sticky folder holding root's file.
    fs::create_directory(path("theirs"));
    fs::create_directory(path("own_st"));
    ASSERT_EQ(chmod(path("st").c_str(), 01777), 0);
    ASSERT_EQ(chmod(path("theirs").c_str(), 01777), 0);
    ASSERT_EQ(chmod(path("own_st").c_str(), 01755), 0);
    const char* files[] = {"ro/cfg", "st/cfg", "st/mine", "theirs/cfg", "own_st/cfg"};
    for (const char* file : files)
        write(path(file), "kept");
    ASSERT_EQ(chown(path("st/mine").c_str(), T_NOBODY, T_NOBODY), 0);
    ASSERT_EQ(chown(path("home").c_str(), T_NOBODY, T_NOBODY), 0);
    ASSERT_EQ(chown(path("theirs").c_str(), T_OTHER, T_OTHER), 0);
    ASSERT_EQ(chown(path("theirs/cfg").c_str(), T_OTHER, T_OTHER), 0);
    ASSERT_EQ(chown(path("own_st").c_str(), T_NOBODY, T_NOBODY), 0);
    owned_links({
        {"home/own", "../ro/cfg", T_NOBODY},
        {"home/roots", "../ro/cfg", 0},
        {"home/sticky", "../st/cfg", T_NOBODY},
        {"home/sticky_mine", "../st/mine", T_NOBODY},
    });
    struct Case {
        const char* name;
        CLoadFailure load; // for nobody
        const char* where; // how where ends
        bool nobodys_link; // root finds nobody's link at the name, and reads nothing
    };
    const char* no_file = "ro/cfg: its folder takes no file (Permission denied)";
    const char* sticky = "st/cfg: its folder is sticky and neither it nor the file is yours";
    const Case cases[] = {
        {"ro/cfg", CLoadFailure::unsaveable, no_file, false},
        {"home/own", CLoadFailure::unsaveable, no_file, true},
        {"home/roots", CLoadFailure::unsaveable, no_file, false},
        {"home/sticky", CLoadFailure::unsaveable, sticky, true},
        {"home/sticky_mine", CLoadFailure::none, "", true},
        {"theirs/cfg", CLoadFailure::unsaveable,
         "theirs/cfg: its folder is sticky and neither it nor the file is yours", false},
        {"own_st/cfg", CLoadFailure::none, "", false},
    };
    const std::vector<std::string> before = every_entry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(c.name);
        // Read, then saved as start-up and the exit would: what is read
        // with nothing said is saved (the same bytes again), what cannot be
        // saved where it is must fail to be, what is refused is not tried.
        auto part = [&name](CLoadFailure wanted, const std::string& tail) -> std::string {
            uint64_t size = 0;
            uint64_t start = 0;
            CLoadFailure why = CLoadFailure::none;
            char where[C_FILE_WHERE];
            char* text = c_text_load_name(name.c_str(), &size, &start, &why, where, sizeof where);
            std::string found;
            const bool read = wanted == CLoadFailure::none || wanted == CLoadFailure::unsaveable;
            if (read && (text == nullptr || std::string(text, size) != "kept"))
                found += "not read; ";
            if (!read && text != nullptr)
                found += "read: " + std::string(text, size) + "; ";
            c_mem_free(text, __FILE__, __LINE__);
            if (why != wanted)
                found += std::string("why: ") + c_load_failure_text(why) + "; ";
            const std::string place = where;
            if (place.size() < tail.size() ||
                place.compare(place.size() - tail.size(), tail.size(), tail) != 0 ||
                (tail.empty() && !place.empty()))
                found += "where: " + place + "; ";
            if (!read)
                return found;
            // What the read foresaw is what a save finds.
            const bool saveable = wanted == CLoadFailure::none;
            CFileReplace t;
            const bool saved = c_file_replace_open_name(&t, name.c_str()) == CFileRefusal::none &&
                               write_and_close(&t, saveable ? "kept" : "new");
            if (saved != saveable)
                found += saved ? "saved all the same; " : "the save failed; ";
            return found;
        };
        EXPECT_EQ(t_as_nobody([&part, &c] { return part(c.load, c.where); }), "");
        if (c.nobodys_link) {
            EXPECT_EQ(part(CLoadFailure::foreign_link, c.name), "");
        } else {
            EXPECT_EQ(part(CLoadFailure::none, ""), "");
        }
        EXPECT_EQ(every_entry(), before);
        for (const char* file : files)
            EXPECT_EQ(read(path(file)), "kept") << file;
    }
}

// Root's links count as the user's for every user: an ordinary user's
// read and save follow them, and still refuse a link of a third user among
// the hops or the folders of a target.
TEST_F(CFileByName, RootsLinksAreAnyUsersOwn)
{
    if (!t_root_missing().empty())
        GTEST_SKIP() << t_root_missing();
    fs::create_directory(path("home"));
    fs::create_directory(path("home/real"));
    write(path("home/real/cfg"), "kept");
    const std::vector<OwnedLink> links = {
        {"home/roots", "real/cfg", 0},    {"home/roots_folder", "real", 0},
        {"home/in_roots", "roots_folder/cfg", T_NOBODY},
        {"home/hop", "real/cfg", T_OTHER}, {"home/via", "hop", T_NOBODY},
        {"home/theirs_folder", "real", T_OTHER},
        {"home/in_theirs", "theirs_folder/cfg", T_NOBODY},
    };
    owned_links(links);
    for (const char* name : {"home", "home/real", "home/real/cfg"})
        ASSERT_EQ(chown(path(name).c_str(), T_NOBODY, T_NOBODY), 0);
    struct Case {
        const char* name;
        CLoadFailure load;
        CFileRefusal refusal;
    };
    const Case cases[] = {
        {"home/roots", CLoadFailure::none, CFileRefusal::none},
        {"home/in_roots", CLoadFailure::none, CFileRefusal::none},
        {"home/via", CLoadFailure::foreign_link, CFileRefusal::link_foreign},
        {"home/in_theirs", CLoadFailure::foreign_link, CFileRefusal::link_foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path(c.name);
        EXPECT_EQ(t_as_nobody([&name, &c]() -> std::string {
                      uint64_t size = 0;
                      uint64_t start = 0;
                      CLoadFailure why = CLoadFailure::none;
                      char* text =
                          c_text_load_name(name.c_str(), &size, &start, &why, nullptr, 0);
                      std::string found;
                      if (why != c.load)
                          found += std::string("why: ") + c_load_failure_text(why) + "; ";
                      if (text != nullptr && std::string(text, size) != "kept")
                          found += "read: " + std::string(text, size) + "; ";
                      c_mem_free(text, __FILE__, __LINE__);
                      CFileReplace t;
                      CFileRefusal refusal = c_file_replace_open_name(&t, name.c_str());
                      if (refusal != c.refusal)
                          found += std::string("save: ") + c_file_refusal_text(refusal) + "; ";
                      if (refusal == CFileRefusal::none && !write_and_close(&t, "new"))
                          found += "the save failed; ";
                      return found;
                  }),
                  "");
        EXPECT_EQ(read(path("home/real/cfg")), c.refusal == CFileRefusal::none ? "new" : "kept");
        for (const OwnedLink& link : links)
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(link.name)))) << link.name;
        write(path("home/real/cfg"), "kept");
    }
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
