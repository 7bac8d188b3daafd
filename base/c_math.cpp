// Small vector, triangle, matrix, noise and colour helpers. All are pure
// functions on arrays the caller owns: nothing allocates, prints or fails.
// Matrices are 16 floats in column-major order, element (row r, column c)
// at index 4c + r. A zero-length vector or a line parallel to a plane gives
// the IEEE result of the division (NaN or infinity); callers test for it.
#include "c_base.h"

#include <cmath>

namespace {

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void sub3(double* out, const double* a, const double* b)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void cross3f(float* out, const float* a, const float* b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double cross2(const double* u, const double* w) { return u[0] * w[1] - u[1] * w[0]; }

// Which side of the line through a (direction d) the point p lies on; a
// point on the line counts as the non-positive side.
bool positive_side(const double* p, const double* a, const double* d)
{
    double u[2] = {p[0] - a[0], p[1] - a[1]};
    return cross2(u, d) > 0;
}

// The lattice value of n in [-1, 1], hashed in wrap-around 32-bit arithmetic.
float lattice(uint32_t n)
{
    uint32_t h = n ^ (n << 13);
    uint32_t hash = (h * (h * h * 15731u + 789221u) + 0xD208DD0Du) & 0x7FFFFFFFu;
    return static_cast<float>(hash * (1.0 / 1073741824.0) - 1.0);
}

// The integer part of x (truncated) modulo period, exact for every finite x
// and free of the integer overflow a cast would risk.
int64_t wrap(double x, int32_t period)
{
    return static_cast<int64_t>(std::fmod(std::trunc(x), period));
}

float ease(float f) { return 3 * f * f - 2 * f * f * f; }

} // namespace

void c_vec3f_normalize(float* v)
{
    float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Inverse square root guessed from the bit pattern, then two Newton steps.
    uint32_t bits;
    memcpy(&bits, &d, sizeof bits);
    bits = 0x5F3759DFu - (bits >> 1);
    float e;
    memcpy(&e, &bits, sizeof e);
    e = e * (1.5f - 0.5f * d * e * e);
    e = e * (1.5f - 0.5f * d * e * e);
    float length = d * e;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

double c_vec3d_direction(double* out, const double* a, const double* b)
{
    sub3(out, b, a);
    double length = std::sqrt(dot3(out, out));
    out[0] /= length;
    out[1] /= length;
    out[2] /= length;
    return length;
}

void c_triangle_normal3d(double* out, const double* a, const double* b, const double* c)
{
    double u[3], w[3];
    sub3(u, a, c);
    sub3(w, b, c);
    out[0] = u[1] * w[2] - u[2] * w[1];
    out[1] = u[2] * w[0] - u[0] * w[2];
    out[2] = u[0] * w[1] - u[1] * w[0];
    double length = std::sqrt(dot3(out, out));
    out[0] /= length;
    out[1] /= length;
    out[2] /= length;
}

double c_triangle_area2_3d(const double* a, const double* b, const double* c)
{
    // Base |a - b| times the height of c over that base; the height is the
    // part of c - b left after removing its projection onto the base.
    double u[3], w[3];
    sub3(u, a, b);
    double base = std::sqrt(dot3(u, u));
    // Two coincident corners: the triangle has no area, and the unit
    // direction below would be 0/0.
    if (base == 0)
        return 0;
    u[0] /= base;
    u[1] /= base;
    u[2] /= base;
    sub3(w, c, b);
    double t = dot3(w, u);
    w[0] -= u[0] * t;
    w[1] -= u[1] * t;
    w[2] -= u[2] * t;
    return base * std::sqrt(dot3(w, w));
}

int c_segments_cross2d(const double* p, const double* q, const double* r, const double* s)
{
    // Each segment's ends must lie on different sides of the other's line.
    double pq[2] = {p[0] - q[0], p[1] - q[1]};
    double rs[2] = {r[0] - s[0], r[1] - s[1]};
    if (positive_side(r, q, pq) == positive_side(s, q, pq))
        return 0;
    if (positive_side(q, s, rs) == positive_side(p, s, rs))
        return 0;
    return 1;
}

void c_line_plane_intersect3d(double* out, const double* plane_point, const double* plane_normal,
                              const double* line_point, const double* line_direction)
{
    double to_plane[3];
    sub3(to_plane, plane_point, line_point);
    double t = dot3(to_plane, plane_normal) / dot3(line_direction, plane_normal);
    out[0] = line_point[0] + t * line_direction[0];
    out[1] = line_point[1] + t * line_direction[1];
    out[2] = line_point[2] + t * line_direction[2];
}

void c_matrix_from_direction_up(float* out, const float* direction, const float* up)
{
    float* x = out;
    float* y = out + 4;
    float* z = out + 8;
    z[0] = direction[0];
    z[1] = direction[1];
    z[2] = direction[2];
    c_vec3f_normalize(z);
    cross3f(x, up, z);
    c_vec3f_normalize(x);
    cross3f(y, z, x);
    c_vec3f_normalize(y);
    x[3] = 0;
    y[3] = 0;
    z[3] = 0;
    out[12] = 0;
    out[13] = 0;
    out[14] = 0;
    out[15] = 1;
}

void c_matrix_multiply4f(float* out, const float* a, const float* b)
{
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    }
}

float c_smoothstep(float x)
{
    if (x < 0)
        return 0;
    if (x >= 1)
        return 1;
    double d = x;
    return static_cast<float>(3 * d * d - 2 * d * d * d);
}

float c_noise2d(float x, float y, int32_t period)
{
    float xs = x + 256.0f;
    float ys = y + 4096.0f;
    // No lattice to tile with, or a position with no integer part.
    if (period == 0 || !std::isfinite(xs) || !std::isfinite(ys))
        return 0;
    int64_t xi = wrap(xs, period);
    int64_t x1 = (xi + 1) % period;
    // The upper row steps from the integer part before it wraps, the right
    // column from the wrapped one; the two differ only below the origin.
    double y_whole = std::trunc(static_cast<double>(ys));
    int64_t yi = wrap(y_whole, period);
    int64_t y1 = wrap(y_whole + 1, period);
    // Lattice indices wrap in 32 bits, as the hash does.
    uint32_t row0 = static_cast<uint32_t>(yi) * 11u;
    uint32_t row1 = static_cast<uint32_t>(y1) * 11u;
    uint32_t c0 = static_cast<uint32_t>(xi);
    uint32_t c1 = static_cast<uint32_t>(x1);

    float wx = ease(xs - std::trunc(xs));
    float wy = ease(ys - std::trunc(ys));
    float v00 = lattice(c0 + row0), v10 = lattice(c1 + row0);
    float v01 = lattice(c0 + row1), v11 = lattice(c1 + row1);
    float a = v00 + (v10 - v00) * wx;
    float b = v01 + (v11 - v01) * wx;
    return a + (b - a) * wy;
}

float c_noise2d_octaves(float x, float y)
{
    // Each octave doubles the frequency and the period, so the sum still
    // tiles with period 4.
    float sum = 0;
    for (int32_t k = 0; k < 4; k++) {
        float scale = 1.0f / static_cast<float>(1 << k);
        sum += c_noise2d(x / scale, y / scale, 4 << k) * scale;
    }
    return sum;
}

void c_rgb_to_hsv(float* out, float r, float g, float b)
{
    // v is the largest component, m the smallest; h6 is the hue in sixths
    // of a turn, measured inside the sector of the largest component.
    float v, m, h6;
    if (r < g) {
        if (b <= r) {
            v = g, m = b, h6 = 2 - (r - b) / (g - b);
        } else if (g < b) {
            v = b, m = r, h6 = 4 - (g - r) / (b - r);
        } else {
            v = g, m = r, h6 = 2 + (b - r) / (g - r);
        }
    } else if (r < b) {
        v = b, m = g, h6 = 4 + (r - g) / (b - g);
    } else if (g < b) {
        v = r, m = g, h6 = 6 - (b - g) / (r - g);
    } else if (r == b) {
        // Grey: no hue, no saturation.
        out[0] = 0;
        out[1] = 0;
        out[2] = r;
        return;
    } else {
        v = r, m = b, h6 = (g - b) / (r - b);
    }
    out[0] = h6 / 6;
    out[1] = 1 - m / v;
    out[2] = v;
}

void c_hsv_to_rgb(float* out, float h, float s, float v)
{
    // Whole turns are dropped: a hue below 0 wraps into [0, 1), one above 1
    // loses its integer part, and 1 itself stays (sector 6, red like 0).
    if (!std::isfinite(h))
        h = 0;
    else if (h < 0)
        h -= std::floor(h);
    else if (h > 1)
        h -= std::trunc(h);
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    s = s < 0 ? 0 : s > 1 ? 1 : s;
    float m = (1 - s) * v;
    float d = v - m;
    float hh = h * 6;
    switch (static_cast<int>(hh)) {
    case 0:
        out[0] = v, out[1] = m + d * hh, out[2] = m;
        break;
    case 1:
        out[0] = m + d * (2 - hh), out[1] = v, out[2] = m;
        break;
    case 2:
        out[0] = m, out[1] = v, out[2] = m + d * (hh - 2);
        break;
    case 3:
        out[0] = m, out[1] = m + d * (4 - hh), out[2] = v;
        break;
    case 4:
        out[0] = m + d * (hh - 4), out[1] = m, out[2] = v;
        break;
    default: // 5, and 6 for a hue of exactly 1
        out[0] = v, out[1] = m, out[2] = m + d * (6 - hh);
        break;
    }
}
