// Cadmar, the base library: the tracking allocator, index sort and triangle
// neighbours, vector and colour helpers, UTF-8 text and number parsing, and
// replacing a file in one step.
// Every heap block of the system comes from c_mem_malloc with the caller's
// source file and line, so the memory report can name the site that leaks.
#ifndef C_BASE_H
#define C_BASE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Exit status of a condition a library cannot continue from.
constexpr int C_EXIT_FATAL = 3;

// Prints nothing itself; flushes standard output, runs the fatal hook and
// ends the process with C_EXIT_FATAL. Every fatal path of every library ends
// here.
[[noreturn]] void c_fatal_exit();
// What c_fatal_exit runs, once, on whichever thread ends the process:
// for what must not outlive it (a program's child processes). It must not
// allocate or wait for a lock: the thread may hold any. NULL: nothing.
void c_fatal_hook_set(void (*hook)());

// ---------------------------------------------------------------------------
// Tracking allocator (c_mem.cpp)

void* c_mem_malloc(uint64_t size, const char* file, uint32_t line);
// As c_mem_malloc, but the caller's bytes are filled with the fresh pattern
// only under the full check: for blocks the caller fills or writes before it
// reads, which would otherwise be written twice (the guard is set as ever).
void* c_mem_malloc_unfilled(uint64_t size, const char* file, uint32_t line);
// As c_mem_malloc_unfilled, but null, with nothing printed, when the system
// gives no block: for a block whose size the input decides (a whole file),
// where running short is the input's fault and the caller refuses it. Every
// other request stays fatal when memory runs out.
void* c_mem_malloc_try(uint64_t size, const char* file, uint32_t line);
void* c_mem_realloc(void* block, uint64_t size, const char* file, uint32_t line);
void c_mem_free(void* block, const char* file, uint32_t line);
// Prints the sites whose allocations minus frees exceed min_live.
void c_mem_print(uint32_t min_live);
// Checks the guard behind every live block; a damaged guard ends the process.
void c_mem_check_overshoot();
// The sum of the live bytes of every site.
uint64_t c_mem_total();
// From a call with true to the matching call with false, released large
// blocks are kept and handed out again to the requests they hold, so a run
// that frees and asks for large blocks over and over does not fault in fresh
// pages each time; the last call with false gives the kept blocks back.
void c_mem_keep_released(bool keep);

// Recording steps of the operations above, run under the lock.
void c_mem_track_add(void* block, uint64_t size, const char* file, uint32_t line);
bool c_mem_track_remove(void* block, const char* file, uint32_t line, bool resized,
                        uint64_t* out_size);

// Lock hooks: set once before a second thread exists; null means no locking.
// The lock must be re-entrant.
extern void* c_mem_lock_handle;
extern void (*c_mem_lock_func)(void* handle);
extern void (*c_mem_unlock_func)(void* handle);

// A scratch block of n trivially copyable T from the tracking allocator,
// tagged with the caller's file and line and freed at scope exit.
// Asks a CScratch for a block its owner writes before it reads.
struct CUnfilled {
};
// Asks a CScratch for a block its owner writes before it reads and that may
// not be had: get() is then null (c_mem_malloc_try).
struct CMayFail {
};

template <typename T>
class CScratch {
    static_assert(std::is_trivially_copyable_v<T>, "CScratch holds plain records only");

public:
    // The default site is evaluated at the caller, so the block is tagged with
    // the caller's file and line (clang 14 has no std::source_location). A
    // record rather than a bare pointer keeps a fill of 0 unambiguous.
    struct Site {
        const char* file;
        uint32_t line;
    };
    explicit CScratch(uint64_t n, Site site = {__builtin_FILE(), __builtin_LINE()})
        : count_(n), file_(site.file),
          data_(static_cast<T*>(c_mem_malloc((n ? n : 1) * sizeof(T), site.file, site.line)))
    {
    }
    CScratch(uint64_t n, CUnfilled, Site site = {__builtin_FILE(), __builtin_LINE()})
        : count_(n), file_(site.file),
          data_(static_cast<T*>(
              c_mem_malloc_unfilled((n ? n : 1) * sizeof(T), site.file, site.line)))
    {
    }
    CScratch(uint64_t n, CMayFail, Site site = {__builtin_FILE(), __builtin_LINE()})
        : count_(n), file_(site.file),
          data_(n > UINT64_MAX / sizeof(T)
                    ? nullptr
                    : static_cast<T*>(
                          c_mem_malloc_try((n ? n : 1) * sizeof(T), site.file, site.line)))
    {
    }
    CScratch(uint64_t n, const T& fill, Site site = {__builtin_FILE(), __builtin_LINE()})
        : CScratch(n, CUnfilled{}, site)
    {
        for (uint64_t i = 0; i < n; i++)
            data_[i] = fill;
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    ~CScratch()
    {
        if (data_ != nullptr)
            c_mem_free(data_, file_, 0);
    }

    T* get() const { return data_; }
    T& operator[](uint64_t i) const { return data_[i]; }
    uint64_t size() const { return count_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + count_; }
    // Hands the block to the caller, who frees it with c_mem_free.
    T* release()
    {
        T* p = data_;
        data_ = nullptr;
        return p;
    }

private:
    uint64_t count_;
    const char* file_;
    T* data_;
};

// ---------------------------------------------------------------------------
// Index sort and triangle neighbours (c_sort.cpp)

// True when the first index must come after the second.
typedef bool (*CSortCompare)(uint32_t a, uint32_t b, void* user);

// Stable merge sort: a new array of 0..count-1 in order (free with c_mem_free).
uint32_t* c_sort_indices(uint32_t count, CSortCompare compare, void* user);
// Per corner of a triangle list, the corner of another triangle whose edge
// runs between the same two vertices the other way round, or 0xFFFFFFFF.
uint32_t* c_sort_triangle_neighbours(const uint32_t* corner_vertex, uint32_t corner_count,
                                     uint32_t vertex_count);
uint32_t* c_sort_triangle_neighbours2(const uint32_t* corner_vertex, uint32_t corner_count,
                                      uint32_t vertex_count);

// ---------------------------------------------------------------------------
// Hash index over a table (c_index.cpp)
//
// Finds the entries of a growing table by their key in constant time. The
// table keeps its entries in its own order; the index keeps entry numbers in
// slots picked by a 64-bit hash of each entry's key (open addressing with
// linear probing over a power-of-two number of slots, at most half of them
// taken). Entries are only ever added. The same entries added in the same
// order give the same slots.

constexpr uint32_t C_INDEX_EMPTY = 0xFFFFFFFF;

struct CIndex {
    uint32_t* slots;     // entry numbers, C_INDEX_EMPTY where none
    uint64_t slot_count; // a power of two; 0 before the first entry
    uint32_t slot_bits;  // log2 of slot_count
};

// The hash of entry number `entry`'s key, for rebuilding the index.
typedef uint64_t (*CIndexHash)(uint32_t entry, const void* user);
// Whether entry number `entry` has the key asked for.
typedef bool (*CIndexSame)(uint32_t entry, const void* key);

// Room for one entry beside the count already added: when the index would
// be more than half full it doubles and takes entries 0 .. count-1 again.
void c_index_room(CIndex* index, uint32_t count, CIndexHash hash, const void* user);
// Adds the entry under the hash of its key (after c_index_room).
void c_index_add(CIndex* index, uint32_t entry, uint64_t hash);
// The first entry added under the hash for which same holds, or C_INDEX_EMPTY.
uint32_t c_index_find(const CIndex* index, uint64_t hash, CIndexSame same, const void* key);
// Releases the slots; the index is empty again.
void c_index_free(CIndex* index);
// FNV-1a over the bytes: a hash for text keys.
uint64_t c_index_hash_bytes(const char* bytes, size_t length);

// ---------------------------------------------------------------------------
// Vector, matrix, noise and colour helpers (c_math.cpp)

void c_vec3f_normalize(float* v);
double c_vec3d_direction(double* out, const double* a, const double* b);
void c_triangle_normal3d(double* out, const double* a, const double* b, const double* c);
double c_triangle_area2_3d(const double* a, const double* b, const double* c);
int c_segments_cross2d(const double* p, const double* q, const double* r, const double* s);
void c_line_plane_intersect3d(double* out, const double* plane_point, const double* plane_normal,
                              const double* line_point, const double* line_direction);
void c_matrix_from_direction_up(float* out, const float* direction, const float* up);
void c_matrix_multiply4f(float* out, const float* a, const float* b);
float c_smoothstep(float x);
float c_noise2d(float x, float y, int32_t period);
float c_noise2d_octaves(float x, float y);
void c_rgb_to_hsv(float* out, float r, float g, float b);
void c_hsv_to_rgb(float* out, float h, float s, float v);

// ---------------------------------------------------------------------------
// Text utilities (c_text.cpp)

uint32_t c_text_utf8_decode(const char* text, uint32_t* position);
uint32_t c_text_utf8_encode(uint32_t code_point, char* out);
bool c_text_equal(const char* a, const char* b);
// Why a file gave no text (c_text_load, then c_text_plain for a program's
// own text files).
enum class CLoadFailure : uint8_t {
    none = 0,
    missing = 1,       // nothing stands at the path (or a link there leads nowhere)
    not_a_file = 2,    // a pipe, device or socket
    no_permission = 3, // a file this process may not read
    unreadable = 4,    // a file whose opening or reading failed otherwise
    directory = 5,
    too_large = 6,     // larger than this process can hold (c_text_load_limit)
    zero_byte = 7,     // read, but holding a zero byte: no text (c_text_plain)
    utf16 = 8,         // read, but starting with a UTF-16 byte-order mark
    utf32 = 9,         // read, but starting with a UTF-32 byte-order mark
    foreign_link = 10, // its symbolic links lead through another user's (c_text_load_name)
    link_unsaveable = 11, // its symbolic links lead where no file can be saved
    unsaveable = 12, // read (the text is given), but cannot be saved where it is
};
// The whole regular file plus a terminating 0, or null (free with c_mem_free).
// Never waits: what is not a regular file is refused unread. A file larger
// than c_text_load_limit is refused before anything is allocated, and one
// whose block the system does not give is refused too (too_large): the
// process goes on. When why is given it says why there is no text (none
// when there is).
char* c_text_load(const char* path, uint64_t* out_size, CLoadFailure* why = nullptr);
// The same for name in an open folder (AT_FDCWD: the working directory).
// no_link: a symbolic link at name is not followed (not_a_file).
char* c_text_load_at(int folder, const char* name, bool no_link, uint64_t* out_size,
                     CLoadFailure* why);
// The largest file read whole, in bytes: the least of the machine's memory
// plus swap, the process's address-space limit (RLIMIT_AS) and the memory
// limit of its control group and the groups above it (memory.max of cgroup
// v2, memory.limit_in_bytes of v1). Every reader that takes a whole file
// refuses a larger one.
uint64_t c_text_load_limit();
// For tests only: the limit c_text_load_limit gives in place of the
// system's, so that a small file can stand for one too large to read; 0
// gives the system's back.
void c_text_load_limit_set(uint64_t limit);
// Whether the size bytes a file gave are plain 8-bit text, as the program's
// own text files are: a zero byte anywhere, or a UTF-16 or UTF-32
// byte-order mark at the start, makes them none (zero_byte, utf16, utf32);
// every other byte is a byte of text. *start: where the text begins, after
// a UTF-8 byte-order mark. Nothing but zero bytes (what a crash can leave)
// is an empty text (none, *start = size).
CLoadFailure c_text_plain(const char* text, uint64_t size, uint64_t* start);
// The failure in words, for messages ("it is no regular file ...").
const char* c_load_failure_text(CLoadFailure failure);
// What a file that could not be opened for that cause (an errno) is:
// missing, no_permission or unreadable.
CLoadFailure c_load_failure_of(int error);
uint32_t c_text_parse_number(const char* text, int64_t* out_integer, double* out_real,
                             bool* out_is_real);
// Whole-text readers: true only when the whole text, with nothing before or
// after it, is one value of the kind. An integer is decimal digits with an
// optional sign, within 64 bits; a real is a finite decimal number (digits
// with an optional sign, point and exponent; no "inf", "nan" or hexadecimal);
// a boolean is TRUE or FALSE in any case of letters, or 1 or 0.
bool c_text_read_integer(const char* text, int64_t* out);
bool c_text_read_real(const char* text, double* out);
bool c_text_read_boolean(const char* text, bool* out);

// ---------------------------------------------------------------------------
// Replacing a file in one step (c_file.cpp)

constexpr uint32_t C_FILE_PATH = 4096;
// Room for a path and a cause in words (c_text_load_name's where).
constexpr uint32_t C_FILE_WHERE = C_FILE_PATH + 256;

// Why a file cannot be replaced.
enum class CFileRefusal : uint8_t {
    none = 0,
    not_a_file = 1,    // a directory, pipe or device stands at the path
    link = 2,          // a symbolic link, where links are refused
    no_directory = 3,  // no file can be made where the path points
    name_too_long = 4, // the last part is longer than its directory allows
    link_nowhere = 5,  // the user's own symbolic link, leading nowhere
    link_no_file = 6,  // the user's own symbolic link, leading to no regular file
    link_foreign = 7,  // the user's own symbolic link, leading through another user's
};

// A save under way: written through fd (or stream), put in place by
// c_file_replace_close.
struct CFileReplace {
    int fd;
    FILE* stream;
    uint32_t slot;
    int error;  // errno of the step that failed (0: none, or a failure that set none)
    int folder; // the open folder both names below are in, or AT_FDCWD (whole paths)
    char final_path[C_FILE_PATH];
    char temp_path[C_FILE_PATH + 64];
};

// Starts a save to path: a new temporary file beside the target, open for
// writing in t->fd. through_links: a symbolic link at path is followed to the
// file it names (else refused). A target that exists keeps its permissions
// and, where allowed, its owner.
CFileRefusal c_file_replace_open(CFileReplace* t, const char* path, bool through_links);
// The save's file as a stdio stream that c_file_replace_close closes; null
// when it cannot be made.
FILE* c_file_replace_stream(CFileReplace* t);
// Ends a save: with ok the complete file is renamed over the target,
// otherwise (or when closing or renaming fails) the temporary file is
// removed. True when the new file is in place.
bool c_file_replace_close(CFileReplace* t, bool ok);
// As c_file_replace_close, with the new file's bytes on the disk before the
// rename and the rename on the disk after it (the file and its folder
// synced): for files that hold what the user set, not only what can be made
// again.
bool c_file_replace_close_synced(CFileReplace* t, bool ok);
// Why a save that was opened did not close with its file in place: the
// system's words for the step that failed ("No space left on device").
const char* c_file_replace_cause(const CFileReplace* t);
// Starts a save of a file a program keeps in its working directory, by
// the owner of each symbolic link met on the way (a link of the user
// running the program or of root is the user's):
// - a link of anyone else's at path itself is replaced by the new file, and
//   what it leads to stays as it was; the new file is the user's, with the
//   permissions a new file gets (0666 less the umask), whatever the link
//   led to. Such a link found at start-up was not read through (see
//   c_text_load_name), and its caller saves nothing there: this is for a
//   link that came to stand at the name since;
// - a link of the user's is followed, and so is every further link met
//   while resolving it (each hop and the links among the folders of each
//   target; a relative target resolves from the folder of its link), as
//   long as each one is the user's. One of anyone else's on the way is
//   refused (link_foreign), and nothing on the chain is touched;
// - the name the chain ends in is replaced when it is a regular file (the
//   temporary file beside it) and made when nothing stands there; what is
//   no regular file is refused (link_no_file), and so is a chain that
//   leads into no folder, round in a loop or through more links than the
//   system follows (link_nowhere).
// The folder the walk ends in is opened once: the temporary file is made
// and renamed inside it, so no link changed meanwhile can move the save.
CFileRefusal c_file_replace_open_name(CFileReplace* t, const char* path);
// Reads a text file a program keeps in its working directory by the rule
// its save follows (c_file_replace_open_name), so that what is read is what
// the exit's save will replace. As c_text_load, then c_text_plain (out_size
// must be given; *start: where the text begins), and besides:
// - foreign_link: a link of anyone else's at path itself or behind the
//   user's own, neither read nor touched (whoever owns it would choose what
//   is read, and the exit's save would write it out again in a file of the
//   user's), whatever it leads to; where: that link's path;
// - link_unsaveable: the user's own link leads where its save could not go
//   (into no folder, round in a loop, or to no file in a folder that takes
//   none); nothing is read. where: the path walked and the cause
//   ("dotfiles/uv_config.cfg: No such file or directory");
// - unsaveable: the file is read and its text given, but the save could
//   not put a file where it is: its folder takes no new file (found by
//   making one there and removing it at once), or the folder is sticky and
//   the user owns neither it nor the file (nor may replace anyone's files,
//   as root may). where: the path walked and the cause ("../ro/cfg: its
//   folder takes no file (Permission denied)"). A full disk, a quota or an
//   immutable file is not foreseen: the save itself then fails.
// Each part of the path is opened once without following it: a link's
// owner and its target are read from that one inode.
char* c_text_load_name(const char* path, uint64_t* out_size, uint64_t* start, CLoadFailure* why,
                       char* where, uint32_t where_size);
// For tests only: called for each part of the path a walk by name meets
// (the two functions above), with the folder it stands in and its name,
// right after it is opened and before its owner is looked at; null: none.
using CFileWalkHook = void (*)(int folder, const char* name);
void c_file_walk_hook_set(CFileWalkHook hook);
// Whether a save to path could start: the open above, undone at once.
CFileRefusal c_file_replace_check(const char* path, bool through_links);
// The refusal in words, for messages ("it is a symbolic link").
const char* c_file_refusal_text(CFileRefusal refusal);
// Removes the temporary file of every save under way. Calls only unlink, so
// a signal handler may call it.
void c_file_replace_abandon();
// Every signal whose default action ends the process, except the `kept`
// ones (the caller's own), first removes the temporary files of the saves
// under way and then has the effect it had before: one sent by someone is
// raised again under the old disposition, a fault (the kernel's SIGSEGV and
// its kin) returns to the faulting instruction, which faults again into the
// old handler. A signal ignored when this is called stays ignored.
void c_file_signals_catch(const int* kept, uint32_t kept_count);

#endif
