// The spill of SMOOTH's plane islands: after growth, small plane islands move
// into their neighbours where they fit. Every plane island of the region,
// the one with the shortest border first, moves as a whole onto the
// neighbouring plane island with which it shares the longest border,
// provided that every one of its polygons faces that neighbour's plane (dot
// 0.2 or more) and projects onto it without folding and keeping the shape
// it has in the mesh's own positions (mv_plane_projection_fits); otherwise
// the neighbour with the next longest shared border is tried. Moved polygons are
// projected onto the neighbour's plane, take its number and keep their
// class. A plane that has received others keeps its own normal and axes and
// may itself move later, with everything it holds; a plane whose island
// moved away keeps no polygon and its number stays unused.
//
// Island ids of the listed polygons are plane numbers (0 .. plane count - 1)
// or -1 on entry and on return. All floods run over the island adjacency,
// which the spill only reads; the planes' border lengths are its scratch.
#include "mv_internal.h"

namespace {

// A neighbour must face the moving island at least this much.
constexpr double kSpillFacing = 0.2;
// A shared border this short is none.
constexpr double kNoBorder = 1e-10;
// A neighbour that did not fit is out of the running.
constexpr double kRefused = -10000.0;

struct Spill {
    const MvMesh* mesh;
    const double* own_positions;
    const double* lengths;
    const double* normals;
    const MvIslandAdjacency* adjacency;
    MvPlane* planes;
    uint32_t plane_count;
    uint32_t target; // the plane tested or moved into
    int32_t from;    // the plane that moves
    bool failed;
};

bool is_plane(const Spill& spill, int32_t island)
{
    return island >= 0 && (uint32_t)island < spill.plane_count;
}

// Within one island: a polygon is entered only from a polygon of its own
// island.
bool same_island(const MvMesh* mesh, const MvPolygon* polygons, const MvIslandAdjacency* adjacency,
                 uint32_t corner, uint32_t polygon)
{
    uint32_t back = adjacency[corner]; // open only where the links are not mutual
    return back < mv_corner_total(mesh) &&
           polygons[polygon].island == polygons[mv_corner_polygon(mesh, back)].island;
}

// Adds the polygon's edges onto other plane islands to those planes' shared
// border.
bool shared_border_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, uint32_t polygon,
                      uint32_t, void* user)
{
    Spill* spill = static_cast<Spill*>(user);
    if (!same_island(mesh, polygons, spill->adjacency, corner, polygon))
        return false;
    const uint32_t total = mv_corner_total(mesh);
    int32_t own = polygons[polygon].island;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++) {
        uint32_t d = spill->adjacency[c];
        if (d >= total)
            continue;
        int32_t x = polygons[mv_corner_polygon(mesh, d)].island;
        if (x != own && is_plane(*spill, x))
            spill->planes[x].border_length += spill->lengths[c];
    }
    return true;
}

bool fits(const Spill& spill, uint32_t polygon)
{
    const MvPlane& target = spill.planes[spill.target];
    if (!(mv_dot3(&spill.normals[3 * (uint64_t)polygon], target.normal) >= kSpillFacing))
        return false;
    double uv[8];
    mv_polygon_project_uv(spill.mesh, polygon, uv, target.u, target.v);
    return mv_plane_projection_fits(spill.mesh, spill.own_positions, polygon, uv);
}

// Tests every polygon of the island until the first that does not fit.
bool fit_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, uint32_t polygon, uint32_t,
            void* user)
{
    Spill* spill = static_cast<Spill*>(user);
    if (spill->failed || !same_island(mesh, polygons, spill->adjacency, corner, polygon))
        return false;
    if (!fits(*spill, polygon)) {
        spill->failed = true;
        return false;
    }
    return true;
}

bool move_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
             void* user)
{
    Spill* spill = static_cast<Spill*>(user);
    if (polygons[polygon].island != spill->from)
        return false;
    const MvPlane& target = spill->planes[spill->target];
    mv_polygon_project_uv(mesh, polygon, polygons[polygon].uv, target.u, target.v);
    polygons[polygon].island = (int32_t)spill->target;
    return true;
}

// Plane a comes after plane b when its border is longer.
bool border_compare(uint32_t a, uint32_t b, void* user)
{
    const MvPlane* planes = static_cast<const MvPlane*>(user);
    return planes[a].border_length > planes[b].border_length;
}

} // namespace

void mv_spill_run(const MvMesh* mesh, const double* own_positions, MvPolygon* polygons,
                  const double* lengths, const double* normals,
                  const MvIslandAdjacency* adjacency, const uint32_t* list, uint32_t count,
                  MvPlane* planes, uint32_t plane_count)
{
    if (plane_count == 0)
        return;
    Spill spill{mesh, own_positions, lengths, normals, adjacency, planes, plane_count, 0, 0, false};
    const uint32_t total = mv_corner_total(mesh);

    for (uint32_t k = 0; k < plane_count; k++)
        planes[k].border_length = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        int32_t k = polygons[p].island;
        if (!is_plane(spill, k))
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
            uint32_t d = adjacency[c];
            if (d >= total || polygons[mv_corner_polygon(mesh, d)].island != k)
                planes[k].border_length += lengths[c];
        }
    }
    // Stable: equal borders keep plane-number order.
    uint32_t* order = c_sort_indices(plane_count, border_compare, planes);

    for (uint32_t i = 0; i < plane_count; i++) {
        const uint32_t from = order[i];
        const uint32_t seed = planes[from].seed;
        // A plane that already moved away holds nothing; its seed lies in
        // another island now.
        if (polygons[seed].island != (int32_t)from)
            continue;
        // The border shared with each other plane island. The seed's own
        // edges are not counted: the flood examines what it enters.
        for (uint32_t k = 0; k < plane_count; k++)
            planes[k].border_length = 0;
        mv_flood_fill(mesh, polygons, adjacency, seed, shared_border_cb, &spill);

        // Neighbours by shared border, longest first, until one fits; each
        // refusal takes one plane out of the running.
        for (uint32_t tries = 0; tries < plane_count; tries++) {
            uint32_t target = 0;
            for (uint32_t k = 1; k < plane_count; k++)
                if (planes[k].border_length > planes[target].border_length)
                    target = k;
            if (!(planes[target].border_length > kNoBorder))
                break;
            spill.target = target;
            spill.failed = !fits(spill, seed);
            if (!spill.failed)
                mv_flood_fill(mesh, polygons, adjacency, seed, fit_cb, &spill);
            if (spill.failed) {
                planes[target].border_length = kRefused;
                continue;
            }
            spill.from = (int32_t)from;
            move_cb(mesh, polygons, MV_LINK_OPEN, seed, 0, &spill);
            mv_flood_fill(mesh, polygons, adjacency, seed, move_cb, &spill);
            break;
        }
    }
    c_mem_free(order, __FILE__, __LINE__);
}
