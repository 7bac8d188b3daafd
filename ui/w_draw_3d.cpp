// The 3D icon objects: a table of small meshes uploaded into one buffer at
// start-up (one vertex section per mesh, in table order), and their shader,
// which shades each object between two grey shades and lights it with soft
// lights that sit at the pointers. The meshes are built here from a few
// shapes rather than stored: mesh 53 is the selection marker (a ring with an
// arrow-head pointing at its centre), every other number holds a
// small tetrahedron so that the numbers keep their places.
//
// A pointer light follows its pointer. Its weight rises towards 1 while
// button 0 is down (time constant 0.2 s), tends to one half while the
// pointer moves, and fades with time constant 1 s otherwise and once the
// pointer is gone. The weights move once per frame however many objects
// are drawn, and stay within [0, 1] even after a frame of several seconds.
//
// What holds after an object draw: the matrix stack is back at its depth,
// the "3Dobjects" shader is current with (ONE, ZERO) blending and the depth
// test on; both are kept in the shader's own render state, so the next
// shader made current brings its own blending back.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>

#include <cassert>
#include <cmath>

namespace {

constexpr uint32_t kLightUniforms = 6;
constexpr float kNoPointer = 1000000.0f;
constexpr float kMoved = 0.001f; // pointer movement that counts as moving
constexpr float kLightDepth = -0.75f;
constexpr float kPi = 3.14159265358979f;

// The marker: a ring around its centre and, below it, an arrow-head
// pointing up at it. Drawn mirrored (a negative scale) the arrow stands
// above the ring and points down, and the side facing -z faces the eye.
constexpr uint32_t kRingSegments = 12;
constexpr uint32_t kRingSides = 4; // a square tube: outer, back, inner, front
constexpr float kRingRadius = 0.6f;
constexpr float kRingHalfWidth = 0.15f;
constexpr uint32_t kConeSides = 16;
constexpr float kConeApex = -0.82f;
constexpr float kConeBase = -1.3f;
constexpr float kConeRadius = 0.22f;
constexpr uint32_t kMarkerVertices = kRingSegments * kRingSides * 6 + kConeSides * 6;
static_assert(kMarkerVertices == 384);
constexpr uint32_t kPlaceholderVertices = 12;

struct Objects {
    DravelBuffer* buffer;
    DravelSection* sections[W_DRAW_3D_MESH_COUNT];
    DravelShader* shader;
    DravelUniformHandle fade_a;
    DravelUniformHandle fade_b;
    DravelUniformHandle fade;
    DravelUniformHandle reflect_color;
    DravelUniformHandle light_color;
    DravelUniformHandle shade_color;
};
Objects objects = {};

struct LightCache {
    WDraw3dLight lights[W_DRAW_3D_LIGHT_COUNT];
    uint32_t frame; // the input frame the weights were last moved for
    bool started;
};
LightCache light_cache = {};

// The shade of a vertex mixes fade_a into fade_b; the normal matrix is a
// mat4 (the stack writes four columns). The pointer lights hang a little in
// front of the screen at the pointers; surface_pos is the fragment's place
// in the same screen units.
constexpr const char* kVertexShader =
    "attribute vec3 vertex;\n"
    "attribute vec4 normal;\n"
    "uniform vec3 fade_a;\n"
    "uniform vec3 fade_b;\n"
    "uniform float fade;\n"
    "uniform vec3 reflect_color;\n"
    "uniform vec3 light_color;\n"
    "uniform vec3 shade_color;\n"
    "uniform mat4 ModelViewMatrix;\n"
    "uniform mat4 ModelViewProjectionMatrix;\n"
    "uniform mat4 NormalMatrix;\n"
    "varying vec3 color;\n"
    "varying vec3 eye_normal;\n"
    "varying vec3 surface_pos;\n"
    "varying float fernel;\n"
    "void main()\n"
    "{\n"
    "\tcolor = mix(fade_a, fade_b, normal.w);\n"
    "\teye_normal = (NormalMatrix * vec4(normalize(normal.xyz), 0.0)).xyz;\n"
    "\tfernel = (1.0 - eye_normal.z) * 2.0;\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex, 1.0);\n"
    "\tsurface_pos = gl_Position.xyz / gl_Position.z;\n"
    "}\n";

constexpr const char* kFragmentShader =
    "uniform vec4 light_pos0;\n"
    "uniform vec4 light_pos1;\n"
    "uniform vec4 light_pos2;\n"
    "uniform vec4 light_pos3;\n"
    "uniform vec4 light_pos4;\n"
    "uniform vec4 light_pos5;\n"
    "varying vec3 color;\n"
    "varying vec3 eye_normal;\n"
    "varying vec3 surface_pos;\n"
    "varying float fernel;\n"
    "float light(vec4 pos)\n"
    "{\n"
    "\tvec3 l = vec3(pos.xy - surface_pos.xy, 0.1);\n"
    "\treturn max(0.0, pos.w * (1.0 + dot(normalize(l), normalize(eye_normal))) / dot(l, l));\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tfloat f = light(light_pos0) + light(light_pos1) + light(light_pos2) + light(light_pos3) +\n"
    "\t\tlight(light_pos4) + light(light_pos5);\n"
    "\tgl_FragColor = vec4(color, 1.0) * (0.7 + fernel * f * 0.02);\n"
    "}\n";

constexpr const char* kLightNames[kLightUniforms] = {"light_pos0", "light_pos1", "light_pos2",
                                                     "light_pos3", "light_pos4", "light_pos5"};

// ---- Mesh building

struct Vec3 {
    float x, y, z;
};

Vec3 sub(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 unit(Vec3 a)
{
    float length = std::sqrt(dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}

// Counts vertices, and writes them when given somewhere to write.
struct MeshWriter {
    float* out;
    uint32_t count;
};

void vertex_put(MeshWriter& w, Vec3 p, Vec3 n, float mix)
{
    if (w.out != nullptr) {
        float* v = w.out + uint64_t(w.count) * W_DRAW_3D_VERTEX_FLOATS;
        v[0] = p.x;
        v[1] = p.y;
        v[2] = p.z;
        v[3] = n.x;
        v[4] = n.y;
        v[5] = n.z;
        v[6] = mix;
    }
    w.count++;
}

// One triangle, wound counter-clockwise seen from the side its face
// normal (away from inside) points to.
void triangle_put(MeshWriter& w, const Vec3* p, const Vec3* n, const float* mix, Vec3 inside)
{
    Vec3 face = cross(sub(p[1], p[0]), sub(p[2], p[0]));
    Vec3 centre = {(p[0].x + p[1].x + p[2].x) / 3.0f, (p[0].y + p[1].y + p[2].y) / 3.0f,
                   (p[0].z + p[1].z + p[2].z) / 3.0f};
    const uint32_t order[2][3] = {{0, 1, 2}, {0, 2, 1}};
    const uint32_t* o = order[dot(face, sub(centre, inside)) < 0.0f ? 1 : 0];
    for (uint32_t k = 0; k < 3; k++)
        vertex_put(w, p[o[k]], n[o[k]], mix[o[k]]);
}

// A flat quad (corners in order round it) with a normal per corner.
// Corners whose normals face -z (the eye, once mirrored) take the lighter
// shade.
void quad_put(MeshWriter& w, const Vec3* p, const Vec3* n, Vec3 inside)
{
    float mix[4];
    for (uint32_t k = 0; k < 4; k++)
        mix[k] = 0.5f - 0.5f * n[k].z;
    const uint32_t halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const uint32_t* h : halves) {
        const Vec3 corners[3] = {p[h[0]], p[h[1]], p[h[2]]};
        const Vec3 normals[3] = {n[h[0]], n[h[1]], n[h[2]]};
        const float mixes[3] = {mix[h[0]], mix[h[1]], mix[h[2]]};
        triangle_put(w, corners, normals, mixes, inside);
    }
}

// The ring lies in the plane z = 0 around the origin: a twelve-sided tube
// of square section (outer face, back at +z, inner face, front at -z). Its
// corners carry the normals of a round tube, so that the faces shade from
// edge to edge and the edges catch the pointer lights.
void ring_put(MeshWriter& w)
{
    const float d = kRingHalfWidth;
    const float rho[kRingSides] = {d, d, -d, -d}; // from the tube's centre line
    const float z[kRingSides] = {-d, d, d, -d};
    auto corner = [&](float a, uint32_t j) {
        float r = kRingRadius + rho[j];
        return Vec3{r * std::cos(a), r * std::sin(a), z[j]};
    };
    auto corner_normal = [&](float a, uint32_t j) {
        return unit({rho[j] * std::cos(a), rho[j] * std::sin(a), z[j]});
    };
    for (uint32_t i = 0; i < kRingSegments; i++) {
        float a0 = 2.0f * kPi * float(i) / float(kRingSegments);
        float a1 = 2.0f * kPi * float(i + 1) / float(kRingSegments);
        float mid = (a0 + a1) * 0.5f;
        Vec3 inside = {kRingRadius * std::cos(mid), kRingRadius * std::sin(mid), 0.0f};
        for (uint32_t j = 0; j < kRingSides; j++) {
            uint32_t k = (j + 1) % kRingSides;
            const Vec3 p[4] = {corner(a0, j), corner(a1, j), corner(a1, k), corner(a0, k)};
            const Vec3 n[4] = {corner_normal(a0, j), corner_normal(a1, j), corner_normal(a1, k),
                               corner_normal(a0, k)};
            quad_put(w, p, n, inside);
        }
    }
}

// The arrow-head: a cone on the -y axis, apex towards the ring, smooth
// sides (normals of the round cone) and a flat base.
void cone_put(MeshWriter& w)
{
    const float height = kConeApex - kConeBase;
    const Vec3 apex = {0.0f, kConeApex, 0.0f};
    const Vec3 base = {0.0f, kConeBase, 0.0f};
    const Vec3 inside = {0.0f, kConeBase + height * 0.25f, 0.0f};
    const Vec3 down = {0.0f, -1.0f, 0.0f};
    // The side's normal at angle a: outwards by the height, up by the radius.
    auto side_normal = [&](float a) {
        return unit({height * std::cos(a), kConeRadius, height * std::sin(a)});
    };
    for (uint32_t i = 0; i < kConeSides; i++) {
        float a0 = 2.0f * kPi * float(i) / float(kConeSides);
        float a1 = 2.0f * kPi * float(i + 1) / float(kConeSides);
        Vec3 r0 = {kConeRadius * std::cos(a0), kConeBase, kConeRadius * std::sin(a0)};
        Vec3 r1 = {kConeRadius * std::cos(a1), kConeBase, kConeRadius * std::sin(a1)};
        const Vec3 side[3] = {apex, r0, r1};
        const Vec3 side_normals[3] = {side_normal((a0 + a1) * 0.5f), side_normal(a0),
                                      side_normal(a1)};
        const float side_mix[3] = {1.0f, 0.6f, 0.6f};
        triangle_put(w, side, side_normals, side_mix, inside);
        const Vec3 bottom[3] = {base, r0, r1};
        const Vec3 bottom_normals[3] = {down, down, down};
        const float bottom_mix[3] = {0.2f, 0.2f, 0.2f};
        triangle_put(w, bottom, bottom_normals, bottom_mix, inside);
    }
}

// A tetrahedron of half size 0.5 about the origin.
void placeholder_put(MeshWriter& w)
{
    const Vec3 c[4] = {
        {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}};
    const Vec3 origin = {0.0f, 0.0f, 0.0f};
    for (uint32_t f = 0; f < 4; f++) {
        const Vec3 p[3] = {c[(f + 1) % 4], c[(f + 2) % 4], c[(f + 3) % 4]};
        Vec3 n = unit(cross(sub(p[1], p[0]), sub(p[2], p[0])));
        if (dot(n, p[0]) < 0.0f)
            n = {-n.x, -n.y, -n.z};
        const Vec3 normals[3] = {n, n, n};
        const float mixes[3] = {0.5f, 0.5f, 0.5f};
        triangle_put(w, p, normals, mixes, origin);
    }
}

// Pointers beyond the light table have no record and are left out.
uint32_t pointers_of(const KestrunInputState* input)
{
    if (input->pointers == nullptr)
        return 0;
    return input->pointer_count < W_DRAW_3D_LIGHT_COUNT ? input->pointer_count
                                                        : W_DRAW_3D_LIGHT_COUNT;
}

// The share of the way to its target a weight moves in a frame of dt
// seconds at the given rate: rate x dt for ordinary frames, but never
// beyond the target, which a long frame would overshoot (a frame of 0.4 s
// would make the button's rise swing for ever, longer ones grow without end).
float step_share(double dt, float rate)
{
    float share = float(dt) * rate;
    if (!(share > 0.0f))
        return 0.0f;
    return share < 1.0f ? share : 1.0f;
}

} // namespace

uint32_t w_draw_3d_mesh_build(uint32_t mesh, float* out)
{
    if (mesh >= W_DRAW_3D_MESH_COUNT)
        return 0;
    MeshWriter w = {out, 0};
    if (mesh == W_DRAW_3D_MARKER) {
        ring_put(w);
        cone_put(w);
        assert(w.count == kMarkerVertices);
    } else {
        placeholder_put(w);
        assert(w.count == kPlaceholderVertices);
    }
    return w.count;
}

DravelBuffer* w_draw_3d_buffer()
{
    return objects.buffer;
}

DravelSection* w_draw_3d_section(uint32_t mesh)
{
    return mesh < W_DRAW_3D_MESH_COUNT ? objects.sections[mesh] : nullptr;
}

DravelShader* w_draw_3d_shader()
{
    return objects.shader;
}

void w_draw_3d_lights_step(WDraw3dLight* lights, const KestrunInputState* input)
{
    uint32_t count = pointers_of(input);
    float rise = step_share(input->delta_time, 5.0f);
    float fall = step_share(input->delta_time, 1.0f);
    for (uint32_t j = 0; j < count; j++) {
        const KestrunPointer& p = input->pointers[j];
        WDraw3dLight& l = lights[j];
        l.x = p.x;
        l.y = p.y;
        if (p.button[0])
            l.weight = (1.0f - rise) * l.weight + rise;
        else if (std::fabs(p.delta_x) > kMoved || std::fabs(p.delta_y) > kMoved)
            l.weight = (1.0f - fall) * l.weight + 0.5f * fall;
        else
            l.weight = (1.0f - fall) * l.weight;
    }
    for (uint32_t j = count; j < W_DRAW_3D_LIGHT_COUNT; j++)
        lights[j].weight = (1.0f - fall) * lights[j].weight;
}

float w_draw_3d_nearness(const KestrunInputState* input, const float* eye)
{
    float m = kNoPointer;
    // A position in the eye's plane has no screen point: no pointer is near.
    if (eye[2] != 0.0f) {
        float sx = -eye[0] / eye[2];
        float sy = -eye[1] / eye[2];
        uint32_t count = pointers_of(input);
        for (uint32_t j = 0; j < count; j++) {
            float dx = (input->pointers[j].x - sx) * 5.0f;
            float dy = (input->pointers[j].y - sy) * 5.0f;
            float d = dy * dy + dx * dx;
            if (d < m)
                m = d;
        }
    }
    return 1.0f - 1.0f / (m + 1.0f);
}

const WDraw3dLight* w_draw_3d_lights()
{
    return light_cache.lights;
}

void w_draw_3d_lights_clear()
{
    light_cache = {};
}

float wenlow_draw_3d_lights_update(KestrunInputState* input, float x, float y, float z,
                                   const DravelUniformHandle* light_handles)
{
    // The screen point comes from the eye-space position alone (the draw
    // that follows computes the projection product itself).
    const DravelMatrixStack* s = d_current_matrix_stack;
    const float* m = s->model_view[s->depth];
    float eye[3];
    for (uint32_t k = 0; k < 3; k++)
        eye[k] = m[k] * x + m[4 + k] * y + m[8 + k] * z + m[12 + k];
    if (!light_cache.started || light_cache.frame != input->frame_number) {
        w_draw_3d_lights_step(light_cache.lights, input);
        light_cache.frame = input->frame_number;
        light_cache.started = true;
    }
    float near = w_draw_3d_nearness(input, eye);
    if (light_handles != nullptr) {
        for (uint32_t k = 0; k < kLightUniforms; k++) {
            const WDraw3dLight& l = light_cache.lights[k];
            d_shader_vec4_set(nullptr, light_handles[k], l.x, l.y, kLightDepth, l.weight);
        }
    }
    return near;
}

void wenlow_draw_3d_objects_load()
{
    d_buffer_free(objects.buffer);
    objects.buffer = nullptr;
    for (DravelSection*& section : objects.sections)
        section = nullptr; // they went with the buffer
    uint32_t counts[W_DRAW_3D_MESH_COUNT];
    uint32_t total = 0;
    for (uint32_t i = 0; i < W_DRAW_3D_MESH_COUNT; i++) {
        counts[i] = w_draw_3d_mesh_build(i, nullptr);
        total += counts[i];
    }
    const DravelAttributeType types[2] = {DravelAttributeType::float32,
                                          DravelAttributeType::float32};
    const uint32_t components[2] = {3, 4};
    objects.buffer = d_buffer_create(total, types, components, 2, 0);
    if (objects.buffer == nullptr)
        return;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < W_DRAW_3D_MESH_COUNT; i++)
        largest = counts[i] > largest ? counts[i] : largest;
    CScratch<float> vertices(uint64_t(largest) * W_DRAW_3D_VERTEX_FLOATS);
    for (uint32_t i = 0; i < W_DRAW_3D_MESH_COUNT; i++) {
        w_draw_3d_mesh_build(i, vertices.get());
        objects.sections[i] = d_buffer_section_allocate(objects.buffer, DravelPoolKind::vertices,
                                                        counts[i]);
        d_buffer_vertex_set(objects.buffer, objects.sections[i], vertices.get(), 0, counts[i]);
    }
}

void wenlow_draw_3d_colors_set(float ar, float ag, float ab, float br, float bg, float bb,
                               float cr, float cg, float cb)
{
    if (objects.shader == nullptr)
        return;
    d_shader_set(objects.shader);
    d_shader_vec3_set(objects.shader, objects.fade_a, ar, ag, ab);
    d_shader_vec3_set(objects.shader, objects.fade_b, br - ar, bg - ag, bb - ab);
    d_shader_vec3_set(objects.shader, objects.reflect_color, cr, cg, cb);
    d_shader_vec3_set(objects.shader, objects.light_color, 0.3f, 0.4f, 0.5f);
    d_shader_vec3_set(objects.shader, objects.shade_color, 0.1f, 0.1f, 0.1f);
}

void wenlow_draw_3d_init()
{
    wenlow_draw_3d_objects_load();
    if (objects.shader == nullptr) {
        const char* texts[2] = {kVertexShader, kFragmentShader};
        const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
        objects.shader = d_shader_create(nullptr, 0, texts, stages, 2, "3Dobjects");
    }
    DravelShader* s = objects.shader;
    objects.fade_a = d_shader_uniform_location(s, "fade_a");
    objects.fade_b = d_shader_uniform_location(s, "fade_b");
    objects.fade = d_shader_uniform_location(s, "fade");
    objects.reflect_color = d_shader_uniform_location(s, "reflect_color");
    objects.light_color = d_shader_uniform_location(s, "light_color");
    objects.shade_color = d_shader_uniform_location(s, "shade_color");
    wenlow_draw_3d_colors_set(0.5f, 0.5f, 0.5f, 0.05f, 0.05f, 0.05f, 1.0f, 1.0f, 1.0f);
}

void wenlow_draw_3d_object(KestrunInputState* input, float x, float y, float z, float scale,
                           float damping)
{
    if (input->mode != KestrunInputMode::draw || objects.shader == nullptr ||
        objects.buffer == nullptr)
        return;
    DravelShader* s = objects.shader;
    d_shader_set(s);
    DravelUniformHandle lights[kLightUniforms];
    for (uint32_t k = 0; k < kLightUniforms; k++)
        lights[k] = d_shader_uniform_location(s, kLightNames[k]);
    float near = wenlow_draw_3d_lights_update(input, x, y, z, lights);
    float k = near * (1.0f - damping);
    d_shader_vec3_set(s, objects.fade_a, 0.4f - 0.3f * k, 0.4f - 0.3f * k, 0.4f - 0.3f * k);
    d_shader_vec3_set(s, objects.fade_b, 0.7f - 0.4f * k, 0.7f - 0.4f * k, 0.7f - 0.4f * k);
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, x, y, z);
    // Far from every pointer the object sinks back into the screen.
    d_matrix_scale(nullptr, scale, scale, (1.0f - k) * scale);
    d_shader_float_set(s, objects.fade, k);
    // The object replaces what lies behind it. Set through the shader's
    // state, so that the record tells GL's truth and the next shader made
    // current applies its own blending again.
    d_shader_state_blend_set(s, GL_ONE, GL_ZERO);
    d_shader_state_depth_test_set(s, GL_LEQUAL);
    d_shader_set(s);
    DravelSection* marker = objects.sections[W_DRAW_3D_MARKER];
    d_buffer_draw(objects.buffer, marker, GL_TRIANGLES, marker->length);
    d_matrix_pop(nullptr);
}
