// A region of a core mesh with everything the cutting steps of ABF PREP and
// the seam search read and write: records (every polygon free, class 6), the
// four measures as the pipeline makes them (with room for hole-fill
// triangles), the stage copy of the links and the edge classes with room for
// twice the corners, and the region's polygon list. Holds the flood scratch
// while it lives. Plus the checks the tests share: mutual links, what a
// flood reaches, which edges a step cut.
#ifndef CUT_REGIONS_H
#define CUT_REGIONS_H

#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

struct CutRun {
    MvMesh* mesh;
    MvPolygon* polygons;
    double* lengths;
    double* areas;
    double* normals;
    double* angles;
    std::vector<MvStageAdjacency> adjacency;
    std::vector<MvEdgeClass> classes;
    std::vector<uint32_t> list;
    uint32_t start_polygons;

    explicit CutRun(MvMesh* m) : mesh(m)
    {
        mv_utility_scratch_init(m);
        polygons = mv_polygon_records_alloc(m);
        lengths = mv_corner_lengths(m);
        areas = mv_polygon_areas(m, lengths);
        normals = mv_polygon_normals(m, m->vertex);
        angles = mv_corner_angles(m);
        uint32_t total = mv_corner_total(m);
        adjacency.assign(2 * (uint64_t)total + 1, MV_LINK_OPEN);
        for (uint32_t c = 0; c < total; c++)
            adjacency[c] = m->neighbour[c];
        classes.assign(2 * (uint64_t)total + 1, MvEdgeClass::plain);
        start_polygons = mv_polygon_count(m);
        list.reserve(2 * (uint64_t)start_polygons);
        for (uint32_t p = 0; p < start_polygons; p++) {
            list.push_back(p);
            polygons[p].polygon_class = MvPolygonClass::soft;
        }
    }
    ~CutRun()
    {
        c_mem_free(polygons, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(areas, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(angles, __FILE__, __LINE__);
        mv_utility_scratch_free();
    }
    CutRun(const CutRun&) = delete;
    CutRun& operator=(const CutRun&) = delete;

    uint32_t total() const { return mv_corner_total(mesh); }
    uint32_t count() const { return static_cast<uint32_t>(list.size()); }

    void cut(uint32_t c)
    {
        uint32_t a = adjacency[c];
        if (a < total())
            adjacency[a] = MV_LINK_OPEN;
        adjacency[c] = MV_LINK_OPEN;
    }
    // The class on both sides of the corner's edge.
    void set_class(uint32_t c, MvEdgeClass code)
    {
        classes[c] = code;
        if (adjacency[c] < total())
            classes[adjacency[c]] = code;
    }
    // The list keeps the polygons keep accepts; every link to the others is cut.
    template <typename Keep>
    void keep(Keep keep_polygon)
    {
        std::vector<uint32_t> kept;
        for (uint32_t p : list) {
            if (keep_polygon(p)) {
                kept.push_back(p);
                continue;
            }
            uint32_t first = mv_polygon_first_corner(mesh, p);
            for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++)
                cut(c);
        }
        list = kept;
    }
    // A copy of the links as they are now, to compare with later.
    std::vector<uint32_t> links() const
    {
        return std::vector<uint32_t>(adjacency.begin(), adjacency.begin() + total());
    }
    // Edges (lower corner of each) linked in before and open now.
    std::vector<uint32_t> cut_since(const std::vector<uint32_t>& before) const
    {
        std::vector<uint32_t> out;
        for (uint32_t c = 0; c < before.size(); c++)
            if (before[c] < before.size() && c < before[c] && adjacency[c] >= total())
                out.push_back(c);
        return out;
    }
    double length_of(const std::vector<uint32_t>& corners) const
    {
        double sum = 0;
        for (uint32_t c : corners)
            sum += lengths[c];
        return sum;
    }
    // Every link points back.
    bool links_mutual() const
    {
        for (uint32_t c = 0; c < total(); c++) {
            uint32_t a = adjacency[c];
            if (a != MV_LINK_OPEN && (a >= total() || adjacency[a] != c))
                return false;
        }
        return true;
    }
    // Polygons a flood over the stage copy reaches from start (start included).
    uint32_t reach(uint32_t start) const
    {
        return mv_flood_fill(mesh, polygons, adjacency.data(), start, nullptr, nullptr);
    }
};

// Replaces a share of the stage copy's links and of the edge classes with
// random values: corners of other edges (links that no longer point back),
// open links, and values past the corner count. The same for the same seed.
inline void corrupt_links(CutRun& run, uint64_t seed, double share)
{
    uint64_t state = seed * 2862933555777941757ull + 3037000493ull;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    const uint32_t total = run.total();
    const uint32_t threshold = static_cast<uint32_t>(share * 0x7FFFFFFF);
    for (uint32_t c = 0; c < total; c++) {
        if (next() % 0x7FFFFFFF < threshold) {
            switch (next() % 4) {
            case 0:
            case 1: run.adjacency[c] = next() % total; break;
            case 2: run.adjacency[c] = MV_LINK_OPEN; break;
            default: run.adjacency[c] = total + next() % 1000; break;
            }
        }
        if (next() % 0x7FFFFFFF < threshold)
            run.classes[c] = static_cast<MvEdgeClass>(next() % 14);
    }
}

// Ends the test program (SIGALRM) when a scope takes longer than seconds:
// a hang shows as a failure instead of a stuck run. The limits are many
// times what the scopes take in a sanitizer build, and stay below the
// ten minutes after which ctest gives up on a test.
struct Watchdog {
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

// For the corrupted-link runs: a sphere (quad bands, triangle fans) beside
// a grid, every seventh polygon left out of the region so that it has holes.
// body(run, seed) runs on kFuzzSeeds fresh copies, each prepared by prepare
// and then corrupted (1 %, 5 % or 30 % of the links), under a watchdog.
constexpr uint64_t kFuzzSeeds = 40;
template <typename Prepare, typename Body>
void fuzz_runs(Prepare prepare, Body body)
{
    Watchdog watchdog(500);
    const double shares[3] = {0.01, 0.05, 0.3};
    for (uint64_t seed = 0; seed < kFuzzSeeds; seed++) {
        TCoreMesh mesh(
            t_concat(t_mesh_uv_sphere(8, 6), t_translate(t_mesh_grid(6, 5), 3, 0, 0)));
        CutRun run(mesh.get());
        run.keep([](uint32_t p) { return p % 7 != 3; });
        prepare(run);
        corrupt_links(run, seed, shares[seed % 3]);
        body(run, seed);
    }
}

#endif
