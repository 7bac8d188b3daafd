// DETECT CLONES and the clones' UVs. Models often repeat a part: the same
// bolt many times, the left and right halves of a symmetric object. With
// OVERLAP a part that is an identical copy of an earlier one, and with MIRROR
// one that is its mirror image, becomes a clone: it is not unwrapped itself,
// and at the very end it takes the UVs and island of the matching polygons
// of its master, so that the two share UV space.
//
// Detection sorts the polygons by the sum of their vertices' coordinates
// and searches twice in that order: first the whole connected parts of the
// mesh, then the pieces of the island adjacency (with convex seams between
// hard-surface polygons joined again). A piece is compared only with earlier
// pieces of the same polygon count, starting from a corner that compares
// equal to the earlier piece's representative corner, and matched polygon by
// polygon across their links within a tolerance of 1.1 in areas and lengths.
// A clone's map entry names its master polygon, whether it is mirrored, and
// the rotation of its corners against the master's:
//
//   entry = master * 8 + 4 * mirrored + rotation
//
// From detection until the apply step a clone carries island 0 and class 0,
// so the stages in between leave it alone. The apply step takes the masters
// before their clones, so that a clone of a clone gets real UVs too.
#include "mv_internal.h"

namespace {

constexpr double kTolerance = 1.1;
constexpr uint32_t kMirrored = 4;
// Mirrored or straight pairs a corner compare may be asked for.
enum CompareMode : uint32_t { kStraight = 0, kMirror = 1, kEither = 2 };

// One piece of a search: its polygons in the search's storage and its
// representative corner (MV_LINK_OPEN until first needed).
struct CloneIsland {
    uint32_t first;
    uint32_t count;
    uint32_t representative;
};

// The next, previous and opposite corners in the corner's polygon, and
// the corner at local index (local(c) + k) mod n.
uint32_t corner_at(const MvMesh* mesh, uint32_t corner, int32_t k)
{
    uint32_t polygon = mv_corner_polygon(mesh, corner);
    int32_t n = (int32_t)mv_polygon_corner_count(mesh, polygon);
    int32_t local = (int32_t)mv_corner_index(mesh, corner) + k;
    local = ((local % n) + n) % n;
    return mv_polygon_first_corner(mesh, polygon) + (uint32_t)local;
}

// a mod n in 0 .. n-1 for any sign of a.
uint32_t modulo(int32_t a, int32_t n) { return (uint32_t)(((a % n) + n) % n); }

struct Flood {
    MvPolygonList list;
    uint32_t room;
    const uint32_t* map;
};

// Collects the polygons of a new piece: free ones without a map entry.
bool piece_collect(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
                   void* user)
{
    Flood* flood = static_cast<Flood*>(user);
    if (polygons[polygon].island != MV_ISLAND_NONE || flood->map[polygon] != MV_LINK_OPEN ||
        flood->list.count >= flood->room)
        return false;
    flood->list.polygons[flood->list.count++] = polygon;
    return true;
}

// Clears the map entries of the piece's polygons: a failed match leaves none.
void entries_clear(uint32_t* map, const uint32_t* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        map[list[i]] = MV_LINK_OPEN;
}

// Pairs matched from (clone corner, master corner) outward: straight pairs
// the corners at the same offset, mirrored at opposite offsets.
bool clone_match(const MvMesh* mesh, const double* lengths, const double* areas, MvLinks nb,
                 uint32_t a, uint32_t b, uint32_t* stack, uint32_t* map, bool mirrored)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint64_t room = 2 * (uint64_t)total;
    uint64_t top = 0;
    stack[top++] = a;
    stack[top++] = b;
    while (top > 0) {
        uint32_t y = stack[--top];
        uint32_t x = stack[--top];
        uint32_t px = mv_corner_polygon(mesh, x);
        if (map[px] != MV_LINK_OPEN)
            continue;
        if (mv_clone_corner_compare(mesh, lengths, areas, nb, x, y,
                                    mirrored ? kMirror : kStraight) != 2)
            return false;
        int32_t n = (int32_t)mv_polygon_corner_count(mesh, px);
        int32_t lx = (int32_t)mv_corner_index(mesh, x);
        int32_t ly = (int32_t)mv_corner_index(mesh, y);
        uint32_t py = mv_corner_polygon(mesh, y);
        uint32_t rotation;
        if (!mirrored)
            rotation = modulo(ly - lx, n);
        else
            rotation = n == 4 ? modulo(-2 - lx - ly, 4) : modulo(-lx - ly, 3);
        map[px] = py * 8 + (mirrored ? kMirrored : 0) + rotation;
        for (int32_t k = 0; k < n; k++) {
            uint32_t xn = nb[corner_at(mesh, x, k)];
            uint32_t yn = nb[corner_at(mesh, y, mirrored ? -k : k)];
            bool x_open = xn >= total, y_open = yn >= total;
            if (x_open && y_open)
                continue;
            if (x_open != y_open)
                return false;
            // Each polygon is entered once, and each entry pushes at most
            // its n pairs, so the stack stays within two entries per corner.
            if (top + 2 > room)
                return false;
            stack[top++] = xn;
            stack[top++] = yn;
        }
    }
    return true;
}

} // namespace

bool mv_sort_double_ascending(uint32_t a, uint32_t b, void* keys)
{
    const double* key = static_cast<const double*>(keys);
    return key[a] > key[b];
}

uint32_t mv_clone_corner_compare(const MvMesh* mesh, const double* lengths, const double* areas,
                                 MvLinks nb, uint32_t a, uint32_t b, uint32_t mode)
{
    const uint32_t total = mv_corner_total(mesh);
    const double t = kTolerance;
    bool a_quad = a < mesh->quad_corners, b_quad = b < mesh->quad_corners;
    if (a_quad && !b_quad)
        return 0;
    if (!a_quad && b_quad)
        return 1;
    auto open = [&](uint32_t c) { return nb[c] >= total; };
    if (!open(a) && open(b))
        return 1;
    if (open(a) && !open(b))
        return 0;

    uint32_t an = mv_corner_next(mesh, a), ap = mv_corner_prev(mesh, a);
    uint32_t bn = mv_corner_next(mesh, b), bp = mv_corner_prev(mesh, b);
    uint32_t oa = (open(an) ? 1u : 0u) + (open(ap) ? 1u : 0u);
    uint32_t ob = (open(bn) ? 1u : 0u) + (open(bp) ? 1u : 0u);
    if (oa != ob)
        return ob > oa ? 1 : 0;
    if (a_quad) {
        uint32_t a2 = mv_corner_opposite(a), b2 = mv_corner_opposite(b);
        if (open(a2) && !open(b2))
            return 0;
        if (!open(a2) && open(b2))
            return 1;
    }

    // 0 when x is clearly larger, 1 when y is, else 2.
    auto order = [t](double x, double y) -> uint32_t {
        if (x / t > y)
            return 0;
        if (y > t * x)
            return 1;
        return 2;
    };
    uint32_t k = order(areas[mv_corner_polygon(mesh, a)], areas[mv_corner_polygon(mesh, b)]);
    if (k != 2)
        return k;
    if ((k = order(lengths[a], lengths[b])) != 2)
        return k;
    if (a_quad &&
        (k = order(lengths[mv_corner_opposite(a)], lengths[mv_corner_opposite(b)])) != 2)
        return k;
    if ((k = order(lengths[an] + lengths[ap], lengths[bn] + lengths[bp])) != 2)
        return k;
    if (mode != kEither) {
        // Mirrored, b's sides run the other way round.
        double b_next = mode == kStraight ? lengths[bn] : lengths[bp];
        double b_prev = mode == kStraight ? lengths[bp] : lengths[bn];
        if (b_next > t * lengths[an] || b_prev > t * lengths[ap])
            return 0;
        if (lengths[an] / t > b_next || lengths[ap] / t > b_prev)
            return 1;
    }
    return 2;
}

bool mv_clone_match_straight(const MvMesh* mesh, const double* lengths, const double* areas,
                             MvLinks nb, uint32_t a, uint32_t b, uint32_t* stack, uint32_t* map)
{
    return clone_match(mesh, lengths, areas, nb, a, b, stack, map, false);
}

bool mv_clone_match_mirrored(const MvMesh* mesh, const double* lengths, const double* areas,
                             MvLinks nb, uint32_t a, uint32_t b, uint32_t* stack, uint32_t* map)
{
    return clone_match(mesh, lengths, areas, nb, a, b, stack, map, true);
}

MvIslandAdjacency* mv_clone_neighbours_reduce(const MvMesh* mesh, const MvPolygon* polygons,
                                              const double* normals,
                                              const MvIslandAdjacency* adjacency)
{
    const uint32_t total = mv_corner_total(mesh);
    constexpr uint32_t kUnset = 0xFFFFFFFEu;
    CScratch<MvIslandAdjacency> reduced(total, kUnset);
    auto soft = [&](uint32_t c) {
        MvPolygonClass k = polygons[mv_corner_polygon(mesh, c)].polygon_class;
        return k >= MvPolygonClass::soft && k <= MvPolygonClass::smooth;
    };
    for (uint32_t c = 0; c < total; c++) {
        if (reduced[c] != kUnset)
            continue;
        uint32_t o = mesh->neighbour[c];
        if (o >= total) {
            reduced[c] = MV_LINK_OPEN;
        } else if (adjacency[c] != MV_LINK_OPEN) {
            reduced[c] = adjacency[c];
            reduced[o] = c;
        } else if (!soft(c) && !soft(o) &&
                   mv_edge_dihedral_sign(mesh, mesh->neighbour, normals, c) > 0.1) {
            // A convex seam between hard-surface polygons: one part again.
            reduced[c] = o;
            reduced[o] = c;
        } else {
            reduced[c] = MV_LINK_OPEN;
            reduced[o] = MV_LINK_OPEN;
        }
    }
    return reduced.release();
}

void mv_clone_search(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                     const double* areas, MvLinks nb, uint32_t* map, const uint32_t* order,
                     uint32_t mode)
{
    const uint32_t count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    CScratch<CloneIsland> islands(count);
    CScratch<uint32_t> storage(count);
    CScratch<uint32_t> stack(2 * (uint64_t)total);
    uint32_t island_count = 0, used = 0;

    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = order[i];
        if (polygons[p].island != MV_ISLAND_NONE || map[p] != MV_LINK_OPEN)
            continue;
        // The piece: p and every polygon reached from it.
        Flood flood{{storage.get() + used, 1}, count - used, map};
        flood.list.polygons[0] = p;
        mv_flood_fill(mesh, polygons, nb, p, piece_collect, &flood);
        const uint32_t* list = flood.list.polygons;
        const uint32_t size = flood.list.count;
        islands[island_count] = {used, size, MV_LINK_OPEN};
        used += size;

        bool matched = false;
        for (uint32_t h = 0; h < island_count && !matched; h++) {
            CloneIsland& earlier = islands[h];
            if (earlier.count != size)
                continue;
            const uint32_t* earlier_list = storage.get() + earlier.first;
            if (earlier.representative == MV_LINK_OPEN) {
                uint32_t r = mv_polygon_first_corner(mesh, earlier_list[0]);
                for (uint32_t j = 0; j < size; j++) {
                    uint32_t first = mv_polygon_first_corner(mesh, earlier_list[j]);
                    uint32_t n = mv_polygon_corner_count(mesh, earlier_list[j]);
                    for (uint32_t x = first; x < first + n; x++)
                        if (mv_clone_corner_compare(mesh, lengths, areas, nb, r, x, mode) == 1)
                            r = x;
                }
                earlier.representative = r;
            }
            const uint32_t r = earlier.representative;
            for (uint32_t j = 0; j < size && !matched; j++) {
                uint32_t first = mv_polygon_first_corner(mesh, list[j]);
                uint32_t n = mv_polygon_corner_count(mesh, list[j]);
                uint32_t x = first;
                while (x < first + n &&
                       mv_clone_corner_compare(mesh, lengths, areas, nb, r, x, mode) != 2)
                    x++;
                if (x == first + n)
                    continue;
                if (mode != kStraight) {
                    matched = mv_clone_match_mirrored(mesh, lengths, areas, nb, x, r,
                                                      stack.get(), map);
                    if (!matched)
                        entries_clear(map, list, size);
                }
                if (mode != kMirror && !matched) {
                    matched = mv_clone_match_straight(mesh, lengths, areas, nb, x, r,
                                                      stack.get(), map);
                    if (!matched)
                        entries_clear(map, list, size);
                }
            }
        }
        island_count++;
        for (uint32_t j = 0; j < size; j++) {
            polygons[list[j]].island = matched ? MV_ISLAND_CLONE : MV_ISLAND_MARK;
            if (matched)
                polygons[list[j]].polygon_class = MvPolygonClass::clone;
        }
    }
    for (uint32_t p = 0; p < count; p++)
        if (polygons[p].island == MV_ISLAND_MARK)
            polygons[p].island = MV_ISLAND_NONE;
}

uint32_t* mv_clones_detect(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const double* normals, const double* areas,
                           const MvIslandAdjacency* adjacency, bool overlap, bool mirror)
{
    const uint32_t count = mv_polygon_count(mesh);
    CScratch<uint32_t> map(count, MV_LINK_OPEN);
    if (count == 0)
        return map.release();

    // Polygons in the order of the sums of their vertices' coordinates; a
    // quad's sum is scaled to three corners' worth.
    CScratch<double> key(count);
    for (uint32_t p = 0; p < count; p++) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t n = mv_polygon_corner_count(mesh, p);
        double sum = 0.0;
        for (uint32_t c = first; c < first + n; c++) {
            const double* v = mv_corner_position(mesh, c);
            sum += v[0] + v[1] + v[2];
        }
        key[p] = n == 4 ? 0.75 * sum : sum;
    }
    uint32_t* order = c_sort_indices(count, mv_sort_double_ascending, key.get());

    uint32_t mode = !overlap ? kMirror : (mirror ? kEither : kStraight);
    mv_clone_search(mesh, polygons, lengths, areas, mesh->neighbour, map.get(), order, mode);
    MvIslandAdjacency* reduced = mv_clone_neighbours_reduce(mesh, polygons, normals, adjacency);
    mv_clone_search(mesh, polygons, lengths, areas, reduced, map.get(), order, mode);
    c_mem_free(reduced, __FILE__, __LINE__);
    c_mem_free(order, __FILE__, __LINE__);
    return map.release();
}

void mv_clones_apply(const MvMesh* mesh, MvPolygon* polygons, const uint32_t* clone_map)
{
    if (clone_map == nullptr)
        return;
    const uint32_t count = mv_polygon_count(mesh);
    // 0 waiting, 1 on the current chain, 2 done.
    CScratch<uint8_t> state(count, 0);
    CScratch<uint32_t> chain(count);
    auto master_of = [&](uint32_t p) -> uint32_t {
        uint32_t e = clone_map[p];
        return e == MV_LINK_OPEN || e / 8 >= count ? MV_LINK_OPEN : e / 8;
    };
    for (uint32_t p = 0; p < count; p++) {
        if (state[p] != 0 || master_of(p) == MV_LINK_OPEN)
            continue;
        // The clone, its master, the master's master ... while they wait;
        // then applied from the far end, so each master is done first.
        uint32_t length = 0;
        for (uint32_t c = p; length < count && master_of(c) != MV_LINK_OPEN && state[c] == 0;
             c = master_of(c)) {
            state[c] = 1;
            chain[length++] = c;
        }
        while (length > 0) {
            uint32_t c = chain[--length];
            state[c] = 2;
            uint32_t e = clone_map[c];
            const MvPolygon& m = polygons[e / 8];
            MvPolygon& q = polygons[c];
            int32_t r = (int32_t)(e % 4);
            bool mirrored = (e & kMirrored) != 0;
            q.island = m.island;
            q.polygon_class = MvPolygonClass::clone;
            // The corner compare pairs quads with quads and triangles with
            // triangles only.
            int32_t n = (int32_t)mv_polygon_corner_count(mesh, c);
            if ((uint32_t)n != mv_polygon_corner_count(mesh, e / 8))
                continue;
            double uv[8];
            for (int32_t k = 0; k < n; k++) {
                uint32_t from = !mirrored  ? modulo(r + k, n)
                                : n == 4   ? modulo(3 - r - k, 4)
                                           : modulo(1 - r - k, 3);
                uv[2 * k] = m.uv[2 * from];
                uv[2 * k + 1] = m.uv[2 * from + 1];
            }
            if (n == 3) {
                uv[6] = 0.5 * (uv[0] + uv[4]);
                uv[7] = 0.5 * (uv[1] + uv[5]);
            }
            for (int k = 0; k < 8; k++)
                q.uv[k] = uv[k];
        }
    }
}
