// The process-wide settings table and its file uv_config.cfg:
//
//   <?xml version="1.0"?>
//   <ROOT>
//   	<NAME>value</NAME> <!-- comment -->
//   </ROOT>
//
// Values read from the file stay text until a typed getter asks for them and
// converts them once. Numbers are printed and read in the "C" form whatever
// locale the program runs in, so a file written in one locale reads back in
// any other. Saving replaces the file in one step (a temporary file beside
// it, synced, renamed over it), so the file on disk is always a whole one,
// the old or the new; symbolic links go by their owners as
// c_file_replace_open_name has it (the user's followed and kept, a chain
// through another user's refused, another user's link at the name replaced,
// never written through), and a directory, pipe or device is never replaced.
// The load reads by the same walk, and never through another user's link,
// at the name itself or on the way: that file is left unread.
// The reader never waits on what is not a regular file, and walks the text
// with explicit bounds: any bytes at all give some table (perhaps empty),
// never a fault. A file that is no plain text (a zero byte, UTF-16 or
// UTF-32) is not read at all, so that no save drops what it could not see;
// a UTF-8 byte-order mark is stepped over. Entries are found whatever
// stands between the tags (nothing, blanks, line breaks of either kind). A
// value is read as a whole (c_text_read_*): "12abc" is no number and keeps
// the default.
//
// What a save writes, a load gives back: every entry with a value (an empty
// one included) and every character of its name, in table order. Only the
// comments, which the getters give again, are not read back.
//
// Entries are found through a hash index beside the table (c_index), and
// both grow by doubling, so a file of n entries loads in time proportional
// to n. The names and texts a load finds stay where they are, in the file's
// text, each cut off there with a zero byte: the table keeps that text until
// it is cleared, and a text released from an entry that lies in it is only
// forgotten.
#include "services/o_services.h"

#include "base/c_base.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kFileName = "uv_config.cfg";
constexpr uint32_t kFirstRoom = 128;
// Room for any double printed with six decimals (1.8e308 has 309 digits).
constexpr size_t kValueText = 400;

OSetting* g_entries = nullptr;
uint32_t g_count = 0;
uint32_t g_room = 0;
CIndex g_index = {};

// The file texts that loads left names and values in.
struct KeptText {
    char* text;
    uint64_t size;
};
KeptText* g_kept = nullptr;
uint32_t g_kept_count = 0;

// Whether the bytes lie in a kept file text (and so are no block of their own).
bool kept(const char* p)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    for (uint32_t i = 0; i < g_kept_count; i++) {
        uintptr_t start = reinterpret_cast<uintptr_t>(g_kept[i].text);
        if (at >= start && at <= start + g_kept[i].size)
            return true;
    }
    return false;
}

uint64_t entry_hash(uint32_t index, const void*)
{
    const char* name = g_entries[index].name;
    return c_index_hash_bytes(name, strlen(name));
}

// A name to look for: its bytes need no terminator.
struct NameKey {
    const char* name;
    size_t length;
};

bool entry_is(uint32_t index, const void* key)
{
    const NameKey& k = *static_cast<const NameKey*>(key);
    const char* name = g_entries[index].name;
    return strncmp(name, k.name, k.length) == 0 && name[k.length] == 0;
}

// Room for one more entry in the table and in the index.
void room_make()
{
    if (g_count == g_room) {
        uint64_t room = g_room == 0 ? kFirstRoom : uint64_t(g_room) * 2;
        g_room = room < C_INDEX_EMPTY ? static_cast<uint32_t>(room) : C_INDEX_EMPTY;
        g_entries = static_cast<OSetting*>(
            c_mem_realloc(g_entries, uint64_t(g_room) * sizeof(OSetting), __FILE__, __LINE__));
    }
    c_index_room(&g_index, g_count, entry_hash, nullptr);
}

OSetting* entry_find(const char* name, size_t length)
{
    NameKey key = {name, length};
    uint32_t found = c_index_find(&g_index, c_index_hash_bytes(name, length), entry_is, &key);
    return found != C_INDEX_EMPTY ? &g_entries[found] : nullptr;
}

bool holds_text(OSettingType type)
{
    return type == OSettingType::loaded_text || type == OSettingType::text;
}

void release_text(OSetting* entry)
{
    if (holds_text(entry->type) && entry->value.text != nullptr && !kept(entry->value.text))
        c_mem_free(entry->value.text, __FILE__, __LINE__);
    entry->value.text = nullptr;
}

// The entry's value as the file shows it. A text entry answers its own text;
// the others are printed into buffer.
const char* value_text(const OSetting& entry, char (&buffer)[kValueText])
{
    std::to_chars_result printed{buffer, std::errc()};
    switch (entry.type) {
    case OSettingType::loaded_text:
    case OSettingType::text:
        return entry.value.text != nullptr ? entry.value.text : "";
    case OSettingType::boolean:
        return entry.value.boolean ? "TRUE" : "FALSE";
    case OSettingType::integer:
        // The file shows the unsigned value as a signed decimal.
        printed = std::to_chars(buffer, buffer + kValueText - 1,
                                static_cast<int32_t>(entry.value.integer));
        break;
    case OSettingType::real:
        printed = std::to_chars(buffer, buffer + kValueText - 1, entry.value.real,
                                std::chars_format::fixed, 6);
        break;
    }
    if (printed.ec != std::errc())
        return "";
    *printed.ptr = 0;
    return buffer;
}

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value text without the blanks around it (a hand-edited file may put
// some inside the tags), copied into buffer; false when it does not fit.
bool trimmed(const char* text, char (&buffer)[kValueText])
{
    while (is_c_space(*text))
        text++;
    size_t length = strlen(text);
    while (length > 0 && is_c_space(text[length - 1]))
        length--;
    if (length >= kValueText)
        return false;
    memcpy(buffer, text, length);
    buffer[length] = 0;
    return true;
}

// Values are read as the console reads its options: the whole text (blanks
// around it aside) must be one value of the type, else the fallback stays.
// The caller takes a number into its range; a text that is no number has
// none to take.
bool parse_boolean(const char* text, bool fallback)
{
    char value_text[kValueText];
    bool value = fallback;
    if (!trimmed(text, value_text) || !c_text_read_boolean(value_text, &value))
        return fallback;
    return value;
}

// A negative value wraps, so the signed decimal that the file shows for a
// large value reads back as that value. A magnitude beyond 32 bits is not a
// value of this setting.
uint32_t parse_integer(const char* text, uint32_t fallback)
{
    char value_text[kValueText];
    int64_t value = 0;
    if (!trimmed(text, value_text) || !c_text_read_integer(value_text, &value) ||
        value > int64_t(UINT32_MAX) || value < -int64_t(UINT32_MAX))
        return fallback;
    return static_cast<uint32_t>(value);
}

double parse_real(const char* text, double fallback)
{
    char value_text[kValueText];
    double value = 0.0;
    if (!trimmed(text, value_text) || !c_text_read_real(value_text, &value))
        return fallback;
    return value;
}

// The typed getters share one course: a missing entry takes the default; a
// text or a value of another type is converted once, exactly as if it had
// been saved and read back from the file; a given comment replaces the old.
template <typename Stored, typename Parse, typename Field>
Stored typed_get(const char* name, OSettingType type, Stored fallback, const char* comment,
                 Parse parse, Field field)
{
    OSetting* entry = o_settings_entry_find(name);
    if (entry == nullptr) {
        entry = o_settings_entry_add(name, comment);
        entry->type = type;
        field(*entry) = fallback;
        return fallback;
    }
    if (entry->type != type) {
        char buffer[kValueText];
        Stored value = parse(value_text(*entry, buffer), fallback);
        release_text(entry);
        entry->type = type;
        field(*entry) = value;
    }
    if (comment != nullptr)
        entry->comment = comment;
    return field(*entry);
}

char* find_byte(char* from, char* end, char c)
{
    void* found = memchr(from, c, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<char*>(found) : end;
}

// A save that did not happen, with the reason for the caller's message.
bool save_failed(const char* reason, const char** cause)
{
    if (cause != nullptr)
        *cause = reason;
    return false;
}

// The entry of the name's length bytes, appended when missing. A new entry
// takes name_home as its name when given (the same name, terminated where it
// ends, in a kept text), else a copy.
OSetting* entry_add(const char* name, size_t length, const char* comment, char* name_home)
{
    OSetting* entry = entry_find(name, length);
    if (entry != nullptr) {
        release_text(entry);
    } else {
        room_make();
        entry = &g_entries[g_count];
        entry->name = name_home;
        if (name_home == nullptr) {
            entry->name = static_cast<char*>(c_mem_malloc_unfilled(length + 1, __FILE__, __LINE__));
            memcpy(entry->name, name, length);
            entry->name[length] = 0;
        }
        c_index_add(&g_index, g_count, c_index_hash_bytes(name, length));
        g_count++;
    }
    // A null text until the caller stores the value, so that an entry left
    // without one reads as an empty text instead of a stray pointer.
    entry->type = OSettingType::loaded_text;
    entry->value.text = nullptr;
    entry->comment = comment;
    return entry;
}

void put_entry(FILE* file, const OSetting& entry)
{
    char buffer[kValueText];
    fputs("\t<", file);
    fputs(entry.name, file);
    fputc('>', file);
    fputs(value_text(entry, buffer), file);
    fputs("</", file);
    fputs(entry.name, file);
    fputc('>', file);
    if (entry.comment != nullptr) {
        fputs(" <!-- ", file);
        fputs(entry.comment, file);
        fputs(" -->\n", file);
    } else {
        fputc('\n', file);
    }
}

} // namespace

OSetting* o_settings_entry_find(const char* name)
{
    return entry_find(name, strlen(name));
}

OSetting* o_settings_entry_add(const char* name, const char* comment)
{
    return entry_add(name, strlen(name), comment, nullptr);
}

bool o_settings_boolean(const char* name, bool default_value, const char* comment)
{
    return typed_get<uint8_t>(
               name, OSettingType::boolean, default_value ? 1 : 0, comment,
               [](const char* text, uint8_t fallback) -> uint8_t {
                   return parse_boolean(text, fallback != 0) ? 1 : 0;
               },
               [](OSetting& e) -> uint8_t& { return e.value.boolean; }) != 0;
}

uint32_t o_settings_int(const char* name, uint32_t default_value, const char* comment)
{
    return typed_get<uint32_t>(name, OSettingType::integer, default_value, comment, parse_integer,
                               [](OSetting& e) -> uint32_t& { return e.value.integer; });
}

double o_settings_float(const char* name, double default_value, const char* comment)
{
    return typed_get<double>(name, OSettingType::real, default_value, comment, parse_real,
                             [](OSetting& e) -> double& { return e.value.real; });
}

bool o_settings_save(const char** cause)
{
    // The file is written whole beside the old one and then renamed over it:
    // a crash or a full disk part-way leaves the old file as it was, never a
    // half-written one, and the temporary file is made anew (O_EXCL), so a
    // link planted under its name is never followed. The old file's
    // permissions carry over.
    CFileReplace target;
    CFileRefusal refusal = c_file_replace_open_name(&target, kFileName);
    if (refusal != CFileRefusal::none)
        return save_failed(c_file_refusal_text(refusal), cause);
    FILE* file = c_file_replace_stream(&target);
    if (file == nullptr) {
        c_file_replace_close(&target, false);
        return save_failed(c_file_replace_cause(&target), cause);
    }
    fputs("<?xml version=\"1.0\"?>\n<ROOT>\n", file);
    for (uint32_t i = 0; i < g_count; i++)
        put_entry(file, g_entries[i]);
    fputs("</ROOT>\n", file);
    if (!c_file_replace_close_synced(&target, true))
        return save_failed(c_file_replace_cause(&target), cause);
    return true;
}

namespace {

// Reads the entries of size bytes of file text from start on (a c_mem_malloc
// block with a zero byte after them) and takes the block: it is kept when an
// entry's name or value lies in it, else freed.
void load_owned(char* text, uint64_t start, uint64_t size)
{
    // The text ends at its first zero byte, as a file read into a terminated
    // buffer would.
    char* end = text + size;
    end = find_byte(text + start, end, 0);
    // Kept before the first entry takes its name from it.
    g_kept = static_cast<KeptText*>(c_mem_realloc(
        g_kept, (uint64_t(g_kept_count) + 1) * sizeof(KeptText), __FILE__, __LINE__));
    g_kept[g_kept_count++] = {text, size};
    bool used = false;
    char* at = text + start;
    while (at < end) {
        char* open = find_byte(at, end, '<');
        if (open + 1 >= end)
            break;
        // Comments and closing tags are stepped over one character at a time.
        if (open[1] == '!' || open[1] == '/') {
            at = open + 1;
            continue;
        }
        char* close = find_byte(open + 1, end, '>');
        if (close == end)
            break;
        // Only a text followed directly by a closing tag is a value: the
        // declaration and ROOT are followed by another opening tag. An empty
        // text is a value too, so that an entry saved without one comes back.
        // The whole tag is the name, however long.
        char* value = close + 1;
        char* value_end = find_byte(value, end, '<');
        if (value_end + 1 < end && value_end[1] == '/') {
            // Both end where they stand; the scan below looks at neither
            // byte again.
            *close = 0;
            *value_end = 0;
            OSetting* entry = entry_add(open + 1, size_t(close - (open + 1)), nullptr, open + 1);
            entry->value.text = value;
            used = true;
        }
        // The next tag may follow at once: what stands between two tags
        // (a line break, blanks, or nothing) is no part of either.
        at = close + 1;
    }
    if (!used) {
        g_kept_count--;
        c_mem_free(text, __FILE__, __LINE__);
    }
}

} // namespace

void o_settings_load_text(const char* text, uint64_t size)
{
    char* copy = static_cast<char*>(c_mem_malloc_unfilled(size + 1, __FILE__, __LINE__));
    memcpy(copy, text, size);
    copy[size] = 0;
    load_owned(copy, 0, size);
}

CLoadFailure o_settings_load(char* where, uint32_t where_size)
{
    uint64_t size = 0;
    CLoadFailure failure = CLoadFailure::none;
    uint64_t start = 0;
    char* text = c_text_load_name(kFileName, &size, &start, &failure, where, where_size);
    if (text == nullptr)
        return failure;
    load_owned(text, start, size);
    return failure; // none, or unsaveable: read all the same
}

void o_settings_clear()
{
    for (uint32_t i = 0; i < g_count; i++) {
        release_text(&g_entries[i]);
        if (!kept(g_entries[i].name))
            c_mem_free(g_entries[i].name, __FILE__, __LINE__);
    }
    for (uint32_t i = 0; i < g_kept_count; i++)
        c_mem_free(g_kept[i].text, __FILE__, __LINE__);
    c_mem_free(g_kept, __FILE__, __LINE__);
    c_mem_free(g_entries, __FILE__, __LINE__);
    c_index_free(&g_index);
    g_kept = nullptr;
    g_kept_count = 0;
    g_entries = nullptr;
    g_count = 0;
    g_room = 0;
}
