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
// the old or the new. The reader walks the text with explicit bounds: any
// bytes at all give some table (perhaps empty), never a fault. A value is
// read as a whole (c_text_read_*): "12abc" is no number and keeps the default.
#include "services/o_services.h"

#include "base/c_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kFileName = "uv_config.cfg";
constexpr uint32_t kFirstRoom = 128;
constexpr uint32_t kRoomStep = 64;
constexpr uint64_t kTagName = 256;
constexpr uint64_t kReadStep = 4096;
// Room for any double printed with six decimals (1.8e308 has 309 digits).
constexpr size_t kValueText = 400;

OSetting* g_entries = nullptr;
uint32_t g_count = 0;

void table_make()
{
    if (g_entries == nullptr)
        g_entries = static_cast<OSetting*>(
            c_mem_malloc(uint64_t(kFirstRoom) * sizeof(OSetting), __FILE__, __LINE__));
}

bool holds_text(OSettingType type)
{
    return type == OSettingType::loaded_text || type == OSettingType::text;
}

void release_text(OSetting* entry)
{
    if (holds_text(entry->type) && entry->value.text != nullptr)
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

const char* find_byte(const char* from, const char* end, char c)
{
    const void* found = memchr(from, c, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// Reports a save that did not happen, with the system's reason, and removes
// the temporary file when it was created.
bool save_failed(const char* temporary, bool created)
{
    int reason = errno;
    if (created)
        unlink(temporary);
    printf("Oskary ERROR: settings file %s not saved: %s\n", kFileName, strerror(reason));
    return false;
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
    table_make();
    for (uint32_t i = 0; i < g_count; i++)
        if (strcmp(g_entries[i].name, name) == 0)
            return &g_entries[i];
    return nullptr;
}

OSetting* o_settings_entry_add(const char* name, const char* comment)
{
    OSetting* entry = o_settings_entry_find(name);
    if (entry != nullptr) {
        release_text(entry);
    } else {
        if (g_count % kRoomStep == 0)
            g_entries = static_cast<OSetting*>(c_mem_realloc(
                g_entries, (uint64_t(g_count) + kRoomStep) * sizeof(OSetting), __FILE__,
                __LINE__));
        entry = &g_entries[g_count++];
        size_t length = strnlen(name, sizeof(entry->name) - 1);
        memset(entry->name, 0, sizeof(entry->name));
        memcpy(entry->name, name, length);
    }
    // A null text until the caller stores the value, so that an entry left
    // without one reads as an empty text instead of a stray pointer.
    entry->type = OSettingType::loaded_text;
    entry->value.text = nullptr;
    entry->comment = comment;
    return entry;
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

bool o_settings_save()
{
    // The file is written whole beside the old one and then renamed over it:
    // a crash or a full disk part-way leaves the old file as it was, never a
    // half-written one. The name carries the process id, so two programs
    // saving in the same directory never write into each other's file.
    char temporary[64];
    snprintf(temporary, sizeof(temporary), "%s.%ld.tmp", kFileName, static_cast<long>(getpid()));
    // A leftover of an earlier process with this id goes first; O_EXCL then
    // refuses to follow a link planted under the name.
    unlink(temporary);
    // The old file's permissions carry over; a new file gets the umask's.
    mode_t mode = 0666;
    struct stat old_file;
    if (stat(kFileName, &old_file) == 0 && S_ISREG(old_file.st_mode))
        mode = old_file.st_mode & 07777;
    int descriptor = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0)
        return save_failed(temporary, false);
    FILE* file = fdopen(descriptor, "w");
    if (file == nullptr) {
        close(descriptor);
        return save_failed(temporary, true);
    }
    fputs("<?xml version=\"1.0\"?>\n<ROOT>\n", file);
    for (uint32_t i = 0; i < g_count; i++)
        put_entry(file, g_entries[i]);
    fputs("</ROOT>\n", file);
    // Every byte on the disk before the rename makes it the current file.
    bool written = fflush(file) == 0 && ferror(file) == 0 && fsync(fileno(file)) == 0;
    written = fclose(file) == 0 && written;
    if (!written || rename(temporary, kFileName) != 0)
        return save_failed(temporary, true);
    // The rename itself reaches the disk with the directory.
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

void o_settings_load_text(const char* text, uint64_t size)
{
    // The text ends at its first zero byte, as a file read into a terminated
    // buffer would.
    const char* end = text + size;
    end = find_byte(text, end, 0);
    const char* at = text;
    while (at < end) {
        const char* open = find_byte(at, end, '<');
        if (open + 1 >= end)
            break;
        // Comments and closing tags are stepped over one character at a time.
        if (open[1] == '!' || open[1] == '/') {
            at = open + 1;
            continue;
        }
        const char* close = find_byte(open + 1, end, '>');
        if (close == end)
            break;
        char name[kTagName];
        uint64_t name_length = static_cast<uint64_t>(close - (open + 1));
        if (name_length > kTagName - 1)
            name_length = kTagName - 1;
        memcpy(name, open + 1, name_length);
        name[name_length] = 0;
        // Only a text followed directly by a closing tag is a value: the
        // declaration and ROOT are followed by another opening tag.
        const char* value = close + 1;
        const char* value_end = find_byte(value, end, '<');
        if (value_end > value && value_end + 1 < end && value_end[1] == '/') {
            uint64_t value_length = static_cast<uint64_t>(value_end - value);
            char* copy = static_cast<char*>(c_mem_malloc(value_length + 1, __FILE__, __LINE__));
            memcpy(copy, value, value_length);
            copy[value_length] = 0;
            OSetting* entry = o_settings_entry_add(name, nullptr);
            entry->value.text = copy;
        }
        // The file puts a line break after every tag, so the character
        // right after '>' never opens the next one.
        at = close + 2;
    }
}

bool o_settings_load()
{
    FILE* file = fopen(kFileName, "rb");
    if (file == nullptr)
        return false;
    uint64_t capacity = kReadStep;
    uint64_t size = 0;
    char* text = static_cast<char*>(c_mem_malloc(capacity, __FILE__, __LINE__));
    for (;;) {
        if (size == capacity) {
            capacity *= 2;
            text = static_cast<char*>(c_mem_realloc(text, capacity, __FILE__, __LINE__));
        }
        size_t read = fread(text + size, 1, static_cast<size_t>(capacity - size), file);
        size += read;
        if (read == 0)
            break;
    }
    // A read error (a directory of that name, say) leaves the table as it was.
    bool readable = ferror(file) == 0;
    fclose(file);
    if (readable)
        o_settings_load_text(text, size);
    c_mem_free(text, __FILE__, __LINE__);
    return readable;
}

void o_settings_clear()
{
    for (uint32_t i = 0; i < g_count; i++)
        release_text(&g_entries[i]);
    if (g_entries != nullptr)
        c_mem_free(g_entries, __FILE__, __LINE__);
    g_entries = nullptr;
    g_count = 0;
}
