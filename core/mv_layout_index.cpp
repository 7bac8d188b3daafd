// An index over one bin's free rectangles, so that the packer's questions
// (which rectangles does this box overlap, which contain this one, which
// border this side, which can take an island this size) look at the
// rectangles nearby instead of the whole list, which grows with the island
// count. The list stays the one source of truth and keeps its order; the
// index only narrows down which positions of it to test, and every caller
// applies the same exact test, in the same order, as a scan of the list.
//
// Where: a grid of cells over the expected layout (places outside it count
// in its border cells), each axis the leaves of a segment tree. A rectangle
// is listed once under each pair of tree nodes that exactly cover its
// column range and its row range, so the lists above one cell hold just the
// rectangles reaching over that cell: the questions about a point (which
// rectangles contain it, which border a side there) meet no rectangle that
// only passes nearby, however large the rectangles around it are. Each cell
// list is kept per size stratum of the shorter side (halvings of the size
// base), because most free rectangles are small raster leftovers: asking
// whether any rectangle contains a part reads only the strata that can.
// Rectangles over at most MV_RECT_SMALL_CELLS cells (most of them) are not
// under the node pairs at all but in an array per cell, in every cell they
// reach over, with their boxes rounded out to floats: a question about a
// point reads one short array, passes over most entries by the box alone,
// and visits node-pair lists only for the rectangles that span many
// cells. How big:
// two size trees, by width and by height, whose leaves are fine side keys
// (32 to an octave), each cut by classes of the other side, and whose nodes
// bound the rectangles below them, so that
// the smallest side that takes an island is found by walking up the keys
// from the island's own and passing over every range that cannot hold it;
// rectangles no island of the pass can take (a side of at most dead_side)
// are in neither tree.
#include "mv_internal.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t cell_coordinate(double v, double origin, double cell, uint32_t grid)
{
    double c = std::floor((v - origin) / cell);
    if (!(c > 0.0))
        return 0;
    return c >= (double)grid ? grid - 1 : (uint32_t)c;
}

struct CellRange {
    uint32_t x0, y0, x1, y1;
};

CellRange cells_of(const MvRectIndex* index, double x0, double y0, double x1, double y1)
{
    return {cell_coordinate(x0, index->origin_x, index->cell, index->grid),
            cell_coordinate(y0, index->origin_y, index->cell, index->grid),
            cell_coordinate(x1, index->origin_x, index->cell, index->grid),
            cell_coordinate(y1, index->origin_y, index->cell, index->grid)};
}

// The size stratum of a rectangle: how many of the index's stratum bounds
// its shorter side passes.
uint32_t stratum_of(const MvRectIndex* index, const MvFreeRect& r)
{
    double m = r.w < r.h ? r.w : r.h;
    uint32_t k = 0;
    while (k + 1 < MV_RECT_STRATA && m > index->stratum_high[k])
        k++;
    return k;
}

bool sized(const MvRectIndex* index, const MvFreeRect& r)
{
    return r.w > index->dead_side && r.h > index->dead_side;
}

// Sets a tree node's bounds from its two children.
void size_node_join(MvRectSizeTree* tree, uint32_t node)
{
    uint32_t a = 2 * node, b = a + 1;
    tree->high_other[node] =
        tree->high_other[a] > tree->high_other[b] ? tree->high_other[a] : tree->high_other[b];
    tree->low_x[node] = tree->low_x[a] < tree->low_x[b] ? tree->low_x[a] : tree->low_x[b];
    tree->low_y[node] = tree->low_y[a] < tree->low_y[b] ? tree->low_y[a] : tree->low_y[b];
}

void size_tree_add(MvRectSizeTree* tree, MvRectSlot* slots, uint32_t part, uint32_t i,
                   const MvFreeRect& r, bool by_height)
{
    const double side = by_height ? r.h : r.w, other = by_height ? r.w : r.h;
    const uint32_t leaf = part / MV_RECT_PARTS;
    uint32_t at = tree->count[part] % MV_RECT_CHUNK;
    if (at == 0) {
        // A fresh chunk in front of the leaf's full ones.
        if (tree->chunk_free == kNone) {
            uint32_t room = tree->chunk_room ? 2 * tree->chunk_room : 256;
            tree->chunks = (MvRectSizeChunk*)c_mem_realloc(
                tree->chunks, (uint64_t)room * sizeof(MvRectSizeChunk), __FILE__, __LINE__);
            tree->chunk_next = (uint32_t*)c_mem_realloc(
                tree->chunk_next, (uint64_t)room * sizeof(uint32_t), __FILE__, __LINE__);
            for (uint32_t c = room; c-- > tree->chunk_room;) {
                tree->chunk_next[c] = tree->chunk_free;
                tree->chunk_free = c;
            }
            tree->chunk_room = room;
        }
        uint32_t c = tree->chunk_free;
        tree->chunk_free = tree->chunk_next[c];
        tree->chunk_next[c] = tree->head[part];
        tree->head[part] = c;
    }
    tree->count[part]++;
    slots[i].leaf[by_height] = part;
    slots[i].place[by_height] = tree->head[part] * MV_RECT_CHUNK + at;
    MvRectSizeChunk& chunk = tree->chunks[tree->head[part]];
    chunk.side[at] = side;
    chunk.other[at] = other;
    chunk.x[at] = r.x;
    chunk.y[at] = r.y;
    chunk.rect[at] = i;
    // Bounds only widen on the way up; stop where they already held.
    for (uint32_t node = MV_RECT_SIZE_KEYS + leaf; node >= 1; node /= 2) {
        bool changed = false;
        if (other > tree->high_other[node]) {
            tree->high_other[node] = other;
            changed = true;
        }
        if (r.x < tree->low_x[node]) {
            tree->low_x[node] = r.x;
            changed = true;
        }
        if (r.y < tree->low_y[node]) {
            tree->low_y[node] = r.y;
            changed = true;
        }
        if (!changed)
            break;
    }
}

void size_tree_drop(MvRectSizeTree* tree, MvRectSlot* slots, uint32_t k, uint32_t i)
{
    const uint32_t part = slots[i].leaf[k];
    if (part == kNone)
        return;
    const uint32_t leaf = part / MV_RECT_PARTS;
    // The leaf's last entry takes the place of this one.
    const uint32_t place = slots[i].place[k];
    MvRectSizeChunk& at = tree->chunks[place / MV_RECT_CHUNK];
    const uint32_t slot = place % MV_RECT_CHUNK;
    const double gone_other = at.other[slot], gone_x = at.x[slot], gone_y = at.y[slot];
    uint32_t head = tree->head[part];
    const MvRectSizeChunk& from = tree->chunks[head];
    const uint32_t last = (tree->count[part] - 1) % MV_RECT_CHUNK;
    at.side[slot] = from.side[last];
    at.other[slot] = from.other[last];
    at.x[slot] = from.x[last];
    at.y[slot] = from.y[last];
    at.rect[slot] = from.rect[last];
    slots[at.rect[slot]].place[k] = place;
    slots[i].leaf[k] = kNone;
    if (--tree->count[part] % MV_RECT_CHUNK == 0) {
        tree->head[part] = tree->count[part] ? tree->chunk_next[head] : kNone;
        tree->chunk_next[head] = tree->chunk_free;
        tree->chunk_free = head;
    }
    // Bounds change only where the rectangle was on one of them.
    uint32_t node = MV_RECT_SIZE_KEYS + leaf;
    if (gone_other < tree->high_other[node] && gone_x > tree->low_x[node] &&
        gone_y > tree->low_y[node])
        return;
    double high = -HUGE_VAL, low_x = HUGE_VAL, low_y = HUGE_VAL;
    mv_rect_leaf_each(*tree, leaf, [&](const MvRectSizeChunk& c, uint32_t j) {
        high = c.other[j] > high ? c.other[j] : high;
        low_x = c.x[j] < low_x ? c.x[j] : low_x;
        low_y = c.y[j] < low_y ? c.y[j] : low_y;
    });
    tree->high_other[node] = high;
    tree->low_x[node] = low_x;
    tree->low_y[node] = low_y;
    for (node /= 2; node >= 1; node /= 2) {
        double old_high = tree->high_other[node], old_x = tree->low_x[node],
               old_y = tree->low_y[node];
        size_node_join(tree, node);
        if (tree->high_other[node] == old_high && tree->low_x[node] == old_x &&
            tree->low_y[node] == old_y)
            break;
    }
}

void size_tree_clear(MvRectSizeTree* tree)
{
    memset(tree->count, 0, MV_RECT_SIZE_KEYS * MV_RECT_PARTS * sizeof(uint32_t));
    memset(tree->head, 0xFF, MV_RECT_SIZE_KEYS * MV_RECT_PARTS * sizeof(uint32_t));
    tree->chunk_free = kNone;
    for (uint32_t c = tree->chunk_room; c-- > 0;) {
        tree->chunk_next[c] = tree->chunk_free;
        tree->chunk_free = c;
    }
    for (uint32_t n = 0; n < 2 * MV_RECT_SIZE_KEYS; n++) {
        tree->high_other[n] = -HUGE_VAL;
        tree->low_x[n] = tree->low_y[n] = HUGE_VAL;
    }
}

void link_in(uint32_t* head, MvRectNode* nodes, uint32_t list, uint32_t i)
{
    nodes[i].prev = kNone;
    nodes[i].next = head[list];
    if (head[list] != kNone)
        nodes[head[list]].prev = i;
    head[list] = i;
}

void link_out(uint32_t* head, MvRectNode* nodes, uint32_t list, uint32_t i)
{
    if (nodes[i].prev != kNone)
        nodes[nodes[i].prev].next = nodes[i].next;
    else
        head[list] = nodes[i].next;
    if (nodes[i].next != kNone)
        nodes[nodes[i].next].prev = nodes[i].prev;
}

uint32_t node_take(MvRectIndex* index)
{
    if (index->node_free == kNone) {
        uint32_t room = index->node_room ? 2 * index->node_room : 1024;
        index->nodes = (MvRectNode*)c_mem_realloc(index->nodes, (uint64_t)room * sizeof(MvRectNode),
                                                  __FILE__, __LINE__);
        for (uint32_t n = room; n-- > index->node_room;) {
            index->nodes[n].next = index->node_free;
            index->node_free = n;
        }
        index->node_room = room;
    }
    uint32_t n = index->node_free;
    index->node_free = index->nodes[n].next;
    return n;
}

// Counts one more (up) or one less list in use under a node pair's x node
// and y level, keeping that x node's bits of levels in use.
void level_count(MvRectIndex* index, uint32_t list, bool up)
{
    const uint32_t stride = 2 * index->side, pair = list / MV_RECT_STRATA;
    const uint32_t x = pair / stride, level = 31 - (uint32_t)__builtin_clz(pair % stride);
    uint32_t& n = index->x_used[x * 32 + level];
    if (up ? n++ == 0 : --n == 0)
        index->x_levels[x] ^= 1u << level;
}

// Lists rectangle i in one more cell list.
void node_add(MvRectIndex* index, uint32_t i, uint32_t list)
{
    uint32_t n = node_take(index);
    index->nodes[n].rect = i;
    index->nodes[n].list = list;
    if (index->cell_head[list] == kNone) {
        index->list_used[list / 64] |= 1ull << (list % 64);
        level_count(index, list, true);
    }
    link_in(index->cell_head, index->nodes, list, n);
    index->nodes[n].chain = index->slots[i].first_node;
    index->slots[i].first_node = n;
}

// The index's cells along one axis as the leaves of a segment tree: node 1
// is the whole axis, node k has the halves 2k and 2k + 1, and leaf c is node
// side + c, with side the cell count rounded up to a power of two. A
// rectangle is listed under every pair (x node, y node) of the nodes that
// exactly cover its cell ranges, in the list of its size stratum there
// (list (x node * 2 side + y node) * MV_RECT_STRATA + stratum); so the lists
// under the nodes above one cell hold exactly the rectangles that reach
// over that cell, each once.
uint32_t tree_side(const MvRectIndex* index) { return index->side; }

uint64_t list_count(const MvRectIndex* index)
{
    uint64_t nodes = 2ull * tree_side(index);
    return nodes * nodes * MV_RECT_STRATA;
}

// The used-list bits of one node pair, a bit per stratum.
uint32_t pair_strata(const MvRectIndex* index, uint64_t pair)
{
    static_assert(64 % MV_RECT_STRATA == 0);
    constexpr uint64_t per_word = 64 / MV_RECT_STRATA;
    return (uint32_t)(index->list_used[pair / per_word] >>
                      (pair % per_word * MV_RECT_STRATA)) &
           ((1u << MV_RECT_STRATA) - 1);
}

// The nodes that exactly cover cells lo .. hi; answers their number.
uint32_t cover_nodes(uint32_t side, uint32_t lo, uint32_t hi, uint32_t* nodes)
{
    uint32_t n = 0;
    for (uint32_t l = lo + side, r = hi + side + 1; l < r; l /= 2, r /= 2) {
        if (l & 1)
            nodes[n++] = l++;
        if (r & 1)
            nodes[n++] = --r;
    }
    return n;
}

constexpr uint64_t kLarge = ~0ull; // span of a rectangle under the node pairs

// The float nearest v on its side away from the box: at or below it for
// a low side, at or above it for a high one.
float float_outward(double v, bool high)
{
    const float out = high ? HUGE_VALF : -HUGE_VALF;
    if (v > (double)FLT_MAX)
        return high ? HUGE_VALF : FLT_MAX;
    if (v < -(double)FLT_MAX)
        return high ? -FLT_MAX : -HUGE_VALF;
    float f = (float)v;
    return (high ? (double)f < v : (double)f > v) ? std::nextafter(f, out) : f;
}

uint64_t span_pack(const CellRange& c)
{
    return c.x0 | (uint64_t)c.y0 << 16 | (uint64_t)c.x1 << 32 | (uint64_t)c.y1 << 48;
}

CellRange span_unpack(uint64_t s)
{
    return {(uint32_t)s & 0xFFFFu, (uint32_t)(s >> 16) & 0xFFFFu, (uint32_t)(s >> 32) & 0xFFFFu,
            (uint32_t)(s >> 48)};
}

// A block of 2^k entries from the pool.
uint32_t block_take(MvRectIndex* index, uint32_t k)
{
    uint32_t b = index->entry_free[k];
    if (b != kNone) {
        index->entry_free[k] = index->entries[b].rect;
        return b;
    }
    const uint64_t need = (uint64_t)index->entry_used + (1ull << k);
    if (need > index->entry_room) {
        uint64_t room = index->entry_room ? 2 * index->entry_room : 4096;
        while (room < need)
            room *= 2;
        index->entries = (MvRectCellEntry*)c_mem_realloc(
            index->entries, room * sizeof(MvRectCellEntry), __FILE__, __LINE__);
        index->entry_room = room;
    }
    b = index->entry_used;
    index->entry_used = (uint32_t)need;
    return b;
}

void cell_push(MvRectIndex* index, uint32_t cell, const MvRectCellEntry& e)
{
    const uint32_t n = index->cell_count[cell], k = index->cell_size[cell];
    if (k == 0 || n == 1u << k) {
        // Into a block twice the size; the old one goes back to the pool.
        const uint32_t grown = k == 0 ? 2 : k + 1;
        const uint32_t b = block_take(index, grown);
        if (k != 0) {
            const uint32_t old = index->cell_at[cell];
            memcpy(&index->entries[b], &index->entries[old], n * sizeof(MvRectCellEntry));
            index->entries[old].rect = index->entry_free[k];
            index->entry_free[k] = old;
        }
        index->cell_at[cell] = b;
        index->cell_size[cell] = (uint8_t)grown;
    }
    index->entries[index->cell_at[cell] + n] = e;
    index->cell_count[cell] = n + 1;
}

// Takes rectangle i out of a cell's array (the array's last entry moves
// into its place).
void cell_drop(MvRectIndex* index, uint32_t cell, uint32_t i)
{
    MvRectCellEntry* e = index->entries + index->cell_at[cell];
    const uint32_t n = index->cell_count[cell];
    for (uint32_t j = 0; j < n; j++)
        if (e[j].rect == i) {
            e[j] = e[n - 1];
            index->cell_count[cell] = n - 1;
            return;
        }
}

// Renames rectangle from in a cell's array. The rectangle moved is the
// list's last, most often one of the latest added and so near the end of
// the array too: the search starts there (it lists each rectangle once, so
// the direction finds the same entry).
void cell_rename(MvRectIndex* index, uint32_t cell, uint32_t from, uint32_t to)
{
    MvRectCellEntry* e = index->entries + index->cell_at[cell];
    for (uint32_t j = index->cell_count[cell]; j-- > 0;)
        if (e[j].rect == from) {
            e[j].rect = to;
            return;
        }
}

// Calls f(cell) for every cell of the range.
template <typename F>
bool each_cell(const MvRectIndex* index, const CellRange& c, const F& f)
{
    for (uint32_t y = c.y0; y <= c.y1; y++)
        for (uint32_t x = c.x0; x <= c.x1; x++)
            if (f(y * index->grid + x))
                return true;
    return false;
}

// Calls visit(entry) for every entry in the cell arrays over the range until
// visit answers true; answers whether it did.
template <typename Visit>
bool each_entry(const MvRectIndex* index, const CellRange& c, const Visit& visit)
{
    if (!index->small_grid)
        return false;
    return each_cell(index, c, [&](uint32_t cell) {
        const MvRectCellEntry* e = index->entries + index->cell_at[cell];
        for (uint32_t j = 0, n = index->cell_count[cell]; j < n; j++)
            if (visit(e[j]))
                return true;
        return false;
    });
}

void index_add(MvRectIndex* index, const MvFreeRect* rects, uint32_t i)
{
    const MvFreeRect& r = rects[i];
    MvRectSlot& slot = index->slots[i];
    slot.first_node = kNone;
    slot.stamp = 0;
    const double right = r.x + r.w, top = r.y + r.h;
    CellRange c = cells_of(index, r.x, r.y, right, top);
    const uint64_t cells = (uint64_t)(c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1);
    // The pool stays far from 2^32 entries: past that, every rectangle goes
    // under the node pairs.
    if (index->small_grid && cells <= MV_RECT_SMALL_CELLS && index->entry_used < 1u << 30) {
        slot.span = span_pack(c);
        const MvRectCellEntry e = {float_outward(r.x, false), float_outward(r.y, false),
                                   float_outward(right, true), float_outward(top, true), i};
        each_cell(index, c, [&](uint32_t cell) {
            cell_push(index, cell, e);
            return false;
        });
    } else {
        slot.span = kLarge;
        const uint32_t side = tree_side(index), stride = 2 * side;
        uint32_t xs[64], ys[64];
        uint32_t nx = cover_nodes(side, c.x0, c.x1, xs), ny = cover_nodes(side, c.y0, c.y1, ys);
        const uint32_t stratum = stratum_of(index, r);
        for (uint32_t a = 0; a < nx; a++)
            for (uint32_t b = 0; b < ny; b++)
                node_add(index, i, (xs[a] * stride + ys[b]) * MV_RECT_STRATA + stratum);
    }
    slot.leaf[0] = slot.leaf[1] = kNone;
    if (sized(index, r)) {
        // Tree 0 is keyed by width, tree 1 by height.
        for (uint32_t k = 0; k < 2; k++) {
            const double side = k ? r.h : r.w, other = k ? r.w : r.h;
            const uint32_t leaf = mv_rect_index_key(index, side) * MV_RECT_OTHER_CLASSES +
                                  mv_rect_index_other_class(index, other);
            size_tree_add(&index->by_size[k], index->slots,
                          leaf * MV_RECT_PARTS + mv_rect_index_part(index, side), i, r, k == 1);
        }
    }
}

void index_drop(MvRectIndex* index, uint32_t i)
{
    const MvRectSlot& slot = index->slots[i];
    if (slot.span != kLarge)
        each_cell(index, span_unpack(slot.span), [&](uint32_t cell) {
            cell_drop(index, cell, i);
            return false;
        });
    uint32_t steps = 0;
    for (uint32_t n = slot.first_node; n != kNone && steps < index->node_room; steps++) {
        uint32_t next = index->nodes[n].chain;
        uint32_t list = index->nodes[n].list;
        link_out(index->cell_head, index->nodes, list, n);
        if (index->cell_head[list] == kNone) {
            index->list_used[list / 64] &= ~(1ull << (list % 64));
            level_count(index, list, false);
        }
        index->nodes[n].next = index->node_free;
        index->node_free = n;
        n = next;
    }
    for (uint32_t k = 0; k < 2; k++)
        size_tree_drop(&index->by_size[k], index->slots, k, i);
}

void index_move(MvRectIndex* index, uint32_t from, uint32_t to)
{
    const MvRectSlot& slot = index->slots[to] = index->slots[from];
    if (slot.span != kLarge)
        each_cell(index, span_unpack(slot.span), [&](uint32_t cell) {
            cell_rename(index, cell, from, to);
            return false;
        });
    uint32_t steps = 0;
    for (uint32_t n = slot.first_node; n != kNone && steps < index->node_room;
         n = index->nodes[n].chain, steps++)
        index->nodes[n].rect = to;
    for (uint32_t k = 0; k < 2; k++)
        if (slot.leaf[k] != kNone)
            index->by_size[k].chunks[slot.place[k] / MV_RECT_CHUNK]
                .rect[slot.place[k] % MV_RECT_CHUNK] = to;
}

void found_push(MvRectIndex* index, uint32_t i)
{
    if (index->found_count == index->found_room) {
        uint32_t room = index->found_room ? 2 * index->found_room : 256;
        index->found = (uint32_t*)c_mem_realloc(index->found, (uint64_t)room * sizeof(uint32_t),
                                                __FILE__, __LINE__);
        index->found_room = room;
    }
    index->found[index->found_count++] = i;
}

// Calls visit(rectangle) along one cell list until visit answers true;
// answers whether it did. A walk longer than the node pool means the links
// are broken, and stops.
template <typename Visit>
bool list_any(const MvRectIndex* index, uint32_t list, const Visit& visit)
{
    uint32_t steps = 0;
    for (uint32_t n = index->cell_head[list]; n != kNone && steps < index->node_room;
         n = index->nodes[n].next, steps++)
        if (visit(index->nodes[n].rect))
            return true;
    return false;
}

// Appends rectangle i to the gather's answer unless it is there already.
void found_once(MvRectIndex* index, uint32_t i)
{
    if (index->slots[i].stamp != index->stamp_value) {
        index->slots[i].stamp = index->stamp_value;
        found_push(index, i);
    }
}

// Appends the rectangles of one list not found yet.
void gather_list(MvRectIndex* index, uint32_t list)
{
    list_any(index, list, [&](uint32_t i) {
        found_once(index, i);
        return false;
    });
}

// Calls visit(list) for every list not empty under the nodes above a cell of
// the range, level by level up to the root, in the strata of wanted, until
// visit answers true; answers whether it did.
template <typename Visit>
bool each_list(const MvRectIndex* index, const CellRange& c, uint32_t wanted,
               const Visit& visit)
{
    const uint32_t side = tree_side(index), stride = 2 * side;
    const uint32_t leaf_level = 31 - (uint32_t)__builtin_clz(side);
    for (uint32_t xl = c.x0 + side, xh = c.x1 + side; xl >= 1; xl /= 2, xh /= 2)
        for (uint32_t x = xl; x <= xh; x++) {
            const uint32_t levels = index->x_levels[x];
            if (levels == 0)
                continue;
            for (uint32_t yl = c.y0 + side, yh = c.y1 + side, level = leaf_level; yl >= 1;
                 yl /= 2, yh /= 2, level--)
                for (uint32_t y = yl; y <= yh && (levels >> level & 1); y++) {
                    uint64_t pair = (uint64_t)x * stride + y;
                    for (uint32_t used = pair_strata(index, pair) & wanted; used != 0;
                         used &= used - 1)
                        if (visit((uint32_t)(pair * MV_RECT_STRATA) +
                                  (uint32_t)__builtin_ctz(used)))
                            return true;
                }
        }
    return false;
}

} // namespace

void mv_rect_index_init(MvRectIndex* index, double origin_x, double origin_y, double cell,
                        uint32_t grid, double size_floor)
{
    *index = {};
    index->size_floor = size_floor > 0.0 && std::isfinite(size_floor) ? size_floor : 1.0;
    for (MvRectSizeTree& tree : index->by_size) {
        const uint64_t parts = (uint64_t)MV_RECT_SIZE_KEYS * MV_RECT_PARTS;
        tree.count = (uint32_t*)c_mem_malloc(parts * sizeof(uint32_t), __FILE__, __LINE__);
        tree.head = (uint32_t*)c_mem_malloc(parts * sizeof(uint32_t), __FILE__, __LINE__);
        tree.chunk_free = kNone;
        double** bounds[] = {&tree.high_other, &tree.low_x, &tree.low_y};
        for (double** b : bounds)
            *b = (double*)c_mem_malloc(2ull * MV_RECT_SIZE_KEYS * sizeof(double), __FILE__,
                                       __LINE__);
    }
    index->node_free = kNone;
    mv_rect_index_shape(index, origin_x, origin_y, cell, grid);
}

void mv_rect_index_shape(MvRectIndex* index, double origin_x, double origin_y, double cell,
                         uint32_t grid)
{
    index->origin_x = std::isfinite(origin_x) ? origin_x : 0.0;
    index->origin_y = std::isfinite(origin_y) ? origin_y : 0.0;
    index->cell = cell > 0.0 && std::isfinite(cell) ? cell : 1.0;
    index->grid = grid < 1 ? 1 : grid;
    index->side = 1;
    while (index->side < index->grid)
        index->side *= 2;
    // Blocks only grow: a pass that keeps the shape, or shrinks it, reuses
    // them, and the clear below empties only the lists in use.
    const uint64_t lists = list_count(index);
    if (lists > index->list_room) {
        c_mem_free(index->cell_head, __FILE__, __LINE__);
        c_mem_free(index->list_used, __FILE__, __LINE__);
        index->cell_head =
            (uint32_t*)c_mem_malloc(lists * sizeof(uint32_t), __FILE__, __LINE__);
        index->list_used = (uint64_t*)c_mem_malloc((lists + 63) / 64 * sizeof(uint64_t),
                                                   __FILE__, __LINE__);
        memset(index->cell_head, 0xFF, lists * sizeof(uint32_t));
        memset(index->list_used, 0, (lists + 63) / 64 * sizeof(uint64_t));
        index->list_room = lists;
    }
    index->small_grid = index->grid <= MV_RECT_SMALL_GRID;
    const uint64_t cells = (uint64_t)index->grid * index->grid;
    if (index->small_grid && cells > index->cell_room) {
        c_mem_free(index->cell_at, __FILE__, __LINE__);
        c_mem_free(index->cell_count, __FILE__, __LINE__);
        c_mem_free(index->cell_size, __FILE__, __LINE__);
        index->cell_at = (uint32_t*)c_mem_malloc(cells * sizeof(uint32_t), __FILE__, __LINE__);
        index->cell_count =
            (uint32_t*)c_mem_malloc(cells * sizeof(uint32_t), __FILE__, __LINE__);
        index->cell_size = (uint8_t*)c_mem_malloc(cells, __FILE__, __LINE__);
        index->cell_room = cells;
    }
    if (2ull * index->side > index->x_room) {
        c_mem_free(index->x_used, __FILE__, __LINE__);
        c_mem_free(index->x_levels, __FILE__, __LINE__);
        index->x_room = 2 * index->side;
        index->x_used = (uint32_t*)c_mem_malloc(32ull * index->x_room * sizeof(uint32_t),
                                                __FILE__, __LINE__);
        index->x_levels =
            (uint32_t*)c_mem_malloc(index->x_room * sizeof(uint32_t), __FILE__, __LINE__);
    }
    mv_rect_index_clear(index, index->dead_side);
}

void mv_rect_index_clear(MvRectIndex* index, double dead_side)
{
    index->dead_side = dead_side;
    // Classes start where rectangles start to count.
    index->size_base = dead_side > index->size_floor && std::isfinite(dead_side)
                           ? dead_side
                           : index->size_floor;
    double base = index->size_base;
    // Strata bounds from an eighth of the size base up to eight times it.
    for (uint32_t k = 0; k + 1 < MV_RECT_STRATA; k++)
        index->stratum_high[k] = std::ldexp(base, (int)k - 3);
    uint64_t bits;
    memcpy(&bits, &base, sizeof bits);
    index->key_base = bits >> (52 - MV_RECT_KEY_BITS);
    // A list is not empty exactly while its bit is set.
    for (uint64_t w = 0; w < (index->list_room + 63) / 64; w++) {
        for (uint64_t used = index->list_used[w]; used != 0; used &= used - 1)
            index->cell_head[w * 64 + (uint64_t)__builtin_ctzll(used)] = kNone;
        index->list_used[w] = 0;
    }
    memset(index->x_used, 0, 32ull * index->x_room * sizeof(uint32_t));
    memset(index->x_levels, 0, index->x_room * sizeof(uint32_t));
    index->entry_used = 0;
    for (uint32_t& f : index->entry_free)
        f = kNone;
    if (index->small_grid) {
        const uint64_t cells = (uint64_t)index->grid * index->grid;
        memset(index->cell_count, 0, cells * sizeof(uint32_t));
        memset(index->cell_size, 0, cells);
    }
    for (MvRectSizeTree& tree : index->by_size)
        size_tree_clear(&tree);
    index->node_free = kNone;
    for (uint32_t n = index->node_room; n-- > 0;) {
        index->nodes[n].next = index->node_free;
        index->node_free = n;
    }
}

void mv_rect_index_free(MvRectIndex* index)
{
    for (MvRectSizeTree& tree : index->by_size) {
        void* blocks[] = {tree.chunks, tree.chunk_next, tree.head, tree.count, tree.high_other,
                          tree.low_x,   tree.low_y};
        for (void* b : blocks)
            c_mem_free(b, __FILE__, __LINE__);
    }
    uint32_t* blocks[] = {index->cell_head, index->found, index->held};
    c_mem_free(index->nodes, __FILE__, __LINE__);
    for (uint32_t* b : blocks)
        c_mem_free(b, __FILE__, __LINE__);
    c_mem_free(index->list_used, __FILE__, __LINE__);
    c_mem_free(index->x_used, __FILE__, __LINE__);
    c_mem_free(index->x_levels, __FILE__, __LINE__);
    void* cells[] = {index->slots, index->entries, index->cell_at, index->cell_count,
                     index->cell_size};
    for (void* b : cells)
        c_mem_free(b, __FILE__, __LINE__);
    *index = {};
}

void mv_rect_index_reserve(MvRectIndex* index, uint32_t room)
{
    if (room <= index->room)
        return;
    index->slots = (MvRectSlot*)c_mem_realloc(index->slots, (uint64_t)room * sizeof(MvRectSlot),
                                              __FILE__, __LINE__);
    index->room = room;
}

uint32_t mv_rect_index_key(const MvRectIndex* index, double side)
{
    if (!(side > index->size_base))
        return 0;
    uint64_t bits;
    memcpy(&bits, &side, sizeof bits);
    uint64_t key = (bits >> (52 - MV_RECT_KEY_BITS)) - index->key_base;
    return key >= MV_RECT_SIDE_KEYS ? MV_RECT_SIDE_KEYS - 1 : (uint32_t)key;
}

uint32_t mv_rect_index_other_class(const MvRectIndex* index, double other)
{
    if (!(other > index->size_base))
        return 0;
    uint64_t bits;
    memcpy(&bits, &other, sizeof bits);
    uint64_t c = (bits >> 51) - (index->key_base >> (MV_RECT_KEY_BITS - 1));
    return c >= MV_RECT_OTHER_CLASSES ? MV_RECT_OTHER_CLASSES - 1 : (uint32_t)c;
}

uint32_t mv_rect_index_part(const MvRectIndex* index, double side)
{
    if (!(side > index->size_base))
        return 0;
    uint64_t bits;
    memcpy(&bits, &side, sizeof bits);
    if ((bits >> (52 - MV_RECT_KEY_BITS)) - index->key_base >= MV_RECT_SIDE_KEYS)
        return MV_RECT_PARTS - 1;
    return (uint32_t)(bits >> (52 - MV_RECT_KEY_BITS - MV_RECT_PART_BITS)) & (MV_RECT_PARTS - 1);
}

double mv_rect_index_part_low(const MvRectIndex* index, uint32_t key, uint32_t part)
{
    if (part == 0)
        return mv_rect_index_key_low(index, key);
    uint64_t bits = (((index->key_base + key) << MV_RECT_PART_BITS) | part)
                    << (52 - MV_RECT_KEY_BITS - MV_RECT_PART_BITS);
    double side;
    memcpy(&side, &bits, sizeof side);
    return side;
}

double mv_rect_index_key_low(const MvRectIndex* index, uint32_t key)
{
    if (key == 0)
        return -HUGE_VAL;
    uint64_t bits = (index->key_base + key) << (52 - MV_RECT_KEY_BITS);
    double side;
    memcpy(&side, &bits, sizeof side);
    return side;
}

void mv_rect_index_gather(MvRectIndex* index, double x0, double y0, double x1, double y1)
{
    index->found_count = 0;
    if (++index->stamp_value == 0) {
        for (uint32_t i = 0; i < index->room; i++)
            index->slots[i].stamp = 0;
        index->stamp_value = 1;
    }
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    CellRange c = cells_of(index, x0, y0, x1, y1);
    each_entry(index, c, [&](const MvRectCellEntry& e) {
        // Only boxes that meet the range, each once.
        if (!(e.x0 > x1 || e.x1 < x0 || e.y0 > y1 || e.y1 < y0))
            found_once(index, e.rect);
        return false;
    });
    each_list(index, c, (1u << MV_RECT_STRATA) - 1, [&](uint32_t list) {
        gather_list(index, list);
        return false;
    });
}

bool mv_rect_index_contains(const MvRectIndex* index, const MvFreeRect* rects, uint32_t count,
                            const MvFreeRect& part, double tolerance, uint32_t skip)
{
    // A container reaches from at most the tolerance right of the part's left
    // side to at least the tolerance left of its right side: it holds the
    // first of those two lines when the part is wider than twice the
    // tolerance, else it meets the stretch between them; likewise in y.
    double ax = part.x + tolerance, bx = part.x + part.w - tolerance;
    double ay = part.y + tolerance, by = part.y + part.h - tolerance;
    CellRange c = cells_of(index, ax <= bx ? ax : bx, ay <= by ? ay : by, ax, ay);
    // So its shorter side is at least the part's less twice the tolerance;
    // strata whose sides all fall short of that, with room for rounding in
    // the coordinates, hold no container.
    double need = (part.w < part.h ? part.w : part.h) - 2.0 * tolerance -
                  1e-9 * (1.0 + std::fabs(part.x) + std::fabs(part.y) + std::fabs(part.w) +
                          std::fabs(part.h));
    uint32_t wanted = (1u << MV_RECT_STRATA) - 1;
    for (uint32_t k = 0; k + 1 < MV_RECT_STRATA && index->stratum_high[k] < need; k++)
        wanted &= ~(1u << k);
    // Entries whose enclosing box already fails the test are passed over
    // without the list.
    const double left = part.x + tolerance, bottom = part.y + tolerance;
    const double right = part.x + part.w - tolerance, top = part.y + part.h - tolerance;
    auto holds = [&](uint32_t i) {
        return i != skip && i < count && mv_free_rect_contains(rects[i], part, tolerance);
    };
    if (each_entry(index, c, [&](const MvRectCellEntry& e) {
            return !(e.x0 > left || e.y0 > bottom || e.x1 < right || e.y1 < top) &&
                   holds(e.rect);
        }))
        return true;
    return each_list(index, c, wanted,
                     [&](uint32_t list) { return list_any(index, list, holds); });
}

void mv_rect_index_hold(MvRectIndex* index)
{
    if (index->held_room < index->found_count) {
        index->held = (uint32_t*)c_mem_realloc(
            index->held, (uint64_t)index->found_count * sizeof(uint32_t), __FILE__, __LINE__);
        index->held_room = index->found_count;
    }
    if (index->found_count > 0)
        memcpy(index->held, index->found, (uint64_t)index->found_count * sizeof(uint32_t));
    index->held_count = index->found_count;
}

void mv_rect_index_add(MvRectIndex* index, const MvFreeRect* rects, uint32_t from, uint32_t to)
{
    if (index != nullptr)
        for (uint32_t i = from; i < to; i++)
            index_add(index, rects, i);
}

void mv_rect_list_append(MvFreeRect* rects, uint32_t* count, const MvFreeRect& rect,
                         MvRectIndex* index)
{
    uint32_t i = (*count)++;
    rects[i] = rect;
    if (index != nullptr)
        index_add(index, rects, i);
}

void mv_rect_list_remove(MvFreeRect* rects, uint32_t* count, uint32_t i, MvRectIndex* index)
{
    uint32_t last = *count - 1;
    if (index != nullptr)
        index_drop(index, i);
    if (i != last) {
        rects[i] = rects[last];
        if (index != nullptr)
            index_move(index, last, i);
    }
    *count = last;
}

uint32_t mv_rect_index_first(const MvRectIndex* index, const MvFreeRect* rects, double x0,
                             double y0, double x1, double y1, uint32_t after, uint32_t limit,
                             bool (*test)(const MvFreeRect& rect, const void* context),
                             const void* context)
{
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    // A rectangle listed twice (over two cells of the range) is only tested
    // twice: the least position comes out the same, so no stamps are needed.
    uint32_t best = limit;
    CellRange c = cells_of(index, x0, y0, x1, y1);
    // Keeps i if it comes before the best so far and passes; true once
    // nothing can come before the best.
    auto try_one = [&](uint32_t i) {
        if (i >= after && i < best && test(rects[i], context))
            best = i;
        return best == after;
    };
    if (each_entry(index, c, [&](const MvRectCellEntry& e) { return try_one(e.rect); }))
        return best;
    each_list(index, c, (1u << MV_RECT_STRATA) - 1,
              [&](uint32_t list) { return list_any(index, list, try_one); });
    return best;
}
