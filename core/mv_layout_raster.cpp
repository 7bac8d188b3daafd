// Occupancy rasters of islands and the free space read back from them.
//
// The layout packer places island boxes; an island rarely fills its box, so
// after placing it the packer draws the island into a small grid of its box
// (1 = touched, 0 = empty) and turns the empty parts back into free
// rectangles. The scan conversion is conservative: a cell is marked whenever
// the triangle's edges, extended over the full height of the cell's row,
// reach into it, so the marked cells always cover the island and free space
// is never overstated.
//
// Grid cell (c, r) is grid[r * W + c]; row 0 is the bottom of the box.
#include "mv_internal.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Keeps an island's far edge strictly inside the last column and row.
constexpr double kInside = 0.9998;
constexpr uint32_t kOccupied = 1;
constexpr uint32_t kLeftBounded = 2;
constexpr uint32_t kBottomWalked = 4;
constexpr uint32_t kRightBounded = 8;
constexpr uint32_t kTopWalked = 16;
constexpr double kTolerance = 0.0001;

double clamp_coordinate(double v, double high)
{
    return v < 0.0 ? 0.0 : (v > high ? high : v);
}

// A column bound as an integer in [low, high]; a bound that is not a number
// (an infinite slope times a zero fraction) takes the side that covers more.
uint32_t column_of(double v, uint32_t low, uint32_t high, bool is_left)
{
    if (std::isnan(v))
        return is_left ? low : high;
    if (v <= (double)low)
        return low;
    if (v >= (double)high)
        return high;
    return (uint32_t)v;
}

void fill_row(uint32_t* row, double left, double right, uint32_t xmin, uint32_t xend)
{
    uint32_t c0 = column_of(left, xmin, xend, true);
    uint32_t c1 = column_of(right, xmin, xend, false);
    for (uint32_t c = c0; c < c1; c++)
        row[c] = kOccupied;
}

struct IslandFrame {
    double umin, vmin, w, h, sx, sy;
    bool turned;
};

void frame_point(const IslandFrame& f, double u, double v, double* x, double* y)
{
    if (!f.turned) {
        *x = (u - f.umin) / f.w * f.sx;
        *y = (v - f.vmin) / f.h * f.sy;
    } else {
        *x = (1.0 - (v - f.vmin) / f.h) * f.sx;
        *y = (u - f.umin) / f.w * f.sy;
    }
}

void draw_polygon(const MvMesh* mesh, const MvPolygon* polygon, uint32_t index, uint32_t* grid,
                  uint32_t W, uint32_t H, const IslandFrame& frame)
{
    double x[4], y[4];
    uint32_t corners = mv_polygon_corner_count(mesh, index);
    for (uint32_t k = 0; k < corners; k++)
        frame_point(frame, polygon->uv[2 * k], polygon->uv[2 * k + 1], &x[k], &y[k]);
    mv_raster_triangle(grid, W, H, x[0], y[0], x[1], y[1], x[2], y[2]);
#ifdef C_MEM_FULL_CHECK
    c_mem_check_overshoot();
#endif
    if (corners == 4) {
        mv_raster_triangle(grid, W, H, x[0], y[0], x[2], y[2], x[3], y[3]);
#ifdef C_MEM_FULL_CHECK
        c_mem_check_overshoot();
#endif
    }
}

// False for a box that cannot be mapped onto a grid (zero or undefined
// extent); the grid is then marked full, which never overstates free space.
bool frame_make(const MvIsland* record, uint32_t* grid, uint32_t W, uint32_t H, bool turned,
                IslandFrame* frame)
{
    uint64_t cells = (uint64_t)W * H;
    *frame = {record->min_u, record->min_v, record->size_u, record->size_v,
              (double)W * kInside, (double)H * kInside, turned};
    bool usable = frame->w > 0.0 && frame->h > 0.0 && std::isfinite(frame->w) &&
                  std::isfinite(frame->h) && std::isfinite(frame->umin) &&
                  std::isfinite(frame->vmin);
    for (uint64_t i = 0; i < cells; i++)
        grid[i] = usable ? 0 : kOccupied;
    return usable;
}

inline bool is_empty(const uint32_t* grid, uint64_t cell) { return grid[cell] != kOccupied; }

// Gives flag to the whole vertical run of empty cells through (c, r).
void mark_column_run(uint32_t* grid, uint32_t W, uint32_t H, uint32_t c, uint32_t r,
                     uint32_t flag)
{
    for (uint32_t k = r + 1; k-- > 0;) {
        uint64_t cell = (uint64_t)k * W + c;
        if (!is_empty(grid, cell))
            break;
        grid[cell] |= flag;
    }
    for (uint32_t k = r + 1; k < H; k++) {
        uint64_t cell = (uint64_t)k * W + c;
        if (!is_empty(grid, cell))
            break;
        grid[cell] |= flag;
    }
}

// Walks the horizontal run of empty cells through (c, r), from c leftward to
// its start and then from c + 1 rightward to its end, giving every cell
// walked and appending those that carry wanted to list.
void walk_row_run(uint32_t* grid, uint32_t W, uint32_t c, uint32_t r, uint32_t walked,
                  uint32_t wanted, uint32_t* list, uint32_t* count)
{
    uint64_t row = (uint64_t)r * W;
    for (uint32_t k = c + 1; k-- > 0;) {
        if (!is_empty(grid, row + k))
            break;
        grid[row + k] |= walked;
        if (grid[row + k] & wanted)
            list[(*count)++] = (uint32_t)(row + k);
    }
    for (uint32_t k = c + 1; k < W; k++) {
        if (!is_empty(grid, row + k))
            break;
        grid[row + k] |= walked;
        if (grid[row + k] & wanted)
            list[(*count)++] = (uint32_t)(row + k);
    }
}

enum JoinSide { kLeft, kBottom, kRight, kTop };

// Whether old rectangle r borders side of the candidate along its whole
// length, reaching past it.
inline bool side_joins(JoinSide side, const MvFreeRect& r, const MvFreeRect& c)
{
    const double t = kTolerance;
    switch (side) {
    case kLeft:
        return r.x + r.w >= c.x - t && r.x < c.x && c.y >= r.y - t && r.y + r.h + t >= c.y + c.h;
    case kBottom:
        return r.y + r.h >= c.y - t && r.y < c.y && c.x >= r.x - t && r.x + r.w + t >= c.x + c.w;
    case kRight:
        return c.x + c.w + t >= r.x && r.x + r.w > c.x + c.w && c.y >= r.y - t &&
               r.y + r.h + t >= c.y + c.h;
    case kTop:
        return c.y + c.h + t >= r.y && r.y + r.h > c.y + c.h && c.x >= r.x - t &&
               r.x + r.w + t >= c.x + c.w;
    }
    return false;
}

// side_joins for the index's point query; context: the candidate.
template <JoinSide side>
bool borders_side(const MvFreeRect& r, const void* context)
{
    return side_joins(side, r, *(const MvFreeRect*)context);
}

void side_apply(JoinSide side, const MvFreeRect& r, MvFreeRect* c)
{
    switch (side) {
    case kLeft:
        c->w += c->x - r.x;
        c->x = r.x;
        break;
    case kBottom:
        c->h += c->y - r.y;
        c->y = r.y;
        break;
    case kRight:
        c->w = r.x + r.w - c->x;
        break;
    case kTop:
        c->h = r.y + r.h - c->y;
        break;
    }
}

// Moves one side of the candidate out over the old rectangles that border
// it, taking them in list order with the candidate as already grown. With an
// index, the next one in list order is looked for among the rectangles that
// meet the box's surroundings (held), which hold every rectangle that can
// border the side while the side lies there, and past them among the
// rectangles that meet the stretch where a bordering one must (at its first
// point); so the outcome is that of a scan of the whole list.
template <JoinSide side>
void join_side(const MvFreeRect* rects, uint32_t old_count, MvRectIndex* index,
               const MvFreeRect& near, MvFreeRect* c)
{
    if (index == nullptr) {
        for (uint32_t k = 0; k < old_count; k++)
            if (side_joins(side, rects[k], *c))
                side_apply(side, rects[k], c);
        return;
    }
    const double t = kTolerance;
    uint32_t from = 0; // the first held rectangle at or after `after`
    for (uint32_t after = 0; after < old_count;) {
        bool inside;
        double x0, x1, y0, y1;
        switch (side) {
        case kLeft:
            inside = c->x - t >= near.x;
            x0 = c->x - t, x1 = c->x, y0 = c->y + t, y1 = c->y + c->h - t;
            break;
        case kBottom:
            inside = c->y - t >= near.y;
            x0 = c->x + t, x1 = c->x + c->w - t, y0 = c->y - t, y1 = c->y;
            break;
        case kRight:
            inside = c->x + c->w + t <= near.x + near.w;
            x0 = c->x + c->w, x1 = c->x + c->w + t, y0 = c->y + t, y1 = c->y + c->h - t;
            break;
        default:
            inside = c->y + c->h + t <= near.y + near.h;
            x0 = c->x + t, x1 = c->x + c->w - t, y0 = c->y + c->h, y1 = c->y + c->h + t;
            break;
        }
        // A bordering rectangle spans the whole side, so it meets the
        // stretch at the side's first point already; a long side (a join
        // may have carried it out over a far free rectangle) is then asked
        // for at that point alone.
        if (side == kLeft || side == kRight) {
            if (y0 <= y1)
                y1 = y0;
        } else if (x0 <= x1) {
            x1 = x0;
        }
        uint32_t next = old_count;
        if (inside) {
            // held is in list order.
            while (from < index->held_count && index->held[from] < after)
                from++;
            for (uint32_t f = from; f < index->held_count; f++)
                if (side_joins(side, rects[index->held[f]], *c)) {
                    next = index->held[f];
                    break;
                }
        } else {
            next = mv_rect_index_first(index, rects, x0, y0, x1, y1, after, old_count,
                                       borders_side<side>, c);
        }
        if (next == old_count)
            break;
        side_apply(side, rects[next], c);
        after = next + 1;
    }
}

// The old rectangles that meet the box grown by the spacing and the
// tolerance, in list order, into index->held.
void hold_nearby(MvRectIndex* index, const MvFreeRect* rects, uint32_t old_count,
                 const MvFreeRect& near)
{
    mv_rect_index_gather(index, near.x, near.y, near.x + near.w, near.y + near.h);
    uint32_t kept = 0;
    for (uint32_t f = 0; f < index->found_count; f++) {
        uint32_t k = index->found[f];
        const MvFreeRect& r = rects[k];
        if (k < old_count && r.x <= near.x + near.w && r.x + r.w >= near.x &&
            r.y <= near.y + near.h && r.y + r.h >= near.y)
            index->found[kept++] = k;
    }
    index->found_count = kept;
    std::sort(index->found, index->found + kept);
    mv_rect_index_hold(index);
}

// The read-back's scratch (mv_free_rects_scratch_size entries): lists A
// and B (one entry per cell each), the occupied-cell counts of every grid
// point, per cell the column where the walk of its run for list B started,
// the nearest right-bounded cell and the end of its run, and one row.
struct ReadScratch {
    uint32_t* list_a;
    uint32_t* list_b;
    uint32_t* occupied_below; // (W + 1) x (H + 1) counts
    uint32_t* run_trigger;
    uint32_t* next_right;
    uint32_t* run_last;
    uint32_t* leftward; // W entries
};

ReadScratch read_scratch(uint32_t* scratch, uint32_t W, uint32_t H)
{
    const uint64_t cells = (uint64_t)W * H;
    ReadScratch r;
    r.list_a = scratch;
    r.list_b = r.list_a + cells;
    r.occupied_below = r.list_b + cells;
    r.run_trigger = r.occupied_below + ((uint64_t)W + 1) * ((uint64_t)H + 1);
    r.next_right = r.run_trigger + cells;
    r.run_last = r.next_right + cells;
    r.leftward = r.run_last + cells;
    return r;
}

// Steps 1 to 4 of the read-back: flags the runs of empty cells and fills
// lists A (lower-left candidates) and B (upper-right candidates).
void find_corners(uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch, uint32_t* count_a,
                  uint32_t* count_b)
{
    const ReadScratch space = read_scratch(scratch, W, H);
    uint32_t* list_a = space.list_a;
    uint32_t* list_b = space.list_b;
    uint32_t* run_trigger = space.run_trigger;

    // 1. Vertical runs with an occupied cell (or the border) on their left.
    for (uint32_t r = 0; r < H; r++) {
        uint64_t row = (uint64_t)r * W;
        if (is_empty(grid, row))
            grid[row] |= kLeftBounded;
        for (uint32_t c = 1; c < W; c++)
            if (is_empty(grid, row + c) && !is_empty(grid, row + c - 1) &&
                !(grid[row + c] & kLeftBounded))
                mark_column_run(grid, W, H, c, r, kLeftBounded);
    }
    // 2. Lower-left candidates: left-bounded cells resting on the bottom or
    // on an occupied cell.
    for (uint32_t c = 0; c < W; c++)
        if (is_empty(grid, c) && (grid[c] & kLeftBounded))
            list_a[(*count_a)++] = c;
    for (uint32_t r = 1; r < H; r++) {
        uint64_t row = (uint64_t)r * W;
        for (uint32_t c = 0; c < W; c++)
            if (is_empty(grid, row + c) && !is_empty(grid, row - W + c) &&
                !(grid[row + c] & kBottomWalked))
                walk_row_run(grid, W, c, r, kBottomWalked, kLeftBounded, list_a, count_a);
    }
    // 3. Vertical runs with an occupied cell (or the border) on their right.
    for (uint32_t r = 0; r < H; r++) {
        uint64_t row = (uint64_t)r * W;
        for (uint32_t c = 0; c + 1 < W; c++)
            if (is_empty(grid, row + c) && !is_empty(grid, row + c + 1) &&
                !(grid[row + c] & kRightBounded))
                mark_column_run(grid, W, H, c, r, kRightBounded);
        if (is_empty(grid, row + W - 1))
            grid[row + W - 1] |= kRightBounded;
    }
    // 4. Upper-right candidates: right-bounded cells under an occupied cell
    // or the top.
    for (uint32_t r = 0; r + 1 < H; r++) {
        uint64_t row = (uint64_t)r * W;
        for (uint32_t c = 0; c < W; c++)
            if (is_empty(grid, row + c) && !is_empty(grid, row + W + c) &&
                !(grid[row + c] & kTopWalked)) {
                walk_row_run(grid, W, c, r, kTopWalked, kRightBounded, list_b, count_b);
                // Where the walk of this run started, for every cell of it.
                for (uint32_t k = c + 1; k-- > 0 && is_empty(grid, row + k);)
                    run_trigger[row + k] = c;
                for (uint32_t k = c + 1; k < W && is_empty(grid, row + k); k++)
                    run_trigger[row + k] = c;
            }
    }
    uint64_t top = (uint64_t)(H - 1) * W;
    for (uint32_t c = 0; c < W; c++)
        if (is_empty(grid, top + c) && (grid[top + c] & kRightBounded))
            list_b[(*count_b)++] = (uint32_t)(top + c);
}

// The plain scan of every pair of lists A and B, for the tests: hands take
// each pair whose cell rectangle is empty (all of them, whatever take
// answers).
template <typename Take>
void every_pair(const uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch, uint32_t count_a,
                uint32_t count_b, Take&& take)
{
    const ReadScratch space = read_scratch(scratch, W, H);
    const uint32_t* list_a = space.list_a;
    const uint32_t* list_b = space.list_b;
    uint32_t* occupied_below = space.occupied_below;
    // Occupied cells below and left of every grid point, so that a pair's
    // rectangle is tested in constant time (the walk below needs none).
    const uint64_t stride = (uint64_t)W + 1;
    for (uint32_t c = 0; c <= W; c++)
        occupied_below[c] = 0;
    for (uint32_t r = 0; r < H; r++) {
        uint32_t row_count = 0;
        occupied_below[(r + 1) * stride] = 0;
        for (uint32_t c = 0; c < W; c++) {
            row_count += grid[(uint64_t)r * W + c] == kOccupied;
            occupied_below[(r + 1) * stride + c + 1] =
                occupied_below[r * stride + c + 1] + row_count;
        }
    }
    auto rect_clear = [&](uint32_t c0, uint32_t r0, uint32_t c1, uint32_t r1) {
        uint64_t top = (uint64_t)(r1 + 1) * stride, bottom = (uint64_t)r0 * stride;
        return occupied_below[top + c1 + 1] - occupied_below[top + c0] -
                   occupied_below[bottom + c1 + 1] + occupied_below[bottom + c0] ==
               0;
    };
    for (uint32_t i = 0; i < count_a; i++) {
        uint32_t ca = list_a[i] % W, ra = list_a[i] / W;
        for (uint32_t j = 0; j < count_b; j++) {
            uint32_t cb = list_b[j] % W, rb = list_b[j] / W;
            // The whole rectangle must be empty, not only its border: an
            // island in pieces may leave an occupied cell inside an empty ring.
            if (ca <= cb && ra <= rb && rect_clear(ca, ra, cb, rb))
                take(ca, ra, cb, rb);
        }
    }
}

// The same pairs in the same order, without looking at the others, until
// take answers false (nothing later can change the outcome). List
// B runs up the rows, and within a row below the top run by run, each
// in the order of its walk: from the cell that started it leftward, then
// rightward past it. The rectangle of a pair is empty when the column of
// its lower-left cell a is empty up to row rb and every row between
// is empty from column ca to cb: so cell b lies in the run of its row
// through column ca, left of the nearest occupied cell of any row below.
template <typename Take>
void walk_pairs(const uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch, uint32_t count_a,
                Take&& take)
{
    const ReadScratch space = read_scratch(scratch, W, H);
    const uint32_t* list_a = space.list_a;
    const uint32_t* run_trigger = space.run_trigger;
    uint32_t* next_right = space.next_right;
    uint32_t* run_last = space.run_last;
    uint32_t* leftward = space.leftward;
    // Per cell the nearest right-bounded cell at or right of it in its row
    // (W: none), so that the walk along a row meets only those; and per
    // empty cell the last column of its run.
    for (uint32_t r = 0; r < H; r++) {
        uint64_t row = (uint64_t)r * W;
        uint32_t nearest = W, end = W - 1;
        for (uint32_t c = W; c-- > 0;) {
            if (!is_empty(grid, row + c)) {
                end = c - 1; // wraps at c = 0, never read there
            } else {
                if (grid[row + c] & kRightBounded)
                    nearest = c;
                run_last[row + c] = end;
            }
            next_right[row + c] = nearest;
        }
    }
    for (uint32_t i = 0; i < count_a; i++) {
        uint32_t ca = list_a[i] % W, ra = list_a[i] / W;
        uint32_t limit = W - 1; // rightmost column empty in every row so far
        for (uint32_t rb = ra; rb < H; rb++) {
            uint64_t row = (uint64_t)rb * W;
            if (!is_empty(grid, row + ca))
                break;
            if (run_last[row + ca] < limit)
                limit = run_last[row + ca];
            if (rb + 1 == H) {
                for (uint32_t cb = next_right[row + ca]; cb <= limit;
                     cb = cb + 1 < W ? next_right[row + cb + 1] : W)
                    if (!take(ca, ra, cb, rb))
                        return;
                continue;
            }
            if (!(grid[row + ca] & kTopWalked))
                continue; // the run was not walked: none of its cells is in B
            // Leftward from where the walk started, then rightward past it.
            uint32_t start = run_trigger[row + ca];
            if (start >= ca) {
                uint32_t high = start < limit ? start : limit, n = 0;
                for (uint32_t cb = next_right[row + ca]; cb <= high;
                     cb = cb + 1 < W ? next_right[row + cb + 1] : W)
                    leftward[n++] = cb;
                while (n > 0)
                    if (!take(ca, ra, leftward[--n], rb))
                        return;
            }
            uint32_t from = start + 1 > ca ? start + 1 : ca;
            for (uint32_t cb = from < W ? next_right[row + from] : W; cb <= limit;
                 cb = cb + 1 < W ? next_right[row + cb + 1] : W)
                if (!take(ca, ra, cb, rb))
                    return;
        }
    }
}

// Steps 6.3 to 8 for the pairs of one grid: turns each pair whose cell
// rectangle is empty into a free rectangle in layout units, drops it when a
// new rectangle holds it, drops the new ones it holds, joins it with the
// old free space around the box and appends it.
struct PairTaker {
    MvFreeRect* rects;
    uint32_t count;
    uint32_t capacity;
    uint32_t old_count; // rectangles before this grid's
    uint32_t W, H;
    double x0, y0, cell_w, cell_h;
    bool flipped;
    double spacing;
    MvRectIndex* index;
    double box_right, box_top;
    // Candidates lie in the box grown by the spacing at its left and bottom.
    // Two tolerances round it, so that a side lying on the box's own side,
    // give or take rounding, is still looked for among the held rectangles.
    MvFreeRect near;
    bool held;
    bool every_pair;
    // The new rectangle that held the last candidate: the next one often
    // lies inside it too, and any container settles the test (the others
    // are tried newest first: the pairs come in runs that the latest
    // rectangles hold).
    uint32_t last_container;

    PairTaker(MvFreeRect* rects_, uint32_t count_, uint32_t capacity_, uint32_t W_, uint32_t H_,
              double x0_, double y0_, double cell_w_, double cell_h_, bool flipped_,
              double spacing_, MvRectIndex* index_)
        : rects(rects_), count(count_), capacity(capacity_), old_count(count_), W(W_), H(H_),
          x0(x0_), y0(y0_), cell_w(cell_w_), cell_h(cell_h_), flipped(flipped_),
          spacing(spacing_), index(index_), box_right(x0_ + (double)W_ * cell_w_),
          box_top(y0_ + (double)H_ * cell_h_),
          near{x0_ - spacing_ - 2 * kTolerance, y0_ - spacing_ - 2 * kTolerance,
               box_right - x0_ + spacing_ + 4 * kTolerance,
               box_top - y0_ + spacing_ + 4 * kTolerance},
          held(false), every_pair(mv_layout_probe.linear), last_container(0xFFFFFFFFu)
    {
    }

    // A full list takes nothing more and never shrinks again (take returns
    // before it could remove a rectangle), so the remaining pairs of the
    // grid need not be walked: on a large grid of an island with a ragged
    // outline the empty rectangles number many times the list's room.
    bool full() const { return count >= capacity; }

    void take(uint32_t ca, uint32_t ra, uint32_t cb, uint32_t rb)
    {
        double w = (double)(cb - ca + 1) * cell_w, h = (double)(rb - ra + 1) * cell_h;
        double x, y;
        if (!flipped) {
            x = x0 + (double)ca * cell_w;
            y = y0 + (double)ra * cell_h;
        } else {
            x = x0 + (double)(W - 1 - cb) * cell_w;
            y = y0 + (double)(H - 1 - rb) * cell_h;
        }
        // Space at the box's left or bottom side reaches into the margin
        // that separates this island from its neighbours. Only space that
        // starts in the box's first column or row does: with cells
        // narrower than half the spacing, a rectangle starting a cell or
        // two further in would otherwise grow over the occupied cells in
        // between and let the next island touch this one.
        bool at_left = flipped ? cb == W - 1 : ca == 0;
        bool at_bottom = flipped ? rb == H - 1 : ra == 0;
        if (at_left && x < x0 + spacing / 2) {
            x -= spacing;
            w += spacing;
        }
        if (at_bottom && y < y0 + spacing / 2) {
            y -= spacing;
            h += spacing;
        }
        if (count >= capacity)
            return;
        MvFreeRect candidate = {x, y, w, h};
        bool inside = !every_pair && last_container >= old_count && last_container < count &&
                      mv_free_rect_contains(rects[last_container], candidate, kTolerance);
        for (uint32_t k = count; k > old_count && !inside;) {
            inside = mv_free_rect_contains(rects[--k], candidate, kTolerance);
            if (inside)
                last_container = k;
        }
        if (inside)
            return;
        for (uint32_t k = old_count; k < count;) {
            if (mv_free_rect_contains(candidate, rects[k], kTolerance))
                mv_rect_list_remove(rects, &count, k, nullptr);
            else
                k++;
        }
        // 7. Join the free space that already surrounds the box.
        if (index != nullptr && !held) {
            hold_nearby(index, rects, old_count, near);
            held = true;
        }
        if (x0 >= candidate.x - cell_w / 2)
            join_side<kLeft>(rects, old_count, index, near, &candidate);
        if (y0 >= candidate.y - cell_h / 2)
            join_side<kBottom>(rects, old_count, index, near, &candidate);
        if (candidate.x + candidate.w + cell_w / 2 >= box_right)
            join_side<kRight>(rects, old_count, index, near, &candidate);
        if (candidate.y + candidate.h + cell_h / 2 >= box_top)
            join_side<kTop>(rects, old_count, index, near, &candidate);
        mv_rect_list_append(rects, &count, candidate, nullptr);
    }
};

// Where recorded pairs go: the cache's bytes, grown on demand up to its
// budget (grow), or a fixed stretch of them that a worker thread fills.
struct PairSink {
    uint8_t* base;
    uint64_t used;
    uint64_t room;
    MvRasterCache* grow; // null: never grows (no allocation off the main thread)
};

// Appends cell pairs of type T (uint8_t for grids up to 256 cells a side,
// uint16_t past that) to the sink while they fit; fits turns false for good
// at the first pair that does not.
template <typename T>
struct PairRecorder {
    PairSink* sink;
    uint64_t start; // where this grid's pairs begin
    uint32_t pairs;
    bool fits;

    void add(uint32_t ca, uint32_t ra, uint32_t cb, uint32_t rb)
    {
        if (!fits)
            return;
        uint64_t end = sink->used + 4 * sizeof(T);
        if (end > sink->room) {
            MvRasterCache* cache = sink->grow;
            uint64_t size = sink->room ? 2 * sink->room : 4096;
            if (size < end)
                size = end;
            if (cache != nullptr && size > cache->budget)
                size = cache->budget;
            if (cache == nullptr || size < end) {
                fits = false;
                return;
            }
            cache->bytes = (uint8_t*)c_mem_realloc(cache->bytes, size, __FILE__, __LINE__);
            cache->allocated = size;
            sink->base = cache->bytes;
            sink->room = size;
        }
        T* p = (T*)(sink->base + sink->used);
        p[0] = (T)ca;
        p[1] = (T)ra;
        p[2] = (T)cb;
        p[3] = (T)rb;
        sink->used = end;
        pairs++;
    }
};

// Walks the grid's pairs (its runs flagged by find_corners) into take and
// records them in sink for record; when they do not all fit, the sink is
// left as it was and the record not ready. The walk stops once take answers
// false and the pairs no longer fit (a record must hold every pair: a later
// pass takes them into another list).
template <typename T, typename Take>
void record_pairs(const uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch,
                  uint32_t count_a, PairSink* sink, MvRasterRecord* record, Take&& take)
{
    PairRecorder<T> recorder = {sink, sink->used, 0, true};
    auto record_and_take = [&](uint32_t ca, uint32_t ra, uint32_t cb, uint32_t rb) {
        recorder.add(ca, ra, cb, rb);
        bool more = take(ca, ra, cb, rb);
        return more || recorder.fits;
    };
    walk_pairs(grid, W, H, scratch, count_a, record_and_take);
    if (!recorder.fits) {
        sink->used = recorder.start;
        return;
    }
    record->offset = recorder.start;
    record->pairs = recorder.pairs;
    record->ready = true;
}

// Whether the pairs of a W x H grid are recorded one byte a cell number.
bool narrow(uint32_t W, uint32_t H) { return W <= 256 && H <= 256; }

// record_pairs with the cell-number width the grid's size asks for.
template <typename Take>
void record_grid_pairs(const uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch,
                       uint32_t count_a, PairSink* sink, MvRasterRecord* record, Take&& take)
{
    if (narrow(W, H))
        record_pairs<uint8_t>(grid, W, H, scratch, count_a, sink, record, take);
    else
        record_pairs<uint16_t>(grid, W, H, scratch, count_a, sink, record, take);
}

// Reads the grid's pairs into taker, recording them in the cache for record
// when they fit its budget.
void read_and_record(const uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch,
                     uint32_t count_a, PairTaker* taker, MvRasterCache* cache,
                     MvRasterRecord* record)
{
    PairSink sink = {cache->bytes, cache->used, cache->allocated, cache};
    auto take = [&](uint32_t ca, uint32_t ra, uint32_t cb, uint32_t rb) {
        taker->take(ca, ra, cb, rb);
        return !taker->full();
    };
    record_grid_pairs(grid, W, H, scratch, count_a, &sink, record, take);
    cache->used = sink.used;
}

template <typename T>
void take_recorded(const MvRasterCache* cache, const MvRasterRecord* record, PairTaker* taker)
{
    const T* p = (const T*)(cache->bytes + record->offset);
    for (uint32_t i = 0; i < record->pairs && !taker->full(); i++, p += 4)
        taker->take(p[0], p[1], p[2], p[3]);
}

// What every worker filling the cache ahead of the passes reads.
struct FillTask {
    MvRasterCache* cache;
    const MvMesh* mesh;
    const MvPolygon* polygons;
    const MvIsland* records;
    const uint32_t* polygon_start;
    const uint32_t* polygon_list;
    const MvRasterJob* jobs;
    uint32_t job_count;
};

// One worker: jobs first, first + stride, ... drawn into its own grid and
// recorded into its own stretch of the cache's bytes (offsets relative to
// the stretch until the main thread moves them). Allocates nothing.
struct FillWorker {
    const FillTask* task;
    uint32_t first, stride;
    uint32_t* grid;
    uint32_t* scratch;
    PairSink sink;
};

void fill_jobs(FillWorker* w)
{
    const FillTask& t = *w->task;
    for (uint32_t j = w->first; j < t.job_count; j += w->stride) {
        const MvRasterJob& job = t.jobs[j];
        MvRasterRecord* record = &t.cache->records[2 * (uint64_t)job.island + job.turn];
        const uint32_t W = job.W, H = job.H;
        const uint32_t* list = t.polygon_list + t.polygon_start[job.island];
        uint32_t count = t.polygon_start[job.island + 1] - t.polygon_start[job.island];
        bool drawn = mv_island_rasterize_list(t.mesh, t.polygons, &t.records[job.island], list,
                                              count, w->grid, W, H, job.turn == 1);
        *record = {0, 0, job.W, job.H, drawn, drawn && mv_grid_flip_choice(w->grid, W, H),
                   !drawn};
        if (!drawn)
            continue;
        uint32_t count_a = 0, count_b = 0;
        find_corners(w->grid, W, H, w->scratch, &count_a, &count_b);
        if (count_a == 0) {
            record->ready = true;
            continue;
        }
        auto none = [](uint32_t, uint32_t, uint32_t, uint32_t) { return false; };
        record_grid_pairs(w->grid, W, H, w->scratch, count_a, &w->sink, record, none);
    }
}

void* fill_thread(void* worker)
{
    fill_jobs((FillWorker*)worker);
    return nullptr;
}

} // namespace

void mv_raster_triangle(uint32_t* grid, uint32_t W, uint32_t H, double x0, double y0, double x1,
                        double y1, double x2, double y2)
{
    if (W == 0 || H == 0)
        return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !std::isfinite(x2) || !std::isfinite(y2))
        return;
    // Points of an island lie inside its box; anything else is moved onto the
    // grid's border rather than written outside it.
    double xhigh = (double)W * kInside, yhigh = (double)H * kInside;
    double xs[3] = {clamp_coordinate(x0, xhigh), clamp_coordinate(x1, xhigh),
                    clamp_coordinate(x2, xhigh)};
    double ys[3] = {clamp_coordinate(y0, yhigh), clamp_coordinate(y1, yhigh),
                    clamp_coordinate(y2, yhigh)};

    uint32_t t, b;
    if (ys[0] >= ys[1] && ys[0] >= ys[2])
        t = 0;
    else
        t = ys[2] >= ys[1] ? 2 : 1;
    if (ys[0] < ys[1] && ys[0] < ys[2])
        b = 0;
    else
        b = ys[1] >= ys[2] ? 2 : 1;
    uint32_t m = 3 - t - b;
    double xT = xs[t], yT = ys[t], xM = xs[m], yM = ys[m], xB = xs[b], yB = ys[b];
    if (yT == yB)
        return; // no height: nothing to cover

    uint32_t iT = (uint32_t)xT, iM = (uint32_t)xM, iB = (uint32_t)xB;
    uint32_t xmin = iT < iM ? (iT < iB ? iT : iB) : (iM < iB ? iM : iB);
    uint32_t xend = (iT > iM ? (iT > iB ? iT : iB) : (iM > iB ? iM : iB)) + 1;
    uint32_t rowB = (uint32_t)yB, rowM = (uint32_t)yM, rowT = (uint32_t)yT;

    // Lower half, rows rowB .. rowM. Each bound starts where its edge line
    // crosses the row's lower border; an edge leaning outward reaches further
    // at the row's upper border, so the bound takes that end.
    if (yM > yB) {
        double sBT = (xT - xB) / (yT - yB), sBM = (xM - xB) / (yM - yB);
        double sL = sBT < sBM ? sBT : sBM, sR = sBT < sBM ? sBM : sBT;
        double f = yB - std::floor(yB);
        double left = xB - f * sL, right = xB - f * sR + 1.0;
        if (sL < 0.0)
            left += sL;
        if (sR > 0.0)
            right += sR;
        for (uint32_t r = rowB; r <= rowM; r++) {
            fill_row(grid + (uint64_t)r * W, left, right, xmin, xend);
            right += sR;
            left += sL;
            if (left < 0.0)
                left = 0.0;
        }
    }
    // Upper half, rows rowT down to rowM, with steps per row going down.
    if (yT > yM) {
        double tB = (xB - xT) / (yT - yB), tM = (xM - xT) / (yT - yM);
        double tL = tB < tM ? tB : tM, tR = tB < tM ? tM : tB;
        double f = yT - std::floor(yT);
        double left = xT + f * tL, right = xT + f * tR + 1.0;
        if (tL > 0.0)
            left -= tL;
        if (tR < 0.0)
            right -= tR;
        for (uint32_t r = rowT + 1; r-- > rowM;) {
            fill_row(grid + (uint64_t)r * W, left, right, xmin, xend);
            right += tR;
            left += tL;
            if (left < 0.0)
                left = 0.0;
        }
    }
}

bool mv_island_rasterize_list(const MvMesh* mesh, const MvPolygon* polygons,
                              const MvIsland* record, const uint32_t* list, uint32_t count,
                              uint32_t* grid, uint32_t W, uint32_t H, bool turned)
{
    IslandFrame frame;
    if (!frame_make(record, grid, W, H, turned, &frame))
        return false;
    // Quads first, then triangles: the list is in polygon order already.
    for (uint32_t i = 0; i < count; i++)
        draw_polygon(mesh, &polygons[list[i]], list[i], grid, W, H, frame);
    return true;
}

void mv_island_rasterize(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland* records,
                         uint32_t island, uint32_t* grid, uint32_t W, uint32_t H, bool turned)
{
    IslandFrame frame;
    if (!frame_make(&records[island], grid, W, H, turned, &frame))
        return;
    uint32_t count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < count; p++)
        if (polygons[p].island >= 0 && (uint32_t)polygons[p].island == island)
            draw_polygon(mesh, &polygons[p], p, grid, W, H, frame);
}

bool mv_grid_flip_choice(const uint32_t* grid, uint32_t W, uint32_t H)
{
    uint64_t low = 0, high = 0;
    for (uint32_t c = 0; c < W; c++) {
        uint32_t r = 0;
        while (r < H && is_empty(grid, (uint64_t)r * W + c))
            r++;
        low += r;
        r = 0;
        while (r < H && is_empty(grid, (uint64_t)(H - 1 - r) * W + c))
            r++;
        high += r;
    }
    for (uint32_t r = 0; r < H; r++) {
        const uint32_t* row = grid + (uint64_t)r * W;
        uint32_t c = 0;
        while (c < W && row[c] != kOccupied)
            c++;
        low += c;
        c = 0;
        while (c < W && row[W - 1 - c] != kOccupied)
            c++;
        high += c;
    }
    return low > high;
}

uint64_t mv_free_rects_scratch_size(uint32_t W, uint32_t H)
{
    // The parts of ReadScratch, in its order.
    return 5 * (uint64_t)W * H + ((uint64_t)W + 1) * ((uint64_t)H + 1) + W;
}

uint32_t mv_free_rects_read(MvFreeRect* rects, uint32_t count, uint32_t capacity, uint32_t* grid,
                            uint32_t W, uint32_t H, uint32_t* scratch, double x0, double y0,
                            double cell_w, double cell_h, bool flipped, double spacing,
                            MvRectIndex* index, MvRasterCache* cache, MvRasterRecord* record)
{
    if (W == 0 || H == 0)
        return count;
    if (record != nullptr && (cache == nullptr || record->W != W || record->H != H))
        record = nullptr; // not this grid's: read it as if there were no cache
    if (record != nullptr && record->ready) {
        if (record->pairs == 0)
            return count;
        PairTaker taker(rects, count, capacity, W, H, x0, y0, cell_w, cell_h, flipped, spacing,
                        index);
        if (narrow(W, H))
            take_recorded<uint8_t>(cache, record, &taker);
        else
            take_recorded<uint16_t>(cache, record, &taker);
        mv_rect_index_add(index, rects, count, taker.count);
        return taker.count;
    }
    uint32_t count_a = 0, count_b = 0;
    find_corners(grid, W, H, scratch, &count_a, &count_b);
    if (count_a == 0) {
        if (record != nullptr) {
            record->pairs = 0;
            record->ready = true;
        }
        return count;
    }

    // 6. Every maximal empty rectangle has its lower-left cell in A and its
    // upper-right cell in B; pairs that frame a smaller rectangle are caught
    // by the containment tests.
    // The new rectangles stay out of the index until the end: the joins
    // look only at old ones, and the new ones, all over the box, would
    // crowd every question asked there.
    PairTaker taker(rects, count, capacity, W, H, x0, y0, cell_w, cell_h, flipped, spacing, index);
    auto take = [&](uint32_t ca, uint32_t ra, uint32_t cb, uint32_t rb) {
        taker.take(ca, ra, cb, rb);
        return !taker.full();
    };
    if (taker.every_pair)
        every_pair(grid, W, H, scratch, count_a, count_b, take);
    else if (record == nullptr)
        walk_pairs(grid, W, H, scratch, count_a, take);
    else
        read_and_record(grid, W, H, scratch, count_a, &taker, cache, record);
    mv_rect_index_add(index, rects, count, taker.count);
    return taker.count;
}

uint32_t mv_free_rects_from_grid(MvFreeRect* rects, uint32_t count, uint32_t capacity,
                                 uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch,
                                 double x0, double y0, double cell_w, double cell_h,
                                 bool flipped, double spacing, MvRectIndex* index)
{
    return mv_free_rects_read(rects, count, capacity, grid, W, H, scratch, x0, y0, cell_w, cell_h,
                              flipped, spacing, index, nullptr, nullptr);
}

void mv_raster_cache_init(MvRasterCache* cache, uint32_t island_count, uint64_t budget)
{
    *cache = {};
    uint64_t records = 2 * (uint64_t)island_count;
    cache->records = (MvRasterRecord*)c_mem_malloc((records ? records : 1) * sizeof(MvRasterRecord),
                                                   __FILE__, __LINE__);
    for (uint64_t i = 0; i < records; i++)
        cache->records[i] = {};
    cache->island_count = island_count;
    cache->budget = budget;
}

void mv_raster_cache_free(MvRasterCache* cache)
{
    c_mem_free(cache->records, __FILE__, __LINE__);
    c_mem_free(cache->bytes, __FILE__, __LINE__);
    *cache = {};
}

MvRasterRecord* mv_raster_cache_find(MvRasterCache* cache, uint32_t island, uint32_t turn,
                                     uint32_t W, uint32_t H)
{
    if (cache == nullptr || island >= cache->island_count || turn > 1 || W > 0xFFFF ||
        H > 0xFFFF)
        return nullptr;
    MvRasterRecord* record = &cache->records[2 * (uint64_t)island + turn];
    if (record->ready && (record->W != W || record->H != H))
        return nullptr; // drawn at another size: read as if there were no cache
    if (!record->ready) {
        record->W = (uint16_t)W;
        record->H = (uint16_t)H;
    }
    return record;
}

void mv_raster_cache_fill(MvRasterCache* cache, const MvMesh* mesh, const MvPolygon* polygons,
                          const MvIsland* records, const uint32_t* polygon_start,
                          const uint32_t* polygon_list, const MvRasterJob* jobs,
                          uint32_t job_count, uint32_t R, uint32_t threads)
{
    if (job_count == 0 || threads == 0 || cache->used != 0)
        return;
    // The whole budget at once, a stretch of it per worker; what does not
    // fit its stretch is left to be recorded on first use.
    if (cache->allocated < cache->budget) {
        cache->bytes = (uint8_t*)c_mem_realloc(cache->bytes, cache->budget ? cache->budget : 1,
                                               __FILE__, __LINE__);
        cache->allocated = cache->budget;
    }
    // Pairs are 4 or 8 bytes: stretches start on 8 bytes.
    const uint64_t stretch = cache->budget / threads / 8 * 8;
    const uint64_t cells = (uint64_t)R * R, work = cells + mv_free_rects_scratch_size(R, R);
    CScratch<uint32_t> space(threads * work);
    CScratch<FillWorker> workers(threads);
    CScratch<pthread_t> ids(threads);
    CScratch<uint8_t> started(threads, (uint8_t)0);
    const FillTask task = {cache, mesh, polygons, records, polygon_start, polygon_list, jobs,
                           job_count};
    for (uint32_t w = 0; w < threads; w++) {
        uint32_t* own = space.get() + w * work;
        workers[w] = {&task, w, threads, own, own + cells,
                      {cache->bytes + w * stretch, 0, stretch, nullptr}};
        // A worker that cannot be started does its share here.
        started[w] = w > 0 && pthread_create(&ids[w], nullptr, fill_thread, &workers[w]) == 0;
    }
    for (uint32_t w = 0; w < threads; w++)
        if (!started[w])
            fill_jobs(&workers[w]);
    for (uint32_t w = 0; w < threads; w++)
        if (started[w])
            pthread_join(ids[w], nullptr);

    // Close the stretches up, in worker order, and make the offsets absolute.
    uint64_t used = 0;
    for (uint32_t w = 0; w < threads; w++) {
        const FillWorker& worker = workers[w];
        memmove(cache->bytes + used, worker.sink.base, worker.sink.used);
        for (uint32_t j = w; j < job_count; j += threads) {
            MvRasterRecord* record = &cache->records[2 * (uint64_t)jobs[j].island + jobs[j].turn];
            if (record->ready && record->pairs > 0)
                record->offset += used;
        }
        used += worker.sink.used;
    }
    cache->used = used;
}
