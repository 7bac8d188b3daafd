// Island outlines and boxes: the packing stages see an island through the
// closed loop of its border edges in UV. This file walks those loops, takes
// their convex hulls and boxes along a direction, chooses each island's frame
// (the direction in which its box is small) and builds the per-island records
// that the later packing stages read.
//
// A direction is a unit pair (c, s); seen along it a UV point (u, v) has
//   t = u c + v s   (along)      q = v c - u s   (across),
// the rotation that carries the direction onto +u. Islands are turned with
// the same formula, so an island turned by its direction has that direction
// along +u afterwards. A box is (min t, min q, max t, max q).
//
// None of the outline routines allocates; their callers own the node arrays
// and pass their capacity, and every walk over links stops at that capacity
// or the corner count, so links that are not manifold end a walk instead of
// looping.
#include "mv_internal.h"

#include <cmath>

namespace {

// The area every orientation decision reports for an island without a border.
constexpr double kNoBorderArea = 1e19;

// The UV point of a corner, from its polygon's record.
const double* corner_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

double box_area(const double box[4])
{
    return (box[2] - box[0]) * (box[3] - box[1]);
}


// Area of the axis-aligned box of every UV pair of the listed polygons (a
// triangle's fourth pair lies inside it, so all four are taken).
double listed_uv_box_area(const MvPolygon* polygons, const uint32_t* list, uint32_t count)
{
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t k = 0; k < 4; k++)
            for (uint32_t a = 0; a < 2; a++) {
                double x = polygons[list[i]].uv[2 * k + a];
                if (x < lo[a])
                    lo[a] = x;
                if (x > hi[a])
                    hi[a] = x;
            }
    if (count == 0)
        return 0.0;
    return (hi[0] - lo[0]) * (hi[1] - lo[1]);
}

// The largest island id carried by the mesh's polygons plus one; negative
// ids (none, marks) do not count.
uint32_t island_id_count(const MvMesh* mesh, const MvPolygon* polygons)
{
    uint32_t count = 0;
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id >= 0 && (uint32_t)id >= count)
            count = (uint32_t)id + 1;
    }
    return count;
}

// Bar for turning a soft island (seed class 6 to 9 or 11): one with a
// straight seam running along v keeps its seam upright unless turning halves
// its box; flat soft areas are kept a little more firmly.
double soft_weight(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                   const MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count)
{
    double weight = 1.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t polygon = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, polygon);
        uint32_t corners = mv_polygon_corner_count(mesh, polygon);
        const double* uv = polygons[polygon].uv;
        for (uint32_t k = 0; k < corners; k++) {
            uint32_t c = first + k;
            if (links[c] == MV_LINK_OPEN || edge_classes == nullptr)
                continue;
            const MvEdgeClass edge = edge_classes[c];
            if (edge != MvEdgeClass::mirror && edge != MvEdgeClass::mirror_alt)
                continue;
            if (uv[2 * k] == uv[2 * ((k + 1) % corners)])
                return 2.0;
        }
        if (polygons[polygon].polygon_class == MvPolygonClass::soft_flat && weight < 1.9)
            weight = 1.4;
    }
    return weight;
}

} // namespace

// The two sides of a continuous UV edge carry the same segment in opposite
// directions:
//   A = uv(corner), B = uv(next(corner)), C = uv(o), D = uv(next(o)),
//   matching when A ~ D and B ~ C within tolerance x |A - B|.
bool mv_uv_edge_matches(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                        double tolerance)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total || mesh->neighbour[corner] >= total)
        return false;
    uint32_t other = mesh->neighbour[corner];
    double a[2], b[2], c[2], d[2];
    mv_edge_uv_get(mesh, polygons, corner, a, b);
    mv_edge_uv_get(mesh, polygons, other, c, d);
    double e2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
    double bound = tolerance * tolerance * e2;
    double ad = (a[0] - d[0]) * (a[0] - d[0]) + (a[1] - d[1]) * (a[1] - d[1]);
    double bc = (b[0] - c[0]) * (b[0] - c[0]) + (b[1] - c[1]) * (b[1] - c[1]);
    return ad <= bound && bc <= bound;
}

uint32_t mv_island_outline_build(const MvMesh* mesh, const MvPolygon* polygons,
                                 MvOutlineNode* nodes, uint32_t capacity,
                                 uint32_t start_corner, MvLinks links)
{
    const uint32_t total = mv_corner_total(mesh);
    if (start_corner >= total || capacity == 0)
        return 0;
    uint32_t count = 0;
    uint32_t c = start_corner;
    for (;;) {
        if (count == capacity)
            return 0; // the loop never came back: not a manifold border
        const double* uv = corner_uv(mesh, polygons, c);
        nodes[count].u = uv[0];
        nodes[count].v = uv[1];
        nodes[count].corner = c;
        count++;
        // Turn round the vertex at the end of c's edge, polygon by polygon,
        // to the border edge that leaves it. A manifold fan takes fewer steps
        // than there are corners.
        uint32_t d = mv_corner_next(mesh, c);
        uint32_t steps = 0;
        while (links[d] != MV_LINK_OPEN) {
            if (links[d] >= total || ++steps > total)
                return 0;
            d = mv_corner_next(mesh, links[d]);
        }
        if (d == start_corner)
            break;
        c = d;
    }
    for (uint32_t i = 0; i < count; i++) {
        MvOutlineNode* next = &nodes[i + 1 < count ? i + 1 : 0];
        nodes[i].next = next;
        double du = next->u - nodes[i].u, dv = next->v - nodes[i].v;
        nodes[i].length = std::sqrt(du * du + dv * dv);
    }
    return count;
}

void mv_outline_bounds_along(const MvOutlineNode* start, uint32_t count, const double dir[2],
                             double box[4])
{
    const double c = dir[0], s = dir[1];
    const MvOutlineNode* p = start;
    box[0] = box[2] = p->u * c + p->v * s;
    box[1] = box[3] = p->v * c - p->u * s;
    for (uint32_t i = 0; i < count; i++) {
        p = p->next;
        double t = p->u * c + p->v * s;
        double q = p->v * c - p->u * s;
        if (t < box[0])
            box[0] = t;
        if (q < box[1])
            box[1] = q;
        if (t > box[2])
            box[2] = t;
        if (q > box[3])
            box[3] = q;
    }
}

void mv_outline_min_area_rect(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4], double limit)
{
    if (count == 0 || start == nullptr) {
        dir[0] = 1.0;
        dir[1] = 0.0;
        box[0] = box[1] = box[2] = box[3] = 0.0;
        return;
    }
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next) {
        double d[2], candidate[4];
        if (!mv_uv_unit_direction(p->u, p->v, p->next->u, p->next->v, d))
            continue;
        mv_outline_bounds_along(start, count, d, candidate);
        double area = box_area(candidate);
        if (area < limit) {
            dir[0] = d[0];
            dir[1] = d[1];
            for (int k = 0; k < 4; k++)
                box[k] = candidate[k];
            limit = area;
        }
    }
}

MvOutlineNode* mv_outline_convex_hull(MvOutlineNode* start, uint32_t* count)
{
    if (start == nullptr || *count == 0)
        return start;
    uint32_t n = *count;

    // Coinciding neighbours would give the wrap a zero-length edge to turn
    // about. A ring is never emptied.
    MvOutlineNode* p = start;
    for (uint32_t step = 0; step < n && n > 1; step++) {
        MvOutlineNode* next = p->next;
        double du = next->u - p->u, dv = next->v - p->v;
        if (du * du + dv * dv <= 0) {
            p->next = next->next;
            n--;
        } else {
            p = next;
        }
    }

    MvOutlineNode* best = p;
    MvOutlineNode* s = p->next;
    for (uint32_t i = 1; i < n; i++, s = s->next)
        if (s->u > best->u || (s->u == best->u && s->v > best->v))
            best = s;

    // Gift wrap along the ring: from each hull node p, any later node s that
    // lies clockwise of p -> p.next becomes p.next, dropping the nodes before
    // it. The scan goes at most round the ring once.
    p = best;
    for (uint32_t done = 0; done < n; done++) {
        MvOutlineNode* r = p->next;
        uint32_t dropped = 0;
        uint32_t k = 1;
        for (MvOutlineNode* t = r->next; t != p && k < n; t = t->next, k++) {
            double turn = (r->v - p->v) * (t->u - p->u) - (t->v - p->v) * (r->u - p->u);
            if (turn > 0) {
                p->next = t;
                r = t;
                dropped = k;
            }
        }
        n -= dropped;
        p = p->next;
    }
    *count = n;
    return best;
}

bool mv_outline_dominant_axis(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4])
{
    if (count == 0 || start == nullptr)
        return false;
    double perimeter = 0.0;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next)
        perimeter += p->length;
    // An outline collapsed to one point (or not finite) has no axis: every
    // direction would pass the threshold.
    if (!(perimeter > 0) || !std::isfinite(perimeter))
        return false;

    const MvOutlineNode* candidate = start;
    for (uint32_t i = 0; i < count; i++, candidate = candidate->next) {
        double d[2];
        if (!mv_uv_unit_direction(candidate->next->u, candidate->next->v, candidate->u,
                                  candidate->v, d))
            continue;
        double sum = 0.0;
        const MvOutlineNode* e = candidate;
        for (uint32_t j = 0; j < count; j++, e = e->next) {
            double ed[2];
            if (mv_uv_unit_direction(e->next->u, e->next->v, e->u, e->v, ed)) {
                double along = ed[0] * d[0] + ed[1] * d[1];
                double across = ed[1] * d[0] - ed[0] * d[1];
                if ((along > -0.04 && along < 0.04) || (across > -0.04 && across < 0.04))
                    sum += e->length;
            }
            if (sum * 1.9 >= perimeter) {
                dir[0] = d[0];
                dir[1] = d[1];
                mv_outline_bounds_along(start, count, dir, box);
                return true;
            }
        }
    }
    return false;
}

void mv_polygon_uv_turn(MvPolygon* polygon, double c, double s)
{
    for (uint32_t k = 0; k < 4; k++) {
        double u = polygon->uv[2 * k], v = polygon->uv[2 * k + 1];
        polygon->uv[2 * k] = u * c + v * s;
        polygon->uv[2 * k + 1] = v * c - u * s;
    }
}

void mv_polygon_rotate_bound(uint32_t polygon, MvRotateBound* user)
{
    MvIsland* record = user->record;
    MvPolygon* record_polygon = &user->polygons[polygon];
    mv_polygon_uv_turn(record_polygon, record->dir_cos, record->dir_sin);
    for (uint32_t k = 0; k < 4; k++) {
        double u = record_polygon->uv[2 * k], v = record_polygon->uv[2 * k + 1];
        if (u < record->min_u)
            record->min_u = u;
        if (u > record->size_u)
            record->size_u = u;
        if (v < record->min_v)
            record->min_v = v;
        if (v > record->size_v)
            record->size_v = v;
    }
    record->polygon_area += user->areas[polygon];
}

bool mv_polygon_rotate_bound_cb(const MvMesh*, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                                void* user)
{
    mv_polygon_rotate_bound(polygon, static_cast<MvRotateBound*>(user));
    return true;
}

void mv_island_start_corners(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                             MvIsland* records, uint32_t island_count)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = 0; c < total; c++) {
        if (links[c] != MV_LINK_OPEN)
            continue;
        int32_t id = polygons[mv_corner_polygon(mesh, c)].island;
        if (id <= 0 || (uint32_t)id >= island_count)
            continue;
        MvIsland* record = &records[id];
        if (record->start_corner == MV_LINK_OPEN ||
            corner_uv(mesh, polygons, record->start_corner)[0] > corner_uv(mesh, polygons, c)[0])
            record->start_corner = c;
    }
}

MvIsland* mv_island_records_build(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                                  uint32_t* island_count, const MvIslandAdjacency* adjacency)
{
    const uint32_t count = island_id_count(mesh, polygons);
    *island_count = count;
    CScratch<MvIsland> records(count);
    // Every record, record 0 included, starts from one defined state; the
    // packer's own field too, so that no reader ever meets stale memory.
    for (uint32_t i = 0; i < count; i++) {
        MvIsland& r = records[i];
        r.min_u = r.min_v = 1e7;
        r.dir_cos = 1.0;
        r.dir_sin = 0.0;
        r.size_u = r.size_v = -1e7;
        r.placed_u = r.placed_v = 0.0;
        r.valid = false;
        r.box_area = 0.0;
        r.aspect = 1.0;
        r.polygon_area = 0.0;
        r.start_corner = MV_LINK_OPEN;
        r.packing_state = 0;
        r.inner_gap = 0.0;
    }
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    mv_island_start_corners(mesh, polygons, links, records.get(), count);

    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id <= 0)
            continue; // island 0 holds set-aside clones, never a real island
        MvIsland& r = records[id];
        r.polygon_area += areas[p];
        for (uint32_t k = 0; k < 4; k++) {
            double u = polygons[p].uv[2 * k], v = polygons[p].uv[2 * k + 1];
            if (u < r.min_u)
                r.min_u = u;
            if (u > r.size_u)
                r.size_u = u;
            if (v < r.min_v)
                r.min_v = v;
            if (v > r.size_v)
                r.size_v = v;
        }
    }
    for (uint32_t i = 1; i < count; i++) {
        MvIsland& r = records[i];
        if (r.start_corner == MV_LINK_OPEN)
            continue;
        r.valid = true;
        r.size_u -= r.min_u;
        r.size_v -= r.min_v;
        r.box_area = r.size_u * r.size_v;
        r.aspect = r.size_u / r.size_v;
    }
    return records.release();
}

void mv_island_orient(MvIsland* record, const MvMesh* mesh, MvPolygon* polygons,
                      const double* areas, MvOutlineNode* nodes, uint32_t capacity,
                      uint32_t start_corner, MvLinks links)
{
    if (start_corner >= mv_corner_total(mesh))
        return;
    uint32_t count = mv_island_outline_build(mesh, polygons, nodes, capacity, start_corner, links);
    record->start_corner = start_corner;
    record->min_u = record->min_v = 1e9;
    record->size_u = record->size_v = -1e9;
    record->dir_cos = 1.0;
    record->dir_sin = 0.0;
    record->polygon_area = 0.0;
    record->valid = true;

    double dir[2] = {1.0, 0.0};
    double box[4] = {1e17, 1e17, 1e17, 1e17};
    double limit = 1e12;
    if (mv_outline_dominant_axis(nodes, count, dir, box))
        limit = box_area(box) * 0.006;

    // A soft island not yet laid out is turned only when that shrinks its
    // box clearly below the box it has now.
    const uint32_t start_polygon = mv_corner_polygon(mesh, start_corner);
    const bool soft = polygons[start_polygon].polygon_class == MvPolygonClass::soft;
    double upright = 0.0;
    if (soft && count > 0) {
        const double axis[2] = {1.0, 0.0};
        double aligned[4];
        mv_outline_bounds_along(nodes, count, axis, aligned);
        upright = box_area(aligned);
    }
    MvOutlineNode* hull = count > 0 ? mv_outline_convex_hull(nodes, &count) : nullptr;
    mv_outline_min_area_rect(hull, count, dir, box, limit);
    if (soft && box_area(box) * 1.2 > upright) {
        dir[0] = 1.0;
        dir[1] = 0.0;
    }
    record->dir_cos = dir[0];
    record->dir_sin = dir[1];

    MvRotateBound grow = {record, polygons, areas};
    mv_polygon_rotate_bound(start_polygon, &grow);
    mv_flood_fill(mesh, polygons, links, start_polygon, mv_polygon_rotate_bound_cb, &grow);

    record->dir_cos = 1.0;
    record->dir_sin = 0.0;
    record->size_u -= record->min_u;
    record->size_v -= record->min_v;
    record->box_area = record->size_u * record->size_v;
    record->aspect = record->size_u / record->size_v;
    record->placed_u = record->placed_v = 0.0;
}

bool mv_island_orientation_score(const MvMesh* mesh, const MvPolygon* polygons,
                                 const double* lengths, MvLinks links,
                                 const MvEdgeClass* edge_classes, const uint32_t* list,
                                 uint32_t list_count, MvOutlineNode* nodes, uint32_t capacity,
                                 double dir[2], double* area_out)
{
    dir[0] = 1.0;
    dir[1] = 0.0;
    if (list_count == 0) {
        if (area_out != nullptr)
            *area_out = kNoBorderArea;
        return false;
    }
    const MvPolygonClass seed = polygons[list[0]].polygon_class;
    if (seed == MvPolygonClass::tube) {
        if (area_out != nullptr)
            *area_out = listed_uv_box_area(polygons, list, list_count);
        return false;
    }

    // The weight is the bar for turning: the box along a hull edge must be
    // smaller than the upright box divided by it.
    double weight = 1.0;
    bool may_turn = true;
    if ((seed >= MvPolygonClass::soft && seed <= MvPolygonClass::seam_cap) ||
        seed == MvPolygonClass::smooth) {
        weight = soft_weight(mesh, polygons, links, edge_classes, list, list_count);
    } else {
        double border = 0.0, aligned = 0.0;
        for (uint32_t i = 0; i < list_count; i++) {
            const uint32_t polygon = list[i];
            const MvPolygonClass polygon_class = polygons[polygon].polygon_class;
            if (polygon_class == MvPolygonClass::strip) {
                if (area_out != nullptr)
                    *area_out = listed_uv_box_area(polygons, list, list_count);
                return false;
            }
            if (polygon_class == MvPolygonClass::rectangle) {
                weight = 8.0;
                break;
            }
            if (polygon_class == MvPolygonClass::plane)
                weight = 2.0;
            const uint32_t first = mv_polygon_first_corner(mesh, polygon);
            const uint32_t corners = mv_polygon_corner_count(mesh, polygon);
            const double* uv = polygons[polygon].uv;
            for (uint32_t k = 0; k < corners; k++) {
                if (links[first + k] != MV_LINK_OPEN)
                    continue;
                const double length = lengths[first + k];
                const uint32_t n = (k + 1) % corners;
                if (std::fabs(uv[2 * n] - uv[2 * k]) > 0.99 * length ||
                    std::fabs(uv[2 * n + 1] - uv[2 * k + 1]) > 0.99 * length)
                    aligned += length;
                border += length;
            }
        }
        // A border already along the axes raises the bar up to elevenfold.
        // Without border length the factor is 0 / 0: the island keeps its frame.
        if (border > 0)
            weight *= 1.1 * border / (1.1 * border - aligned);
        else
            may_turn = false;
    }

    // Start at the border corner with the greatest u.
    uint32_t start = MV_LINK_OPEN;
    double start_u = 0.0;
    for (uint32_t i = 0; i < list_count; i++) {
        const uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        const uint32_t corners = mv_polygon_corner_count(mesh, list[i]);
        for (uint32_t k = 0; k < corners; k++) {
            if (links[first + k] != MV_LINK_OPEN)
                continue;
            const double u = polygons[list[i]].uv[2 * k];
            if (start == MV_LINK_OPEN || u > start_u) {
                start = first + k;
                start_u = u;
            }
        }
    }
    if (start == MV_LINK_OPEN) {
        if (area_out != nullptr)
            *area_out = kNoBorderArea;
        return false;
    }

    uint32_t count = mv_island_outline_build(mesh, polygons, nodes, capacity, start, links);
    if (count == 0) {
        // The border does not close: measure the island as it lies.
        if (area_out != nullptr)
            *area_out = listed_uv_box_area(polygons, list, list_count);
        return false;
    }
    MvOutlineNode* hull = mv_outline_convex_hull(nodes, &count);
    double box[4];
    mv_outline_bounds_along(hull, count, dir, box);
    double limit = box_area(box);
    if (area_out != nullptr)
        *area_out = limit;
    if (!may_turn)
        return false;
    limit /= weight;

    bool turn = false;
    const MvOutlineNode* p = hull;
    for (uint32_t i = 0; i < count; i++, p = p->next) {
        double d[2];
        if (!mv_uv_unit_direction(p->u, p->v, p->next->u, p->next->v, d))
            continue;
        mv_outline_bounds_along(hull, count, d, box);
        double area = box_area(box);
        if (area < limit) {
            dir[0] = d[0];
            dir[1] = d[1];
            if (area_out != nullptr)
                *area_out = area;
            limit = area;
            turn = true;
        }
    }
    return turn;
}

void mv_bounding_box_stage(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes)
{
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t islands = island_id_count(mesh, polygons);
    const uint32_t capacity = mv_outline_island_capacity(mesh);
    CScratch<MvOutlineNode> nodes(capacity);
    CScratch<uint32_t> room(polygon_count);
    CScratch<uint8_t> seen(islands, 0);

    for (uint32_t p = 0; p < polygon_count; p++) {
        const int32_t id = polygons[p].island;
        if (id <= 0 || seen[(uint32_t)id])
            continue; // no island, or the set-aside clones of island 0
        seen[(uint32_t)id] = 1;
        MvPolygonList list = {room.get(), 1};
        room[0] = p;
        mv_flood_fill(mesh, polygons, links, p, mv_flood_collect, &list);
        double dir[2];
        if (!mv_island_orientation_score(mesh, polygons, lengths, links, edge_classes,
                                         list.polygons, list.count, nodes.get(), capacity, dir,
                                         nullptr))
            continue;
        for (uint32_t i = 0; i < list.count; i++)
            mv_polygon_uv_turn(&polygons[list.polygons[i]], dir[0], dir[1]);
    }
}

// Unit vector from a to b; false for a zero-length or non-finite edge, whose
// direction would be NaN.
bool mv_uv_unit_direction(double au, double av, double bu, double bv, double out[2])
{
    double du = bu - au, dv = bv - av;
    double length = std::sqrt(du * du + dv * dv);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    out[0] = du / length;
    out[1] = dv / length;
    return true;
}
