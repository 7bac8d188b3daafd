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
#include "mv_internal.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kSmoothRounds = 80;
constexpr double kSeamWeight = 16.0; // borders and seams hold their shape
constexpr uint32_t kRelaxRounds = 5;

// One round of PRE-SMOOTH from read into write; weight: one entry per vertex.
void smooth_round(const MvMesh* mesh, const MvIslandAdjacency* adjacency, const double* lengths,
                  const double* read, double* write, double* weight)
{
    const uint64_t vertices = mesh->vertex_count;
    memset(write, 0, 3 * vertices * sizeof(double));
    memset(weight, 0, vertices * sizeof(double));
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t j = 0; j < total; j++) {
        double w = 1.0 / lengths[j];
        if (adjacency[j] == MV_LINK_OPEN)
            w *= kSeamWeight;
        // A zero-length edge has no direction to pull along; its ends stay
        // where the other edges put them.
        if (!std::isfinite(w))
            continue;
        uint64_t a = mesh->corner_vertex[j];
        uint64_t b = mesh->corner_vertex[mv_corner_next(mesh, j)];
        if (a >= vertices || b >= vertices)
            continue;
        weight[a] += w;
        weight[b] += w;
        for (int k = 0; k < 3; k++) {
            write[3 * a + k] += w * read[3 * b + k];
            write[3 * b + k] += w * read[3 * a + k];
        }
    }
    for (uint64_t v = 0; v < vertices; v++) {
        double* out = &write[3 * v];
        const double* at = &read[3 * v];
        double moved[3];
        for (int k = 0; k < 3; k++)
            moved[k] = (weight[v] * at[k] + out[k]) * 0.5 / weight[v];
        // A vertex that no corner uses (weight 0), or whose sums overflowed,
        // stays where it is.
        bool finite = std::isfinite(moved[0]) && std::isfinite(moved[1]) && std::isfinite(moved[2]);
        for (int k = 0; k < 3; k++)
            out[k] = finite ? moved[k] : at[k];
    }
}

} // namespace

double* mv_vertices_smooth(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                           const double* lengths)
{
    const uint64_t count = 3 * (uint64_t)mesh->vertex_count;
    CScratch<double> a(count);
    CScratch<double> b(count);
    CScratch<double> weight(mesh->vertex_count);
    const double* read = mesh->vertex;
    double* write = a.get();
    for (uint32_t round = 0; round < kSmoothRounds; round++) {
        smooth_round(mesh, adjacency, lengths, read, write, weight.get());
        read = write;
        write = write == a.get() ? b.get() : a.get();
    }
    // The array read next is the one written last.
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
