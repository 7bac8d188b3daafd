// Two smoothing passes over the island adjacency, for the projections and
// plane growth of SMOOTH.
//   PRE-SMOOTH (mv_vertices_smooth): 80 rounds in which every edge pulls its
//     two ends towards each other with the weight 1 / length, sixteen times
//     as strongly along borders and seams (open links), and every vertex
//     moves half-way to the weighted mean of its neighbours. The result is a
//     new position array; the mesh keeps its own.
//   mv_relax_run: 5 rounds in which every polygon normal becomes the
//     normalised sum of its own and its linked neighbours' normals.
// Both answer new arrays from the tracking allocator, owned by the caller,
// and free their other work arrays. Neither writes anything finite as
// something that is not: an edge without length (or one so short that its
// weight overflows) pulls nothing, a vertex that no edge pulls keeps its
// place, and a normal whose neighbours cancel it out stays as it was.
// PRE-SMOOTH asks the abort hook before every round; an aborted run gets the
// positions of the rounds done.
#include "mv_internal.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kSmoothRounds = 80;
constexpr double kSeamWeight = 16.0; // borders and seams hold their shape
constexpr uint32_t kRelaxRounds = 5;

// The pulls of PRE-SMOOTH gathered per vertex: for every vertex the edges
// that pull it, as (other end, weight), in the order of their corners, and
// the sum of their weights. Quads and triangles come in no spatial order, so
// a walk over the corners that adds into both ends misses the cache on
// nearly every corner; the gathered lists are walked vertex by vertex
// instead. Each vertex still adds its pulls in corner order, so the sums are
// exactly those of the corner walk. Only the vertices that something pulls
// (the active ones, in vertex order) are visited; the others never move.
struct SmoothPulls {
    CScratch<uint64_t> first; // per vertex, then the end: the vertex's entries
    CScratch<uint32_t> other;
    CScratch<double> weight;
    CScratch<double> sum; // per vertex
    CScratch<uint32_t> active;
    uint32_t active_count = 0;
    SmoothPulls(uint64_t vertices, uint64_t entries)
        : first(vertices + 1, 0), other(entries), weight(entries), sum(vertices, 0.0),
          active(vertices)
    {
    }
};

// Calls visit(a, b, w) for every edge that pulls, in corner order.
template <typename Visit>
void pulls_walk(const MvMesh* mesh, const MvIslandAdjacency* adjacency, const double* lengths,
                Visit visit)
{
    const uint32_t vertices = mesh->vertex_count;
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t j = 0; j < total; j++) {
        double w = 1.0 / lengths[j];
        if (adjacency[j] == MV_LINK_OPEN)
            w *= kSeamWeight;
        // A zero-length edge has no direction to pull along; its ends stay
        // where the other edges put them.
        if (!std::isfinite(w))
            continue;
        uint32_t a = mesh->corner_vertex[j];
        uint32_t b = mesh->corner_vertex[mv_corner_next(mesh, j)];
        if (a >= vertices || b >= vertices)
            continue;
        visit(a, b, w);
    }
}

void pulls_build(const MvMesh* mesh, const MvIslandAdjacency* adjacency, const double* lengths,
                 SmoothPulls* pulls)
{
    const uint32_t vertices = mesh->vertex_count;
    uint64_t* first = pulls->first.get();
    pulls_walk(mesh, adjacency, lengths, [&](uint32_t a, uint32_t b, double) {
        first[a + 1]++;
        first[b + 1]++;
    });
    for (uint32_t v = 0; v < vertices; v++)
        first[v + 1] += first[v];
    CScratch<uint64_t> fill(vertices);
    memcpy(fill.get(), first, vertices * sizeof(uint64_t));
    pulls_walk(mesh, adjacency, lengths, [&](uint32_t a, uint32_t b, double w) {
        pulls->other[fill[a]] = b;
        pulls->weight[fill[a]++] = w;
        pulls->other[fill[b]] = a;
        pulls->weight[fill[b]++] = w;
        pulls->sum[a] += w;
        pulls->sum[b] += w;
    });
    for (uint32_t v = 0; v < vertices; v++)
        if (first[v + 1] > first[v])
            pulls->active[pulls->active_count++] = v;
}

uint64_t pulls_count(const MvMesh* mesh, const MvIslandAdjacency* adjacency, const double* lengths)
{
    uint64_t count = 0;
    pulls_walk(mesh, adjacency, lengths, [&](uint32_t, uint32_t, double) { count += 2; });
    return count;
}

// One round of PRE-SMOOTH from read into write: every vertex moves half-way
// to the weighted mean of the ends that pull it.
void smooth_round(const SmoothPulls& pulls, const double* read, double* write)
{
    for (uint32_t i = 0; i < pulls.active_count; i++) {
        uint32_t v = pulls.active[i];
        double pulled[3] = {0.0, 0.0, 0.0};
        for (uint64_t e = pulls.first[v]; e < pulls.first[v + 1]; e++) {
            const double* at = &read[3 * (uint64_t)pulls.other[e]];
            double w = pulls.weight[e];
            for (int k = 0; k < 3; k++)
                pulled[k] += w * at[k];
        }
        double weight = pulls.sum[v];
        double* out = &write[3 * (uint64_t)v];
        const double* at = &read[3 * (uint64_t)v];
        double moved[3];
        for (int k = 0; k < 3; k++)
            moved[k] = (weight * at[k] + pulled[k]) * 0.5 / weight;
        // A vertex whose pulls weigh nothing, or whose sums overflowed, stays
        // where it is.
        bool finite = std::isfinite(moved[0]) && std::isfinite(moved[1]) && std::isfinite(moved[2]);
        for (int k = 0; k < 3; k++)
            out[k] = finite ? moved[k] : at[k];
    }
}

} // namespace

double* mv_vertices_smooth(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                           const double* lengths)
{
    const uint32_t vertices = mesh->vertex_count;
    const uint64_t count = 3 * (uint64_t)vertices;
    SmoothPulls pulls(vertices, pulls_count(mesh, adjacency, lengths));
    pulls_build(mesh, adjacency, lengths, &pulls);
    // Both arrays start as the mesh's positions, for the vertices that
    // never move.
    CScratch<double> a(count);
    CScratch<double> b(count);
    if (count > 0) {
        memcpy(a.get(), mesh->vertex, count * sizeof(double));
        memcpy(b.get(), mesh->vertex, count * sizeof(double));
    }
    const double* read = mesh->vertex;
    double* write = a.get();
    for (uint32_t round = 0; round < kSmoothRounds; round++) {
        if (mv_abort_poll_mesh(mesh))
            break;
        smooth_round(pulls, read, write);
        read = write;
        write = write == a.get() ? b.get() : a.get();
    }
    // The array read next is the one written last (b, a copy of the mesh's
    // positions, when no round ran).
    return read == a.get() ? a.release() : b.release();
}

double* mv_relax_run(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                     const double* positions)
{
    const uint32_t count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    // mv_polygon_normals leaves room for twice the polygon count; the second
    // array matches it, so either can be handed back.
    double* first = mv_polygon_normals(mesh, positions);
    CScratch<double> second(6 * (uint64_t)count);
    double* read = first;
    double* write = second.get();
    for (uint32_t round = 0; round < kRelaxRounds; round++) {
        for (uint32_t p = 0; p < count; p++) {
            const double* own = &read[3 * (uint64_t)p];
            double sum[3] = {own[0], own[1], own[2]};
            uint32_t corner = mv_polygon_first_corner(mesh, p);
            uint32_t corners = mv_polygon_corner_count(mesh, p);
            for (uint32_t c = corner; c < corner + corners; c++) {
                uint32_t d = adjacency[c];
                if (d >= total)
                    continue;
                const double* across = &read[3 * (uint64_t)mv_corner_polygon(mesh, d)];
                for (int k = 0; k < 3; k++)
                    sum[k] += across[k];
            }
            double length = std::sqrt(mv_dot3(sum, sum));
            double* out = &write[3 * (uint64_t)p];
            for (int k = 0; k < 3; k++)
                out[k] = length > 0 && std::isfinite(length) ? sum[k] / length : own[k];
        }
        double* t = read;
        read = write;
        write = t;
    }
    if (read == first)
        return first;
    c_mem_free(first, __FILE__, __LINE__);
    return second.release();
}
