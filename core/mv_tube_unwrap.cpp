// TUBES, unrolling: every chain of tube sections that the classification
// marked long, between two cut rings (tube ends or section divides), is laid
// out as an unrolled cylinder. The chain is walked ring by ring; each ring
// gives a cylinder frame (centre, axis pointing back along the chain, a
// tangent carried from frame to frame so that the chain does not twist), and
// every vertex of a section is straightened by blending the two frames of its
// section by its distances from their planes. One seam is cut along the chain
// with the seam search, between the open rings at its ends; then each polygon
// is projected to (angle round the axis x mean radius, distance along the
// tube), its angles unwrapped next to those of the polygon the flood came
// from, so that the angle jumps by a full turn only across the seam. A chain
// becomes one island of class 10 when one connected piece of consistently
// wound polygons (counter-clockwise, or all mirrored) holds more than 99 % of
// it and no two neighbours disagree on a shared edge; the rest goes back to
// the free surface, cut off from the island. A chain that fails keeps island
// -1 (its seam stays cut); marks -2 and -3 left behind are cleared by
// mv_tube2_run.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653;
constexpr double kTwoPi = 6.283185306;
// A projected edge must match its neighbour's within this share of its length.
constexpr double kEdgeTolerance = 0.01;
// Below this length a tangent has collapsed onto the axis.
constexpr double kTangentMin = 1e-6;

struct Section {
    uint32_t segment;
    const uint32_t* segment_of_polygon;
    uint32_t* polygons;
    uint32_t polygon_count;
    MvTubeFrame previous;
    MvTubeFrame current;
    double* section_vertex;
};

struct Projection {
    double radius;
    const MvStageAdjacency* links;
    uint32_t* polygons;
    uint32_t polygon_count;
    uint32_t straight;
    uint32_t mirrored;
    uint64_t failed; // Q + T when an edge disagrees
};

struct Relabel {
    int32_t find;
    int32_t give;
};

void accumulate_polygon(const MvMesh* mesh, Section* section, uint32_t polygon)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++) {
        uint32_t v = mesh->corner_vertex[c];
        mv_tube_frame_straighten(mv_corner_position(mesh, c), &section->previous,
                                 &section->current, &section->section_vertex[3 * (uint64_t)v]);
    }
}

bool collect(const MvMesh* mesh, MvPolygon*, uint32_t, uint32_t polygon, uint32_t, void* user)
{
    Section* section = static_cast<Section*>(user);
    if (section->segment_of_polygon[polygon] != section->segment)
        return false;
    section->polygons[section->polygon_count++] = polygon;
    accumulate_polygon(mesh, section, polygon);
    return true;
}

// mesh holds the straightened positions.
void project_polygon(const MvMesh* mesh, MvPolygon* polygons, uint32_t polygon, double x,
                     Projection* record)
{
    record->polygons[record->polygon_count++] = polygon;
    MvPolygon& r = polygons[polygon];
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t corners = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t i = 0; i < corners; i++) {
        const double* s = mv_corner_position(mesh, first + i);
        double a = mv_tube_angle_near(std::atan2(s[0], s[1]), x);
        r.uv[2 * i] = a * record->radius;
        r.uv[2 * i + 1] = s[2];
        x = a;
    }
    bool quad = corners == 4;
    if (!quad) {
        r.uv[6] = (r.uv[4] + r.uv[0]) * 0.5;
        r.uv[7] = (r.uv[5] + r.uv[1]) * 0.5;
    }
    if (mv_polygon2d_is_invalid(r.uv, quad) == 1) {
        for (int i = 1; i < 8; i += 2)
            r.uv[i] = -r.uv[i];
        if (mv_polygon2d_is_invalid(r.uv, quad) == 1) {
            record->failed++;
        } else {
            record->mirrored++;
            r.island = MV_ISLAND_MARK2;
        }
    } else {
        record->straight++;
        r.island = MV_ISLAND_MARK;
    }
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = first; c < first + corners; c++) {
        uint32_t d = record->links[c];
        if (d >= total || polygons[mv_corner_polygon(mesh, d)].island != r.island)
            continue;
        // The stage copy only ever drops links of the mesh's own, so d is
        // the corner the mesh links c to.
        if (!mv_uv_edge_matches(mesh, polygons, c, kEdgeTolerance))
            record->failed = total;
    }
}

bool project_flood(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, uint32_t polygon,
                   uint32_t, void* user)
{
    Projection* record = static_cast<Projection*>(user);
    uint32_t d = record->links[corner];
    double x = 0;
    if (d < mv_corner_total(mesh)) {
        const MvPolygon& from = polygons[mv_corner_polygon(mesh, d)];
        x = from.uv[2 * mv_corner_index(mesh, d)] / record->radius;
    }
    project_polygon(mesh, polygons, polygon, x, record);
    return true;
}

bool relabel(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
             void* user)
{
    const Relabel* r = static_cast<const Relabel*>(user);
    MvPolygon& record = polygons[polygon];
    if (record.island != r->find)
        return false;
    if (r->give == MV_ISLAND_NONE) {
        record.polygon_class = MvPolygonClass::soft;
        record.island = MV_ISLAND_NONE;
    } else {
        record.polygon_class = MvPolygonClass::tube;
        record.island = r->give;
    }
    return true;
}

// The coordinate axis least aligned with axis.
void least_aligned_axis(const double axis[3], double out[3])
{
    int best = 0;
    for (int i = 1; i < 3; i++)
        if (std::fabs(axis[i]) < std::fabs(axis[best]))
            best = i;
    out[0] = out[1] = out[2] = 0;
    out[best] = 1;
}

// tangent minus its part along axis, unit length; false when nothing is left.
bool tangent_across(const double axis[3], double tangent[3])
{
    double along = mv_dot3(axis, tangent);
    double t[3] = {tangent[0] - along * axis[0], tangent[1] - along * axis[1],
                   tangent[2] - along * axis[2]};
    double length = std::sqrt(mv_dot3(t, t));
    if (!(length > kTangentMin) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; i++)
        tangent[i] = t[i] / length;
    return true;
}

} // namespace

double mv_tube_angle_near(double angle, double reference)
{
    // fmod rather than a loop of whole turns: a reference that is not
    // finite must not spin it forever.
    double d = angle - reference;
    if (d > kPi || d < -kPi) {
        d = std::fmod(d, kTwoPi);
        if (d > kPi)
            d -= kTwoPi;
        else if (d < -kPi)
            d += kTwoPi;
    }
    return reference + d;
}

void mv_tube_frame_from_ring(MvTubeFrame* frame, const MvTubeRing* ring, MvTubeFrame* previous)
{
    for (int i = 0; i < 3; i++) {
        frame->centre[i] = ring->centre[i];
        frame->axis[i] = ring->axis[i];
    }
    frame->radius = ring->radius;
    if (previous != nullptr) {
        double step[3];
        mv_sub3(step, frame->centre, previous->centre);
        if (mv_dot3(step, frame->axis) > 0)
            for (double& a : frame->axis)
                a = -a;
        if (mv_dot3(previous->axis, frame->axis) < 0)
            for (int i = 0; i < 3; i++) {
                previous->axis[i] = -previous->axis[i];
                previous->tangent[i] = -previous->tangent[i];
            }
        for (int i = 0; i < 3; i++)
            frame->tangent[i] = previous->tangent[i];
        double dr = previous->radius - frame->radius;
        frame->arc = previous->arc + std::sqrt(mv_dot3(step, step) + dr * dr);
    } else {
        frame->tangent[0] = frame->axis[1];
        frame->tangent[1] = frame->axis[2];
        frame->tangent[2] = frame->axis[0];
        frame->arc = 0;
    }
    // An axis along (1, 1, 1) maps onto itself, and a carried tangent can
    // end up along the new axis: then any direction across will do.
    if (!tangent_across(frame->axis, frame->tangent)) {
        least_aligned_axis(frame->axis, frame->tangent);
        tangent_across(frame->axis, frame->tangent);
    }
    mv_cross3(frame->binormal, frame->tangent, frame->axis);
}

void mv_tube_frame_straighten(const double position[3], const MvTubeFrame* f0,
                              const MvTubeFrame* f1, double out[3])
{
    double p0[3], p1[3];
    mv_sub3(p0, position, f0->centre);
    mv_sub3(p1, position, f1->centre);
    double d = mv_dot3(p0, f0->axis);
    double e = -d;
    double f = mv_dot3(p1, f1->axis);
    double w0, w1;
    if (e >= 0) {
        w1 = e;
        w0 = std::fmax(f, 0.0);
    } else if (f < 0) {
        w1 = w0 = 0.5;
    } else {
        w1 = 0;
        w0 = f;
    }
    // A vertex in the previous ring's plane and not behind the current one
    // has no blend: it takes the previous frame.
    if (!(w0 + w1 > 0)) {
        w0 = 1;
        w1 = 0;
    }
    double sum = w0 + w1;
    out[0] = (mv_dot3(p1, f1->tangent) * w1 + mv_dot3(p0, f0->tangent) * w0) / sum;
    out[1] = (mv_dot3(p1, f1->binormal) * w1 + mv_dot3(p0, f0->binormal) * w0) / sum;
    out[2] = ((f1->arc - f) * w1 + (f0->arc - d) * w0) / sum;
}

bool mv_tube_unwrap_section(const MvMesh* mesh, MvStageAdjacency* links, MvPolygon* polygons,
                            const double* section_vertices, uint32_t seed,
                            uint32_t* island_counter, double radius, uint32_t* list)
{
    const uint32_t total = mv_corner_total(mesh);
    MvMesh straight = *mesh;
    straight.vertex = const_cast<double*>(section_vertices);
    Projection record{radius, links, list, 0, 0, 0, 0};
    project_polygon(&straight, polygons, seed, 0.0, &record);
    mv_flood_fill(&straight, polygons, links, seed, project_flood, &record);

    // Counts in signed 64 bits: failed may be Q + T, and ten times that
    // must not wrap.
    const int64_t n = record.polygon_count;
    const int64_t failed = (int64_t)record.failed;
    for (int pass = 0; pass < 2; pass++) {
        int32_t mark = pass == 0 ? MV_ISLAND_MARK : MV_ISLAND_MARK2;
        int64_t other = pass == 0 ? record.mirrored : record.straight;
        if (!((other + failed) * 10 < n))
            continue;
        for (int64_t i = 0; i < n; i++) {
            uint32_t p = list[i];
            if (polygons[p].island != mark)
                continue;
            int32_t island = (int32_t)*island_counter;
            polygons[p].island = island;
            Relabel give{mark, island};
            int64_t e = mv_flood_fill(mesh, polygons, links, p, relabel, &give);
            if ((n - e) * 100 < n) {
                polygons[p].polygon_class = MvPolygonClass::tube;
                if (e != n)
                    for (int64_t j = 0; j < n; j++) {
                        uint32_t q = list[j];
                        if (polygons[q].island == island)
                            continue;
                        polygons[q].island = MV_ISLAND_NONE;
                        uint32_t first = mv_polygon_first_corner(mesh, q);
                        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, q);
                             c++) {
                            uint32_t d = links[c];
                            if (d < total && polygons[mv_corner_polygon(mesh, d)].island == island)
                                mv_link_cut(links, total, c);
                        }
                    }
                *island_counter = (uint32_t)island + 1;
                return true;
            }
            polygons[p].island = MV_ISLAND_NONE;
            polygons[p].polygon_class = MvPolygonClass::soft;
            Relabel undo{island, MV_ISLAND_NONE};
            mv_flood_fill(mesh, polygons, links, p, relabel, &undo);
            if ((e + failed) * 10 > n)
                return false;
        }
    }
    for (int64_t i = 0; i < n; i++)
        polygons[list[i]].island = MV_ISLAND_NONE;
    return false;
}

void mv_tube_unroll_run(const MvMesh* mesh, MvPolygon* polygons, MvSeamContext* context,
                        const double* lengths, const double* normals, const double* angles,
                        MvEdgeClass* edge_classes, MvStageAdjacency* links,
                        MvTubeSegment* segments, uint32_t segment_count, const MvTubeRing* rings,
                        const uint32_t* segment_of_polygon, uint32_t* island_counter)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    CScratch<double> section_vertex(3 * (uint64_t)mesh->vertex_count);
    for (uint64_t i = 0; i < 3 * (uint64_t)mesh->vertex_count; i++)
        section_vertex[i] = mesh->vertex[i];
    CScratch<uint32_t> list(polygon_count);
    for (uint32_t s = 0; s < segment_count; s++) {
        const MvTubeSegment& start = segments[s];
        if (start.long_chain == 0 || start.ring_count != 2 ||
            (rings[start.rings[0]].state < MV_TUBE_END &&
             rings[start.rings[1]].state < MV_TUBE_END))
            continue;
        uint32_t r = rings[start.rings[0]].state >= MV_TUBE_END ? start.rings[0] : start.rings[1];
        Section section{};
        section.segment_of_polygon = segment_of_polygon;
        section.polygons = list.get();
        section.section_vertex = section_vertex.get();
        mv_tube_frame_from_ring(&section.current, &rings[r], nullptr);
        double radius_sum = rings[r].radius;
        uint32_t rings_summed = 1;
        uint32_t t = s;
        for (uint32_t step = 0; step < segment_count && t < segment_count; step++) {
            MvTubeSegment& segment = segments[t];
            if (segment.long_chain == 0 || segment.ring_count != 2)
                break;
            r = segment.rings[0] == r ? segment.rings[1] : segment.rings[0];
            section.previous = section.current;
            mv_tube_frame_from_ring(&section.current, &rings[r], &section.previous);
            radius_sum += rings[r].radius;
            rings_summed++;
            section.segment = t;
            if (segment_of_polygon[segment.seed] == t) {
                list[section.polygon_count++] = segment.seed;
                accumulate_polygon(mesh, &section, segment.seed);
            }
            mv_flood_fill(mesh, polygons, links, segment.seed, collect, &section);
            segment.long_chain = 0;
            if (rings[r].state >= MV_TUBE_END)
                break;
            t = rings[r].side_a == t ? rings[r].side_b : rings[r].side_a;
        }
        uint32_t count = section.polygon_count;
        if (count == 0)
            continue;
        mv_seam_connect_reset(mesh, list.get(), count, context);
        mv_seam_connect(mesh, context, list.get(), count, normals, angles, links, 0);
        if (mv_seam_connect_set(mesh, lengths, links, edge_classes, list.get(), count, context, 0,
                                1.0f) == 0)
            continue;
        mv_tube_unwrap_section(mesh, links, polygons, section_vertex.get(), start.seed,
                               island_counter, radius_sum / rings_summed, list.get());
    }
}
