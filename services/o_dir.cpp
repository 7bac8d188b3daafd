// Lists the working directory. The whole listing is read when it is opened
// and sorted by the bytes of the names, so the n-th match of a search is the
// same entry on every run whatever order the file system keeps.
#include "services/o_services.h"

#include "base/c_base.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

struct ODir {
    char* names;        // every name, each terminated
    uint64_t names_size;
    uint64_t* offsets;  // start of each name in names, sorted by name
    uint64_t count;
    uint64_t next;
};

namespace {

constexpr uint64_t kFirstNames = 4096;
constexpr uint64_t kFirstOffsets = 64;

bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

void append_name(ODir* dir, uint64_t* names_capacity, uint64_t* offsets_capacity,
                 const char* name)
{
    uint64_t length = strlen(name) + 1;
    if (dir->names_size + length > *names_capacity) {
        uint64_t capacity = *names_capacity * 2;
        while (dir->names_size + length > capacity)
            capacity *= 2;
        dir->names = static_cast<char*>(c_mem_realloc(dir->names, capacity, __FILE__, __LINE__));
        *names_capacity = capacity;
    }
    if (dir->count == *offsets_capacity) {
        *offsets_capacity *= 2;
        dir->offsets = static_cast<uint64_t*>(
            c_mem_realloc(dir->offsets, *offsets_capacity * sizeof(uint64_t), __FILE__, __LINE__));
    }
    memcpy(dir->names + dir->names_size, name, length);
    dir->offsets[dir->count++] = dir->names_size;
    dir->names_size += length;
}

} // namespace

ODir* o_dir_open()
{
    DIR* system_dir = opendir(".");
    if (system_dir == nullptr)
        return nullptr;
    ODir* dir = static_cast<ODir*>(c_mem_malloc(sizeof(ODir), __FILE__, __LINE__));
    uint64_t names_capacity = kFirstNames;
    uint64_t offsets_capacity = kFirstOffsets;
    dir->names = static_cast<char*>(c_mem_malloc(names_capacity, __FILE__, __LINE__));
    dir->names_size = 0;
    dir->offsets = static_cast<uint64_t*>(
        c_mem_malloc(offsets_capacity * sizeof(uint64_t), __FILE__, __LINE__));
    dir->count = 0;
    dir->next = 0;
    // A read error part-way ends the listing with the entries read so far.
    for (dirent* entry = readdir(system_dir); entry != nullptr; entry = readdir(system_dir)) {
        if (!is_dot_entry(entry->d_name))
            append_name(dir, &names_capacity, &offsets_capacity, entry->d_name);
    }
    closedir(system_dir);
    const char* names = dir->names;
    std::sort(dir->offsets, dir->offsets + dir->count, [names](uint64_t a, uint64_t b) {
        return strcmp(names + a, names + b) < 0;
    });
    return dir;
}

const char* o_dir_next(ODir* dir)
{
    if (dir == nullptr || dir->next >= dir->count)
        return nullptr;
    return dir->names + dir->offsets[dir->next++];
}

void o_dir_close(ODir* dir)
{
    if (dir == nullptr)
        return;
    c_mem_free(dir->names, __FILE__, __LINE__);
    c_mem_free(dir->offsets, __FILE__, __LINE__);
    c_mem_free(dir, __FILE__, __LINE__);
}

bool o_path_search(const char* substring, int32_t n, char* out, uint32_t out_size)
{
    if (n < 0)
        return false;
    ODir* dir = o_dir_open();
    if (dir == nullptr)
        return false;
    int32_t counted = 0;
    for (const char* name = o_dir_next(dir); name != nullptr; name = o_dir_next(dir)) {
        if (substring != nullptr && (substring[0] == 0 || strstr(name, substring) == nullptr))
            continue;
        if (counted++ != n)
            continue;
        if (out != nullptr && out_size > 0) {
            uint64_t length = std::min<uint64_t>(strlen(name), out_size - 1);
            memcpy(out, name, length);
            out[length] = 0;
        }
        o_dir_close(dir);
        return true;
    }
    o_dir_close(dir);
    return false;
}
