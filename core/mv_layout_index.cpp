// An index over one bin's free rectangles, so that the packer's questions
// (which rectangles does this box overlap, which contain this one, which
// border this side, which can take an island this size) look at the
// rectangles nearby instead of the whole list, which grows with the island
// count. The list stays the one source of truth and keeps its order; the
// index only narrows down which positions of it to test, and every caller
// applies the same exact test, in the same order, as a scan of the list.
//
// Where: a grid of cells over the expected layout, seen at four levels: the
// cells themselves, rows of kCoarse cells side by side, columns of kCoarse
// cells, and blocks of kCoarse x kCoarse cells. A rectangle is listed in
// every piece it meets (places outside the grid count in its border cells)
// at the first level where that takes at most kMostCells pieces, or else in
// one list of the whole grid; so long thin strips are listed by rows or
// columns, large rectangles by blocks, and only the few that reach over
// most of the grid are looked at by every question. How big: buckets by width class and
// height class, eight classes an octave above the size base; rectangles no
// island of the pass can take (a side of at most dead_side) are in no bucket.
#include "mv_internal.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kMostCells = 64;
constexpr uint32_t kCoarse = 8;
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
    link_in(index->cell_head, index->node_prev, index->node_next, list, n);
    index->node_chain[n] = index->first_node[i];
    index->first_node[i] = n;
}

uint32_t coarse_side(const MvRectIndex* index) { return (index->grid + kCoarse - 1) / kCoarse; }

// The pieces of one level: kx x ky cells each; a level has nx x ny of them,
// and its lists start at first.
struct Level {
    uint32_t kx, ky, nx, ny, first;
};

constexpr uint32_t kLevels = 5;

Level level_of(const MvRectIndex* index, uint32_t level)
{
    const uint32_t g = index->grid, c = coarse_side(index);
    const uint32_t kx[kLevels] = {1, kCoarse, 1, kCoarse, g};
    const uint32_t ky[kLevels] = {1, 1, kCoarse, kCoarse, g};
    const uint32_t nx[kLevels] = {g, c, g, c, 1}, ny[kLevels] = {g, g, c, c, 1};
    uint32_t first = 0;
    for (uint32_t k = 0; k < level; k++)
        first += nx[k] * ny[k];
    return {kx[level], ky[level], nx[level], ny[level], first};
}

uint64_t list_count(const MvRectIndex* index)
{
    Level last = level_of(index, kLevels - 1);
    return (uint64_t)last.first + (uint64_t)last.nx * last.ny;
}

void index_add(MvRectIndex* index, const MvFreeRect* rects, uint32_t i)
{
    const MvFreeRect& r = rects[i];
    index->first_node[i] = kNone;
    index->stamp[i] = 0;
    CellRange c = cells_of(index, r.x, r.y, r.x + r.w, r.y + r.h);
    for (uint32_t level = 0; level < kLevels; level++) {
        Level l = level_of(index, level);
        uint32_t x0 = c.x0 / l.kx, x1 = c.x1 / l.kx, y0 = c.y0 / l.ky, y1 = c.y1 / l.ky;
        if (level + 1 < kLevels && (uint64_t)(x1 - x0 + 1) * (y1 - y0 + 1) > kMostCells)
            continue;
        for (uint32_t y = y0; y <= y1; y++)
            for (uint32_t x = x0; x <= x1; x++)
                node_add(index, i, l.first + y * l.nx + x);
        break;
    }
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
        index->bucket_items[bucket][index->bucket_slot[i]] = {r.w, r.h, i};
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
        link_out(index->cell_head, index->node_prev, index->node_next, index->node_list[n], n);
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
    index->cell_head = (uint32_t*)c_mem_realloc(
        index->cell_head, list_count(index) * sizeof(uint32_t), __FILE__, __LINE__);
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
    for (uint32_t level = kLevels; level-- > 0;) {
        Level l = level_of(index, level);
        for (uint32_t y = c.y0 / l.ky; y <= c.y1 / l.ky; y++)
            for (uint32_t x = c.x0 / l.kx; x <= c.x1 / l.kx; x++)
                gather_list(index, l.first + y * l.nx + x);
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
