#include "core/mv_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr uint32_t kNone = MV_LINK_OPEN;
constexpr double kPi = 3.141592653;
constexpr double kTurn = 6.283185306;

// Deterministic noise in [-1, 1].
struct TRandom {
    uint64_t state;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

// A triangle soup with 3D positions. Vertices flagged boundary carry no
// constraints; triangles flagged placed are already laid out and only feed
// the targets of the problem's interior vertices.
struct TSurface {
    std::vector<double> position;    // xyz per vertex
    std::vector<uint32_t> triangle;  // three vertices per triangle
    std::vector<uint8_t> boundary;   // per vertex
    std::vector<uint8_t> placed;     // per triangle
};

// The problem arrays of MvAbfProblem, held by the test.
struct TProblem {
    std::vector<uint32_t> corner_vertex;
    std::vector<double> angle;
    std::vector<double> target_sum;
    std::vector<double> target_ratio;
    std::vector<uint32_t> ring_next;
    std::vector<uint32_t> vertex_first;
    uint32_t corners() const { return static_cast<uint32_t>(corner_vertex.size()); }
    uint32_t vertices() const { return static_cast<uint32_t>(vertex_first.size()); }
    uint32_t constraints() const { return corners() / 3 + 2 * vertices(); }
    bool solve()
    {
        return mv_abf_solve(corner_vertex.data(), ring_next.data(), vertex_first.data(),
                            angle.data(), corners(), vertices(), target_sum.data(),
                            target_ratio.data());
    }
};

double corner_angle(const TSurface& s, uint32_t a, uint32_t b, uint32_t c)
{
    double u[3], v[3];
    for (int i = 0; i < 3; i++) {
        u[i] = s.position[3 * b + i] - s.position[3 * a + i];
        v[i] = s.position[3 * c + i] - s.position[3 * a + i];
    }
    double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::acos(d / (lu * lv));
}

// Numbers interior vertices in order of first appearance, closes the corner
// rings, and takes the placed triangles' angles and wheel factors off the
// full turn, as the problem builder does.
TProblem build(const TSurface& s)
{
    TProblem p;
    uint32_t vcount = static_cast<uint32_t>(s.boundary.size());
    std::vector<uint32_t> local(vcount, kNone);
    uint32_t tcount = static_cast<uint32_t>(s.triangle.size() / 3);
    for (uint32_t t = 0; t < tcount; t++) {
        if (!s.placed.empty() && s.placed[t])
            continue;
        for (uint32_t i = 0; i < 3; i++) {
            uint32_t a = s.triangle[3 * t + i];
            uint32_t b = s.triangle[3 * t + (i + 1) % 3];
            uint32_t c = s.triangle[3 * t + (i + 2) % 3];
            if (!s.boundary[a] && local[a] == kNone) {
                local[a] = static_cast<uint32_t>(p.target_sum.size());
                p.target_sum.push_back(kTurn);
                p.target_ratio.push_back(1.0);
            }
            p.corner_vertex.push_back(s.boundary[a] ? kNone : local[a]);
            p.angle.push_back(corner_angle(s, a, b, c));
        }
    }
    for (uint32_t t = 0; t < tcount; t++) {
        if (s.placed.empty() || !s.placed[t])
            continue;
        for (uint32_t i = 0; i < 3; i++) {
            uint32_t a = s.triangle[3 * t + i];
            uint32_t b = s.triangle[3 * t + (i + 1) % 3];
            uint32_t c = s.triangle[3 * t + (i + 2) % 3];
            if (local[a] == kNone)
                continue;
            p.target_sum[local[a]] -= corner_angle(s, a, b, c);
            // sin(angle at prev) / sin(angle at next) = |a b| / |a c|
            p.target_ratio[local[a]] *= std::sin(corner_angle(s, c, a, b)) /
                                        std::sin(corner_angle(s, b, c, a));
        }
    }
    uint32_t corners = p.corners();
    p.vertex_first.assign(p.target_sum.size(), kNone);
    p.ring_next.assign(corners, kNone);
    for (uint32_t c = corners; c-- > 0;) {
        uint32_t v = p.corner_vertex[c];
        if (v == kNone)
            continue;
        p.ring_next[c] = p.vertex_first[v];
        p.vertex_first[v] = c;
    }
    for (uint32_t c = 0; c < corners; c++)
        if (p.corner_vertex[c] != kNone && p.ring_next[c] == kNone)
            p.ring_next[c] = p.vertex_first[p.corner_vertex[c]];
    return p;
}

// Flat grid of w x h squares, each split along a diagonal; the outer
// vertices are the boundary.
TSurface grid(uint32_t w, uint32_t h)
{
    TSurface s;
    for (uint32_t y = 0; y <= h; y++)
        for (uint32_t x = 0; x <= w; x++) {
            s.position.insert(s.position.end(), {double(x), double(y), 0.0});
            s.boundary.push_back(x == 0 || y == 0 || x == w || y == h);
        }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t v = y * (w + 1) + x;
            s.triangle.insert(s.triangle.end(), {v, v + 1, v + w + 2, v, v + w + 2, v + w + 1});
        }
    return s;
}

// A cap of the unit sphere reaching polar angle `extent`: a pole fan, then
// rings of quads split in two. The rim is the boundary.
TSurface sphere_cap(uint32_t rings, uint32_t segments, double extent)
{
    TSurface s;
    s.position.insert(s.position.end(), {0.0, 0.0, 1.0});
    s.boundary.push_back(0);
    for (uint32_t r = 1; r <= rings; r++) {
        double theta = extent * r / rings;
        for (uint32_t k = 0; k < segments; k++) {
            double phi = 2.0 * M_PI * (k + 0.5 * (r % 2)) / segments;
            s.position.insert(s.position.end(), {std::sin(theta) * std::cos(phi),
                                                 std::sin(theta) * std::sin(phi),
                                                 std::cos(theta)});
            s.boundary.push_back(r == rings);
        }
    }
    auto ring = [&](uint32_t r, uint32_t k) { return 1 + (r - 1) * segments + k % segments; };
    for (uint32_t k = 0; k < segments; k++)
        s.triangle.insert(s.triangle.end(), {0, ring(1, k), ring(1, k + 1)});
    for (uint32_t r = 1; r < rings; r++)
        for (uint32_t k = 0; k < segments; k++) {
            uint32_t a = ring(r, k), b = ring(r + 1, k), c = ring(r + 1, k + 1),
                     d = ring(r, k + 1);
            s.triangle.insert(s.triangle.end(), {a, b, c, a, c, d});
        }
    return s;
}

void add_noise(TProblem& p, double amount, uint64_t seed)
{
    TRandom random{seed};
    for (double& a : p.angle)
        a *= 1.0 + amount * random.next();
}

struct TResidual {
    double triangle = 0.0, vertex = 0.0, wheel = 0.0;
};

// The three constraint families, measured from their definitions.
TResidual residuals(const TProblem& p)
{
    TResidual r;
    uint32_t corners = p.corners();
    for (uint32_t t = 0; t < corners / 3; t++)
        r.triangle = std::fmax(r.triangle, std::fabs(p.angle[3 * t] + p.angle[3 * t + 1] +
                                                     p.angle[3 * t + 2] - kPi));
    std::vector<double> sum(p.vertices(), 0.0), wheel(p.vertices(), 0.0);
    for (uint32_t c = 0; c < corners; c++) {
        uint32_t v = p.corner_vertex[c];
        if (v == kNone)
            continue;
        uint32_t next = c - c % 3 + (c + 1) % 3, prev = c - c % 3 + (c + 2) % 3;
        sum[v] += p.angle[c];
        wheel[v] += std::log(std::sin(p.angle[next])) - std::log(std::sin(p.angle[prev]));
    }
    for (uint32_t v = 0; v < p.vertices(); v++) {
        r.vertex = std::fmax(r.vertex, std::fabs(sum[v] - p.target_sum[v]));
        r.wheel = std::fmax(r.wheel, std::fabs(wheel[v] - std::log(p.target_ratio[v])));
    }
    return r;
}

// Adds loose triangles (no interior vertex, one constraint each).
void pad(TSurface& s, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = static_cast<uint32_t>(s.boundary.size());
        double x = 100.0 + 3.0 * i;
        s.position.insert(s.position.end(), {x, 0.0, 0.0, x + 1.0, 0.0, 0.0, x, 2.0, 0.0});
        s.boundary.insert(s.boundary.end(), {1, 1, 1});
        s.triangle.insert(s.triangle.end(), {v, v + 1, v + 2});
    }
}

TEST(MvAbfSolver, SingleTriangleReachesTruncatedPi)
{
    TProblem p;
    p.corner_vertex = {kNone, kNone, kNone};
    p.ring_next = {kNone, kNone, kNone};
    p.angle = {0.5, 1.0, 1.5};
    ASSERT_TRUE(p.solve());
    EXPECT_NEAR(p.angle[0] + p.angle[1] + p.angle[2], kPi, 1e-15);
    // One step: each angle moves by a^2 r / (sum of a^2); the larger angle
    // takes the larger share.
    double r = kPi - 3.0;
    EXPECT_NEAR(p.angle[0], 0.5 + 0.25 * r / 3.5, 1e-15);
    EXPECT_NEAR(p.angle[2], 1.5 + 2.25 * r / 3.5, 1e-15);
}

TEST(MvAbfSolver, FlattensNoisyGridAndSphereCap)
{
    struct Case {
        const char* name;
        TSurface surface;
        double noise;
    };
    const Case cases[] = {{"60x60 grid, 15% noise", grid(60, 60), 0.15},
                          {"sphere cap", sphere_cap(12, 32, 1.1), 0.0},
                          {"sphere cap, 5% noise", sphere_cap(8, 20, 0.9), 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProblem p = build(c.surface);
        add_noise(p, c.noise, 12345);
        TResidual before = residuals(p);
        uint64_t live = c_mem_total();
        ASSERT_TRUE(p.solve());
        EXPECT_EQ(c_mem_total(), live);
        // More than 32 constraints: only a working COLAMD gets here.
        EXPECT_TRUE(mv_abf_solver_probe.ordered);
        TResidual after = residuals(p);
        EXPECT_LT(after.triangle, 1e-12);
        EXPECT_LT(after.vertex, 1e-12);
        EXPECT_LT(after.wheel, 1e-3);
        EXPECT_GT(before.triangle + before.vertex + before.wheel, 1e-2);
        for (double a : p.angle)
            ASSERT_TRUE(a > 0.0 && a < kPi);
    }
}

TEST(MvAbfSolver, FlatStartStaysPut)
{
    // A regular hexagon fan whose angles already meet every constraint.
    TProblem p;
    for (uint32_t t = 0; t < 6; t++) {
        p.corner_vertex.insert(p.corner_vertex.end(), {0, kNone, kNone});
        p.ring_next.insert(p.ring_next.end(), {3 * ((t + 1) % 6), kNone, kNone});
        p.angle.insert(p.angle.end(), {kPi / 3, kPi / 3, kPi / 3});
    }
    p.vertex_first = {0};
    p.target_sum = {kTurn};
    p.target_ratio = {1.0};
    ASSERT_TRUE(p.solve());
    for (double a : p.angle)
        EXPECT_NEAR(a, kPi / 3, 1e-15);
}

TEST(MvAbfSolver, PartialResolveIsOrdered)
{
    // Most of the grid is laid out already; what is left are lone triangles
    // and pairs whose every vertex is interior. Such problems have more
    // vertices than triangles, which is where a work array sized with rows
    // and columns swapped is too small for COLAMD.
    TSurface s = grid(14, 14);
    s.placed.assign(s.triangle.size() / 3, 1);
    for (uint32_t y = 1; y + 1 < 14; y += 3)
        for (uint32_t x = 1; x + 1 < 14; x += 3) {
            uint32_t t = 2 * (y * 14 + x);
            s.placed[t] = 0;
            if ((x + y) % 2)
                s.placed[t + 1] = 0;
        }
    TProblem p = build(s);
    ASSERT_GT(p.vertices(), p.corners() / 3);
    ASSERT_GT(p.constraints(), 32u);
    EXPECT_TRUE(p.solve());
    EXPECT_TRUE(mv_abf_solver_probe.ordered);
    EXPECT_GE(mv_abf_solver_probe.order_status, 0);
    // The holes were cut from a flat layout, so their angles already fit
    // up to the truncated constants.
    TResidual r = residuals(p);
    EXPECT_LT(r.triangle, 1e-6);
    EXPECT_LT(r.vertex, 1e-6);
    EXPECT_LT(r.wheel, 1e-6);
}

TEST(MvAbfSolver, FailedOrderingDependsOnSystemSize)
{
    struct Case {
        uint32_t padding;
        uint32_t constraints;
        bool solved;
    };
    // A 3 x 3 grid has 18 triangles and 4 interior vertices: 26 constraints.
    const Case cases[] = {{4, 30, true}, {14, 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constraints);
        TSurface s = grid(3, 3);
        pad(s, c.padding);
        TProblem p = build(s);
        ASSERT_EQ(p.constraints(), c.constraints);
        add_noise(p, 0.1, 7);
        std::vector<double> start = p.angle;
        mv_abf_solver_probe.fail_ordering = true;
        bool solved = p.solve();
        mv_abf_solver_probe.fail_ordering = false;
        EXPECT_EQ(solved, c.solved);
        EXPECT_FALSE(mv_abf_solver_probe.ordered);
        if (c.solved) {
            TResidual r = residuals(p);
            EXPECT_LT(r.triangle, 1e-12);
            EXPECT_LT(r.vertex, 1e-12);
            EXPECT_LT(r.wheel, 1e-3);
        } else {
            EXPECT_EQ(p.angle, start);
        }
    }
}

TEST(MvAbfSolver, DegenerateStartAnglesAreCorrectedOrRefused)
{
    // A fan round one interior vertex; an outer corner starts at 0, which
    // makes ln sin of it -inf in the wheel residual unless it is moved off 0.
    TSurface s = sphere_cap(1, 7, 0.6);
    s.boundary[0] = 0;
    TProblem base = build(s);
    ASSERT_EQ(base.vertices(), 1u);

    TProblem zero = base;
    zero.angle[1] = 0.0;
    ASSERT_TRUE(zero.solve());
    TResidual r = residuals(zero);
    EXPECT_LT(r.triangle, 1e-12);
    EXPECT_LT(r.vertex, 1e-12);
    EXPECT_GT(zero.angle[1], 0.0);

    struct Case {
        const char* name;
        double* value;
        double set;
    };
    TProblem nan_angle = base, inf_angle = base, zero_ratio = base, nan_sum = base;
    const Case refused[] = {{"NaN angle", &nan_angle.angle[4], NAN},
                            {"infinite angle", &inf_angle.angle[2], INFINITY},
                            {"zero ratio", &zero_ratio.target_ratio[0], 0.0},
                            {"NaN target sum", &nan_sum.target_sum[0], NAN}};
    TProblem* problems[] = {&nan_angle, &inf_angle, &zero_ratio, &nan_sum};
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(refused[i].name);
        *refused[i].value = refused[i].set;
        EXPECT_FALSE(problems[i]->solve());
    }
}

// Closed surfaces whose every vertex is interior: the triangle rows and the
// vertex rows cannot all hold (an octahedron's triangles sum to 8 pi, its
// vertex targets to 12 pi), so J Jt is singular and a correction step throws
// some angles past pi. Each step's angles are clamped to [0, pi] before the
// next step, which would otherwise take the log of a negative sine and fail:
// the solve completes, with every angle in range.
TSurface closed_surface(const std::vector<double>& position,
                        const std::vector<uint32_t>& triangle)
{
    TSurface s;
    s.position = position;
    s.triangle = triangle;
    s.boundary.assign(position.size() / 3, 0);
    return s;
}

TEST(MvAbfSolver, AnglesPastPiAreClampedBeforeTheNextStep)
{
    const TSurface octahedron = closed_surface(
        {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1},
        {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
    const TSurface tetrahedron = closed_surface({1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1},
                                                {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
    struct Case {
        const char* name;
        const TSurface* surface;
        double noise;
    };
    const Case cases[] = {{"octahedron, 5% noise", &octahedron, 0.05},
                          {"tetrahedron", &tetrahedron, 0.0},
                          {"tetrahedron, 5% noise", &tetrahedron, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProblem p = build(*c.surface);
        add_noise(p, c.noise, 3);
        EXPECT_TRUE(p.solve());
        for (double a : p.angle)
            EXPECT_TRUE(a >= 0.0 && a <= kPi) << a;
    }
}

TEST(MvAbfSolver, ZeroPivotFails)
{
    // The wheel row of a vertex whose neighbouring angles are both exactly
    // pi/2 is empty (cot = 0), so its pivot is zero.
    TProblem p;
    p.corner_vertex = {0, kNone, kNone};
    p.ring_next = {0, kNone, kNone};
    p.vertex_first = {0};
    p.angle = {0.3, 1.5707963267948966, 1.5707963267948966};
    p.target_sum = {0.3};
    p.target_ratio = {1.0};
    EXPECT_FALSE(p.solve());
}

TEST(MvAbfSolver, MalformedProblemsAreRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(TProblem&);
    };
    const Case cases[] = {
        {"corner count not a multiple of 3",
         [](TProblem& p) {
             p.corner_vertex.pop_back();
             p.angle.pop_back();
             p.ring_next.pop_back();
         }},
        {"vertex out of range", [](TProblem& p) { p.corner_vertex[0] = 99; }},
        {"ring leaves its vertex", [](TProblem& p) { p.ring_next[0] = 1; }},
        {"ring never closes",
         [](TProblem& p) {
             uint32_t second = p.ring_next[p.vertex_first[0]];
             p.ring_next[second] = second;
         }},
        {"ring skips a corner",
         [](TProblem& p) { p.ring_next[p.vertex_first[0]] = p.vertex_first[0]; }},
        {"first corner elsewhere", [](TProblem& p) { p.vertex_first[0] = 1; }},
        {"first corner out of range", [](TProblem& p) { p.vertex_first[0] = 1000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSurface s = sphere_cap(1, 6, 0.5);
        s.boundary[0] = 0;
        TProblem p = build(s);
        c.spoil(p);
        EXPECT_FALSE(p.solve());
    }
}

TEST(MvAbfSolver, AssembledMatrixIsJTimesJTransposed)
{
    TSurface s = sphere_cap(3, 7, 0.8);
    s.placed.assign(s.triangle.size() / 3, 0);
    s.placed[3] = s.placed[10] = 1;  // interior vertices with some corners placed
    TProblem p = build(s);
    add_noise(p, 0.1, 99);
    uint32_t corners = p.corners(), t = corners / 3, v = p.vertices(), n = p.constraints();

    // J from the constraint definitions.
    std::vector<double> j(uint64_t{n} * corners, 0.0);
    for (uint32_t c = 0; c < corners; c++) {
        double a = p.angle[c], cot = std::tan(1.5707963267948966 - a);
        uint32_t next = c - c % 3 + (c + 1) % 3, prev = c - c % 3 + (c + 2) % 3;
        j[uint64_t{c / 3} * corners + c] += a;
        if (p.corner_vertex[c] != kNone)
            j[uint64_t{t + p.corner_vertex[c]} * corners + c] += a;
        if (p.corner_vertex[prev] != kNone)
            j[uint64_t{t + v + p.corner_vertex[prev]} * corners + c] += a * cot;
        if (p.corner_vertex[next] != kNone)
            j[uint64_t{t + v + p.corner_vertex[next]} * corners + c] -= a * cot;
    }

    // The pattern holds every nonzero of J, column by column.
    std::vector<uint32_t> start(n + 1), rows(16 * corners);
    uint32_t nnz = mv_abf_solver_pattern(p.ring_next.data(), p.vertex_first.data(), corners, v,
                                         start.data(), rows.data());
    EXPECT_EQ(nnz, start[n]);
    for (uint32_t k = 0; k < n; k++)
        for (uint32_t c = 0; c < corners; c++) {
            bool listed = false;
            for (uint32_t e = start[k]; e < start[k + 1]; e++)
                listed = listed || rows[e] == c;
            EXPECT_EQ(listed, j[uint64_t{k} * corners + c] != 0.0) << k << " " << c;
        }

    // A scrambled order, to catch row and column mix-ups.
    uint32_t step = 7;
    while (std::gcd(step, n) != 1)
        step += 2;
    std::vector<uint32_t> order(n), inverse(n);
    for (uint32_t i = 0; i < n; i++)
        order[i] = (i * step + 3) % n;
    for (uint32_t i = 0; i < n; i++)
        inverse[order[i]] = i;
    std::vector<double> values(16 * corners);
    mv_abf_solver_matrix(order.data(), inverse.data(), p.corner_vertex.data(),
                         p.vertex_first.data(), p.ring_next.data(), p.angle.data(), corners, v,
                         start.data(), rows.data(), values.data());
    std::vector<double> dense(uint64_t{n} * n, 0.0);
    for (uint32_t col = 0; col < n; col++)
        for (uint32_t e = start[col]; e < start[col + 1]; e++) {
            if (e > start[col]) {
                EXPECT_LT(rows[e - 1], rows[e]);
            }
            dense[uint64_t{rows[e]} * n + col] = values[e];
        }
    for (uint32_t a = 0; a < n; a++)
        for (uint32_t b = 0; b < n; b++) {
            double expect = 0.0;
            for (uint32_t c = 0; c < corners; c++)
                expect += j[uint64_t{order[a]} * corners + c] * j[uint64_t{order[b]} * corners + c];
            EXPECT_NEAR(dense[uint64_t{a} * n + b], expect, 1e-12) << a << " " << b;
        }
}

TEST(MvAbfSolver, WheelRatioNearOneCountsAsOne)
{
    TSurface s = sphere_cap(1, 6, 0.5);
    s.boundary[0] = 0;
    TProblem p = build(s);
    uint32_t n = p.constraints();
    std::vector<uint32_t> identity(n);
    for (uint32_t i = 0; i < n; i++)
        identity[i] = i;
    struct Case {
        double ratio;
        double added;
    };
    const Case cases[] = {{1.0, 0.0}, {1.0000005, 0.0}, {0.9999995, 0.0},
                          {1.000002, std::log(1.000002)}, {0.5, std::log(0.5)}};
    std::vector<double> rhs(n);
    p.target_ratio[0] = 1.0;
    mv_abf_solver_rhs(rhs.data(), identity.data(), p.corner_vertex.data(), p.angle.data(),
                      p.corners(), 1, p.target_sum.data(), p.target_ratio.data());
    double base = rhs[n - 1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        p.target_ratio[0] = c.ratio;
        mv_abf_solver_rhs(rhs.data(), identity.data(), p.corner_vertex.data(), p.angle.data(),
                          p.corners(), 1, p.target_sum.data(), p.target_ratio.data());
        EXPECT_DOUBLE_EQ(rhs[n - 1], base + c.added);
    }
}

TEST(MvAbfSolver, ProblemFreeReleasesEveryArray)
{
    uint64_t live = c_mem_total();
    MvAbfProblem p{};
    p.vertex_local = static_cast<int32_t*>(c_mem_malloc(40, __FILE__, __LINE__));
    p.corner_vertex = static_cast<uint32_t*>(c_mem_malloc(12, __FILE__, __LINE__));
    p.angle = static_cast<double*>(c_mem_malloc(24, __FILE__, __LINE__));
    p.target_sum = static_cast<double*>(c_mem_malloc(8, __FILE__, __LINE__));
    p.target_ratio = static_cast<double*>(c_mem_malloc(8, __FILE__, __LINE__));
    p.ring_next = static_cast<uint32_t*>(c_mem_malloc(12, __FILE__, __LINE__));
    p.vertex_first = static_cast<uint32_t*>(c_mem_malloc(4, __FILE__, __LINE__));
    p.corner_count = 3;
    p.vertex_count = 1;
    mv_abf_problem_free(&p);
    EXPECT_EQ(c_mem_total(), live);
    EXPECT_EQ(p.angle, nullptr);
    EXPECT_EQ(p.corner_count, 0u);
}

}  // namespace

namespace {

// The problem's J Jt in the natural order, as mv_abf_solve assembles it.
struct TMatrix {
    std::vector<uint32_t> start, rows;
    std::vector<double> values;
    uint32_t n = 0;
};

TMatrix natural_matrix(const TProblem& p)
{
    TMatrix m;
    uint32_t corners = p.corners(), v = p.vertices();
    m.n = p.constraints();
    std::vector<uint32_t> order(m.n + 1), inverse(m.n);
    for (uint32_t i = 0; i < m.n; i++)
        order[i] = inverse[i] = i;
    m.start.resize(m.n + 1);
    m.rows.resize(16 * uint64_t{corners});
    m.values.resize(16 * uint64_t{corners});
    mv_abf_solver_matrix(order.data(), inverse.data(), p.corner_vertex.data(),
                         p.vertex_first.data(), p.ring_next.data(), p.angle.data(), corners, v,
                         m.start.data(), m.rows.data(), m.values.data());
    return m;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// The analysis made once serves later value sets of the same pattern: each
// numeric step and solve gives to the bit what a fresh solve of those values
// gives, and a zero pivot fails it.
TEST(MvAbfSolver, PreparedFactorSolvesLaterValueSetsAsAFreshSolve)
{
    struct Case {
        const char* name;
        TSurface surface;
    };
    const Case cases[] = {{"40x40 grid", grid(40, 40)}, {"sphere cap", sphere_cap(16, 48, 1.2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProblem p = build(c.surface);
        add_noise(p, 0.1, 7);
        TMatrix first = natural_matrix(p);
        add_noise(p, 0.1, 8);
        TMatrix second = natural_matrix(p);
        ASSERT_EQ(first.start, second.start);
        std::vector<double> rhs(first.n);
        TRandom random{3};
        for (double& r : rhs)
            r = random.next();

        MvSparseFactor factor;
        ASSERT_TRUE(mv_abf_sparse_prepare(&factor, first.start.data(), first.rows.data(),
                                          first.n));
        uint64_t live = c_mem_total();
        for (const TMatrix* m : {&first, &second, &first}) {
            std::vector<double> expect = rhs, got = rhs;
            ASSERT_TRUE(mv_abf_sparse_solve(m->start.data(), m->rows.data(), m->values.data(),
                                            expect.data(), m->n));
            ASSERT_TRUE(mv_abf_sparse_factor_solve(&factor, m->start.data(), m->rows.data(),
                                                   m->values.data(), got.data()));
            EXPECT_TRUE(same_bits(got, expect));
            EXPECT_FALSE(same_bits(got, rhs));
        }
        EXPECT_EQ(c_mem_total(), live);

        // An empty row and column: its pivot is zero.
        TMatrix broken = second;
        const uint32_t k = 5;
        for (uint32_t col = 0; col < broken.n; col++)
            for (uint32_t e = broken.start[col]; e < broken.start[col + 1]; e++)
                if (col == k || broken.rows[e] == k)
                    broken.values[e] = 0.0;
        std::vector<double> ones(broken.n, 1.0);
        EXPECT_FALSE(mv_abf_sparse_factor_solve(&factor, broken.start.data(), broken.rows.data(),
                                                broken.values.data(), ones.data()));
        EXPECT_FALSE(mv_abf_sparse_solve(broken.start.data(), broken.rows.data(),
                                         broken.values.data(), ones.data(), broken.n));
        mv_abf_sparse_free(&factor);
    }
}
