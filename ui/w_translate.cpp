// The translation table: one process-wide list of (text, id) in the order
// the ids were first needed. A lookup of a missing id adds the caller's
// default text, so after one run the file lists every text the program
// showed and a translator replaces the text behind each id.
//
// The file, uv_translation_file.txt in the working directory, holds one
// "<id=%u>%s" line per entry, a newline inside a text written as '$'. The
// first entry of an id wins, at load as in the table.
//
// What a save writes, a load gives back whole: every byte of a line but the
// newline belongs to it (0xFF included), and a line may be of any length.
// Only lines that are no entry (comments, blank lines) are not kept. The
// file is read without waiting on what is not a regular file; one that is
// no plain text (a zero byte, UTF-16 or UTF-32) is not read at all, so that
// no save drops what it could not see, and a UTF-8 byte-order mark before
// the first line is stepped over. A save replaces the file in one step,
// synced (a symbolic link of that name that the user owns stays and the
// file it leads to is replaced so; anyone else's is replaced, never written
// through). The load never reads through another user's link, at the name
// itself or on the way: that file is left unread.
//
// Lookups go through a hash index over the ids beside the table (c_index),
// so a frame's lookups cost the same whatever the table holds, and a file
// of n lines loads in time proportional to n.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kFile = "uv_translation_file.txt";
constexpr uint32_t kFirstRoom = 64;

struct WenlowTranslation {
    const char* text;
    uint32_t id;
};

WenlowTranslation* table = nullptr;
uint32_t table_count = 0;
uint32_t table_capacity = 0;
CIndex id_index = {};
// The texts read from files live in the files' own buffers, one per load
// that added an entry, kept until the table is cleared.
char** buffers = nullptr;
uint32_t buffer_count = 0;

uint64_t entry_hash(uint32_t entry, const void*)
{
    return table[entry].id;
}

bool entry_is(uint32_t entry, const void* id)
{
    return table[entry].id == *static_cast<const uint32_t*>(id);
}

// The entry for the id, appended with the text when missing.
const WenlowTranslation& entry_get(const char* text, uint32_t id)
{
    uint32_t found = c_index_find(&id_index, id, entry_is, &id);
    if (found != C_INDEX_EMPTY)
        return table[found];
    if (table_count == table_capacity) {
        uint64_t capacity = table_capacity == 0 ? kFirstRoom : uint64_t(table_capacity) * 2;
        table_capacity = capacity < C_INDEX_EMPTY ? uint32_t(capacity) : C_INDEX_EMPTY;
        table = static_cast<WenlowTranslation*>(c_mem_realloc(
            table, uint64_t(table_capacity) * sizeof(WenlowTranslation), __FILE__, __LINE__));
    }
    c_index_room(&id_index, table_count, entry_hash, nullptr);
    table[table_count] = {text, id};
    c_index_add(&id_index, table_count, id);
    return table[table_count++];
}

// Whether the line starts with "<id=" and a decimal number that fits in 32
// bits. The text starts after the line's first '>', wherever that is.
bool id_parse(const char* line, uint32_t* id)
{
    if (strncmp(line, "<id=", 4) != 0)
        return false;
    const char* p = line + 4;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    *id = uint32_t(value);
    return true;
}

// One line of the file, terminated where its newline was; its text is
// turned into the table's form in place. True when it added an entry.
bool line_take(char* line)
{
    uint32_t id = 0;
    if (!id_parse(line, &id))
        return false;
    char* text = strchr(line, '>');
    if (text == nullptr)
        return false;
    text++;
    for (char* c = text; *c != 0; c++)
        if (*c == '$')
            *c = '\n';
    // An id the table holds already keeps its first text.
    return entry_get(text, id).text == text;
}

// A save that did not happen, with the reason for the caller's message.
bool save_failed(const char* reason, const char** cause)
{
    if (cause != nullptr)
        *cause = reason;
    return false;
}

// The text with every newline written as '$', in runs between them.
bool text_put(FILE* file, const char* text)
{
    for (;;) {
        const char* newline = strchr(text, '\n');
        size_t run = newline != nullptr ? size_t(newline - text) : strlen(text);
        if (fwrite(text, 1, run, file) != run)
            return false;
        if (newline == nullptr)
            return true;
        if (fputc('$', file) == EOF)
            return false;
        text = newline + 1;
    }
}

} // namespace

const char* wenlow_translate(const char* text, uint32_t id)
{
    return entry_get(text, id).text;
}

CLoadFailure w_translate_load_path(const char* path, char* where, uint32_t where_size)
{
    uint64_t size = 0;
    CLoadFailure failure = CLoadFailure::none;
    uint64_t start = 0;
    char* text = c_text_load_name(path, &size, &start, &failure, where, where_size);
    if (text == nullptr)
        return failure;
    // Lines end at a newline only; each is cut off there and its text stays
    // where it is, in the buffer, which the table keeps when it took any.
    bool kept = false;
    char* end = text + size;
    for (char* line = text + start; line < end;) {
        char* newline = static_cast<char*>(memchr(line, '\n', size_t(end - line)));
        if (newline == nullptr)
            newline = end; // the terminator after the last line
        *newline = 0;
        kept = line_take(line) || kept;
        line = newline + 1;
    }
    // failure: none, or unsaveable (read all the same).
    if (!kept) {
        c_mem_free(text, __FILE__, __LINE__);
        return failure;
    }
    buffers = static_cast<char**>(c_mem_realloc(
        buffers, (uint64_t(buffer_count) + 1) * sizeof(char*), __FILE__, __LINE__));
    buffers[buffer_count++] = text;
    return failure;
}

bool w_translate_save_path(const char* path, const char** cause)
{
    // Written beside the file, synced and renamed over it, so that a failed
    // write never leaves the translations half written.
    CFileReplace target;
    CFileRefusal refusal = c_file_replace_open_name(&target, path);
    if (refusal != CFileRefusal::none)
        return save_failed(c_file_refusal_text(refusal), cause);
    FILE* file = c_file_replace_stream(&target);
    if (file == nullptr) {
        c_file_replace_close(&target, false);
        return save_failed(c_file_replace_cause(&target), cause);
    }
    bool ok = true;
    for (uint32_t i = 0; i < table_count && ok; i++)
        ok = fprintf(file, "<id=%u>", table[i].id) > 0 && text_put(file, table[i].text) &&
             fputc('\n', file) != EOF;
    if (!c_file_replace_close_synced(&target, ok))
        return save_failed(c_file_replace_cause(&target), cause);
    return true;
}

void w_translate_clear()
{
    for (uint32_t i = 0; i < buffer_count; i++)
        c_mem_free(buffers[i], __FILE__, __LINE__);
    c_mem_free(buffers, __FILE__, __LINE__);
    c_mem_free(table, __FILE__, __LINE__);
    c_index_free(&id_index);
    buffers = nullptr;
    buffer_count = 0;
    table = nullptr;
    table_count = 0;
    table_capacity = 0;
}

uint32_t w_translate_count()
{
    return table_count;
}

CLoadFailure wenlow_translate_load(char* where, uint32_t where_size)
{
    return w_translate_load_path(kFile, where, where_size);
}

bool wenlow_translate_save(const char** cause)
{
    return w_translate_save_path(kFile, cause);
}
