// Line and circle batches: soft glowing strokes drawn by geometry shaders.
//
// A set collects segments (two WenlowLineVertex each) and arcs (one
// WenlowCircle each). The Expand shader turns every segment into a strip of
// eight vertices facing the eye, the Circle shader every arc into one strip
// of 2c vertices sampled at c angles, c chosen so that 2c fits the context's
// limit on geometry output. Both fade their strips towards the edges and,
// away from the focus plane at "distance" in front of the eye, widen and
// dim them; arcs also carry light from the streak texture made here at
// start-up, whose row the draw picks through "time".
//
// A retained set grows its arrays while it is filled and turns them into
// buffers of exactly that many vertices at its first draw; later additions
// overwrite the buffer from its start and never extend it. The immediate
// set (NULL) has buffers of fixed size made at start-up; it draws and
// empties itself when one of them is full and whenever wenlow_lines_draw
// is called for it, so after any call it holds at most one batch.
//
// Everything here runs on the main thread after d_init; the streak image
// and the shader texts are also made without GL for the tests.
#include "ui/w_internal.h"

#include "base/c_base.h"
#include "render/d_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

WenlowLines* wenlow_lines_immediate = nullptr;
uint32_t wenlow_lines_streak_texture = 0;
float wenlow_lines_color_space[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
float wenlow_lines_color_space_multiplier = 1.0f;
float wenlow_lines_appear = 1.0f;
float wenlow_lines_streak_speed = 0.0f;
float wenlow_lines_streak_offset = 0.0f;
float wenlow_lines_scroll_speed = 0.0f;

DravelShader* w_lines_expand_shader = nullptr;
DravelShader* w_lines_circle_shader = nullptr;
uint32_t w_lines_arc_samples = 0;

namespace {

constexpr uint32_t kLineGrowthMin = 256;  // vertices: a new set starts with 512
constexpr uint32_t kCircleGrowthMin = 64; // a new set starts with 128
// Beyond this a doubled capacity would no longer fit 32 bits.
constexpr uint32_t kCapacityMax = 0x7FFFFFFFu;
constexpr float kRadiusMin = 0.00001f;
constexpr uint32_t kStreakTextureSize = 1024;
// The streak image is size^2 RGBA floats; larger ones are refused.
constexpr uint32_t kStreakSizeMax = 8192;
constexpr uint32_t kTextureFormatRgba32f = 11;
constexpr float kPi = 3.141592653f;
constexpr float kSplatWidthMax = 16777216.0f;

constexpr DravelAttributeType kF32 = DravelAttributeType::float32;
constexpr DravelAttributeType kLineTypes[2] = {kF32, kF32};
constexpr uint32_t kLineComponents[2] = {4, 4}; // "vertex", "color"
constexpr DravelAttributeType kCircleTypes[6] = {kF32, kF32, kF32, kF32, kF32, kF32};
// "center", "vector", "normal", "color_start", "color_end", "mapping"
constexpr uint32_t kCircleComponents[6] = {4, 4, 4, 4, 4, 2};
static_assert(sizeof(WenlowLineVertex) == 32 && sizeof(WenlowCircle) == 88);

// ---- Shader texts

// Segments: the vertex stage moves both ends to eye space, the geometry
// stage widens the segment across the view ray at its ends and adds a cap
// beyond each end; uv.y runs across the stroke, uv.z and uv.w fade the caps.
constexpr const char* kExpandVertex =
    "attribute vec4 vertex;\n"
    "attribute vec4 color;\n"
    "uniform mat4 ModelViewMatrix;\n"
    "uniform vec4 base_color;\n"
    "uniform float distance;\n"
    "uniform float scroll;\n"
    "varying vec4 line_color;\n"
    "varying float line_u;\n"
    "void main()\n"
    "{\n"
    "\tvec4 position = ModelViewMatrix * vec4(vertex.xyz, 1.0);\n"
    "\tline_color = color * base_color;\n"
    "\tline_u = scroll + length(position.xyz) / distance;\n"
    "\tgl_Position = position;\n"
    "}\n";

constexpr const char* kExpandGeometry =
    "layout(lines) in;\n"
    "layout(triangle_strip, max_vertices = 8) out;\n"
    "uniform mat4 ProjectionMatrix;\n"
    "uniform float distance;\n"
    "uniform float resolution;\n"
    "varying vec4 line_color;\n"
    "varying float line_u;\n"
    "varying vec4 stroke_color;\n"
    "varying vec4 stroke_uv;\n"
    "varying float stroke_u;\n"
    "varying float stroke_depth;\n"
    "void stroke_corner(vec3 p, vec4 uv, int end, float depth)\n"
    "{\n"
    "\tstroke_color = line_color[end];\n"
    "\tstroke_uv = uv;\n"
    "\tstroke_u = line_u[end];\n"
    "\tstroke_depth = depth;\n"
    "\tgl_Position = ProjectionMatrix * vec4(p, 1.0);\n"
    "\tEmitVertex();\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tvec3 p0 = gl_in[0].gl_Position.xyz;\n"
    "\tvec3 p1 = gl_in[1].gl_Position.xyz;\n"
    "\tfloat depth0 = 0.4 * (p0.z / distance + 1.0);\n"
    "\tfloat depth1 = 0.4 * (p1.z / distance + 1.0);\n"
    "\tfloat scale = max(abs(depth0), abs(depth1)) + 0.05;\n"
    "\tvec3 along = normalize(p0 - p1);\n"
    "\tvec3 side = normalize(cross(normalize(p0), along)) * resolution * distance * scale;\n"
    "\tvec3 cap = along * 0.02 * scale;\n"
    "\tfloat d = 0.5 + 0.5 * length(p0 - p1) / (resolution * scale);\n"
    "\tstroke_corner(p0 + side + cap, vec4(scale, scale, 0.0, d), 0, depth0);\n"
    "\tstroke_corner(p0 - side + cap, vec4(scale, -scale, 0.0, d), 0, depth0);\n"
    "\tstroke_corner(p0 + side, vec4(0.0, scale, 0.5, d), 0, depth0);\n"
    "\tstroke_corner(p0 - side, vec4(0.0, -scale, 0.5, d), 0, depth0);\n"
    "\tstroke_corner(p1 + side, vec4(0.0, scale, d, 0.5), 1, depth1);\n"
    "\tstroke_corner(p1 - side, vec4(0.0, -scale, d, 0.5), 1, depth1);\n"
    "\tstroke_corner(p1 + side - cap, vec4(-scale, scale, d, 0.0), 1, depth1);\n"
    "\tstroke_corner(p1 - side - cap, vec4(-scale, -scale, d, 0.0), 1, depth1);\n"
    "\tEndPrimitive();\n"
    "}\n";

// The segments take no light from the texture: it counts as 0.5 everywhere.
constexpr const char* kExpandFragment =
    "uniform sampler2D image;\n"
    "uniform float time;\n"
    "uniform mat3 color_space;\n"
    "varying vec4 stroke_color;\n"
    "varying vec4 stroke_uv;\n"
    "varying float stroke_u;\n"
    "varying float stroke_depth;\n"
    "void main()\n"
    "{\n"
    "\tfloat f = abs(stroke_depth) + 0.05;\n"
    "\tfloat e = min(abs(stroke_uv.y), f) / f;\n"
    "\te = 1.0 - e * e * (3.0 - 2.0 * e);\n"
    "\tfloat h = 1.0 / (1.0 + 4.0 * f);\n"
    "\th = h * h;\n"
    "\tvec4 t = vec4(0.5);\n"
    "\tfloat fade = min(min(stroke_uv.z, stroke_uv.w), 1.0);\n"
    "\tgl_FragColor = fade * e * e * h * h * max(t.a * stroke_color, vec4(t.rgb * color_space, "
    "stroke_color.a));\n"
    "}\n";

// Arcs: the vertex stage prepares the arc in eye space (centre, the radius
// vectors of angle 0 and a quarter turn on, colour, angle and texture
// position with their steps per sample); the geometry stage walks c samples.
// The one number, the step divisor c - 1, goes in through "%f".
constexpr const char* kCircleVertexFormat =
    "attribute vec4 center;\n"
    "attribute vec4 vector;\n"
    "attribute vec4 normal;\n"
    "attribute vec4 color_start;\n"
    "attribute vec4 color_end;\n"
    "attribute vec2 mapping;\n"
    "uniform mat4 ModelViewMatrix;\n"
    "uniform vec4 base_color;\n"
    "uniform float scroll;\n"
    "varying vec4 arc_center;\n"
    "varying vec4 arc_cosine;\n"
    "varying vec4 arc_sine;\n"
    "varying vec4 arc_color;\n"
    "varying vec4 arc_color_step;\n"
    "varying vec4 arc_steps;\n"
    "void main()\n"
    "{\n"
    "\tfloat steps = %f;\n"
    "\tvec3 n = normalize(normal.xyz);\n"
    "\tvec3 v = normalize(vector.xyz - n * dot(vector.xyz, n));\n"
    "\tarc_center = ModelViewMatrix * vec4(center.xyz, 1.0);\n"
    "\tarc_cosine = ModelViewMatrix * vec4(v * center.w, 0.0);\n"
    "\tarc_sine = ModelViewMatrix * vec4(cross(v, n) * center.w, 0.0);\n"
    "\tarc_color = color_start * base_color;\n"
    "\tarc_color_step = (color_end - color_start) / steps * base_color;\n"
    "\tarc_steps = vec4(vector.w * 6.283185307, 6.283185307 * normal.w / steps, mapping.x + "
    "scroll, mapping.y / steps);\n"
    "\tgl_Position = arc_center;\n"
    "}\n";

// Two numbers through "%u": the strip's 2c vertices and the c samples.
// Each sample is widened along the side at its own point, from the chord
// between its neighbours; the first sample looks one step back for that.
constexpr const char* kCircleGeometryFormat =
    "layout(points) in;\n"
    "layout(triangle_strip, max_vertices = %u) out;\n"
    "uniform mat4 ProjectionMatrix;\n"
    "uniform float distance;\n"
    "uniform float resolution;\n"
    "varying vec4 arc_center;\n"
    "varying vec4 arc_cosine;\n"
    "varying vec4 arc_sine;\n"
    "varying vec4 arc_color;\n"
    "varying vec4 arc_color_step;\n"
    "varying vec4 arc_steps;\n"
    "varying vec4 stroke_color;\n"
    "varying vec2 stroke_uv;\n"
    "varying float stroke_u;\n"
    "varying float stroke_depth;\n"
    "vec3 arc_point(float s)\n"
    "{\n"
    "\treturn arc_center[0].xyz + arc_sine[0].xyz * sin(s) + arc_cosine[0].xyz * cos(s);\n"
    "}\n"
    "void arc_vertex(vec3 p, float across, vec4 color, float u, float depth)\n"
    "{\n"
    "\tstroke_color = color;\n"
    "\tstroke_uv = vec2(across, 0.0);\n"
    "\tstroke_u = u;\n"
    "\tstroke_depth = depth;\n"
    "\tgl_Position = ProjectionMatrix * vec4(p, 1.0);\n"
    "\tEmitVertex();\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tfloat angle_step = arc_steps[0].y;\n"
    "\tfloat s = arc_steps[0].x + angle_step;\n"
    "\tvec3 a = arc_point(s - angle_step);\n"
    "\tvec3 b = arc_point(s);\n"
    "\tvec3 previous = arc_point(s - 2.0 * angle_step);\n"
    "\tfloat depth_a = 0.4 * (a.z / distance + 1.0);\n"
    "\tvec3 last_side = normalize(cross(normalize(a), normalize(b - previous))) * resolution * "
    "distance;\n"
    "\tvec4 color = arc_color[0];\n"
    "\tfloat u = arc_steps[0].z;\n"
    "\tfor (int i = 0; i < %u; i++) {\n"
    "\t\ts += angle_step;\n"
    "\t\tvec3 next = arc_point(s);\n"
    "\t\tfloat depth_b = 0.4 * (b.z / distance + 1.0);\n"
    "\t\tfloat scale = max(abs(depth_a), abs(depth_b)) + 0.5;\n"
    "\t\tvec3 side = normalize(cross(normalize(b), normalize(next - a))) * resolution * "
    "distance;\n"
    "\t\tarc_vertex(a - last_side * scale, scale, color, u, depth_a);\n"
    "\t\tarc_vertex(a + last_side * scale, -scale, color, u, depth_a);\n"
    "\t\tcolor += arc_color_step[0];\n"
    "\t\tu += arc_steps[0].w;\n"
    "\t\tlast_side = side;\n"
    "\t\tdepth_a = depth_b;\n"
    "\t\ta = b;\n"
    "\t\tb = next;\n"
    "\t}\n"
    "\tEndPrimitive();\n"
    "}\n";

// The strip is wider than the stroke: fragments beyond f from its middle
// are dropped; the streak texture lights the arc at (u, time).
constexpr const char* kCircleFragment =
    "uniform sampler2D image;\n"
    "uniform float time;\n"
    "uniform mat3 color_space;\n"
    "varying vec4 stroke_color;\n"
    "varying vec2 stroke_uv;\n"
    "varying float stroke_u;\n"
    "varying float stroke_depth;\n"
    "void main()\n"
    "{\n"
    "\tfloat f = abs(stroke_depth) + 0.05;\n"
    "\tfloat e = length(stroke_uv);\n"
    "\tif (e > f)\n"
    "\t\tdiscard;\n"
    "\te = e / f;\n"
    "\te = 1.0 - e * e * (3.0 - 2.0 * e);\n"
    "\tfloat h = 1.0 / (1.0 + 4.0 * f);\n"
    "\th = h * h;\n"
    "\tvec4 t = texture2D(image, vec2(stroke_u, time));\n"
    "\tgl_FragColor = e * e * h * h * max(t.a * stroke_color, vec4(t.rgb * color_space, "
    "stroke_color.a));\n"
    "}\n";

// ---- Shaders and their uniforms

struct BatchShader {
    DravelShader* shader;
    DravelUniformHandle base_color;
    DravelUniformHandle time;
    DravelUniformHandle scroll;
    DravelUniformHandle color_space;
    DravelUniformHandle resolution;
    DravelUniformHandle distance;
};
BatchShader expand = {};
BatchShader circle = {};

BatchShader batch_shader_create(const char* vertex, const char* geometry, const char* fragment,
                                const char* name)
{
    const char* texts[3] = {vertex, geometry, fragment};
    const uint32_t types[3] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
    DravelShader* shader = d_shader_create(nullptr, 0, texts, types, 3, name);
    d_shader_active_texture(shader, 0, wenlow_lines_streak_texture);
    d_shader_state_mask_set(shader, false, true, true, true, true);
    d_shader_state_blend_set(shader, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    d_shader_state_depth_test_set(shader, GL_ALWAYS);
    BatchShader b = {shader,
                     d_shader_uniform_location(shader, "base_color"),
                     d_shader_uniform_location(shader, "time"),
                     d_shader_uniform_location(shader, "scroll"),
                     d_shader_uniform_location(shader, "color_space"),
                     d_shader_uniform_location(shader, "resolution"),
                     d_shader_uniform_location(shader, "distance")};
    return b;
}

// One draw of count vertices of the buffer, by the hand-drawing protocol:
// the shader current with its uniforms, the buffer bound, the matrices of
// the current stack written and every changed block sent.
void batch_draw(const BatchShader& b, DravelBuffer* buffer, GLenum mode, uint32_t count,
                const float* base_color, const WLinesParameters& p, float resolution)
{
    DravelShader* shader = b.shader;
    d_shader_set(shader);
    d_shader_vec4_set(shader, b.base_color, base_color[0], base_color[1], base_color[2],
                      base_color[3]);
    d_shader_float_set(shader, b.time, p.time);
    d_shader_float_set(shader, b.scroll, p.scroll);
    d_shader_mat3_set(shader, b.color_space, p.color_space);
    d_shader_float_set(shader, b.resolution, resolution);
    d_buffer_bind(buffer, false);
    for (uint32_t k = 0; k < shader->block_count; k++)
        d_shader_matrices_write(shader->uniform_data, k);
    d_shader_blocks_bind(0xFFFFFFFF);
    if (shader->block_count > 0)
        shader->blocks[0].uploaded = 0;
    glDrawArrays(mode, 0, GLsizei(count));
}

// ---- Sets

// Room for `needed` more records of the given size: the capacity doubles
// from at least the minimum. False when the set cannot grow any further.
bool room_make(void** array, uint32_t* capacity, uint32_t count, uint32_t minimum,
               uint32_t needed, size_t record)
{
    if (count + needed <= *capacity)
        return true;
    if (*capacity > kCapacityMax / 2) {
        printf("Wenlow Error: a line set cannot hold more than %u records\n", *capacity);
        return false;
    }
    *capacity = 2 * (*capacity > minimum ? *capacity : minimum);
    *array = c_mem_realloc(*array, uint64_t(*capacity) * record, __FILE__, __LINE__);
    return true;
}

// A retained set's records into its buffer: the first draw makes a buffer
// of exactly count vertices and drops the array; later draws overwrite the
// buffer from its start, as far as it reaches. The vertices to draw.
uint32_t retained_upload(DravelBuffer** buffer, void** array, uint32_t* capacity,
                         uint32_t* count, const DravelAttributeType* types,
                         const uint32_t* components, uint32_t attribute_count)
{
    if (*buffer == nullptr) {
        if (*count == 0)
            return 0;
        *buffer = d_buffer_create(*count, types, components, attribute_count, 0);
        if (*buffer == nullptr)
            return 0;
        d_buffer_vertex_set(*buffer, nullptr, *array, 0, *count);
        c_mem_free(*array, __FILE__, __LINE__);
        *array = nullptr;
        *capacity = 0;
        *count = 0;
    } else if (*count > 0) {
        d_buffer_vertex_set(*buffer, nullptr, *array, 0, *count);
        *count = 0;
    }
    return (*buffer)->vertices.capacity;
}

WenlowLines* set_with_buffers(uint32_t line_vertices, uint32_t circles)
{
    WenlowLines* set = wenlow_lines_create();
    set->line_capacity = line_vertices;
    set->lines = static_cast<WenlowLineVertex*>(
        c_mem_malloc(uint64_t(line_vertices) * sizeof(WenlowLineVertex), __FILE__, __LINE__));
    set->line_buffer = d_buffer_create(line_vertices, kLineTypes, kLineComponents, 2, 0);
    set->circle_capacity = circles;
    set->circles = static_cast<WenlowCircle*>(
        c_mem_malloc(uint64_t(circles) * sizeof(WenlowCircle), __FILE__, __LINE__));
    set->circle_buffer = d_buffer_create(circles, kCircleTypes, kCircleComponents, 6, 0);
    return set;
}

// ---- Streak texture
//
// Integer noise: wrapping 32-bit arithmetic, N in [0, 2), H in [0, 1).

float noise_half(uint32_t k)
{
    return w_lines_noise(k) * 0.5f;
}

// One line of light running down the texture: a chain of cubic Bezier
// segments giving its horizontal position by height, each segment starting
// where the last one ended with the same slope.
struct Streak {
    float color[4];
    float p[4]; // control values, in texture widths
    float start;
    float end; // heights of the current segment, in texture heights
    float width; // texels
    float steps;
    uint32_t seed_a;
    uint32_t seed_b;
};

Streak streak_init(uint32_t a, uint32_t b, float x, float cx, float wd, float j)
{
    Streak s = {};
    uint32_t k = a % 3;
    if (noise_half(b) > 0.8f)
        k = (a + b + 1) % 3;
    float v = noise_half(b + 1) * 0.5f + 0.6f;
    s.color[k] = v;
    uint32_t m = b + 3;
    if (noise_half(b + 2) > 0.3f) {
        float h = noise_half(b + 3);
        s.color[(k + (b & 1) + 1) % 3] = h * h * v;
        m = b + 4;
    }
    s.start = noise_half(m) * j * 0.1f + x;
    s.end = noise_half(a) * 0.3f + s.start + 0.05f;
    s.p[0] = (w_lines_noise(m + 1) - 1.0f) * j * 0.1f + noise_half(a + 1) + cx;
    for (uint32_t i = 1; i < 4; i++)
        s.p[i] = ((w_lines_noise(m + i + 1) - 1.0f) * 0.04f * j +
                  (w_lines_noise(a + i + 1) - 1.0f) * 0.12f) *
                     1.4f +
                 s.p[0];
    s.steps = 0.0f;
    s.seed_a = a + 5;
    s.seed_b = m + 6;
    float h = noise_half(m + 5);
    s.width = (h * 0.75f + 0.25f) * wd;
    return s;
}

struct StreakSample {
    float count; // steps taken before this one
    float position; // 0 .. 1
    float width;
    float color[4];
};

// The streak at height y; false above its first segment.
bool streak_step(Streak& s, float y, StreakSample* out)
{
    if (y < s.start)
        return false;
    out->count = s.steps;
    s.steps += 1.0f;
    if (y > s.end) {
        float old_length = s.end - s.start;
        float p2 = s.p[2];
        float p3 = s.p[3];
        s.start = s.end;
        s.end = noise_half(s.seed_a++) * 0.2f + s.start + 0.15f;
        float length = s.end - s.start;
        s.p[0] = p3;
        s.p[1] = length * (p3 - p2) / old_length + p3;
        for (uint32_t i = 2; i < 4; i++) {
            s.p[i] = (w_lines_noise(s.seed_a) - 1.0f) * length * 0.12f + s.p[1] +
                     (w_lines_noise(s.seed_b) - 1.0f) * 0.08f;
            s.seed_a++;
            s.seed_b++;
        }
    }
    float t = (y - s.start) / (s.end - s.start);
    float u = 1.0f - t;
    float x = u * u * u * s.p[0] + 3.0f * u * u * t * s.p[1] + 3.0f * u * t * t * s.p[2] +
              t * t * t * s.p[3];
    if (x < 0.0f || x > 1.0f)
        x -= std::floor(x);
    out->position = x;
    out->width = s.width < s.steps ? s.width : s.steps;
    for (uint32_t c = 0; c < 4; c++)
        out->color[c] = s.color[c] * 2.0f;
    return true;
}

float* row_at(float* image, uint32_t size, uint32_t row)
{
    return image + uint64_t(row) * size * 4;
}

} // namespace

// ---------------------------------------------------------------------------
// Pure steps (w_internal.h)

uint32_t wenlow_lines_arc_count(uint32_t max_geometry_output_vertices)
{
    uint32_t m = max_geometry_output_vertices;
    uint32_t c = (m >= 3072 ? 128 : m / 24) / 2;
    // Below two samples the step divisor c - 1 would be 0.
    return c < 2 ? 2 : c;
}

void w_lines_circle_texts(uint32_t arc_count, char** vertex, char** geometry)
{
    // A decimal comma would make "20,000000" two values in GLSL: the
    // texts are formatted in the C locale.
    *vertex = w_shader_text_new(kCircleVertexFormat, double(arc_count - 1));
    *geometry = w_shader_text_new(kCircleGeometryFormat, 2 * arc_count, arc_count);
}

WLinesParameters w_lines_parameters(double minute_time)
{
    WLinesParameters p = {};
    float multiplier = 1.0f;
    if (wenlow_lines_appear >= 0.999f) {
        double t = minute_time * 5.0 * wenlow_lines_streak_speed + wenlow_lines_streak_offset;
        p.time = float(t - std::floor(t)) * 0.75f + 0.25f;
        multiplier = wenlow_lines_color_space_multiplier;
    } else {
        p.time = wenlow_lines_appear * 0.24f + 0.01f;
    }
    for (uint32_t i = 0; i < 9; i++)
        p.color_space[i] = wenlow_lines_color_space[i] * multiplier;
    p.scroll = float(minute_time * 60.0 * wenlow_lines_scroll_speed);
    return p;
}

float w_lines_noise(uint32_t k)
{
    uint32_t m = k ^ (k << 13);
    uint32_t v = (m * (m * m * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu;
    return float(v) * (1.0f / 1073741824.0f);
}

void w_lines_streak_splat(float* row, uint32_t size, float position, float width,
                          const float* color)
{
    // Beyond 2^24 taking whole texels off the width would no longer change it.
    if (size == 0 || !std::isfinite(position) || !(width > 0.0f) || width > kSplatWidthMax)
        return;
    float left = float(size) * position - width * 0.5f;
    float from = float(size) + left;
    if (from < 0.0f)
        from -= std::floor(from / float(size)) * float(size);
    float whole = std::floor(from);
    uint32_t texel = uint32_t(whole) % size;
    float cover = 1.0f - (from - whole);
    float first = width < cover ? width : cover;
    float* t = row + uint64_t(texel) * 4;
    for (uint32_t c = 0; c < 3; c++)
        t[c] += color[c] * first;
    float rest = width - first;
    while (rest > 1.0f) {
        texel = texel + 1 == size ? 0 : texel + 1;
        t = row + uint64_t(texel) * 4;
        for (uint32_t c = 0; c < 3; c++)
            t[c] += color[c];
        rest -= 1.0f;
    }
    texel = texel + 1 == size ? 0 : texel + 1;
    t = row + uint64_t(texel) * 4;
    for (uint32_t c = 0; c < 3; c++)
        t[c] += color[c] * rest;
}

void w_lines_streak_fade(float* image, uint32_t size)
{
    int64_t q = size / 4;
    int64_t first = q - 100;
    for (int64_t r = first < 0 ? 0 : first; r < int64_t(size); r++) {
        float n = float(r - first) / 100.0f;
        float n4 = n * n * n * n;
        float keep = 1.0f - (n4 < 1.0f ? n4 : 1.0f);
        float* row = row_at(image, size, uint32_t(r));
        for (uint32_t x = 0; x < size; x++) {
            float* t = row + uint64_t(x) * 4;
            if (r >= q)
                t[3] = 1.0f;
            for (uint32_t c = 0; c < 3; c++)
                t[c] *= keep;
        }
    }
}

void w_lines_streak_ridge(float* image, uint32_t size)
{
    int64_t q = size / 4;
    // A bump that peaks at 1 a third of the way in, ending at the quarter.
    for (int64_t k = 0; k < 32; k++) {
        int64_t r = q - 32 + k;
        if (r < 0 || r >= int64_t(size))
            continue;
        float t = float(k + 1) / 33.0f;
        float f = 6.75f * t * (1.0f - t) * (1.0f - t);
        float* row = row_at(image, size, uint32_t(r));
        for (uint64_t i = 0; i < uint64_t(size) * 4; i++)
            row[i] = k < 12 ? (row[i] > f ? row[i] : f) : f;
    }
    // The ridge's lower part also shows the first row of the shown phase.
    if (q + 1 < int64_t(size)) {
        const float* source = row_at(image, size, uint32_t(q + 1));
        for (int64_t r = q - 20; r <= q + 3; r++) {
            if (r < 0 || r >= int64_t(size))
                continue;
            float* row = row_at(image, size, uint32_t(r));
            for (uint64_t i = 0; i < uint64_t(size) * 4; i++)
                row[i] = row[i] > source[i] ? row[i] : source[i];
        }
    }
    // Two rows of flash.
    int64_t flash = int64_t(uint64_t(size) * 100 / 425) - 1;
    for (int64_t r = flash; r < flash + 2; r++) {
        if (r < 0 || r >= int64_t(size))
            continue;
        float* row = row_at(image, size, uint32_t(r));
        for (uint64_t i = 0; i < uint64_t(size) * 4; i++)
            row[i] = 255.0f;
    }
}

float* w_lines_streak_image(uint32_t size)
{
    if (size == 0 || size > kStreakSizeMax) {
        printf("Wenlow Error: a streak texture of size %u (1 to %u can be made)\n", size,
               kStreakSizeMax);
        return nullptr;
    }
    uint64_t floats = uint64_t(size) * size * 4;
    CScratch<float> image(floats, 0.0f);
    float* pixels = image.get();
    const uint32_t q = size / 4;
    const float s = float(size);
    StreakSample sample;

    // The appearing phase: a burst of streaks that widen as they age and
    // towards the quarter's end.
    for (uint32_t i = 0; i < 40; i++) {
        uint32_t a = i / 2;
        Streak streak = streak_init(a, i, float(a) / 80.0f, float(i) / 40.0f, 40.0f, 1.0f);
        for (uint32_t r = 0; r < q; r++) {
            if (!streak_step(streak, float(r) / s, &sample))
                continue;
            float age = 4.0f * sample.count / s;
            float age2 = age * age;
            float age4 = age2 * age2;
            float w = sample.width + age4 * age4 * 100.0f;
            float depth = float(r) / float(q);
            if (depth > 0.5f) {
                float g = (depth - 0.5f) * 2.0f;
                w += g * g * g * g * 200.0f;
            }
            w_lines_streak_splat(row_at(pixels, size, r), size, sample.position, w,
                                 sample.color);
        }
    }
    w_lines_streak_fade(pixels, size);

    // The shown phase: continuous streaks, each starting at its own row so
    // that the lower three quarters repeat without a seam.
    for (uint32_t i = 0; i < 40; i++) {
        uint32_t c = i / 3;
        float h = noise_half(i);
        float wd = h * h * h * h * 20.0f + 5.0f;
        Streak streak = streak_init(c, i, float(c) / 80.0f, float(c) / 7.0f, wd, 0.1f);
        uint64_t offset = uint64_t(i) * size / 40;
        for (uint32_t k = 0; k < 3 * q; k++) {
            if (!streak_step(streak, float(k) / s, &sample))
                continue;
            uint32_t r = q + uint32_t((k + offset) % (3 * q));
            w_lines_streak_splat(row_at(pixels, size, r), size, sample.position, sample.width,
                                 sample.color);
        }
    }
    w_lines_streak_ridge(pixels, size);
    return image.release();
}

// ---------------------------------------------------------------------------
// Public entry points

uint32_t wenlow_lines_texture_generate(uint32_t size)
{
    float* image = w_lines_streak_image(size);
    if (image == nullptr)
        return 0;
    uint32_t texture = d_texture_allocate(kTextureFormatRgba32f, size, size, true, true, image);
    c_mem_free(image, __FILE__, __LINE__);
    return texture;
}

void wenlow_lines_init()
{
    if (wenlow_lines_immediate != nullptr)
        return; // once per process: everything made here lives until the end
    GLint limit = 0;
    glGetIntegerv(GL_MAX_GEOMETRY_OUTPUT_VERTICES, &limit);
    w_lines_arc_samples = wenlow_lines_arc_count(limit > 0 ? uint32_t(limit) : 0);
    wenlow_lines_streak_texture = wenlow_lines_texture_generate(kStreakTextureSize);

    expand = batch_shader_create(kExpandVertex, kExpandGeometry, kExpandFragment,
                                 "Expand shader");
    char* vertex = nullptr;
    char* geometry = nullptr;
    w_lines_circle_texts(w_lines_arc_samples, &vertex, &geometry);
    circle = batch_shader_create(vertex, geometry, kCircleFragment, "Circle shader");
    c_mem_free(vertex, __FILE__, __LINE__);
    c_mem_free(geometry, __FILE__, __LINE__);
    w_lines_expand_shader = expand.shader;
    w_lines_circle_shader = circle.shader;
    wenlow_lines_distance_set(1.0f);

    wenlow_lines_immediate =
        set_with_buffers(WENLOW_LINES_IMMEDIATE_VERTICES, WENLOW_LINES_IMMEDIATE_CIRCLES);
    // A draw of nothing with the new texture bound.
    d_primitive_image(0, 0, -1, 0, 0, 0, 0, 1, 1, wenlow_lines_streak_texture, 1, 1, 1, 0);
}

WenlowLines* wenlow_lines_create()
{
    WenlowLines* set =
        static_cast<WenlowLines*>(c_mem_malloc(sizeof(WenlowLines), __FILE__, __LINE__));
    *set = {};
    return set;
}

void wenlow_lines_free(WenlowLines* lines)
{
    if (lines == nullptr)
        return;
    c_mem_free(lines->lines, __FILE__, __LINE__);
    c_mem_free(lines->circles, __FILE__, __LINE__);
    d_buffer_free(lines->line_buffer);
    d_buffer_free(lines->circle_buffer);
    c_mem_free(lines, __FILE__, __LINE__);
}

void wenlow_lines_line_add(WenlowLines* lines, float x1, float y1, float z1, float x2, float y2,
                           float z2, float r1, float g1, float b1, float a1, float r2, float g2,
                           float b2, float a2)
{
    if (lines == nullptr) {
        lines = wenlow_lines_immediate;
        if (lines == nullptr)
            return;
        if (lines->line_count + 2 > lines->line_capacity)
            wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    } else {
        void* array = lines->lines;
        if (!room_make(&array, &lines->line_capacity, lines->line_count, kLineGrowthMin, 2,
                       sizeof(WenlowLineVertex)))
            return;
        lines->lines = static_cast<WenlowLineVertex*>(array);
    }
    WenlowLineVertex* v = lines->lines + lines->line_count;
    v[0] = {{x1, y1, z1, 0.0f}, {r1, g1, b1, a1}};
    v[1] = {{x2, y2, z2, 0.0f}, {r2, g2, b2, a2}};
    lines->line_count += 2;
}

void wenlow_lines_circle_add(WenlowLines* lines, float cx, float cy, float cz, float dx,
                             float dy, float dz, float ax, float ay, float az, float radius,
                             float start, float length, float texture_start,
                             float texture_length, float r0, float g0, float b0, float a0,
                             float r1, float g1, float b1, float a1)
{
    // Also drops a NaN radius, which would poison every sample of the arc.
    if (!(radius >= kRadiusMin))
        return;
    if (lines == nullptr) {
        lines = wenlow_lines_immediate;
        if (lines == nullptr)
            return;
        if (lines->circle_count >= lines->circle_capacity)
            wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    } else {
        void* array = lines->circles;
        if (!room_make(&array, &lines->circle_capacity, lines->circle_count, kCircleGrowthMin,
                       1, sizeof(WenlowCircle)))
            return;
        lines->circles = static_cast<WenlowCircle*>(array);
    }
    lines->circles[lines->circle_count++] = {{cx, cy, cz},
                                             radius,
                                             {dx, dy, dz},
                                             start,
                                             {ax, ay, az},
                                             length,
                                             {r0, g0, b0, a0},
                                             {r1, g1, b1, a1},
                                             texture_start,
                                             texture_length};
}

void wenlow_lines_draw(WenlowLines* lines, float red, float green, float blue, float alpha)
{
    uint32_t line_vertices = 0;
    uint32_t circles = 0;
    if (lines == nullptr) {
        lines = wenlow_lines_immediate;
        if (lines == nullptr)
            return;
        line_vertices = lines->line_count;
        circles = lines->circle_count;
        if (line_vertices > 0)
            d_buffer_vertex_set(lines->line_buffer, nullptr, lines->lines, 0, line_vertices);
        if (circles > 0)
            d_buffer_vertex_set(lines->circle_buffer, nullptr, lines->circles, 0, circles);
        lines->line_count = 0;
        lines->circle_count = 0;
    } else {
        void* array = lines->lines;
        line_vertices = retained_upload(&lines->line_buffer, &array, &lines->line_capacity,
                                        &lines->line_count, kLineTypes, kLineComponents, 2);
        lines->lines = static_cast<WenlowLineVertex*>(array);
        array = lines->circles;
        circles = retained_upload(&lines->circle_buffer, &array, &lines->circle_capacity,
                                  &lines->circle_count, kCircleTypes, kCircleComponents, 6);
        lines->circles = static_cast<WenlowCircle*>(array);
    }
    if (line_vertices == 0 && circles == 0)
        return;

    WLinesParameters p = w_lines_parameters(kestrun_get_input_state()->minute_time);
    int width = 0;
    kestrun_screen_mode_get(&width, nullptr, nullptr);
    // No target size yet: strokes as wide as on a target one pixel across.
    float resolution = 50.0f / float(width > 0 ? width : 1);
    if (line_vertices > 0) {
        const float doubled[4] = {2.0f * red, 2.0f * green, 2.0f * blue, alpha};
        batch_draw(expand, lines->line_buffer, GL_LINES, line_vertices, doubled, p, resolution);
    }
    if (circles > 0) {
        const float color[4] = {red, green, blue, alpha};
        batch_draw(circle, lines->circle_buffer, GL_POINTS, circles, color, p, resolution);
    }
}

void wenlow_lines_distance_set(float distance)
{
    // Before the shaders exist a NULL shader would mean whichever is current.
    if (expand.shader != nullptr)
        d_shader_float_set(expand.shader, expand.distance, distance);
    if (circle.shader != nullptr)
        d_shader_float_set(circle.shader, circle.distance, distance);
}

void wenlow_lines_hue_circle(WenlowLines* lines, float x, float y, float z, float radius)
{
    // Red, yellow, green, cyan, blue, magenta and round to red again.
    constexpr float kHues[7][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                   {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    float sixth = 2.0f * kPi * radius / 6.0f;
    for (uint32_t k = 0; k < 6; k++) {
        const float* from = kHues[k];
        const float* to = kHues[k + 1];
        wenlow_lines_circle_add(lines, x, y, z, 0, 1, 0, 0, 0, 1, radius, float(k) / 6.0f,
                                1.0f / 6.0f, sixth * float(k), sixth, from[0], from[1], from[2],
                                1, to[0], to[1], to[2], 1);
    }
}
