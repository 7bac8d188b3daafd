// FLAT SMOOTH: marks the flat areas of soft surfaces. Every soft polygon
// (class 6), in index order, seeds an area: the polygons reached over the
// island adjacency whose normals agree with the seed's almost exactly. The
// area becomes class 7 (flat area of a soft surface) when nothing around it
// stopped it (it is bounded by cuts only), or when it is large against the
// nearly flat surface around it, scaled by how much of its outline is open
// rather than a crease. An area that stops at an inner edge of a split input
// polygon with a sharp turn is never marked: the input polygon itself was
// not flat.
// The stage runs right after CLASSIFY, when no polygon has an island yet; it
// lays nothing out and assigns no island, and it leaves every island id -1
// again (the area's temporary mark is -2). Polygons of any class can join an
// area; only class-6 polygons start one, and a polygon whose area does not
// qualify may start its own later, so the floods may cover the mesh many
// times over: the abort hook is asked between areas, once per
// kPollPolygons polygons flooded. An aborted run leaves the area in hand
// unmarked, its temporary marks cleared.
#include "mv_internal.h"

namespace {

// Normals within this of the seed's join the area; across an inner edge of
// a split input polygon, kInnerAgree is enough.
constexpr double kAreaAgree = 0.999;
constexpr double kInnerAgree = 0.9;
// The surround flood crosses polygons this close to the seed's normal.
constexpr double kSurroundAgree = 0.98;
// A normal component squared above this: the area faces along an axis.
constexpr double kAxisFacing = 0.9;
constexpr double kAreaOverSurround = 3.5;
// Polygons flooded between two abort polls: a few milliseconds of floods.
constexpr uint64_t kPollPolygons = 16384;

struct FlatArea {
    const double* areas;
    const double* normals;
    const double* lengths;
    const MvIslandAdjacency* adjacency;
    uint32_t* list;       // the area's polygons, the seed twice
    uint32_t count;
    uint32_t capacity;
    double seed_normal[3];
    double area;          // area sum
    double surround;      // surrounding area
    double rejected_length;
    uint32_t rejected_count;
    double open_length;   // outline on cuts and borders
    uint32_t inner_count; // inner edges of split input polygons crossed
    bool failed;
    bool surround_failed; // the surround alone already fails the area
};

const double* normal_of(const double* normals, uint32_t polygon)
{
    return &normals[3 * (uint64_t)polygon];
}

// The area test of a polygon entered by corner (MV_LINK_OPEN: the seed,
// which has no entered edge).
bool area_join(const MvMesh* mesh, MvPolygon* polygons, FlatArea* area, uint32_t corner,
               uint32_t polygon)
{
    double d = mv_dot3(normal_of(area->normals, polygon), area->seed_normal);
    bool inner = corner != MV_LINK_OPEN && mesh->edge_flag[corner] == MvEdgeFlag::split_inner;
    // Across an inner edge the split polygon's own parts may bend a little.
    if ((d < kAreaAgree && !inner) || d < kInnerAgree) {
        area->rejected_count++;
        if (corner != MV_LINK_OPEN)
            area->rejected_length += area->lengths[corner];
        if (inner)
            area->failed = true;
        return false;
    }
    if (inner)
        area->inner_count++;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t corners = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t c = first; c < first + corners; c++)
        if (area->adjacency[c] == MV_LINK_OPEN)
            area->open_length += area->lengths[c];
    if (area->count < area->capacity)
        area->list[area->count++] = polygon;
    area->area += area->areas[polygon];
    polygons[polygon].island = MV_ISLAND_MARK;
    return true;
}

bool area_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, uint32_t polygon,
             uint32_t, void* user)
{
    return area_join(mesh, polygons, static_cast<FlatArea*>(user), corner, polygon);
}

// Whether the area is large enough against what surrounds it.
bool area_qualifies(const FlatArea& area)
{
    if (area.rejected_length == 0)
        return true;
    double surround =
        area.surround * (area.open_length + area.rejected_length) / area.rejected_length;
    double weight = area.area;
    for (int k = 0; k < 3; k++)
        if (area.seed_normal[k] * area.seed_normal[k] > kAxisFacing)
            weight *= 2;
    if (area.inner_count != 0)
        weight *= area.inner_count == 2 * area.rejected_count ? 2 : 3;
    return weight > kAreaOverSurround * surround;
}

// The area itself is crossed; every other polygon reached counts towards
// the surround, and the flood goes on only through nearly flat ones. Areas
// are never negative, so the surround only grows and the test above, once
// failed, fails for good: the flood stops there (on a finely divided curved
// surface the nearly flat surround holds a fixed share of all polygons, so
// flooding it whole for every seed grows with the square of the mesh).
bool surround_cb(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
                 void* user)
{
    FlatArea* area = static_cast<FlatArea*>(user);
    if (area->surround_failed)
        return false;
    if (polygons[polygon].island == MV_ISLAND_MARK)
        return true;
    area->surround += area->areas[polygon];
    if (!area_qualifies(*area)) {
        area->surround_failed = true;
        return false;
    }
    return mv_dot3(normal_of(area->normals, polygon), area->seed_normal) >= kSurroundAgree;
}

} // namespace

void mv_soft_flat_run(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* normals, const double* lengths,
                      MvIslandAdjacency* adjacency)
{
    const uint32_t count = mv_polygon_count(mesh);
    // Every polygon joins an area at most once, the seed twice.
    const uint32_t capacity = count + 1;
    CScratch<uint32_t> list(capacity);
    FlatArea area{};
    area.areas = areas;
    area.normals = normals;
    area.lengths = lengths;
    area.adjacency = adjacency;
    area.list = list.get();
    area.capacity = capacity;
    MvAbortPace pace{mesh, kPollPolygons};
    for (uint32_t s = 0; s < count; s++) {
        if (polygons[s].polygon_class != MvPolygonClass::soft)
            continue;
        const double* n = normal_of(normals, s);
        for (int k = 0; k < 3; k++)
            area.seed_normal[k] = n[k];
        area.list[0] = s;
        area.count = 1;
        area.area = areas[s];
        area.surround = 0;
        area.rejected_length = 0;
        area.rejected_count = 0;
        area.open_length = 0;
        area.inner_count = 0;
        area.failed = false;
        // The seed is accepted like any other polygon, so it stands twice in
        // the list and its area counts twice.
        area_join(mesh, polygons, &area, MV_LINK_OPEN, s);
        uint64_t flooded = mv_flood_fill(mesh, polygons, adjacency, s, area_cb, &area);
        // Without a rejected edge the area qualifies whatever surrounds it.
        area.surround_failed = false;
        if (!area.failed && area.rejected_length != 0)
            flooded += mv_flood_fill(mesh, polygons, adjacency, s, surround_cb, &area);
        for (uint32_t i = 0; i < area.count; i++)
            polygons[area.list[i]].island = MV_ISLAND_NONE;
        if (pace.stop(flooded))
            return;
        if (area.failed || area.surround_failed || !area_qualifies(area))
            continue;
        for (uint32_t i = 0; i < area.count; i++)
            polygons[area.list[i]].polygon_class = MvPolygonClass::soft_flat;
    }
}
