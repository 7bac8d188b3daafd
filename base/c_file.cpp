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
// decides by the link's owner: a link of the user's own is followed to the
// regular file it leads to (one that leads nowhere, or to no regular file,
// is refused: following it would make a file where the user never had one),
// and a link of anyone else's is replaced by the new file, its target never
// written. The temporary file is made with O_EXCL, so it never follows a
// link either, and the rename replaces a name, never writes through one.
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
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Saves under way at once: the interactive program may write the input dump
// on its compute thread while its main thread saves a result.
constexpr uint32_t kSlots = 4;
constexpr uint32_t kNoSlot = UINT32_MAX;

struct PendingSlot {
    std::atomic<uint32_t> state; // 0 free, 1 claimed (name being written), 2 named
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

// What a save does with a symbolic link standing at its target: refuse it,
// follow it, or follow it when the user owns it and replace it otherwise.
enum class LinkRule : uint8_t { refuse = 0, follow = 1, by_owner = 2 };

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
    if (link && links == LinkRule::by_owner) {
        if (link_st.st_uid == geteuid()) {
            if (!*exists)
                return CFileRefusal::link_nowhere;
            if (!S_ISREG(st->st_mode))
                return CFileRefusal::link_no_file;
            return realpath(path, t->final_path) != nullptr ? CFileRefusal::none
                                                           : CFileRefusal::link_nowhere;
        }
        // Someone else's link goes; the new file keeps the permissions of a
        // regular file it led to, and whatever it leads to is left alone.
        *exists = *exists && S_ISREG(st->st_mode);
        memcpy(t->final_path, path, length + 1);
        return CFileRefusal::none;
    }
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

CFileRefusal replace_open(CFileReplace* t, const char* path, LinkRule links)
{
    t->fd = -1;
    t->stream = nullptr;
    t->slot = kNoSlot;
    t->error = 0;
    if (path == nullptr)
        return CFileRefusal::no_directory;
    struct stat st;
    bool exists = false;
    CFileRefusal refusal = resolve(t, path, links, &st, &exists);
    if (refusal != CFileRefusal::none)
        return refusal;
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
            memcpy(g_pending[t->slot].name, t->temp_path, sizeof g_pending[t->slot].name);
            g_pending[t->slot].state.store(2);
        }
        t->fd = open(t->temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (t->fd < 0 && error != EEXIST)
            break;
    }
    if (t->fd < 0) {
        slot_release(t->slot);
        t->slot = kNoSlot;
        t->error = error;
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
    return replace_open(t, path, LinkRule::by_owner);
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
    if (ok && !step(t, rename(t->temp_path, t->final_path) == 0))
        ok = false;
    if (!ok)
        unlink(t->temp_path);
    slot_release(t->slot);
    t->slot = kNoSlot;
    if (ok && synced) {
        // The rename itself reaches the disk with the folder. The file is
        // in place by now, so a folder that cannot be synced fails nothing.
        char folder[C_FILE_PATH];
        size_t length = directory_length(t->final_path);
        memcpy(folder, length > 0 ? t->final_path : ".", length > 0 ? length : 1);
        folder[length > 0 ? length : 1] = 0;
        int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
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
    }
    return "unknown";
}

void c_file_replace_abandon()
{
    for (PendingSlot& slot : g_pending)
        if (slot.state.load() == 2)
            unlink(slot.name);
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
