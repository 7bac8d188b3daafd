// Fonts: the process-wide font list, the code-point range tree that maps a
// character to its glyph, and the loading steps that built-in fonts and
// .pff files share.
//
// A loaded font keeps everything in one rendering buffer: one vertex
// section with all its outline points (x, y) and one reference section per
// glyph with that glyph's triangles, so a whole line of text draws from one
// buffer. Each character of the map holds its own copy of its glyph's
// record, so that a lookup ends in one array access after the walk down
// the tree.
//
// The range tree is an implicit binary tree over the runs of consecutive
// code points of the map: node 0 is the root, node n has the children
// 2n + 1 and 2n + 2, and the leaves (the last B nodes, B the smallest power
// of two above the run count) hold the runs left to right, then fillers
// that start and end one past the last code point. An inner node spans
// from its left child's first to its right child's end. The root begins at
// 33 at the earliest, so controls and the space never have a glyph; the
// text layout draws every character without one as a space.
//
// Fonts are made once at start-up, with the GL context current, and live
// until the process ends.
#include "ui/w_internal.h"

#include "base/c_base.h"
#include "services/o_services.h"

#include <cstdio>
#include <cstring>

WenlowFont* wenlow_fonts = nullptr;
uint32_t wenlow_font_count = 0;
uint32_t wenlow_font_default = 0;

namespace {

constexpr uint32_t kListGrowth = 16;
// Code points below this never have a glyph.
constexpr uint32_t kFirstDrawn = 33;
// o_path_search hands back names of up to 1023 bytes.
constexpr uint32_t kNameBuffer = 1024;

uint32_t list_capacity = 0;

void list_grow()
{
    list_capacity += kListGrowth;
    wenlow_fonts = static_cast<WenlowFont*>(c_mem_realloc(
        wenlow_fonts, uint64_t(list_capacity) * sizeof(WenlowFont), __FILE__, __LINE__));
}

} // namespace

WenlowFont* w_font_image_build(WenlowFont* font, const WFontImage& image, WFontAdvance advance)
{
    memcpy(font->name, image.name, sizeof(font->name));
    const DravelAttributeType types[1] = {DravelAttributeType::float32};
    const uint32_t components[1] = {2};
    font->buffer = d_buffer_create(image.vertex_count, types, components, 1, image.index_count);
    DravelSection* vertex_section =
        d_buffer_section_allocate(font->buffer, DravelPoolKind::vertices, image.vertex_count);
    {
        CScratch<float> vertices(2ull * image.vertex_count);
        for (uint64_t i = 0; i < 2ull * image.vertex_count; i++)
            vertices[i] = w_font_f32(image.vertices + 4 * i);
        d_buffer_vertex_set(font->buffer, vertex_section, vertices.get(), 0, image.vertex_count);
    }

    // One record per glyph first; the characters copy them below.
    CScratch<WenlowGlyph> glyphs(image.glyph_count);
    CScratch<uint32_t> indices(image.largest_count);
    uint64_t offset = 0;
    for (uint32_t g = 0; g < image.glyph_count; g++) {
        uint32_t count = w_font_u32(image.counts + 4ull * g);
        for (uint32_t i = 0; i < count; i++)
            indices[i] = w_font_u32(image.indices + 4 * (offset + i));
        WenlowGlyph& glyph = glyphs[g];
        glyph.section = d_buffer_section_allocate(font->buffer, DravelPoolKind::references, count);
        d_buffer_reference_set(font->buffer, glyph.section, vertex_section, indices.get(), count);
        offset += count;

        const uint8_t* bands = image.bands + 32ull * g;
        for (uint32_t b = 0; b < 8; b++)
            glyph.bands[b] = w_font_f32(bands + 4 * b);
        float largest = advance == WFontAdvance::all_bands ? 0.0f : glyph.bands[1];
        for (uint32_t b = 0; b < 8; b++) {
            if ((advance == WFontAdvance::all_bands || b % 2 == 1) && glyph.bands[b] > largest)
                largest = glyph.bands[b];
        }
        glyph.advance = largest;
    }

    uint32_t* map = w_font_image_map(image);
    font->glyphs = static_cast<WenlowGlyph*>(
        c_mem_malloc(uint64_t(image.character_count) * sizeof(WenlowGlyph), __FILE__, __LINE__));
    for (uint32_t i = 0; i < image.character_count; i++)
        font->glyphs[i] = glyphs[map[2 * i + 1]];
    font->character_count = image.character_count;
    wenlow_font_ranges_build(font, map, image.character_count);
    c_mem_free(map, __FILE__, __LINE__);
    return font;
}

void w_font_builtin_load(WenlowFont* font, WFontBytes bytes, const char* label)
{
    WFontImage image;
    WFontError error = w_font_image_parse(bytes.data, bytes.size, &image);
    if (error != WFontError::none) {
        printf("Wenlow ERROR: the built-in font %s is damaged: %s\n", label,
               w_font_error_text(error));
        c_fatal_exit();
    }
    w_font_image_build(font, image, WFontAdvance::all_bands);
}

void wenlow_font_ranges_build(WenlowFont* font, const uint32_t* map, uint32_t character_count)
{
    uint32_t runs = character_count > 0 ? 1 : 0;
    for (uint32_t i = 1; i < character_count; i++)
        runs += map[2 * i] != map[2 * (i - 1)] + 1 ? 1 : 0;
    uint64_t leaves = 1;
    while (leaves <= runs)
        leaves *= 2;
    const uint64_t node_count = 2 * leaves - 1;
    WenlowGlyphRange* nodes = static_cast<WenlowGlyphRange*>(
        c_mem_malloc(node_count * sizeof(WenlowGlyphRange), __FILE__, __LINE__));

    // Leaves: one run each, then fillers one past the last code point.
    const uint32_t past_last = character_count > 0 ? map[2 * (character_count - 1)] + 1 : 0;
    uint64_t leaf = leaves - 1;
    for (uint32_t i = 0; i < character_count; i++) {
        if (i == 0 || map[2 * i] != map[2 * (i - 1)] + 1)
            nodes[leaf++] = {map[2 * i], map[2 * i] + 1, i};
        else
            nodes[leaf - 1].end = map[2 * i] + 1;
    }
    for (; leaf < node_count; leaf++)
        nodes[leaf] = {past_last, past_last, 0};
    // Children lie above their parent, so a walk down the indices finishes
    // every child before its parent.
    for (uint64_t n = leaves - 1; n-- > 0;)
        nodes[n] = {nodes[2 * n + 1].first, nodes[2 * n + 2].end, WENLOW_GLYPH_INNER};
    if (nodes[0].first < kFirstDrawn)
        nodes[0].first = kFirstDrawn;
    font->ranges = nodes;
    font->range_count = uint32_t(node_count);
}

const WenlowGlyph* wenlow_font_glyph_find(const WenlowFont* font, uint32_t code_point)
{
    const WenlowGlyphRange* nodes = font->ranges;
    if (nodes == nullptr || font->range_count == 0)
        return nullptr;
    if (code_point < nodes[0].first || code_point >= nodes[0].end)
        return nullptr;
    uint32_t n = 0;
    while (nodes[n].first_character == WENLOW_GLYPH_INNER) {
        const WenlowGlyphRange& left = nodes[2 * n + 1];
        const WenlowGlyphRange& right = nodes[2 * n + 2];
        if (code_point < left.end)
            n = 2 * n + 1;
        else if (code_point < right.first)
            return nullptr; // between two runs
        else
            n = 2 * n + 2;
    }
    return &font->glyphs[nodes[n].first_character + (code_point - nodes[n].first)];
}

void wenlow_font_list_init()
{
    if (wenlow_fonts != nullptr)
        return;
    list_grow();
    void (*const builtins[])(WenlowFont*) = {wenlow_font_eurasia_load, wenlow_font_verdana_load,
                                             wenlow_font_times_load, wenlow_font_impact_load,
                                             wenlow_font_arial_load};
    for (auto load : builtins)
        load(&wenlow_fonts[wenlow_font_count++]);
    // Every entry whose name holds ".pff" anywhere (x.pff.old too); a file
    // that does not load leaves its record to the next one.
    char name[kNameBuffer];
    for (int32_t n = 0; o_path_search(".pff", n, name, sizeof(name)); n++) {
        if (wenlow_font_count == list_capacity)
            list_grow();
        if (wenlow_font_load_pff(&wenlow_fonts[wenlow_font_count], name) != nullptr)
            wenlow_font_count++;
    }
    wenlow_font_default = 0;
}

void w_font_list_free()
{
    for (uint32_t i = 0; i < wenlow_font_count; i++) {
        d_buffer_free(wenlow_fonts[i].buffer);
        c_mem_free(wenlow_fonts[i].ranges, __FILE__, __LINE__);
        c_mem_free(wenlow_fonts[i].glyphs, __FILE__, __LINE__);
    }
    c_mem_free(wenlow_fonts, __FILE__, __LINE__);
    wenlow_fonts = nullptr;
    wenlow_font_count = 0;
    list_capacity = 0;
}
