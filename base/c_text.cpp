// Small text routines: UTF-8 decoding and encoding of single characters,
// exact equality, loading a whole file into a zero-terminated buffer, and the
// number parser of the .obj reader, and the whole-text readers of option and
// settings values. Text is UTF-8 bytes throughout; only c_text_load allocates.
// A whole file is read only when this process can hold it: the limit is the
// least of what the machine, the process and its control group allow, and
// the block itself is asked for in a way that may fail, so a file too large
// to read is refused and the process goes on.
#include "c_base.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Sequence length and payload mask of a UTF-8 first byte; length 0 for a
// byte that cannot start a sequence.
struct Utf8Lead {
    uint8_t mask;  // which high bits of the first byte must match
    uint8_t value; // what they must be
    uint32_t length;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0x80, 0x00, 1}, {0xE0, 0xC0, 2}, {0xF0, 0xE0, 3},
    {0xF8, 0xF0, 4}, {0xFC, 0xF8, 5}, {0xFE, 0xFC, 6},
};
static_assert(sizeof kUtf8Leads / sizeof kUtf8Leads[0] == 6, "one lead per sequence length");

// Upper bounds of the code points encoded in 1 to 5 bytes; above the last,
// 6 bytes.
constexpr uint32_t kUtf8Limits[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF};
constexpr uint8_t kUtf8FirstMark[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
static_assert(sizeof kUtf8FirstMark == sizeof kUtf8Limits / sizeof kUtf8Limits[0] + 1,
              "one first-byte mark per length");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits accumulate in 64 bits; past that the integer value
// saturates and the real value goes on in double precision, so a long digit
// string neither wraps nor loses its magnitude.
struct Digits {
    uint64_t value = 0;
    double real = 0;
    bool saturated = false;

    void add(uint32_t digit)
    {
        if (!saturated && value <= (UINT64_MAX - digit) / 10) {
            value = value * 10 + digit;
            real = static_cast<double>(value);
        } else {
            saturated = true;
            value = UINT64_MAX;
            real = real * 10 + digit;
        }
    }
};

// v with the sign, clamped to the signed 64-bit range.
int64_t signed_clamped(uint64_t v, bool negative)
{
    if (negative)
        return v >= uint64_t(1) << 63 ? INT64_MIN : -static_cast<int64_t>(v);
    return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

// value x 10, saturating at the ends of the signed 64-bit range.
int64_t times_ten(int64_t value)
{
    if (value > INT64_MAX / 10)
        return INT64_MAX;
    if (value < INT64_MIN / 10)
        return INT64_MIN;
    return value * 10;
}

// Applies a decimal exponent by repeated steps of ten, as the digits before
// it were read. Both values reach a fixed point (0, infinity or the clamped
// integer) within a few hundred steps, so a huge exponent ends there.
void apply_exponent(uint64_t exponent, bool down, int64_t* integer, double* real)
{
    for (uint64_t k = 0; k < exponent; k++) {
        int64_t i = down ? *integer / 10 : times_ten(*integer);
        double r = down ? *real / 10 : *real * 10;
        if (i == *integer && r == *real)
            break;
        *integer = i;
        *real = r;
    }
}

// Reads the exponent's digits at text[*at], saturating far beyond any
// exponent that still changes a double.
uint64_t exponent_digits(const char* text, size_t* at)
{
    uint64_t e = 0;
    while (is_digit(text[*at])) {
        uint32_t digit = static_cast<uint32_t>(text[*at] - '0');
        e = e <= (UINT64_MAX - digit) / 10 ? e * 10 + digit : UINT64_MAX;
        (*at)++;
    }
    return e;
}

uint32_t consumed(size_t at) { return at > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at); }

} // namespace

uint32_t c_text_utf8_decode(const char* text, uint32_t* position)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    uint32_t at = *position;
    uint8_t first = bytes[at];
    for (const Utf8Lead& lead : kUtf8Leads) {
        if ((first & lead.mask) != lead.value)
            continue;
        uint32_t code = first & static_cast<uint8_t>(~lead.mask);
        for (uint32_t k = 1; k < lead.length; k++) {
            // A terminator cuts the sequence short: stop on it, so the
            // caller's next look sees the end of the text.
            if (bytes[at + k] == 0) {
                *position = at + k;
                return 0;
            }
            code = code << 6 | (bytes[at + k] & 0x3F);
        }
        *position = at + lead.length;
        return code;
    }
    *position = at + 1;
    return 0;
}

uint32_t c_text_utf8_encode(uint32_t code_point, char* out)
{
    uint32_t length = 1;
    while (length < 6 && code_point > kUtf8Limits[length - 1])
        length++;
    if (length == 1) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    // Following bytes carry 6 bits each, the lowest bits in the last byte;
    // the first byte keeps what is left above them.
    for (uint32_t k = length - 1; k > 0; k--) {
        out[k] = static_cast<char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    uint8_t payload_mask = static_cast<uint8_t>(0x7F >> length);
    out[0] = static_cast<char>(kUtf8FirstMark[length - 1] | (code_point & payload_mask));
    return length;
}

bool c_text_equal(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

CLoadFailure c_load_failure_of(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return CLoadFailure::missing;
    case EACCES:
    case EPERM:
        return CLoadFailure::no_permission;
    default:
        return CLoadFailure::unreadable;
    }
}

namespace {

char* load_failed(CLoadFailure failure, CLoadFailure* why)
{
    if (why != nullptr)
        *why = failure;
    return nullptr;
}

// Set by tests only (c_text_load_limit_set); 0: the system's limit.
std::atomic<uint64_t> g_load_limit_for_tests{0};

// Up to size - 1 bytes of a small file of the system (under /proc or /sys),
// zero-terminated; false when it cannot be opened.
bool system_text(const char* path, char* out, size_t size)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t have = 0;
    while (have + 1 < size) {
        ssize_t got = read(fd, out + have, size - 1 - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    out[have] = 0;
    return true;
}

// The number of bytes a control group's limit file gives; false for "max"
// (no limit) or a file that is not there.
bool limit_read(const char* path, uint64_t* out)
{
    char text[64];
    if (!system_text(path, text, sizeof text) || !is_digit(text[0]))
        return false;
    uint64_t value = 0;
    for (const char* c = text; is_digit(*c); c++) {
        uint64_t digit = static_cast<uint64_t>(*c - '0');
        value = value <= (UINT64_MAX - digit) / 10 ? value * 10 + digit : UINT64_MAX;
    }
    *out = value;
    return true;
}

// Lowers *limit to the limit file `name` of the group whose path (from
// /proc/self/cgroup, length bytes) lies under the hierarchy's mount root, and
// of every group above it, since each of them bounds the process. Where the
// group's own folder is not visible (a container sees its group as the
// root) the groups above it that are still give the limit.
void group_limit(const char* root, const char* path, size_t length, const char* name,
                 uint64_t* limit)
{
    while (length > 0 && path[length - 1] == '/')
        length--;
    for (;;) {
        char file[C_FILE_PATH];
        int n = snprintf(file, sizeof file, "%s%.*s/%s", root, static_cast<int>(length), path,
                         name);
        uint64_t value = 0;
        if (n > 0 && static_cast<size_t>(n) < sizeof file && limit_read(file, &value) &&
            value < *limit)
            *limit = value;
        if (length == 0)
            break;
        while (length > 0 && path[length - 1] != '/')
            length--;
        while (length > 0 && path[length - 1] == '/')
            length--;
    }
}

// Whether the comma-separated list of length bytes names the controller.
bool names_controller(const char* list, size_t length, const char* controller)
{
    size_t want = strlen(controller);
    for (size_t at = 0; at <= length;) {
        const char* comma = static_cast<const char*>(memchr(list + at, ',', length - at));
        size_t end = comma != nullptr ? static_cast<size_t>(comma - list) : length;
        if (end - at == want && memcmp(list + at, controller, want) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The memory limit of the process's control group, from the lines
// "hierarchy:controllers:path" of /proc/self/cgroup: the unified hierarchy
// (no controllers named) keeps it in memory.max, the memory controller of
// the first version in memory.limit_in_bytes. UINT64_MAX when none is set.
uint64_t group_memory_limit()
{
    uint64_t limit = UINT64_MAX;
    char text[8192];
    if (!system_text("/proc/self/cgroup", text, sizeof text))
        return limit;
    // A line cut by the buffer has no line break and is not used.
    for (const char* line = text;;) {
        const char* end = strchr(line, '\n');
        if (end == nullptr)
            break;
        size_t length = static_cast<size_t>(end - line);
        const char* first = static_cast<const char*>(memchr(line, ':', length));
        const char* second =
            first != nullptr
                ? static_cast<const char*>(memchr(first + 1, ':', static_cast<size_t>(end - first - 1)))
                : nullptr;
        if (second != nullptr) {
            const char* path = second + 1;
            size_t path_length = static_cast<size_t>(end - path);
            size_t controllers = static_cast<size_t>(second - first - 1);
            if (controllers == 0) {
                // Unified alone, or beside the first version (hybrid).
                group_limit("/sys/fs/cgroup", path, path_length, "memory.max", &limit);
                group_limit("/sys/fs/cgroup/unified", path, path_length, "memory.max", &limit);
            } else if (names_controller(first + 1, controllers, "memory")) {
                group_limit("/sys/fs/cgroup/memory", path, path_length, "memory.limit_in_bytes",
                            &limit);
            }
        }
        line = end + 1;
    }
    return limit;
}

} // namespace

uint64_t c_text_load_limit()
{
    uint64_t set = g_load_limit_for_tests.load();
    if (set != 0)
        return set;
    uint64_t limit = UINT64_MAX;
    struct sysinfo machine;
    if (sysinfo(&machine) == 0) {
        uint64_t units = uint64_t(machine.totalram) + uint64_t(machine.totalswap);
        uint64_t unit = machine.mem_unit != 0 ? machine.mem_unit : 1;
        limit = units <= UINT64_MAX / unit ? units * unit : UINT64_MAX;
    }
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        uint64_t(space.rlim_cur) < limit)
        limit = uint64_t(space.rlim_cur);
    uint64_t group = group_memory_limit();
    return group < limit ? group : limit;
}

void c_text_load_limit_set(uint64_t limit) { g_load_limit_for_tests.store(limit); }

char* c_text_load(const char* path, uint64_t* out_size, CLoadFailure* why)
{
    if (path == nullptr) {
        if (out_size != nullptr)
            *out_size = 0;
        return load_failed(CLoadFailure::missing, why);
    }
    return c_text_load_at(AT_FDCWD, path, false, out_size, why);
}

char* c_text_load_at(int folder, const char* name, bool no_link, uint64_t* out_size,
                     CLoadFailure* why)
{
    if (out_size != nullptr)
        *out_size = 0;
    if (why != nullptr)
        *why = CLoadFailure::none;
    // What stands at the path is looked at before it is opened: opening a
    // device can act on it (a tape rewinds), and a FIFO's writer would be
    // let go.
    struct stat st;
    if (fstatat(folder, name, &st, no_link ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return load_failed(c_load_failure_of(errno), why);
    if (S_ISDIR(st.st_mode))
        return load_failed(CLoadFailure::directory, why);
    if (!S_ISREG(st.st_mode))
        return load_failed(CLoadFailure::not_a_file, why);
    // Non-blocking, in case a FIFO took the file's place since: it is then
    // refused below rather than waited on. A link put in place of the file
    // since is not followed where links are not.
    int fd = openat(folder, name,
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0));
    if (fd < 0)
        return load_failed(errno == ELOOP && no_link ? CLoadFailure::not_a_file
                                                       : c_load_failure_of(errno),
                           why);
    // Only regular files: a directory, device or pipe has no size to load.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return load_failed(CLoadFailure::not_a_file, why);
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A file this process cannot hold is refused before anything is
    // allocated; below the limit the system may still refuse the block (the
    // process already holds memory of its own), which reads the same. Every
    // byte below have is written by the reads; only the terminator is stored
    // after them.
    if (size > c_text_load_limit()) {
        close(fd);
        return load_failed(CLoadFailure::too_large, why);
    }
    CScratch<char> buffer(size + 1, CMayFail{});
    if (buffer.get() == nullptr) {
        close(fd);
        return load_failed(CLoadFailure::too_large, why);
    }

    uint64_t have = 0;
    while (have < size) {
        uint64_t want = size - have;
        if (want > (uint64_t(1) << 30))
            want = uint64_t(1) << 30;
        ssize_t got = read(fd, buffer.get() + have, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return load_failed(CLoadFailure::unreadable, why);
        }
        if (got == 0) // the file shrank since it was measured
            break;
        have += static_cast<uint64_t>(got);
    }
    close(fd);
    buffer[have] = 0;
    if (out_size != nullptr)
        *out_size = have;
    return buffer.release();
}

CLoadFailure c_text_plain(const char* text, uint64_t size, uint64_t* start)
{
    *start = 0;
    const char* zero = static_cast<const char*>(memchr(text, 0, size));
    // Nothing but zero bytes: what a crash can leave of a file, no entry.
    bool only_zeros = size > 0 && zero == text;
    for (uint64_t i = 0; only_zeros && i < size; i++)
        only_zeros = text[i] == 0;
    if (only_zeros) {
        *start = size;
        return CLoadFailure::none;
    }
    // The marks of UTF-32 (00 00 FE FF, FF FE 00 00) before UTF-16's
    // (FE FF, FF FE), which the second begins with.
    if (size >= 4 && (memcmp(text, "\0\0\xFE\xFF", 4) == 0 ||
                      memcmp(text, "\xFF\xFE\0\0", 4) == 0))
        return CLoadFailure::utf32;
    if (size >= 2 && (memcmp(text, "\xFE\xFF", 2) == 0 || memcmp(text, "\xFF\xFE", 2) == 0))
        return CLoadFailure::utf16;
    if (zero != nullptr)
        return CLoadFailure::zero_byte;
    if (size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        *start = 3;
    return CLoadFailure::none;
}

const char* c_load_failure_text(CLoadFailure failure)
{
    switch (failure) {
    case CLoadFailure::none:
        return "it was read";
    case CLoadFailure::missing:
        return "there is no such file";
    case CLoadFailure::not_a_file:
        return "it is no regular file (a pipe or device)";
    case CLoadFailure::directory:
        return "it is a directory";
    case CLoadFailure::no_permission:
        return "permission to read it is denied";
    case CLoadFailure::unreadable:
        return "reading it failed";
    case CLoadFailure::too_large:
        return "it is too large to read";
    case CLoadFailure::zero_byte:
        return "it holds a zero byte";
    case CLoadFailure::utf16:
        return "it starts with a UTF-16 byte-order mark";
    case CLoadFailure::utf32:
        return "it starts with a UTF-32 byte-order mark";
    case CLoadFailure::foreign_link:
        return "it leads through a symbolic link of another user";
    case CLoadFailure::link_unsaveable:
        return "no file can be saved where its symbolic link leads";
    case CLoadFailure::unsaveable:
        return "it cannot be saved where it is";
    }
    return "unknown";
}

uint32_t c_text_parse_number(const char* text, int64_t* out_integer, double* out_real,
                             bool* out_is_real)
{
    int64_t integer;
    double real;
    bool is_real = false;
    size_t at = 0;
    bool negative = text[0] == '-';
    if (negative)
        at++;

    if (text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        // Hexadecimal keeps the low 64 bits, so 0xFFFFFFFFFFFFFFFF reads as
        // the bit pattern -1. A stray 'x' among the digits is skipped.
        at += 2;
        uint64_t value = 0;
        for (;; at++) {
            if (text[at] == 'x')
                continue;
            int digit = hex_digit(text[at]);
            if (digit < 0)
                break;
            value = value * 16 + static_cast<uint64_t>(digit);
        }
        uint64_t bits = negative ? 0 - value : value;
        integer = static_cast<int64_t>(bits);
        real = negative ? -static_cast<double>(value) : static_cast<double>(value);
        *out_integer = integer;
        *out_real = real;
        *out_is_real = false;
        return consumed(at);
    }

    Digits digits;
    while (is_digit(text[at]))
        digits.add(static_cast<uint32_t>(text[at++] - '0'));
    real = digits.real;
    // The fraction reaches only the real value; the integer keeps the whole
    // part.
    if (text[at] == '.') {
        at++;
        is_real = true;
        double f = 0.1;
        while (is_digit(text[at])) {
            real += (text[at++] - '0') * f;
            f /= 10;
        }
    }
    integer = signed_clamped(digits.value, negative);
    if (negative)
        real = -real;

    // An exponent is "e" or "E" before a digit or before "-" and a digit;
    // anything else leaves the letter unread. A number written with an
    // exponent is a real one.
    char e = text[at];
    if (e == 'e' || e == 'E') {
        bool down = text[at + 1] == '-';
        if (is_digit(text[at + (down ? 2 : 1)])) {
            at += down ? 2 : 1;
            uint64_t exponent = exponent_digits(text, &at);
            apply_exponent(exponent, down, &integer, &real);
            is_real = true;
        }
    }
    *out_integer = integer;
    *out_real = real;
    *out_is_real = is_real;
    return consumed(at);
}

namespace {

// Reads the whole text with from_chars, which takes a minus but no plus (a
// plus before a minus is no number), into *out; true when every byte is the
// number's.
template <typename T, typename... Format>
bool read_whole(const char* text, T* out, Format... format)
{
    if (text == nullptr)
        return false;
    const char* end = text + strlen(text);
    if (*text == '+' && text[1] != '-')
        text++;
    // "inf" and "nan" read as real numbers: a digit or a point starts one.
    const char* first = *text == '-' ? text + 1 : text;
    if (!is_digit(*first) && *first != '.')
        return false;
    T value{};
    std::from_chars_result read = std::from_chars(text, end, value, format...);
    if (read.ec != std::errc() || read.ptr != end)
        return false;
    *out = value;
    return true;
}

} // namespace

bool c_text_read_integer(const char* text, int64_t* out) { return read_whole(text, out, 10); }

bool c_text_read_real(const char* text, double* out)
{
    double value = 0.0;
    if (!read_whole(text, &value, std::chars_format::general) || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

bool c_text_read_boolean(const char* text, bool* out)
{
    if (text == nullptr)
        return false;
    // Letters of the text in either case against an upper-case word.
    auto is = [text](const char* word) {
        size_t k = 0;
        for (; word[k] != 0; k++) {
            char c = text[k] >= 'a' && text[k] <= 'z' ? static_cast<char>(text[k] - 32) : text[k];
            if (c != word[k])
                return false;
        }
        return text[k] == 0;
    };
    if (is("TRUE") || is("1")) {
        *out = true;
        return true;
    }
    if (is("FALSE") || is("0")) {
        *out = false;
        return true;
    }
    return false;
}
