// File requesters. The dialog is a program of the desktop (zenity, else
// kdialog) started with an argument list, never through a shell, on a thread
// of its own, so the main loop keeps drawing while it is open. Its standard
// output is the chosen path; any other exit is a cancel. The result waits
// under the requester lock, one save and one load path each with the owner
// id the dialog was started for, until that owner fetches it.
//
//   main thread                        dialog thread
//   kestrun_requester_save  ---------> zenity --file-selection --save ...
//   kestrun_requester_save_get (NULL)   (the user chooses)
//   ...                                 lock, store path + owner, unlock
//   kestrun_requester_save_get -> copy
//
// At most one dialog of each kind is open: a start while one is in flight
// does nothing. Paths are UTF-8 as the dialog prints them, up to PATH_MAX
// bytes; a longer one is refused rather than cut. The program's working
// directory never changes, whatever folder the user browses to.
//
// A dialog never outlives the program: it runs in a process group of its
// own, which the end of the main loop and a fatal exit end; a program that
// crashes or is killed takes it along through the parent-death signal,
// which follows the dialog thread that started it and waits for it. When
// neither program is installed the request ends at once, and its owner
// learns so (kestrun_requester_missing_get). A program that is installed
// but cannot be started (not a valid executable, no memory to fork) is
// passed over as a missing one; when none starts, the owner learns which
// and why (kestrun_requester_failure_get). A dialog the main loop's end
// ends leaves nothing for anyone to fetch.
#include "k_internal.h"

#include "base/c_base.h"
#include "services/o_services.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr uint32_t kPathSize = PATH_MAX;
constexpr uint32_t kStartFilter = 1; // the first filter is chosen when the dialog opens

struct Result {
    char path[kPathSize]; // empty: nothing waits
    uintptr_t owner;
};

// Guards both results, the in-flight flags, the missing program's owner,
// the failed start and the count of ends; ready before any thread.
OMutex requester_lock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
Result save_result = {};
Result load_result = {};
bool in_flight[2] = {false, false}; // [load, save]
// A dialog that found no program to run, for its owner to fetch.
bool missing = false;
uintptr_t missing_owner = 0;
// A dialog whose programs could not be started: "<program>: <cause>".
Result failure = {};
// k_requesters_end counts itself as it begins and as it returns. A dialog
// whose count at its start ([load, save]) is not the current one was
// ended by it, or started while it waited, and stores nothing.
uint32_t ends = 0;
uint32_t started_at_end[2] = {0, 0};

// Counts an end of the dialogs: those started before it store nothing.
void ends_count()
{
    o_mutex_lock(&requester_lock);
    ends++;
    o_mutex_unlock(&requester_lock);
}

// The dialog process of each kind ([load, save]) while its thread waits for
// it: its id, which is also its process group's; 0 for none. Whoever ends
// a dialog holds kSignalling in the slot while it signals the group, and
// the thread clears the slot before it reaps the process, so the id cannot
// go to another process in between.
constexpr pid_t kSignalling = -1;
std::atomic<pid_t> dialog_pids[2] = {0, 0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read on a fatal exit");
// Set while the main loop's end waits for the dialogs: one started now is
// ended as soon as it runs.
std::atomic<bool> ending{false};

void dialog_signal(std::atomic<pid_t>& slot, int signal_number)
{
    pid_t pid = slot.load();
    if (pid <= 0 || !slot.compare_exchange_strong(pid, kSignalling))
        return;
    kill(-pid, signal_number);
    slot.store(pid);
}

// "*.a *.b" (zenity's separator) for the extensions.
char* patterns_join(const char* const* extensions, uint32_t count)
{
    uint64_t length = 0;
    for (uint32_t i = 0; i < count; i++)
        length += strlen(extensions[i]) + 3;
    char* text = static_cast<char*>(c_mem_malloc(length + 1, __FILE__, __LINE__));
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (i > 0)
            text[at++] = ' ';
        text[at++] = '*';
        text[at++] = '.';
        uint64_t n = strlen(extensions[i]);
        memcpy(text + at, extensions[i], n);
        at += n;
    }
    text[at] = 0;
    return text;
}

// Reads the whole of fd into out (terminated); the rest past size - 1 bytes
// is drained and reported as an overflow.
bool output_read(int fd, char* out, uint32_t size)
{
    uint32_t length = 0;
    bool overflow = false;
    char spill[512];
    for (;;) {
        char* into = length + 1 < size ? out + length : spill;
        size_t room = length + 1 < size ? size - 1 - length : sizeof(spill);
        ssize_t n = read(fd, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (into == spill)
            overflow = true;
        else
            length += uint32_t(n);
    }
    out[length] = 0;
    return !overflow;
}

// The file the name runs as, searched along PATH as the shell does (an
// empty entry is the working directory), into out. False when there is
// none: the program is not installed.
bool program_find(const char* name, char* out, size_t size)
{
    const char* path = getenv("PATH");
    if (path == nullptr)
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const char* at = path;; at++) {
        const char* end = strchr(at, ':');
        size_t length = end != nullptr ? size_t(end - at) : strlen(at);
        int n = length == 0 ? snprintf(out, size, "./%s", name)
                            : snprintf(out, size, "%.*s/%s", int(length), at, name);
        struct stat st;
        if (n > 0 && size_t(n) < size && stat(out, &st) == 0 && S_ISREG(st.st_mode) &&
            access(out, X_OK) == 0)
            return true;
        if (end == nullptr)
            return false;
        at = end;
    }
}

// In the child: tells the parent through `report` why the program could
// not be started (the errno of the call that failed), and ends.
[[noreturn]] void start_failed(int report)
{
    int cause = errno;
    while (write(report, &cause, sizeof cause) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Closes the descriptors from first to last, both included.
void descriptors_close(unsigned first, unsigned last)
{
    if (first > last || close_range(first, last, 0) == 0)
        return;
    for (unsigned fd = first; fd <= last && fd < 4096; fd++)
        close(int(fd));
}

// In the child between fork and exec, so only calls a signal handler may
// make: the dialog leads a process group of its own, ends when the thread
// that started it does (at the latest), sees every signal and gets no
// descriptor of ours beyond its three. A step that fails, and the exec,
// send their errno through `report`, which the exec closes: the parent
// reads nothing from it when the program runs.
[[noreturn]] void dialog_exec(const char* file, char* const* argv, int output, int report,
                              pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the signal was set up.
    if (getppid() != parent)
        _exit(127);
    // Every signal is held from before the fork: an end asked for until
    // now waits for the handlers copied from the program to be gone.
    k_child_signals_reset();
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0)
        start_failed(report);
    descriptors_close(STDERR_FILENO + 1, unsigned(report) - 1);
    descriptors_close(unsigned(report) + 1, ~0U);
    execve(file, argv, environ);
    start_failed(report);
}

// Runs the program with argv as dialog `kind` (0 load, 1 save), its
// standard output into out. -1 when it is not installed; -2 when it could
// not be started, with the errno in *cause; else its exit status (128 plus
// the number of the signal that ended it), or -3 when it exited and its
// output did not fit.
int dialog_program_run(char* const* argv, uint32_t kind, char* out, uint32_t size, int* cause)
{
    char file[PATH_MAX];
    if (!program_find(argv[0], file, sizeof file))
        return -1;
    int fds[2];
    int reports[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *cause = errno;
        return -2;
    }
    if (pipe2(reports, O_CLOEXEC) != 0) {
        *cause = errno;
        close(fds[0]);
        close(fds[1]);
        return -2;
    }
    pid_t parent = getpid();
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pid_t pid = fork();
    if (pid == 0)
        dialog_exec(file, argv, fds[1], reports[1], parent);
    int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    close(fds[1]);
    close(reports[1]);
    if (pid < 0) {
        close(fds[0]);
        close(reports[0]);
        *cause = fork_error;
        return -2;
    }
    // Either side may make the group first; both name the same one.
    setpgid(pid, pid);
    std::atomic<pid_t>& slot = dialog_pids[kind];
    slot.store(pid);
    if (ending.load())
        dialog_signal(slot, SIGTERM);
    // Four bytes or none: a pipe writes them whole. A child ended before
    // its exec reports nothing, and counts as a dialog that ran.
    int reported = 0;
    ssize_t n = 0;
    while ((n = read(reports[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
    }
    close(reports[0]);
    bool fits = output_read(fds[0], out, size);
    close(fds[0]);
    for (pid_t expected = pid; !slot.compare_exchange_weak(expected, 0); expected = pid)
        sched_yield();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == ssize_t(sizeof reported)) {
        *cause = reported;
        return -2;
    }
    if (!WIFEXITED(status))
        return 128 + WTERMSIG(status);
    if (!fits)
        return -3;
    return WEXITSTATUS(status);
}

// A new text "<x><y><z>".
char* joined(const char* x, const char* y, const char* z)
{
    uint64_t lx = strlen(x), ly = strlen(y), lz = strlen(z);
    char* text = static_cast<char*>(c_mem_malloc(lx + ly + lz + 1, __FILE__, __LINE__));
    memcpy(text, x, lx);
    memcpy(text + lx, y, ly);
    memcpy(text + lx + ly, z, lz + 1);
    return text;
}

// kdialog's filter: "patterns|name" lines.
char* kdialog_filter(const KRequest* r)
{
    char* text = k_text_copy("");
    for (uint32_t i = 0; i < r->filter_count; i++) {
        char* line = joined(r->filters[i].patterns, "|", r->filters[i].name);
        char* longer = joined(text, i > 0 ? "\n" : "", line);
        c_mem_free(line, __FILE__, __LINE__);
        c_mem_free(text, __FILE__, __LINE__);
        text = longer;
    }
    return text;
}

// How the dialog's programs ran: the status of the one that ran (as
// dialog_program_run gives it), -1 when neither is installed, or -2 when
// none could be started, with the first that failed and its errno.
struct DialogRun {
    int status;
    const char* failed;
    int cause;
};

// Runs zenity, else kdialog (when zenity is not installed or cannot be
// started), for the request.
DialogRun dialog_program_choose_run(const KRequest* r, char* out, uint32_t size)
{
    // Fixed arguments plus one per filter; texts[] holds the blocks to free.
    CScratch<char*> argv(r->filter_count + 8, nullptr);
    CScratch<char*> texts(r->filter_count + 1, nullptr);
    char attach[48];
    snprintf(attach, sizeof(attach), "--attach=%lu", r->attach);
    uint32_t n = 0;
    argv[n++] = const_cast<char*>("zenity");
    argv[n++] = const_cast<char*>("--file-selection");
    if (r->save) {
        // The folder must exist, the file need not; replacing one is confirmed.
        argv[n++] = const_cast<char*>("--save");
        argv[n++] = const_cast<char*>("--confirm-overwrite");
    }
    if (r->attach != 0)
        argv[n++] = attach;
    // One --file-filter per entry; the first is the one shown.
    for (uint32_t i = 0; i < r->filter_count; i++) {
        texts[i] = joined("--file-filter=", r->filters[i].name, " | ");
        char* filter = joined(texts[i], r->filters[i].patterns, "");
        c_mem_free(texts[i], __FILE__, __LINE__);
        texts[i] = filter;
        argv[n++] = filter;
    }
    argv[n] = nullptr;
    uint32_t kind = r->save ? 1 : 0;
    DialogRun run = {0, nullptr, 0};
    run.status = dialog_program_run(argv.get(), kind, out, size, &run.cause);
    if (run.status == -2)
        run.failed = "zenity";
    if (run.status == -1 || run.status == -2) {
        n = 0;
        argv[n++] = const_cast<char*>("kdialog");
        if (r->attach != 0) {
            argv[n++] = const_cast<char*>("--attach");
            argv[n++] = attach + strlen("--attach=");
        }
        argv[n++] = const_cast<char*>(r->save ? "--getsavefilename" : "--getopenfilename");
        argv[n++] = const_cast<char*>(".");
        texts[r->filter_count] = kdialog_filter(r);
        argv[n++] = texts[r->filter_count];
        argv[n] = nullptr;
        int cause = 0;
        int status = dialog_program_run(argv.get(), kind, out, size, &cause);
        if (status == -2 && run.failed == nullptr)
            run = {status, "kdialog", cause};
        else if (status != -1)
            run.status = status;
    }
    for (char* text : texts)
        c_mem_free(text, __FILE__, __LINE__);
    return run;
}

void path_too_long(uint32_t size)
{
    printf("KESTRUN Error: the chosen path is longer than %u bytes\n", size - 1);
}

KRequestOutcome dialog_run(const KRequest* request, char* path, uint32_t size)
{
    // Room for the line break the program ends its answer with.
    CScratch<char> answer(uint64_t(size) + 1);
    DialogRun run = dialog_program_choose_run(request, answer.get(), size + 1);
    int status = run.status;
    if (status == -1) {
        printf("KESTRUN Error: no file dialog program found (neither zenity nor kdialog is "
               "installed)\n");
        return KRequestOutcome::no_program;
    }
    if (status == -2) {
        snprintf(path, size, "%s: %s", run.failed, strerror(run.cause));
        printf("KESTRUN Error: the file dialog could not be started (%s)\n", path);
        return KRequestOutcome::failed;
    }
    if (status == -3)
        path_too_long(size);
    if (status != 0)
        return KRequestOutcome::cancelled;
    size_t length = strlen(answer.get());
    if (length > 0 && answer[length - 1] == '\n')
        answer[--length] = 0;
    if (length >= size) {
        path_too_long(size);
        return KRequestOutcome::cancelled;
    }
    memcpy(path, answer.get(), length + 1);
    return length > 0 ? KRequestOutcome::chosen : KRequestOutcome::cancelled;
}

void dialog_thread(void* data)
{
    KRequest* request = static_cast<KRequest*>(data);
    char path[kPathSize];
    path[0] = 0;
    KRequestOutcome outcome = k_requester_backend(request, path, kPathSize);
    bool chosen = outcome == KRequestOutcome::chosen;
    if (chosen && request->save)
        chosen = k_requester_path_finish(path, kPathSize, request->extensions,
                                         request->extension_count, kStartFilter);
    bool save = request->save;
    uintptr_t owner = request->owner;
    k_requester_free(request);
    o_mutex_lock(&requester_lock);
    bool kept = started_at_end[save ? 1 : 0] == ends;
    if (kept && chosen && path[0] != 0) {
        Result& result = save ? save_result : load_result;
        memcpy(result.path, path, strlen(path) + 1);
        result.owner = owner;
    }
    if (kept && outcome == KRequestOutcome::no_program) {
        missing = true;
        missing_owner = owner;
    }
    if (kept && outcome == KRequestOutcome::failed) {
        memcpy(failure.path, path, strlen(path) + 1);
        failure.owner = owner;
    }
    in_flight[save ? 1 : 0] = false;
    o_mutex_unlock(&requester_lock);
}

bool requester_start(bool save, const char** extensions, uint32_t count, uintptr_t owner)
{
    // A fatal exit ends the dialogs too.
    c_fatal_hook_set(k_requesters_signal);
    o_mutex_lock(&requester_lock);
    bool busy = in_flight[save ? 1 : 0];
    in_flight[save ? 1 : 0] = true;
    if (!busy)
        started_at_end[save ? 1 : 0] = ends;
    o_mutex_unlock(&requester_lock);
    if (busy)
        return false;
    KRequest* request = k_requester_filter_build(extensions, count, owner);
    request->save = save;
    request->attach = k_x11_window_id();
    if (o_thread_start(dialog_thread, request))
        return true;
    k_requester_free(request);
    o_mutex_lock(&requester_lock);
    in_flight[save ? 1 : 0] = false;
    o_mutex_unlock(&requester_lock);
    return false;
}

char* result_take(Result& result, uintptr_t owner)
{
    char* copy = nullptr;
    o_mutex_lock(&requester_lock);
    if (result.path[0] != 0 && result.owner == owner) {
        copy = k_text_copy(result.path);
        result.path[0] = 0;
        result.owner = 0;
    }
    o_mutex_unlock(&requester_lock);
    return copy;
}

} // namespace

void k_child_signals_reset()
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
            now.sa_handler != SIG_IGN)
            sigaction(signal_number, &plain, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

KRequesterBackend k_requester_backend = dialog_run;

KRequest* k_requester_filter_build(const char** extensions, uint32_t count, uintptr_t owner)
{
    if (extensions == nullptr)
        count = 0;
    KRequest* r = static_cast<KRequest*>(c_mem_malloc(sizeof(KRequest), __FILE__, __LINE__));
    memset(r, 0, sizeof(*r));
    r->owner = owner;
    r->extension_count = count;
    r->extensions =
        static_cast<char**>(c_mem_malloc(uint64_t(count ? count : 1) * sizeof(char*), __FILE__,
                                         __LINE__));
    for (uint32_t i = 0; i < count; i++) {
        r->extensions[i] = k_text_copy(extensions[i]);
    }
    // [Supported files,] one entry per extension, All files.
    r->filter_count = count + (count >= 2 ? 2 : 1);
    r->filters = static_cast<KRequestFilter*>(
        c_mem_malloc(uint64_t(r->filter_count) * sizeof(KRequestFilter), __FILE__, __LINE__));
    uint32_t f = 0;
    if (count >= 2) {
        r->filters[f++] = {k_text_copy("Supported files"), patterns_join(r->extensions, count)};
    }
    for (uint32_t i = 0; i < count; i++) {
        char* name = k_text_copy(r->extensions[i]);
        if (name[0] >= 'a' && name[0] <= 'z')
            name[0] = char(name[0] - 'a' + 'A');
        r->filters[f++] = {name, patterns_join(&r->extensions[i], 1)};
    }
    r->filters[f++] = {k_text_copy("All files"), k_text_copy("*")};
    return r;
}

void k_requester_free(KRequest* request)
{
    if (request == nullptr)
        return;
    for (uint32_t i = 0; i < request->extension_count; i++)
        c_mem_free(request->extensions[i], __FILE__, __LINE__);
    c_mem_free(request->extensions, __FILE__, __LINE__);
    for (uint32_t i = 0; i < request->filter_count; i++) {
        c_mem_free(request->filters[i].name, __FILE__, __LINE__);
        c_mem_free(request->filters[i].patterns, __FILE__, __LINE__);
    }
    c_mem_free(request->filters, __FILE__, __LINE__);
    c_mem_free(request, __FILE__, __LINE__);
}

bool k_requester_path_finish(char* path, uint32_t size, const char* const* extensions,
                             uint32_t count, uint32_t filter)
{
    // Filters count from 1; with two or more extensions the first is
    // "Supported files", and the last is always "All files": only the
    // entries of one extension append it.
    uint32_t first = count >= 2 ? 2 : 1;
    if (extensions == nullptr || filter < first || filter >= first + count)
        return true;
    const char* extension = extensions[filter - first];
    if (extension == nullptr || extension[0] == 0)
        return true;
    // A name whose last dot comes after its last slash has an extension.
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    if (dot != nullptr && (slash == nullptr || dot > slash))
        return true;
    uint64_t length = strlen(path);
    uint64_t extra = strlen(extension) + 1;
    if (length + extra + 1 > size) {
        path_too_long(size);
        return false;
    }
    path[length] = '.';
    memcpy(path + length + 1, extension, extra);
    return true;
}

void k_requesters_signal()
{
    for (std::atomic<pid_t>& slot : dialog_pids)
        dialog_signal(slot, SIGTERM);
}

void k_requesters_end()
{
    ending.store(true);
    ends_count();
    // A dialog that does not end when asked is killed; one that cannot be
    // (its thread still starting, a stuck process) is left to the process's
    // own end, which takes it along.
    for (int signal_number : {SIGTERM, SIGKILL}) {
        for (int i = 0; i < 300 && (k_requester_in_flight(false) || k_requester_in_flight(true));
             i++) {
            for (std::atomic<pid_t>& slot : dialog_pids)
                dialog_signal(slot, signal_number);
            usleep(10000);
        }
    }
    // Nor do those started while it waited; what finished before it goes
    // too, with the window it was for.
    ends_count();
    o_mutex_lock(&requester_lock);
    save_result = {};
    load_result = {};
    failure = {};
    missing = false;
    missing_owner = 0;
    o_mutex_unlock(&requester_lock);
    ending.store(false);
}

bool k_requester_in_flight(bool save)
{
    o_mutex_lock(&requester_lock);
    bool busy = in_flight[save ? 1 : 0];
    o_mutex_unlock(&requester_lock);
    return busy;
}

bool kestrun_requester_save(const char** extensions, uint32_t count, uintptr_t owner)
{
    return requester_start(true, extensions, count, owner);
}

bool kestrun_requester_load(const char** extensions, uint32_t count, uintptr_t owner)
{
    return requester_start(false, extensions, count, owner);
}

char* kestrun_requester_save_get(uintptr_t owner)
{
    return result_take(save_result, owner);
}

// On Linux a backslash is a legal character of a file name, so the path
// comes back exactly as the dialog chose it.
char* kestrun_requester_load_get(uintptr_t owner)
{
    return result_take(load_result, owner);
}

char* kestrun_requester_failure_get(uintptr_t owner)
{
    return result_take(failure, owner);
}

bool kestrun_requester_missing_get(uintptr_t owner)
{
    o_mutex_lock(&requester_lock);
    bool found = missing && missing_owner == owner;
    if (found) {
        missing = false;
        missing_owner = 0;
    }
    o_mutex_unlock(&requester_lock);
    return found;
}
