// Oskary, the system services: listing the working directory, loading a
// plug-in library through its two named entry points, the recursive mutex and
// thread start used by the interactive program, and the process-wide table of
// named settings kept in uv_config.cfg.
#ifndef O_SERVICES_H
#define O_SERVICES_H

#include "base/c_base.h"

#include <pthread.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Directory listing (o_dir.cpp)
//
// Entries of the working directory come in byte order of their names, so
// every listing of the same directory is the same; "." and ".." never appear.

struct ODir;

// Null when the working directory cannot be listed.
ODir* o_dir_open();
// The next entry's name (valid until the listing is closed), or null at the end.
const char* o_dir_next(ODir* dir);
// Releases the listing; null does nothing.
void o_dir_close(ODir* dir);

// Copies the name of the n-th entry (from 0) whose name contains the substring
// (every entry when it is null; an empty substring matches nothing) into out,
// cut to out_size - 1 bytes and terminated. False when there is no such entry.
bool o_path_search(const char* substring, int32_t n, char* out, uint32_t out_size);

// ---------------------------------------------------------------------------
// Plug-in libraries (o_library.cpp)
//
// A plug-in exports
//   const char* oskary_lib_name(void);          answers "Kestrun"
//   intptr_t    oskary_lib_main(void* interface);
// and is loaded by absolute path only.

typedef const char* (*OLibraryName)();
typedef intptr_t (*OLibraryMain)(void* host_interface);

struct OLibrary {
    void* module;           // dlopen handle
    intptr_t main_result;   // what oskary_lib_main answered
    void* host_interface;   // the pointer handed to oskary_lib_main
};

// Null, with an "Oskary ERROR" line on standard output and nothing left
// loaded, when the library cannot be used. The record is never released.
OLibrary* o_library_load(const char* path, void* host_interface);

// ---------------------------------------------------------------------------
// Mutex and threads (o_threads.cpp)

// A recursive mutex: the allocator may call itself while holding its lock.
struct OMutex {
    pthread_mutex_t mutex;
};

void o_mutex_init(OMutex* mutex);
void o_mutex_destroy(OMutex* mutex);
// Take an OMutex*; their form fits c_mem_lock_func and c_mem_unlock_func.
void o_mutex_lock(void* mutex);
void o_mutex_unlock(void* mutex);

// The block a new thread receives (from c_mem_malloc; the thread frees it).
struct OThreadStart {
    void (*func)(void* data);
    void* data;
};

// Start routine of every worker thread: runs func(data), frees the block and
// ends the thread with exit value 1.
void* o_thread_entry(void* start);
// Starts a detached thread running func(data) through o_thread_entry.
// False, with nothing started and nothing allocated, when the system refuses.
bool o_thread_start(void (*func)(void* data), void* data);

// ---------------------------------------------------------------------------
// Settings file (o_settings.cpp)
//
// One process-wide table, used from one thread. Values read from the file stay
// text until a typed getter converts them once. Entries stay in the order
// they were first added; names are found through a hash index, so loading a
// file of n entries and asking for its names takes time in proportion to n.

enum class OSettingType : uint32_t {
    loaded_text = 0, // as read from the file, not yet typed
    boolean = 1,
    integer = 2,     // unsigned 32-bit
    real = 3,        // double
    text = 4,        // typed text, written like loaded_text
};

struct OSetting {
    char* name;          // owned by the table, every character of the name
    OSettingType type;
    const char* comment; // not owned; callers pass literals
    union {
        char* text;      // loaded_text and text, may be null: owned; a caller stores
                         // a c_mem_malloc block, a load a part of the file's text
        uint8_t boolean; // 0 or 1
        uint32_t integer;
        double real;
    } value;
};

// The entry whose name equals the given one, or null.
OSetting* o_settings_entry_find(const char* name);
// The entry of that name, appended when missing. Its old text is released;
// it comes back as a loaded_text with a null text and the given comment, for
// the caller to store a value and type at once. The pointer stays valid
// until the next entry is appended.
OSetting* o_settings_entry_add(const char* name, const char* comment);

bool o_settings_boolean(const char* name, bool default_value, const char* comment);
uint32_t o_settings_int(const char* name, uint32_t default_value, const char* comment);
double o_settings_float(const char* name, double default_value, const char* comment);

// Writes uv_config.cfg in the working directory through a temporary file
// beside it that is synced and renamed over it, the folder synced after
// (symbolic links by their owners, c_file_replace_open_name: the user's are
// followed and stay, the file at the chain's end replaced or made; a chain
// through another user's link is refused; another user's link that came to
// stand at the name since the load is replaced, never written through).
// False,
// with the old file untouched and no temporary file left, when any step
// fails (no room, no permission, a directory, pipe or device of that name);
// *cause, when given, then says why in words. Prints nothing.
bool o_settings_save(const char** cause = nullptr);
// Reads uv_config.cfg from the working directory, without waiting on what is
// not a regular file: CLoadFailure::none when it was read, unsaveable when
// it was read but no save can put a file where it is (c_text_load_name),
// else why not (the table is then unchanged). A file that is no plain text
// (c_text_plain) is not read; a UTF-8 byte-order mark is stepped over. The
// user's links are followed as o_settings_save follows them; a link of
// another user's is never read through, at the name itself as on the way
// (foreign_link; c_text_load_name). where, when given, then names the link
// or place behind a foreign_link, link_unsaveable or unsaveable, with the
// cause.
CLoadFailure o_settings_load(char* where = nullptr, uint32_t where_size = 0);
// Reads settings from size bytes of file text (a zero byte ends the text early).
void o_settings_load_text(const char* text, uint64_t size);
// Releases every entry and the table; the next operation starts a fresh one.
void o_settings_clear();

#endif
