// The result display: a finished job becomes a triangle list (every vertex
// with its 3D place, smooth normal, island direction and layout place) and a
// line list (open edges and UV seams), built on the compute thread and handed
// to the main thread under uv_job_lock. The draw pass uploads them and draws
// both with shaders that morph each vertex from the mesh, through an
// exploded view (islands pushed out along their directions), into the UV
// layout, and dissolve the result in by distance and class code.
//
// What holds: the pending arrays are NULL exactly when no result waits to
// be uploaded, and a newer result frees the arrays of one no pass has taken;
// every vertex value is finite for finite input, whatever the degeneracy
// (flat or empty boxes, repeated points, polygons of fewer than three
// corners); building touches no GL state, drawing runs only on the main
// thread.
#include "app/uv_app.h"

#include "base/c_base.h"

#include <GL/gl.h>

#include <cmath>

UVTriangleVertex* uv_pending_triangles = nullptr;
uint32_t uv_pending_triangle_count = 0;
UVLineVertex* uv_pending_lines = nullptr;
uint32_t uv_pending_line_count = 0;
DravelBuffer* uv_triangle_buffer = nullptr;
DravelBuffer* uv_line_buffer = nullptr;
uint32_t uv_grid_texture = 0;
uint32_t uv_color_wheel_texture = 0;
DravelShader* uv_surface_shader = nullptr;
DravelShader* uv_line_shader = nullptr;
float uv_layout_fade = 0.0f;
float uv_result_appear = 1.0f;

namespace {

constexpr uint32_t kOpen = 0xFFFFFFFF;
constexpr int32_t kClassUncovered = 17; // no record of the core covers the polygon
constexpr uint32_t kGridSize = 128;
constexpr uint32_t kWheelWidth = 32;
constexpr uint32_t kTextureRgb8 = 2;
constexpr float kSeamDistance2 = 0.00001f;

// ---- Shaders

// What both vertex stages share: the morph's uniforms, and the blend of the
// vertex's 3D place (scene) with its place in the layout, which matrix draws
// from -0.25..0.25.
#define MORPH_UNIFORMS                                                                           \
    "uniform mat4 ModelViewProjectionMatrix;\n"                                                  \
    "uniform mat4 NormalMatrix;\n"                                                               \
    "uniform mat4 matrix;\n"                                                                     \
    "uniform float expand;\n"                                                                    \
    "uniform float transition;\n"                                                                \
    "uniform float appear;\n"
#define MORPH_POSITION                                                                           \
    "\tvec4 flat_place = matrix * vec4(0.5 * uv.x - 0.25, 0.5 * uv.y - 0.25, 0.0, 1.0);\n"      \
    "\tgl_Position = mix(scene, flat_place, transition);\n"

// What the surface's vertex stage hands its fragment stage.
#define SURFACE_VARYINGS                                                                         \
    "varying vec3 vector;\n"                                                                     \
    "varying vec3 norm;\n"                                                                       \
    "varying vec2 mapping;\n"                                                                    \
    "varying float stage;\n"                                                                     \
    "varying float dismiss;\n"                                                                   \
    "varying float depth;\n"

const char kSurfaceVertex[] =
    "attribute vec3 vertex;\n"
    "attribute vec3 normal;\n"
    "attribute vec3 dir;\n"
    "attribute vec3 uv;\n"
    MORPH_UNIFORMS
    SURFACE_VARYINGS
    "void main()\n"
    "{\n"
    "\tvector = vertex;\n"
    "\tstage = uv.z;\n"
    "\tmapping = uv.xy * 16.0;\n"
    // Higher classes and places farther out dissolve first; f pushes a
    // dissolving polygon outwards along its island's direction.
    "\tdismiss = uv.z * 0.4 - appear;\n"
    "\tfloat f = max(dismiss + 0.4, 0.0);\n"
    "\tdismiss += 0.5 * distance(uv.xy, vec2(0.5, 0.5)) + length(vertex);\n"
    "\tnorm = (NormalMatrix * vec4(normal, 0.0)).xyz;\n"
    "\tvec4 scene = ModelViewProjectionMatrix * vec4(vertex - dir * (expand - f * f), 1.0);\n"
    MORPH_POSITION
    "\tdepth = -1.7 * (NormalMatrix * vec4(vertex, 1.0)).z + 0.5;\n"
    "}\n";

const char kSurfaceFragment[] =
    "uniform sampler2D image;\n"
    "uniform sampler2D color_wheel;\n"
    "uniform float time;\n"
    SURFACE_VARYINGS
    "void main()\n"
    "{\n"
    // The grid's green channel frays the dissolving edge.
    "\tif (dismiss > 0.1 + 0.3 * texture2D(image, mapping).g)\n"
    "\t\tdiscard;\n"
    "\tfloat mask = texture2D(image, mapping + vec2(0.02 * time, 0.02 * time)).b;\n"
    "\tvec4 colour = depth * mix(2.0 * texture2D(color_wheel, vec2(stage - 0.2, 0.5)),\n"
    "\t\t(0.25 * mask + 0.75) * texture2D(color_wheel, vec2(stage, 0.5)),\n"
    "\t\t4.0 * length(vector));\n"
    "\tvec4 e = (norm.x * norm.x + norm.y * norm.y) * vec4(0.6, 0.4, 0.2, 0.0);\n"
    "\tcolour += e * e;\n"
    "\tcolour += vec4(0.3, 0.4, 0.5, 0.0) * max(dot(norm, vec3(-0.35, 0.35, 0.35)), 0.0);\n"
    "\tgl_FragColor = colour;\n"
    "}\n";

const char kLineVertex[] =
    "attribute vec3 vertex;\n"
    "attribute vec3 dir;\n"
    "attribute vec2 uv;\n"
    MORPH_UNIFORMS
    "varying float dismiss;\n"
    "varying float depth;\n"
    "void main()\n"
    "{\n"
    "\tdismiss = max(0.5 * distance(uv, vec2(0.5, 0.5)) + length(vertex) - appear, 0.0);\n"
    "\tvec4 scene = ModelViewProjectionMatrix * vec4(vertex - dir * expand, 1.0);\n"
    MORPH_POSITION
    "\tdepth = max(2.0 * (NormalMatrix * vec4(vertex, 1.0)).z + 0.7, 0.4);\n"
    "}\n";

const char kLineFragment[] =
    "varying float dismiss;\n"
    "varying float depth;\n"
    "void main()\n"
    "{\n"
    "\tif (dismiss > 0.2)\n"
    "\t\tdiscard;\n"
    "\tgl_FragColor = vec4(depth, depth, depth, 1.0);\n"
    "}\n";

// The morph's uniforms of one shader (DRAVEL_UNIFORM_NONE where it lacks one).
struct MorphUniforms {
    DravelUniformHandle matrix;
    DravelUniformHandle expand;
    DravelUniformHandle transition;
    DravelUniformHandle appear;
    DravelUniformHandle time;
};
MorphUniforms surface_uniforms;
MorphUniforms line_uniforms;

DravelShader* shader_make(const char* vertex, const char* fragment, const char* name,
                          MorphUniforms* uniforms)
{
    const char* texts[2] = {vertex, fragment};
    const uint32_t types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    DravelShader* shader = d_shader_create(nullptr, 0, texts, types, 2, name);
    // Opaque, nearest wins.
    d_shader_state_blend_set(shader, GL_ONE, GL_ZERO);
    d_shader_state_depth_test_set(shader, GL_LESS);
    uniforms->matrix = d_shader_uniform_location(shader, "matrix");
    uniforms->expand = d_shader_uniform_location(shader, "expand");
    uniforms->transition = d_shader_uniform_location(shader, "transition");
    uniforms->appear = d_shader_uniform_location(shader, "appear");
    uniforms->time = d_shader_uniform_location(shader, "time");
    return shader;
}

// A new buffer with the vertices (NULL when there are none); frees the array.
DravelBuffer* buffer_upload(void* vertices, uint32_t count, const uint32_t* components,
                            uint32_t attribute_count)
{
    DravelBuffer* buffer = nullptr;
    if (count > 0) {
        DravelAttributeType types[4] = {DravelAttributeType::float32, DravelAttributeType::float32,
                                        DravelAttributeType::float32,
                                        DravelAttributeType::float32};
        buffer = d_buffer_create(count, types, components, attribute_count, 0);
        if (buffer != nullptr)
            d_buffer_vertex_set(buffer, nullptr, vertices, 0, count);
    }
    c_mem_free(vertices, __FILE__, __LINE__);
    return buffer;
}

// ---- Building

// A direction of unit length, or (1, 0, 0) when there is none (a zero or
// non-finite sum).
void direction_normalize(float* v)
{
    c_vec3f_normalize(v);
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
        v[0] = 1.0f;
        v[1] = 0.0f;
        v[2] = 0.0f;
    }
}

uint32_t next_corner(uint32_t c) { return 3 * (c / 3) + (c + 1) % 3; }

float distance2(const float* a, const float* b)
{
    float dx = a[0] - b[0];
    float dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

// A UV the display can place; the core's are always finite.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Where the mesh and its layout go: positions (p - centre) / box, UVs
// u / extent + offset, so the mesh fits in -0.25..0.25 and the layout in the
// unit square with its shorter side centred.
struct Placement {
    float centre[3];
    float box;
    double extent;
    double offset[2];
};

Placement placement_find(const int32_t* refs, uint32_t ref_count, const double* vertices,
                         uint32_t vertex_count, const double* uv)
{
    Placement p{};
    float low[3] = {INFINITY, INFINITY, INFINITY};
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};
    double uv_high[2] = {-INFINITY, -INFINITY};
    for (uint32_t r = 0; r < ref_count; r++) {
        uint32_t v = static_cast<uint32_t>(refs[r] < 0 ? ~refs[r] : refs[r]);
        if (v < vertex_count) {
            for (int a = 0; a < 3; a++) {
                float x = static_cast<float>(vertices[3 * uint64_t(v) + a]);
                low[a] = x < low[a] ? x : low[a];
                high[a] = x > high[a] ? x : high[a];
            }
        }
        for (int a = 0; a < 2; a++) {
            double x = finite_or_zero(uv[2 * uint64_t(r) + a]);
            uv_high[a] = x > uv_high[a] ? x : uv_high[a];
        }
    }
    float largest = 0.0f;
    for (int a = 0; a < 3; a++) {
        bool seen = low[a] <= high[a];
        p.centre[a] = seen ? 0.5f * (low[a] + high[a]) : 0.0f;
        float extent = seen ? high[a] - low[a] : 0.0f;
        largest = extent > largest ? extent : largest;
    }
    // All points alike (or none) give no box: a zero would divide.
    p.box = 2.0f * largest;
    if (!(p.box > 0.0f) || !std::isfinite(p.box))
        p.box = 1.0f;
    for (double& h : uv_high)
        h = std::isfinite(h) ? h : 0.0;
    bool u_wider = uv_high[0] > uv_high[1];
    double extent = u_wider ? uv_high[0] : uv_high[1];
    // All UVs on one line through the origin, or at it: no extent to scale by.
    p.extent = extent > 0.0 ? extent : 1.0;
    p.offset[0] = u_wider ? 0.0 : 0.5 - 0.5 * uv_high[0] / p.extent;
    p.offset[1] = u_wider ? 0.5 - 0.5 * uv_high[1] / p.extent : 0.0;
    return p;
}

} // namespace

void uv_draw_init()
{
    CScratch<uint8_t> staging(uint64_t(kGridSize) * kGridSize * 3);
    // Green: a checkerboard at every scale from 2 to 64 texels, for fraying
    // the dissolve edge; blue: 16-texel checkers, the scrolling mask; red: a
    // dashed frame on the border rows and columns.
    for (uint32_t r = 0; r < kGridSize; r++) {
        for (uint32_t c = 0; c < kGridSize; c++) {
            uint8_t* texel = &staging[(uint64_t(r) * kGridSize + c) * 3];
            uint32_t bits = c ^ r;
            texel[1] = static_cast<uint8_t>(bits & 126);
            texel[2] = (bits & 16) != 0 ? 255 : 0;
            texel[0] = 0;
            bool border_row = r == 0 || r == kGridSize - 1;
            bool border_column = c == 0 || c == 1 || c == kGridSize - 1;
            if (border_row || border_column) {
                uint32_t p = border_row ? c : r;
                if (p < 12 || p > 116)
                    texel[0] = 255;
                else if (p >= 16 && p <= 112)
                    texel[0] = 64;
            }
        }
    }
    uv_grid_texture =
        d_texture_allocate(kTextureRgb8, kGridSize, kGridSize, true, true, staging.get());

    // Pale hues, one per class code, each two texels wide.
    for (uint32_t j = 0; j < kWheelWidth / 2; j++) {
        float rgb[3];
        c_hsv_to_rgb(rgb, static_cast<float>(j) / 19.0f, 0.2f, 1.0f);
        for (uint32_t t = 2 * j; t < 2 * j + 2; t++)
            for (uint32_t k = 0; k < 3; k++)
                staging[3 * t + k] = static_cast<uint8_t>(rgb[k] * 255.0f);
    }
    uv_color_wheel_texture = d_texture_allocate(kTextureRgb8, kWheelWidth, 1, true, true,
                                                staging.get());
}

uint32_t uv_draw_islands_label(uint32_t corner_count, const uint32_t* neighbours,
                               int32_t* island)
{
    uint32_t triangles = corner_count / 3;
    for (uint32_t t = 0; t < triangles; t++)
        island[t] = -1;
    // A triangle is labelled as it is pushed, so it enters the stack once.
    CScratch<uint32_t> stack(triangles);
    int32_t label = 0;
    for (uint32_t t = 0; t < triangles; t++) {
        if (island[t] != -1)
            continue;
        island[t] = label;
        uint32_t size = 0;
        stack[size++] = t;
        while (size > 0) {
            uint32_t u = stack[--size];
            for (uint32_t k = 0; k < 3; k++) {
                uint32_t other = neighbours[3 * u + k];
                if (other == kOpen || other / 3 >= triangles || island[other / 3] != -1)
                    continue;
                island[other / 3] = label;
                stack[size++] = other / 3;
            }
        }
        label++;
    }
    return triangles;
}

bool uv_draw_result_build(const UVJob* job, const MvUnwrapResult* result)
{
    if (job == nullptr || result == nullptr || result->uv == nullptr ||
        result->polygon_class == nullptr)
        return false;
    const int32_t* refs = job->mesh.refs;
    const uint32_t ref_count = refs != nullptr ? job->mesh.ref_count : 0;
    const double* vertices = job->mesh.vertices;
    const uint32_t vertex_count = vertices != nullptr ? job->mesh.vertex_count : 0;
    const double* uv = result->uv;
    const Placement place = placement_find(refs, ref_count, vertices, vertex_count, uv);

    // A polygon of n corners gives at most n - 2 triangles; one of fewer than
    // three gives none (the plain count of references less two per polygon
    // would wrap below zero for such polygons).
    uint64_t room = 0;
    uint32_t largest = 3;
    for (uint32_t r = 0, first = 0; r < ref_count; r++) {
        if (refs[r] >= 0)
            continue;
        uint32_t n = r + 1 - first;
        room += n > 2 ? n - 2 : 0;
        largest = n > largest ? n : largest;
        first = r + 1;
    }
    if (3 * room > UINT32_MAX)
        return false;
    CScratch<UVTriangleVertex> triangles(3 * room);
    CScratch<uint32_t> corner_vertex(3 * room);
    CScratch<uint32_t> split_refs(3 * uint64_t(largest - 2));
    CScratch<uint32_t> split_sources(3 * uint64_t(largest - 2));
    CScratch<float> normal_sums(3 * uint64_t(vertex_count), 0.0f);

    uint32_t corners = 0;
    for (uint32_t r = 0, first = 0, polygon = 0; r < ref_count; r++) {
        if (refs[r] >= 0)
            continue;
        uint32_t n = r + 1 - first;
        int32_t polygon_class = result->polygon_class[polygon];
        uint32_t start = first;
        first = r + 1;
        polygon++;
        if (polygon_class == kClassUncovered || n < 3)
            continue;
        uint32_t made = mv_triangulate_polygon(&refs[start], split_refs.get(), split_sources.get(),
                                               start, nullptr, 0, n, vertices, vertex_count);
        // Never more than the room the polygon was given, whole triangles only.
        made = made < 3 * (n - 2) ? made : 3 * (n - 2);
        made -= made % 3;
        float stage = (static_cast<float>(polygon_class) + 0.5f) * 0.0625f;
        for (uint32_t t = 0; t < made; t += 3) {
            const uint32_t* tv = &split_refs[t];
            const uint32_t* ts = &split_sources[t];
            bool valid = true;
            for (uint32_t k = 0; k < 3; k++)
                valid = valid && tv[k] < vertex_count && ts[k] >= start && ts[k] < start + n;
            if (!valid)
                continue;
            const double* p[3] = {&vertices[3 * uint64_t(tv[0])], &vertices[3 * uint64_t(tv[1])],
                                  &vertices[3 * uint64_t(tv[2])]};
            double a[3], b[3];
            for (int i = 0; i < 3; i++) {
                a[i] = p[0][i] - p[2][i];
                b[i] = p[1][i] - p[2][i];
            }
            double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                               a[0] * b[1] - a[1] * b[0]};
            double length = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] +
                                      cross[2] * cross[2]);
            float normal[3];
            for (int i = 0; i < 3; i++)
                normal[i] = static_cast<float>(cross[i] / length);
            // A triangle without area has no normal.
            if (std::isnan(normal[0]) || std::isnan(normal[1]) || std::isnan(normal[2])) {
                normal[0] = 1.0f;
                normal[1] = 0.0f;
                normal[2] = 0.0f;
            }
            for (uint32_t k = 0; k < 3; k++) {
                uint32_t v = tv[k];
                corner_vertex[corners] = v;
                for (int i = 0; i < 3; i++)
                    normal_sums[3 * uint64_t(v) + i] += normal[i];
                UVTriangleVertex& out = triangles[corners];
                for (int i = 0; i < 3; i++) {
                    out.position[i] =
                        (static_cast<float>(p[k][i]) - place.centre[i]) / place.box;
                    out.normal[i] = normal[i];
                    out.dir[i] = normal[i];
                }
                uint64_t s = ts[k];
                out.uv[0] = static_cast<float>(finite_or_zero(uv[2 * s]) / place.extent +
                                               place.offset[0]);
                out.uv[1] = static_cast<float>(finite_or_zero(uv[2 * s + 1]) / place.extent +
                                               place.offset[1]);
                out.uv[2] = stage;
                corners++;
            }
        }
    }

    // Smooth normals: every corner takes its vertex's mean direction.
    for (uint32_t v = 0; v < vertex_count; v++)
        direction_normalize(&normal_sums[3 * uint64_t(v)]);
    for (uint32_t c = 0; c < corners; c++) {
        const float* n = &normal_sums[3 * uint64_t(corner_vertex[c])];
        for (int i = 0; i < 3; i++)
            triangles[c].normal[i] = triangles[c].dir[i] = n[i];
    }

    // Edges shared in 3D whose two sides sit apart in the layout are seams:
    // unlinked, they bound islands and get lines like the open edges.
    uint32_t* neighbours = c_sort_triangle_neighbours2(corner_vertex.get(), corners, vertex_count);
    for (uint32_t f = 0; f < corners; f++) {
        uint32_t g = neighbours[f];
        if (g == kOpen || g >= corners)
            continue;
        if (distance2(triangles[f].uv, triangles[next_corner(g)].uv) > kSeamDistance2 ||
            distance2(triangles[g].uv, triangles[next_corner(f)].uv) > kSeamDistance2) {
            neighbours[f] = kOpen;
            neighbours[g] = kOpen;
        }
    }

    CScratch<int32_t> island(corners / 3);
    uint32_t triangle_count = uv_draw_islands_label(corners, neighbours, island.get());
    uint32_t island_count = 0;
    for (uint32_t t = 0; t < triangle_count; t++)
        island_count = uint32_t(island[t]) + 1 > island_count ? uint32_t(island[t]) + 1
                                                              : island_count;
    // Each island moves out along its mean normal when the view explodes;
    // the small start keeps a closed island's sum from vanishing.
    CScratch<float> island_dir(3 * uint64_t(island_count), 0.0001f);
    for (uint32_t c = 0; c < corners; c++)
        for (int i = 0; i < 3; i++)
            island_dir[3 * uint64_t(island[c / 3]) + i] += triangles[c].normal[i];
    for (uint32_t i = 0; i < island_count; i++)
        direction_normalize(&island_dir[3 * uint64_t(i)]);
    for (uint32_t c = 0; c < corners; c++)
        for (int i = 0; i < 3; i++)
            triangles[c].dir[i] = 3.0f * island_dir[3 * uint64_t(island[c / 3]) + i];

    uint32_t line_count = 0;
    for (uint32_t c = 0; c < corners; c++)
        line_count += neighbours[c] == kOpen ? 1 : 0;
    CScratch<UVLineVertex> lines(2 * uint64_t(line_count));
    uint32_t line_vertices = 0;
    for (uint32_t c = 0; c < corners; c++) {
        if (neighbours[c] != kOpen)
            continue;
        const uint32_t ends[2] = {c, next_corner(c)};
        for (uint32_t end : ends) {
            const UVTriangleVertex& from = triangles[end];
            UVLineVertex& out = lines[line_vertices++];
            for (int i = 0; i < 3; i++) {
                out.position[i] = from.position[i];
                out.dir[i] = from.dir[i];
            }
            out.uv[0] = from.uv[0];
            out.uv[1] = from.uv[1];
        }
    }
    c_mem_free(neighbours, __FILE__, __LINE__);

    // Arrays of a result no draw pass has taken yet are replaced: free them.
    o_mutex_lock(&uv_job_lock);
    c_mem_free(uv_pending_triangles, __FILE__, __LINE__);
    c_mem_free(uv_pending_lines, __FILE__, __LINE__);
    uv_pending_triangles = triangles.release();
    uv_pending_triangle_count = corners;
    uv_pending_lines = lines.release();
    uv_pending_line_count = line_vertices;
    o_mutex_unlock(&uv_job_lock);
    return true;
}

void uv_draw_shader_set(UVShaderKind which, float fade, const float* matrix, float time,
                        float appear)
{
    if (uv_surface_shader == nullptr) {
        uv_surface_shader =
            shader_make(kSurfaceVertex, kSurfaceFragment, "Surface shader", &surface_uniforms);
        uv_line_shader = shader_make(kLineVertex, kLineFragment, "Line shader", &line_uniforms);
    }
    bool surface = which == UVShaderKind::surface;
    DravelShader* shader = surface ? uv_surface_shader : uv_line_shader;
    const MorphUniforms& u = surface ? surface_uniforms : line_uniforms;
    d_shader_set(shader);
    if (surface) {
        d_shader_active_texture(shader, 0, uv_grid_texture);
        d_shader_active_texture(shader, 1, uv_color_wheel_texture);
    }
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d_shader_mat4_set(shader, u.matrix, matrix != nullptr ? matrix : kIdentity);
    d_shader_float_set(shader, u.expand, -0.2f * fade * fade);
    d_shader_float_set(shader, u.time, time * 2.0f * 3.141592653f);
    // Past 0.99 nothing dissolves any more.
    d_shader_float_set(shader, u.appear, appear > 0.99f ? 100000.0f : appear - 0.3f);
    // The move into the layout starts once the islands have moved apart.
    float transition = fade > 0.3f ? c_smoothstep((fade - 0.3f) / 0.7f) : 0.0f;
    d_shader_float_set(shader, u.transition, transition);
}

void uv_draw_mesh(const float* matrix, float time)
{
    float fade = uv_layout_fade;
    float appear = 2.0f * uv_result_appear;

    o_mutex_lock(&uv_job_lock);
    UVTriangleVertex* triangles = uv_pending_triangles;
    uint32_t triangle_count = uv_pending_triangle_count;
    UVLineVertex* lines = uv_pending_lines;
    uint32_t line_count = uv_pending_line_count;
    uv_pending_triangles = nullptr;
    uv_pending_triangle_count = 0;
    uv_pending_lines = nullptr;
    uv_pending_line_count = 0;
    o_mutex_unlock(&uv_job_lock);

    // A new result replaces both buffers; one without vertices leaves none.
    if (triangles != nullptr) {
        d_buffer_free(uv_triangle_buffer);
        const uint32_t components[4] = {3, 3, 3, 3};
        uv_triangle_buffer = buffer_upload(triangles, triangle_count, components, 4);
    }
    if (lines != nullptr) {
        d_buffer_free(uv_line_buffer);
        const uint32_t components[3] = {3, 3, 2};
        uv_line_buffer = buffer_upload(lines, line_count, components, 3);
    }

    if (uv_triangle_buffer != nullptr) {
        uv_draw_shader_set(UVShaderKind::surface, fade, matrix, time, appear);
        d_buffer_draw(uv_triangle_buffer, nullptr, GL_TRIANGLES,
                      uv_triangle_buffer->vertices.capacity);
    }
    if (uv_line_buffer != nullptr) {
        // Lines are drawn over the surface, never hidden behind it.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        uv_draw_shader_set(UVShaderKind::line, fade, matrix, time, appear);
        d_buffer_draw(uv_line_buffer, nullptr, GL_LINES, uv_line_buffer->vertices.capacity);
    }
}
