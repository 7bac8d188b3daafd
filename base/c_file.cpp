// Replacing a file in one step. A save writes a new file under a hidden
// temporary name beside its target and renames it over the target once it
// is complete, so a save that fails part-way (a full disk, a size limit, a
// signal) leaves whatever stood at the target as it was:
//
//   dir/.uvsave-<pid>-<serial>.tmp   --rename-->   dir/name
//
// Only a regular file or a name not yet taken can be a target: a directory
// cannot be replaced, and a pipe or device is no file to keep (a FIFO
// without reader would block the open for ever). A caller either follows a
// symbolic link at the target to the file it names (the mesh savers, whose
// users may link their outputs) or refuses it (files the program writes of
// its own accord, which must never land where a link planted beside them
// points), or, for the files a program keeps in its working directory,
// decides by the owner of every link on the way. A link counts as the
// user's when the user running the program owns it, or root does:
//
//   uv_config.cfg -> dotfiles/uv_config.cfg      the user's: followed, and
//   dotfiles      -> /home/me/dotfiles            so is every further link
//                                                 while each is the user's
//   uv_config.cfg -> shared/x -> victim           shared/x is another's:
//                                                 refused, nothing touched
//   uv_config.cfg (another user's link)           never read through; a
//                                                 save replaces it by a new
//                                                 file of the user's, its
//                                                 target never written
//
// A chain of the user's that ends at no file makes the file in the folder
// it ends in; one that ends in no folder, at no regular file, or goes round
// in a loop is refused. That walk is made link by link with the folders
// held open (never by a path resolved twice), each link opened once and
// its owner and target read from that one inode (so a link exchanged under
// the same name meanwhile is never taken for the one looked at), and the
// save's temporary file is made and renamed inside the folder the walk
// ended in, so the check and the write cannot be raced apart.
// c_text_load_name reads by the same walk, refuses another user's link at
// the name as it refuses one among the hops (that user would choose what is
// read, and the save would write it out again in a file of the user's), and
// says when the file it read cannot be saved where it is.
// The temporary file is made with O_EXCL, so it never follows a link
// either, and the rename replaces a name, never writes through one.
//
// Every temporary file that exists is named in a small table of slots that a
// signal handler may read: c_file_replace_abandon removes them all with
// nothing but unlink, so a program ended by a signal leaves none behind
// (c_file_signals_catch puts it in front of every signal that ends one).
#include "c_base.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace {

// Saves under way at once: the interactive program may write the input dump
// on its compute thread while its main thread saves a result.
constexpr uint32_t kSlots = 4;
constexpr uint32_t kNoSlot = UINT32_MAX;

struct PendingSlot {
    std::atomic<uint32_t> state; // 0 free, 1 claimed (name being written), 2 named
    int folder;                  // what name is relative to (AT_FDCWD: a whole path)
    char name[C_FILE_PATH + 64];
};
PendingSlot g_pending[kSlots];
static_assert(std::atomic<uint32_t>::is_always_lock_free, "read by signal handlers");

std::atomic<uint32_t> g_serial{0};

uint32_t slot_claim()
{
    for (uint32_t i = 0; i < kSlots; i++) {
        uint32_t expected = 0;
        if (g_pending[i].state.compare_exchange_strong(expected, 1))
            return i;
    }
    return kNoSlot;
}

void slot_release(uint32_t slot)
{
    if (slot != kNoSlot)
        g_pending[slot].state.store(0);
}

// The length of path's directory part, with its slash (0: no slash).
size_t directory_length(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
}

// Whether the last part of path fits the names its directory can hold.
bool name_fits(const char* path)
{
    size_t directory = directory_length(path);
    const char* name = path + directory;
    char folder[C_FILE_PATH];
    if (directory == 0) {
        folder[0] = '.';
        folder[1] = 0;
    } else {
        memcpy(folder, path, directory);
        folder[directory] = 0;
    }
    long most = pathconf(folder, _PC_NAME_MAX);
    if (most <= 0)
        most = NAME_MAX;
    return strlen(name) <= static_cast<size_t>(most);
}

// What a save does with a symbolic link standing at its target: refuse it
// or follow it (the owner rule walks on its own, below).
enum class LinkRule : uint8_t { refuse = 0, follow = 1 };

// The file a save to path replaces, into t->final_path, and what stands
// there now (*exists, *st).
CFileRefusal resolve(CFileReplace* t, const char* path, LinkRule links, struct stat* st,
                     bool* exists)
{
    size_t length = strlen(path);
    if (length == 0 || length >= C_FILE_PATH)
        return CFileRefusal::no_directory;
    struct stat link_st;
    bool link = lstat(path, &link_st) == 0 && S_ISLNK(link_st.st_mode);
    if (link && links == LinkRule::refuse)
        return CFileRefusal::link;
    *exists = stat(path, st) == 0;
    if (*exists && !S_ISREG(st->st_mode))
        return CFileRefusal::not_a_file;
    if (*exists && links == LinkRule::follow)
        return realpath(path, t->final_path) != nullptr ? CFileRefusal::none
                                                       : CFileRefusal::no_directory;
    memcpy(t->final_path, path, length + 1);
    if (!*exists && !name_fits(path))
        return CFileRefusal::name_too_long;
    return CFileRefusal::none;
}

void replace_start(CFileReplace* t)
{
    t->fd = -1;
    t->stream = nullptr;
    t->slot = kNoSlot;
    t->error = 0;
    t->folder = AT_FDCWD;
}

// Lets go of the folder a save was made in.
void folder_release(CFileReplace* t)
{
    if (t->folder >= 0)
        close(t->folder);
    t->folder = AT_FDCWD;
}

// Makes the temporary file beside t->final_path, both in t->folder, with
// the permissions and owner of the file it replaces (when it exists, *st).
CFileRefusal temp_make(CFileReplace* t, bool exists, const struct stat& st)
{
    t->slot = slot_claim();
    int directory = static_cast<int>(directory_length(t->final_path));
    int error = 0;
    for (int attempt = 0; attempt < 100 && t->fd < 0; attempt++) {
        snprintf(t->temp_path, sizeof t->temp_path, "%.*s.uvsave-%ld-%u.tmp", directory,
                 t->final_path, static_cast<long>(getpid()), g_serial.fetch_add(1));
        // The slot names the file before it exists, so a signal between the
        // open and the store cannot leave it unnamed.
        if (t->slot != kNoSlot) {
            g_pending[t->slot].state.store(1);
            g_pending[t->slot].folder = t->folder;
            memcpy(g_pending[t->slot].name, t->temp_path, sizeof g_pending[t->slot].name);
            g_pending[t->slot].state.store(2);
        }
        t->fd = openat(t->folder, t->temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (t->fd < 0 && error != EEXIST)
            break;
    }
    if (t->fd < 0) {
        slot_release(t->slot);
        t->slot = kNoSlot;
        t->error = error;
        folder_release(t);
        return error == ENAMETOOLONG ? CFileRefusal::name_too_long : CFileRefusal::no_directory;
    }
    // The replacement keeps the permissions and, where allowed, the owner.
    // Neither is worth failing the save for: the file itself is complete.
    bool kept = !exists || fchmod(t->fd, st.st_mode & 07777) == 0;
    kept = (!exists || fchown(t->fd, st.st_uid, st.st_gid) == 0) && kept;
    (void)kept;
    // From here on errno is the cause of whatever fails in the caller's
    // writes (see replace_close).
    errno = 0;
    return CFileRefusal::none;
}

CFileRefusal replace_open(CFileReplace* t, const char* path, LinkRule links)
{
    replace_start(t);
    if (path == nullptr)
        return CFileRefusal::no_directory;
    struct stat st;
    bool exists = false;
    CFileRefusal refusal = resolve(t, path, links, &st, &exists);
    if (refusal != CFileRefusal::none)
        return refusal;
    return temp_make(t, exists, st);
}

// The most links one walk follows, as many as the system follows in one
// path (its MAXSYMLINKS): more count as a loop.
constexpr uint32_t kMostLinks = 40;

// Whether a link is the user's: the user running the program owns it, or
// root does (whose links the user has to trust anyway).
bool users_own(const struct stat& st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// A descriptor opened with O_PATH (a folder, or a part of a path not yet
// known to be one), closed with its scope unless taken.
struct FolderHandle {
    int fd = -1;
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle() { put(-1); }
    void put(int other)
    {
        if (fd >= 0)
            close(fd);
        fd = other;
    }
    int take() { return std::exchange(fd, -1); }
};

// Where a walk along a name by the owner rule ended.
struct NameWalk {
    FolderHandle folder;       // the folder the name ends in (O_PATH)
    char name[NAME_MAX + 1];   // the last part, in folder
    uint32_t links = 0;        // the user's links followed
    bool replace_link = false; // another user's link at the name itself
    CFileRefusal refusal = CFileRefusal::none;
    int error = 0;             // the system's cause of a refusal (0: none)
    char where[C_FILE_PATH];   // the path walked, to the name or to where it stopped
};

// The path walked so far (folders with their slash) and part, into where.
void walk_where(NameWalk* w, const char* walked, const char* part)
{
    snprintf(w->where, sizeof w->where, "%s%s", walked, part);
}

void walk_stop(NameWalk* w, CFileRefusal refusal, int error, const char* walked,
               const char* part)
{
    w->refusal = refusal;
    w->error = error;
    walk_where(w, walked, part);
}

// Set by tests only (c_file_walk_hook_set).
std::atomic<CFileWalkHook> g_walk_hook{nullptr};

void walk_hook(int folder, const char* name)
{
    if (CFileWalkHook hook = g_walk_hook.load()) {
        // What the hook does is no cause of the walk's.
        const int error = errno;
        hook(folder, name);
        errno = error;
    }
}

// Walks path part by part from the working directory (or the root), each
// folder held open: every link on the way must be the user's and is
// followed from the folder it stands in; another user's link at path
// itself ends the walk there, to be replaced.
void name_walk(NameWalk* w, const char* path)
{
    w->name[0] = 0;
    w->where[0] = 0;
    size_t length = strlen(path);
    if (length == 0 || length >= C_FILE_PATH) {
        w->refusal = length == 0 ? CFileRefusal::no_directory : CFileRefusal::name_too_long;
        w->error = length == 0 ? ENOENT : ENAMETOOLONG;
        return;
    }
    char rest[C_FILE_PATH]; // what is left to walk
    memcpy(rest, path, length + 1);
    char walked[C_FILE_PATH] = ""; // the folders walked, as a path for messages
    FolderHandle at;
    at.put(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    char name[NAME_MAX + 1]; // the part at hand
    size_t pos = 0;
    for (;;) {
        if (rest[pos] == '/') {
            at.put(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            snprintf(walked, sizeof walked, "/");
            while (rest[pos] == '/')
                pos++;
        }
        if (at.fd < 0) {
            walk_stop(w, CFileRefusal::no_directory, errno, walked, "");
            return;
        }
        const char* part = rest + pos;
        size_t n = strcspn(part, "/");
        if (n > NAME_MAX) {
            walk_stop(w, CFileRefusal::name_too_long, ENAMETOOLONG, walked, "");
            return;
        }
        memcpy(name, part, n);
        name[n] = 0;
        // A path that ends in a slash names the folder itself.
        if (n == 0)
            memcpy(name, ".", 2);
        const bool last = part[n] == 0;
        const CFileRefusal nowhere =
            w->links > 0 ? CFileRefusal::link_nowhere : CFileRefusal::no_directory;
        // The part is opened once, without following it: its owner, its
        // kind and a link's target all come from that one inode, so no
        // link exchanged for another under the same name meanwhile can be
        // taken for the one looked at.
        FolderHandle here;
        here.put(openat(at.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        walk_hook(at.fd, name);
        struct stat st;
        const bool exists = here.fd >= 0 && fstat(here.fd, &st) == 0;
        const int error = errno;
        if (exists && S_ISLNK(st.st_mode)) {
            if (!users_own(st)) {
                // At the name asked for, before any link of the user's.
                if (last && w->links == 0) {
                    w->replace_link = true;
                    break;
                }
                walk_stop(w, CFileRefusal::link_foreign, 0, walked, name);
                return;
            }
            if (++w->links > kMostLinks) {
                walk_stop(w, CFileRefusal::link_nowhere, ELOOP, walked, name);
                return;
            }
            // The target takes the link's place in what is left to walk.
            char target[C_FILE_PATH];
            ssize_t got = readlinkat(here.fd, "", target, sizeof target);
            const size_t tail = strlen(part + n);
            if (got <= 0 || size_t(got) + tail >= sizeof target) {
                walk_stop(w, CFileRefusal::link_nowhere, got < 0 ? errno : ENAMETOOLONG,
                          walked, name);
                return;
            }
            memcpy(target + got, part + n, tail + 1);
            memcpy(rest, target, size_t(got) + tail + 1);
            pos = 0;
            continue;
        }
        if (last || n == 0)
            break;
        // A folder on the way.
        if (!exists || !S_ISDIR(st.st_mode)) {
            walk_stop(w, nowhere, exists ? ENOTDIR : error, walked, name);
            return;
        }
        at.put(here.take());
        size_t have = strlen(walked);
        snprintf(walked + have, sizeof walked - have, "%s/", name);
        pos += n;
        while (rest[pos] == '/')
            pos++;
    }
    memcpy(w->name, name, sizeof name);
    walk_where(w, walked, w->name);
    w->folder.put(at.take());
}

// Starts a save where a walk without refusal ended, in a folder of its own
// (the walk keeps its own).
CFileRefusal walk_open(CFileReplace* t, const NameWalk& w)
{
    replace_start(t);
    struct stat st;
    bool exists = fstatat(w.folder.fd, w.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (w.replace_link) {
        // Another user's link goes, and whatever it leads to is left alone.
        // The file made in its place is a new file of the user's: neither
        // the owner nor the permissions of what the link led to carry over.
        exists = false;
    } else if (exists && S_ISLNK(st.st_mode)) {
        return CFileRefusal::link; // put there since the walk
    } else if (exists && !S_ISREG(st.st_mode)) {
        return w.links > 0 ? CFileRefusal::link_no_file : CFileRefusal::not_a_file;
    }
    t->folder = fcntl(w.folder.fd, F_DUPFD_CLOEXEC, 0);
    if (t->folder < 0) {
        t->error = errno;
        t->folder = AT_FDCWD;
        return CFileRefusal::no_directory;
    }
    memcpy(t->final_path, w.name, strlen(w.name) + 1);
    return temp_make(t, exists, st);
}

// The dispositions found, put back before a signal goes on.
struct sigaction g_previous[NSIG];

bool is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
           signal_number == SIGILL;
}

void end_on_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    c_file_replace_abandon();
    sigaction(signal_number, &g_previous[signal_number], nullptr);
    if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0)
        raise(signal_number);
}

void signal_catch(int signal_number)
{
    struct sigaction& previous = g_previous[signal_number];
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_sigaction = end_on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

} // namespace

CFileRefusal c_file_replace_open(CFileReplace* t, const char* path, bool through_links)
{
    return replace_open(t, path, through_links ? LinkRule::follow : LinkRule::refuse);
}

CFileRefusal c_file_replace_open_name(CFileReplace* t, const char* path)
{
    replace_start(t);
    if (path == nullptr)
        return CFileRefusal::no_directory;
    NameWalk w;
    name_walk(&w, path);
    if (w.refusal != CFileRefusal::none) {
        t->error = w.error;
        return w.refusal;
    }
    return walk_open(t, w);
}

FILE* c_file_replace_stream(CFileReplace* t)
{
    if (t->stream == nullptr && t->fd >= 0) {
        t->stream = fdopen(t->fd, "wb");
        if (t->stream != nullptr)
            t->fd = -1; // the stream closes it
    }
    return t->stream;
}

namespace {

// Whether a step succeeded; when it did not, its errno is the save's cause
// (the first failure's, kept over what cleaning up may set).
bool step(CFileReplace* t, bool done)
{
    if (!done && t->error == 0)
        t->error = errno;
    return done;
}

bool replace_close(CFileReplace* t, bool ok, bool synced)
{
    // A write of the caller's that failed left its errno.
    step(t, ok);
    if (synced && ok) {
        FILE* stream = t->stream;
        ok = stream == nullptr || step(t, fflush(stream) == 0 && ferror(stream) == 0);
        int fd = stream != nullptr ? fileno(stream) : t->fd;
        // Every byte on the disk before the rename makes it the file.
        ok = ok && step(t, fsync(fd) == 0);
    }
    if (t->stream != nullptr && !step(t, fclose(t->stream) == 0))
        ok = false;
    if (t->fd >= 0 && !step(t, close(t->fd) == 0))
        ok = false;
    t->stream = nullptr;
    t->fd = -1;
    if (ok && !step(t, renameat(t->folder, t->temp_path, t->folder, t->final_path) == 0))
        ok = false;
    if (!ok)
        unlinkat(t->folder, t->temp_path, 0);
    slot_release(t->slot);
    t->slot = kNoSlot;
    if (ok && synced) {
        // The rename itself reaches the disk with the folder. The file is
        // in place by now, so a folder that cannot be synced fails nothing.
        char folder[C_FILE_PATH];
        size_t length = directory_length(t->final_path);
        memcpy(folder, length > 0 ? t->final_path : ".", length > 0 ? length : 1);
        folder[length > 0 ? length : 1] = 0;
        int directory = openat(t->folder, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
    folder_release(t);
    return ok;
}

} // namespace

bool c_file_replace_close(CFileReplace* t, bool ok)
{
    return replace_close(t, ok, false);
}

bool c_file_replace_close_synced(CFileReplace* t, bool ok)
{
    return replace_close(t, ok, true);
}

const char* c_file_replace_cause(const CFileReplace* t)
{
    return t->error != 0 ? strerror(t->error) : "writing it failed";
}

CFileRefusal c_file_replace_check(const char* path, bool through_links)
{
    // The first step of a save, undone: the target resolves, and a file can
    // really be made beside it (a directory under /proc or /sys, or on a
    // read-only mount, answers a permission check but takes no file).
    CFileReplace t;
    CFileRefusal refusal = c_file_replace_open(&t, path, through_links);
    if (refusal == CFileRefusal::none)
        c_file_replace_close(&t, false);
    return refusal;
}

const char* c_file_refusal_text(CFileRefusal refusal)
{
    switch (refusal) {
    case CFileRefusal::none:
        return "no refusal";
    case CFileRefusal::not_a_file:
        return "it is no regular file (a directory, pipe or device)";
    case CFileRefusal::link:
        return "it is a symbolic link";
    case CFileRefusal::no_directory:
        return "no file can be made in its directory";
    case CFileRefusal::name_too_long:
        return "its name is longer than the file system allows";
    case CFileRefusal::link_nowhere:
        return "it is a symbolic link that leads nowhere";
    case CFileRefusal::link_no_file:
        return "it is a symbolic link to no regular file (a directory, pipe or device)";
    case CFileRefusal::link_foreign:
        return "it leads through a symbolic link of another user";
    }
    return "unknown";
}

namespace {

// Whether the process may replace a file of anyone's in a sticky folder
// (CAP_FOWNER, which root has).
bool owns_any_file()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Whether the save that follows a walk could put its file in place: the
// first step of it made and undone at once (a folder that takes no file is
// found before anything is changed, not at the end), and the rule of a
// sticky folder, where only the owner of the folder or of the file may
// replace it. When not, *cause says why in words. What stands at the name
// and is no regular file (or a link put there since) is no concern here:
// the read names it.
bool save_possible(const NameWalk& w, char* cause, size_t cause_size)
{
    CFileReplace t;
    CFileRefusal refusal = walk_open(&t, w);
    if (refusal == CFileRefusal::none) {
        c_file_replace_close(&t, false);
    } else if (refusal != CFileRefusal::link_no_file && refusal != CFileRefusal::link &&
               refusal != CFileRefusal::not_a_file) {
        snprintf(cause, cause_size, "its folder takes no file (%s)",
                 t.error != 0 ? strerror(t.error) : c_file_refusal_text(refusal));
        return false;
    }
    struct stat folder;
    struct stat entry;
    if (fstat(w.folder.fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
        folder.st_uid != geteuid() &&
        fstatat(w.folder.fd, w.name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        entry.st_uid != geteuid() && !owns_any_file()) {
        snprintf(cause, cause_size, "its folder is sticky and neither it nor the file is yours");
        return false;
    }
    return true;
}

// The file of a walk by the owner rule, read as c_text_load reads (see
// c_text_load_name).
char* walk_load(const char* path, uint64_t* out_size, CLoadFailure* why, char* where,
                uint32_t where_size)
{
    NameWalk w;
    name_walk(&w, path);
    auto place = [&](const char* cause) {
        if (where != nullptr && where_size > 0)
            snprintf(where, where_size, "%s%s%s", w.where, cause[0] != 0 ? ": " : "", cause);
    };
    // A refusal with where left empty (cause null), or naming the place.
    auto refuse = [&](CLoadFailure failure, const char* cause) -> char* {
        if (cause != nullptr)
            place(cause);
        if (out_size != nullptr)
            *out_size = 0;
        if (why != nullptr)
            *why = failure;
        return nullptr;
    };
    // Another user's link is read through nowhere, at the name itself as
    // among the hops: that user would choose what is read.
    if (w.refusal == CFileRefusal::link_foreign || w.replace_link)
        return refuse(CLoadFailure::foreign_link, "");
    // Without a link of the user's on the way, a path into no folder is
    // simply missing, or not to be opened: nothing is read by the whole
    // path again, which would follow any link met meanwhile.
    if (w.refusal != CFileRefusal::none && w.links == 0)
        return refuse(c_load_failure_of(w.error), nullptr);
    if (w.refusal != CFileRefusal::none)
        return refuse(CLoadFailure::link_unsaveable, strerror(w.error));
    // The name is read where the walk ended, a link put there since refused.
    CLoadFailure found = CLoadFailure::none;
    char* text = c_text_load_at(w.folder.fd, w.name, true, out_size, &found);
    if (why != nullptr)
        *why = found;
    char cause[160];
    if (text == nullptr) {
        // The user's chain ends at no file, where none can be made either.
        if (found == CLoadFailure::missing && w.links > 0 &&
            !save_possible(w, cause, sizeof cause))
            return refuse(CLoadFailure::link_unsaveable, cause);
        return nullptr;
    }
    if (!save_possible(w, cause, sizeof cause)) {
        place(cause);
        if (why != nullptr)
            *why = CLoadFailure::unsaveable;
    }
    return text;
}

} // namespace

char* c_text_load_name(const char* path, uint64_t* out_size, uint64_t* start, CLoadFailure* why,
                       char* where, uint32_t where_size)
{
    if (where != nullptr && where_size > 0)
        where[0] = 0;
    *start = 0;
    char* text = path != nullptr ? walk_load(path, out_size, why, where, where_size)
                                 : c_text_load(path, out_size, why);
    if (text == nullptr)
        return nullptr;
    CLoadFailure plain = c_text_plain(text, *out_size, start);
    if (plain == CLoadFailure::none)
        return text;
    c_mem_free(text, __FILE__, __LINE__);
    *out_size = 0;
    if (where != nullptr && where_size > 0)
        where[0] = 0;
    if (why != nullptr)
        *why = plain;
    return nullptr;
}

void c_file_replace_abandon()
{
    for (PendingSlot& slot : g_pending)
        if (slot.state.load() == 2)
            unlinkat(slot.folder, slot.name, 0);
}

void c_file_signals_catch(const int* kept, uint32_t kept_count)
{
    constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT,
                               SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE,
                               SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                               SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
    auto caught = [&](int signal_number) {
        for (uint32_t i = 0; i < kept_count; i++)
            if (kept[i] == signal_number)
                return;
        signal_catch(signal_number);
    };
    for (int signal_number : kEnding)
        caught(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        caught(signal_number);
}

void c_file_walk_hook_set(CFileWalkHook hook)
{
    g_walk_hook.store(hook);
}
