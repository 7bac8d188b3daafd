// What the font tests share: small fonts written in the .pff layout (a
// description of glyphs and a character map, and the bytes of its file),
// the five embedded fonts in list order, and reading a glyph's triangles
// out of a checked image.
#ifndef W_TEST_FONT_H
#define W_TEST_FONT_H

#include "ui/w_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct WTestBuiltin {
    const char* name;
    WFontBytes (*bytes)();
};
constexpr WTestBuiltin w_test_builtins[] = {{"eurasia", w_font_eurasia_bytes},
                                            {"verdana", w_font_verdana_bytes},
                                            {"times", w_font_times_bytes},
                                            {"impact", w_font_impact_bytes},
                                            {"arial", w_font_arial_bytes}};
static_assert(sizeof(w_test_builtins) / sizeof(w_test_builtins[0]) == 5);

// The glyph of a code point in the image's map, 0xFFFFFFFF for none.
inline uint32_t w_test_glyph_of(const WFontImage& image, uint32_t code_point)
{
    for (uint32_t i = 0; i < image.character_count; i++) {
        if (w_font_u32(image.map + 8 * i) == code_point)
            return w_font_u32(image.map + 8 * i + 4);
    }
    return 0xFFFFFFFF;
}

// The glyph's triangles in font units: (x, y) per index, three per triangle.
inline std::vector<float> w_test_glyph_triangles(const WFontImage& image, uint32_t glyph)
{
    uint64_t offset = 0;
    for (uint32_t g = 0; g < glyph; g++)
        offset += w_font_u32(image.counts + 4 * g);
    std::vector<float> points;
    for (uint32_t i = 0; i < w_font_u32(image.counts + 4 * glyph); i++) {
        uint32_t v = w_font_u32(image.indices + 4 * (offset + i));
        points.push_back(w_font_f32(image.vertices + 8 * v));
        points.push_back(w_font_f32(image.vertices + 8 * v + 4));
    }
    return points;
}

inline bool w_test_file_write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct WTestGlyph {
    std::vector<float> vertices;   // x, y, relative to the glyph
    std::vector<uint32_t> indices; // into the glyph's own vertices
    float bands[8];
};

struct WTestFont {
    std::string name;                               // the 32 name bytes, zero-padded when shorter
    std::vector<std::pair<uint32_t, uint32_t>> map; // code point, glyph
    std::vector<WTestGlyph> glyphs;
};

inline void w_test_put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

inline void w_test_put_float(std::vector<uint8_t>& out, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    w_test_put32(out, bits);
}

// The file's bytes; glyph indices are moved to the font's vertex array.
inline std::vector<uint8_t> w_test_font_image(const WTestFont& font)
{
    std::vector<uint8_t> out(32, 0);
    memcpy(out.data(), font.name.data(), font.name.size() < 32 ? font.name.size() : 32);
    uint32_t vertex_count = 0;
    for (const WTestGlyph& g : font.glyphs)
        vertex_count += uint32_t(g.vertices.size() / 2);
    w_test_put32(out, uint32_t(font.glyphs.size()));
    w_test_put32(out, uint32_t(font.map.size()));
    w_test_put32(out, vertex_count);
    for (const auto& [code_point, glyph] : font.map) {
        w_test_put32(out, code_point);
        w_test_put32(out, glyph);
    }
    for (const WTestGlyph& g : font.glyphs)
        w_test_put32(out, uint32_t(g.indices.size()));
    for (const WTestGlyph& g : font.glyphs) {
        for (float v : g.vertices)
            w_test_put_float(out, v);
    }
    uint32_t base = 0;
    for (const WTestGlyph& g : font.glyphs) {
        for (uint32_t i : g.indices)
            w_test_put32(out, base + i);
        base += uint32_t(g.vertices.size() / 2);
    }
    for (const WTestGlyph& g : font.glyphs) {
        for (float b : g.bands)
            w_test_put_float(out, b);
    }
    return out;
}

// Three glyphs: a square of two triangles, a triangle whose first left
// extent lies beyond every right one, and an empty glyph whose right
// extents are all negative. 'A' and 'C' share the square.
inline WTestFont w_test_font_small(const char* name = "small")
{
    WTestFont font;
    font.name = name;
    font.glyphs = {
        {{0.1f, 0.0f, 0.9f, 0.0f, 0.9f, 0.9f, 0.1f, 0.9f},
         {0, 1, 2, 0, 2, 3},
         {0.0f, 0.0f, 0.1f, 0.9f, 0.1f, 0.9f, 0.0f, 0.0f}},
        {{0.0f, -0.2f, 0.5f, -0.2f, 0.25f, 1.2f},
         {0, 1, 2},
         {3.0f, 0.3f, 0.1f, 0.4f, 0.05f, 0.45f, 0.0f, 0.5f}},
        {{}, {}, {-0.5f, -0.25f, -0.5f, -0.3f, -0.5f, -0.4f, -0.5f, -0.45f}},
    };
    font.map = {{'A', 0}, {'B', 1}, {'C', 0}, {'a', 2}};
    return font;
}

#endif
