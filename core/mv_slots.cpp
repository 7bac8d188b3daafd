// Stand-ins for the stages that are not built yet. Each slot keeps the
// pipeline's data the way the next stage expects it, so a run goes through
// from import to result: the stages here leave the records as they are
// (SINGLE then gives every polygon its own island).
//
// Building a stage means deleting its slot here (and moving its declaration
// next to the stage's own section of mv_internal.h).
#include "mv_internal.h"

#include <cstring>

// ---- Analysis ----

// Surface score, not built yet.
void mv_analysys_surface_score(MvMesh*, MvPolygon*, const double*, const double*, uint32_t*) {}

// Mirror pass, not built yet.
void mv_analysys_mirror_pass(MvMesh*, MvPolygon*, uint32_t*, const double*, const double*,
                             const double*, uint8_t*)
{
}

// Bevel pass, not built yet.
void mv_analysys_bevel_pass(MvMesh*, MvPolygon*, uint32_t*, const double*, const double*,
                            uint8_t*)
{
}

// Hard-cut pass, not built yet.
void mv_analysys_hard_cut_pass(MvMesh*, MvPolygon*, uint32_t*, const double*, const double*,
                               uint8_t*)
{
}

// DETECT CLONES, not built yet: no clone map.
uint32_t* mv_clones_detect(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                           uint32_t*, bool, bool)
{
    return nullptr;
}

// Clone apply, not built yet.
void mv_clones_apply(MvMesh*, MvPolygon*, const uint32_t*) {}

// Analysis extend, not built yet.
void mv_analysys_cut_extend(MvMesh*, uint32_t*, const double*, uint8_t*) {}

// Analysis reduce, not built yet.
void mv_analysys_reduce_pass(MvMesh*, uint32_t*, const double*, uint8_t*) {}

// ---- Shape stages ----

// FLAT SMOOTH, not built yet.
void mv_soft_flat_run(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                      uint32_t*)
{
}

// GRID, not built yet.
void mv_hard_grid(MvMesh*, MvPolygon*, uint32_t*, const double*, const double*, uint8_t*,
                  uint32_t*)
{
}

// STRIPS, not built yet.
void mv_strips_run(MvMesh*, MvPolygon*, const double*, uint32_t*, uint32_t*) {}

// CONES, not built yet.
void mv_cones_detect(MvMesh*, const double*, MvPolygon*, uint32_t*, uint32_t*) {}

// PRE-SMOOTH, not built yet: the positions unchanged, as a copy the caller frees.
double* mv_vertices_smooth(MvMesh* mesh, const uint32_t*, const double*)
{
    uint64_t count = 3 * (uint64_t)mesh->vertex_count;
    CScratch<double> positions(count);
    if (count > 0)
        memcpy(positions.get(), mesh->vertex, count * sizeof(double));
    return positions.release();
}

// TUBES, not built yet.
void mv_tube2_run(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                  const double*, const double*, uint32_t*, uint32_t*, uint8_t*, uint32_t*)
{
}

// Cut sync between the island adjacency and the stage copy, not built yet.
void mv_adjacency_sync_cuts(MvMesh*, MvPolygon*, uint32_t*, uint32_t*) {}

// Seam quads at extraordinary points, not built yet: nothing cut.
bool mv_seam_quads_cut(MvMesh*, MvPolygon*, uint32_t*) { return false; }

// Seam pattern, not built yet.
void mv_seam_pattern_run(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                         uint32_t*, uint32_t*)
{
}

// ABF PREP, not built yet: no hole-fill triangles appended.
uint32_t mv_abf_prep(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                     const double*, uint32_t*, uint32_t*, uint8_t*)
{
    return 0;
}

// SMOOTH, not built yet.
void mv_smooth5_run(MvMesh*, MvPolygon*, const double*, const double*, uint32_t*, uint32_t*) {}

// SQUARES, not built yet.
void mv_squares_run(MvMesh*, MvPolygon*, const double*, uint32_t*, uint32_t*) {}

// CUT, not built yet: the counter unchanged.
uint32_t mv_cut_stage(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                      const double*, uint8_t*, uint32_t*, uint32_t island_counter, double)
{
    return island_counter;
}

// ---- Packing ----

// MERGE, not built yet.
void mv_merge(MvMesh*, MvPolygon*, const double*, const double*, const double*, uint32_t*) {}

// COLLIDE, not built yet.
void mv_collide(MvMesh*, MvPolygon*, const double*, const double*, const double*, uint32_t*,
                const uint8_t*, uint32_t*)
{
}

// EXPAND, not built yet.
void mv_expand(MvMesh*, MvPolygon*, MvIsland*, uint32_t, const uint32_t*, double) {}

// MATCH, not built yet.
void mv_match_islands(MvMesh*, MvPolygon*, MvIsland*, uint32_t, double, const uint32_t*) {}
