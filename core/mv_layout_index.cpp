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
// only passes nearby, however large the rectangles around it are. How big:
// buckets by width class and height class, eight classes an octave above
// the size base; rectangles no island of the pass can take (a side of at
// most dead_side) are in no bucket.
#include "mv_internal.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr double kPerOctave = 8.0; // size classes per doubling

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

uint32_t bucket_of(const MvRectIndex* index, const MvFreeRect& r)
{
    if (!(r.w > index->dead_side) || !(r.h > index->dead_side))
        return kNone;
    return mv_rect_index_class(index, r.w) * MV_RECT_SIZE_CLASSES +
           mv_rect_index_class(index, r.h);
}

void link_in(uint32_t* head, uint32_t* prev, uint32_t* next, uint32_t list, uint32_t i)
{
    prev[i] = kNone;
    next[i] = head[list];
    if (head[list] != kNone)
        prev[head[list]] = i;
    head[list] = i;
}

void link_out(uint32_t* head, uint32_t* prev, uint32_t* next, uint32_t list, uint32_t i)
{
    if (prev[i] != kNone)
        next[prev[i]] = next[i];
    else
        head[list] = next[i];
    if (next[i] != kNone)
        prev[next[i]] = prev[i];
}

uint32_t node_take(MvRectIndex* index)
{
    if (index->node_free == kNone) {
        uint32_t room = index->node_room ? 2 * index->node_room : 1024;
        uint32_t** arrays[] = {&index->node_rect, &index->node_prev, &index->node_next,
                               &index->node_list, &index->node_chain};
        for (uint32_t** a : arrays)
            *a = (uint32_t*)c_mem_realloc(*a, (uint64_t)room * sizeof(uint32_t), __FILE__,
                                          __LINE__);
        for (uint32_t n = room; n-- > index->node_room;) {
            index->node_next[n] = index->node_free;
            index->node_free = n;
        }
        index->node_room = room;
    }
    uint32_t n = index->node_free;
    index->node_free = index->node_next[n];
    return n;
}

// Lists rectangle i in one more cell list (or the huge list).
void node_add(MvRectIndex* index, uint32_t i, uint32_t list)
{
    uint32_t n = node_take(index);
    index->node_rect[n] = i;
    index->node_list[n] = list;
    if (index->cell_head[list] == kNone) {
        index->list_used[list / 64] |= 1ull << (list % 64);
        index->x_used[list / (2 * index->side)]++;
    }
    link_in(index->cell_head, index->node_prev, index->node_next, list, n);
    index->node_chain[n] = index->first_node[i];
    index->first_node[i] = n;
}

// The index's cells along one axis as the leaves of a segment tree: node 1
// is the whole axis, node k has the halves 2k and 2k + 1, and leaf c is node
// side + c, with side the cell count rounded up to a power of two. A
// rectangle is listed under every pair (x node, y node) of the nodes that
// exactly cover its cell ranges; so the lists under the nodes above one
// cell hold exactly the rectangles that reach over that cell, each once.
uint32_t tree_side(const MvRectIndex* index) { return index->side; }

uint64_t list_count(const MvRectIndex* index)
{
    uint64_t nodes = 2ull * tree_side(index);
    return nodes * nodes;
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

void index_add(MvRectIndex* index, const MvFreeRect* rects, uint32_t i)
{
    const MvFreeRect& r = rects[i];
    index->first_node[i] = kNone;
    index->stamp[i] = 0;
    CellRange c = cells_of(index, r.x, r.y, r.x + r.w, r.y + r.h);
    const uint32_t side = tree_side(index), stride = 2 * side;
    uint32_t xs[64], ys[64];
    uint32_t nx = cover_nodes(side, c.x0, c.x1, xs), ny = cover_nodes(side, c.y0, c.y1, ys);
    for (uint32_t a = 0; a < nx; a++)
        for (uint32_t b = 0; b < ny; b++)
            node_add(index, i, xs[a] * stride + ys[b]);
    uint32_t bucket = bucket_of(index, r);
    index->bucket[i] = bucket;
    if (bucket != kNone) {
        if (index->bucket_count[bucket] == index->bucket_room[bucket]) {
            uint32_t room = index->bucket_room[bucket] ? 2 * index->bucket_room[bucket] : 16;
            index->bucket_items[bucket] = (MvRectSizeEntry*)c_mem_realloc(
                index->bucket_items[bucket], (uint64_t)room * sizeof(MvRectSizeEntry), __FILE__,
                __LINE__);
            index->bucket_room[bucket] = room;
        }
        index->bucket_slot[i] = index->bucket_count[bucket]++;
        index->bucket_items[bucket][index->bucket_slot[i]] = {r.w, r.h, r.x, r.y, i};
        if (r.w < index->bucket_low_w[bucket])
            index->bucket_low_w[bucket] = r.w;
        if (r.h < index->bucket_low_h[bucket])
            index->bucket_low_h[bucket] = r.h;
        index->size_rows[bucket / MV_RECT_SIZE_CLASSES] |= 1ull
                                                          << (bucket % MV_RECT_SIZE_CLASSES);
    }
}

void index_drop(MvRectIndex* index, const MvFreeRect* rects, uint32_t i)
{
    uint32_t steps = 0;
    for (uint32_t n = index->first_node[i]; n != kNone && steps < index->node_room; steps++) {
        uint32_t next = index->node_chain[n];
        uint32_t list = index->node_list[n];
        link_out(index->cell_head, index->node_prev, index->node_next, list, n);
        if (index->cell_head[list] == kNone) {
            index->list_used[list / 64] &= ~(1ull << (list % 64));
            index->x_used[list / (2 * index->side)]--;
        }
        index->node_next[n] = index->node_free;
        index->node_free = n;
        n = next;
    }
    uint32_t bucket = index->bucket[i];
    if (bucket != kNone) {
        // The bucket's last entry takes the place of this one.
        MvRectSizeEntry* items = index->bucket_items[bucket];
        uint32_t last = --index->bucket_count[bucket];
        items[index->bucket_slot[i]] = items[last];
        index->bucket_slot[items[last].rect] = index->bucket_slot[i];
        // The smallest sides are found again when next asked for.
        if (rects[i].w <= index->bucket_low_w[bucket] || rects[i].h <= index->bucket_low_h[bucket])
            index->bucket_stale[bucket] = 1;
        if (index->bucket_count[bucket] == 0) {
            index->size_rows[bucket / MV_RECT_SIZE_CLASSES] &=
                ~(1ull << (bucket % MV_RECT_SIZE_CLASSES));
            index->bucket_low_w[bucket] = index->bucket_low_h[bucket] = HUGE_VAL;
            index->bucket_stale[bucket] = 0;
        }
    }
}

void index_move(MvRectIndex* index, uint32_t from, uint32_t to)
{
    index->first_node[to] = index->first_node[from];
    index->stamp[to] = index->stamp[from];
    uint32_t steps = 0;
    for (uint32_t n = index->first_node[to]; n != kNone && steps < index->node_room;
         n = index->node_chain[n], steps++)
        index->node_rect[n] = to;
    index->bucket[to] = index->bucket[from];
    if (index->bucket[to] != kNone) {
        index->bucket_slot[to] = index->bucket_slot[from];
        index->bucket_items[index->bucket[to]][index->bucket_slot[to]].rect = to;
    }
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

// Appends the rectangles of one list not found yet; a walk longer than the
// node pool means the links are broken, and stops.
void gather_list(MvRectIndex* index, uint32_t list)
{
    uint32_t steps = 0;
    for (uint32_t n = index->cell_head[list]; n != kNone && steps < index->node_room;
         n = index->node_next[n], steps++) {
        uint32_t i = index->node_rect[n];
        if (index->stamp[i] != index->stamp_value) {
            index->stamp[i] = index->stamp_value;
            found_push(index, i);
        }
    }
}

} // namespace

void mv_rect_index_init(MvRectIndex* index, double origin_x, double origin_y, double cell,
                        uint32_t grid, double size_floor)
{
    *index = {};
    index->size_floor = size_floor > 0.0 && std::isfinite(size_floor) ? size_floor : 1.0;
    uint64_t buckets = (uint64_t)MV_RECT_SIZE_CLASSES * MV_RECT_SIZE_CLASSES;
    index->bucket_items =
        (MvRectSizeEntry**)c_mem_malloc(buckets * sizeof(MvRectSizeEntry*), __FILE__, __LINE__);
    index->bucket_count = (uint32_t*)c_mem_malloc(buckets * sizeof(uint32_t), __FILE__, __LINE__);
    index->bucket_room = (uint32_t*)c_mem_malloc(buckets * sizeof(uint32_t), __FILE__, __LINE__);
    for (uint64_t b = 0; b < buckets; b++) {
        index->bucket_items[b] = nullptr;
        index->bucket_room[b] = 0;
    }
    index->size_rows =
        (uint64_t*)c_mem_malloc(MV_RECT_SIZE_CLASSES * sizeof(uint64_t), __FILE__, __LINE__);
    index->bucket_low_w = (double*)c_mem_malloc(buckets * sizeof(double), __FILE__, __LINE__);
    index->bucket_low_h = (double*)c_mem_malloc(buckets * sizeof(double), __FILE__, __LINE__);
    index->bucket_stale = (uint8_t*)c_mem_malloc(buckets, __FILE__, __LINE__);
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
    index->cell_head = (uint32_t*)c_mem_realloc(
        index->cell_head, list_count(index) * sizeof(uint32_t), __FILE__, __LINE__);
    index->list_used = (uint64_t*)c_mem_realloc(
        index->list_used, (list_count(index) + 63) / 64 * sizeof(uint64_t), __FILE__, __LINE__);
    index->x_used = (uint32_t*)c_mem_realloc(index->x_used, 2ull * index->side * sizeof(uint32_t),
                                             __FILE__, __LINE__);
    mv_rect_index_clear(index, index->dead_side);
}

void mv_rect_index_clear(MvRectIndex* index, double dead_side)
{
    index->dead_side = dead_side;
    // Classes start where rectangles start to count.
    index->size_base = dead_side > index->size_floor && std::isfinite(dead_side)
                           ? dead_side
                           : index->size_floor;
    memset(index->cell_head, 0xFF, list_count(index) * sizeof(uint32_t));
    memset(index->list_used, 0, (list_count(index) + 63) / 64 * sizeof(uint64_t));
    memset(index->x_used, 0, 2ull * index->side * sizeof(uint32_t));
    memset(index->bucket_count, 0,
           (uint64_t)MV_RECT_SIZE_CLASSES * MV_RECT_SIZE_CLASSES * sizeof(uint32_t));
    memset(index->size_rows, 0, MV_RECT_SIZE_CLASSES * sizeof(uint64_t));
    for (uint32_t b = 0; b < MV_RECT_SIZE_CLASSES * MV_RECT_SIZE_CLASSES; b++) {
        index->bucket_low_w[b] = index->bucket_low_h[b] = HUGE_VAL;
        index->bucket_stale[b] = 0;
    }
    index->node_free = kNone;
    for (uint32_t n = index->node_room; n-- > 0;) {
        index->node_next[n] = index->node_free;
        index->node_free = n;
    }
}

void mv_rect_index_free(MvRectIndex* index)
{
    if (index->bucket_items != nullptr)
        for (uint32_t b = 0; b < MV_RECT_SIZE_CLASSES * MV_RECT_SIZE_CLASSES; b++)
            c_mem_free(index->bucket_items[b], __FILE__, __LINE__);
    c_mem_free(index->bucket_items, __FILE__, __LINE__);
    uint32_t* blocks[] = {index->cell_head,  index->bucket_count, index->bucket_room,
                          index->first_node, index->stamp,        index->bucket,
                          index->bucket_slot, index->node_rect,   index->node_prev,
                          index->node_next,  index->node_list,   index->node_chain,
                          index->found,      index->held};
    for (uint32_t* b : blocks)
        c_mem_free(b, __FILE__, __LINE__);
    c_mem_free(index->size_rows, __FILE__, __LINE__);
    c_mem_free(index->list_used, __FILE__, __LINE__);
    c_mem_free(index->x_used, __FILE__, __LINE__);
    c_mem_free(index->bucket_low_w, __FILE__, __LINE__);
    c_mem_free(index->bucket_low_h, __FILE__, __LINE__);
    c_mem_free(index->bucket_stale, __FILE__, __LINE__);
    *index = {};
}

void mv_rect_index_reserve(MvRectIndex* index, uint32_t room)
{
    if (room <= index->room)
        return;
    uint32_t** arrays[] = {&index->first_node, &index->stamp, &index->bucket,
                           &index->bucket_slot};
    for (uint32_t** a : arrays)
        *a = (uint32_t*)c_mem_realloc(*a, (uint64_t)room * sizeof(uint32_t), __FILE__, __LINE__);
    index->room = room;
}

uint32_t mv_rect_index_class(const MvRectIndex* index, double side)
{
    if (!(side > index->size_base))
        return 0;
    double c = kPerOctave * std::log2(side / index->size_base);
    return c >= (double)(MV_RECT_SIZE_CLASSES - 2) ? MV_RECT_SIZE_CLASSES - 1 : 1 + (uint32_t)c;
}

double mv_rect_index_class_high(const MvRectIndex* index, uint32_t size_class)
{
    if (size_class >= MV_RECT_SIZE_CLASSES - 1)
        return HUGE_VAL;
    // A little above the true bound, so that rounding in log2 never makes
    // it understate a side.
    return index->size_base * std::exp2(size_class / kPerOctave) * (1.0 + 1e-9);
}

void mv_rect_index_gather(MvRectIndex* index, double x0, double y0, double x1, double y1)
{
    index->found_count = 0;
    if (++index->stamp_value == 0) {
        for (uint32_t i = 0; i < index->room; i++)
            index->stamp[i] = 0;
        index->stamp_value = 1;
    }
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    CellRange c = cells_of(index, x0, y0, x1, y1);
    // Every node above a cell of the range, level by level up to the root.
    const uint32_t side = tree_side(index), stride = 2 * side;
    for (uint32_t xl = c.x0 + side, xh = c.x1 + side; xl >= 1; xl /= 2, xh /= 2)
        for (uint32_t x = xl; x <= xh; x++) {
            if (index->x_used[x] == 0)
                continue;
            for (uint32_t yl = c.y0 + side, yh = c.y1 + side; yl >= 1; yl /= 2, yh /= 2)
                for (uint32_t y = yl; y <= yh; y++) {
                    uint32_t list = x * stride + y;
                    if (index->list_used[list / 64] & (1ull << (list % 64)))
                        gather_list(index, list);
                }
        }
}

void mv_rect_index_bucket_low(MvRectIndex* index, uint32_t bucket, double* low_w, double* low_h)
{
    if (index->bucket_stale[bucket]) {
        double w = HUGE_VAL, h = HUGE_VAL;
        const MvRectSizeEntry* items = index->bucket_items[bucket];
        for (uint32_t k = 0; k < index->bucket_count[bucket]; k++) {
            w = items[k].w < w ? items[k].w : w;
            h = items[k].h < h ? items[k].h : h;
        }
        index->bucket_low_w[bucket] = w;
        index->bucket_low_h[bucket] = h;
        index->bucket_stale[bucket] = 0;
    }
    *low_w = index->bucket_low_w[bucket];
    *low_h = index->bucket_low_h[bucket];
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
        index_drop(index, rects, i);
    if (i != last) {
        rects[i] = rects[last];
        if (index != nullptr)
            index_move(index, last, i);
    }
    *count = last;
}
