// WELD: input meshes often arrive with seams already split, two polygons
// sharing an edge in space but not its vertices, so the adjacency cannot link
// them. Vertices on open borders that lie within a tiny distance of each other
// are mapped onto one representative. The mesh's vertices and its own corner
// array stay as they are: the stage hands back a welded corner array that the
// pipeline uses in their place for the rest of the run.
//
// Representatives live in a binary tree of axis splits. The search descends
// on the high side first and returns the first representative within the
// tolerance that it meets, so the visiting order decides which one wins; the
// walk keeps its pending low sides on an explicit stack, because a flat border
// grows the tree into one long chain.
//
// FIXME: that chain makes the weld quadratic in the border vertex count: an
// 80,000-triangle flat triangle soup (every vertex on a border) takes ~18 s.
// A hash grid with tolerance-sized cells, taking the lowest-numbered
// representative in reach, would be near-linear and differ only where a
// vertex lies within tolerance of two representatives.
#include "mv_internal.h"

namespace {

double distance2(const double* a, const double* b)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
        d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

} // namespace

void mv_weld_tree_insert(MvWeldNode* nodes, uint32_t node, uint32_t* root,
                         const double* vertices, uint32_t vertex_count, uint32_t vertex)
{
    const double* p = &vertices[3 * (uint64_t)vertex];
    uint32_t* slot = root;
    while (*slot >= vertex_count) {
        MvWeldNode& n = nodes[*slot - vertex_count];
        slot = n.split > p[n.axis] ? &n.low : &n.high;
    }
    uint32_t leaf = *slot;
    const double* q = &vertices[3 * (uint64_t)leaf];

    // Split along the axis on which the two differ least (earliest on ties).
    uint32_t axis = 0;
    double least = (p[0] - q[0]) * (p[0] - q[0]);
    for (uint32_t k = 1; k < 3; k++) {
        double d = (p[k] - q[k]) * (p[k] - q[k]);
        if (d < least) {
            least = d;
            axis = k;
        }
    }
    MvWeldNode& n = nodes[node];
    n.axis = axis;
    n.split = (p[axis] + q[axis]) / 2;
    if (p[axis] > q[axis]) {
        n.high = vertex;
        n.low = leaf;
    } else {
        n.high = leaf;
        n.low = vertex;
    }
    *slot = node + vertex_count;
}

uint32_t mv_weld_tree_find(const MvWeldNode* nodes, uint32_t subtree, const double* vertices,
                           uint32_t vertex_count, uint32_t vertex, double tolerance,
                           uint32_t* stack)
{
    const double* p = &vertices[3 * (uint64_t)vertex];
    uint32_t depth = 0;
    uint32_t r = subtree;
    for (;;) {
        // Down to a leaf, high side first; a low side that may hold a match
        // waits on the stack until the high side has been searched.
        bool leaf = true;
        while (r >= vertex_count) {
            const MvWeldNode& n = nodes[r - vertex_count];
            double x = p[n.axis];
            bool high = x > n.split - tolerance;
            bool low = n.split > x - tolerance;
            if (high) {
                if (low)
                    stack[depth++] = n.low;
                r = n.high;
            } else if (low) {
                r = n.low;
            } else {
                leaf = false;
                break;
            }
        }
        if (leaf && tolerance * tolerance >= distance2(p, &vertices[3 * (uint64_t)r]))
            return r;
        if (depth == 0)
            return vertex;
        r = stack[--depth];
    }
}

uint32_t* mv_weld_vertices(const double* vertices, const uint32_t* boundary,
                           uint32_t vertex_count, double tolerance)
{
    CScratch<uint32_t> remap(vertex_count);
    for (uint32_t i = 0; i < vertex_count; i++)
        remap[i] = i;
    // Inner node references are node + vertex count: they must stay below
    // the 32-bit range.
    if (vertex_count < 2 || vertex_count > 0x7FFFFFFFu)
        return remap.release();

    // Every inserted vertex adds one inner node; a path holds each at most once.
    CScratch<MvWeldNode> nodes(vertex_count);
    CScratch<uint32_t> stack(vertex_count);
    uint32_t root = 0; // the tree starts as the leaf vertex 0
    uint32_t node_count = 0;
    for (uint32_t i = 1; i < vertex_count; i++) {
        if (boundary[i] == 0)
            continue;
        uint32_t f = mv_weld_tree_find(nodes.get(), root, vertices, vertex_count, i, tolerance,
                                       stack.get());
        if (f == i)
            mv_weld_tree_insert(nodes.get(), node_count++, &root, vertices, vertex_count, i);
        remap[i] = f;
    }
    return remap.release();
}

uint32_t* mv_weld_run(const MvMesh* mesh, const double* corner_lengths)
{
    uint32_t total = mv_corner_total(mesh);
    uint32_t vertex_count = mesh->vertex_count;
    // The same room as the mesh's own corner array: stages that append
    // triangles later write behind the corners.
    CScratch<uint32_t> result(2 * (uint64_t)total, uint32_t{0});

    double shortest = 0;
    for (uint32_t c = 0; c < total; c++)
        if (c == 0 || corner_lengths[c] < shortest)
            shortest = corner_lengths[c];
    double tolerance = 0.0625 * shortest;

    // Around an inner vertex of a consistently wound surface every neighbour
    // comes once as a next and once as a previous vertex, and the sum is 0;
    // on an open border the first and last neighbours differ.
    CScratch<uint32_t> boundary(vertex_count, uint32_t{0});
    for (uint32_t c = 0; c < total; c++) {
        uint32_t v = mesh->corner_vertex[c];
        if (v < vertex_count)
            boundary[v] += mesh->corner_vertex[mv_corner_next(mesh, c)] -
                           mesh->corner_vertex[mv_corner_prev(mesh, c)];
    }
    uint32_t* remap = mv_weld_vertices(mesh->vertex, boundary.get(), vertex_count, tolerance);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t v = mesh->corner_vertex[c];
        result[c] = v < vertex_count ? remap[v] : v;
    }
    c_mem_free(remap, __FILE__, __LINE__);
    return result.release();
}
