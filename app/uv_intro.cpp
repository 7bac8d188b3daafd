// The idle logo: five rounded bars standing like petals around a ring whose
// outline runs between a pentagon and a circle, with a lens-flare disc in
// the middle. The bars nod with the tilt and the whole turns with the spin;
// the logo is black while nothing is loaded and turns white, and its flare
// brightens, as uv_content_fade rises when a job starts.
//
// Both shapes are flat triangle lists of 2D points, built once on the first
// draw and drawn with the one-colour primitive shader every time after.
#include "app/uv_app.h"

#include "ui/w_toolkit.h"

#include <GL/gl.h>

#include <cmath>
#include <initializer_list>

float uv_content_fade = 0.0f;
DravelBuffer* uv_intro_bar_buffer = nullptr;
DravelBuffer* uv_intro_ring_buffer = nullptr;

namespace {

// As the logo has always been drawn: this value of pi, not M_PI.
constexpr double kPi = 3.141592653;

// One triangle's three corners, two floats each.
float* triangle_put(float* out, const float* a, const float* b, const float* c)
{
    for (const float* p : {a, b, c}) {
        *out++ = p[0];
        *out++ = p[1];
    }
    return out;
}

// A rounded cap of the bar: quarter circles of radius r around (right, y)
// and (left, y), from angle j = first - 1 to last (in twentieths of a half
// turn, 0 straight up), joined across by two triangles per step.
float* cap_put(float* out, float r, float y, float left, float right, uint32_t first,
               uint32_t last)
{
    for (uint32_t j = first; j <= last; j++) {
        double before = double(j - 1) * kPi / 20.0;
        double now = double(j) * kPi / 20.0;
        float s0 = r * float(std::sin(before));
        float c0 = r * float(std::cos(before));
        float s1 = r * float(std::sin(now));
        float c1 = r * float(std::cos(now));
        const float a0[2] = {right + s0, y + c0};
        const float b0[2] = {left - s0, y + c0};
        const float a1[2] = {right + s1, y + c1};
        const float b1[2] = {left - s1, y + c1};
        out = triangle_put(out, a0, a1, b1);
        out = triangle_put(out, a0, b1, b0);
    }
    return out;
}

// A buffer of 2D float positions holding the vertices.
DravelBuffer* buffer_of(const float* vertices, uint32_t count)
{
    const DravelAttributeType types[1] = {DravelAttributeType::float32};
    const uint32_t components[1] = {2};
    DravelBuffer* buffer = d_buffer_create(count, types, components, 1, 0);
    if (buffer != nullptr)
        d_buffer_vertex_set(buffer, nullptr, vertices, 0, count);
    return buffer;
}

// The one-colour shader and its colour, taken at the first draw.
DravelShader* g_shader = nullptr;
DravelUniformHandle g_color = DRAVEL_UNIFORM_NONE;

// The logo's degrees of turn per unit of spin.
constexpr float kSpinDegrees = 22.637306f;

} // namespace

void uv_intro_bar_vertices(float* out, float r, float top, float bottom, float left,
                           float right)
{
    //   B(j) .---------. A(j)     top cap: j = 1 .. 10 from straight up
    //       (  middle   )           to straight out; bottom cap: 11 .. 20
    //        '---------'            on to straight down
    out = cap_put(out, r, top, left, right, 1, 10);
    const float top_left[2] = {left - r, top};
    const float top_right[2] = {right + r, top};
    const float bottom_right[2] = {right + r, bottom};
    const float bottom_left[2] = {left - r, bottom};
    out = triangle_put(out, top_left, top_right, bottom_right);
    out = triangle_put(out, top_left, bottom_right, bottom_left);
    cap_put(out, r, bottom, left, right, 11, 20);
}

void uv_intro_ring_vertices(float* out, float radius)
{
    // Angles run clockwise from +y. The outer edge is mostly the pentagon
    // of radius 0.85R, rounded by 0.15R of the circle: eight consecutive
    // segments share a corner, and every eighth point lies on a corner at
    // radius R.
    float inner_before[2] = {0.0f, 0.7f * radius};
    float outer_before[2] = {0.0f, radius};
    for (uint32_t k = 1; k <= 40; k++) {
        double theta = double(k) * 2.0 * kPi / 40.0;
        double phi = double((k + 4) / 8) * 2.0 * kPi / 5.0;
        float sin_theta = float(std::sin(theta));
        float cos_theta = float(std::cos(theta));
        const float inner[2] = {0.7f * radius * sin_theta, 0.7f * radius * cos_theta};
        const float outer[2] = {0.85f * radius * float(std::sin(phi)) + 0.15f * radius * sin_theta,
                                0.85f * radius * float(std::cos(phi)) + 0.15f * radius * cos_theta};
        out = triangle_put(out, inner_before, outer_before, outer);
        out = triangle_put(out, inner_before, outer, inner);
        inner_before[0] = inner[0];
        inner_before[1] = inner[1];
        outer_before[0] = outer[0];
        outer_before[1] = outer[1];
    }
}

DravelBuffer* uv_intro_bar_build(float r, float top, float bottom, float left, float right)
{
    float vertices[2 * UV_INTRO_BAR_VERTICES];
    uv_intro_bar_vertices(vertices, r, top, bottom, left, right);
    return buffer_of(vertices, UV_INTRO_BAR_VERTICES);
}

DravelBuffer* uv_intro_ring_build(float radius)
{
    float vertices[2 * UV_INTRO_RING_VERTICES];
    uv_intro_ring_vertices(vertices, radius);
    return buffer_of(vertices, UV_INTRO_RING_VERTICES);
}

void uv_intro_draw(float x, float y, float z, float tilt, float spin)
{
    if (g_shader == nullptr) {
        g_shader = d_primitive_color_shader;
        g_color = d_shader_uniform_location(g_shader, "color");
        uv_intro_ring_buffer = uv_intro_ring_build(0.2f);
        uv_intro_bar_buffer = uv_intro_bar_build(0.03f, -0.05f, -0.35f, -0.1f, 0.1f);
    }
    // Black while idle, white by the time the logo is gone.
    float c = uv_content_fade;
    d_shader_set(g_shader);
    d_shader_vec4_set(g_shader, g_color, c, c, c, 1.0f);

    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, x, y, z);
    d_matrix_rotate(nullptr, spin * kSpinDegrees, 0.0f, 0.0f, 1.0f);
    // Five petals, each a bar hanging below the ring's centre, turned by
    // 72 degrees and nodding about its own top between -10 and -90 degrees.
    for (uint32_t k = 0; k < 5; k++) {
        d_matrix_push(nullptr);
        d_matrix_rotate(nullptr, 72.0f * float(k), 0.0f, 0.0f, 1.0f);
        d_matrix_translate(nullptr, 0.0f, -0.2f, 0.0f);
        d_matrix_rotate(nullptr, -80.0f * tilt * tilt - 10.0f, 1.0f, 0.0f, 0.0f);
        d_buffer_draw(uv_intro_bar_buffer, nullptr, GL_TRIANGLES, UV_INTRO_BAR_VERTICES);
        d_matrix_pop(nullptr);
    }
    d_buffer_draw(uv_intro_ring_buffer, nullptr, GL_TRIANGLES, UV_INTRO_RING_VERTICES);

    // The flare in the ring, brightening from 1 to 8.29 times as a job
    // starts (c from 0 to 0.9).
    d_matrix_scale(nullptr, 0.14f, 0.14f, 0.14f);
    float g = (3.0f * c) * (3.0f * c) + 1.0f;
    wenlow_lens_draw(g * 1.3f, g * 0.65f, g * 0.45f, g * 1.2f, g * 0.4f, g * 1.7f, g * 1.0f,
                     g * 0.4f, g * 0.1f);
    d_matrix_pop(nullptr);
}
