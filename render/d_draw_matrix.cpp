// The matrix stack: eight column-major model-view levels, a perspective
// projection, and the numbers that map model space to the pointer's screen
// space, where x runs from -1 to 1 across the frustum's near plane and y in
// the same unit. Every change to the projection or the top level clears the
// cached ModelViewProjection; a draw (or a projection) computes it again.
//
// Pure arithmetic, no GL. Degenerate frusta, a zero rotation axis and
// points in the eye's plane (eye depth 0) are not guarded: they give
// infinities or NaNs, which nothing here turns into an integer.
#include "d_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <cstdio>

namespace {

DravelMatrixStack default_stack;

// pi / 180 as 3.141592653 / 180.
constexpr double kDegree = 0.017453292516666667;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

DravelMatrixStack* stack_of(DravelMatrixStack* stack)
{
    return stack != nullptr ? stack : d_current_matrix_stack;
}

// top := top x m
void top_multiply(DravelMatrixStack* s, const float* m)
{
    float* top = s->model_view[s->depth];
    float product[16];
    c_matrix_multiply4f(product, top, m);
    memcpy(top, product, sizeof(product));
    s->mvp_valid = 0;
}

// 1 / sqrt(x) from the bit pattern and two Newton steps.
float fast_inverse_sqrt(float x)
{
    uint32_t bits = 0;
    memcpy(&bits, &x, sizeof(bits));
    bits = 0x5F3759DF - (bits >> 1);
    float n = 0;
    memcpy(&n, &bits, sizeof(n));
    n = n * (1.5f - 0.5f * x * n * n);
    n = n * (1.5f - 0.5f * x * n * n);
    return n;
}

} // namespace

DravelMatrixStack* d_current_matrix_stack = &default_stack;

void d_matrix_frustum(DravelMatrixStack* stack, float left, float right, float bottom, float top,
                      float near_plane, float far_plane)
{
    DravelMatrixStack* s = stack_of(stack);
    float* p = s->projection;
    memset(p, 0, sizeof(s->projection));
    p[0] = float(2.0 * double(near_plane) / double(right - left));
    p[5] = float(2.0 * double(near_plane) / double(top - bottom));
    p[8] = (left + right) / (right - left);
    p[9] = (bottom + top) / (top - bottom);
    p[10] = -(near_plane + far_plane) / (far_plane - near_plane);
    p[11] = -1.0f;
    p[14] = float(double(far_plane) * -2.0 * double(near_plane) / double(far_plane - near_plane));
    s->aspect = (top - bottom) / (right - left);
    s->screen[0] = float(double(left + right) * 0.5 / double(near_plane));
    s->screen[1] = float(double(right - left) * 0.5 / double(near_plane));
    s->screen[2] = float(double(bottom + top) * 0.5 / double(near_plane));
    s->screen[3] = float(double(top - bottom) * 0.5 / double(near_plane));
    s->mvp_valid = 0;
}

void d_matrix_reset(DravelMatrixStack* stack)
{
    DravelMatrixStack* s = stack_of(stack);
    s->aspect = 1.0f;
    s->depth = 0;
    s->mvp_valid = 0;
    memcpy(s->model_view[0], kIdentity, sizeof(kIdentity));
    d_matrix_frustum(s, -0.05f, 0.05f, -0.05f, 0.05f, 0.05f, 100.0f);
}

void d_matrix_default_init()
{
    d_matrix_reset(&default_stack);
    d_current_matrix_stack = &default_stack;
    // 16:9: the near plane is as high as 9/16 of its width.
    d_matrix_frustum(d_current_matrix_stack, -0.05f, 0.05f, -0.028125f, 0.028125f, 0.05f, 100.0f);
}

void d_matrix_push(DravelMatrixStack* stack)
{
    DravelMatrixStack* s = stack_of(stack);
    if (s->depth + 1 >= DRAVEL_MATRIX_LEVELS) {
        printf("DRAVEL Error: d_matrix_pop one too many (%u) matrixes in the stack.\n", s->depth);
        c_fatal_exit();
    }
    memcpy(s->model_view[s->depth + 1], s->model_view[s->depth], sizeof(s->model_view[0]));
    s->depth++;
    s->mvp_valid = 0;
}

void d_matrix_pop(DravelMatrixStack* stack)
{
    DravelMatrixStack* s = stack_of(stack);
    if (s->depth == 0) {
        printf("DRAVEL Error: d_matrix_pop one too many times.\n");
        c_fatal_exit();
    }
    s->depth--;
    s->mvp_valid = 0;
}

void d_matrix_rotate(DravelMatrixStack* stack, float angle, float x, float y, float z)
{
    double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    x = float(x / length);
    y = float(y / length);
    z = float(z / length);
    float a = float(double(angle) * kDegree);
    float c = std::cos(a);
    float s = std::sin(a);
    float t = 1.0f - c;
    const float r[16] = {x * x * t + c,     x * y * t + z * s, x * z * t - y * s, 0,
                         x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0,
                         x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0,
                         0,                 0,                 0,                 1};
    top_multiply(stack_of(stack), r);
}

void d_matrix_scale(DravelMatrixStack* stack, float x, float y, float z)
{
    const float m[16] = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    top_multiply(stack_of(stack), m);
}

void d_matrix_translate(DravelMatrixStack* stack, float x, float y, float z)
{
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    top_multiply(stack_of(stack), m);
}

void d_matrix_project(DravelMatrixStack* stack, float* out, float x, float y, float z)
{
    DravelMatrixStack* s = stack_of(stack);
    const float* m = s->model_view[s->depth];
    if (!s->mvp_valid) {
        c_matrix_multiply4f(s->mvp, s->projection, m);
        s->mvp_valid = 1;
    }
    float e[3];
    for (int k = 0; k < 3; k++)
        e[k] = m[k] * x + m[4 + k] * y + m[8 + k] * z + m[12 + k];
    out[2] = e[2];
    out[0] = -(e[0] / e[2] / s->screen[1]) - s->screen[0];
    out[1] = -(e[1] / e[2] / s->screen[1]) - s->screen[2];
}

void d_matrix_unproject(DravelMatrixStack* stack, float* out, float screen_x, float screen_y,
                        float depth)
{
    DravelMatrixStack* s = stack_of(stack);
    const float* m = s->model_view[s->depth];
    float d[3] = {-(screen_x + s->screen[0]) * depth * s->screen[1] - m[12],
                  -(screen_y + s->screen[2]) * depth * s->screen[1] - m[13], depth - m[14]};
    // Each column divided by its squared length undoes a rotation with a
    // per-axis scale.
    for (int k = 0; k < 3; k++) {
        const float* column = m + 4 * k;
        float dot = column[0] * d[0] + column[1] * d[1] + column[2] * d[2];
        float square = column[0] * column[0] + column[1] * column[1] + column[2] * column[2];
        out[k] = dot / square;
    }
}

bool d_matrix_pointer_plane(DravelMatrixStack* stack, float* out, const float* plane_point,
                            float pointer_x, float pointer_y)
{
    float a[3];
    float b[3];
    d_matrix_unproject(stack, a, pointer_x, pointer_y, -1.0f);
    d_matrix_unproject(stack, b, 0.0f, 0.0f, 0.0f); // the eye in model space
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    float square = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    float length = square * fast_inverse_sqrt(square);
    for (float& v : d)
        v /= length;
    float l = (plane_point[2] - b[2]) / d[2];
    out[0] = b[0] + d[0] * l;
    out[1] = b[1] + d[1] * l;
    out[2] = plane_point[2];
    return true;
}
