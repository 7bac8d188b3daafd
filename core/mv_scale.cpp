// Input normalisation: every run works on a copy of the caller's vertices
// whose referenced part is centred on the origin and spans exactly [-0.5, 0.5]
// along its longest axis, so that the stages' fixed thresholds mean the same
// on every model. Afterwards every position is finite.
#include "mv_internal.h"

#include <cfloat>
#include <cmath>

namespace {

bool is_finite3(const double* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

double* mv_vertices_normalize(const int32_t* refs, uint32_t ref_count, const double* vertices,
                              uint32_t vertex_count, double* out_scale, double* point)
{
    // Bounds of the vertices the polygons use; a reference outside the table
    // or to a vertex that is not finite would throw the frame off.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool found = false;
    for (uint32_t r = 0; refs != nullptr && r < ref_count; r++) {
        uint32_t v = refs[r] < 0 ? ~(uint32_t)refs[r] : (uint32_t)refs[r];
        if (v >= vertex_count)
            continue;
        const double* p = &vertices[3 * (uint64_t)v];
        if (!is_finite3(p))
            continue;
        for (int k = 0; k < 3; k++) {
            if (!found || p[k] < lo[k])
                lo[k] = p[k];
            if (!found || p[k] > hi[k])
                hi[k] = p[k];
        }
        found = true;
    }

    // Everything is computed in halves: the centre, the half extent and the
    // offsets from the centre stay finite even when the model spans more than
    // the largest double, and halving is exact, so ordinary models get the
    // same bits as the plain formula.
    double centre[3], half = 0;
    for (int k = 0; k < 3; k++) {
        centre[k] = lo[k] / 2 + hi[k] / 2;
        if (hi[k] / 2 - lo[k] / 2 > half)
            half = hi[k] / 2 - lo[k] / 2;
    }
    // A model collapsed to one point (or no usable reference at all) has no
    // size to divide by: keep input units then.
    if (!(half > 0) || !std::isfinite(half))
        half = 0.5;

    CScratch<double> out(3 * (uint64_t)vertex_count);
    for (uint64_t i = 0; i < vertex_count; i++) {
        const double* p = &vertices[3 * i];
        bool finite = is_finite3(p);
        for (int k = 0; k < 3; k++)
            out[3 * i + k] = finite ? (p[k] / 2 - centre[k] / 2) / half : 0.0;
    }
    if (point != nullptr)
        for (int k = 0; k < 3; k++)
            point[k] = (point[k] / 2 - centre[k] / 2) / half;
    if (out_scale != nullptr)
        *out_scale = half < DBL_MAX / 2 ? 2 * half : DBL_MAX;
    return out.release();
}

// ---------------------------------------------------------------------------
// SCALE and STRETCH: the sizes of islands in UV. SCALE gives every island one
// factor so that its UV edges have on average their 3D lengths, which puts
// all islands at one texel density before they are packed. STRETCH then
// squeezes islands too long for the layout along that one axis.

namespace {

// Per island: the sum of 3D-to-UV length ratios and how many were summed.
struct ScaleSum {
    double ratio_sum;
    double ratio_count;
};

} // namespace

void mv_scale(const MvMesh* mesh, MvPolygon* polygons, const double* lengths)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    uint32_t islands = 0;
    for (uint32_t p = 0; p < polygon_count; p++)
        if (polygons[p].island >= 0 && (uint32_t)polygons[p].island >= islands)
            islands = (uint32_t)polygons[p].island + 1;
    CScratch<ScaleSum> sums(islands, ScaleSum{0.0, 0.0});

    for (uint32_t p = 0; p < polygon_count; p++) {
        const int32_t id = polygons[p].island;
        if (id <= 0)
            continue;
        const uint32_t first = mv_polygon_first_corner(mesh, p);
        const uint32_t corners = mv_polygon_corner_count(mesh, p);
        const double* uv = polygons[p].uv;
        for (uint32_t k = 0; k < corners; k++) {
            const uint32_t n = (k + 1) % corners;
            const double du = uv[2 * n] - uv[2 * k], dv = uv[2 * n + 1] - uv[2 * k + 1];
            const double uv_length = std::sqrt(du * du + dv * dv);
            const double length = lengths[first + k];
            // Edges squeezed to a fifth of their 3D length or less (and edges
            // without UV length, whose ratio has no value) would swamp the mean.
            if (!(uv_length > 0) || !(uv_length * 5 > length))
                continue;
            const double ratio = length / uv_length;
            if (!std::isfinite(ratio))
                continue;
            sums[(uint32_t)id].ratio_sum += ratio;
            sums[(uint32_t)id].ratio_count += 1.0;
        }
    }

    // Scaled about the UV origin; packing moves the islands afterwards.
    for (uint32_t p = 0; p < polygon_count; p++) {
        const int32_t id = polygons[p].island;
        if (id <= 0)
            continue;
        const ScaleSum& s = sums[(uint32_t)id];
        double factor = s.ratio_count > 0.5 ? s.ratio_sum / s.ratio_count : 1.0;
        if (!(factor > 0) || !std::isfinite(factor))
            factor = 1.0;
        for (double& x : polygons[p].uv)
            x *= factor;
    }
}

bool mv_stretch_callback(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon,
                         uint32_t, void* user)
{
    const double* pair = static_cast<const double*>(user);
    for (uint32_t k = 0; k < 4; k++) {
        polygons[polygon].uv[2 * k] *= pair[0];
        polygons[polygon].uv[2 * k + 1] *= pair[1];
    }
    return true;
}

void mv_stretch(const MvMesh* mesh, MvPolygon* polygons, const double* areas, MvIsland* records,
                uint32_t island_count, const MvIslandAdjacency* adjacency)
{
    if (records == nullptr)
        return;
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    double area = 0.0, boxes = 0.0;
    for (uint32_t p = 0; p < polygon_count; p++)
        area += areas[p];
    for (uint32_t i = 1; i < island_count; i++)
        if (records[i].valid)
            boxes += records[i].size_u * records[i].size_v;
    // The side of a square holding the model's area, between its 3D and its
    // boxed UV measure. Without a positive side there is nothing to squeeze
    // towards: a limit of 0 would flatten every island to a line.
    const double limit = (std::sqrt(area) + std::sqrt(boxes)) * 0.5;
    if (!(limit > 0) || !std::isfinite(limit))
        return;

    CScratch<MvOutlineNode> nodes(total);
    for (uint32_t i = 1; i < island_count; i++) {
        MvIsland* record = &records[i];
        for (uint32_t axis = 0; axis < 2; axis++) {
            if (!record->valid || record->start_corner >= total)
                break;
            // Read after the previous axis: squeezing along u may have turned
            // the island.
            const double size = axis == 0 ? record->size_u : record->size_v;
            if (!(size > limit))
                continue;
            const double f = limit / size;
            double pair[2] = {axis == 0 ? f : 1.0, axis == 0 ? 1.0 : f};
            const uint32_t start = mv_corner_polygon(mesh, record->start_corner);
            mv_stretch_callback(mesh, polygons, record->start_corner, start,
                                mv_corner_index(mesh, record->start_corner), pair);
            mv_flood_fill(mesh, polygons, links, start, mv_stretch_callback, pair);
            mv_island_orient(record, mesh, polygons, areas, nodes.get(), total,
                             record->start_corner, links);
        }
    }
}
