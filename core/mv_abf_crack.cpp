// ABF region crack: decides, for one edge class at a time (tube rings 12
// and 11, concave creases 6, convex creases 5), whether the lines of that
// class become cuts. Every closed chain of the class is followed, longest
// first. A chain that separates two large areas (each larger than half the
// chain's length squared) is cut open on both sides, which splits the
// region; a chain round a small area (a cap) is broken instead by lowering
// its flattest edge pair by two classes (12 to 10, 11 to 9, 6 to 4, 5 to 3),
// so that later calls no longer see it closed. A line of the class that
// ends inside the region separates nothing and is left alone.
//
// Walking a chain: from a chain edge the walk turns round its far vertex,
// crossing links, until it meets an open edge or another chain edge, and
// takes that as its next step; it is done when it is back at its start. It
// traces the loop along chain and open edges with the surface on one side,
// so the two sides of a closed ring are two walks, while both sides of an
// open line are one. Every walk is bounded by the corner count; a walk that
// does not come back within it is no chain. Fill triangles never hold chain
// edges. Lasting effects: cut links in the stage copy and lowered classes;
// the flood's marks and the tags are gone when the call returns.
#include "mv_internal.h"

#include <cassert>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;

// Tags per corner: 0 no chain edge, 1 chain edge not yet walked, 2 and up
// the walk (later the record) that owns it.
constexpr uint32_t kUnwalked = 1;

struct ChainRecord {
    double length;
    uint32_t corner;
};

// User record of the budget flood: the flood runs while the area it charges
// stays within the budget, and never crosses the chain.
struct MvCrackBudget {
    double budget;
    const double* areas;
    const MvStageAdjacency* adjacency;
    const uint32_t* tags;
    uint32_t chain_tag;
};

bool mv_abf_crack_budget_cb(const MvMesh* mesh, MvPolygon*, uint32_t corner, uint32_t polygon,
                            uint32_t, void* user)
{
    MvCrackBudget* b = static_cast<MvCrackBudget*>(user);
    uint32_t a = b->adjacency[corner];
    if (b->tags[corner] == b->chain_tag ||
        (a < mv_corner_total(mesh) && b->tags[a] == b->chain_tag))
        return false;
    // A polygon refused for want of budget may be offered again and is then
    // charged again, so a large side runs out quickly.
    b->budget -= b->areas[polygon];
    return b->budget > 0;
}

// Longest chain first; equal lengths keep their order.
bool mv_abf_crack_length_cmp(uint32_t a, uint32_t b, void* user)
{
    const ChainRecord* records = static_cast<const ChainRecord*>(user);
    return records[b].length > records[a].length;
}

// Walks of one call share the stage copy and a step budget.
struct Walker {
    const MvMesh* mesh;
    const MvStageAdjacency* adjacency;
    uint32_t total;

    // The next step after cur: turning round the far vertex of cur's edge,
    // the first corner whose edge is open or a chain edge. kOpen when the
    // budget runs out.
    template <typename Stop>
    uint32_t step(uint32_t cur, Stop is_chain, uint64_t* budget) const
    {
        uint32_t x = mv_corner_next(mesh, cur);
        while (*budget > 0) {
            (*budget)--;
            uint32_t a = adjacency[x];
            if (a >= total || is_chain(x))
                return x;
            x = mv_corner_next(mesh, a);
        }
        return kOpen;
    }

    // visit(start), then every step until the walk is back at start. A
    // manifold walk meets every corner at most once; false when it does not
    // close within that.
    template <typename Stop, typename Visit>
    bool walk(uint32_t start, Stop is_chain, Visit visit) const
    {
        uint64_t budget = 2 * (uint64_t)total + 2;
        visit(start);
        uint32_t cur = start;
        for (uint32_t steps = 0; steps <= total; steps++) {
            cur = step(cur, is_chain, &budget);
            if (cur == kOpen)
                return false;
            if (cur == start)
                return true;
            visit(cur);
        }
        return false;
    }
};

} // namespace

bool mv_abf_crack_region(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                         const double* areas, const double* lengths, const double* normals,
                         MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners, MvEdgeClass code)
{
    const uint32_t total = mv_corner_total(mesh);
    // Only classes that have a class two below them can be cracked.
    if (total == 0 || fill_corners > mesh->triangle_corners || static_cast<uint8_t>(code) < 2)
        return false;
    const uint32_t first_fill = total - fill_corners;
    const uint32_t first_fill_polygon = mv_corner_polygon(mesh, first_fill);
    const MvEdgeClass lowered = static_cast<MvEdgeClass>(static_cast<uint8_t>(code) - 2);
    const Walker walker = {mesh, adjacency, total};
    CScratch<uint32_t> tag(total, 0);
    CScratch<uint32_t> chain(total);
    uint32_t chain_count = 0;

    auto for_each_base_corner = [&](auto body) {
        for (uint32_t i = 0; i < count; i++) {
            uint32_t p = list[i];
            if (p >= first_fill_polygon)
                continue;
            uint32_t first = mv_polygon_first_corner(mesh, p);
            for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++)
                body(c);
        }
    };

    // Chain edges: the class, linked to a corner that is no fill corner.
    for_each_base_corner([&](uint32_t c) {
        tag[c] = edge_classes[c] == code && adjacency[c] < first_fill ? kUnwalked : 0;
    });

    // One walk per face of the chain graph; its linked steps become its chain
    // corners.
    uint32_t next_id = 1;
    for_each_base_corner([&](uint32_t c) {
        if (tag[c] != kUnwalked)
            return;
        next_id++;
        uint32_t mark = chain_count;
        bool closed = walker.walk(
            c, [&](uint32_t x) { return tag[x] == kUnwalked; },
            [&](uint32_t x) {
                if (adjacency[x] < total && chain_count < total)
                    chain[chain_count++] = x;
            });
        for (uint32_t i = mark; i < chain_count; i++)
            tag[chain[i]] = closed ? next_id : 0;
        tag[c] = closed ? next_id : 0;
        if (!closed)
            chain_count = mark;
    });

    // An edge walked on both sides by one walk separates nothing.
    for (uint32_t i = 0; i < chain_count;) {
        uint32_t c = chain[i];
        uint32_t a = adjacency[c];
        if (a < total && tag[c] == tag[a]) {
            tag[c] = 0;
            tag[a] = 0;
            chain[i] = chain[--chain_count];
            continue;
        }
        i++;
    }
    if (chain_count == 0)
        return false;

    // Measure each walk that is left (walking again: removed inner edges no
    // longer stop it) and give it a record id.
    CScratch<ChainRecord> records(chain_count);
    uint32_t record_count = 0;
    uint32_t id = next_id + 1;
    for (uint32_t i = 0; i < chain_count; i++) {
        uint32_t c = chain[i];
        uint32_t old = tag[c];
        if (old > next_id + 1 || old == 0)
            continue;
        id++;
        double length = 0;
        bool closed = walker.walk(
            c, [&](uint32_t x) { return tag[x] == old; },
            [&](uint32_t x) {
                length += lengths[x];
                if (x != c)
                    tag[x] = id;
            });
        tag[c] = id;
        if (closed)
            records[record_count++] = {length, c};
    }

    uint32_t* order = c_sort_indices(record_count, mv_abf_crack_length_cmp, records.get());
    bool result = false;
    uint32_t* loop = chain.get(); // the chain list is reused for one chain's corners
    for (uint32_t r = 0; r < record_count; r++) {
        const ChainRecord& record = records[order[r]];
        const uint32_t c = record.corner;
        const uint32_t chain_tag = tag[c];
        auto is_chain = [&](uint32_t x) { return tag[x] == chain_tag; };

        // The part an earlier record has cut already, then the rest of the
        // loop from its first intact edge d.
        uint32_t n = 0;
        uint64_t budget = 2 * (uint64_t)total + 2;
        uint32_t d = c;
        while (d != kOpen && adjacency[d] >= total && n < total) {
            loop[n++] = d;
            d = walker.step(d, is_chain, &budget);
            if (d == c)
                d = kOpen; // cut all round
        }
        if (d == kOpen || adjacency[d] >= total)
            continue;
        bool closed = false;
        for (uint32_t x = d; n < total;) {
            loop[n++] = x;
            x = walker.step(x, is_chain, &budget);
            if (x == kOpen)
                break;
            if (x == c) {
                closed = true;
                break;
            }
        }
        if (!closed)
            continue;

        // Both sides large: cut. The budget is half the chain's length
        // squared plus the start polygon's own area.
        double half_square = 0.5 * record.length * record.length;
        uint32_t side = mv_corner_polygon(mesh, d);
        MvCrackBudget one = {half_square + areas[side], areas, adjacency, tag.get(), chain_tag};
        mv_flood_fill(mesh, polygons, adjacency, side, mv_abf_crack_budget_cb, &one);
        if (one.budget < 0) {
            uint32_t across = adjacency[d];
            uint32_t other = mv_corner_polygon(mesh, across);
            MvCrackBudget two = {half_square + areas[other], areas, adjacency, tag.get(),
                                 tag[across]};
            mv_flood_fill(mesh, polygons, adjacency, other, mv_abf_crack_budget_cb, &two);
            if (two.budget < 0) {
                result = true;
                for (uint32_t i = 0; i < n; i++) {
                    uint32_t x = loop[i];
                    uint32_t a = adjacency[x];
                    if (a < total) {
                        adjacency[a] = kOpen;
                        adjacency[x] = kOpen;
                    }
                }
                continue;
            }
        }

        // A small side: break the chain at its flattest edge, the one across
        // which the two polygons' normals agree best (in the mesh's own
        // links); the first of equal ones.
        double best = -1e11;
        uint32_t pick = kOpen;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t x = loop[i];
            if (adjacency[x] >= total || x >= first_fill)
                continue;
            uint32_t own = mesh->neighbour[x];
            double dot = 0;
            if (own < total)
                dot = mv_dot3(mv_polygon_normal(normals, mv_corner_polygon(mesh, x)),
                              mv_polygon_normal(normals, mv_corner_polygon(mesh, own)));
            if (dot > best) {
                best = dot;
                pick = x;
            }
        }
        if (pick != kOpen) {
            edge_classes[pick] = lowered;
            edge_classes[adjacency[pick]] = lowered;
        }
    }
    c_mem_free(order, __FILE__, __LINE__);
    return result;
}
