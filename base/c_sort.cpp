// Index sort and triangle neighbours. The sort orders the indices 0..n-1
// by the caller's comparator, so records never move; it is stable, which
// keeps every result of the system deterministic. The neighbour sweep links
// each corner of a triangle list to the corner of another triangle whose edge
// runs between the same two vertices the other way round.
//
//        2          corners of a triangle in input winding;
//       / \         the edge of corner c runs c -> next(c),
//      0---1        prev(c)'s edge ends at c
//
// Every array handed back comes from the tracking allocator; the caller
// releases it with c_mem_free.
#include "c_base.h"

namespace {

constexpr uint32_t kOpen = 0xFFFFFFFF;

uint32_t next_corner(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
uint32_t prev_corner(uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; }

// One merge of the neighbouring runs [lo, mid) and [mid, hi) of from into to.
// Taking the left element on a tie is what makes the sort stable.
void merge_runs(const uint32_t* from, uint32_t* to, uint64_t lo, uint64_t mid, uint64_t hi,
                CSortCompare compare, void* user)
{
    uint64_t a = lo, b = mid, out = lo;
    while (a < mid && b < hi) {
        if (compare(from[a], from[b], user))
            to[out++] = from[b++];
        else
            to[out++] = from[a++];
    }
    while (a < mid)
        to[out++] = from[a++];
    while (b < hi)
        to[out++] = from[b++];
}

struct Sweep {
    const uint32_t* vertex; // corner -> vertex
    uint32_t vertex_count;
    uint32_t* neighbour;    // corner -> corner across its edge, or kOpen
    uint32_t* pending;      // vertex -> a corner there whose triangle is still open there
};

// An edge with an end outside the vertex table has no place in the pending
// table and is never linked.
bool linkable(const Sweep& w, uint32_t corner)
{
    return w.neighbour[corner] == kOpen && w.vertex[corner] < w.vertex_count &&
           w.vertex[next_corner(corner)] < w.vertex_count;
}

void link(const Sweep& w, uint32_t a, uint32_t b)
{
    w.neighbour[a] = b;
    w.neighbour[b] = a;
}

// One visit of corner i. Returns true when it linked an edge.
bool visit(const Sweep& w, uint32_t i)
{
    uint32_t v = w.vertex[i];
    if (v >= w.vertex_count)
        return false;
    uint32_t s = w.pending[v];
    uint32_t pi = prev_corner(i);
    if (s == kOpen) {
        if (w.neighbour[i] == kOpen || w.neighbour[pi] == kOpen)
            w.pending[v] = i;
        return false;
    }
    if (s == i) {
        // Came round again unmatched: give the place to the next corner here.
        w.pending[v] = kOpen;
        return false;
    }
    // A triangle that repeats a vertex would otherwise meet itself here and
    // link a corner to its own triangle (or to itself).
    if (s / 3 == i / 3)
        return false;

    bool linked = false;
    uint32_t ps = prev_corner(s);
    // The edge arriving at v in i's triangle against the edge leaving v in s's.
    if (linkable(w, pi) && linkable(w, s) && w.vertex[pi] == w.vertex[next_corner(s)]) {
        link(w, pi, s);
        linked = true;
        if (w.neighbour[ps] != kOpen)
            w.pending[v] = w.neighbour[i] == kOpen ? i : kOpen;
    }
    // The edge leaving v in i's triangle against the edge arriving at v in s's.
    if (linkable(w, i) && linkable(w, ps) && w.vertex[next_corner(i)] == w.vertex[ps]) {
        link(w, i, ps);
        linked = true;
        if (w.neighbour[s] != kOpen)
            w.pending[v] = w.neighbour[pi] == kOpen ? i : kOpen;
    }
    return linked;
}

// Sweeps the corners round and round until corner_count visits pass without
// a link. After a link the count restarts at restart: 1 counts the linking
// visit itself, 0 starts after it. Each link closes two open edges, so the
// sweep makes at most corner_count / 2 + 1 rounds.
uint32_t* neighbours(const uint32_t* corner_vertex, uint32_t corner_count, uint32_t vertex_count,
                     uint64_t restart)
{
    CScratch<uint32_t> result(corner_count, kOpen);
    // A trailing partial triangle has no edges to link.
    uint32_t used = corner_vertex != nullptr ? corner_count - corner_count % 3 : 0;
    if (used == 0)
        return result.release();
    CScratch<uint32_t> pending(vertex_count, kOpen);
    Sweep w{corner_vertex, vertex_count, result.get(), pending.get()};

    uint64_t quiet = 0;
    uint32_t i = 0;
    while (quiet < used) {
        if (visit(w, i))
            quiet = restart;
        else
            quiet++;
        i = i + 1 == used ? 0 : i + 1;
    }
    return result.release();
}

} // namespace

uint32_t* c_sort_indices(uint32_t count, CSortCompare compare, void* user)
{
    CScratch<uint32_t> a(count);
    for (uint32_t i = 0; i < count; i++)
        a[i] = i;
    if (count < 2)
        return a.release();
    CScratch<uint32_t> b(count);

    // Bottom-up: runs of width 1, 2, 4, ... merged pairwise, the two arrays
    // trading roles after each pass.
    uint32_t* from = a.get();
    uint32_t* to = b.get();
    for (uint64_t width = 1; width < count; width *= 2) {
        for (uint64_t lo = 0; lo < count; lo += 2 * width) {
            uint64_t mid = lo + width < count ? lo + width : count;
            uint64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
            merge_runs(from, to, lo, mid, hi, compare, user);
        }
        uint32_t* t = from;
        from = to;
        to = t;
    }
    return from == a.get() ? a.release() : b.release();
}

uint32_t* c_sort_triangle_neighbours(const uint32_t* corner_vertex, uint32_t corner_count,
                                     uint32_t vertex_count)
{
    return neighbours(corner_vertex, corner_count, vertex_count, 1);
}

uint32_t* c_sort_triangle_neighbours2(const uint32_t* corner_vertex, uint32_t corner_count,
                                      uint32_t vertex_count)
{
    return neighbours(corner_vertex, corner_count, vertex_count, 0);
}
