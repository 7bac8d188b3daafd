// Generated unwrap input for the benchmarks: references with the last corner
// of each polygon complemented, three doubles per vertex.
#ifndef BENCH_INPUT_H
#define BENCH_INPUT_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

struct BenchInput {
    std::vector<int32_t> refs;
    std::vector<double> pos;
    uint32_t vertex_count() const { return (uint32_t)(pos.size() / 3); }
    uint32_t vertex(double x, double y, double z)
    {
        pos.push_back(x);
        pos.push_back(y);
        pos.push_back(z);
        return vertex_count() - 1;
    }
    void triangle(uint32_t a, uint32_t b, uint32_t c)
    {
        refs.push_back((int32_t)a);
        refs.push_back((int32_t)b);
        refs.push_back(~(int32_t)c);
    }
};

// An n x n grid of unit quads on the wave z = wave sin(0.05 i) cos(0.07 j),
// each quad cut into two triangles: 2 n^2 triangles.
inline BenchInput bench_triangle_grid(uint32_t n, double wave)
{
    BenchInput in;
    for (uint32_t j = 0; j <= n; j++)
        for (uint32_t i = 0; i <= n; i++)
            in.vertex(i, j, wave * std::sin(0.05 * i) * std::cos(0.07 * j));
    for (uint32_t j = 0; j < n; j++)
        for (uint32_t i = 0; i < n; i++) {
            uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            in.triangle(a, b, c);
            in.triangle(a, c, d);
        }
    return in;
}

inline double bench_seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
