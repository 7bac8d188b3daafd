// LAYOUT time and packing efficiency for 100, 1,000 and 10,000 islands of
// mixed shapes at texture resolutions 1024 and 4096, with the default
// rasterisation and packing iterations of the settings table.
//   layout_bench [-udims N] [island count ...]
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "tests/fixtures/t_islands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Linear search by key that returns the integer member of the first match, or 0 when no entry has
// that key.
uint32_t setting(const MvSetting* table, uint32_t count, const char* key)
{
    for (uint32_t i = 0; i < count; i++)
        if (strcmp(table[i].key, key) == 0)
            return table[i].value.integer;
    return 0;
}

// Island UV area over the square of the used box.
double efficiency(const TIslandSet& set)
{
    // The bounds start inverted, so the first corner sets all four; with no polygons the side
    // stays negative and the result is 0.
    double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300, area = 0.0;
    uint32_t quads = set.mesh.quad_corners / 4;
    for (size_t p = 0; p < set.polygons.size(); p++) {
        const MvPolygon& poly = set.polygons[p];
        // Polygons before index quads are read with four UV corners, the rest with three.
        uint32_t corners = p < quads ? 4 : 3;
        for (uint32_t k = 0; k < corners; k++) {
            u0 = std::fmin(u0, poly.uv[2 * k]);
            u1 = std::fmax(u1, poly.uv[2 * k]);
            v0 = std::fmin(v0, poly.uv[2 * k + 1]);
            v1 = std::fmax(v1, poly.uv[2 * k + 1]);
        }
        area += std::fabs(t_polygon_area(poly.uv, corners));
    }
    // The longer side of the bounding box squares it. For example, islands totalling 0.5 inside a
    // box of 1 by 0.8 give 0.5 / (1 * 1) = 0.5.
    double side = std::fmax(u1 - u0, v1 - v0);
    return side > 0.0 ? area / (side * side) : 0.0;
}

// FNV-1a over the bits of every UV: layouts that differ in any bit differ here.
uint64_t digest(const TIslandSet& set)
{
    // This is the 64-bit FNV offset basis. Each UV's eight bytes are fed lowest first, each one
    // XORed in and then multiplied by the FNV prime.
    uint64_t h = 1469598103934665603ull;
    for (const MvPolygon& poly : set.polygons)
        for (double v : poly.uv) {
            uint64_t bits;
            // The copy reads the double's bit pattern without breaking aliasing rules, so -0.0 and
            // 0.0 hash differently.
            memcpy(&bits, &v, sizeof bits);
            for (int k = 0; k < 8; k++) {
                h ^= (bits >> (8 * k)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t count = 0;
    // Only the two integer settings are kept, so the table can be freed at once.
    MvSetting* table = mv_settings_create(nullptr, &count);
    const uint32_t raster = setting(table, count, "RASTERIZATION");
    const uint32_t iterations = setting(table, count, "PACKING_ITERATIONS");
    c_mem_free(table, __FILE__, __LINE__);

    std::vector<uint32_t> sizes = {100, 1000, 10000};
    uint32_t udims = 1;
    bool sized = false;
    // "-udims" consumes the next argument. Any other argument is an island count, and the first
    // such count replaces the three default sizes.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-udims") == 0 && i + 1 < argc) {
            udims = (uint32_t)strtoul(argv[++i], nullptr, 10);
            continue;
        }
        if (!sized)
            sizes.clear();
        sized = true;
        sizes.push_back((uint32_t)strtoul(argv[i], nullptr, 10));
    }
    printf("LAYOUT, RASTERIZATION %u, PACKING_ITERATIONS %u, SCALETOFIT 0.5, UDIMS %u\n", raster,
           iterations, udims);
    printf("%8s %10s %10s %12s %10s  %s\n", "islands", "resolution", "seconds", "us/island",
           "efficiency", "layout digest");
    for (uint32_t n : sizes) {
        for (uint32_t resolution : {1024u, 4096u}) {
            TIslandSet set;
            // A fixed seed gives every resolution the same islands, so digests are comparable
            // between runs.
            t_islands_mixed(&set, n, 2024);
            MvIsland* records = set.records();
            double area = 0.0;
            for (double a : set.areas)
                area += a;
            // Spacing is two texels of a square whose area equals the islands' total area. For
            // example, an area of 0.25 at 1024 gives 2 * 0.5 / 1024, about 0.00098.
            double spacing = 2.0 * std::sqrt(area) / resolution;
            // Only mv_layout is timed; generating the islands and records happens before.
            auto start = std::chrono::steady_clock::now();
            mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, raster, spacing,
                      1.0, resolution, iterations, udims, 0.5, true);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Records are freed before efficiency and digest run, since those read only
            // set.polygons.
            c_mem_free(records, __FILE__, __LINE__);
            printf("%8u %10u %10.3f %12.1f %10.3f  %016llx\n", n, resolution, seconds,
                   seconds * 1e6 / n, efficiency(set), (unsigned long long)digest(set));
            // Flushing each row shows progress during long runs.
            fflush(stdout);
        }
    }
    return 0;
}
