// Stand-ins for the stages that are not built yet. Each slot keeps the
// pipeline's data the way the next stage expects it, so a run goes through
// from import to result: the stages here leave the records as they are
// (SINGLE then gives every polygon its own island).
//
// Each stand-in is declared in mv_internal.h in the group of the file its
// stage will live in, marked "stand-in: core/mv_slots.cpp". Building a stage
// means deleting its slot here and that mark there.
#include "mv_internal.h"

// ---- Analysis ----

// Bevel pass, not built yet.
void mv_analysys_bevel_pass(const MvMesh*, MvPolygon*, MvIslandAdjacency*, const double*,
                            const double*, MvEdgeClass*)
{
}

// DETECT CLONES, not built yet: no clone map.
uint32_t* mv_clones_detect(const MvMesh*, MvPolygon*, const double*, const double*,
                           const double*, MvIslandAdjacency*, bool, bool)
{
    return nullptr;
}

// Clone apply, not built yet.
void mv_clones_apply(const MvMesh*, MvPolygon*, const uint32_t*) {}

// Analysis extend, not built yet.
void mv_analysys_cut_extend(const MvMesh*, MvIslandAdjacency*, const double*, MvEdgeClass*) {}

// ---- Shape stages ----

// CONES, not built yet.
void mv_cones_detect(const MvMesh*, const double*, MvPolygon*, MvIslandAdjacency*, uint32_t*) {}

// TUBES, not built yet.
void mv_tube2_run(const MvMesh*, MvPolygon*, const double*, const double*, const double*,
                  const double*, const double*, MvIslandAdjacency*, MvStageAdjacency*,
                  MvEdgeClass*, uint32_t*)
{
}

// Cut sync between the island adjacency and the stage copy, not built yet.
void mv_adjacency_sync_cuts(const MvMesh*, MvPolygon*, MvIslandAdjacency*, MvStageAdjacency*) {}

// Seam quads at extraordinary points, not built yet: nothing cut.
bool mv_seam_quads_cut(const MvMesh*, MvPolygon*, MvStageAdjacency*) { return false; }

// Seam pattern, not built yet.
void mv_seam_pattern_run(const MvMesh*, MvPolygon*, const double*, const double*, const double*,
                         MvStageAdjacency*, uint32_t*)
{
}

// ABF PREP, not built yet: no hole-fill triangles appended.
uint32_t mv_abf_prep(MvMesh*, MvPolygon*, const double*, const double*, const double*,
                     const double*, MvStageAdjacency*, uint32_t*, MvEdgeClass*)
{
    return 0;
}

// CUT, not built yet: the counter unchanged.
uint32_t mv_cut_stage(const MvMesh*, MvPolygon*, const double*, const double*, const double*,
                      const double*, MvEdgeClass*, MvIslandAdjacency*, uint32_t island_counter,
                      double)
{
    return island_counter;
}
