// Surface backgrounds and the panel navigator.
//
// The surface layer collects lit, coloured triangles during the draw pass and
// draws them in one flush. Below fade 1 a mask with cell-shaped (voronoi)
// edges grows outward from a centre point and reveals the triangles in
// brightened transition colours; at fade 1 the colours under the triangles
// are inverted and a lit surface is laid over them. The inverted quad turns
// the colours under one quad into their complement (the text caret).
//
// The navigator moves, turns and zooms the settings panel: pointers that
// pressed over the panel drag it (button 1 turns, button 2 zooms, the wheel
// zooms, two pointers of one user pinch), and gamepad users who selected it
// move it with their sticks and zoom it with their zoom axes.
//
// What holds: the triangle list never holds more than 1024 triangles and is
// emptied only by a flush in the draw pass; blending is back at GL_ONE /
// GL_ONE_MINUS_SRC_ALPHA after an inverted quad; the navigator's matrix is
// always finite (a step that would divide by a vanishing distance, collapse
// or mirror the panel, or produce a NaN or infinity is skipped whole);
// pointer slots and users beyond the toolkit's tables of 256 are ignored.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>

#include <cassert>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <locale.h>

float wenlow_background_old_center_matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};

namespace {

// ---- Surface layer

constexpr uint32_t kFloatsPerVertex = 10; // position, normal, colour
constexpr uint32_t kFloatsPerTriangle = 3 * kFloatsPerVertex;
constexpr uint32_t kTriangleBufferVertices = 3474;
static_assert(kTriangleBufferVertices >= 3 * W_BACKGROUND_TRIANGLE_MAX);
constexpr uint32_t kQuadVertices = 6;
constexpr uint32_t kLogSize = 2048;
// Above this a flush inverts and then lays the plain surface, below it the
// mask reveals the triangles in transition colours; exactly at it the mask
// is followed by the plain surface.
constexpr float kFadeFull = 0.999f;
constexpr float kVoronoiSplits = 16.0f;

struct Surface {
    bool started;
    float* triangles; // W_BACKGROUND_TRIANGLE_MAX x kFloatsPerTriangle
    uint32_t count;
    DravelBuffer* triangle_buffer;
    DravelBuffer* quad_buffer;
    DravelShader* shaders[4]; // by WBackgroundShader
    uint32_t image;
    uint32_t light;
    uint32_t pattern;
    uint32_t voronoi;
};
Surface surface = {};

// The vertex stage shared by the surface and the transition: the surface
// colour, the four particle colours with its alpha, the normal's tilt of the
// light lookup, and e, the eye-space position the mappings are made from.
constexpr const char* kLitVertexHead =
    "attribute vec3 vertex;attribute vec3 normal;attribute vec4 surface_color;\n"
    "uniform mat4 ModelViewProjectionMatrix;\nuniform mat4 ModelViewMatrix;\n"
    "uniform vec4 particle_a_color;\nuniform vec4 particle_b_color;\n"
    "uniform vec4 particle_c_color;\nuniform vec4 particle_d_color;\n"
    "uniform vec2 center;\nuniform vec4 aspect_mult;\nuniform vec4 aspect_add;\n"
    "varying vec4 sc;\nvarying vec4 pac;\nvarying vec4 pbc;\nvarying vec4 pcc;\n"
    "varying vec4 pdc;\nvarying vec3 n;\n";
constexpr const char* kLitVertexStart =
    "void main()\n{\n"
    "\tvec4 e;\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex, 1.0);\n"
    "\tsc = surface_color;\n"
    "\tpac = vec4(particle_a_color.rgb, sc.a);\n\tpbc = vec4(particle_b_color.rgb, sc.a);\n"
    "\tpcc = vec4(particle_c_color.rgb, sc.a);\n\tpdc = vec4(particle_d_color.rgb, sc.a);\n"
    "\tn = vec3(-normal.x, -normal.y, 2.0);\n"
    "\te = ModelViewMatrix * vec4(vertex, 1.0);\n";

// The surface maps the screen (perspective divided) onto [0, 1].
constexpr const char* kSurfaceVertexMapping = "varying vec4 mapping;\n";
constexpr const char* kSurfaceVertexEnd =
    "\tmapping = e;\n"
    "\tmapping.xy = mapping.xy / e.z;\n"
    "\tmapping = mapping * aspect_mult + aspect_add;\n"
    "}\n";

// The transition adds a mapping about the centre, left undivided so that
// the reveal is a region of the panel's plane around it.
constexpr const char* kTransitionVertexMapping =
    "varying vec4 mapping_center;\nvarying vec4 mapping_particles;\n";
constexpr const char* kTransitionVertexEnd =
    "\tmapping_center = (e - vec4(center, 0.0, 0.0)) * aspect_mult + aspect_add;\n"
    "\tmapping_particles = e;\n"
    "\tmapping_particles.xy = mapping_particles.xy / e.z;\n"
    "\tmapping_particles = mapping_particles * aspect_mult + aspect_add;\n"
    "}\n";

constexpr const char* kMaskVertex =
    "attribute vec3 vertex;attribute vec3 normal;attribute vec4 surface_color;\n"
    "uniform mat4 ModelViewProjectionMatrix;\nuniform mat4 ModelViewMatrix;\n"
    "uniform vec2 center;\nuniform vec4 aspect_mult;\nuniform vec4 aspect_add;\n"
    "varying vec4 mapping;\n"
    "void main()\n{\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex, 1.0);\n"
    "\tmapping = (ModelViewMatrix * vec4(vertex, 1.0) - vec4(center, 0.0, 0.0)) * "
    "aspect_mult + aspect_add;\n"
    "}\n";

// The colour choice of the surface at the screen mapping `at`: the
// triangle's own colour where the pattern lets it through the test image,
// else one of the particle colours by the image's dominant channels.
constexpr const char* kColorChoice =
    "\tpicture = texture2D(image, at);\n"
    "\ttex = texture2D(pattern, at * 64.0);\n"
    "\tif(picture.r + picture.g + picture.b + picture.a <= tex.a)\n\t\tchoice = sc;\n"
    "\telse if(picture.r + picture.g > picture.b + picture.a)\n"
    "\t{\n\t\tif(picture.r > picture.g)\n\t\t\tchoice = pac;\n\t\telse\n\t\t\tchoice = pbc;\n"
    "\t}\n\telse\n\t{\n\t\tif(picture.b > picture.a)\n\t\t\tchoice = pcc;\n\t\telse\n"
    "\t\t\tchoice = pdc;\n\t}\n";

constexpr const char* kSurfaceFragmentHead =
    "uniform sampler2D image;\nuniform sampler2D pattern;\nuniform sampler2D voronoi;\n"
    "uniform sampler2D light;\nuniform float fade;\n"
    "varying vec4 sc;\nvarying vec4 pac;\nvarying vec4 pbc;\nvarying vec4 pcc;\n"
    "varying vec4 pdc;\nvarying vec3 n;\nvarying vec4 mapping;\n"
    "void main()\n{\n"
    "\tvec4 picture, tex, choice;\n\tvec2 at;\n\tat = mapping.xy;\n";
constexpr const char* kSurfaceFragmentTail =
    "\tgl_FragColor = vec4(choice.rgb + texture2D(light, at + n.xy).rgb, choice.a);\n"
    "}\n";

// The cell search: polar coordinates about the middle of the centre
// mapping (three turns of cells around, the square root of the distance
// outward), the cell's feature point, then the eight neighbours, the nearest
// feature point winning. Leaves map, best and color (the winning cell's
// texel). The number of cells goes in through "%f".
constexpr const char* kVoronoiDefines =
    "#define VORONOI_SPLITS %f\n"
    "#define VORONOI_TEST(ox, oy) test = texture2D(voronoi, map + vec2(ox, oy) * (1.0 / "
    "VORONOI_SPLITS)); f = length(uv - (test.rg + vec2(ox, oy))); if(f < best) { best = f; "
    "color = test; }\n";

// Opens main; "%s" takes the name of the mapping searched.
constexpr const char* kVoronoiSearch =
    "void main()\n{\n"
    "\tvec2 d, map, uv;\n\tvec4 color, test;\n\tfloat best, f;\n"
    "\td = %s.xy - vec2(0.5, 0.5);\n"
    "\tmap = vec2(3.0 * (atan(d.x, d.y) + 3.141592653) / (2.0 * 3.141592653), "
    "sqrt(length(d)));\n"
    "\tuv = mod(map, vec2(1.0 / VORONOI_SPLITS)) * VORONOI_SPLITS;\n"
    "\tcolor = texture2D(voronoi, map);\n"
    "\tbest = length(uv - color.rg);\n"
    "\tVORONOI_TEST(1.0, 0.0)\n\tVORONOI_TEST(-1.0, 0.0)\n\tVORONOI_TEST(0.0, 1.0)\n"
    "\tVORONOI_TEST(0.0, -1.0)\n\tVORONOI_TEST(1.0, 1.0)\n\tVORONOI_TEST(1.0, -1.0)\n"
    "\tVORONOI_TEST(-1.0, -1.0)\n\tVORONOI_TEST(-1.0, 1.0)\n";

constexpr const char* kMaskFragmentHead =
    "uniform sampler2D voronoi;\nuniform float fade;\nvarying vec4 mapping;\n";
// The mask keeps what the transition below keeps: fade is the flush's
// fade negated, so the region grows outward as the fade rises.
constexpr const char* kMaskFragmentTail =
    "\tf = 5.0 * fade + 5.0 * map.y + 0.2 * best;\n"
    "\tif(f > color.r)\n\t\tdiscard;\n"
    "\tgl_FragColor = vec4(1.0);\n"
    "}\n";

constexpr const char* kTransitionFragmentHead =
    "uniform sampler2D image;\nuniform sampler2D pattern;\nuniform sampler2D voronoi;\n"
    "uniform sampler2D light;\nuniform float fade;\n"
    "uniform vec4 color_multiply;\nuniform vec4 color_subtract;\n"
    "varying vec4 sc;\nvarying vec4 pac;\nvarying vec4 pbc;\nvarying vec4 pcc;\n"
    "varying vec4 pdc;\nvarying vec3 n;\nvarying vec4 mapping_center;\n"
    "varying vec4 mapping_particles;\n";
// After the search: the same region as the mask, then the surface colours
// on the screen mapping with the light shifted by the cell's texel.
constexpr const char* kTransitionFragmentMiddle =
    "\tvec4 picture, tex, choice;\n\tvec2 at, shift;\n"
    "\tf = 5.0 * fade + 5.0 * map.y + 0.2 * best - color.r;\n"
    "\tif(f > 0.0)\n\t\tdiscard;\n"
    "\tshift = (color.ba - vec2(0.5, 0.5)) * (1.0 + fade) * 0.25;\n"
    "\tat = mapping_particles.xy;\n";
constexpr const char* kTransitionFragmentTail =
    "\tchoice = choice + vec4(texture2D(light, at + shift + n.xy).rgb, 0.0);\n"
    "\tgl_FragColor = choice * color_multiply - color_subtract;\n"
    "}\n";

constexpr const char* kNegativeVertex =
    "attribute vec3 vertex;\nuniform mat4 ModelViewProjectionMatrix;\nvoid main()\n{\tgl_Position "
    "= (ModelViewProjectionMatrix * vec4(vertex, 1.0));\n}";
constexpr const char* kNegativeFragment = "void main()\n{\n\tgl_FragColor = vec4(1.0);\n}\n";

constexpr const char* kShaderNames[4] = {"background surface", "background transition",
                                         "negative surface", "background mask"};
static_assert(sizeof(kShaderNames) / sizeof(kShaderNames[0]) ==
              sizeof(Surface::shaders) / sizeof(Surface::shaders[0]));

DravelShader* shader_of(WBackgroundShader which)
{
    return surface.shaders[static_cast<uint32_t>(which)];
}

// Every shader here draws over whatever lies below (depth function
// GL_ALWAYS) with its own blend factors.
DravelShader* shader_make(const char* vertex, const char* fragment, WBackgroundShader which,
                          uint32_t blend_source, uint32_t blend_destination)
{
    char log[kLogSize];
    const char* texts[2] = {vertex, fragment};
    const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    DravelShader* s = d_shader_create(log, kLogSize, texts, stages, 2,
                                      kShaderNames[static_cast<uint32_t>(which)]);
    surface.shaders[static_cast<uint32_t>(which)] = s;
    d_shader_state_blend_set(s, blend_source, blend_destination);
    d_shader_state_depth_test_set(s, GL_ALWAYS);
    return s;
}

// Joins the pieces of a shader text. The texts are fixed and fit in the
// room given: running out of it is a bug.
void text_join(char* out, uint32_t size, std::initializer_list<const char*> parts)
{
    uint32_t used = 0;
    out[0] = 0;
    for (const char* part : parts) {
        bool fits = w_shader_text_format(out + used, size - used, "%s", part);
        assert(fits);
        if (!fits)
            return;
        used += uint32_t(strlen(out + used));
    }
}

// The cell search on the named mapping, opening a main function.
void voronoi_search(char* out, uint32_t size, const char* mapping)
{
    char defines[512];
    char search[2048];
    bool fits = w_shader_text_format(defines, sizeof(defines), kVoronoiDefines,
                                     double(kVoronoiSplits)) &&
                w_shader_text_format(search, sizeof(search), kVoronoiSearch, mapping);
    assert(fits);
    (void)fits;
    text_join(out, size, {defines, search});
}

void shaders_create()
{
    char vertex[4096];
    char fragment[8192];
    char search[2560];
    text_join(vertex, sizeof(vertex),
              {kLitVertexHead, kSurfaceVertexMapping, kLitVertexStart, kSurfaceVertexEnd});
    text_join(fragment, sizeof(fragment),
              {kSurfaceFragmentHead, kColorChoice, kSurfaceFragmentTail});
    shader_make(vertex, fragment, WBackgroundShader::surface, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    text_join(vertex, sizeof(vertex),
              {kLitVertexHead, kTransitionVertexMapping, kLitVertexStart, kTransitionVertexEnd});
    voronoi_search(search, sizeof(search), "mapping_center");
    text_join(fragment, sizeof(fragment),
              {kTransitionFragmentHead, search, kTransitionFragmentMiddle, kColorChoice,
               kTransitionFragmentTail});
    shader_make(vertex, fragment, WBackgroundShader::transition, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    // With these factors a white fragment turns every covered pixel into
    // 1 - its old colour.
    shader_make(kNegativeVertex, kNegativeFragment, WBackgroundShader::negative,
                GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR);

    voronoi_search(search, sizeof(search), "mapping");
    text_join(fragment, sizeof(fragment), {kMaskFragmentHead, search, kMaskFragmentTail});
    shader_make(kMaskVertex, fragment, WBackgroundShader::mask, GL_ONE_MINUS_DST_COLOR,
                GL_ONE_MINUS_SRC_COLOR);
}

void textures_create()
{
    // The image and the light are the allocator's checker test images.
    surface.image = d_texture_allocate(7, 256, 256, true, false, nullptr);
    surface.light = d_texture_allocate(6, 128, 128, true, false, nullptr);
    uint8_t pattern[2 * 2 * 4];
    for (uint32_t c = 0; c < 4; c++)
        memset(pattern + 4 * c, ((c >> 1) + c) % 2 == 0 ? 255 : 0, 4);
    surface.pattern = d_texture_allocate(3, 2, 2, true, true, pattern);
    uint8_t voronoi[W_BACKGROUND_VORONOI_BYTES];
    w_background_old_voronoi_bytes(voronoi);
    surface.voronoi = d_texture_allocate(3, 16, 16, false, true, voronoi);
}

bool draw_pass(const KestrunInputState* input)
{
    return input->mode == KestrunInputMode::draw;
}

// The draw target's width over its height; 1 before there is a target.
float aspect_width_over_height()
{
    int width = 0;
    int height = 0;
    kestrun_screen_mode_get(&width, &height, nullptr);
    return width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
}

// Screen-space mappings land in [0, 1] across the draw target.
void aspect_set(DravelShader* s, float aspect)
{
    d_shader_vec4_set(s, d_shader_uniform_location(s, "aspect_mult"), -0.5f, -0.5f * aspect, 0.5f,
                      0.5f);
    d_shader_vec4_set(s, d_shader_uniform_location(s, "aspect_add"), 0.5f, 0.5f, 0.5f, 0.5f);
}

void center_set(DravelShader* s, const float* center)
{
    d_shader_vec2_set(s, d_shader_uniform_location(s, "center"),
                      center != nullptr ? center[0] : 0.0f, center != nullptr ? center[1] : 0.0f);
}

// The lit surface over the triangles: the transition colours below full
// fade, the plain surface at it.
void background_old_surface_draw(float fade, const float* center)
{
    DravelShader* s;
    if (fade < kFadeFull) {
        s = shader_of(WBackgroundShader::transition);
        d_shader_set(s);
        center_set(s, center);
        float multiply = 7.0f - 6.0f * fade;
        float subtract = 0.6f * (1.0f - fade);
        d_shader_vec4_set(s, d_shader_uniform_location(s, "color_multiply"), multiply, multiply,
                          multiply, 1.0f);
        d_shader_vec4_set(s, d_shader_uniform_location(s, "color_subtract"), subtract, subtract,
                          subtract, 0.0f);
    } else {
        s = shader_of(WBackgroundShader::surface);
        d_shader_set(s);
        d_shader_state_offset_set(s, 1000.0f);
    }
    const char* particles[4] = {"particle_a_color", "particle_b_color", "particle_c_color",
                                "particle_d_color"};
    for (const char* name : particles)
        d_shader_vec4_set(s, d_shader_uniform_location(s, name), 0.0f, 0.0f, 0.0f, 0.0f);
    d_shader_float_set(s, d_shader_uniform_location(s, "fade"), -fade);
    aspect_set(s, aspect_width_over_height());
    d_shader_active_texture(s, 0, surface.image);
    d_shader_active_texture(s, 1, surface.pattern);
    d_shader_active_texture(s, 2, surface.voronoi);
    d_shader_active_texture(s, 3, surface.light);
}

// Two draws of the same vertices: first the inversion (fade 1) or the mask
// (below), then the surface.
void background_old_draw(const KestrunInputState* input, uint32_t vertex_count, float fade,
                    const float* center)
{
    if (!draw_pass(input) || !(fade > 0.0f))
        return;
    if (fade > kFadeFull) {
        d_shader_set(shader_of(WBackgroundShader::negative));
    } else {
        DravelShader* s = shader_of(WBackgroundShader::mask);
        d_shader_set(s);
        center_set(s, center);
        aspect_set(s, aspect_width_over_height());
        d_shader_float_set(s, d_shader_uniform_location(s, "fade"), -fade);
        d_shader_active_texture(s, 0, surface.voronoi);
    }
    d_buffer_draw(surface.triangle_buffer, nullptr, GL_TRIANGLES, vertex_count);
    background_old_surface_draw(fade, center);
    d_buffer_draw(surface.triangle_buffer, nullptr, GL_TRIANGLES, vertex_count);
}

// ---- Navigator

constexpr float kPinchMin = 1e-6f;  // pointers closer than this have no direction
constexpr float kZoomDeadLow = 0.999f;
constexpr float kZoomDeadHigh = 1.001f;
constexpr uint32_t kStickAxis = 1;
constexpr uint32_t kZoomAxis = 19;
constexpr uint32_t kZoomInAxis = 3;
constexpr uint32_t kZoomOutAxis = 4;
constexpr uint32_t kPanAxis = 20;

struct Navigator {
    const void** grab; // per pointer slot: the panel id while it drags the panel
    bool face_a_held;
    bool face_x_held;
};
Navigator navigator = {};

// A step works on a copy; only a finite result replaces the matrix.
void commit(const float* m)
{
    for (uint32_t i = 0; i < 16; i++) {
        if (!std::isfinite(m[i]))
            return;
    }
    memcpy(wenlow_background_old_center_matrix, m, 16 * sizeof(float));
}

void copy_matrix(float* m)
{
    memcpy(m, wenlow_background_old_center_matrix, 16 * sizeof(float));
}

// Scales the first three columns by z about the screen point (x, y). A
// factor of 0 would collapse the panel for good (no later factor brings
// it back) and a negative one mirror it; however small, a positive factor
// is a zoom out that a zoom in undoes.
void zoom_about(float z, float x, float y)
{
    if (!(z > 0.0f) || !std::isfinite(z))
        return;
    float m[16];
    copy_matrix(m);
    for (uint32_t i = 0; i < 12; i++)
        m[i] *= z;
    m[12] = x + z * (m[12] - x);
    m[13] = y + z * (m[13] - y);
    commit(m);
}

void translate(float dx, float dy)
{
    float m[16];
    copy_matrix(m);
    m[12] += dx;
    m[13] += dy;
    commit(m);
}

uint32_t pointer_limit(const KestrunInputState* input)
{
    return input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                      : KESTRUN_POINTER_MAX;
}

// The first axis from slot `from` of the user with that type whose slot is
// in use; component_count 0 accepts any count, else counts of 1 are passed
// over when `not_single` is set.
const KestrunAxis* axis_find(const KestrunInputState* input, uint32_t from, uint32_t user,
                             uint32_t type, bool not_single)
{
    if (input->axes == nullptr)
        return nullptr;
    for (uint32_t i = from; i < input->axis_count; i++) {
        const KestrunAxis& a = input->axes[i];
        if (a.name[0] != 0 && a.user_id == user && a.axis_type == type &&
            !(not_single && a.component_count == 1))
            return &a;
    }
    return nullptr;
}

uint32_t axis_index(const KestrunInputState* input, const KestrunAxis* a)
{
    return uint32_t(a - input->axes);
}

// A gamepad user with the panel selected: the first stick pans while Face A
// is held, the second always; zoom axes (and the first stick with Face X
// held) zoom about the selection.
void gamepad_update(KestrunInputState* input, uint32_t u, float dt)
{
    kestrun_button_get_up_down(u, &navigator.face_a_held, nullptr,
                               kestrun_button_code(KestrunEntry::face_a));
    const KestrunAxis* s1 = axis_find(input, 0, u, kStickAxis, true);
    if (s1 != nullptr) {
        if (navigator.face_a_held)
            translate(s1->axis[0] * dt, s1->axis[1] * dt);
        const KestrunAxis* s2 = axis_find(input, axis_index(input, s1) + 1, u, kStickAxis, false);
        if (s2 != nullptr)
            translate(s2->axis[0] * dt, s2->axis[1] * dt);
    }
    float z = 1.0f;
    if (const KestrunAxis* a = axis_find(input, 0, u, kZoomAxis, false))
        z = 1.0f + a->axis[0] * dt;
    if (const KestrunAxis* a = axis_find(input, 0, u, kZoomInAxis, false))
        z *= 1.0f + a->axis[0] * dt;
    if (const KestrunAxis* a = axis_find(input, 0, u, kZoomOutAxis, false))
        z *= 1.0f - a->axis[0] * dt;
    if (const KestrunAxis* a = axis_find(input, 0, u, kPanAxis, false))
        translate(a->axis[0] * dt, a->axis[1] * dt);
    kestrun_button_get_up_down(KESTRUN_NONE, &navigator.face_x_held, nullptr,
                               kestrun_button_code(KestrunEntry::face_x));
    if (navigator.face_x_held && s1 != nullptr)
        z *= 1.0f + s1->axis[0] * dt;
    // A NaN factor fails both comparisons and changes nothing.
    if (z > kZoomDeadHigh || z < kZoomDeadLow) {
        const float* at = wenlow_user_selections[u].position;
        zoom_about(z, at[0], at[1]);
    }
}

// The first press of the button this frame by the pointer's user (any
// user's for a pointer that belongs to none).
bool wheel_turned(const KestrunInputState* input, uint32_t user, KestrunEntry entry)
{
    uint32_t code = kestrun_button_code(entry);
    uint32_t count = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                   : KESTRUN_EVENT_MAX;
    for (uint32_t i = 0; i < count; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        if (e.state && e.button == code && (user == KESTRUN_NONE || e.user_id == user))
            return true;
    }
    return false;
}

// Turns by -theta about (px, py). The column formula holds for the
// rotation-and-uniform-scale matrices the navigator keeps.
void turn(float theta, float px, float py)
{
    float s = std::sin(theta);
    float c = std::cos(theta);
    float m[16];
    copy_matrix(m);
    const float m0 = m[0], m1 = m[1], m4 = m[4], m5 = m[5];
    m[0] = c * m5 - s * m4;
    m[1] = -c * m4 - s * m5;
    m[4] = s * m0 - c * m1;
    m[5] = c * m0 + s * m1;
    float dx = m[12] - px;
    float dy = m[13] - py;
    m[12] = px + c * dx + s * dy;
    m[13] = py - s * dx + c * dy;
    commit(m);
}

// Two pointers of one user: the panel turns by the change of the direction
// from q to p, scales by the change of their distance about their midpoint,
// and follows their mean movement. Pointers that coincide now or one frame
// ago have no direction: that frame is skipped.
void pinch(const KestrunPointer& p, const KestrunPointer& q)
{
    float ex = p.x - q.x;
    float ey = p.y - q.y;
    float fx = (p.x - p.delta_x) - (q.x - q.delta_x);
    float fy = (p.y - p.delta_y) - (q.y - q.delta_y);
    float length = std::sqrt(ex * ex + ey * ey);
    float previous = std::sqrt(fx * fx + fy * fy);
    if (!(length >= kPinchMin) || !(previous >= kPinchMin))
        return;
    float a = ex / length, b = ey / length;
    float a1 = fx / previous, b1 = fy / previous;
    float k = length / previous;
    float mx = (p.x + q.x) * 0.5f;
    float my = (p.y + q.y) * 0.5f;
    float m[16];
    copy_matrix(m);
    // Rotate the columns by the direction now, the rows back by the one
    // before: for the navigator's matrices a turn by their difference.
    float r0 = a * m[0] - b * m[1], r1 = a * m[1] + b * m[0];
    float s0 = a * m[4] - b * m[5], s1 = b * m[4] + a * m[5];
    float t0 = a * (m[12] - mx) - b * (m[13] - my), t1 = a * (m[13] - my) + b * (m[12] - mx);
    m[0] = k * (a1 * r0 - b1 * s0);
    m[4] = k * (a1 * s0 + b1 * r0);
    m[1] = k * (a1 * r1 - b1 * s1);
    m[5] = k * (a1 * s1 + b1 * r1);
    m[12] = mx + k * (a1 * t0 + b1 * t1) + (p.delta_x + q.delta_x) * 0.5f;
    m[13] = my + k * (a1 * t1 - b1 * t0) + (p.delta_y + q.delta_y) * 0.5f;
    commit(m);
}

void pointers_update(KestrunInputState* input, const void* panel_id)
{
    uint32_t count = pointer_limit(input);
    uint32_t first = count;
    for (uint32_t i = 0; i < count && first == count; i++) {
        if (navigator.grab[i] == panel_id)
            first = i;
    }
    if (first == count)
        return;
    const KestrunPointer& p = input->pointers[first];
    const KestrunPointer* q = nullptr;
    for (uint32_t j = first + 1; j < count && q == nullptr; j++) {
        if (navigator.grab[j] == panel_id && input->pointers[j].user_id == p.user_id)
            q = &input->pointers[j];
    }
    if (wheel_turned(input, p.user_id, KestrunEntry::scroll_up))
        zoom_about(1.1f, p.x, p.y);
    if (wheel_turned(input, p.user_id, KestrunEntry::scroll_down))
        zoom_about(0.9f, p.x, p.y);
    if (q != nullptr)
        pinch(p, *q);
    else if (p.button[1])
        turn(10.0f * (p.delta_x + p.delta_y), p.click_x[1], p.click_y[1]);
    else if (p.button[2])
        zoom_about(1.0f + p.delta_x + p.delta_y, p.click_x[2], p.click_y[2]);
    else
        translate(p.delta_x, p.delta_y);
}

// A press over the panel grabs it; releasing button 0 anywhere lets go.
void grabs_update(KestrunInputState* input, const void* panel_id)
{
    uint32_t count = pointer_limit(input);
    for (uint32_t k = 0; k < count; k++) {
        const KestrunPointer& p = input->pointers[k];
        if (p.button[0] && !p.last_button[0]) {
            wenlow_element_update_pointers(input);
            if (wenlow_pointer_states != nullptr && wenlow_pointer_states[k].hover == panel_id)
                navigator.grab[k] = panel_id;
        }
        if (!p.button[0])
            navigator.grab[k] = nullptr;
    }
}

} // namespace

namespace {

// vsnprintf in the C locale for this thread only: numbers in shader texts
// always take a decimal point, whatever locale the program runs in.
int c_locale_format(char* out, size_t size, const char* format, va_list args)
{
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t previous = c_locale != nullptr ? uselocale(c_locale) : nullptr;
    int n = vsnprintf(out, size, format, args);
    if (previous != nullptr)
        uselocale(previous);
    return n;
}

} // namespace

bool w_shader_text_format(char* out, uint32_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = c_locale_format(out, size, format, args);
    va_end(args);
    return n >= 0 && uint32_t(n) < size;
}

char* w_shader_text_new(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = c_locale_format(nullptr, 0, format, args);
    va_end(args);
    size_t size = n > 0 ? size_t(n) + 1 : 1;
    char* text = static_cast<char*>(c_mem_malloc(size, __FILE__, __LINE__));
    text[0] = 0;
    if (n > 0)
        c_locale_format(text, size, format, again);
    va_end(again);
    return text;
}

void w_background_old_voronoi_bytes(uint8_t* out)
{
    for (uint32_t j = 0; j < W_BACKGROUND_VORONOI_BYTES; j++) {
        uint32_t h = j ^ (j << 13);
        uint32_t hash = (h * (h * h * 15731u + 789221u) + 0xD208DD0Du) & 0x7FFFFFFFu;
        out[j] = uint8_t(hash % 255u);
    }
}

uint32_t w_background_old_triangle_count()
{
    return surface.count;
}

DravelShader* w_background_old_shader(WBackgroundShader which)
{
    return shader_of(which);
}

void w_background_old_center_reset()
{
    if (navigator.grab != nullptr)
        memset(navigator.grab, 0, KESTRUN_POINTER_MAX * sizeof(const void*));
    navigator.face_a_held = false;
    navigator.face_x_held = false;
}

void wenlow_background_old_init()
{
    if (surface.started)
        return;
    surface.started = true;
    const DravelAttributeType quad_types[1] = {DravelAttributeType::float32};
    const uint32_t quad_components[1] = {3};
    surface.quad_buffer = d_buffer_create(kQuadVertices, quad_types, quad_components, 1, 0);
    const DravelAttributeType types[3] = {DravelAttributeType::float32,
                                          DravelAttributeType::float32,
                                          DravelAttributeType::float32};
    const uint32_t components[3] = {3, 3, 4};
    surface.triangle_buffer = d_buffer_create(kTriangleBufferVertices, types, components, 3, 0);
    surface.triangles = static_cast<float*>(c_mem_malloc(
        uint64_t(W_BACKGROUND_TRIANGLE_MAX) * kFloatsPerTriangle * sizeof(float), __FILE__,
        __LINE__));
    surface.count = 0;
    shaders_create();
    textures_create();
}

bool wenlow_background_old_triangle_add(KestrunInputState* input, float ax, float ay, float az,
                                        float bx, float by, float bz, float cx, float cy,
                                        float cz, float nx, float ny, float nz, float r,
                                        float g, float b, float a)
{
    if (input->mode == KestrunInputMode::event) {
        // True while a pointer holds button 0 down over nothing.
        uint32_t count = pointer_limit(input);
        for (uint32_t i = 0; i < count; i++) {
            const KestrunPointer& p = input->pointers[i];
            if (!p.button[0] || !p.last_button[0])
                continue;
            wenlow_element_update_pointers(input);
            if (wenlow_pointer_states != nullptr && wenlow_pointer_states[i].hover == nullptr)
                return true;
        }
        return false;
    }
    if (!draw_pass(input) || surface.triangles == nullptr ||
        surface.count >= W_BACKGROUND_TRIANGLE_MAX)
        return false;
    const float corners[3][3] = {{ax, ay, az}, {bx, by, bz}, {cx, cy, cz}};
    float* v = surface.triangles + uint64_t(surface.count) * kFloatsPerTriangle;
    for (const float* corner : corners) {
        const float vertex[kFloatsPerVertex] = {corner[0], corner[1], corner[2], nx, ny, nz,
                                                r,         g,         b,         a};
        memcpy(v, vertex, sizeof(vertex));
        v += kFloatsPerVertex;
    }
    surface.count++;
    return false;
}

bool wenlow_background_old_quad_add(KestrunInputState* input, float ax, float ay, float az,
                                    float bx, float by, float bz, float cx, float cy, float cz,
                                    float dx, float dy, float dz, float nx, float ny, float nz,
                                    float r, float g, float b, float a)
{
    if (wenlow_background_old_triangle_add(input, ax, ay, az, bx, by, bz, cx, cy, cz, nx, ny, nz,
                                           r, g, b, a))
        return true;
    return wenlow_background_old_triangle_add(input, ax, ay, az, cx, cy, cz, dx, dy, dz, nx, ny,
                                              nz, r, g, b, a);
}

void wenlow_background_old_flush(KestrunInputState* input, const float* center, float fade)
{
    if (!draw_pass(input) || !surface.started)
        return;
    uint32_t vertices = surface.count * 3;
    d_buffer_vertex_set(surface.triangle_buffer, nullptr, surface.triangles, 0, vertices);
    background_old_draw(input, vertices, fade, center);
    surface.count = 0;
}

void wenlow_background_old_invert_rect(float ax, float ay, float bx, float by, float cx,
                                       float cy, float dx, float dy)
{
    if (!surface.started)
        return;
    const float quad[kQuadVertices * 3] = {ax, ay, 0, bx, by, 0, cx, cy, 0,
                                           ax, ay, 0, cx, cy, 0, dx, dy, 0};
    d_buffer_vertex_set(surface.quad_buffer, nullptr, quad, 0, kQuadVertices);
    // The blend is set on GL directly, so the colour shader's stored state
    // stays as it was.
    d_shader_set(d_primitive_color_shader);
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    d_shader_vec4_set(d_primitive_color_shader,
                      d_shader_uniform_location(d_primitive_color_shader, "color"), 1.0f, 1.0f,
                      1.0f, 1.0f);
    d_buffer_draw(surface.quad_buffer, nullptr, GL_TRIANGLES, kQuadVertices);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void wenlow_background_old_center_update(KestrunInputState* input, const void* panel_id)
{
    // Without an id every free grab entry and empty hover would match it.
    if (input->mode != KestrunInputMode::event || panel_id == nullptr)
        return;
    if (navigator.grab == nullptr) {
        navigator.grab = static_cast<const void**>(
            c_mem_malloc(KESTRUN_POINTER_MAX * sizeof(const void*), __FILE__, __LINE__));
        memset(navigator.grab, 0, KESTRUN_POINTER_MAX * sizeof(const void*));
    }
    float dt = float(input->delta_time);
    if (wenlow_user_selections != nullptr) {
        uint32_t users = input->user_count < WENLOW_USER_MAX ? input->user_count
                                                             : WENLOW_USER_MAX;
        for (uint32_t u = 0; u < users; u++) {
            if (wenlow_user_selections[u].id == panel_id)
                gamepad_update(input, u, dt);
        }
    }
    pointers_update(input, panel_id);
    grabs_update(input, panel_id);
}
