// GRID: regular grids of free quads that seams or hard edges bound become
// islands laid out as grids of axis-aligned rectangles, class 14. A grid
// grows from a line of quad edges that lie end to end (a stretch of seam or
// hard edge), row by row across the quads, while the quads stay free and
// regular; it counts when little of its outline is open or irregular for its
// size. Every candidate line is measured first, in four modes that differ in
// what bounds a grid (seams, hard edges, either, or only the mesh), and the
// candidates are then laid out best first; a later candidate fails when its
// quads are taken.
//
//   e ---- prev(e)          a row seen in UV: the entry e is the row's far
//   |         |             edge once the row is claimed; the line runs
//   |  quad   |             along the near edges from left to right, and
//   |         |             the side edge before e (prev(e)) is the one
//   next(e) - opp(e)        shared with the next column.
//
// Column widths are the mean 3D lengths of the grid lines across each
// column, row heights the mean lengths of the row's side edges, so every
// rectangle shares its column and row lines with its neighbours. Inside a
// grid the island adjacency follows the mesh's own links (seams the grid
// runs across are joined again); its outline is cut. Quads of other islands
// are never touched, a grid never takes every quad of the mesh, and the
// temporary mark -2 is gone when the stage returns. Every walk is bounded
// by the line's length (at most 1023 entries) or the quad count.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kAbsent = MV_LINK_OPEN;
constexpr uint32_t kBlocked = 0xFFFFFFFEu;
constexpr uint32_t kLineRoom = 1023;

// Edge-mode fields.
constexpr uint8_t kPassable = 0;
constexpr uint8_t kBounding = 1;
constexpr uint8_t kUsed = 2;
constexpr uint8_t kBlockedEdge = 3;

// Side edges of a row's quad may differ by this factor (flat-area quads less).
constexpr double kSideRatio = 2.1;
constexpr double kSideRatioFlat = 1.3;
// A pair of opposite edges more than this factor apart is irregular.
constexpr double kIrregular = 2.0;
// A laid-out candidate must not have grown past its measured score this much.
constexpr double kScoreGrowth = 1.1;

struct Grid {
    const MvMesh* mesh;
    MvPolygon* polygons;
    const double* lengths;
    uint8_t* modes;
    uint32_t shift;

    uint8_t field(uint32_t c) const { return (modes[c] >> shift) & 3u; }
    void field_set(uint32_t c, uint8_t value) const
    {
        modes[c] = (uint8_t)((modes[c] & ~(3u << shift)) | ((uint32_t)value << shift));
    }
    double len(uint32_t c) const { return lengths[c]; }
    MvPolygon& quad(uint32_t c) const { return polygons[c / 4]; }
    bool present(uint32_t c) const { return c < mesh->quad_corners; }
};

uint32_t quad_next(uint32_t c) { return (c & ~3u) + ((c + 1) & 3u); }
uint32_t quad_prev(uint32_t c) { return (c & ~3u) + ((c + 3) & 3u); }

// Neither side edge of the quad entered at y more than r times the other.
bool side_test(const Grid& g, uint32_t y)
{
    double r = g.quad(y).polygon_class == MvPolygonClass::soft_flat ? kSideRatioFlat : kSideRatio;
    double a = g.len(quad_next(y)), b = g.len(quad_prev(y));
    return !(a > r * b) && !(b > r * a);
}

// The quad across a passable edge, when it is a free quad that passes the
// side test; else MV_LINK_OPEN.
uint32_t step_across(const Grid& g, uint32_t x)
{
    uint32_t y = g.mesh->neighbour[x];
    if (!g.present(y) || g.quad(y).island != MV_ISLAND_NONE || !side_test(g, y))
        return MV_LINK_OPEN;
    return y;
}

// Moves every entry across its edge into the next row of quads, fills gaps
// sideways from their neighbours, and answers the number of entries that
// advanced; 0 when the row cannot go on (the line is then spoilt).
uint32_t row_advance(const Grid& g, uint32_t* line, uint32_t count)
{
    uint32_t advanced = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = line[i];
        if (!g.present(c))
            continue;
        if (g.field(c) != kPassable) {
            line[i] = kBlocked;
            continue;
        }
        uint32_t y = step_across(g, c);
        if (y == MV_LINK_OPEN)
            return 0;
        line[i] = mv_corner_opposite(y);
        advanced++;
    }
    // Gaps filled from the column before, then from the column after.
    for (uint32_t i = 1; i < count; i++) {
        if (!g.present(line[i - 1]) || g.present(line[i]))
            continue;
        uint32_t x = quad_prev(line[i - 1]);
        if (g.field(x) != kPassable)
            continue;
        if (line[i] == kBlocked)
            return 0;
        uint32_t y = step_across(g, x);
        if (y == MV_LINK_OPEN)
            return 0;
        line[i] = quad_prev(y);
        advanced++;
    }
    for (uint32_t i = count - 1; i >= 1; i--) {
        if (!g.present(line[i]) || g.present(line[i - 1]))
            continue;
        uint32_t x = quad_next(line[i]);
        if (g.field(x) != kPassable)
            continue;
        if (line[i - 1] == kBlocked)
            return 0;
        uint32_t y = step_across(g, x);
        if (y == MV_LINK_OPEN)
            return 0;
        line[i - 1] = quad_next(y);
        advanced++;
    }
    for (uint32_t i = 0; i < count; i++)
        if (line[i] == kBlocked)
            line[i] = kAbsent;
    return advanced;
}

// Edge lengths of opposite sides more than twice apart, and blocked edges.
double irregularity(const Grid& g, uint32_t c)
{
    uint32_t first = c & ~3u;
    double penalty = 0.0;
    for (uint32_t k = 0; k < 2; k++) {
        double a = g.len(first + k), b = g.len(first + k + 2);
        if (a > kIrregular * b || b > kIrregular * a)
            penalty += a + b;
    }
    for (uint32_t k = 0; k < 4; k++)
        if (g.field(first + k) == kBlockedEdge)
            penalty += g.len(first + k);
    return penalty;
}

// The claims of one measurement: quads marked -2 until it ends.
struct Claims {
    MvPolygon* polygons;
    uint32_t* quads;
    uint32_t count;

    bool claim(uint32_t quad)
    {
        if (polygons[quad].island != MV_ISLAND_NONE)
            return false;
        polygons[quad].island = MV_ISLAND_MARK;
        quads[count++] = quad;
        return true;
    }
    void undo()
    {
        for (uint32_t i = 0; i < count; i++)
            polygons[quads[i]].island = MV_ISLAND_NONE;
        count = 0;
    }
};

// Joins c to the corner across it in the mesh's own links.
void link_join(const MvMesh* mesh, MvIslandAdjacency* adjacency, uint32_t c)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t d = mesh->neighbour[c];
    if (d >= total) {
        mv_link_cut(adjacency, total, c);
        return;
    }
    if (adjacency[c] != d)
        mv_link_cut(adjacency, total, c);
    if (adjacency[d] != c)
        mv_link_cut(adjacency, total, d);
    adjacency[c] = d;
    adjacency[d] = c;
}

// The side links of a row whose entries are its far edges: inside the grid
// the side edge between two present neighbours follows the mesh, the outer
// sides and the sides next to absent entries are cut.
void row_sides(const MvMesh* mesh, MvIslandAdjacency* adjacency, const uint32_t* line,
               uint32_t count)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    if (line[0] < q)
        mv_link_cut(adjacency, total, quad_next(line[0]));
    if (line[count - 1] < q)
        mv_link_cut(adjacency, total, quad_prev(line[count - 1]));
    for (uint32_t i = 0; i + 1 < count; i++) {
        uint32_t a = line[i], b = line[i + 1];
        if (a < q && b < q && mesh->neighbour[quad_prev(a)] == quad_next(b)) {
            link_join(mesh, adjacency, quad_prev(a));
            continue;
        }
        if (a < q)
            mv_link_cut(adjacency, total, quad_prev(a));
        if (b < q)
            mv_link_cut(adjacency, total, quad_next(b));
    }
}

void quad_place(MvPolygon* polygons, uint32_t c, int32_t island, double u, double v)
{
    MvPolygon& record = polygons[c / 4];
    record.island = island;
    record.polygon_class = MvPolygonClass::rectangle;
    record.uv[2 * (c & 3u)] = u;
    record.uv[2 * (c & 3u) + 1] = v;
}

// The entry at which a closed ring of quads is opened: where the ring bends
// most, in an axis plane, against the ring's mean normal, at seams and
// mirror lines.
uint32_t ring_opening(const double* normals, const MvIslandAdjacency* adjacency,
                      const MvEdgeClass* edge_classes, const uint32_t* line, uint32_t count)
{
    double mean[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; i++)
        for (int k = 0; k < 3; k++)
            mean[k] += normals[3 * (uint64_t)(line[i] / 4) + k];
    double length2 = mv_dot3(mean, mean);
    if (length2 > 1e-5)
        for (int k = 0; k < 3; k++)
            mean[k] /= std::sqrt(length2);

    double best = -1e12;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        const double* ni = &normals[3 * (uint64_t)(line[i] / 4)];
        const double* np = &normals[3 * (uint64_t)(line[(i + count - 1) % count] / 4)];
        double sum[3] = {ni[0] + np[0], ni[1] + np[1], ni[2] + np[2]};
        double r = 1.0 - mv_dot3(ni, np);
        for (int k = 0; k < 3; k++)
            if (sum[k] * sum[k] < 0.01)
                r += 1.0;
        r -= 0.5 * mv_dot3(sum, mean);
        uint32_t side = quad_prev(line[i]);
        uint8_t k = edge_classes != nullptr ? (uint8_t)edge_classes[side] : 0;
        if (k == (uint8_t)MvEdgeClass::mirror || k == (uint8_t)MvEdgeClass::mirror_alt)
            r += 2.0;
        else if (k >= (uint8_t)MvEdgeClass::hard_crease_second)
            r += 1.0;
        if (adjacency[side] == MV_LINK_OPEN)
            r += 1.0;
        if (r > best) {
            best = r;
            at = i;
        }
    }
    return at;
}

// Grids already measured, by line. Every start corner of one line (each
// corner of a long border is one) traces the same line, and what a trace
// finds depends only on the line, its mode and the island ids, which change
// only when a grid is laid out; so an entry made while `laid` grids were laid
// out answers for the same line and mode until the next one is. One entry per
// first corner of a line: a different line starting there takes its place.
// The stored lines are bounded (`room`); past it the trace simply runs again.
struct LineMemo {
    struct Entry {
        uint32_t offset; // of the line in `lines`
        uint32_t count;
        uint32_t shift;
        uint32_t laid;
        bool ring;
        uint32_t rows;
        double score;
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t* entry_of; // per quad corner, the entry of the line starting there
    Entry* entries = nullptr;
    uint32_t entry_count = 0;
    uint32_t entry_room = 0;
    uint32_t* lines = nullptr;
    uint64_t line_used = 0;
    uint64_t line_room = 0;
    uint64_t room;
    uint32_t laid = 0;

    LineMemo(uint32_t* per_corner, uint64_t corners) : entry_of(per_corner), room(corners)
    {
        for (uint64_t c = 0; c < corners; c++)
            entry_of[c] = kNone;
    }
    LineMemo(const LineMemo&) = delete;
    LineMemo& operator=(const LineMemo&) = delete;
    ~LineMemo()
    {
        c_mem_free(entries, __FILE__, __LINE__);
        c_mem_free(lines, __FILE__, __LINE__);
    }

    const Entry* find(const uint32_t* line, uint32_t count, uint32_t shift, bool ring) const
    {
        uint32_t at = entry_of[line[0]];
        if (at == kNone)
            return nullptr;
        const Entry& e = entries[at];
        if (e.laid != laid || e.count != count || e.shift != shift || e.ring != ring ||
            memcmp(lines + e.offset, line, count * sizeof(uint32_t)) != 0)
            return nullptr;
        return &e;
    }

    void store(const uint32_t* line, uint32_t count, uint32_t shift, bool ring, uint32_t rows,
               double score)
    {
        uint32_t at = entry_of[line[0]];
        uint64_t offset = 0;
        if (at != kNone && entries[at].count >= count) {
            offset = entries[at].offset; // the old line's place is large enough
        } else {
            if (line_used + count > room)
                return;
            if (line_used + count > line_room) {
                line_room = std::max<uint64_t>(std::max<uint64_t>(2 * line_room, 4096),
                                               line_used + count);
                lines = static_cast<uint32_t*>(
                    c_mem_realloc(lines, line_room * sizeof(uint32_t), __FILE__, __LINE__));
            }
            offset = line_used;
            line_used += count;
        }
        if (at == kNone) {
            if (entry_count == entry_room) {
                entry_room = entry_room ? 2 * entry_room : 256;
                entries = static_cast<Entry*>(c_mem_realloc(
                    entries, (uint64_t)entry_room * sizeof(Entry), __FILE__, __LINE__));
            }
            at = entry_count++;
            entry_of[line[0]] = at;
        }
        memcpy(lines + offset, line, count * sizeof(uint32_t));
        entries[at] = Entry{(uint32_t)offset, count, shift, laid, ring, rows, score};
    }
};

} // namespace

bool mv_grid_candidate_greater(uint32_t a, uint32_t b, void* user)
{
    const MvGridCandidate* candidates = static_cast<const MvGridCandidate*>(user);
    return candidates[b].score > candidates[a].score;
}

uint32_t mv_grid_trace(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                       uint32_t* line, uint32_t count, uint8_t* modes, bool open_line,
                       double* column_lengths, uint32_t* claimed, uint32_t shift, double* score)
{
    const Grid g{mesh, polygons, lengths, modes, shift};
    const uint32_t quad_count = mesh->quad_corners / 4;
    if (count == 0 || count > kLineRoom)
        return 0;
    uint32_t column_count[kLineRoom];
    Claims claims{polygons, claimed, 0};

    // The first row: the quads along the line.
    double penalty = 0.0, width_sum = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = line[i];
        if (!g.present(c) || !claims.claim(c / 4)) {
            claims.undo();
            return 0;
        }
        width_sum += g.len(quad_next(c));
        if (g.field(c) == kPassable)
            penalty += g.len(c);
        column_lengths[i] = g.len(c) + g.len(mv_corner_opposite(c));
        column_count[i] = 2;
        line[i] = mv_corner_opposite(c);
        penalty += irregularity(g, c);
    }
    auto far_sum = [&]() {
        double far = 0.0;
        for (uint32_t i = 0; i < count; i++)
            if (g.present(line[i]) && g.field(line[i]) == kPassable)
                far += g.len(line[i]);
        return far;
    };
    double far = far_sum();
    double width = width_sum / count;
    uint32_t rows = 1;

    // Further rows while enough of the line advances. Every counted row
    // claims at least one quad, so the quad count bounds the rows.
    for (uint32_t round = 0; round < quad_count; round++) {
        if (open_line) {
            if (g.present(line[0]) && g.field(quad_next(line[0])) == kPassable)
                penalty += g.len(quad_next(line[0]));
            if (g.present(line[count - 1]) && g.field(quad_prev(line[count - 1])) == kPassable)
                penalty += g.len(quad_prev(line[count - 1]));
        }
        uint32_t advanced = row_advance(g, line, count);
        if (advanced == 0 || advanced < count / 3)
            break;
        double row_sum = 0.0;
        uint32_t quads = 0;
        bool ended = false;
        for (uint32_t i = 0; i < count && !ended; i++) {
            uint32_t e = line[i];
            if (!g.present(e))
                continue;
            if (g.quad(e).island != MV_ISLAND_NONE) {
                ended = true;
                break;
            }
            if (claims.count + 1 >= quad_count) {
                claims.undo(); // the grid would take every quad of the mesh
                return 0;
            }
            claims.claim(e / 4);
            row_sum += g.len(quad_prev(e));
            quads++;
            if (i + 1 < count && line[i + 1] != kAbsent) {
                uint32_t side = quad_prev(e);
                uint32_t across = mesh->neighbour[side];
                if (g.field(side) != kPassable || !g.present(across) ||
                    line[i + 1] != quad_prev(across)) {
                    ended = true;
                    break;
                }
            }
            penalty += irregularity(g, e);
            column_lengths[i] += g.len(e);
            column_count[i] += 1;
        }
        if (ended || quads == 0)
            break;
        far = far_sum();
        rows++;
        width += row_sum / quads;
    }
    claims.undo();
    if (rows == 1)
        return 0;

    double length = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        column_lengths[i] /= column_count[i];
        length += column_lengths[i];
    }
    *score = length * width;
    if (penalty + far > std::min(length, width) + 0.25 * std::max(length, width))
        return 0;
    return rows;
}

void mv_grid_layout(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                    const double* lengths, uint32_t* line, uint32_t count, uint32_t rows,
                    uint8_t* modes, const double* column_lengths, int32_t island, uint32_t shift)
{
    const Grid g{mesh, polygons, lengths, modes, shift};
    const uint32_t total = mv_corner_total(mesh);
    if (count == 0 || count > kLineRoom)
        return;

    // The first row, one rectangle per column, as high as the mean of its
    // side edges.
    double h0 = g.len(quad_prev(line[0]));
    for (uint32_t i = 0; i < count; i++)
        h0 += g.len(quad_next(line[i]));
    h0 /= count + 1;
    double u = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = line[i];
        mv_link_cut(adjacency, total, c);
        double w = column_lengths[i];
        quad_place(polygons, c, island, u, 0.0);
        quad_place(polygons, quad_next(c), island, u + w, 0.0);
        quad_place(polygons, mv_corner_opposite(c), island, u + w, h0);
        quad_place(polygons, quad_prev(c), island, u, h0);
        line[i] = mv_corner_opposite(c);
        u += w;
    }
    row_sides(mesh, adjacency, line, count);

    uint32_t next[kLineRoom];
    double v = h0;
    for (uint32_t r = 1; r < rows; r++) {
        memcpy(next, line, count * sizeof(uint32_t));
        uint32_t advanced = row_advance(g, next, count);
        if (advanced == 0)
            break; // no row to lay out: the grid ends with the last one
        row_sides(mesh, adjacency, next, count);
        double sides = 0.0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t e = next[i];
            if (!g.present(e)) {
                if (g.present(line[i]))
                    mv_link_cut(adjacency, total, line[i]);
                continue;
            }
            uint32_t near = mv_corner_opposite(e);
            if (g.present(line[i]) && mesh->neighbour[near] == line[i])
                link_join(mesh, adjacency, near);
            else
                mv_link_cut(adjacency, total, near);
            sides += g.len(quad_next(e)) + g.len(quad_prev(e));
        }
        double top = v + sides / (2.0 * advanced);
        u = 0.0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t e = next[i];
            double w = column_lengths[i];
            if (g.present(e)) {
                uint32_t near = mv_corner_opposite(e);
                quad_place(polygons, near, island, u, v);
                quad_place(polygons, quad_next(near), island, u + w, v);
                quad_place(polygons, e, island, u + w, top);
                quad_place(polygons, quad_next(e), island, u, top);
            }
            u += w;
        }
        v = top;
        memcpy(line, next, count * sizeof(uint32_t));
    }
    for (uint32_t i = 0; i < count; i++)
        if (g.present(line[i]))
            mv_link_cut(adjacency, total, line[i]);
}

namespace {

// mv_grid_try, with the grids measured so far when memo is given.
bool grid_try(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
              const double* normals, const double* lengths, uint8_t* modes, uint32_t* claimed,
              const MvEdgeClass* edge_classes, uint32_t* island_counter,
              MvGridCandidate* candidate, LineMemo* memo)
{
    const Grid g{mesh, polygons, lengths, modes, candidate->shift};
    const uint32_t s = candidate->start;
    const bool measuring = island_counter == nullptr;
    if (!g.present(s) || g.quad(s).island != MV_ISLAND_NONE)
        return false;

    // Forward along the line while the side edge at its end is passable.
    uint32_t line[kLineRoom];
    uint32_t count = 1;
    line[0] = s;
    if (measuring && g.field(s) == kBounding)
        g.field_set(s, kUsed);
    bool ring = false;
    for (;;) {
        uint32_t x = quad_next(line[count - 1]);
        if (g.field(x) != kPassable)
            break;
        uint32_t y = mesh->neighbour[x];
        if (!g.present(y))
            break;
        uint32_t after = quad_next(y);
        if (after == s) {
            ring = true;
            break;
        }
        if (count == kLineRoom)
            return false;
        line[count++] = after;
        if (measuring && g.field(after) == kBounding)
            g.field_set(after, kUsed);
    }
    // Backward from s, gathered reversed and put in front.
    if (!ring) {
        uint32_t back[kLineRoom];
        uint32_t back_count = 0;
        uint32_t first = s;
        for (;;) {
            uint32_t x = quad_prev(first);
            if (g.field(x) != kPassable)
                break;
            uint32_t y = mesh->neighbour[x];
            if (!g.present(y))
                break;
            if (count + back_count == kLineRoom)
                return false;
            first = quad_prev(y);
            back[back_count++] = first;
        }
        if (back_count > 0) {
            memmove(line + back_count, line, count * sizeof(uint32_t));
            for (uint32_t i = 0; i < back_count; i++)
                line[i] = back[back_count - 1 - i];
            count += back_count;
        }
    } else {
        uint32_t at = ring_opening(normals, adjacency, edge_classes, line, count);
        std::rotate(line, line + at, line + count);
    }

    uint32_t work[kLineRoom];
    double column_lengths[kLineRoom];
    double score = 0.0;
    uint32_t rows = 0;
    const LineMemo::Entry* known =
        memo != nullptr ? memo->find(line, count, candidate->shift, ring) : nullptr;
    if (known != nullptr) {
        rows = known->rows;
        score = known->score;
    } else {
        memcpy(work, line, count * sizeof(uint32_t));
        rows = mv_grid_trace(mesh, polygons, lengths, work, count, modes, !ring, column_lengths,
                             claimed, candidate->shift, &score);
        if (memo != nullptr)
            memo->store(line, count, candidate->shift, ring, rows, score);
    }
    if (rows == 0)
        return false;
    if (measuring) {
        candidate->score = score;
        return true;
    }
    if (!(candidate->score * kScoreGrowth > score))
        return false;
    if (known != nullptr) { // the column lengths were not kept: trace again
        memcpy(work, line, count * sizeof(uint32_t));
        mv_grid_trace(mesh, polygons, lengths, work, count, modes, !ring, column_lengths, claimed,
                      candidate->shift, &score);
    }
    int32_t island = (int32_t)*island_counter;
    *island_counter += 1;
    mv_grid_layout(mesh, polygons, adjacency, lengths, line, count, rows, modes, column_lengths,
                   island, candidate->shift);
    if (memo != nullptr)
        memo->laid++;
    return true;
}

} // namespace

bool mv_grid_try(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                 const double* normals, const double* lengths, uint8_t* modes,
                 uint32_t* claimed, const MvEdgeClass* edge_classes, uint32_t* island_counter,
                 MvGridCandidate* candidate)
{
    return grid_try(mesh, polygons, adjacency, normals, lengths, modes, claimed, edge_classes,
                    island_counter, candidate, nullptr);
}

void mv_hard_grid(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                  const double* normals, const double* lengths,
                  const MvEdgeClass* edge_classes, uint32_t* island_counter)
{
    const uint32_t q = mesh->quad_corners;
    if (q < 16)
        return;

    // Per quad corner how its edge counts in each mode: passable inside a
    // grid, bounding (a grid may start along it) or blocked.
    CScratch<uint8_t> modes(q);
    for (uint32_t c = 0; c < q; c++) {
        uint32_t across = mesh->neighbour[c];
        bool free = across < q && polygons[c / 4].island == MV_ISLAND_NONE &&
                    polygons[across / 4].island == MV_ISLAND_NONE;
        bool cut = adjacency[c] == MV_LINK_OPEN;
        uint8_t k = edge_classes != nullptr ? (uint8_t)edge_classes[c] : 0;
        bool hard = k == (uint8_t)MvEdgeClass::hard_crease_first ||
                    k == (uint8_t)MvEdgeClass::hard_crease_second;
        uint8_t m0 = free ? kPassable : (cut || hard) ? kBounding : kBlockedEdge;
        uint8_t m1 = free && !hard ? kPassable : cut ? kBounding : kBlockedEdge;
        uint8_t m2 = free && !cut ? kPassable : hard ? kBounding : kBlockedEdge;
        uint8_t m3 = free && !cut && !hard ? kPassable : kBlockedEdge;
        modes[c] = (uint8_t)(m0 | m1 << 2 | m2 << 4 | m3 << 6);
    }

    // A candidate starts only at a field that is bounding now, and fields
    // only turn from bounding to used: the bounding fields bound the count.
    uint64_t bounding = 0;
    for (uint32_t c = 0; c < q; c++)
        for (uint32_t shift = 0; shift < 8; shift += 2)
            bounding += ((modes[c] >> shift) & 3u) == kBounding;
    CScratch<MvGridCandidate> candidates(bounding);
    CScratch<uint32_t> claimed(q / 4);
    CScratch<uint32_t> memo_slots(q);
    LineMemo memo(memo_slots.get(), q);
    uint32_t kept = 0;
    for (uint32_t shift = 0; shift < 8; shift += 2) {
        for (uint32_t j = 0; j < q; j++) {
            if (((modes[j] >> shift) & 3u) != kBounding)
                continue;
            MvGridCandidate candidate{j, shift, 0.0};
            if (grid_try(mesh, polygons, adjacency, normals, lengths, modes.get(), claimed.get(),
                         edge_classes, nullptr, &candidate, &memo))
                candidates[kept++] = candidate;
        }
    }
    uint32_t* order = c_sort_indices(kept, mv_grid_candidate_greater, candidates.get());
    // The layout pass counts its laid grids from 1, so that it starts from
    // measures of its own rather than those of the collection.
    memo.laid = 1;
    for (uint32_t i = 0; i < kept; i++)
        grid_try(mesh, polygons, adjacency, normals, lengths, modes.get(), claimed.get(),
                 edge_classes, island_counter, &candidates[order[i]], &memo);
    c_mem_free(order, __FILE__, __LINE__);
}
