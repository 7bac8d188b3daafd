// Prints the time of one angle-based flattening solve on flat grids of about
// 10k and 100k triangles whose angles carry 15 % noise.
#include "core/mv_internal.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr double kHalfPi = 1.5707963265;
constexpr double kQuarterPi = 0.78539816325;

// A w x w grid of squares split along one diagonal, every inner vertex
// interior, as problem arrays.
struct BenchProblem {
    // Corner arrays hold three entries per triangle in triangle order; vertex arrays cover
    // interior vertices only.
    std::vector<uint32_t> corner_vertex, ring_next, vertex_first;
    std::vector<double> angle, target_sum, target_ratio;
};

BenchProblem bench_grid(uint32_t w)
{
    BenchProblem p;
    auto local = [w](uint32_t x, uint32_t y) {
        // Border vertices map to MV_LINK_OPEN, so their corners get no vertex constraint; inner
        // vertex (x,y) gets (y-1)(w-1)+x-1, so (1,1) is 0.
        return x == 0 || y == 0 || x == w || y == w ? MV_LINK_OPEN : (y - 1) * (w - 1) + x - 1;
    };
    // A fixed seed, so every run solves the same noisy angles.
    uint64_t state = 42;
    for (uint32_t y = 0; y < w; y++)
        for (uint32_t x = 0; x < w; x++) {
            // (x,y) (x+1,y) (x+1,y+1), then (x,y) (x+1,y+1) (x,y+1)
            const uint32_t v[6] = {local(x, y),         local(x + 1, y), local(x + 1, y + 1),
                                   local(x, y),         local(x + 1, y + 1), local(x, y + 1)};
            const double a[6] = {kQuarterPi, kHalfPi, kQuarterPi, kQuarterPi, kQuarterPi, kHalfPi};
            for (int i = 0; i < 6; i++) {
                // A 64-bit linear congruential step; the top 53 bits over 2^52 lie in [0,2), so
                // noise is in [-1,1) and each angle moves by up to 15 %.
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                double noise =
                    static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
                p.corner_vertex.push_back(v[i]);
                p.angle.push_back(a[i] * (1.0 + 0.15 * noise));
            }
        }
    uint32_t vertices = (w - 1) * (w - 1);
    // Each interior vertex must sum to 2 pi with a wheel ratio of 1, as on a flat interior.
    p.target_sum.assign(vertices, 6.283185306);
    p.target_ratio.assign(vertices, 1.0);
    p.vertex_first.assign(vertices, MV_LINK_OPEN);
    p.ring_next.assign(p.corner_vertex.size(), MV_LINK_OPEN);
    // Pushing corners from last to first leaves vertex_first at each vertex's lowest corner and
    // ring_next rising, ending in MV_LINK_OPEN.
    for (uint32_t c = static_cast<uint32_t>(p.corner_vertex.size()); c-- > 0;) {
        uint32_t v = p.corner_vertex[c];
        if (v == MV_LINK_OPEN)
            continue;
        p.ring_next[c] = p.vertex_first[v];
        p.vertex_first[v] = c;
    }
    // Points each vertex's last corner back to its first, closing every ring into a cycle.
    for (uint32_t c = 0; c < p.corner_vertex.size(); c++)
        if (p.corner_vertex[c] != MV_LINK_OPEN && p.ring_next[c] == MV_LINK_OPEN)
            p.ring_next[c] = p.vertex_first[p.corner_vertex[c]];
    return p;
}

}  // namespace

int main()
{
    const uint32_t sizes[] = {71, 224};  // 10082 and 100352 triangles
    for (uint32_t w : sizes) {
        BenchProblem p = bench_grid(w);
        uint32_t corners = static_cast<uint32_t>(p.corner_vertex.size());
        uint32_t vertices = static_cast<uint32_t>(p.vertex_first.size());
        auto begin = std::chrono::steady_clock::now();
        bool solved = mv_abf_solve(p.corner_vertex.data(), p.ring_next.data(),
                                   p.vertex_first.data(), p.angle.data(), corners, vertices,
                                   p.target_sum.data(), p.target_ratio.data());
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
        // One constraint per triangle plus two per interior vertex; for w = 71 that is 10082 + 2 ×
        // 4900 = 19882.
        printf("abf solve: %u triangles, %u constraints: %.3f s (%s)\n", corners / 3,
               corners / 3 + 2 * vertices, seconds.count(), solved ? "solved" : "FAILED");
    }
    return 0;
}
