// The matrix stack as arithmetic: frusta, the model-view operations, the
// mapping to and from screen space, and the fatal ends of push and pop.
#include "render/d_internal.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

namespace {

void expect_near3(const float* got, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(got[0], x, tolerance);
    EXPECT_NEAR(got[1], y, tolerance);
    EXPECT_NEAR(got[2], z, tolerance);
}

TEST(DrawMatrix, FrustumNumbers)
{
    // d_matrix_default_init fills the global current stack with an aspect of 0.5625, which is 9 /
    // 16 and equals screen[3].
    d_matrix_default_init();
    DravelMatrixStack* s = d_current_matrix_stack;
    EXPECT_FLOAT_EQ(s->aspect, 0.5625f);
    EXPECT_FLOAT_EQ(s->screen[1], 1.0f);
    EXPECT_FLOAT_EQ(s->screen[3], 0.5625f);
    EXPECT_EQ(s->depth, 0u);
    // A null stack argument acts on d_current_matrix_stack, as the checks on s show, and a reset
    // sets the aspect to 1.
    d_matrix_reset(nullptr);
    EXPECT_FLOAT_EQ(s->aspect, 1.0f);
    EXPECT_FLOAT_EQ(s->screen[1], 1.0f);
    EXPECT_FLOAT_EQ(s->screen[3], 1.0f);
    // An off-centre frustum moves the screen centre by the same unit.
    DravelMatrixStack off = {};
    // The arguments follow the glFrustum layout (l 0, r 0.1, b -0.05, t 0.05, n 0.05, f 100). So
    // [0] = 2n / (r - l) = 1, [8] = (r + l) / (r - l) = 1, [10] = -(f + n) / (f - n), [14] = -2fn
    // / (f - n) and [11] = -1.
    d_matrix_frustum(&off, 0.0f, 0.1f, -0.05f, 0.05f, 0.05f, 100.0f);
    EXPECT_FLOAT_EQ(off.screen[0], 1.0f);
    EXPECT_FLOAT_EQ(off.screen[2], 0.0f);
    EXPECT_FLOAT_EQ(off.projection[0], 1.0f);
    EXPECT_FLOAT_EQ(off.projection[8], 1.0f);
    EXPECT_FLOAT_EQ(off.projection[11], -1.0f);
    EXPECT_NEAR(off.projection[10], -100.05f / 99.95f, 1e-6);
    EXPECT_NEAR(off.projection[14], -2.0f * 100.0f * 0.05f / 99.95f, 1e-6);
}

TEST(DrawMatrix, ProjectKnownPoints)
{
    DravelMatrixStack s = {};
    d_matrix_reset(&s);
    float out[3];
    // The point one unit ahead maps to the centre, and the screen z it keeps is -1.
    d_matrix_project(&s, out, 0.0f, 0.0f, -1.0f);
    expect_near3(out, 0.0f, 0.0f, -1.0f, 1e-6f);
    EXPECT_TRUE(s.mvp_valid);
    // The right edge of the near plane is screen x 1; the top edge y 1.
    d_matrix_project(&s, out, 0.05f, 0.0f, -0.05f);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    d_matrix_project(&s, out, 0.0f, 0.5f, -0.5f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6);
    // Moving the top level clears the product.
    d_matrix_translate(&s, 0.5f, 0.0f, -1.0f);
    EXPECT_FALSE(s.mvp_valid);
    // This call recomputes the product. The origin moved to (0.5, 0, -1) lands at x = 0.5 / 1 =
    // 0.5.
    d_matrix_project(&s, out, 0.0f, 0.0f, 0.0f);
    expect_near3(out, 0.5f, 0.0f, -1.0f, 1e-6f);
    // The product is projection x top.
    float expected[16];
    // At depth 0 the top is model_view[0], and mvp equals projection times that top in
    // c_matrix_multiply4f order.
    c_matrix_multiply4f(expected, s.projection, s.model_view[0]);
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(s.mvp[i], expected[i]);
}

TEST(DrawMatrix, UnprojectInvertsProjectForRigidAndScaledViews)
{
    struct Step {
        char op; // r rotate, t translate, s scale
        float a, x, y, z;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"straight back", {{'t', 0, 0, 0, -5.0f}}},
        {"translation", {{'t', 0, 0.3f, -0.2f, -4.0f}}},
        {"rotation about z", {{'t', 0, 0, 0, -3.0f}, {'r', 30.0f, 0, 0, 1}}},
        {"rotation about a skew axis", {{'t', 0, 0.1f, 0.2f, -5.0f}, {'r', 75.0f, 1, 2, 3}}},
        {"per-axis scale", {{'t', 0, 0, 0, -6.0f}, {'s', 0, 2.0f, 0.5f, 3.0f}}},
        {"rotation, scale, translation",
         {{'t', 0, -0.4f, 0.1f, -8.0f},
          {'r', -120.0f, 0, 1, 0},
          {'s', 0, 1.5f, 1.5f, 0.25f},
          {'t', 0, 1.0f, -2.0f, 0.5f}}},
    };
    const float points[][3] = {{0, 0, 0}, {0.5f, -0.25f, 1.0f}, {-1.0f, 2.0f, -0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DravelMatrixStack s = {};
        d_matrix_reset(&s);
        for (const Step& step : c.steps) {
            // Steps apply to the top matrix in list order, so later steps act in the frame of
            // earlier ones.
            if (step.op == 'r')
                d_matrix_rotate(&s, step.a, step.x, step.y, step.z);
            else if (step.op == 't')
                d_matrix_translate(&s, step.x, step.y, step.z);
            else
                d_matrix_scale(&s, step.x, step.y, step.z);
        }
        for (const float* p : points) {
            float screen[3];
            float back[3];
            d_matrix_project(&s, screen, p[0], p[1], p[2]);
            // The round trip is only checked for points in front of the eye, which are those with
            // a negative screen z.
            ASSERT_LT(screen[2], 0.0f) << "point behind the eye";
            d_matrix_unproject(&s, back, screen[0], screen[1], screen[2]);
            expect_near3(back, p[0], p[1], p[2], 1e-4f);
        }
    }
}

TEST(DrawMatrix, RotationTurnsCounterClockwise)
{
    DravelMatrixStack s = {};
    d_matrix_reset(&s);
    // The axis (0, 0, 2) is treated as the unit z axis.
    d_matrix_rotate(&s, 90.0f, 0.0f, 0.0f, 2.0f); // the axis need not be unit length
    // The matrix is column-major: m, m + 4 and m + 8 are the images of the x, y and z axes.
    const float* m = s.model_view[0];
    // The x axis goes to y, y to -x.
    expect_near3(m, 0.0f, 1.0f, 0.0f, 1e-6f);
    expect_near3(m + 4, -1.0f, 0.0f, 0.0f, 1e-6f);
    expect_near3(m + 8, 0.0f, 0.0f, 1.0f, 1e-6f);
}

TEST(DrawMatrix, PushCopiesAndPopRestores)
{
    DravelMatrixStack s = {};
    d_matrix_reset(&s);
    d_matrix_translate(&s, 1.0f, 2.0f, 3.0f);
    float before[16];
    memcpy(before, s.model_view[0], sizeof(before));
    d_matrix_push(&s);
    EXPECT_EQ(s.depth, 1u);
    // Push copies the top into model_view[1], and the scale then changes that copy only.
    EXPECT_EQ(memcmp(s.model_view[1], before, sizeof(before)), 0);
    d_matrix_scale(&s, 5.0f, 5.0f, 5.0f);
    d_matrix_pop(&s);
    EXPECT_EQ(s.depth, 0u);
    // Pop drops back to model_view[0], which is unchanged, and clears the cached product.
    EXPECT_FALSE(s.mvp_valid);
    EXPECT_EQ(memcmp(s.model_view[0], before, sizeof(before)), 0);
}

TEST(DrawMatrix, SevenPushesFitAndTheEighthEnds)
{
    DravelMatrixStack s = {};
    d_matrix_reset(&s);
    // Seven pushes reach depth 7, the deepest level allowed.
    for (int i = 0; i < 7; i++)
        d_matrix_push(&s);
    EXPECT_EQ(s.depth, 7u);
    // dup2 sends the child's standard output to standard error, where the death pattern is
    // matched. The message is matched as it stands, with its parentheses escaped for the pattern.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            d_matrix_push(&s);
        },
        testing::ExitedWithCode(C_EXIT_FATAL),
        "DRAVEL Error: d_matrix_pop one too many \\(7\\) matrixes in the stack.");
    DravelMatrixStack empty = {};
    d_matrix_reset(&empty);
    // A pop at depth 0 is fatal as well.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            d_matrix_pop(&empty);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "DRAVEL Error: d_matrix_pop one too many times.");
}

TEST(DrawMatrix, PointerPlane)
{
    DravelMatrixStack s = {};
    d_matrix_reset(&s);
    const float plane[3] = {0.0f, 0.0f, -10.0f};
    float out[3];
    // With the pointer at the screen centre, the hit is the stored point straight ahead, at z -10.
    EXPECT_TRUE(d_matrix_pointer_plane(&s, out, plane, 0.0f, 0.0f));
    expect_near3(out, 0.0f, 0.0f, -10.0f, 1e-5f);
    // The point found lies under the pointer, also for a moved view.
    d_matrix_translate(&s, 0.5f, -0.2f, -2.0f);
    d_matrix_rotate(&s, 20.0f, 0.0f, 0.0f, 1.0f);
    // After the view moves, the hit stays at z -10, and projecting it gives back the pointer
    // position (0.4, -0.3).
    EXPECT_TRUE(d_matrix_pointer_plane(&s, out, plane, 0.4f, -0.3f));
    EXPECT_FLOAT_EQ(out[2], -10.0f);
    float screen[3];
    d_matrix_project(&s, screen, out[0], out[1], out[2]);
    EXPECT_NEAR(screen[0], 0.4f, 1e-4);
    EXPECT_NEAR(screen[1], -0.3f, 1e-4);
}

} // namespace
