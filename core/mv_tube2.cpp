// TUBES: finds the tube-shaped parts of the free soft surface (limbs, pipes,
// handles, fingers), cuts them into sections at rings of edges that run round
// them, and unrolls every long chain of sections as a cylinder. Steps:
//   1  rings: border loops, closed strips of quads and straight closed edge
//      lines (core/mv_tube_ring2.cpp);
//   2  segments: the pieces of the surface between rings (one ring: a cap,
//      two: a tube section, more: a junction);
//   3  pruning: rings that do not separate two segments, and short stubby
//      branches at junctions, are dropped (state 4) and the segments built
//      again;
//   4  classification: ring states mark tube ends (kind + 5) and section
//      divides (kind + 10) from the shapes on either side; a cap only ends a
//      tube when the chain behind it gathers enough surface; chains of
//      sections longer than their mean ring perimeter are marked, and every
//      ring of state 5 or more is cut into the stage copy;
//   5  edge classes of the ring edges that stay linked are reset to 0 (the
//      rule would give 12 to tube ends and 11 to section divides, but those
//      rings are cut by now and are not reached). The cut ring edges keep
//      their classes on purpose: marking them 12 or 11 as well (through the
//      links as they were before the cut) was tried: the later stages then
//      laid out the coarse spot control mesh with L2 stretch 3.3 instead of
//      2.2. The seam search and hole filling see the cut as a border anyway;
//   6  unroll (core/mv_tube_unwrap.cpp);
//   7  clean-up: temporary island marks cleared, links between different
//      islands cut.
// Ring states: 0, 1, 2 the kinds; 4 dropped; 5 to 7 tube ends; 10 to 12
// section divides; the state modulo 5 is the kind.
// The stage works on the stage copy and leaves the island adjacency and the
// mesh's own links alone; when it returns no stage-copy link joins polygons
// of different islands and no polygon carries a temporary mark. Islands
// made before it are never touched.
#include "mv_internal.h"

#include <cmath>
#include <initializer_list>

namespace {

// Chain walks stop after this many rings.
constexpr uint32_t kChainSteps = 1024;
// A stub at a junction is short and fat when its mean radius squared
// exceeds this share of its area.
constexpr double kStubShare = 0.05;

bool valid(uint32_t segment, uint32_t segment_count)
{
    return segment < segment_count;
}

// The side of the ring that is not segment.
uint32_t other_side(const MvTubeRing& ring, uint32_t segment)
{
    return ring.side_a == segment ? ring.side_b : ring.side_a;
}

// The ring of a two-ring segment that is not ring.
uint32_t other_ring(const MvTubeSegment& segment, uint32_t ring)
{
    return segment.rings[0] == ring ? segment.rings[1] : segment.rings[0];
}

double distance(const double a[3], const double b[3])
{
    double d[3];
    mv_sub3(d, a, b);
    return std::sqrt(mv_dot3(d, d));
}

// Removes the entry at position i; the last entry takes its place.
void list_remove_at(MvTubeSegment& segment, uint32_t i)
{
    segment.ring_count--;
    segment.rings[i] = segment.rings[segment.ring_count];
}

void list_remove(MvTubeSegment& segment, uint32_t ring)
{
    for (uint32_t i = 0; i < segment.ring_count; i++)
        if (segment.rings[i] == ring) {
            list_remove_at(segment, i);
            return;
        }
}

// Does not separate two segments.
bool one_sided(const MvTubeRing& ring)
{
    return ring.state != MV_TUBE_RING_BORDER &&
           (ring.side_b == MV_LINK_OPEN || ring.side_b == ring.side_a);
}

struct SegmentBuild {
    const double* areas;
    MvTubeSegment* segments;
    uint32_t segment;
    const uint32_t* corner_ring;
    uint32_t* segment_of_polygon;
    uint32_t* store;
    uint64_t store_room;
    uint64_t store_used; // entries of the segments before this one
};

// Lists the rings of the polygon's corners in the current segment, each once,
// as far as the store has room.
void segment_add_polygon(const MvMesh* mesh, SegmentBuild* build, uint32_t polygon)
{
    MvTubeSegment& s = build->segments[build->segment];
    build->segment_of_polygon[polygon] = build->segment;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++) {
        uint32_t r = build->corner_ring[c];
        if (r == MV_LINK_OPEN)
            continue;
        bool listed = false;
        for (uint32_t i = 0; i < s.ring_count && !listed; i++)
            listed = s.rings[i] == r;
        if (listed || build->store_used + s.ring_count >= build->store_room)
            continue;
        s.rings[s.ring_count++] = r;
    }
}

bool segment_flood(const MvMesh* mesh, MvPolygon*, uint32_t corner, uint32_t polygon, uint32_t,
                   void* user)
{
    SegmentBuild* build = static_cast<SegmentBuild*>(user);
    if (build->corner_ring[corner] != MV_LINK_OPEN ||
        build->segment_of_polygon[polygon] != MV_LINK_OPEN)
        return false;
    build->segments[build->segment].area += build->areas[polygon];
    segment_add_polygon(mesh, build, polygon);
    return true;
}

// Cap check, chain measure and drop walk all follow a chain of two-ring
// segments; each bounds its walk by the segment count.
void chain_reset(const MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                 uint32_t segment, uint32_t ring)
{
    rings[ring].state %= 5;
    uint32_t t = other_side(rings[ring], segment);
    for (uint32_t step = 0; step < segment_count && valid(t, segment_count) &&
                            segments[t].ring_count == 2;
         step++) {
        ring = other_ring(segments[t], ring);
        rings[ring].state %= 5;
        t = other_side(rings[ring], t);
    }
}

// Walks from ring through the tube section side and on through tube
// sections; answers the last section and the ring at the far end, or false
// when the walk does not end within the segment count.
bool chain_follow(const MvTubeSegment* segments, uint32_t segment_count, const MvTubeRing* rings,
                  uint32_t ring, uint32_t side, double* length, double* perimeter_sum,
                  uint32_t* ring_total, uint32_t* far_ring)
{
    uint32_t t = side;
    *perimeter_sum = rings[ring].perimeter;
    *ring_total = 1;
    *length = 0;
    for (uint32_t step = 0; step < segment_count; step++) {
        uint32_t next = other_ring(segments[t], ring);
        *length += distance(rings[ring].centre, rings[next].centre);
        *perimeter_sum += rings[next].perimeter;
        *ring_total += 1;
        ring = next;
        uint32_t u = other_side(rings[ring], t);
        if (!valid(u, segment_count) || segments[u].ring_count != 2 || u == t) {
            *far_ring = ring;
            return true;
        }
        t = u;
    }
    return false;
}

using RingTry = bool (*)(const MvMesh*, const double*, const double*, const MvEdgeClass*,
                        const MvStageAdjacency*, uint32_t, MvTubeRingSet*, uint32_t);

// Tries the first k candidates of order (shortest first) as rings from
// ring_count on, frees order and answers the new ring count.
uint32_t rings_try(const MvMesh* mesh, const double* lengths, const double* normals,
                   const MvEdgeClass* edge_classes, const MvStageAdjacency* links,
                   MvTubeRingSet* set, uint32_t* order, uint32_t k, uint32_t ring_count,
                   RingTry make)
{
    if (order == nullptr)
        return ring_count;
    for (uint32_t i = 0; i < k; i++)
        if (make(mesh, lengths, normals, edge_classes, links, order[i], set, ring_count))
            ring_count++;
    c_mem_free(order, __FILE__, __LINE__);
    return ring_count;
}

} // namespace

uint32_t mv_tube_segments_build(const MvMesh* mesh, const double* areas, MvLinks links,
                                MvTubeSegment* segments, MvTubeRing* rings,
                                uint32_t ring_count, const uint32_t* corner_ring,
                                uint32_t* store, uint64_t store_room,
                                uint32_t* segment_of_polygon)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++)
        segment_of_polygon[p] = MV_LINK_OPEN;
    for (uint32_t r = 0; r < ring_count; r++)
        rings[r].side_a = rings[r].side_b = MV_LINK_OPEN;
    SegmentBuild build{areas, segments, 0, corner_ring, segment_of_polygon, store, store_room, 0};
    for (uint32_t c = 0; c < total; c++) {
        if (corner_ring[c] == MV_LINK_OPEN)
            continue;
        uint32_t p = mv_corner_polygon(mesh, c);
        if (segment_of_polygon[p] != MV_LINK_OPEN)
            continue;
        MvTubeSegment& s = segments[build.segment];
        s.rings = store + build.store_used;
        s.ring_count = 0;
        s.seed = p;
        s.area = areas[p];
        s.long_chain = 0;
        segment_add_polygon(mesh, &build, p);
        mv_flood_fill(mesh, nullptr, links, p, segment_flood, &build);
        build.store_used += s.ring_count;
        build.segment++;
    }
    for (uint32_t j = 0; j < build.segment; j++)
        for (uint32_t i = 0; i < segments[j].ring_count; i++) {
            MvTubeRing& r = rings[segments[j].rings[i]];
            if (r.side_a == MV_LINK_OPEN)
                r.side_a = j;
            else if (r.side_b == MV_LINK_OPEN)
                r.side_b = j;
        }
    return build.segment;
}

uint32_t mv_tube_chain_walk(const MvTubeSegment* segments, uint32_t segment_count,
                            const MvTubeRing* rings, uint32_t ring, uint32_t segment,
                            double* area, double* mean_radius, double* length)
{
    uint32_t t = other_side(rings[ring], segment);
    uint32_t count = 1;
    double radius = rings[ring].radius;
    while (valid(t, segment_count) && segments[t].ring_count == 2 && count < kChainSteps) {
        *area += segments[t].area;
        uint32_t next = other_ring(segments[t], ring);
        *length += distance(rings[next].centre, rings[ring].centre);
        count++;
        radius += rings[next].radius;
        t = other_side(rings[next], t);
        ring = next;
        if (t == segment)
            break;
    }
    *mean_radius = radius / count;
    return t;
}

void mv_tube_segment_drop_ring(MvTubeSegment* segments, uint32_t segment_count,
                               MvTubeRing* rings, uint32_t ring, uint32_t segment)
{
    const uint32_t first = ring;
    list_remove(segments[segment], ring);
    rings[ring].state = MV_TUBE_DROPPED;
    uint32_t t = other_side(rings[ring], segment);
    for (uint32_t step = 0; valid(t, segment_count) && segments[t].ring_count == 2 &&
                            step < segment_count;
         step++) {
        uint32_t next = other_ring(segments[t], ring);
        if (next == first)
            break;
        ring = next;
        rings[ring].state = MV_TUBE_DROPPED;
        t = other_side(rings[ring], t);
        if (t == segment)
            break;
    }
    if (valid(t, segment_count) && segments[t].ring_count > 0)
        list_remove(segments[t], ring);
}

void mv_tube_segments_prune(MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                            uint32_t ring_count)
{
    for (uint32_t s = 0; s < segment_count; s++) {
        MvTubeSegment& segment = segments[s];
        for (uint32_t i = 0; i < segment.ring_count;) {
            MvTubeRing& r = rings[segment.rings[i]];
            if (one_sided(r)) {
                r.state = MV_TUBE_DROPPED;
                list_remove_at(segment, i);
            } else {
                i++;
            }
        }
    }
    for (uint32_t r = 0; r < ring_count; r++)
        if (one_sided(rings[r]))
            rings[r].state = MV_TUBE_DROPPED;
    // Short fat branches at junctions are bumps, not tubes.
    for (uint32_t s = 0; s < segment_count; s++) {
        MvTubeSegment& junction = segments[s];
        // Down to two rings a junction is a section, whose rings say where
        // the tube runs on: no stubs to look for there.
        for (uint32_t i = 0; junction.ring_count > 2 && i < junction.ring_count;) {
            uint32_t r = junction.rings[i];
            if (rings[r].state == MV_TUBE_RING_BORDER || rings[r].state == MV_TUBE_DROPPED) {
                i++;
                continue;
            }
            double area = 0, radius = 0, length = 0;
            uint32_t t = mv_tube_chain_walk(segments, segment_count, rings, r, s, &area, &radius,
                                            &length);
            if (valid(t, segment_count) && segments[t].ring_count == 1 &&
                radius * radius > (area + segments[t].area) * kStubShare) {
                mv_tube_segment_drop_ring(segments, segment_count, rings, r, s);
                continue; // the same position holds another ring now
            }
            i++;
        }
    }
}

void mv_tube_cap_check(const MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                       uint32_t segment, uint32_t ring)
{
    const uint32_t start = ring;
    double area = segments[segment].area;
    uint32_t t = other_side(rings[ring], segment);
    for (uint32_t step = 0; step < segment_count && valid(t, segment_count) &&
                            segments[t].ring_count == 2;
         step++) {
        area += segments[t].area;
        ring = other_ring(segments[t], ring);
        if (4 * area > rings[ring].perimeter * rings[ring].perimeter)
            return; // enough surface behind the cap: a real tube end
        t = other_side(rings[ring], t);
    }
    chain_reset(segments, segment_count, rings, segment, start);
}

void mv_tube_chains_check(MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                          uint32_t ring_count)
{
    for (uint32_t s = 0; s < segment_count; s++)
        segments[s].long_chain = 0;
    for (uint32_t i = 0; i < ring_count; i++) {
        if (rings[i].state < MV_TUBE_END)
            continue;
        for (uint32_t side : {rings[i].side_a, rings[i].side_b}) {
            if (!valid(side, segment_count) || segments[side].ring_count != 2)
                continue;
            double length = 0, perimeters = 0;
            uint32_t k = 0, far = 0;
            if (!chain_follow(segments, segment_count, rings, i, side, &length, &perimeters, &k,
                              &far))
                continue;
            if (!(length / (perimeters / k) > 1))
                continue;
            // Mark the chain walked again the same way.
            uint32_t t = side, ring = i;
            for (uint32_t step = 0; step < segment_count; step++) {
                segments[t].long_chain = 1;
                ring = other_ring(segments[t], ring);
                uint32_t u = other_side(rings[ring], t);
                if (!valid(u, segment_count) || segments[u].ring_count != 2 || u == t)
                    break;
                t = u;
            }
            if (rings[far].state < MV_TUBE_END)
                rings[far].state += MV_TUBE_DIVIDE;
        }
    }
}

void mv_tube_classify_segments(const MvMesh* mesh, MvStageAdjacency* links,
                               MvTubeSegment* segments, uint32_t segment_count,
                               MvTubeRing* rings, uint32_t ring_count,
                               const uint32_t* corner_ring)
{
    for (uint32_t s = 0; s < segment_count; s++) {
        MvTubeSegment& segment = segments[s];
        if (segment.ring_count == 1) {
            MvTubeRing& r = rings[segment.rings[0]];
            if (r.state < MV_TUBE_END && r.perimeter * r.perimeter > 4 * segment.area)
                r.state += MV_TUBE_END;
        } else if (segment.ring_count == 2) {
            MvTubeRing& a = rings[segment.rings[0]];
            MvTubeRing& b = rings[segment.rings[1]];
            double d = distance(a.centre, b.centre);
            double p = a.perimeter + b.perimeter;
            // Too much surface for a cylinder this short, or a sudden change
            // of girth: the section divides the tube.
            if ((segment.area > p * d && d < 0.1 * p) || b.perimeter < 0.5 * a.perimeter ||
                a.perimeter < 0.5 * b.perimeter) {
                a.state = a.state % 5 + MV_TUBE_DIVIDE;
                b.state = b.state % 5 + MV_TUBE_DIVIDE;
            }
        } else if (segment.ring_count > 2) {
            uint32_t largest = segment.rings[0];
            for (uint32_t i = 1; i < segment.ring_count; i++)
                if (rings[segment.rings[i]].perimeter > rings[largest].perimeter)
                    largest = segment.rings[i];
            double pm = rings[largest].perimeter;
            double limit = segment.area > 2 * pm * pm ? 1e11 : 0.75 * pm;
            for (uint32_t i = 0; i < segment.ring_count; i++) {
                MvTubeRing& r = rings[segment.rings[i]];
                if (r.state < MV_TUBE_END && r.perimeter < limit)
                    r.state += MV_TUBE_END;
            }
        }
    }
    for (uint32_t s = 0; s < segment_count; s++)
        if (segments[s].ring_count == 1)
            mv_tube_cap_check(segments, segment_count, rings, s, segments[s].rings[0]);
    mv_tube_chains_check(segments, segment_count, rings, ring_count);
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t r = corner_ring[c];
        if (r < ring_count && rings[r].state >= MV_TUBE_END)
            links[c] = MV_LINK_OPEN;
    }
    for (uint32_t r = 0; r < ring_count; r++)
        if (rings[r].state == MV_TUBE_RING_BORDER)
            rings[r].state = MV_TUBE_END;
}

void mv_tube2_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                  const double* areas, const double* normals, const double* positions,
                  const double* angles, MvIslandAdjacency* adjacency,
                  MvStageAdjacency* stage_adjacency, MvEdgeClass* edge_classes,
                  uint32_t* island_counter)
{
    if (adjacency == nullptr || stage_adjacency == nullptr || edge_classes == nullptr)
        return;
    // The run reads the positions it is given through a view of the mesh.
    MvMesh view = *mesh;
    view.vertex = const_cast<double*>(positions);
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t capacity = mesh->quad_corners / 4 + mesh->triangle_corners / 4;

    CScratch<MvTubeRing> rings(capacity);
    CScratch<uint32_t> corner_ring(total, MV_LINK_OPEN);
    CScratch<uint32_t> scratch(total);
    CScratch<uint32_t> visit(total);
    uint32_t ring_count = 0;
    {
        CScratch<uint8_t> marks(mesh->vertex_count, uint8_t{0});
        MvTubeRingSet set{rings.get(), capacity, corner_ring.get(), marks.get(), scratch.get()};
        ring_count = mv_tube_rings_from_borders(&view, polygons, lengths, normals, edge_classes,
                                                adjacency, stage_adjacency, &set);
        uint32_t k = 0;
        uint32_t* order =
            mv_tube_ring2_find_loops(&view, polygons, visit.get(), adjacency, lengths, &k);
        ring_count = rings_try(&view, lengths, normals, edge_classes, stage_adjacency, &set,
                               order, k, ring_count, mv_tube_ring_from_quad_loop);
        CScratch<uint32_t> line_lengths(total);
        order = mv_tube_edge_lines_find(&view, polygons, visit.get(), adjacency,
                                        line_lengths.get(), &k);
        ring_count = rings_try(&view, lengths, normals, edge_classes, stage_adjacency, &set,
                               order, k, ring_count, mv_tube_ring_from_edge_line);
    }

    uint32_t segment_count = 0;
    if (ring_count > 0) {
        CScratch<MvTubeSegment> segments(polygon_count);
        uint64_t store_room = (uint64_t)MV_TUBE_RINGS_PER_RING * ring_count;
        CScratch<uint32_t> store(store_room);
        CScratch<uint32_t> segment_of_polygon(polygon_count);
        segment_count = mv_tube_segments_build(&view, areas, stage_adjacency, segments.get(),
                                               rings.get(), ring_count, corner_ring.get(),
                                               store.get(), store_room,
                                               segment_of_polygon.get());
        mv_tube_segments_prune(segments.get(), segment_count, rings.get(), ring_count);
        for (uint32_t c = 0; c < total; c++)
            if (corner_ring[c] != MV_LINK_OPEN && rings[corner_ring[c]].state == MV_TUBE_DROPPED)
                corner_ring[c] = MV_LINK_OPEN;
        segment_count = mv_tube_segments_build(&view, areas, stage_adjacency, segments.get(),
                                               rings.get(), ring_count, corner_ring.get(),
                                               store.get(), store_room,
                                               segment_of_polygon.get());
        mv_tube_classify_segments(&view, stage_adjacency, segments.get(), segment_count,
                                  rings.get(), ring_count, corner_ring.get());
        for (uint32_t c = 0; c < total; c++) {
            uint32_t r = corner_ring[c];
            uint32_t d = stage_adjacency[c];
            if (r == MV_LINK_OPEN || d >= total)
                continue;
            int32_t state = rings[r].state;
            MvEdgeClass k = state >= MV_TUBE_DIVIDE ? MvEdgeClass::tube_ring_late
                            : state >= MV_TUBE_END  ? MvEdgeClass::tube_ring
                                                    : MvEdgeClass::plain;
            edge_classes[c] = k;
            edge_classes[d] = k;
        }

        MvSeamContext context{};
        mv_seam_connect_init(&view, &context, lengths, edge_classes);
        mv_tube_unroll_run(&view, polygons, &context, lengths, normals, angles, edge_classes,
                           stage_adjacency, segments.get(), segment_count, rings.get(),
                           segment_of_polygon.get(), island_counter);
        mv_seam_connect_free(&context);
    }

    for (uint32_t p = 0; p < polygon_count; p++)
        if ((uint32_t)polygons[p].island > *island_counter)
            polygons[p].island = MV_ISLAND_NONE;
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = stage_adjacency[c];
        if (d >= c) // open links too
            continue;
        int32_t a = polygons[mv_corner_polygon(mesh, c)].island;
        int32_t b = polygons[mv_corner_polygon(mesh, d)].island;
        if (a != b)
            mv_link_cut(stage_adjacency, total, c);
    }
}
