// Panel backgrounds: the flat panels behind menus, popups, the settings
// panel and tooltip bubbles. A background collects triangles and quads in
// the caller's model space, each vertex carrying its colour and the surface
// number of its quad, and draws them all in one call with a shader that lays
// a slow play of light over them (nine lights following a point that circles
// the centre twice a minute, and the five highlight points the popup menus
// start). Below full fade the panels appear from the origin outwards through
// a ring-shaped dither. Outlines get soft shadows: a strip along each edge
// whose outer side is pushed out by the corner miters and fades to nothing.
//
// A background is either kept and drawn every frame (two draw calls) or
// built, drawn and freed within one draw pass. The first draw moves the
// triangles into a buffer of exactly their number and drops the array, the
// first shadow draw does the same with the shadow: what is added after that
// is never drawn (and no longer stored).
//
// What holds: quads of one (id, part) share one surface number, numbers
// start at 1 and grow by one per new (id, part), and triangles without id
// carry -1; a background registers its panels as hit triangles only in a
// draw with fade above 0.7; every shadow vertex is finite for finite
// outline points (repeated points are dropped, and the miter of a corner
// that turns back on itself is cut to W_BACKGROUND_MITER_LIMIT).
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cassert>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kTriangleStart = 64;
constexpr uint32_t kTriangleGrowth = 16;
constexpr uint32_t kSurfaceGrowth = 16;
constexpr uint32_t kVertexFloats = 8; // x, y, z, surface number, r, g, b, a
constexpr uint32_t kTriangleFloats = 3 * kVertexFloats;
constexpr uint32_t kShadowFloats = 4; // x, y, offset x, offset y
constexpr uint32_t kShadowEdgeVertices = 6;
constexpr float kFadeMin = 0.001f;
constexpr float kFadeHits = 0.7f;    // panels with an id take hits above this
constexpr float kFadeShadow = 0.6f;  // shadows appear above this
constexpr float kFadeSettled = 0.99f; // from here on nothing is dithered away
constexpr float kRevealAll = 1000000.0f;
constexpr float kHighlightAgeStart = 100.0f;
constexpr float kHighlightInterval = 1.0f / 6.0f;
constexpr float kPi = 3.141592653f;
constexpr uint32_t kTextSize = 8192;

// A highlight point long gone: it lights nothing, and the next one may
// start at once.
constexpr WenlowHighlightPoint kHighlightRested = {{0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f,
                                                   kHighlightAgeStart, nullptr, 0};

// ---- The panel shader's numbers
//
// Light vectors: (pointer * f - v) * s * t for the vertex's position v; d
// is the constant of the light play.
constexpr float kD = 0.5f;
struct LightVector {
    const char* name;
    float f, s, t;
};
constexpr LightVector kLightVectors[] = {
    {"vector1", -(-1.5f + 3.0f * kD), 2.0f, 2.0f - 1.2f * kD},
    {"vector2", 1.3f, 2.6f, 1.2f - 0.7f * kD},
    {"vector3", 0.9f, 1.5f, 1.0f + 0.7f * kD},
    {"vector4", -1.8f, 1.7f, 0.6f - 0.4f * kD},
    {"vector5", -0.9f, 5.0f, 0.5f + 0.4f * kD},
    {"vector6", -0.9f, 3.0f, 0.5f + 0.4f * kD},
    {"shade", -0.3f, 2.2f, 0.7f + 0.4f * kD},
    {"red", 0.6f, 3.0f, 1.0f},
    {"green", 0.8f, 3.5f, 1.0f},
    {"blue", 1.0f, 4.0f, 1.0f},
};
static_assert(sizeof(kLightVectors) / sizeof(kLightVectors[0]) == 10);

// A coloured light: 1 / (1 + q |v|^2) times the colour mixed from near to
// far by m |v|.
struct LightTerm {
    const char* vector;
    float q;
    float near[3];
    float far[3];
    float m;
};
constexpr LightTerm kLightTerms[] = {
    {"vector1", 0.1f, {0.15f, 0.1f, 0.15f}, {0.3f, -0.15f, 0.2f}, 0.06f},
    {"vector2", 1.0f, {0.25f, 0.3f, 0.35f}, {0.1f, 0.05f, 0.15f}, 0.3f},
    {"vector3", 1.0f, {0.2f, 0.2f, 0.3f}, {0.0f, -0.05f, -0.1f}, 0.2f},
    {"vector4", 0.1f, {0.085f, 0.1f, 0.07f}, {0.1f, 0.1f, 0.1f}, 0.01f},
    {"vector5", 1.0f, {0.1f, 0.11f, 0.12f}, {-0.07f, 0.10f, -0.03f}, 0.05f},
    {"vector6", 0.1f, {-0.04f, -0.02f, -0.02f}, {-0.2f, -0.175f, -0.15f}, 0.2f},
};
static_assert(sizeof(kLightTerms) / sizeof(kLightTerms[0]) == 6);

// The three primaries: weight / (1 + |v|^2) times the colour.
struct PrimaryTerm {
    const char* vector;
    float weight;
    float color[3];
};
constexpr PrimaryTerm kPrimaryTerms[] = {
    {"red", 1.0f, {0.3f, 0.0f, 0.0f}},
    {"green", 1.1f, {0.0f, 0.3f, 0.0f}},
    {"blue", 1.2f, {0.0f, 0.0f, 0.3f}},
};
static_assert(sizeof(kPrimaryTerms) / sizeof(kPrimaryTerms[0]) == 3);

// The glow of the centre, |center|^2 / (1 + |shade|^2) times this.
constexpr float kCenterScale = 0.4f;
constexpr float kCenterColor[3] = {1.0f, 0.8f, 0.6f};
constexpr float kDarken = 0.05f;

struct PanelShader {
    DravelShader* shader;
    DravelUniformHandle time_size;
    DravelUniformHandle pointer;
    DravelUniformHandle resolution;
    DravelUniformHandle point_pos[WENLOW_HIGHLIGHT_COUNT];
    DravelUniformHandle point_size[WENLOW_HIGHLIGHT_COUNT];
    DravelUniformHandle point_color[WENLOW_HIGHLIGHT_COUNT];
    DravelUniformHandle point_id[WENLOW_HIGHLIGHT_COUNT];
};

struct ShadowShader {
    DravelShader* shader;
    DravelUniformHandle shadow_size;
    DravelUniformHandle color;
};

struct Panels {
    bool started;
    PanelShader panel;
    ShadowShader shadow;
};
Panels panels = {};

// A shader text built piece by piece; numbers go in through the C-locale
// formatter. The texts are fixed and fit: running out of room is a bug.
struct Text {
    char data[kTextSize];
    uint32_t used;
};

template <typename... Args> void append(Text& text, const char* format, Args... args)
{
    bool fits = w_shader_text_format(text.data + text.used, kTextSize - text.used, format, args...);
    assert(fits);
    if (fits)
        text.used += uint32_t(strlen(text.data + text.used));
}

double number(float v)
{
    return double(v);
}

// Starts a stage's text: its own declarations, the highlight points'
// uniforms (a format taking k three times) and the varyings both stages
// share.
void stage_begin(Text& t, const char* declarations, const char* point_format)
{
    t.used = 0;
    t.data[0] = 0;
    append(t, "%s", declarations);
    for (uint32_t k = 0; k < WENLOW_HIGHLIGHT_COUNT; k++)
        append(t, point_format, k, k, k);
    for (const LightVector& l : kLightVectors)
        append(t, "varying vec2 %s;\n", l.name);
    append(t, "varying vec2 center;\nvarying vec2 timep;\nvarying vec4 surface_color;\n");
}

void panel_vertex_text(Text& t)
{
    stage_begin(t,
                "attribute vec4 vertex;\nattribute vec4 color;\n"
                "uniform mat4 ModelViewProjectionMatrix;\nuniform vec2 pointer;\n",
                "uniform vec2 point_%u_pos;\nuniform float point_%u_id;\nvarying vec2 p_%u;\n");
    append(t, "void main()\n{\n\tvec2 v = vertex.xy;\n");
    for (const LightVector& l : kLightVectors)
        append(t, "\t%s = (pointer * %f - v) * %f * %f;\n", l.name, number(l.f), number(l.s),
               number(l.t));
    append(t, "\tcenter = %f * v;\n\ttimep = v;\n\tsurface_color = color;\n",
           number(kCenterScale));
    // A highlight point without a surface lights every panel; one with a
    // surface (number + 0.5) only the triangles of that number.
    for (uint32_t k = 0; k < WENLOW_HIGHLIGHT_COUNT; k++)
        append(t,
               "\tif(point_%u_id < 0.0 || (vertex.w < point_%u_id && point_%u_id < vertex.w + "
               "1.0))\n\t\tp_%u = v - point_%u_pos;\n\telse\n\t\tp_%u = vec2(10.0, 10.0);\n",
               k, k, k, k, k, k);
    append(t, "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex.xyz, 1.0);\n}\n");
}

void panel_fragment_text(Text& t)
{
    stage_begin(t, "uniform float time_size;\nuniform float resolution;\n",
                "uniform vec4 point_%u_color;\nuniform float point_%u_size;\nvarying vec2 p_%u;\n");
    // The reveal: a ring-shaped dither that grows from the origin with
    // time_size.
    append(t, "void main()\n{\n"
              "\tif(time_size < fract(10.0 * dot(2.0 * timep, 2.0 * timep)) + 2.0 * "
              "length(timep))\n\t\tdiscard;\n"
              "\tvec4 light = vec4(0.0);\n\tvec4 result = vec4(0.0);\n\tfloat l;\n");
    for (const LightTerm& l : kLightTerms)
        append(t,
               "\tl = length(%s);\n\tlight += mix(vec4(%f, %f, %f, 0.0), vec4(%f, %f, %f, 0.0), "
               "%f * l) / (1.0 + %f * l * l);\n",
               l.vector, number(l.near[0]), number(l.near[1]), number(l.near[2]),
               number(l.far[0]), number(l.far[1]), number(l.far[2]), number(l.m), number(l.q));
    for (const PrimaryTerm& p : kPrimaryTerms)
        append(t, "\tlight += %f / (1.0 + dot(%s, %s)) * vec4(%f, %f, %f, 0.0);\n",
               number(p.weight), p.vector, p.vector, number(p.color[0]), number(p.color[1]),
               number(p.color[2]));
    for (uint32_t k = 0; k < WENLOW_HIGHLIGHT_COUNT; k++)
        append(t,
               "\tresult += point_%u_color * (point_%u_color.a * clamp((point_%u_size - "
               "length(p_%u)) * resolution, 0.0, 1.0));\n",
               k, k, k, k);
    append(t,
           "\tresult += surface_color + light * (%f * 0.5) + dot(center, center) / (1.0 + "
           "dot(shade, shade)) * vec4(%f, %f, %f, 0.0) - vec4(%f);\n"
           "\tgl_FragColor = vec4(result.rgb, surface_color.a);\n}\n",
           number(kD), number(kCenterColor[0]), number(kCenterColor[1]),
           number(kCenterColor[2]), number(kDarken));
}

// The fringe: the outline's own vertices (no offset) are opaque, the pushed
// ones clear, and the alpha's cube softens the fall.
constexpr const char* kShadowVertex =
    "attribute vec4 vertex;\n"
    "uniform mat4 ModelViewProjectionMatrix;\n"
    "uniform float shadow_size;\n"
    "varying float alpha;\n"
    "void main()\n{\n"
    "\tif(dot(vertex.zw, vertex.zw) < 0.000001)\n\t\talpha = 1.0;\n\telse\n\t\talpha = 0.0;\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex.xy + vertex.zw * shadow_size, 0.0, "
    "1.0);\n}\n";
constexpr const char* kShadowFragment =
    "uniform float color;\n"
    "varying float alpha;\n"
    "void main()\n{\n"
    "\tgl_FragColor = vec4(0.0, 0.0, 0.0, color * alpha * alpha * alpha);\n}\n";

constexpr const char* kShaderName = "background surface";

DravelShader* shader_make(const char* vertex, const char* fragment)
{
    const char* texts[2] = {vertex, fragment};
    const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    DravelShader* s = d_shader_create(nullptr, 0, texts, stages, 2, kShaderName);
    // Premultiplied colours, drawn over whatever lies below.
    d_shader_state_blend_set(s, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    d_shader_state_depth_test_set(s, GL_ALWAYS);
    return s;
}

DravelUniformHandle uniform_numbered(DravelShader* s, const char* format, uint32_t k)
{
    char name[DRAVEL_NAME_SIZE];
    bool fits = w_shader_text_format(name, sizeof(name), format, k);
    assert(fits);
    (void)fits;
    return d_shader_uniform_location(s, name);
}

void shaders_create()
{
    static Text vertex;
    static Text fragment;
    panel_vertex_text(vertex);
    panel_fragment_text(fragment);
    PanelShader& p = panels.panel;
    p.shader = shader_make(vertex.data, fragment.data);
    p.time_size = d_shader_uniform_location(p.shader, "time_size");
    p.pointer = d_shader_uniform_location(p.shader, "pointer");
    p.resolution = d_shader_uniform_location(p.shader, "resolution");
    for (uint32_t k = 0; k < WENLOW_HIGHLIGHT_COUNT; k++) {
        p.point_pos[k] = uniform_numbered(p.shader, "point_%u_pos", k);
        p.point_size[k] = uniform_numbered(p.shader, "point_%u_size", k);
        p.point_color[k] = uniform_numbered(p.shader, "point_%u_color", k);
        p.point_id[k] = uniform_numbered(p.shader, "point_%u_id", k);
    }
    ShadowShader& s = panels.shadow;
    s.shader = shader_make(kShadowVertex, kShadowFragment);
    d_shader_state_mask_set(s.shader, false, true, true, true, true);
    s.shadow_size = d_shader_uniform_location(s.shader, "shadow_size");
    s.color = d_shader_uniform_location(s.shader, "color");
}

// ---- Building

// Room for `needed` more triangles, growing by 16 at a time.
void triangles_reserve(WenlowBackground* b, uint32_t needed)
{
    if (b->triangle_count + needed <= b->triangle_capacity)
        return;
    b->triangle_capacity += kTriangleGrowth;
    b->triangles = static_cast<float*>(
        c_mem_realloc(b->triangles, uint64_t(b->triangle_capacity) * kTriangleFloats * sizeof(float),
                      __FILE__, __LINE__));
}

void vertex_write(float* out, const float* p, float surface, float r, float g, float b, float a)
{
    const float v[kVertexFloats] = {p[0], p[1], p[2], surface, r, g, b, a};
    memcpy(out, v, sizeof(v));
}

// The triangle count grows by one; room was made by the caller.
void triangle_write(WenlowBackground* b, const float* p, const float* q, const float* s,
                    float surface, float r, float g, float bl, float a)
{
    float* out = b->triangles + uint64_t(b->triangle_count) * kTriangleFloats;
    vertex_write(out, p, surface, r, g, bl, a);
    vertex_write(out + kVertexFloats, q, surface, r, g, bl, a);
    vertex_write(out + 2 * kVertexFloats, s, surface, r, g, bl, a);
    b->triangle_count++;
}

// The surface number of an (id, part): the one it already has, else the
// next.
uint32_t surface_number(WenlowBackground* b, const void* id, uint32_t part)
{
    if (id == nullptr)
        return WENLOW_SURFACE_NONE;
    for (uint32_t i = 0; i < b->surface_count; i++) {
        if (b->surfaces[i].id == id && b->surfaces[i].part == part)
            return b->surfaces[i].surface;
    }
    return ++b->surface_last;
}

float surface_value(uint32_t surface)
{
    return surface == WENLOW_SURFACE_NONE ? -1.0f : float(surface);
}

void surface_enter(WenlowBackground* b, const void* id, uint32_t part, uint32_t surface,
                   const float* p, const float* q, const float* s)
{
    if (b->surface_count == b->surface_capacity) {
        b->surface_capacity += kSurfaceGrowth;
        b->surfaces = static_cast<WenlowSurfaceEntry*>(
            c_mem_realloc(b->surfaces, uint64_t(b->surface_capacity) * sizeof(WenlowSurfaceEntry),
                          __FILE__, __LINE__));
    }
    WenlowSurfaceEntry& e = b->surfaces[b->surface_count++];
    e.id = id;
    e.part = part;
    e.surface = surface;
    memcpy(e.corners[0], p, 3 * sizeof(float));
    memcpy(e.corners[1], q, 3 * sizeof(float));
    memcpy(e.corners[2], s, 3 * sizeof(float));
}

// Outline points that differ from the one kept before them (and are
// finite), the last dropped while it repeats the first: every edge between
// kept points has a length. The number kept.
uint32_t outline_distinct(const float* points, uint32_t n, float* kept)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        float x = points[2 * i];
        float y = points[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        if (count > 0 && x == kept[2 * count - 2] && y == kept[2 * count - 1])
            continue;
        kept[2 * count] = x;
        kept[2 * count + 1] = y;
        count++;
    }
    while (count > 1 && kept[2 * count - 2] == kept[0] && kept[2 * count - 1] == kept[1])
        count--;
    return count;
}

// The unit direction of an edge s -> t of non-zero length.
void edge_direction(const float* s, const float* t, float* out)
{
    float dx = t[0] - s[0];
    float dy = t[1] - s[1];
    float inverse = 1.0f / std::sqrt(dx * dx + dy * dy);
    out[0] = dx * inverse;
    out[1] = dy * inverse;
}

// The miter of a corner between the edge arriving along `in` and the one
// leaving along `out` (unit directions): the sum of the edges' left normals
// over its projection on the leaving normal, so that the offset lines of
// both edges meet at it. As the corner turns back on itself the miter grows
// without bound; past the limit it keeps the sum's direction at the limit's
// length, and a full reversal (the sum vanishes) points ahead along the
// arriving edge, beyond the spike's tip.
void miter(const float* in, const float* out, float* m)
{
    const float n_in[2] = {-in[1], in[0]};
    const float n_out[2] = {-out[1], out[0]};
    float sx = n_in[0] + n_out[0];
    float sy = n_in[1] + n_out[1];
    float projection = sx * n_out[0] + sy * n_out[1];
    constexpr float kLimit = W_BACKGROUND_MITER_LIMIT;
    // |m| = sqrt(2 / projection) for unit normals.
    if (projection >= 2.0f / (kLimit * kLimit)) {
        m[0] = sx / projection;
        m[1] = sy / projection;
        return;
    }
    float length = std::sqrt(sx * sx + sy * sy);
    if (length > 1e-6f) {
        m[0] = sx / length * kLimit;
        m[1] = sy / length * kLimit;
    } else {
        m[0] = in[0] * kLimit;
        m[1] = in[1] * kLimit;
    }
}

bool draw_pass(const KestrunInputState* input)
{
    return input->mode == KestrunInputMode::draw;
}

// The record of the surface table under (id, part), NULL for none.
const WenlowSurfaceEntry* surface_find(const WenlowBackground* b, const void* id, uint32_t part)
{
    for (uint32_t i = 0; i < b->surface_count; i++) {
        if (b->surfaces[i].id == id && b->surfaces[i].part == part)
            return &b->surfaces[i];
    }
    return nullptr;
}

void highlights_set(const WenlowBackground* b)
{
    const PanelShader& p = panels.panel;
    for (uint32_t k = 0; k < WENLOW_HIGHLIGHT_COUNT; k++) {
        const WenlowHighlightPoint& h =
            wenlow_highlight_points[(wenlow_highlight_start + k) % WENLOW_HIGHLIGHT_COUNT];
        float grown = 1.0f - h.age;
        float size = h.age > 1.0f ? 0.0f : (1.0f - grown * grown) * h.size;
        float alpha = h.age <= 0.6f ? 1.0f : 1.0f - (h.age - 0.6f) / 0.4f;
        const WenlowSurfaceEntry* e = surface_find(b, h.id, h.part);
        d_shader_vec2_set(p.shader, p.point_pos[k], h.position[0], h.position[1]);
        d_shader_float_set(p.shader, p.point_size[k], size);
        d_shader_vec4_set(p.shader, p.point_color[k], h.color[0], h.color[1], h.color[2], alpha);
        d_shader_float_set(p.shader, p.point_id[k],
                           e != nullptr ? float(e->surface) + 0.5f : -1.0f);
    }
}

void panels_draw(const KestrunInputState* input, const WenlowBackground* b, float o)
{
    const PanelShader& p = panels.panel;
    d_shader_set(p.shader);
    d_shader_float_set(p.shader, p.time_size, o < kFadeSettled ? 2.0f * o * o : kRevealAll);
    int width = 0;
    int height = 0;
    kestrun_screen_mode_get(&width, &height, nullptr);
    float tall = width > 0 && height > width ? float(height) / float(width) : 1.0f;
    // The light circles the centre twice a minute, breathing in and out.
    float m = float(input->minute_time);
    float r = (0.6f + 0.2f * std::sin(11.0f * kPi * m)) * tall;
    d_shader_vec2_set(p.shader, p.pointer, std::sin(4.0f * kPi * m) * r,
                      std::cos(4.0f * kPi * m) * r);
    d_shader_float_set(p.shader, p.resolution, float(width > 0 ? width / 2 : 0));
    highlights_set(b);
    d_buffer_draw(b->triangle_buffer, nullptr, GL_TRIANGLES, b->triangle_buffer->vertices.capacity);
}

} // namespace

WenlowHighlightPoint wenlow_highlight_points[WENLOW_HIGHLIGHT_COUNT] = {
    kHighlightRested, kHighlightRested, kHighlightRested, kHighlightRested, kHighlightRested};
static_assert(WENLOW_HIGHLIGHT_COUNT == 5);
uint32_t wenlow_highlight_start = 0;

DravelShader* w_background_panel_shader()
{
    return panels.panel.shader;
}

DravelShader* w_background_shadow_shader()
{
    return panels.shadow.shader;
}

void wenlow_background_init()
{
    if (panels.started)
        return;
    panels.started = true;
    shaders_create();
}

WenlowBackground* wenlow_background_create()
{
    WenlowBackground* b = static_cast<WenlowBackground*>(
        c_mem_malloc(sizeof(WenlowBackground), __FILE__, __LINE__));
    *b = {};
    b->triangle_capacity = kTriangleStart;
    b->triangles = static_cast<float*>(c_mem_malloc(
        uint64_t(kTriangleStart) * kTriangleFloats * sizeof(float), __FILE__, __LINE__));
    return b;
}

void wenlow_background_free(WenlowBackground* background)
{
    if (background == nullptr)
        return;
    c_mem_free(background->triangles, __FILE__, __LINE__);
    c_mem_free(background->shadow, __FILE__, __LINE__);
    c_mem_free(background->surfaces, __FILE__, __LINE__);
    d_buffer_free(background->triangle_buffer);
    d_buffer_free(background->shadow_buffer);
    c_mem_free(background, __FILE__, __LINE__);
}

void wenlow_background_triangle_add(WenlowBackground* background, float ax, float ay, float az,
                                    float bx, float by, float bz, float cx, float cy, float cz,
                                    float r, float g, float b, float a)
{
    if (background == nullptr || background->triangle_buffer != nullptr)
        return;
    const float p[3] = {ax, ay, az}, q[3] = {bx, by, bz}, s[3] = {cx, cy, cz};
    triangles_reserve(background, 1);
    triangle_write(background, p, q, s, -1.0f, r, g, b, a);
}

void wenlow_background_quad_add(WenlowBackground* background, const void* id, uint32_t part,
                                float ax, float ay, float az, float bx, float by, float bz,
                                float cx, float cy, float cz, float dx, float dy, float dz,
                                float r, float g, float b, float a)
{
    if (background == nullptr)
        return;
    const float pa[3] = {ax, ay, az}, pb[3] = {bx, by, bz}, pc[3] = {cx, cy, cz},
                pd[3] = {dx, dy, dz};
    uint32_t surface = surface_number(background, id, part);
    // The drawn panels are fixed at the first draw; the number is still
    // taken and the panel still takes hits, as a quad added before it would.
    if (background->triangle_buffer == nullptr) {
        triangles_reserve(background, 2);
        triangle_write(background, pa, pb, pc, surface_value(surface), r, g, b, a);
        triangle_write(background, pa, pc, pd, surface_value(surface), r, g, b, a);
    }
    if (id != nullptr) {
        surface_enter(background, id, part, surface, pa, pb, pc);
        surface_enter(background, id, part, surface, pa, pc, pd);
    }
}

void wenlow_background_square_add(WenlowBackground* background, const void* id, float x,
                                  float y, float z, float width, float height, float r, float g,
                                  float b, float a)
{
    wenlow_background_quad_add(background, id, 0, x, y, z, x, y + height, z, x + width,
                               y + height, z, x + width, y, z, r, g, b, a);
}

void wenlow_background_panel_add(WenlowBackground* background, const void* id, uint32_t part,
                                 float distance, float cx, float gap, float extent,
                                 float half_width, float z, const float* color)
{
    // The sides widen in proportion to the distance from the origin: at
    // distance 0 the panel has no shape.
    if (background == nullptr || !(distance != 0.0f) || !std::isfinite(distance))
        return;
    float h = (extent - gap) * 0.5f;
    float outer = (distance + h) / distance;
    float inner = (distance - h) / distance;
    float half_gap = gap * 0.5f;
    const float corners[8] = {(cx - half_width) * outer + half_gap, distance + h,
                              (cx + half_width) * outer - half_gap, distance + h,
                              (cx + half_width) * inner - half_gap, distance - h,
                              (cx - half_width) * inner + half_gap, distance - h};
    wenlow_background_quad_add(background, id, part, corners[0], corners[1], z, corners[2],
                               corners[3], z, corners[4], corners[5], z, corners[6], corners[7], z,
                               color[0], color[1], color[2], color[3]);
    wenlow_background_shadow_add(background, corners, 4, half_gap);
}

void wenlow_background_shadow_add(WenlowBackground* background, const float* points, uint32_t n,
                                  float size)
{
    if (background == nullptr || points == nullptr || n == 0 ||
        background->shadow_buffer != nullptr)
        return;
    CScratch<float> kept(uint64_t(n) * 2);
    uint32_t count = outline_distinct(points, n, kept.get());
    if (count < 2)
        return;
    // Unit direction of each edge i -> i + 1 (wrapping), then the miter at
    // every point from the edge arriving at it and the one leaving it.
    CScratch<float> directions(uint64_t(count) * 2);
    CScratch<float> miters(uint64_t(count) * 2);
    const float* p = kept.get();
    for (uint32_t i = 0; i < count; i++)
        edge_direction(p + 2 * i, p + 2 * ((i + 1) % count), directions.get() + 2 * i);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t before = (i + count - 1) % count;
        miter(directions.get() + 2 * before, directions.get() + 2 * i, miters.get() + 2 * i);
    }
    uint32_t needed = count * kShadowEdgeVertices;
    if (background->shadow_count + needed > background->shadow_capacity) {
        background->shadow_capacity = background->shadow_count + needed;
        background->shadow = static_cast<float*>(c_mem_realloc(
            background->shadow,
            uint64_t(background->shadow_capacity) * kShadowFloats * sizeof(float), __FILE__,
            __LINE__));
    }
    float* out = background->shadow + uint64_t(background->shadow_count) * kShadowFloats;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t j = (i + 1) % count;
        const float* pi = p + 2 * i;
        const float* pj = p + 2 * j;
        const float mi[2] = {size * miters[2 * i], size * miters[2 * i + 1]};
        const float mj[2] = {size * miters[2 * j], size * miters[2 * j + 1]};
        // Two triangles: the edge and its pushed-out copy.
        const float strip[kShadowEdgeVertices * kShadowFloats] = {
            pi[0], pi[1], 0.0f,  0.0f,  pi[0], pi[1], mi[0], mi[1], pj[0], pj[1], 0.0f,  0.0f,
            pi[0], pi[1], mi[0], mi[1], pj[0], pj[1], mj[0], mj[1], pj[0], pj[1], 0.0f,  0.0f};
        memcpy(out, strip, sizeof(strip));
        out += kShadowEdgeVertices * kShadowFloats;
    }
    background->shadow_count += needed;
}

void wenlow_background_draw(KestrunInputState* input, WenlowBackground* background, float fade)
{
    if (background == nullptr || !draw_pass(input) || !(fade >= kFadeMin) || !panels.started)
        return;
    if (background->triangle_buffer == nullptr && background->triangle_count > 0) {
        const DravelAttributeType types[2] = {DravelAttributeType::float32,
                                              DravelAttributeType::float32};
        const uint32_t components[2] = {4, 4}; // vertex, color
        uint32_t vertices = 3 * background->triangle_count;
        background->triangle_buffer = d_buffer_create(vertices, types, components, 2, 0);
        if (background->triangle_buffer != nullptr) {
            d_buffer_vertex_set(background->triangle_buffer, nullptr, background->triangles, 0,
                                vertices);
            c_mem_free(background->triangles, __FILE__, __LINE__);
            background->triangles = nullptr;
            background->triangle_capacity = 0;
            background->triangle_count = 0;
        }
    }
    float o = fade < 1.0f ? fade : 1.0f;
    if (background->triangle_buffer != nullptr)
        panels_draw(input, background, o);
    // Panels take hits only once they have mostly appeared.
    if (o > kFadeHits) {
        for (uint32_t i = 0; i < background->surface_count; i++) {
            const WenlowSurfaceEntry& e = background->surfaces[i];
            wenlow_element_add_triangle(input, e.id, e.part, e.corners[0], e.corners[1],
                                        e.corners[2]);
        }
    }
    wenlow_background_shadow_draw(background, o);
}

void wenlow_background_shadow_draw(WenlowBackground* background, float fade)
{
    if (background == nullptr || !(fade >= kFadeShadow) || !panels.started)
        return;
    if (background->shadow_buffer == nullptr) {
        if (background->shadow_count == 0)
            return;
        const DravelAttributeType types[1] = {DravelAttributeType::float32};
        const uint32_t components[1] = {4};
        background->shadow_buffer =
            d_buffer_create(background->shadow_count, types, components, 1, 0);
        if (background->shadow_buffer == nullptr)
            return;
        d_buffer_vertex_set(background->shadow_buffer, nullptr, background->shadow, 0,
                            background->shadow_count);
        c_mem_free(background->shadow, __FILE__, __LINE__);
        background->shadow = nullptr;
        background->shadow_capacity = 0;
        background->shadow_count = 0;
    }
    float a = ((fade < 1.0f ? fade : 1.0f) - kFadeShadow) / (1.0f - kFadeShadow);
    const ShadowShader& s = panels.shadow;
    d_shader_set(s.shader);
    // The fringe starts wide and faint and settles at its size.
    d_shader_float_set(s.shader, s.shadow_size, 3.0f - 2.0f * a);
    d_shader_float_set(s.shader, s.color, 0.1f * a);
    d_buffer_draw(background->shadow_buffer, nullptr, GL_TRIANGLES,
                  background->shadow_buffer->vertices.capacity);
}

bool wenlow_background_highlight_start(float x, float y, float r, float g, float b, float size,
                                       const void* id, uint32_t part)
{
    if (!(wenlow_highlight_points[wenlow_highlight_start].age > kHighlightInterval))
        return false;
    wenlow_highlight_start = (wenlow_highlight_start + 1) % WENLOW_HIGHLIGHT_COUNT;
    WenlowHighlightPoint& h = wenlow_highlight_points[wenlow_highlight_start];
    h = {{x, y}, {r, g, b}, size, 0.0f, id, part};
    return true;
}
