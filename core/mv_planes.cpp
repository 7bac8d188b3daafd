// PLANES: the flat parts of the mesh that no stage has taken yet become
// islands projected straight onto their plane, class 2. Three passes, in this
// order:
//   flat     whole connected regions of the island adjacency whose normals
//            all agree with one plane (the seed's, else the mean plane);
//   bounded  input polygons that import split into parts, laid out whole;
//   strict   a free polygon with an almost coplanar free neighbour seeds an
//            island that grows over free polygons within a wider tolerance.
// Every island takes its id from the island counter, and a split input
// polygon joins an island whole or not at all. Afterwards no link of the
// island adjacency joins a new island to a polygon outside it, no inner edge
// of a split input polygon is cut, no polygon of another stage's island has
// changed, and no temporary island mark is left.
// Polygons that do not fit are left free (their UVs may hold a failed
// projection, which later stages overwrite).
#include "mv_internal.h"

#include <cmath>

namespace {

// The strict pass seeds only where two neighbours are this close to coplanar,
// then grows over polygons within kStrictGrow of the seed's normal.
constexpr double kStrictSeed = 0.999;
constexpr double kStrictGrow = 0.9;
// A normal sum this short has no direction worth a second try.
constexpr double kShortestSum = 1e-7;
// Below this many parts, a split polygon on a soft surface is left to the
// soft stages.
constexpr uint32_t kSoftPartsLaidOut = 5;

// The plane a region is tested against, with its in-plane axes.
struct PlaneFrame {
    double normal[3];
    double u[3];
    double v[3];
};

void frame_set(PlaneFrame* frame, const double normal[3])
{
    for (int k = 0; k < 3; k++)
        frame->normal[k] = normal[k];
    mv_plane_axes(frame->u, frame->v, frame->normal);
}

const double* polygon_normal(const double* normals, uint32_t polygon)
{
    return &normals[3 * (uint64_t)polygon];
}

// Projects the polygon onto the frame into out (its own record or a scratch
// one) and answers whether the 2D polygon is usable.
bool project(const MvMesh* mesh, const PlaneFrame& frame, uint32_t polygon, MvPolygon* out)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t corners = mv_polygon_corner_count(mesh, polygon);
    mv_polygon_project(&mesh->corner_vertex[first], mesh->vertex, out, corners, frame.u,
                       frame.v);
    return mv_polygon2d_is_invalid(out->uv, corners == 4) == 0;
}

// ---- pass 1: flat connected regions ----

struct FlatRegion {
    PlaneFrame frame;
    double sum[3];
    double threshold;
    bool failed;
    const double* normals;
    uint32_t* visited;
};

// Marks the polygon seen, adds its normal to the sum and, until the region
// has failed, tests it against the plane. The projection goes to a scratch
// record: nothing is written before the whole region fits.
void flat_region_test(const MvMesh* mesh, FlatRegion* region, uint32_t polygon)
{
    region->visited[polygon] = 1;
    const double* n = polygon_normal(region->normals, polygon);
    for (int k = 0; k < 3; k++)
        region->sum[k] += n[k];
    if (region->failed)
        return;
    MvPolygon scratch;
    if (mv_dot3(n, region->frame.normal) < region->threshold ||
        !project(mesh, region->frame, polygon, &scratch))
        region->failed = true;
}

bool flat_region_cb(const MvMesh* mesh, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                    void* user)
{
    flat_region_test(mesh, static_cast<FlatRegion*>(user), polygon);
    return true;
}

bool flat_project_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t, uint32_t polygon,
                     uint32_t, void* user)
{
    project(mesh, *static_cast<const PlaneFrame*>(user), polygon, &polygons[polygon]);
    return true;
}

// ---- pass 2: split input polygons ----

struct PartList {
    uint32_t* parts;
    uint32_t count;
    uint32_t capacity;
};

// Joins a polygon only across an inner edge of the split input polygon.
bool part_collect_cb(const MvMesh* mesh, MvPolygon*, uint32_t corner, uint32_t polygon,
                     uint32_t, void* user)
{
    PartList* list = static_cast<PartList*>(user);
    if (mesh->edge_flag[corner] != MvEdgeFlag::split_inner || list->count >= list->capacity)
        return false;
    list->parts[list->count++] = polygon;
    return true;
}

// Marks the free parts as tried, so that no other part of the same input
// polygon starts the attempt again. Parts in another island keep it.
void parts_give_up(MvPolygon* polygons, const PartList& list)
{
    for (uint32_t i = 0; i < list.count; i++)
        if (polygons[list.parts[i]].island == MV_ISLAND_NONE)
            polygons[list.parts[i]].island = MV_ISLAND_MARK;
}

bool soft_class(MvPolygonClass c)
{
    return c >= MvPolygonClass::soft && c <= MvPolygonClass::smooth;
}

// Lays out the input polygon of seed j whole, or marks its parts as tried.
void bounded_layout(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                    MvIslandAdjacency* adjacency, uint32_t* island_counter, PartList* list,
                    uint32_t j)
{
    const uint32_t total = mv_corner_total(mesh);
    list->parts[0] = j;
    list->count = 1;
    mv_flood_fill(mesh, polygons, mesh->neighbour, j, part_collect_cb, list);

    // A part that another stage already laid out keeps its island and UVs;
    // the input polygon is then not laid out here at all.
    for (uint32_t i = 0; i < list->count; i++) {
        if (polygons[list->parts[i]].island != MV_ISLAND_NONE &&
            polygons[list->parts[i]].island != MV_ISLAND_MARK) {
            parts_give_up(polygons, *list);
            return;
        }
    }

    double normal[3] = {normals[3 * (uint64_t)j], normals[3 * (uint64_t)j + 1],
                        normals[3 * (uint64_t)j + 2]};
    mv_normalize3(normal);
    bool unusable = std::isnan(normal[0]) || std::isnan(normal[1]) || std::isnan(normal[2]);
    if (unusable || (list->count < kSoftPartsLaidOut && soft_class(polygons[j].polygon_class))) {
        parts_give_up(polygons, *list);
        return;
    }

    PlaneFrame frame;
    frame_set(&frame, normal);
    bool failed = false;
    for (uint32_t i = 0; i < list->count; i++)
        if (!project(mesh, frame, list->parts[i], &polygons[list->parts[i]]))
            failed = true;
    if (failed) {
        parts_give_up(polygons, *list);
        return;
    }

    const int32_t island = (int32_t)*island_counter;
    for (uint32_t i = 0; i < list->count; i++) {
        uint32_t p = list->parts[i];
        polygons[p].island = island;
        polygons[p].polygon_class = MvPolygonClass::plane;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t k = 0; k < mv_polygon_corner_count(mesh, p); k++)
            if (mesh->edge_flag[first + k] != MvEdgeFlag::split_inner)
                mv_link_cut(adjacency, total, first + k);
    }
    *island_counter += 1;
}

// ---- pass 3: strict seeds ----

struct StrictGrow {
    PlaneFrame frame;
    int32_t island;               // the island being grown (or about to be)
    const double* normals;
    MvIslandAdjacency* adjacency; // flooded, and cut round the island
    uint32_t total;
    uint32_t* parts;              // the parts of one input polygon
    uint8_t* seen;                // per polygon, all 0 between walks
    uint32_t capacity;            // room in parts: the polygon count
};

// All parts of the polygon's input polygon, whichever part the walk starts
// from (the island would otherwise later meet a missed part across an inner
// edge it must not cut).
uint32_t parts_collect(const MvMesh* mesh, StrictGrow* grow, uint32_t polygon)
{
    return mv_split_parts_collect(mesh, grow->adjacency, polygon, grow->parts, grow->seen,
                                  grow->capacity);
}

// Projects every part of the polygon's input polygon onto the frame; when
// all fit they become class 2 and the answer is true. A part that another
// island holds is left untouched, and the input polygon is not taken.
bool parts_take(const MvMesh* mesh, MvPolygon* polygons, StrictGrow* grow, uint32_t polygon)
{
    uint32_t count = parts_collect(mesh, grow, polygon);
    for (uint32_t i = 0; i < count; i++) {
        int32_t island = polygons[grow->parts[i]].island;
        if (island != MV_ISLAND_NONE && island != grow->island)
            return false;
    }
    bool failed = false;
    for (uint32_t i = 0; i < count; i++)
        if (!project(mesh, grow->frame, grow->parts[i], &polygons[grow->parts[i]]))
            failed = true;
    if (failed)
        return false;
    for (uint32_t i = 0; i < count; i++)
        polygons[grow->parts[i]].polygon_class = MvPolygonClass::plane;
    return true;
}

// Class 2 here is a part of an input polygon that was just taken with its
// seed. Every polygon refused loses its link to the island, so the finished
// island is cut off from the rest.
bool strict_accept_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                      uint32_t polygon, uint32_t, void* user)
{
    StrictGrow* grow = static_cast<StrictGrow*>(user);
    MvPolygonClass c = polygons[polygon].polygon_class;
    if (c == MvPolygonClass::plane)
        return true;
    if (c == MvPolygonClass::unclassified &&
        mv_dot3(polygon_normal(grow->normals, polygon), grow->frame.normal) > kStrictGrow &&
        parts_take(mesh, polygons, grow, polygon))
        return true;
    mv_link_cut(grow->adjacency, grow->total, corner);
    return false;
}

// True when a corner of j links to a lower-numbered unclassified polygon
// whose normal agrees with j's above the threshold.
bool strict_seed(const MvMesh* mesh, const MvPolygon* polygons, const double* normals,
                 const MvIslandAdjacency* adjacency, uint32_t j, double threshold)
{
    uint32_t first = mv_polygon_first_corner(mesh, j);
    for (uint32_t k = 0; k < mv_polygon_corner_count(mesh, j); k++) {
        uint32_t a = adjacency[first + k];
        if (a >= first) // also MV_LINK_OPEN
            continue;
        uint32_t p = mv_corner_polygon(mesh, a);
        if (polygons[p].polygon_class == MvPolygonClass::unclassified &&
            mv_dot3(polygon_normal(normals, p), polygon_normal(normals, j)) > threshold)
            return true;
    }
    return false;
}

// grow->island is the counter's value.
void strict_island(const MvMesh* mesh, MvPolygon* polygons, uint32_t* island_counter,
                   StrictGrow* grow, uint32_t j)
{
    *island_counter += 1;
    mv_flood_assign(mesh, polygons, grow->adjacency, j, grow->island, MvPolygonClass::plane,
                    strict_accept_cb, grow);
}

} // namespace

void mv_planes_flat(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                    MvIslandAdjacency* adjacency, uint32_t* island_counter, double threshold)
{
    const uint32_t count = mv_polygon_count(mesh);
    CScratch<uint32_t> visited(count);
    for (uint32_t p = 0; p < count; p++)
        visited[p] = polygons[p].island != MV_ISLAND_NONE ? 1 : 0;

    FlatRegion region{};
    region.threshold = threshold;
    region.normals = normals;
    region.visited = visited.get();
    for (uint32_t j = 0; j < count; j++) {
        if (visited[j])
            continue;
        const double* n = polygon_normal(normals, j);
        frame_set(&region.frame, n);
        for (int k = 0; k < 3; k++)
            region.sum[k] = n[k];
        region.failed = false;
        // The seed is tested on its own too, so its normal counts twice in
        // the sum: the retry plane leans towards the seed.
        flat_region_test(mesh, &region, j);
        uint32_t size = mv_flood_fill(mesh, polygons, adjacency, j, flat_region_cb, &region);
        if (size < 2)
            continue;
        if (region.failed) {
            // A slightly curved region may still fit its mean plane; a closed
            // or folded one fails again (or has no mean direction at all).
            if (mv_dot3(region.sum, region.sum) <= kShortestSum)
                continue;
            double mean[3] = {region.sum[0], region.sum[1], region.sum[2]};
            mv_normalize3(mean);
            frame_set(&region.frame, mean);
            region.failed = false;
            region.sum[0] = region.sum[1] = region.sum[2] = 0;
            flat_region_test(mesh, &region, j);
            if (!region.failed)
                mv_flood_fill(mesh, polygons, adjacency, j, flat_region_cb, &region);
            if (region.failed)
                continue;
        }
        project(mesh, region.frame, j, &polygons[j]);
        const int32_t island = (int32_t)*island_counter;
        *island_counter += 1;
        mv_flood_assign(mesh, polygons, adjacency, j, island, MvPolygonClass::plane,
                        flat_project_cb, &region.frame);
    }
}

void mv_planes_bounded(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                       MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    const uint32_t count = mv_polygon_count(mesh);
    // Every part joins the flood at most once, so the polygon count bounds
    // the list; the corner count is at least that.
    const uint32_t capacity = mv_corner_total(mesh);
    CScratch<uint32_t> parts(capacity);
    PartList list{parts.get(), 0, capacity};
    // Quads come before triangles in polygon order.
    for (uint32_t j = 0; j < count; j++)
        if (polygons[j].island == MV_ISLAND_NONE && mv_polygon_has_inner_edge(mesh, j))
            bounded_layout(mesh, polygons, normals, adjacency, island_counter, &list, j);
    for (uint32_t p = 0; p < count; p++)
        if (polygons[p].island == MV_ISLAND_MARK)
            polygons[p].island = MV_ISLAND_NONE;
}

void mv_planes_strict(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                      MvIslandAdjacency* adjacency, uint32_t* island_counter, double threshold)
{
    const uint32_t count = mv_polygon_count(mesh);
    const uint32_t quads = mesh->quad_corners / 4;
    CScratch<uint32_t> parts(count);
    CScratch<uint8_t> seen(count, uint8_t{0});
    StrictGrow grow{};
    grow.normals = normals;
    grow.adjacency = adjacency;
    grow.total = mv_corner_total(mesh);
    grow.parts = parts.get();
    grow.seen = seen.get();
    grow.capacity = count;

    auto free_unclassified = [&](uint32_t j) {
        return polygons[j].island == MV_ISLAND_NONE &&
               polygons[j].polygon_class == MvPolygonClass::unclassified;
    };
    for (uint32_t j = 0; j < quads; j++) {
        if (!free_unclassified(j) || !strict_seed(mesh, polygons, normals, adjacency, j, threshold))
            continue;
        frame_set(&grow.frame, polygon_normal(normals, j));
        grow.island = (int32_t)*island_counter;
        project(mesh, grow.frame, j, &polygons[j]);
        strict_island(mesh, polygons, island_counter, &grow, j);
    }
    for (uint32_t j = quads; j < count; j++) {
        if (!free_unclassified(j))
            continue;
        frame_set(&grow.frame, polygon_normal(normals, j));
        grow.island = (int32_t)*island_counter;
        if (mv_polygon_has_inner_edge(mesh, j)) {
            // A part of a split input polygon needs no coplanar neighbour:
            // the input polygon itself is the evidence of a plane.
            if (parts_take(mesh, polygons, &grow, j))
                strict_island(mesh, polygons, island_counter, &grow, j);
        } else if (strict_seed(mesh, polygons, normals, adjacency, j, threshold)) {
            project(mesh, grow.frame, j, &polygons[j]);
            strict_island(mesh, polygons, island_counter, &grow, j);
        }
    }
}

void mv_planes(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
               MvIslandAdjacency* adjacency, uint32_t* island_counter, double threshold)
{
    mv_planes_flat(mesh, polygons, normals, adjacency, island_counter, threshold);
    mv_planes_bounded(mesh, polygons, normals, adjacency, island_counter);
    mv_planes_strict(mesh, polygons, normals, adjacency, island_counter, kStrictSeed);
}
