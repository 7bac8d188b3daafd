// The stage validator: a debugging aid that checks the working data after a
// pipeline stage and prints each finding to standard output. It checks that
// the island adjacency is mutual, follows the mesh's own links and shared
// vertices and never joins two islands; that no inner edge of a split input
// polygon is open, once the ring layout has linked the waiting pieces; that
// island ids stay in range and every island is one connected piece; and that
// every placed polygon has finite, unfolded UVs. It changes nothing and
// never stops the run.
#include "mv_internal.h"

#include "base/c_base.h"

#include <cstdio>

namespace {

constexpr const char* kStageNames[] = {
    "Validate",   "Classifyer", "Cones",   "Patches", "Strips", "Planes",
    "Pre-smooth", "Soft unfold", "Tubes",  "Junctions", "Smooth", "Repair",
    "Squares",    "Singles",    "Merge",   "Scale",   "Cut",    "Relax",
    "Collide",    "Expand",     "Stretch", "Match",
};
static_assert(sizeof(kStageNames) / sizeof(kStageNames[0]) == MV_STAGE_COUNT);

// UV values beyond this are taken as a stage's far-away parking place, not
// as damage.
constexpr double kUvFar = 100000.0;

// Stages before the n-gon ring layout may leave pieces of split input
// polygons apart; the ring layout links them again, and only after it is an
// open inner edge a fault.
bool g_pieces_waiting = false;

// Placed: in an island, not set aside as a clone.
bool placed(const MvPolygon& record)
{
    return record.island != MV_ISLAND_NONE && record.island != MV_ISLAND_CLONE;
}

// Island ids are compared with the count as unsigned numbers, so a stray
// negative mark counts as out of range.
void island_range_check(const MvPolygon* polygons, uint32_t polygon_count, uint32_t island_count,
                        const char* name)
{
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id != MV_ISLAND_NONE && (uint32_t)id >= island_count)
            printf("Error %s! Group id higher then group count\n", name);
    }
}

void adjacency_check(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                     const char* name)
{
    uint32_t total = mv_corner_total(mesh);
    uint32_t reconnect = 0, neighbour = 0, island = 0, positions = 0, vertices = 0;
    for (uint32_t g = 0; g < total; g++) {
        uint32_t f = adjacency[g];
        if (f == MV_LINK_OPEN)
            continue;
        if (f >= total) { // a link to no corner cannot come back either
            reconnect++;
            continue;
        }
        if (adjacency[f] != g)
            reconnect++;
        uint32_t own = mesh->neighbour[g];
        if (f != own)
            neighbour++;
        const MvPolygon& pg = polygons[mv_corner_polygon(mesh, g)];
        const MvPolygon& pf = polygons[mv_corner_polygon(mesh, f)];
        if (pg.island != pf.island) {
            island++;
            printf("error edge %u groups %u %u\n", g, (uint32_t)pg.island, (uint32_t)pf.island);
        }
        // The UV edges are compared across the mesh's own link; where the
        // mesh has none there is no other side to compare with.
        if (placed(pg) && own != MV_LINK_OPEN && own < total &&
            !mv_uv_edge_matches(mesh, polygons, g, 0.01))
            positions++;
        const uint32_t* cv = mesh->corner_vertex;
        if (cv[f] != cv[mv_corner_next(mesh, g)])
            vertices++;
        if (cv[mv_corner_next(mesh, f)] != cv[g])
            vertices++;
    }
    if (reconnect != 0)
        printf("Error %s! Classifyer does not reconnect (%u)\n", name, reconnect);
    if (neighbour != 0)
        printf("Error %s! Classifyer does not match neighbor (%u)\n", name, neighbour);
    if (island != 0)
        printf("Error %s! Classifyer shares edge with polygon of different island (%u)\n", name,
               island);
    if (positions != 0)
        printf("Error %s! Classifyer is connected even if positions are not (%u)\n", name,
               positions);
    if (vertices != 0)
        printf("Error %s! Classifyer is connected to an edge not sharing vertices. (%u)\n", name,
               vertices);
}

// Every island must be one piece of the adjacency: flooding from its first
// polygon must reach all its polygons and no other island's.
void connectivity_check(const MvMesh* mesh, const MvPolygon* polygons, uint32_t polygon_count,
                        MvLinks adjacency, uint32_t island_count, const char* name)
{
    CScratch<uint8_t> seen(island_count, uint8_t{0});
    CScratch<uint8_t> visited(polygon_count, uint8_t{0});
    seen[0] = 1;
    // Members per island, for the message about a second piece.
    CScratch<uint32_t> members(island_count, uint32_t{0});
    for (uint32_t p = 0; p < polygon_count; p++)
        if ((uint32_t)polygons[p].island < island_count)
            members[(uint32_t)polygons[p].island]++;
    for (uint32_t p = 0; p < polygon_count; p++) {
        const MvPolygon& record = polygons[p];
        if (visited[p] != 0 || !placed(record) || (uint32_t)record.island >= island_count)
            continue;
        if (seen[(uint32_t)record.island] != 0) {
            printf("Error %s! Classifyer    disconected group found: group %u poly %u ", name,
                   (uint32_t)record.island, p);
            printf("count %u\n", members[(uint32_t)record.island]);
        }
        seen[(uint32_t)record.island] = 1;
        visited[p] = 1;
        MvValidateFlood flood{polygons, record.island, visited.get()};
        mv_flood_fill(mesh, nullptr, adjacency, p, mv_validate_flood_cb, &flood);
    }
}

void uv_checks(const MvMesh* mesh, const MvPolygon* polygons, uint32_t polygon_count,
               const char* name)
{
    uint32_t quads = mesh->quad_corners / 4;
    for (uint32_t p = 0; p < quads; p++) {
        const double* uv = polygons[p].uv;
        if (placed(polygons[p]) && c_segments_cross2d(&uv[0], &uv[2], &uv[4], &uv[6]) != 0)
            printf("Error %s!: UV is crossing", name);
    }
    for (uint32_t p = 0; p < polygon_count; p++) {
        const MvPolygon& record = polygons[p];
        if (!placed(record))
            continue;
        bool quad = mv_polygon_is_quad(mesh, p);
        for (double value : record.uv) {
            if (value > kUvFar || value < -kUvFar)
                break;
            if (value != value) {
                printf("Error %s!: UV is not a number:", name);
                uint32_t first = mv_polygon_first_corner(mesh, p);
                for (uint32_t c = first; c < first + (quad ? 4u : 3u); c++) {
                    const double* at = mv_corner_position(mesh, c);
                    printf(" %f %f %f", at[0], at[1], at[2]);
                }
                printf("\n");
                for (double v : record.uv)
                    printf("%f ", v);
                printf("\n");
                break;
            }
        }
        if (record.polygon_class != MvPolygonClass::patch &&
            mv_polygon2d_is_invalid(record.uv, quad) != 0)
            printf("Error %s!: Side test failed (%u)\n", name, p);
    }
    // Triangles keep their unused fourth UV pair between the first and the third.
    for (uint32_t p = quads; p < polygon_count; p++) {
        const MvPolygon& record = polygons[p];
        if (!placed(record))
            continue;
        const double* uv = record.uv;
        double du = uv[6] - (uv[0] + uv[4]) * 0.5;
        double dv = uv[7] - (uv[1] + uv[5]) * 0.5;
        if (du * du + dv * dv > 0.01)
            printf("Error %s!: Last UV in trangle is not placed between first and last vertex\n",
                   name);
    }
}

} // namespace

void mv_validate_pieces_waiting(bool waiting) { g_pieces_waiting = waiting; }

const char* mv_validate_stage_name(uint32_t stage)
{
    return stage < MV_STAGE_COUNT ? kStageNames[stage] : "Unknown stage";
}

bool mv_validate_flood_cb(const MvMesh*, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                          void* user)
{
    MvValidateFlood* flood = static_cast<MvValidateFlood*>(user);
    if (flood->polygons[polygon].island != flood->island)
        printf("Classifyer error! missing edge\n");
    if (flood->visited[polygon] != 0)
        printf("Classifyer error! Already visited polygon\n");
    flood->visited[polygon] = 1;
    return true;
}

void mv_validate(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland* island_records,
                 uint32_t island_count, MvLinks adjacency, uint32_t stage)
{
    const char* name = mv_validate_stage_name(stage);
    uint32_t total = mv_corner_total(mesh);
    uint32_t polygon_count = mv_polygon_count(mesh);

    if (adjacency && !g_pieces_waiting)
        for (uint32_t c = 0; c < total; c++)
            if (adjacency[c] == MV_LINK_OPEN && mesh->edge_flag[c] == MvEdgeFlag::split_inner)
                printf("Error: Cutting safe edge\n");

    if (island_count != 0)
        island_range_check(polygons, polygon_count, island_count, name);

    if (adjacency) {
        adjacency_check(mesh, polygons, adjacency, name);
        if (island_records == nullptr) {
            // The largest real id decides; temporary marks below -1 are no islands.
            island_count = 0;
            for (uint32_t p = 0; p < polygon_count; p++) {
                int32_t id = polygons[p].island;
                if (id >= 0 && (uint32_t)id + 1 > island_count)
                    island_count = (uint32_t)id + 1;
            }
        } else if (island_count != 0) {
            island_range_check(polygons, polygon_count, island_count, name);
        }
        if (island_count != 0)
            connectivity_check(mesh, polygons, polygon_count, adjacency, island_count, name);
    }

    uv_checks(mesh, polygons, polygon_count, name);
}

void mv_validate_folds(uint32_t folds, uint32_t stage)
{
    if (folds != 0)
        printf("Error %s! Island outline folds over itself and could not be cut (%u)\n",
               mv_validate_stage_name(stage), folds);
}
