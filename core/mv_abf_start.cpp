// ABF seed selection: before group flatten lays out a region, its first
// polygons are placed here, and the flatten grows the rest around them.
// Either a whole patch of flat-area polygons (class 7) goes down projected
// onto its seed's plane, or a single seed polygon onto its own plane; both
// take a fresh island id from the counter. The choice weighs polygons by
// their area and by how deep inside the region they lie (rings from the
// border), counting a patch twice. A polygon is never placed first at a
// border vertex where unplaced polygons lie on both sides of it, since the
// flatten could not close the fan round it. A closed region (no border)
// places nothing.
//
// Island -2 marks the patches while they are scored; every listed polygon
// is back at -1 before anything is placed. Every turn round a vertex is
// bounded by the corner count; a fan that does not end within it fails the
// fan check.
#include "mv_internal.h"

namespace {

constexpr uint32_t kNone = MV_LINK_OPEN;
// A patch polygon's normal agrees with its seed's.
constexpr double kPatchAgreement = 0.9;

enum class StartKind : uint32_t { plane = 0, single = 4 };

struct StartChoice {
    uint32_t polygon;
    StartKind kind;
    double score;
};

inline bool unplaced(const MvPolygon* polygons, uint32_t polygon)
{
    return polygons[polygon].island == MV_ISLAND_NONE;
}

inline bool soft_class(MvPolygonClass c)
{
    uint32_t code = static_cast<uint32_t>(c);
    return code >= 6 && code <= 11;
}

// User record of the patch floods.
struct PatchFlood {
    const double* normals;
    const double* areas;
    const double* depth;
    const MvStageAdjacency* adjacency;
    const double* seed_normal;
    uint32_t first_fill_polygon;
    double sum;       // scoring: the patch's depth-weighted area
    const double* u;  // placing: the frame
    const double* v;
    int32_t island;
};

bool patch_member(const MvMesh*, MvPolygon* polygons, uint32_t polygon, const PatchFlood* flood)
{
    const double* normal = mv_polygon_normal(flood->normals, polygon);
    return polygons[polygon].polygon_class == MvPolygonClass::soft_flat &&
           mv_dot3(normal, flood->seed_normal) >= kPatchAgreement;
}

// Scoring: every member counts its area times its depth, a hole-fill
// triangle half of that.
bool mv_abf_start_plane_area_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t,
                                uint32_t polygon, uint32_t, void* user)
{
    PatchFlood* flood = static_cast<PatchFlood*>(user);
    if (!patch_member(mesh, polygons, polygon, flood))
        return false;
    polygons[polygon].island = MV_ISLAND_MARK;
    double term = flood->areas[polygon] * flood->depth[polygon];
    flood->sum += polygon >= flood->first_fill_polygon ? 0.5 * term : term;
    return true;
}

// Placing: a member that may be placed at this moment joins the patch's
// island, projected onto the seed's frame.
bool mv_abf_start_plane_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t, uint32_t polygon,
                           uint32_t, void* user)
{
    PatchFlood* flood = static_cast<PatchFlood*>(user);
    if (!unplaced(polygons, polygon) || !patch_member(mesh, polygons, polygon, flood) ||
        !mv_abf_start_fan_check(mesh, polygons, flood->adjacency, polygon))
        return false;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    mv_polygon_project(&mesh->corner_vertex[first], mesh->vertex, &polygons[polygon],
                       mv_polygon_corner_count(mesh, polygon), flood->u, flood->v);
    polygons[polygon].island = flood->island;
    return true;
}

// The class-7 patch with the largest depth-weighted area (its seed's own
// term left out); it is chosen when twice its score beats the choice.
void mv_abf_start_plane_pick(const MvMesh* mesh, MvPolygon* polygons, const double* depth,
                             const double* areas, const double* normals,
                             const MvStageAdjacency* adjacency, const uint32_t* list,
                             uint32_t count, uint32_t fill_corners, StartChoice* choice)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    double best = -1.0;
    uint32_t best_seed = kNone;
    PatchFlood flood = {};
    flood.normals = normals;
    flood.areas = areas;
    flood.depth = depth;
    flood.adjacency = adjacency;
    flood.first_fill_polygon =
        mesh->quad_corners / 4 + (mesh->triangle_corners - fill_corners) / 3;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t s = list[i];
        if (s >= polygon_count || polygons[s].polygon_class != MvPolygonClass::soft_flat ||
            !unplaced(polygons, s))
            continue;
        polygons[s].island = MV_ISLAND_MARK;
        flood.seed_normal = mv_polygon_normal(normals, s);
        flood.sum = 0;
        mv_flood_fill(mesh, polygons, adjacency, s, mv_abf_start_plane_area_cb, &flood);
        if (flood.sum > best) {
            best = flood.sum;
            best_seed = s;
        }
    }
    for (uint32_t i = 0; i < count; i++)
        if (list[i] < polygon_count)
            polygons[list[i]].island = MV_ISLAND_NONE;
    if (2 * best > choice->score)
        *choice = {best_seed, StartKind::plane, best};
}

// Places the patch of the first class-7 polygon that may be placed first.
void mv_abf_start_planes(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                         const MvStageAdjacency* adjacency, const uint32_t* list, uint32_t count,
                         uint32_t* island_counter)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    uint32_t seed = kNone;
    for (uint32_t i = 0; i < count && seed == kNone; i++) {
        uint32_t p = list[i];
        if (p < polygon_count && polygons[p].polygon_class == MvPolygonClass::soft_flat &&
            unplaced(polygons, p) && mv_abf_start_fan_check(mesh, polygons, adjacency, p))
            seed = p;
    }
    if (seed == kNone)
        return;
    double u[3], v[3];
    mv_plane_axes(u, v, mv_polygon_normal(normals, seed));
    uint32_t first = mv_polygon_first_corner(mesh, seed);
    mv_polygon_project(&mesh->corner_vertex[first], mesh->vertex, &polygons[seed],
                       mv_polygon_corner_count(mesh, seed), u, v);
    int32_t island = static_cast<int32_t>((*island_counter)++);
    polygons[seed].island = island;
    PatchFlood flood = {};
    flood.normals = normals;
    flood.adjacency = adjacency;
    flood.seed_normal = mv_polygon_normal(normals, seed);
    flood.u = u;
    flood.v = v;
    flood.island = island;
    mv_flood_fill(mesh, polygons, adjacency, seed, mv_abf_start_plane_cb, &flood);
}

} // namespace

double* mv_abf_start_border_distance(const MvMesh* mesh, const MvPolygon* polygons,
                                     const MvStageAdjacency* adjacency, const uint32_t* list,
                                     uint32_t count)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    // Polygons outside the list keep 0, so no ring ever reaches them.
    CScratch<double> depth(polygon_count, 0.0);
    CScratch<uint32_t> ring(polygon_count);
    for (uint32_t i = 0; i < count; i++)
        if (list[i] < polygon_count)
            depth[list[i]] = -1;
    uint32_t end = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_count || depth[p] != -1 || !unplaced(polygons, p) ||
            !soft_class(polygons[p].polygon_class))
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++)
            if (adjacency[c] >= total) {
                depth[p] = 1;
                ring[end++] = p;
                break;
            }
    }
    // Ring by ring inward; every polygon joins once.
    uint32_t begin = 0;
    for (double r = 2; begin < end; r++) {
        uint32_t ring_end = end;
        for (uint32_t i = begin; i < ring_end; i++) {
            uint32_t p = ring[i];
            uint32_t first = mv_polygon_first_corner(mesh, p);
            for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
                uint32_t a = adjacency[c];
                if (a >= total)
                    continue;
                uint32_t q = mv_corner_polygon(mesh, a);
                if (depth[q] < -0.5) {
                    depth[q] = r;
                    ring[end++] = q;
                }
            }
        }
        begin = ring_end;
    }
    return depth.release();
}

bool mv_abf_start_fan_check(const MvMesh* mesh, const MvPolygon* polygons,
                            const MvStageAdjacency* adjacency, uint32_t polygon)
{
    const uint32_t total = mv_corner_total(mesh);
    if (polygon >= mv_polygon_count(mesh))
        return false;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t k = first; k < first + mv_polygon_corner_count(mesh, polygon); k++) {
        uint32_t a = adjacency[k];
        if (a >= total || !unplaced(polygons, mv_corner_polygon(mesh, a)))
            continue;
        // Round k's vertex from the polygon across k's edge, away from this
        // polygon: back here means the fan closes.
        bool open = false;
        bool ended = false;
        uint32_t y = mv_corner_next(mesh, a);
        for (uint32_t turn = 0; turn < total; turn++) {
            uint32_t z = adjacency[y];
            if (z >= total) {
                open = ended = true;
                break;
            }
            if (mv_corner_polygon(mesh, z) == polygon) {
                ended = true;
                break;
            }
            y = mv_corner_next(mesh, z);
        }
        if (!ended)
            return false;
        if (!open)
            continue;
        // An open fan: the other side, from the polygon across the edge that
        // enters the vertex, must hold no unplaced polygon.
        uint32_t x = adjacency[mv_corner_prev(mesh, k)];
        ended = false;
        for (uint32_t turn = 0; turn < total; turn++) {
            if (x >= total) {
                ended = true;
                break;
            }
            if (unplaced(polygons, mv_corner_polygon(mesh, x)))
                return false;
            x = adjacency[mv_corner_prev(mesh, x)];
        }
        if (!ended)
            return false;
    }
    return true;
}

void mv_abf_select_start(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                         const double* areas, const MvStageAdjacency* adjacency,
                         uint32_t* island_counter, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    double* depth = mv_abf_start_border_distance(mesh, polygons, adjacency, list, count);
    StartChoice choice = {kNone, StartKind::single, 0.0};
    mv_abf_start_plane_pick(mesh, polygons, depth, areas, normals, adjacency, list, count,
                            fill_corners, &choice);

    // The deepest large polygon that may be placed first; the first of equal
    // values wins, and a polygon no ring reached never qualifies.
    uint32_t seed = kNone;
    double best = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_count)
            continue;
        double value = depth[p] * areas[p];
        if (value > best && mv_abf_start_fan_check(mesh, polygons, adjacency, p)) {
            best = value;
            seed = p;
        }
    }
    if (best > choice.score)
        choice = {seed, StartKind::single, best};

    if (choice.kind == StartKind::plane) {
        mv_abf_start_planes(mesh, polygons, normals, adjacency, list, count, island_counter);
    } else if (seed != kNone) {
        polygons[seed].island = static_cast<int32_t>((*island_counter)++);
        mv_polygon_project_single(mesh, polygons, mv_polygon_normal(normals, seed), seed);
    }
    c_mem_free(depth, __FILE__, __LINE__);
}
