// Text drawing and layout: UTF-8 text turned into glyph meshes on screen,
// and the layout questions widgets ask (how wide a line is, which character
// lies under a position, where a line breaks, how a block wraps), plus the
// edit fields' shared steps (replacing a range, the caret and selection, the
// pointer as a cursor position).
//
// Every walk goes through one pen advance. The pen starts at -spacing and is
// in font units: a glyph is pushed right until, in each of the four bands,
// its left extent lies at least spacing to the right of the previous glyph's
// right extent; a character without a glyph (controls, the space, anything
// the font lacks) counts as one font unit plus the extra, after the previous
// glyph's advance. Positions are byte offsets and always fall on character
// boundaries; a line of a wrapped block always takes at least one character.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

DravelShader* wenlow_text_shader = nullptr;
WTextBatchLog w_text_batch_log = {};

namespace {

constexpr uint32_t kBatch = 1024;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr float kNoWidthLimit = 10000000.0f;

DravelUniformHandle color_handle = DRAVEL_UNIFORM_NONE;
uint32_t pos_offset = 0; // of `pos` in the per-glyph block
DravelSection** batch_sections = nullptr;
uint8_t* batch_slices = nullptr;

const char* const kVertex =
    "attribute vec2 vertex;\n"
    "uniform block{\n"
    "\tvec2 pos;\n"
    "};\n"
    "uniform mat4 ModelViewProjectionMatrix;\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex + pos, 0.0, 1.0);\n"
    "}\n";
const char* const kFragment = "uniform vec4 color;\n"
                              "void main()\n"
                              "{\n"
                              "\tgl_FragColor = color;\n"
                              "}\n";

const WenlowFont* font_or_default(const WenlowFont* font)
{
    if (font != nullptr)
        return font;
    if (wenlow_fonts == nullptr || wenlow_font_default >= wenlow_font_count)
        return nullptr;
    return &wenlow_fonts[wenlow_font_default];
}

// The pen walk shared by every measuring and drawing function.
struct Pen {
    const WenlowFont* font;
    float spacing;
    float space_width; // 1 + spacing + extra / size: a character without a glyph
    const WenlowGlyph* previous;
    float x;

    Pen(const WenlowFont* f, float size, float spacing_, float space_extra)
        : font(f), spacing(spacing_),
          space_width(1.0f + spacing_ + (size != 0.0f ? space_extra / size : 0.0f)),
          previous(nullptr), x(-spacing_)
    {
    }
    // The pen increment the glyph (NULL: none) would cause.
    float step(const WenlowGlyph* g) const
    {
        if (g == nullptr)
            return (previous != nullptr ? previous->advance : 0.0f) + space_width;
        float kern = 0.0f;
        if (previous != nullptr) {
            kern = previous->bands[1] - g->bands[0];
            for (int b = 1; b < 4; b++) {
                float d = previous->bands[2 * b + 1] - g->bands[2 * b];
                kern = d > kern ? d : kern;
            }
        }
        return spacing + kern;
    }
    void take(const WenlowGlyph* g, float increment)
    {
        x += increment;
        previous = g;
    }
    float end() const { return x + (previous != nullptr ? previous->advance : 0.0f); }
};

// One character at the offset: its glyph (or NULL) and the offset after it.
const WenlowGlyph* character(const WenlowFont* font, const char* text, uint32_t* position)
{
    uint32_t code = c_text_utf8_decode(text, position);
    return wenlow_font_glyph_find(font, code);
}

void batch_draw(const WenlowFont* font, uint32_t count)
{
    if (count == 0)
        return;
    d_buffer_draw_list(font->buffer, batch_sections, batch_slices, count);
    if (w_text_batch_log.count < W_TEXT_BATCH_LOG)
        w_text_batch_log.sizes[w_text_batch_log.count] = count;
    w_text_batch_log.count++;
}

// ---- Wrapped blocks

struct LinePart {
    uint32_t span;
    uint32_t start;
    uint32_t end;
};

// One laid-out line of a block.
struct Line {
    uint32_t start;
    uint32_t end;
    float remaining;   // width left over, caller units
    float y;           // baseline offset
    float space_extra; // per space when justified
    float x_offset;    // from the alignment
    uint32_t part_count;
    LinePart* parts;
};

uint32_t span_end(uint32_t span_count, const WenlowTextSpan* spans, uint32_t s)
{
    return s + 1 < span_count ? spans[s + 1].start : kNoLimit;
}

uint32_t span_at(uint32_t span_count, const WenlowTextSpan* spans, uint32_t offset)
{
    uint32_t s = 0;
    while (s + 1 < span_count && spans[s + 1].start <= offset)
        s++;
    return s;
}

// Lays out the block line by line, calling visit(line) for every line that
// fits in the height; returns the offset reached (the start of the first
// line that no longer fits). Alignment 3 justifies, as block sizes are
// measured.
template <typename Visit>
uint32_t block_layout(float width, float height, float line_factor, uint32_t alignment,
                      const char* text, uint32_t span_count, const WenlowTextSpan* spans,
                      Visit visit)
{
    if (text == nullptr || span_count == 0 || spans == nullptr)
        return 0;
    const uint32_t length = uint32_t(strlen(text));
    CScratch<LinePart> parts(span_count);
    uint32_t offset = 0;
    float y = 0.0f;
    while (offset < length) {
        uint32_t first_span = span_at(span_count, spans, offset);
        const WenlowFont* first_font = font_or_default(spans[first_span].font);
        if (first_font == nullptr)
            return offset;
        // A line never starts with a space.
        uint32_t after = offset;
        if (character(first_font, text, &after) == nullptr) {
            offset = after;
            if (offset >= length)
                break;
            first_span = span_at(span_count, spans, offset);
            first_font = font_or_default(spans[first_span].font);
            if (first_font == nullptr)
                return offset;
        }
        Line line = {};
        line.start = offset;
        line.end = offset;
        line.remaining = width;
        line.parts = parts.get();
        float line_height = spans[first_span].size;
        uint32_t spaces = 0;
        for (uint32_t s = first_span; s < span_count; s++) {
            const WenlowTextSpan& span = spans[s];
            uint32_t limit = span_end(span_count, spans, s);
            uint32_t left = limit == kNoLimit ? kNoLimit : limit - line.end;
            float used = 0.0f;
            uint32_t taken = wenlow_text_line_fit(span.font, &used, &spaces, span.size,
                                                  span.spacing, text + line.end, line.remaining,
                                                  left);
            line.parts[line.part_count++] = {s, line.end, line.end + taken};
            line.end += taken;
            line.remaining -= used * span.size;
            line_height = span.size > line_height ? span.size : line_height;
            bool span_done = (limit != kNoLimit && line.end >= limit) || line.end >= length;
            if (!span_done || line.end >= length)
                break;
        }
        // A character wider than the whole block still takes a line of its
        // own: without this the layout would find the same line for ever.
        if (line.end == line.start) {
            uint32_t next = line.start;
            c_text_utf8_decode(text, &next);
            uint32_t position = next - line.start;
            const WenlowTextSpan& span = spans[first_span];
            float w = wenlow_text_line_length(span.font, span.size, span.spacing, 0.0f,
                                              text + line.start, &position, kNoWidthLimit);
            line.part_count = 1;
            line.parts[0] = {first_span, line.start, next};
            line.end = next;
            line.remaining = width - w;
        }
        // The space the line breaks at is counted but not drawn.
        uint32_t justify = spaces;
        if (text[line.end] != 0 && justify > 0) {
            uint32_t at = line.end;
            if (character(first_font, text, &at) == nullptr)
                justify--;
        }
        y -= line_height * line_factor;
        if (y < -height)
            return line.start;
        line.y = y;
        bool last_line = line.end >= length;
        if (alignment == 3 && !last_line && justify > 0)
            line.space_extra = line.remaining / float(justify);
        if (alignment == 2)
            line.x_offset = line.remaining * 0.5f;
        else if (alignment != 0 && alignment != 3)
            line.x_offset = line.remaining;
        visit(line);
        offset = line.end;
    }
    return offset;
}

// Steps the scroll offset one character towards the selection end.
void scroll_follow(const char* text, uint32_t* scroll, uint32_t selection_end, uint32_t visible)
{
    if (selection_end < *scroll) {
        *scroll = w_text_previous(text, *scroll);
        return;
    }
    uint64_t length = strlen(text);
    if (selection_end > uint64_t(*scroll) + visible && uint64_t(*scroll) + visible < length)
        *scroll = w_text_next(text, *scroll);
}

} // namespace

uint32_t w_text_next(const char* text, uint32_t position)
{
    if (text[position] == 0)
        return position;
    c_text_utf8_decode(text, &position);
    return position;
}

uint32_t w_text_previous(const char* text, uint32_t position)
{
    if (position == 0)
        return 0;
    // Back over continuation bytes (10xxxxxx) to the byte that leads the
    // character; at most the five a six-byte sequence carries.
    uint32_t p = position - 1;
    for (uint32_t k = 0; k < 5 && p > 0 && (uint8_t(text[p]) & 0xC0) == 0x80; k++)
        p--;
    return p;
}

void wenlow_text_shader_init()
{
    if (wenlow_text_shader != nullptr)
        return;
    char log[2000] = {};
    const char* texts[2] = {kVertex, kFragment};
    const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    wenlow_text_shader = d_shader_create(log, sizeof(log), texts, stages, 2, "color font");
    d_shader_state_blend_set(wenlow_text_shader, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (log[0] != 0)
        printf("%s", log);
    color_handle = d_shader_uniform_location(wenlow_text_shader, "color");
    for (uint32_t i = 0; i < wenlow_text_shader->uniform_count; i++) {
        const DravelDeclaration& u = wenlow_text_shader->uniforms[i];
        if (strcmp(u.name, "pos") == 0)
            pos_offset = u.offset;
    }
}

float wenlow_text_line_draw(const WenlowFont* font, float x, float y, float size, float spacing,
                            float space_extra, const char* text, float r, float g, float b,
                            float a, uint32_t max_bytes)
{
    font = font_or_default(font);
    if (text == nullptr || text[0] == 0 || font == nullptr || wenlow_text_shader == nullptr)
        return 0.0f;
    DravelShader* shader = wenlow_text_shader;
    uint32_t slice = shader->block_count > 0 ? shader->blocks[0].size : 0;
    if (batch_sections == nullptr) {
        batch_sections = static_cast<DravelSection**>(
            c_mem_malloc(kBatch * sizeof(DravelSection*), __FILE__, __LINE__));
        batch_slices =
            static_cast<uint8_t*>(c_mem_malloc(uint64_t(kBatch) * slice, __FILE__, __LINE__));
        memset(batch_slices, 0, uint64_t(kBatch) * slice);
    }
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, x, y, 0.0f);
    d_matrix_scale(nullptr, size, size, 1.0f);
    d_shader_set(shader);
    d_shader_vec4_set(shader, color_handle, r, g, b, a);
    Pen pen(font, size, spacing, space_extra);
    uint32_t count = 0;
    for (uint32_t p = 0; text[p] != 0 && p < max_bytes;) {
        const WenlowGlyph* glyph = character(font, text, &p);
        pen.take(glyph, pen.step(glyph));
        // A glyph without triangles never enters the batch.
        if (glyph == nullptr || glyph->section == nullptr)
            continue;
        batch_sections[count] = glyph->section;
        const float at[2] = {pen.x, 0.0f};
        memcpy(batch_slices + uint64_t(count) * slice + pos_offset, at, sizeof(at));
        if (++count == kBatch) {
            batch_draw(font, count);
            count = 0;
        }
    }
    batch_draw(font, count);
    d_matrix_pop(nullptr);
    return pen.end() * size;
}

float wenlow_text_line_draw_default(float x, float y, float size, float spacing, const char* text,
                                    float r, float g, float b, float a, uint32_t max_bytes)
{
    return wenlow_text_line_draw(nullptr, x, y, size, spacing, 0.0f, text, r, g, b, a,
                                 max_bytes);
}

float wenlow_text_line_length(const WenlowFont* font, float size, float spacing,
                              float space_extra, const char* text, uint32_t* position,
                              float x_limit)
{
    font = font_or_default(font);
    if (text == nullptr || text[0] == 0 || font == nullptr) {
        *position = 0;
        return 0.0f;
    }
    Pen pen(font, size, spacing, space_extra);
    float limit = (size != 0.0f ? x_limit / size : kNoWidthLimit) - spacing;
    uint32_t p = 0;
    while (text[p] != 0 && p < *position) {
        uint32_t next = p;
        const WenlowGlyph* glyph = character(font, text, &next);
        float increment = pen.step(glyph);
        // Stop before the character whose half advance crosses the limit:
        // the boundary nearest to the limit.
        if (pen.x + increment * 0.5f > limit) {
            *position = p;
            return pen.x * size;
        }
        pen.take(glyph, increment);
        p = next;
    }
    *position = p;
    return pen.end() * size;
}

uint32_t wenlow_text_line_fit(const WenlowFont* font, float* out_width, uint32_t* space_count,
                              float size, float spacing, const char* text, float width,
                              uint32_t end)
{
    font = font_or_default(font);
    if (text == nullptr || text[0] == 0 || font == nullptr)
        return 0;
    float limit = size != 0.0f ? width / size : kNoWidthLimit;
    Pen pen(font, size, spacing, 0.0f);
    uint32_t spaces = 0;
    uint32_t last_break = 0;
    float break_width = 0.0f;
    uint32_t p = 0;
    while (text[p] != 0 && p < end) {
        uint32_t next = p;
        const WenlowGlyph* glyph = character(font, text, &next);
        float increment = pen.step(glyph);
        if (glyph == nullptr) {
            spaces++;
            last_break = p;
            break_width = pen.end();
        } else if (pen.x + increment + glyph->advance > limit) {
            *space_count += spaces;
            if (*space_count != 0) {
                *out_width = break_width;
                return last_break;
            }
            *out_width = pen.x;
            return p;
        }
        pen.take(glyph, increment);
        p = next;
    }
    *space_count += spaces;
    *out_width = pen.x + spacing + (pen.previous != nullptr ? pen.previous->advance : 1.0f);
    return p;
}

uint32_t wenlow_text_block_draw(float x, float y, float width, float height, float line_factor,
                                uint32_t alignment, const char* text, uint32_t span_count,
                                const WenlowTextSpan* spans)
{
    return block_layout(width, height, line_factor, alignment, text, span_count, spans,
                        [&](const Line& line) {
                            float x_offset = line.x_offset;
                            for (uint32_t i = 0; i < line.part_count; i++) {
                                const LinePart& part = line.parts[i];
                                const WenlowTextSpan& s = spans[part.span];
                                x_offset += wenlow_text_line_draw(
                                    s.font, x + x_offset, y + line.y, s.size, s.spacing,
                                    line.space_extra, text + part.start, s.r, s.g, s.b, s.a,
                                    part.end - part.start);
                            }
                        });
}

bool wenlow_text_block_size(float* out, float x, float y, float width, float height,
                            float line_factor, const char* text, uint32_t span_count,
                            const WenlowTextSpan* spans, uint32_t position)
{
    out[0] = x;
    out[1] = y;
    bool found = false;
    block_layout(width, height, line_factor, 3, text, span_count, spans, [&](const Line& line) {
        if (found)
            return;
        out[1] = y + line.y;
        if (position > line.end) {
            out[0] = x + line.remaining;
            return;
        }
        // The width of the line's text up to the position.
        float w = 0.0f;
        for (uint32_t i = 0; i < line.part_count; i++) {
            const LinePart& part = line.parts[i];
            const WenlowTextSpan& s = spans[part.span];
            uint32_t stop = position < part.end ? position : part.end;
            if (stop <= part.start)
                break;
            uint32_t bytes = stop - part.start;
            w += wenlow_text_line_length(s.font, s.size, s.spacing, line.space_extra,
                                         text + part.start, &bytes, kNoWidthLimit);
        }
        out[0] = x + w;
        found = true;
    });
    return found;
}

bool wenlow_text_replace(char* buffer, uint32_t capacity, uint32_t start, uint32_t end,
                         const char* insert)
{
    if (end < start) {
        uint32_t t = start;
        start = end;
        end = t;
    }
    uint64_t length = strlen(buffer);
    // A range beyond the text ends at the text's end.
    start = start > length ? uint32_t(length) : start;
    end = end > length ? uint32_t(length) : end;
    uint64_t add = insert != nullptr ? strlen(insert) : 0;
    uint64_t new_length = length - (end - start) + add;
    if (new_length > capacity)
        return false;
    memmove(buffer + start + add, buffer + end, length - end + 1);
    if (add > 0)
        memcpy(buffer + start, insert, add);
    return true;
}

void wenlow_text_edit_cursor_draw(KestrunInputState* input, float x, float y, float size,
                                  float spacing, float length, const char* text, uint32_t* scroll,
                                  uint32_t cursor, uint32_t selection_end, uint32_t visible)
{
    const float s = size;
    auto width_to = [&](uint32_t offset) {
        if (offset <= *scroll)
            return 0.0f;
        uint32_t bytes = offset - *scroll;
        return wenlow_text_line_length(nullptr, size, spacing, 0.0f, text + *scroll, &bytes,
                                       kNoWidthLimit);
    };
    float caret = x + width_to(cursor);
    if (cursor == selection_end) {
        wenlow_background_old_invert_rect(caret - 0.1f * s, y - 0.6f * s, caret + 0.1f * s,
                                          y - 0.5f * s, caret + 0.1f * s, y + 1.6f * s,
                                          caret - 0.1f * s, y + 1.5f * s);
    } else {
        float end = selection_end > *scroll + visible ? x + length : x + width_to(selection_end);
        float middle = (caret + end) * 0.5f;
        wenlow_background_old_quad_add(input, caret, y - 0.5f * s, 0, middle, y - 0.7f * s, 0,
                                       middle, y + 1.9f * s, 0, caret, y + 1.7f * s, 0, 0, 0, 1,
                                       0, 0, 0, 0.3f);
        wenlow_background_old_quad_add(input, middle, y - 0.7f * s, 0, end, y - 0.5f * s, 0, end,
                                       y + 1.7f * s, 0, middle, y + 1.9f * s, 0, 0, 0, 1, 0, 0,
                                       0, 0.3f);
        const float centre[3] = {0, 0, 0};
        wenlow_background_old_flush(input, centre, 1.0f);
    }
    scroll_follow(text, scroll, selection_end, visible);
}

void wenlow_text_edit_cursor_from_pointer(float size, float spacing, float length,
                                          const char* text, uint32_t* scroll, uint32_t* cursor,
                                          uint32_t* selection_end, bool button_down,
                                          bool was_down, float pointer_x)
{
    if (!button_down)
        return;
    uint32_t visible = kNoLimit;
    wenlow_text_line_length(nullptr, size, spacing, 0.0f, text + *scroll, &visible,
                            length - size);
    uint32_t hit = kNoLimit;
    wenlow_text_line_length(nullptr, size, spacing, 0.0f, text + *scroll, &hit,
                            pointer_x - size);
    *selection_end = *scroll + hit;
    if (!was_down)
        *cursor = *selection_end;
    scroll_follow(text, scroll, *selection_end, visible);
}
