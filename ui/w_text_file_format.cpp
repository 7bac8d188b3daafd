// The .pff font format: checking an image of the file, and loading a file.
//
// A .pff file is big-endian throughout:
//   name[32], G, C, V (u32), C pairs (code point, glyph), G index counts,
//   V vertices (f32 x, y), I triangle indices (u32), 8 G band values (f32)
// and ends there: 44 + 8C + 36G + 8V + 4I bytes, I the sum of the counts.
// Bytes after the last table are not read: a file with a tail (padding, a
// download's extra bytes) loads as the font its tables describe.
//
// The parser takes nothing on trust: sizes and their sums are worked out in
// 64 bits against the length of the image before any table is read, so that
// no count, however large, makes it read outside the image, and it refuses
// every image that would make the buffers it feeds draw from outside the
// font (a glyph index not below G, a triangle index not below V) or that
// the range tree cannot describe (an unsorted map, a code point beyond
// Unicode, whose run end would wrap), or whose triangle indices are more
// than the image's 32-bit count holds. It touches no GL and allocates
// nothing, so a refused file leaves the caller's record as it was.
//
// A file that cannot be opened (gone since the directory was listed, not
// readable, or a folder or other non-file whose name holds ".pff") is
// skipped without a word; a file that was opened and is refused says why.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kHeader = 44;
constexpr uint32_t kCodePointLast = 0x10FFFF;
// Larger files are refused before they are read: the largest sensible font
// is a few MB, and a stray huge file must not exhaust memory, which would
// end the program.
constexpr uint64_t kFileLimit = 256ull << 20;

bool finite_all(const uint8_t* p, uint64_t count)
{
    for (uint64_t i = 0; i < count; i++) {
        if (!std::isfinite(w_font_f32(p + 4 * i)))
            return false;
    }
    return true;
}

WenlowFont* refuse(const char* path, const char* reason)
{
    printf("Wenlow ERROR: font file %s not loaded: %s\n", path, reason);
    return nullptr;
}

} // namespace

uint32_t w_font_u32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

float w_font_f32(const uint8_t* p)
{
    uint32_t bits = w_font_u32(p);
    float v;
    memcpy(&v, &bits, sizeof(v));
    return v;
}

const char* w_font_error_text(WFontError error)
{
    switch (error) {
    case WFontError::none:
        return "no error";
    case WFontError::too_short:
        return "the file ends before the tables its counts announce";
    case WFontError::no_glyphs:
        return "the font has no glyphs";
    case WFontError::no_characters:
        return "the font has no characters";
    case WFontError::map_order:
        return "the character map is not in strictly ascending order";
    case WFontError::code_point:
        return "a code point lies beyond U+10FFFF";
    case WFontError::glyph_index:
        return "a character names a glyph the font does not have";
    case WFontError::index_count:
        return "a glyph's index count is not a multiple of 3";
    case WFontError::vertex_index:
        return "a triangle names a vertex the font does not have";
    case WFontError::not_finite:
        return "a vertex or band value is not a finite number";
    case WFontError::too_many_indices:
        return "the font has more than 2^32 - 1 triangle indices";
    }
    return "unknown error";
}

WFontError w_font_image_parse(const uint8_t* data, uint64_t size, WFontImage* image)
{
    if (data == nullptr || size < kHeader)
        return WFontError::too_short;
    const uint32_t glyphs = w_font_u32(data + 32);
    const uint32_t characters = w_font_u32(data + 36);
    const uint32_t vertices = w_font_u32(data + 40);
    if (glyphs == 0)
        return WFontError::no_glyphs;
    if (characters == 0)
        return WFontError::no_characters;
    const uint64_t map_at = kHeader;
    const uint64_t counts_at = map_at + 8ull * characters;
    const uint64_t vertices_at = counts_at + 4ull * glyphs;
    if (vertices_at > size)
        return WFontError::too_short;

    // Sum the counts, stopping as soon as the indices alone would outgrow
    // the image (so the sum never nears 2^64).
    const uint64_t room = (size - vertices_at) / 4;
    uint64_t index_count = 0;
    uint32_t largest = 0;
    for (uint32_t g = 0; g < glyphs; g++) {
        uint32_t count = w_font_u32(data + counts_at + 4ull * g);
        if (count % 3 != 0)
            return WFontError::index_count;
        index_count += count;
        if (index_count > room)
            return WFontError::too_short;
        largest = count > largest ? count : largest;
    }
    const uint64_t indices_at = vertices_at + 8ull * vertices;
    const uint64_t bands_at = indices_at + 4ull * index_count;
    const uint64_t end = bands_at + 32ull * glyphs;
    if (end > size)
        return WFontError::too_short;
    // The record counts the indices in 32 bits. A file of at most 256 MB
    // cannot hold more, but an image in memory, or a cap raised one day,
    // may.
    if (index_count > 0xFFFFFFFFull)
        return WFontError::too_many_indices;

    for (uint32_t i = 0; i < characters; i++) {
        uint32_t code_point = w_font_u32(data + map_at + 8ull * i);
        if (code_point > kCodePointLast)
            return WFontError::code_point;
        if (i > 0 && code_point <= w_font_u32(data + map_at + 8ull * (i - 1)))
            return WFontError::map_order;
        if (w_font_u32(data + map_at + 8ull * i + 4) >= glyphs)
            return WFontError::glyph_index;
    }
    for (uint64_t i = 0; i < index_count; i++) {
        if (w_font_u32(data + indices_at + 4 * i) >= vertices)
            return WFontError::vertex_index;
    }
    if (!finite_all(data + vertices_at, 2ull * vertices) ||
        !finite_all(data + bands_at, 8ull * glyphs))
        return WFontError::not_finite;

    // A name that fills all 32 bytes keeps its first 31.
    memset(image->name, 0, sizeof(image->name));
    for (uint32_t i = 0; i < sizeof(image->name) - 1 && data[i] != 0; i++)
        image->name[i] = char(data[i]);
    image->glyph_count = glyphs;
    image->character_count = characters;
    image->vertex_count = vertices;
    image->index_count = uint32_t(index_count);
    image->largest_count = largest;
    image->map = data + map_at;
    image->counts = data + counts_at;
    image->vertices = data + vertices_at;
    image->indices = data + indices_at;
    image->bands = data + bands_at;
    return WFontError::none;
}

uint32_t* w_font_image_map(const WFontImage& image)
{
    CScratch<uint32_t> map(2ull * image.character_count);
    for (uint64_t i = 0; i < 2ull * image.character_count; i++)
        map[i] = w_font_u32(image.map + 4 * i);
    return map.release();
}

WenlowFont* wenlow_font_load_pff(WenlowFont* font, const char* path)
{
    if (font == nullptr || path == nullptr)
        return nullptr;
    // Without O_NONBLOCK a FIFO that happens to match would block the open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (uint64_t(st.st_size) > kFileLimit) {
        close(fd);
        return refuse(path, "larger than 256 MB");
    }
    // Exactly the size fstat gave: a file that grows meanwhile is read no
    // further, one that shrinks is refused. Below the cap the file may still
    // be more than this process can hold, as every whole file read is.
    const uint64_t size = uint64_t(st.st_size);
    if (size > c_text_load_limit()) {
        close(fd);
        return refuse(path, c_load_failure_text(CLoadFailure::too_large));
    }
    CScratch<uint8_t> bytes(size, CMayFail{});
    if (bytes.get() == nullptr) {
        close(fd);
        return refuse(path, c_load_failure_text(CLoadFailure::too_large));
    }
    uint64_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += uint64_t(n);
    }
    close(fd);
    if (got != size)
        return refuse(path, "the file could not be read whole");

    WFontImage image;
    WFontError error = w_font_image_parse(bytes.get(), size, &image);
    if (error != WFontError::none)
        return refuse(path, w_font_error_text(error));
    return w_font_image_build(font, image, WFontAdvance::right_extents);
}
