// The 3D icon objects without a display: the generated mesh table, the
// pointer lights' weights frame by frame, the nearness of a position to the
// pointers, and the once-per-frame rule of the light update.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kDt = 1.0 / 60.0;

// An input record of its own with the full table of pointer slots, so that
// tests can set any count (and the sanitizer build sees any read past it).
struct LocalInput {
    std::vector<KestrunPointer> pointers;
    KestrunInputState input;
    explicit LocalInput(uint32_t count) : pointers(KESTRUN_POINTER_MAX), input()
    {
        input.pointers = pointers.data();
        input.pointer_count = count;
        input.delta_time = kDt;
        input.frame_number = 1;
        input.mode = KestrunInputMode::draw;
    }
};

struct Vec {
    double x, y, z;
};

Vec at(const float* v, uint32_t k)
{
    return {v[k * W_DRAW_3D_VERTEX_FLOATS], v[k * W_DRAW_3D_VERTEX_FLOATS + 1],
            v[k * W_DRAW_3D_VERTEX_FLOATS + 2]};
}

Vec normal_at(const float* v, uint32_t k)
{
    return {v[k * W_DRAW_3D_VERTEX_FLOATS + 3], v[k * W_DRAW_3D_VERTEX_FLOATS + 4],
            v[k * W_DRAW_3D_VERTEX_FLOATS + 5]};
}

Vec sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

std::vector<float> mesh(uint32_t i)
{
    std::vector<float> v(size_t(w_draw_3d_mesh_build(i, nullptr)) * W_DRAW_3D_VERTEX_FLOATS);
    EXPECT_EQ(w_draw_3d_mesh_build(i, v.data()) * W_DRAW_3D_VERTEX_FLOATS, v.size());
    return v;
}

TEST(Draw3dMeshes, TableKeepsEveryNumberWithSoundTriangles)
{
    EXPECT_EQ(w_draw_3d_mesh_build(W_DRAW_3D_MESH_COUNT, nullptr), 0u);
    for (uint32_t i = 0; i < W_DRAW_3D_MESH_COUNT; i++) {
        SCOPED_TRACE(i);
        std::vector<float> v = mesh(i);
        uint32_t n = uint32_t(v.size() / W_DRAW_3D_VERTEX_FLOATS);
        EXPECT_EQ(n, i == W_DRAW_3D_MARKER ? 384u : 12u);
        ASSERT_EQ(n % 3, 0u);
        for (uint32_t k = 0; k < n; k++) {
            Vec nk = normal_at(v.data(), k);
            EXPECT_NEAR(dot(nk, nk), 1.0, 1e-5);
            float mix = v[k * W_DRAW_3D_VERTEX_FLOATS + 6];
            EXPECT_TRUE(mix >= 0.0f && mix <= 1.0f) << mix;
        }
        // Each triangle is wound counter-clockwise about the normals of its
        // corners, and none is degenerate.
        for (uint32_t t = 0; t < n; t += 3) {
            Vec face = cross(sub(at(v.data(), t + 1), at(v.data(), t)),
                             sub(at(v.data(), t + 2), at(v.data(), t)));
            EXPECT_GT(dot(face, face), 1e-8);
            for (uint32_t k = 0; k < 3; k++)
                EXPECT_GT(dot(face, normal_at(v.data(), t + k)), 0.0) << "triangle " << t / 3;
        }
    }
}

TEST(Draw3dMeshes, MarkerIsAnOpenRingWithAnArrowHeadBelow)
{
    std::vector<float> v = mesh(W_DRAW_3D_MARKER);
    uint32_t n = uint32_t(v.size() / W_DRAW_3D_VERTEX_FLOATS);
    double low = 0, high = 0, left = 0, right = 0, front_mix = 0, back_mix = 0;
    uint32_t front = 0, back = 0;
    for (uint32_t k = 0; k < n; k++) {
        Vec p = at(v.data(), k);
        low = std::min(low, p.y);
        high = std::max(high, p.y);
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        Vec nk = normal_at(v.data(), k);
        float mix = v[k * W_DRAW_3D_VERTEX_FLOATS + 6];
        if (nk.z < -0.5) {
            front_mix += mix;
            front++;
        } else if (nk.z > 0.5) {
            back_mix += mix;
            back++;
        }
    }
    // Symmetric across, reaching further down (the arrow-head) than up, so
    // that a point reflection turns it over.
    EXPECT_NEAR(left, -right, 1e-5);
    EXPECT_NEAR(high, 0.75, 1e-5);
    EXPECT_LT(low, -1.2);
    // The faces towards -z take the lighter shade.
    ASSERT_GT(front, 0u);
    ASSERT_GT(back, 0u);
    EXPECT_GT(front_mix / front, back_mix / back + 0.5);
    // The centre stays open: no triangle covers the origin in x and y.
    for (uint32_t t = 0; t < n; t += 3) {
        Vec a = at(v.data(), t), b = at(v.data(), t + 1), c = at(v.data(), t + 2);
        double e0 = (b.x - a.x) * (0 - a.y) - (b.y - a.y) * (0 - a.x);
        double e1 = (c.x - b.x) * (0 - b.y) - (c.y - b.y) * (0 - b.x);
        double e2 = (a.x - c.x) * (0 - c.y) - (a.y - c.y) * (0 - c.x);
        bool inside = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
        EXPECT_FALSE(inside) << "triangle " << t / 3;
    }
}

// ---- Pointer lights

struct Dynamics {
    const char* name;
    bool button;
    bool moving;
    float start;
    float target;
    double rate; // per second
};

TEST(Draw3dLights, WeightsApproachTheirTargets)
{
    const Dynamics cases[] = {
        {"held from dark", true, false, 0.0f, 1.0f, 5.0},
        {"held while moving", true, true, 0.3f, 1.0f, 5.0},
        {"moving from dark", false, true, 0.0f, 0.5f, 1.0},
        {"moving from bright", false, true, 1.0f, 0.5f, 1.0},
        {"still", false, false, 1.0f, 0.0f, 1.0},
    };
    for (const Dynamics& c : cases) {
        SCOPED_TRACE(c.name);
        LocalInput in(1);
        in.pointers[0].x = 0.25f;
        in.pointers[0].y = -0.125f;
        in.pointers[0].button[0] = c.button;
        in.pointers[0].delta_x = c.moving ? 0.002f : 0.0005f;
        in.pointers[0].delta_y = c.moving ? 0.0f : -0.0005f;
        std::vector<WDraw3dLight> lights(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
        lights[0].weight = c.start;
        for (uint32_t f = 1; f <= 60; f++) {
            w_draw_3d_lights_step(lights.data(), &in.input);
            double left = std::pow(1.0 - c.rate * kDt, double(f));
            EXPECT_NEAR(lights[0].weight, c.target + (c.start - c.target) * left, 1e-4) << f;
        }
        EXPECT_EQ(lights[0].x, 0.25f);
        EXPECT_EQ(lights[0].y, -0.125f);
    }
}

TEST(Draw3dLights, RiseWithinAFractionOfASecondDecayOverASecond)
{
    LocalInput in(1);
    std::vector<WDraw3dLight> lights(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
    in.pointers[0].button[0] = true;
    for (uint32_t f = 0; f < 30; f++)
        w_draw_3d_lights_step(lights.data(), &in.input);
    EXPECT_GT(lights[0].weight, 0.9f);
    float held = lights[0].weight;
    in.pointers[0].button[0] = false;
    for (uint32_t f = 0; f < 60; f++)
        w_draw_3d_lights_step(lights.data(), &in.input);
    EXPECT_NEAR(lights[0].weight / held, std::exp(-1.0), 0.01);
}

TEST(Draw3dLights, RecordsBeyondThePointersFadeInPlace)
{
    LocalInput in(2);
    in.pointers[1].x = 0.5f;
    in.pointers[1].y = 0.25f;
    in.pointers[1].button[0] = true;
    in.pointers[2].x = 0.75f; // a stale slot beyond the count
    in.pointers[2].button[0] = true;
    std::vector<WDraw3dLight> lights(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
    lights[2] = {-0.5f, -0.25f, 1.0f};
    lights[255] = {0.1f, 0.2f, 0.5f};
    w_draw_3d_lights_step(lights.data(), &in.input);
    EXPECT_FLOAT_EQ(lights[1].x, 0.5f);
    EXPECT_FLOAT_EQ(lights[1].y, 0.25f);
    EXPECT_NEAR(lights[1].weight, 5.0 * kDt, 1e-6);
    EXPECT_FLOAT_EQ(lights[2].x, -0.5f);
    EXPECT_FLOAT_EQ(lights[2].y, -0.25f);
    EXPECT_NEAR(lights[2].weight, 1.0 - kDt, 1e-6);
    EXPECT_NEAR(lights[255].weight, 0.5 * (1.0 - kDt), 1e-6);
}

// A count past the pointer table reads no slot beyond it (the sanitizer
// build watches the vector's end) and acts as the full table.
TEST(Draw3dLights, PointerCountBeyondTheTableIsCut)
{
    LocalInput over(300);
    LocalInput full(W_DRAW_3D_LIGHT_COUNT);
    for (uint32_t j = 0; j < W_DRAW_3D_LIGHT_COUNT; j++) {
        for (LocalInput* in : {&over, &full}) {
            in->pointers[j].x = float(j) / 256.0f;
            in->pointers[j].button[0] = j % 3 == 0;
        }
    }
    std::vector<WDraw3dLight> a(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
    std::vector<WDraw3dLight> b(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
    w_draw_3d_lights_step(a.data(), &over.input);
    w_draw_3d_lights_step(b.data(), &full.input);
    for (uint32_t j = 0; j < W_DRAW_3D_LIGHT_COUNT; j++) {
        EXPECT_EQ(a[j].x, b[j].x);
        EXPECT_EQ(a[j].weight, b[j].weight);
    }
    const float eye[3] = {0.0f, 0.0f, -1.0f};
    EXPECT_EQ(w_draw_3d_nearness(&over.input, eye), w_draw_3d_nearness(&full.input, eye));
}

// Frames of half a second and more would overshoot the targets and, frame
// after frame, swing ever wider; the weights stay within [0, 1].
TEST(Draw3dLights, LongFramesNeverOvershoot)
{
    const double steps[] = {0.25, 0.5, 1.0, 3.0, 100.0, -1.0,
                            std::numeric_limits<double>::quiet_NaN()};
    for (double dt : steps) {
        SCOPED_TRACE(dt);
        LocalInput in(3);
        in.input.delta_time = dt;
        in.pointers[0].button[0] = true;
        in.pointers[1].delta_x = 0.1f;
        std::vector<WDraw3dLight> lights(W_DRAW_3D_LIGHT_COUNT, WDraw3dLight{});
        lights[1].weight = 1.0f;
        lights[2].weight = 0.75f;
        for (uint32_t f = 0; f < 20; f++) {
            w_draw_3d_lights_step(lights.data(), &in.input);
            for (uint32_t j = 0; j < 3; j++) {
                EXPECT_GE(lights[j].weight, 0.0f) << f;
                EXPECT_LE(lights[j].weight, 1.0f) << f;
            }
        }
        if (dt >= 1.0) {
            // One such frame reaches the targets outright.
            EXPECT_EQ(lights[0].weight, 1.0f);
            EXPECT_EQ(lights[1].weight, 0.5f);
            EXPECT_EQ(lights[2].weight, 0.0f);
        }
    }
}

// ---- Nearness

struct Nearness {
    const char* name;
    uint32_t count;
    float pointers[2][2];
    float eye[3];
    float expected;
    bool exact; // no division by zero, no invalid operation on the way
};

TEST(Draw3dLights, NearnessOfTheNearestPointer)
{
    const float none = 1.0f - 1.0f / 1000001.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Nearness cases[] = {
        // Screen point (-x/z, -y/z): (0.1, -0.2) at depth -1.
        {"on the object", 1, {{0.1f, -0.2f}}, {-0.1f, 0.2f, 1.0f}, 0.0f, false},
        {"a fifth away", 1, {{0.3f, -0.2f}}, {-0.1f, 0.2f, 1.0f}, 0.5f, false},
        {"the nearer of two", 2, {{0.9f, 0.9f}, {0.1f, 0.0f}}, {-0.1f, 0.2f, 1.0f}, 0.5f, false},
        {"depth divides", 1, {{0.3f, 0.0f}}, {0.2f, 0.0f, -2.0f}, 0.5f, false},
        {"no pointer", 0, {}, {0.0f, 0.0f, -1.0f}, none, false},
        {"in the eye plane", 1, {{0.0f, 0.0f}}, {0.0f, 0.0f, 0.0f}, none, true},
        {"off in the eye plane", 1, {{0.0f, 0.0f}}, {1.0f, 0.0f, 0.0f}, none, true},
        {"just off the eye plane", 1, {{0.0f, 0.0f}}, {1.0f, 0.0f, 1e-30f}, none, false},
        {"undefined depth", 1, {{0.0f, 0.0f}}, {0.0f, 0.0f, nan}, none, false},
    };
    for (const Nearness& c : cases) {
        SCOPED_TRACE(c.name);
        LocalInput in(c.count);
        for (uint32_t j = 0; j < c.count; j++) {
            in.pointers[j].x = c.pointers[j][0];
            in.pointers[j].y = c.pointers[j][1];
        }
        std::feclearexcept(FE_ALL_EXCEPT);
        float near = w_draw_3d_nearness(&in.input, c.eye);
        if (c.exact) {
            EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID), 0);
        }
        EXPECT_NEAR(near, c.expected, 1e-6);
    }
}

// ---- The update as the object draw runs it

TEST(Draw3dLights, UpdateMovesTheWeightsOncePerFrame)
{
    WTestStack stack; // model (x, y, 0) lands on pointer (x, y)
    w_draw_3d_lights_clear();
    LocalInput in(1);
    in.pointers[0].x = 0.3f;
    in.pointers[0].y = 0.1f;
    in.pointers[0].button[0] = true;
    const DravelUniformHandle handles[6] = {DRAVEL_UNIFORM_NONE, DRAVEL_UNIFORM_NONE,
                                            DRAVEL_UNIFORM_NONE, DRAVEL_UNIFORM_NONE,
                                            DRAVEL_UNIFORM_NONE, DRAVEL_UNIFORM_NONE};
    float near = wenlow_draw_3d_lights_update(&in.input, 0.5f, 0.1f, 0.0f, handles);
    EXPECT_NEAR(near, 0.5f, 1e-5); // a fifth to the left: m = 1
    float once = w_draw_3d_lights()[0].weight;
    EXPECT_NEAR(once, 5.0 * kDt, 1e-6);
    // More objects in the same frame leave the weights alone.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(wenlow_draw_3d_lights_update(&in.input, 0.3f, 0.1f, 0.0f, handles), 0.0f,
                    1e-5);
    EXPECT_EQ(w_draw_3d_lights()[0].weight, once);
    in.input.frame_number++;
    wenlow_draw_3d_lights_update(&in.input, 0.3f, 0.1f, 0.0f, nullptr);
    EXPECT_NEAR(w_draw_3d_lights()[0].weight, once + (1.0f - once) * 5.0 * kDt, 1e-6);
    // Under this stack z = 1 lies in the eye's plane: far, and no NaN.
    float flat = wenlow_draw_3d_lights_update(&in.input, 0.3f, 0.1f, 1.0f, handles);
    EXPECT_NEAR(flat, 1.0f - 1.0f / 1000001.0f, 1e-6);
    w_draw_3d_lights_clear();
}

} // namespace
