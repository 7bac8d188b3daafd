// The translation table: one process-wide list of (text, id) in the order
// the ids were first needed. A lookup of a missing id adds the caller's
// default text, so after one run the file lists every text the program
// showed and a translator replaces the text behind each id.
//
// The file, uv_translation_file.txt in the working directory, holds one
// "<id=%u>%s" line per entry, a newline inside a text written as '$'. The
// first entry of an id wins, at load as in the table.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kFile = "uv_translation_file.txt";
constexpr uint32_t kGrowth = 64;
// A line is read into this many bytes, its terminator included.
constexpr uint32_t kLineSize = 4096;

struct WenlowTranslation {
    const char* text;
    uint32_t id;
    bool owned; // a copy read from the file
};

WenlowTranslation* table = nullptr;
uint32_t table_count = 0;
uint32_t table_capacity = 0;

// The entry for the id, appended with the text when missing.
const WenlowTranslation& entry_get(const char* text, uint32_t id, bool owned)
{
    for (uint32_t i = 0; i < table_count; i++) {
        if (table[i].id == id)
            return table[i];
    }
    if (table_count == table_capacity) {
        table_capacity += kGrowth;
        table = static_cast<WenlowTranslation*>(c_mem_realloc(
            table, uint64_t(table_capacity) * sizeof(WenlowTranslation), __FILE__, __LINE__));
    }
    table[table_count] = {text, id, owned};
    return table[table_count++];
}

// "<id=" and a decimal number that fits in 32 bits; the position after it.
const char* id_parse(const char* line, uint32_t* id)
{
    if (strncmp(line, "<id=", 4) != 0)
        return nullptr;
    const char* p = line + 4;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return nullptr;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull)
            return nullptr;
    }
    *id = uint32_t(value);
    return p;
}

void line_take(const char* line)
{
    uint32_t id = 0;
    const char* after = id_parse(line, &id);
    if (after == nullptr)
        return;
    const char* open = strchr(after, '>');
    if (open == nullptr)
        return;
    open++;
    size_t length = strlen(open);
    char* copy = static_cast<char*>(c_mem_malloc(length + 1, __FILE__, __LINE__));
    for (size_t i = 0; i < length; i++)
        copy[i] = open[i] == '$' ? '\n' : open[i];
    copy[length] = 0;
    // An id the table holds already keeps its first text.
    if (entry_get(copy, id, true).text != copy)
        c_mem_free(copy, __FILE__, __LINE__);
}

} // namespace

const char* wenlow_translate(const char* text, uint32_t id)
{
    return entry_get(text, id, false).text;
}

void w_translate_load_path(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return;
    char line[kLineSize];
    bool end = false;
    while (!end) {
        uint32_t n = 0;
        while (n < kLineSize - 1) {
            int c = fgetc(file);
            // A byte 0xFF ends the file as well: no UTF-8 text holds one.
            if (c == EOF || c == 0xFF) {
                end = true;
                break;
            }
            if (c == '\n')
                break;
            line[n++] = char(c);
        }
        line[n] = 0;
        if (!end || n > 0)
            line_take(line);
    }
    fclose(file);
}

bool w_translate_save_path(const char* path)
{
    // Written beside the file and renamed over it, so that a failed write
    // never leaves the translations half written.
    char temporary[4096];
    if (snprintf(temporary, sizeof(temporary), "%s.%d.tmp", path, int(getpid())) >=
        int(sizeof(temporary)))
        return false;
    FILE* file = fopen(temporary, "w");
    if (file == nullptr)
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < table_count && ok; i++) {
        ok = fprintf(file, "<id=%u>", table[i].id) > 0;
        for (const char* c = table[i].text; *c != 0 && ok; c++)
            ok = fputc(*c == '\n' ? '$' : *c, file) != EOF;
        ok = ok && fputc('\n', file) != EOF;
    }
    ok = fflush(file) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok && rename(temporary, path) == 0)
        return true;
    unlink(temporary);
    return false;
}

void w_translate_clear()
{
    for (uint32_t i = 0; i < table_count; i++) {
        if (table[i].owned)
            c_mem_free(const_cast<char*>(table[i].text), __FILE__, __LINE__);
    }
    table_count = 0;
}

uint32_t w_translate_count()
{
    return table_count;
}

void wenlow_translate_load()
{
    w_translate_load_path(kFile);
}

void wenlow_translate_save()
{
    w_translate_save_path(kFile);
}
