// SINGLE: the last resort of the cutting stages. Every polygon that no
// earlier stage put into an island becomes an island of its own, projected
// flat on its own plane. Afterwards every polygon carries an island id of 0
// or more, and no island-adjacency link leaves a single polygon.
#include "mv_internal.h"

void mv_single(const MvMesh* mesh, const double* normals, MvPolygon* polygons,
               MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    uint32_t count = mv_polygon_count(mesh);
    uint32_t total = mv_corner_total(mesh);
    for (uint32_t p = 0; p < count; p++) {
        MvPolygon& record = polygons[p];
        if (record.island != MV_ISLAND_NONE)
            continue;
        mv_polygon_project_single(mesh, polygons, &normals[3 * (uint64_t)p], p);
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t corners = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + corners; c++) {
            uint32_t across = adjacency[c];
            if (across != MV_LINK_OPEN && across < total)
                adjacency[across] = MV_LINK_OPEN;
            adjacency[c] = MV_LINK_OPEN;
        }
        record.island = (int32_t)*island_counter;
        *island_counter += 1;
        if (record.polygon_class != MvPolygonClass::smooth)
            record.polygon_class = MvPolygonClass::single;
    }
}

// ---------------------------------------------------------------------------
// PATCHES: a curved region that forms a regular rectangular grid of quads
// (every vertex surrounded like a vertex of a grid) becomes one island of
// class 5 whose UV lines are the grid lines, spaced by their 3D lengths.
// Closed grids (tubes, tori) are cut open along one or two lines of edges
// first. The stage floods and cuts the links it is given (the island
// adjacency, or the stage copy when EXTRA ORDENARY POINT runs it again); the
// mesh's own links close seams between tubes. Every walk is bounded
// by the quad count: a walk that does not end within it runs round links that
// are not a grid, and the region is left as it is.
//
//   e --------- prev(e)    node row r+1    the cell at row r, column k of a
//   |              |                       patch, seen in UV (u to the right,
//   |              |                       v up), with reference corner e.
//   next(e) --- opp(e)     node row r      The row goes on across opp(e); the
//                                          next row starts across prev(e) of
//                                          the row's first cell.

namespace {

constexpr double kPatchFlatDot = 0.9;  // normals closer to the seed's: not curved
constexpr double kNoCost = 1e8;

enum PatchState : uint32_t {
    kNothingFound = 0,
    kOpenEdgeFound = 1,
    kCornerFound = 2,
    kNotPatch = 3,
};

// The region being examined, grown by patch_region_cb.
struct PatchRegion {
    uint32_t state;
    uint32_t corner;            // last open corner (state 1), patch start corner (state 2)
    const double* seed_normal;
    bool curved;
    const double* normals;
    MvLinks links;              // the links the stage runs on
};

uint32_t quad_next(uint32_t c) { return (c & ~3u) + ((c + 1) & 3u); }
uint32_t quad_prev(uint32_t c) { return (c & ~3u) + ((c + 3) & 3u); }

template <typename Link>
void link_cut(Link* links, uint32_t corner, uint32_t total)
{
    uint32_t d = links[corner];
    if (d < total)
        links[d] = MV_LINK_OPEN;
    links[corner] = MV_LINK_OPEN;
}

// Whether the vertex at the end of quad corner c's edge is surrounded like a
// grid vertex: four quads closing round it inside, at most two on a border.
bool vertex_is_regular(const MvMesh* mesh, MvLinks links, uint32_t c)
{
    const uint32_t q = mesh->quad_corners;
    uint32_t across = links[c];
    uint32_t after = links[quad_next(c)];
    if (across >= q) {
        if (after >= q)
            return true;
        return links[quad_next(after)] >= q;
    }
    if (after >= q)
        return links[quad_prev(across)] >= q;
    uint32_t w = across;
    for (int turn = 0; turn < 3; turn++) {
        w = links[quad_prev(w)];
        if (w >= q)
            return false;
    }
    return quad_prev(w) == c;
}

void patch_region_test(const MvMesh* mesh, MvPolygon* polygons, uint32_t p, PatchRegion* region)
{
    polygons[p].island = MV_ISLAND_MARK;
    if (region->state == kNotPatch)
        return;
    if (!region->curved &&
        mv_dot3(&region->normals[3 * (uint64_t)p], region->seed_normal) < kPatchFlatDot)
        region->curved = true;
    if (!mv_polygon_is_quad(mesh, p)) {
        region->state = kNotPatch;
        return;
    }
    const uint32_t total = mv_corner_total(mesh);
    uint32_t first = 4 * p;
    bool open[4];
    uint32_t open_count = 0;
    for (uint32_t k = 0; k < 4; k++) {
        if (!vertex_is_regular(mesh, region->links, first + k)) {
            region->state = kNotPatch;
            return;
        }
        open[k] = region->links[first + k] >= total;
        open_count += open[k] ? 1 : 0;
    }
    if (open_count >= 3) {
        region->state = kNotPatch;
        return;
    }
    if (region->state == kNothingFound) {
        for (uint32_t k = 0; k < 4; k++) {
            if (open[k]) {
                region->state = kOpenEdgeFound;
                region->corner = first + k;
            }
        }
    }
    if (region->state == kOpenEdgeFound) {
        for (uint32_t k = 0; k < 4; k++) {
            if (open[k] && open[(k + 1) & 3]) {
                region->state = kCornerFound;
                region->corner = first + ((k + 2) & 3);
                break;
            }
        }
    }
}

bool patch_region_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t, uint32_t polygon,
                     uint32_t, void* user)
{
    patch_region_test(mesh, polygons, polygon, static_cast<PatchRegion*>(user));
    return true;
}

// Quads met walking across corner x's edge and straight on, x's quad
// included; 0 when the walk does not end (a closed row).
uint32_t patch_row_length(const MvMesh* mesh, MvLinks links, uint32_t x)
{
    const uint32_t q = mesh->quad_corners;
    uint32_t count = 1;
    while (links[x] < q) {
        if (count >= q / 4)
            return 0;
        count++;
        x = mv_corner_opposite(links[x]);
    }
    return count;
}

// The sum of |x| + |y| + |z| over the vertices met walking across next(g)'s
// edge and straight on: the line a cut at g would follow.
double patch_row_cost(const MvMesh* mesh, MvLinks links, uint32_t g)
{
    const uint32_t q = mesh->quad_corners;
    double cost = 0;
    uint32_t h = links[quad_next(g)];
    for (uint32_t steps = 0; steps < q / 4 && h < q && h / 4 != g / 4; steps++) {
        const double* p = mv_corner_position(mesh, h);
        cost += std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]);
        h = links[mv_corner_opposite(h)];
    }
    return cost;
}

// Cuts a closed row open: from the far end of the row through quad j's corner
// after k, tries the rows across it and cuts the cheapest one whose far edge
// is linked, along that edge and onward. Answers the corner r the cut starts
// at (its opposite edge and the line across next(r) are cut), or MV_LINK_OPEN.
template <typename Link>
uint32_t patch_closed_row_cut(const MvMesh* mesh, Link* links, uint32_t j, uint32_t k)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t quads = q / 4;
    const uint32_t total = mv_corner_total(mesh);

    uint32_t e = 4 * j + ((k + 1) & 3);
    uint32_t x = e;
    bool ended = false;
    for (uint32_t steps = 0; steps <= quads; steps++) {
        uint32_t y = links[x];
        if (y >= q) {
            ended = true;
            break;
        }
        e = y;
        if (y / 4 == j) {
            ended = true;
            break;
        }
        x = mv_corner_opposite(y);
    }
    if (!ended)
        return MV_LINK_OPEN;

    uint32_t chosen = MV_LINK_OPEN;
    double best = kNoCost;
    const uint32_t stop = mv_corner_opposite(quad_next(e));
    uint32_t g = links[quad_next(e)];
    for (uint32_t steps = 0; steps < quads && g < q && g != stop; steps++) {
        double cost = patch_row_cost(mesh, links, g);
        if (chosen == MV_LINK_OPEN)
            chosen = g;
        if (cost < best && links[mv_corner_opposite(g)] < total) {
            chosen = g;
            best = cost;
        }
        g = links[mv_corner_opposite(g)];
    }
    if (chosen == MV_LINK_OPEN || links[mv_corner_opposite(chosen)] >= total)
        return MV_LINK_OPEN;

    link_cut(links, mv_corner_opposite(chosen), total);
    uint32_t h = links[quad_next(chosen)];
    for (uint32_t steps = 0; steps < quads && h < q && h / 4 != chosen / 4; steps++) {
        link_cut(links, quad_prev(h), total);
        h = links[mv_corner_opposite(h)];
    }
    return chosen;
}

// Two tubes that the classifier parted along a ring of edges (own links
// across, island adjacency cut) are joined again when the rows on both sides
// of the ring face each other all the way round, unless the join would close
// the tube into a ring.
template <typename Link>
void patch_tube_seam_close(const MvMesh* mesh, Link* links, const MvNeighbour* own, uint32_t a,
                           uint32_t b)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t quads = q / 4;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t qa = a / 4, qb = b / 4;

    uint32_t x = mv_corner_opposite(a);
    for (uint32_t steps = 0; steps < quads; steps++) {
        uint32_t y = links[x];
        if (y >= q || y / 4 == qa)
            break;
        if (y / 4 == qb)
            return;
        x = mv_corner_opposite(y);
    }

    uint32_t first = own[quad_prev(a)];
    uint32_t second = own[quad_next(b)];
    uint32_t rows = 0;
    for (;;) {
        if (first >= q || rows > quads)
            return;
        if (first / 4 == qa)
            break;
        if (second >= q)
            return;
        uint32_t facing = own[quad_prev(first)];
        if (facing >= q || facing / 4 != second / 4)
            return;
        first = own[mv_corner_opposite(first)];
        second = own[mv_corner_opposite(second)];
        rows++;
    }

    links[a] = b;
    links[b] = a;
    first = own[quad_prev(a)];
    for (uint32_t i = 0; i < rows; i++) {
        uint32_t p = quad_prev(first);
        uint32_t o = own[p];
        if (o < total) {
            links[p] = o;
            links[o] = p;
        }
        first = own[mv_corner_opposite(first)];
    }
}

// One node of a patch's layout grid.
struct PatchNode {
    uint32_t vertex;
    double u;
    double v;
    double row_length;    // 3D length to the next node in the row
    double column_length; // 3D length to the next node in the column
};

double vertex_distance(const MvMesh* mesh, uint32_t a, uint32_t b)
{
    double d[3];
    mv_sub3(d, &mesh->vertex[3 * (uint64_t)a], &mesh->vertex[3 * (uint64_t)b]);
    return std::sqrt(mv_dot3(d, d));
}

// The node parameters along one line of count edges of the given lengths:
// arc length scaled to size, the last node exactly at size; a line without
// length is spaced evenly.
template <typename Length, typename Out>
void patch_line_params(uint32_t count, double size, Length length, Out out)
{
    double whole = 0;
    for (uint32_t i = 0; i < count; i++)
        whole += length(i);
    double along = 0;
    out(0, 0.0);
    for (uint32_t i = 1; i < count; i++) {
        along += length(i - 1);
        out(i, whole > 0 ? along * size / whole : size * i / count);
    }
    out(count, size);
}

template <typename Link>
bool patches_build(const MvMesh* mesh, MvPolygon* polygons, Link* adjacency, uint32_t start,
                   int32_t island)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    if (start >= q)
        return false;
    const uint32_t m = patch_row_length(mesh, adjacency, start);
    const uint32_t n = patch_row_length(mesh, adjacency, quad_next(start));
    const uint64_t cells = (uint64_t)m * n;
    if (m == 0 || n == 0 || cells > q / 4)
        return false;

    // Gather the cells row by row before anything is written: every row must
    // hold exactly m quads, there must be exactly n rows, and no quad may come
    // twice. Cells carry the island while gathering, so a repeat shows.
    CScratch<uint32_t> cell(cells);
    CScratch<int32_t> saved(cells);
    uint64_t gathered = 0;
    bool grid = true;
    uint32_t row_first = mv_corner_opposite(start);
    for (uint32_t r = 0; r < n && grid; r++) {
        if (r > 0) {
            uint32_t g = adjacency[quad_prev(row_first)];
            if (g >= q) {
                grid = false;
                break;
            }
            row_first = quad_prev(g);
        }
        uint32_t e = row_first;
        for (uint32_t k = 0; k < m; k++) {
            if (k > 0) {
                e = adjacency[mv_corner_opposite(e)];
                if (e >= q) {
                    grid = false;
                    break;
                }
            }
            MvPolygon& record = polygons[e / 4];
            if (record.island == island) {
                grid = false;
                break;
            }
            saved[gathered] = record.island;
            cell[gathered++] = e;
            record.island = island;
        }
        if (grid && adjacency[mv_corner_opposite(e)] < q)
            grid = false;
    }
    if (grid && adjacency[quad_prev(row_first)] < q)
        grid = false;
    if (!grid) {
        for (uint64_t i = gathered; i-- > 0;)
            polygons[cell[i] / 4].island = saved[i];
        return false;
    }

    // The outline: both ends of every row, the first row's and the last
    // row's long sides.
    auto at = [&](uint32_t r, uint32_t k) { return cell[(uint64_t)r * m + k]; };
    for (uint32_t r = 0; r < n; r++) {
        link_cut(adjacency, at(r, 0), total);
        link_cut(adjacency, mv_corner_opposite(at(r, m - 1)), total);
    }
    for (uint32_t k = 0; k < m; k++) {
        link_cut(adjacency, quad_next(at(0, k)), total);
        link_cut(adjacency, quad_prev(at(n - 1, k)), total);
    }

    CScratch<PatchNode> nodes((uint64_t)(n + 1) * (m + 1));
    auto node = [&](uint32_t r, uint32_t k) -> PatchNode& {
        return nodes[(uint64_t)r * (m + 1) + k];
    };
    const uint32_t* cv = mesh->corner_vertex;
    for (uint32_t r = 0; r < n; r++)
        for (uint32_t k = 0; k < m; k++) {
            uint32_t e = at(r, k);
            node(r, k).vertex = cv[quad_next(e)];
            node(r, k + 1).vertex = cv[mv_corner_opposite(e)];
            node(r + 1, k + 1).vertex = cv[quad_prev(e)];
            node(r + 1, k).vertex = cv[e];
        }

    // The patch's size is the mean length of its node rows and node columns,
    // so that its UV rectangle keeps the surface's proportions.
    double row_sum = 0, column_sum = 0;
    for (uint32_t r = 0; r <= n; r++)
        for (uint32_t k = 0; k <= m; k++) {
            PatchNode& a = node(r, k);
            a.row_length = k < m ? vertex_distance(mesh, a.vertex, node(r, k + 1).vertex) : 0;
            a.column_length = r < n ? vertex_distance(mesh, a.vertex, node(r + 1, k).vertex) : 0;
            row_sum += a.row_length;
            column_sum += a.column_length;
        }
    const double width = row_sum / (n + 1);
    const double height = column_sum / (m + 1);
    for (uint32_t r = 0; r <= n; r++)
        patch_line_params(
            m, width, [&](uint32_t k) { return node(r, k).row_length; },
            [&](uint32_t k, double u) { node(r, k).u = u; });
    for (uint32_t k = 0; k <= m; k++)
        patch_line_params(
            n, height, [&](uint32_t r) { return node(r, k).column_length; },
            [&](uint32_t r, double v) { node(r, k).v = v; });

    for (uint32_t r = 0; r < n; r++)
        for (uint32_t k = 0; k < m; k++) {
            uint32_t e = at(r, k);
            MvPolygon& record = polygons[e / 4];
            const PatchNode* corner_node[4] = {&node(r, k), &node(r, k + 1), &node(r + 1, k + 1),
                                               &node(r + 1, k)};
            const uint32_t corner[4] = {quad_next(e), mv_corner_opposite(e), quad_prev(e), e};
            for (int i = 0; i < 4; i++) {
                record.uv[2 * (corner[i] & 3)] = corner_node[i]->u;
                record.uv[2 * (corner[i] & 3) + 1] = corner_node[i]->v;
            }
            record.island = island;
            record.polygon_class = MvPolygonClass::patch;
        }
    return true;
}

template <typename Link>
void patches_run(const MvMesh* mesh, MvPolygon* polygons, const double* normals, Link* adjacency,
                 uint32_t* island_counter)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t quads = q / 4;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t count = mv_polygon_count(mesh);
    const MvNeighbour* own = mesh->neighbour;

    auto build = [&](uint32_t start) {
        if (!patches_build(mesh, polygons, adjacency, start, (int32_t)*island_counter))
            return false;
        *island_counter += 1;
        return true;
    };
    auto waiting_tube = [&](uint32_t p) {
        return polygons[p].polygon_class == MvPolygonClass::soft_mark &&
               polygons[p].island == MV_ISLAND_MARK2;
    };

    // 1: claim every region (-2) and lay out the grids found in it; tubes
    // wait (-3, class 18) for their cut.
    for (uint32_t i = 0; i < quads; i++) {
        if (polygons[i].island != MV_ISLAND_NONE)
            continue;
        PatchRegion region{kNothingFound, 4 * i, &normals[3 * (uint64_t)i], false, normals,
                           adjacency};
        patch_region_test(mesh, polygons, i, &region);
        mv_flood_fill(mesh, polygons, adjacency, i, patch_region_cb, &region);
        if (!region.curved)
            continue;
        if (region.state == kNothingFound) {
            uint32_t r = patch_closed_row_cut(mesh, adjacency, region.corner / 4,
                                              region.corner & 3);
            if (r == MV_LINK_OPEN)
                continue;
            uint32_t s = patch_closed_row_cut(mesh, adjacency, r / 4, (r - 1) & 3);
            if (s != MV_LINK_OPEN)
                build(s);
        } else if (region.state == kOpenEdgeFound) {
            mv_flood_assign(mesh, polygons, adjacency, region.corner / 4, MV_ISLAND_MARK2,
                            MvPolygonClass::soft_mark, nullptr, nullptr);
        } else if (region.state == kCornerFound) {
            build(region.corner);
        }
    }

    // 2: tubes parted by a ring seam become one tube again.
    for (uint32_t j = 0; j < quads; j++) {
        if (!waiting_tube(j))
            continue;
        for (uint32_t a = 4 * j; a < 4 * j + 4; a++) {
            uint32_t b = own[a];
            if (adjacency[a] == MV_LINK_OPEN && b < q && waiting_tube(b / 4))
                patch_tube_seam_close(mesh, adjacency, own, a, b);
        }
    }

    // 3: every tube is cut along its cheapest line and laid out, or given
    // back as unclassified.
    for (uint32_t j = 0; j < quads; j++) {
        if (!waiting_tube(j))
            continue;
        uint32_t k = 0;
        while (k < 4 && adjacency[4 * j + k] < total)
            k++;
        if (k == 4)
            continue;
        uint32_t r = MV_LINK_OPEN;
        if (adjacency[4 * j + ((k + 2) & 3)] < total)
            r = patch_closed_row_cut(mesh, adjacency, j, (k + 1) & 3);
        if (r == MV_LINK_OPEN || !build(r))
            mv_flood_assign(mesh, polygons, adjacency, j, MV_ISLAND_NONE,
                            MvPolygonClass::unclassified, nullptr, nullptr);
    }

    // 4: no mark of the stage survives it.
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].island == MV_ISLAND_MARK) {
            polygons[p].island = MV_ISLAND_NONE;
        } else if (polygons[p].island == MV_ISLAND_MARK2) {
            polygons[p].island = MV_ISLAND_NONE;
            polygons[p].polygon_class = MvPolygonClass::unclassified;
        }
    }
}

} // namespace

bool mv_patches_build(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                      uint32_t start, int32_t island)
{
    return patches_build(mesh, polygons, adjacency, start, island);
}

bool mv_patches_build(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                      uint32_t start, int32_t island)
{
    return patches_build(mesh, polygons, adjacency, start, island);
}

void mv_patches(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    patches_run(mesh, polygons, normals, adjacency, island_counter);
}

void mv_patches(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                MvStageAdjacency* adjacency, uint32_t* island_counter)
{
    patches_run(mesh, polygons, normals, adjacency, island_counter);
}
