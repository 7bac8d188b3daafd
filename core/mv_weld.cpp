// WELD: input meshes often arrive with seams already split, two polygons
// sharing an edge in space but not its vertices, so the adjacency cannot link
// them. Vertices on open borders that lie within a tiny distance of each other
// are mapped onto one representative. The mesh's vertices and its own corner
// array stay as they are: the stage hands back a welded corner array that the
// pipeline uses in their place for the rest of the run.
//
// Which vertex a candidate goes to is defined by a binary tree of axis
// splits over the representatives (vertex 0 first, then every candidate that
// found none, in vertex order): the search descends on the high side first
// and returns the first representative within the tolerance that it meets.
// That tree degenerates into one long chain on flat borders and triangle
// soups, so searching it is quadratic there. The weld therefore asks a hash
// grid of tolerance-sized cells first, which finds every representative
// within the tolerance near-linearly, and answers from it whenever the tree
// could not answer otherwise:
//   - no representative within the tolerance: the tree finds none either,
//     as it tests the same distance before returning a leaf;
//   - exactly one, and nearer than the tolerance on every axis by more than
//     the rounding of the tree's split tests: the tree cannot prune it, so
//     it finds that one.
// Only a vertex within reach of two representatives, or one at the very
// edge of the tolerance, asks the tree itself, which is then built from the
// representatives so far and kept from there on. Such vertices take a
// deliberate layout (points a tolerance apart); the welded pairs are always
// those of the tree.
#include "mv_internal.h"

#include <cmath>
#include <cstring>

namespace {

double distance2(const double* a, const double* b)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
        d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

// The reference tree, built only once some vertex needs it. Every inserted
// vertex adds one inner node; a path holds each at most once.
struct WeldTree {
    MvWeldNode* nodes = nullptr;
    uint32_t* stack = nullptr;
    uint32_t root = 0; // the tree starts as the leaf vertex 0
    uint32_t count = 0;
    WeldTree() = default;
    WeldTree(const WeldTree&) = delete;
    WeldTree& operator=(const WeldTree&) = delete;
    ~WeldTree()
    {
        c_mem_free(nodes, __FILE__, __LINE__);
        c_mem_free(stack, __FILE__, __LINE__);
    }
    bool open() const { return nodes != nullptr; }
    void start(uint32_t vertex_count)
    {
        nodes = (MvWeldNode*)c_mem_malloc((uint64_t)vertex_count * sizeof(MvWeldNode), __FILE__,
                                          __LINE__);
        stack = (uint32_t*)c_mem_malloc((uint64_t)vertex_count * sizeof(uint32_t), __FILE__,
                                        __LINE__);
    }
};

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

struct Cell {
    int32_t x, y, z;
};

// One cell of the grid: its coordinates and its first representative.
struct GridSlot {
    Cell cell;
    uint32_t head; // a record of reps
};

// A representative with its position, kept in the order they came: the
// search for a vertex mostly meets the ones that came shortly before it.
struct GridRep {
    double p[3];
    uint32_t vertex;
    uint32_t next; // the next record of its cell
};

// Representatives by cells twice the tolerance wide, so that everything
// within the tolerance of a point lies in the two cells along each axis
// nearest to it. An open-addressed table, at most half full, maps a cell to
// its first representative; the others of the cell follow through their
// records. A
// bit per slot says whether some cell hashes there: most cells round a
// point are empty, and the bits answer that without reaching into the table.
struct WeldGrid {
    bool usable = false;
    double cell = 0.0;
    double margin = 0.0; // how far inside the tolerance an axis difference is safe
    uint64_t mask = 0;
    uint64_t used = 0;
    GridSlot* slots = nullptr;
    uint64_t* homes = nullptr;
    GridRep* reps = nullptr;
    uint32_t rep_count = 0;
    uint32_t rep_room = 0;
};

uint64_t cell_hash(const Cell& c)
{
    uint64_t h = (uint64_t)(uint32_t)c.x * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)(uint32_t)c.y * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= (uint64_t)(uint32_t)c.z * 0x165667B19E3779F9ull + (h >> 31);
    return h ^ (h >> 32);
}

bool same_cell(const Cell& a, const Cell& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The slot of cell c: the one holding it, or the empty one where it goes.
uint64_t grid_slot(const WeldGrid& g, const Cell& c)
{
    uint64_t s = cell_hash(c) & g.mask;
    while (g.slots[s].head != kEmpty && !same_cell(g.slots[s].cell, c))
        s = (s + 1) & g.mask;
    return s;
}

void slots_alloc(WeldGrid* g, uint64_t count)
{
    g->slots = (GridSlot*)c_mem_malloc(count * sizeof(GridSlot), __FILE__, __LINE__);
    for (uint64_t s = 0; s < count; s++)
        g->slots[s].head = kEmpty;
    g->homes = (uint64_t*)c_mem_malloc(count / 8, __FILE__, __LINE__);
    memset(g->homes, 0, count / 8);
    g->mask = count - 1;
}

void slot_take(WeldGrid* g, uint64_t s, const Cell& c)
{
    g->slots[s].cell = c;
    uint64_t home = cell_hash(c) & g->mask;
    g->homes[home / 64] |= 1ull << (home % 64);
}

// The grid answers only where its cells can be counted in 32-bit integers
// and the rounding of the tree's tests is far below the tolerance.
WeldGrid grid_make(const double* vertices, const uint32_t* boundary, uint32_t vertex_count,
                   double tolerance)
{
    WeldGrid g;
    double largest = 0.0;
    for (uint32_t i = 0; i < vertex_count; i++) {
        if (i != 0 && boundary[i] == 0)
            continue;
        for (int k = 0; k < 3; k++) {
            double a = std::fabs(vertices[3 * (uint64_t)i + k]);
            if (!(a <= 1e300))
                return g; // not finite
            largest = a > largest ? a : largest;
        }
    }
    if (!(tolerance > 0.0) || !(tolerance <= 1e300) || tolerance < largest * 0x1p-28)
        return g;
    // Differences, splits and split - tolerance are rounded within 2^-51 of
    // the largest of coordinate and tolerance; 2^-40 leaves room to spare.
    g.margin = (largest > tolerance ? largest : tolerance) * 0x1p-40;
    g.cell = 2.0 * tolerance;
    slots_alloc(&g, 1024);
    g.usable = true;
    return g;
}

void grid_free(WeldGrid* g)
{
    c_mem_free(g->slots, __FILE__, __LINE__);
    c_mem_free(g->homes, __FILE__, __LINE__);
    c_mem_free(g->reps, __FILE__, __LINE__);
    *g = {};
}

// Cell coordinate along one axis, and in *other the neighbouring cell that
// the tolerance round v may reach (both, near the middle of a cell).
int32_t axis_cell(const WeldGrid& g, double v, int32_t* low, int32_t* high)
{
    double q = v / g.cell, f = std::floor(q);
    int32_t c = (int32_t)f;
    double within = q - f; // 0 .. 1
    *low = within < 0.5 + 1e-6 ? c - 1 : c;
    *high = within > 0.5 - 1e-6 ? c + 1 : c;
    return c;
}

void grid_add(WeldGrid* g, const double* vertices, uint32_t vertex)
{
    if (2 * (g->used + 1) > g->mask + 1) {
        // Twice the room; the cells move, their lists stay as they are.
        GridSlot* old = g->slots;
        uint64_t old_count = g->mask + 1;
        c_mem_free(g->homes, __FILE__, __LINE__);
        slots_alloc(g, 2 * old_count);
        for (uint64_t s = 0; s < old_count; s++) {
            if (old[s].head == kEmpty)
                continue;
            uint64_t t = grid_slot(*g, old[s].cell);
            slot_take(g, t, old[s].cell);
            g->slots[t].head = old[s].head;
        }
        c_mem_free(old, __FILE__, __LINE__);
    }
    const double* p = &vertices[3 * (uint64_t)vertex];
    int32_t unused0, unused1;
    Cell c = {axis_cell(*g, p[0], &unused0, &unused1), axis_cell(*g, p[1], &unused0, &unused1),
              axis_cell(*g, p[2], &unused0, &unused1)};
    uint64_t s = grid_slot(*g, c);
    if (g->slots[s].head == kEmpty) {
        slot_take(g, s, c);
        g->used++;
    }
    if (g->rep_count == g->rep_room) {
        g->rep_room = g->rep_room ? 2 * g->rep_room : 1024;
        g->reps = (GridRep*)c_mem_realloc(g->reps, (uint64_t)g->rep_room * sizeof(GridRep),
                                          __FILE__, __LINE__);
    }
    g->reps[g->rep_count] = {{p[0], p[1], p[2]}, vertex, g->slots[s].head};
    g->slots[s].head = g->rep_count++;
}

// True when the representatives near vertex settle what the tree would
// answer (*found: that representative, or vertex for none); false when the
// tree must be asked.
bool grid_find(const WeldGrid& g, const double* vertices, uint32_t vertex, double tolerance,
               uint32_t* found)
{
    const double* p = &vertices[3 * (uint64_t)vertex];
    int32_t low[3], high[3];
    for (int k = 0; k < 3; k++)
        axis_cell(g, p[k], &low[k], &high[k]);
    const double safe = tolerance - g.margin;
    uint32_t within = 0, match = vertex;
    bool clear = true;
    for (int32_t z = low[2]; z <= high[2]; z++)
        for (int32_t y = low[1]; y <= high[1]; y++)
            for (int32_t x = low[0]; x <= high[0]; x++) {
                const Cell c = {x, y, z};
                uint64_t home = cell_hash(c) & g.mask;
                if (!(g.homes[home / 64] & (1ull << (home % 64))))
                    continue;
                const GridSlot& slot = g.slots[grid_slot(g, c)];
                for (uint32_t j = slot.head; j != kEmpty; j = g.reps[j].next) {
                    const double* q = g.reps[j].p;
                    if (!(tolerance * tolerance >= distance2(p, q)))
                        continue;
                    within++;
                    match = g.reps[j].vertex;
                    for (int k = 0; k < 3; k++)
                        clear = clear && std::fabs(p[k] - q[k]) <= safe;
                }
            }
    *found = within == 1 ? match : vertex;
    return within == 0 || (within == 1 && clear);
}

void tree_add(WeldTree* tree, const double* vertices, uint32_t vertex_count, uint32_t vertex)
{
    mv_weld_tree_insert(tree->nodes, tree->count++, &tree->root, vertices, vertex_count,
                        vertex);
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

    WeldGrid grid = grid_make(vertices, boundary, vertex_count, tolerance);
    WeldTree tree;
    if (grid.usable) {
        grid_add(&grid, vertices, 0);
    } else {
        tree.start(vertex_count);
    }
    for (uint32_t i = 1; i < vertex_count; i++) {
        if (boundary[i] == 0)
            continue;
        uint32_t f = i;
        if (!grid.usable || !grid_find(grid, vertices, i, tolerance, &f)) {
            if (!tree.open()) {
                // The representatives so far, in the order they came.
                tree.start(vertex_count);
                for (uint32_t k = 1; k < grid.rep_count; k++)
                    tree_add(&tree, vertices, vertex_count, grid.reps[k].vertex);
            }
            f = mv_weld_tree_find(tree.nodes, tree.root, vertices, vertex_count, i, tolerance,
                                  tree.stack);
        }
        if (f == i) {
            if (tree.open())
                tree_add(&tree, vertices, vertex_count, i);
            if (grid.usable)
                grid_add(&grid, vertices, i);
        }
        remap[i] = f;
    }
    grid_free(&grid);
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
