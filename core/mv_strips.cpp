// STRIPS: chains of free quads cut off from their surroundings on both long
// sides (both side links open in the island adjacency) are laid out as
// straight bands along u, one island of class 4 per chain. A chain is walked
// through its quads: a quad entered at corner e leaves across the opposite
// corner, and its side edges are those of the corners after and before e.
//
//   e ----------- s1    one quad of a band in UV, exit corner x: it runs
//   |              |    from the entry edge (e, at u) to the exit edge
//   s2 ----------- x    (x, at u + length); the next quad is across x
//
// Two passes: the first starts only at the end quad of a chain of
// unclassified quads (4 or more quads beyond the start), the second at any
// free quad (12 or more beyond). Bands are as wide as each quad's edges,
// unless the widths vary fourfold or more, when the band takes one width. A
// free triangle that hangs only on an end of the chain becomes the band's
// pointed end; any other link at a chain end is cut, so every band is an
// island of its own. Walks are bounded by the quad count, and a chain that
// comes round to its start quad (a ring) is opened there.
#include "mv_internal.h"

#include <initializer_list>

namespace {

constexpr double kPerQuad = -2.0;
constexpr double kNoWidth = 1e17;
constexpr uint32_t kFirstPassBeyond = 3;
constexpr uint32_t kSecondPassBeyond = 11;

uint32_t quad_next(uint32_t c) { return (c & ~3u) + ((c + 1) & 3u); }
uint32_t quad_prev(uint32_t c) { return (c & ~3u) + ((c + 3) & 3u); }

// Both side links of the quad, walked in at e, open.
bool sides_open(const MvIslandAdjacency* adjacency, uint32_t e)
{
    return adjacency[quad_next(e)] == MV_LINK_OPEN && adjacency[quad_prev(e)] == MV_LINK_OPEN;
}

// A free quad entered at e with both side links open.
bool chain_quad(const MvMesh* mesh, const MvPolygon* polygons,
                const MvIslandAdjacency* adjacency, uint32_t e)
{
    return e < mesh->quad_corners && polygons[e / 4].island == MV_ISLAND_NONE &&
           sides_open(adjacency, e);
}

struct ChainMeasure {
    uint32_t count; // quads beyond the start quad
    double min_width;
    double max_width;
    double side_sum;
};

ChainMeasure chain_measure(const MvMesh* mesh, const MvPolygon* polygons, const double* lengths,
                           const MvIslandAdjacency* adjacency, uint32_t k)
{
    ChainMeasure m{0, kNoWidth, 0.0, 0.0};
    const uint32_t back_at_start = mv_corner_opposite(k);
    uint32_t e = adjacency[k];
    for (uint32_t guard = 0; guard < mesh->quad_corners / 4; guard++) {
        if (!chain_quad(mesh, polygons, adjacency, e))
            break;
        uint32_t x = mv_corner_opposite(e);
        for (uint32_t c : {e, x}) {
            if (lengths[c] < m.min_width)
                m.min_width = lengths[c];
            if (lengths[c] > m.max_width)
                m.max_width = lengths[c];
        }
        m.side_sum += lengths[quad_next(e)] + lengths[quad_prev(e)];
        m.count++;
        e = adjacency[x];
        if (e == back_at_start)
            break;
    }
    return m;
}

// A chain of more than beyond quads past the start, long for its width;
// the band width (or per-quad widths) in *width.
bool chain_qualifies(const ChainMeasure& m, uint32_t beyond, double* width)
{
    if (m.count <= beyond || !(m.side_sum * 0.5 * 0.4 > m.max_width + m.min_width))
        return false;
    *width = m.max_width < 4.0 * m.min_width ? kPerQuad : (m.max_width + m.min_width) * 0.5;
    return true;
}

void strip_try(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
               MvIslandAdjacency* adjacency, uint32_t* island_counter, uint32_t k,
               uint32_t beyond)
{
    ChainMeasure m = chain_measure(mesh, polygons, lengths, adjacency, k);
    double width = 0.0;
    if (!chain_qualifies(m, beyond, &width))
        return;
    int32_t island = (int32_t)*island_counter;
    *island_counter += 1;
    mv_strip_layout(mesh, polygons, lengths, adjacency, k, width, island);
}

} // namespace

void mv_strip_end_triangle(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           MvIslandAdjacency* adjacency, uint32_t x, double width,
                           double end_position, int32_t island)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    uint32_t t = adjacency[x];
    if (t == MV_LINK_OPEN)
        return;
    if (t < q || t >= total) {
        mv_link_cut(adjacency, total, x);
        return;
    }
    uint32_t t1 = mv_corner_next(mesh, t);
    uint32_t t2 = mv_corner_next(mesh, t1);
    MvPolygon& record = polygons[mv_corner_polygon(mesh, t)];
    if (record.island != MV_ISLAND_NONE || adjacency[t1] != MV_LINK_OPEN ||
        adjacency[t2] != MV_LINK_OPEN) {
        mv_link_cut(adjacency, total, x);
        return;
    }
    double half = 0.5 * (lengths[t1] + lengths[t2]);
    double w = width == kPerQuad ? lengths[t] : width;
    double uv[3][2];
    if (end_position > 0) {
        uv[0][0] = end_position, uv[0][1] = 0.5 * w;
        uv[1][0] = end_position, uv[1][1] = -0.5 * w;
        uv[2][0] = end_position + half, uv[2][1] = 0.0;
    } else {
        uv[0][0] = 0.0, uv[0][1] = -0.5 * w;
        uv[1][0] = 0.0, uv[1][1] = 0.5 * w;
        uv[2][0] = -half, uv[2][1] = 0.0;
    }
    const uint32_t corners[3] = {t, t1, t2};
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t slot = mv_corner_index(mesh, corners[i]);
        record.uv[2 * slot] = uv[i][0];
        record.uv[2 * slot + 1] = uv[i][1];
    }
    record.uv[6] = 0.5 * (record.uv[0] + record.uv[4]);
    record.uv[7] = 0.5 * (record.uv[1] + record.uv[5]);
    record.island = island;
    record.polygon_class = MvPolygonClass::strip;
}

uint32_t mv_strip_layout(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                         MvIslandAdjacency* adjacency, uint32_t k, double width, int32_t island)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t start_quad = k / 4;
    mv_strip_end_triangle(mesh, polygons, lengths, adjacency, mv_corner_opposite(k), width, -1.0,
                          island);
    double u = 0.0;
    uint32_t x = k;
    for (uint32_t guard = 0; guard < q / 4; guard++) {
        uint32_t e = mv_corner_opposite(x);
        uint32_t s1 = quad_next(x), s2 = quad_prev(x);
        double length = (lengths[s1] + lengths[s2]) * 0.5;
        double a = width == kPerQuad ? 0.5 * lengths[e] : 0.5 * width;
        double c = width == kPerQuad ? 0.5 * lengths[x] : 0.5 * width;
        MvPolygon& record = polygons[x / 4];
        const struct {
            uint32_t corner;
            double u, v;
        } place[4] = {{e, u, a}, {s2, u, -a}, {s1, u + length, c}, {x, u + length, -c}};
        for (const auto& p : place) {
            record.uv[2 * (p.corner & 3u)] = p.u;
            record.uv[2 * (p.corner & 3u) + 1] = p.v;
        }
        record.island = island;
        record.polygon_class = MvPolygonClass::strip;
        u += length;

        uint32_t entry = adjacency[x];
        if (entry >= q || entry / 4 == start_quad ||
            polygons[entry / 4].island != MV_ISLAND_NONE || !sides_open(adjacency, entry))
            break;
        x = mv_corner_opposite(entry);
    }
    mv_strip_end_triangle(mesh, polygons, lengths, adjacency, x, width, u, island);
    return x;
}

void mv_strips_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                   MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    const uint32_t q = mesh->quad_corners;
    if (q == 0)
        return;
    // First pass: chains of unclassified quads, started at their ends.
    for (uint32_t j = 0; j < q / 4; j++) {
        if (polygons[j].polygon_class != MvPolygonClass::unclassified)
            continue;
        for (uint32_t k = 4 * j; k < 4 * j + 4; k++) {
            if (polygons[j].island != MV_ISLAND_NONE || !sides_open(adjacency, k))
                continue;
            uint32_t behind = adjacency[mv_corner_opposite(k)];
            if (chain_quad(mesh, polygons, adjacency, behind))
                continue; // the chain goes on behind j: j is not its end
            strip_try(mesh, polygons, lengths, adjacency, island_counter, k, kFirstPassBeyond);
        }
    }
    // Second pass: long chains of any free quads, from any quad.
    for (uint32_t j = 0; j < q / 4; j++) {
        for (uint32_t k = 4 * j; k < 4 * j + 4; k++) {
            if (polygons[j].island != MV_ISLAND_NONE || !sides_open(adjacency, k))
                continue;
            strip_try(mesh, polygons, lengths, adjacency, island_counter, k, kSecondPassBeyond);
        }
    }
}
