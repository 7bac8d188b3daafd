// Stand-ins for the stages that are not built yet. Each slot keeps the
// pipeline's data the way the next stage expects it, so a run goes through
// from import to result: the stages here leave the records as they are
// (SINGLE then gives every polygon its own island).
//
// Each stand-in is declared in mv_internal.h in the group of the file its
// stage will live in, marked "stand-in: core/mv_slots.cpp". Building a stage
// means deleting its slot here and that mark there.
#include "mv_internal.h"

// ---- Shape stages ----

// TUBES, not built yet.
void mv_tube2_run(const MvMesh*, MvPolygon*, const double*, const double*, const double*,
                  const double*, const double*, MvIslandAdjacency*, MvStageAdjacency*,
                  MvEdgeClass*, uint32_t*)
{
}

