// The idle logo: five rounded bars standing like petals around a ring whose
// outline runs between a pentagon and a circle, with a lens-flare disc in
// the middle. The bars nod with the tilt and the whole turns with the spin;
// the logo is black while nothing is loaded and turns white, and its flare
// brightens, as uv_content_fade rises when a job starts.
//
// Both shapes are flat triangle lists of 2D points, built once on the first
// draw and drawn with the one-colour primitive shader every time after.
#include "app/uv_app.h"

#include <cmath>
#include <initializer_list>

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
