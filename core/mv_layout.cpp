// LAYOUT: packs the island boxes into the unit square, a row of UDIM tiles
// (tile i covers u from i to i + 1) or an unnormalised world-scale area, and
// moves every polygon's UVs there.
//
// A free-rectangle packer: islands go one at a time, largest box first, into
// the free rectangle that wastes least or grows its bin least; rectangles the
// island overlaps are split around it, and the empty parts of its own box,
// read from an occupancy raster, come back as free rectangles so that small
// islands fill the concavities of large ones.
//
// The gap between islands should be about two texels of the final texture,
// but the texel size is known only once the layout is scaled into its tile,
// so each bin is packed several times, correcting the spacing after every
// pass. The layout used keeps at least two texels: when the last pass came
// out tighter, the pass of the smallest extent that kept the gap serves
// instead, and a bin none of whose passes kept it yet takes a few more.
// Islands that MATCH put into another island's box stand inside it as far
// apart as the match left them (the record's inner_gap); when that is less
// than the gap the boxes keep, LAYOUT moves no polygon and answers the
// spacing the matches need, so that the caller can match again.
// Everything allocated here is freed before LAYOUT returns.
#include "mv_internal.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include <algorithm>

MvLayoutProbe mv_layout_probe = {false};

namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFEu; // packing state: never packed, never moved
constexpr uint32_t kPlaced = 0x80000000u;  // packing state bit: placed in this pass
constexpr double kFirstOffset = -0.8333333333333; // times the spacing
constexpr double kFirstSize = 1000000.0;
constexpr uint32_t kRectsPerIsland = 64;
// Rasters beyond this gain nothing and would need gigabytes of grid.
constexpr uint32_t kRasterLimit = 4096;
// Free rectangles one island's raster may add on top of the grid's cells.
constexpr uint64_t kRasterHeadroom = 16;
// Bytes of recorded raster read-backs kept between passes: so many per
// island, and a little more for layouts of few (they are larger on the
// raster).
constexpr uint64_t kRasterBytesPerIsland = 512;
constexpr uint64_t kRasterBytesLeast = 1u << 21;
// Read-backs are recorded ahead on up to this many threads, for at least
// kFillIslands islands and rasters up to kFillRasterLimit cells a side.
constexpr uint32_t kFillThreads = 4;
constexpr uint32_t kFillIslands = 64;
constexpr uint32_t kFillRasterLimit = 256;
// Distributing over more bins than this scans their lists instead of
// keeping an index for each.
constexpr uint32_t kIndexedBins = 16;
constexpr uint32_t kIndexGridLimit = 256;
// The gap the passes aim at, in texels of the final texture: at least
// kGapLeast, and a pass that leaves kGapEnough or more is packed again
// tighter.
constexpr double kGapLeast = 2.0;
constexpr double kGapEnough = 2.01;
// Passes beyond PACKING_ITERATIONS that a bin may take while no pass has
// kept the gap yet.
constexpr uint32_t kExtraPasses = 8;

double max2(double a, double b) { return a > b ? a : b; }
double min2(double a, double b) { return a < b ? a : b; }

// A growable array of plain records from the tracking allocator.
template <typename T>
struct Growing {
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t room = 0;
    Growing() = default;
    Growing(const Growing&) = delete;
    Growing& operator=(const Growing&) = delete;
    ~Growing() { c_mem_free(data, __FILE__, __LINE__); }
    void push(T v)
    {
        if (count == room) {
            room = room ? 2 * room : 256;
            data = (T*)c_mem_realloc(data, (uint64_t)room * sizeof(T), __FILE__, __LINE__);
        }
        data[count++] = v;
    }
};

// Makes room for needed rectangles, growing by doubling up to the bin's
// capacity; answers how many fit.
uint32_t bin_reserve(MvPackBin* bin, uint64_t needed)
{
    if (needed > bin->capacity)
        needed = bin->capacity;
    if (needed > bin->allocated) {
        uint64_t size = bin->allocated ? 2ull * bin->allocated : 64;
        if (size < needed)
            size = needed;
        if (size > bin->capacity)
            size = bin->capacity;
        bin->rects = (MvFreeRect*)c_mem_realloc(bin->rects, size * sizeof(MvFreeRect), __FILE__,
                                                __LINE__);
        bin->allocated = (uint32_t)size;
    }
    if (bin->rect_index != nullptr)
        mv_rect_index_reserve(bin->rect_index, bin->allocated);
    return bin->allocated;
}

void bin_reset(MvPackBin* bin, double spacing)
{
    bin_reserve(bin, 1);
    bin->count = 0;
    if (bin->rect_index != nullptr)
        mv_rect_index_clear(bin->rect_index, 2.0 * spacing);
    MvFreeRect first = {kFirstOffset * spacing, kFirstOffset * spacing, kFirstSize, kFirstSize};
    mv_rect_list_append(bin->rects, &bin->count, first, bin->rect_index);
    bin->used_width = 0.0;
    bin->used_height = 0.0;
}

// The placement under consideration for one island.
struct Choice {
    double gx, gy;  // growth of the bin
    double waste;
    double sx, sy;  // scale of the island inside the rectangle
    uint32_t bin;
    uint32_t turn;  // 1: quarter turn (height along x)
    MvFreeRect rect;
    bool found;
};

// What the search knows of the island being placed.
struct Island {
    double width, height;
    double kt;     // growth allowance
    double s;      // spacing
    double g;      // gap constant
    double aspect;
};

bool needs_growth(const Choice& c) { return c.gx > 0.0 || c.gy > 0.0; }

// Scale that makes the island fill a rectangle it nearly fills already.
double fill_scale(double side, double room, double kt, double spacing, double gap,
                  double margin)
{
    if (side > 0.0 && (side * kt + margin > room || side + gap + 2.0 * spacing > room))
        return (room - 2.0 * spacing) / side;
    return 1.0;
}

// The island A x B goes into the rectangle at (x, y) without growing the bin.
bool fits_inside(const MvPackBin& bin, double x, double y, double A, double B, const Island& t)
{
    return bin.used_width * t.aspect > x + A + t.s && bin.used_height > y + B + t.s;
}

void take_fit(Choice* best, const MvFreeRect& r, uint32_t b, uint32_t turn, double waste,
              const Island& t)
{
    double A = turn ? t.height : t.width, B = turn ? t.width : t.height;
    best->gx = best->gy = 0.0;
    best->waste = waste;
    best->sx = fill_scale(A, r.w, t.kt, t.s, t.g, t.s);
    best->sy = fill_scale(B, r.h, t.kt, t.s, t.g, t.s);
    best->bin = b;
    best->turn = turn;
    best->rect = r;
    best->found = true;
}

// Growth of bin b when the island goes into r, compared with the best so
// far; the smaller grown bin wins.
void consider_growth(Choice* best, const MvPackBin* bins, uint32_t b, const MvFreeRect& r,
                     uint32_t turn, const Island& t)
{
    double A = turn ? t.height : t.width, B = turn ? t.width : t.height;
    const MvPackBin& bin = bins[b];
    double gx = max2(0.0, (r.x + A + t.s) / t.aspect - bin.used_width);
    double gy = max2(0.0, r.y + B + t.s - bin.used_height);
    double w = bin.used_width + gx, h = bin.used_height + gy;
    double best_w = bins[best->bin].used_width + best->gx;
    double best_h = bins[best->bin].used_height + best->gy;
    double best_max = max2(best_w, best_h);
    if (best_w + best_h >= w + h && best_max > w && best_max > h) {
        best->gx = gx;
        best->gy = gy;
        best->sx = fill_scale(A, r.w, t.kt, t.s, t.g, 2.0 * t.s);
        best->sy = fill_scale(B, r.h, t.kt, t.s, t.g, 2.0 * t.s);
        best->bin = b;
        best->turn = turn;
        best->rect = r;
        best->found = true;
    }
}

// Every free rectangle of every opened bin, plain then turned: the one that
// takes the island without growing its bin and wastes least (the first of
// equals), else the one that grows its bin least.
void search_linear(Choice* best, const MvPackBin* bins, uint32_t opened, const Island& t)
{
    for (uint32_t turn = 0; turn < 2; turn++) {
        double A = turn ? t.height : t.width, B = turn ? t.width : t.height;
        double need_w = A / t.kt + 2.0 * t.s, need_h = B / t.kt + 2.0 * t.s;
        for (uint32_t b = 0; b < opened; b++) {
            const MvPackBin& bin = bins[b];
            for (uint32_t i = 0; i < bin.count; i++) {
                const MvFreeRect& r = bin.rects[i];
                if (!(r.w > need_w && r.h > need_h))
                    continue;
                if (fits_inside(bin, r.x, r.y, A, B, t)) {
                    double waste = min2(r.w - A, r.h - B);
                    if (needs_growth(*best) || waste < best->waste)
                        take_fit(best, r, b, turn, waste, t);
                } else if (needs_growth(*best)) {
                    consider_growth(best, bins, b, r, turn, t);
                }
            }
        }
    }
}

// Visits, in key order from leaf first, the leaves of a size tree whose
// nodes on the way pass, until visit answers true; answers whether it did.
template <typename Pass, typename Visit>
bool walk_leaves(const MvRectSizeTree& tree, uint32_t node, uint32_t lo, uint32_t hi,
                 uint32_t first, const Pass& pass, const Visit& visit)
{
    if (hi < first || !pass(node))
        return false;
    if (node >= MV_RECT_SIZE_KEYS)
        return visit(lo);
    uint32_t mid = lo + (hi - lo) / 2;
    return walk_leaves(tree, 2 * node, lo, mid, first, pass, visit) ||
           walk_leaves(tree, 2 * node + 1, mid + 1, hi, first, pass, visit);
}

template <typename Pass, typename Visit>
bool walk_leaves(const MvRectSizeTree& tree, uint32_t first, const Pass& pass,
                 const Visit& visit)
{
    return walk_leaves(tree, 1, 0, MV_RECT_SIZE_KEYS - 1, first, pass, visit);
}

// The fit of one bin and orientation: the least waste and the first list
// position that has it.
struct BinFit {
    double waste;
    uint32_t rect;
    bool found;
};

// The least waste of a fit is the smaller of the smallest fitting width less
// A and the smallest fitting height less B, since waste is the smaller of
// those two differences and each only grows with its side. Each smallest
// side comes from its size tree, walking up from the needed side; the walk
// reads every leaf of the smallest side's key, so it also keeps the first
// list position among the fits of that waste. Only a waste below limit
// counts (a fit met earlier in the linear search's order wastes that much),
// so the walks stop at the first key whose smallest side would waste at
// least as much. A side of a later key can still give the same waste after
// rounding; only then are the fits of that waste read again, up to the
// first key whose smallest side wastes more.
BinFit bin_fit(const MvPackBin& bin, uint32_t turn, const Island& t, double limit)
{
    const MvRectIndex* index = bin.rect_index;
    const double A = turn ? t.height : t.width, B = turn ? t.width : t.height;
    const double need_w = A / t.kt + 2.0 * t.s, need_h = B / t.kt + 2.0 * t.s;
    // Whether the entry of a tree keyed by the side needing need_side takes
    // the island.
    auto takes = [&](const MvRectSizeChunk& c, uint32_t j, double need_side,
                     double need_other) {
        return c.side[j] > need_side && c.other[j] > need_other &&
               fits_inside(bin, c.x[j], c.y[j], A, B, t);
    };
    double waste[2] = {HUGE_VAL, HUGE_VAL};
    uint32_t first_rect[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t found[2] = {0, 0}; // the key of the smallest side
    for (uint32_t k = 0; k < 2; k++) {
        const MvRectSizeTree& tree = index->by_size[k];
        const double need_side = k ? need_h : need_w, need_other = k ? need_w : need_h;
        auto pass = [&](uint32_t node) {
            return tree.high_other[node] > need_other &&
                   fits_inside(bin, tree.low_x[node], tree.low_y[node], A, B, t);
        };
        // The smallest side is in the first key that has a fit, in any of
        // its leaves. A height need not waste less than the width found.
        // The parts of the needed side's key before its own part hold only
        // shorter sides.
        const double side_less = k ? B : A;
        const uint32_t need_key = mv_rect_index_key(index, need_side);
        const uint32_t need_part = mv_rect_index_part(index, need_side);
        uint32_t found_key = 0xFFFFFFFFu;
        double least = HUGE_VAL; // the least waste met
        auto visit = [&](uint32_t leaf) {
            uint32_t key = leaf / MV_RECT_OTHER_CLASSES;
            if (found_key != 0xFFFFFFFFu) {
                if (key > found_key)
                    return true;
            } else {
                double low = mv_rect_index_key_low(index, key) - side_less;
                if (low >= limit || low > waste[0])
                    return true;
            }
            for (uint32_t p = key == need_key ? need_part : 0; p < MV_RECT_PARTS; p++) {
                if (mv_rect_index_part_low(index, key, p) - side_less > least)
                    break; // every side from here on wastes more
                auto each = [&](const MvRectSizeChunk& c, uint32_t j) {
                    double d = c.side[j] - side_less;
                    if (d <= least && takes(c, j, need_side, need_other)) {
                        if (d < least || c.rect[j] < first_rect[k])
                            first_rect[k] = c.rect[j];
                        least = d;
                        if (found_key == 0xFFFFFFFFu)
                            found_key = key;
                    }
                };
                mv_rect_part_each(tree, leaf * MV_RECT_PARTS + p, each);
            }
            return false;
        };
        // No side from the needed one on may waste less than a fit known.
        double low = mv_rect_index_part_low(index, need_key, need_part) - side_less;
        if (low >= limit || low > waste[0])
            continue;
        bool stopped = walk_leaves(tree, need_key * MV_RECT_OTHER_CLASSES, pass, visit);
        // The smallest side gives the least waste: the subtraction keeps order.
        if (found_key != 0xFFFFFFFFu && least < limit) {
            waste[k] = least;
            found[k] = found_key;
        }
        // A walk of the whole width tree that met no fit shows that no
        // rectangle takes the island: the height tree holds the same ones.
        if (!stopped && found_key == 0xFFFFFFFFu)
            break;
    }
    BinFit fit = {min2(waste[0], waste[1]), 0xFFFFFFFFu, false};
    if (!(waste[0] != HUGE_VAL || waste[1] != HUGE_VAL))
        return fit;
    fit.found = true;
    for (uint32_t k = 0; k < 2; k++) {
        if (!(waste[k] == fit.waste))
            continue;
        if (first_rect[k] < fit.rect)
            fit.rect = first_rect[k];
        const MvRectSizeTree& tree = index->by_size[k];
        const double need_side = k ? need_h : need_w, need_other = k ? need_w : need_h;
        const double side_less = k ? B : A;
        const uint32_t next = found[k] + 1;
        if (next >= MV_RECT_SIDE_KEYS ||
            mv_rect_index_key_low(index, next) - side_less > fit.waste)
            continue;
        auto pass = [&](uint32_t node) {
            return tree.high_other[node] > need_other &&
                   fits_inside(bin, tree.low_x[node], tree.low_y[node], A, B, t);
        };
        auto visit = [&](uint32_t leaf) {
            uint32_t key = leaf / MV_RECT_OTHER_CLASSES;
            if (mv_rect_index_key_low(index, key) - side_less > fit.waste)
                return true; // every side from here on wastes more
            mv_rect_leaf_each(tree, leaf, [&](const MvRectSizeChunk& c, uint32_t j) {
                if (c.side[j] - side_less == fit.waste && c.rect[j] < fit.rect &&
                    takes(c, j, need_side, need_other))
                    fit.rect = c.rect[j];
            });
            return false;
        };
        walk_leaves(tree, next * MV_RECT_OTHER_CLASSES, pass, visit);
    }
    return fit;
}

// The positions of the rectangles large enough for a growth search, and a
// bitmap over the list that is all clear between searches.
struct GrowthScratch {
    Growing<uint32_t> found;
    Growing<uint64_t> marks;
};

// Below this many positions sorting them beats a walk over the bitmap.
constexpr uint32_t kSortedGrowth = 48;

// Weighs the found rectangles of bin b for growth in list order; false once
// a placement without growth is known (nothing can better it).
bool growth_in_order(Choice* best, const MvPackBin* bins, uint32_t b, uint32_t turn,
                     const Island& t, GrowthScratch* growth)
{
    uint32_t* found = growth->found.data;
    const uint32_t count = growth->found.count;
    // False once the best needs no growth.
    auto weigh = [&](uint32_t i) {
        if (!needs_growth(*best))
            return false;
        consider_growth(best, bins, b, bins[b].rects[i], turn, t);
        return true;
    };
    if (count <= kSortedGrowth) {
        std::sort(found, found + count);
        for (uint32_t k = 0; k < count; k++)
            if (!weigh(found[k]))
                return false;
        return true;
    }
    Growing<uint64_t>& marks = growth->marks;
    const uint32_t words = (bins[b].count + 63) / 64;
    while (marks.count < words)
        marks.push(0);
    uint32_t low = words, high = 0;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t w = found[k] / 64;
        marks.data[w] |= 1ull << (found[k] % 64);
        low = w < low ? w : low;
        high = w > high ? w : high;
    }
    bool more = true;
    for (uint32_t w = low; w <= high && more; w++)
        for (uint64_t m = marks.data[w]; m != 0 && more; m &= m - 1)
            more = weigh(w * 64 + (uint32_t)__builtin_ctzll(m));
    for (uint32_t k = 0; k < count; k++)
        marks.data[found[k] / 64] = 0;
    return more;
}

// The same answer from the size trees: the fit with the least waste, the
// first of equals in the linear search's order (turn, then bin, then list
// position). Without any fit, every rectangle large enough is weighed for
// growth in the linear search's order.
void search_indexed(Choice* best, MvPackBin* bins, uint32_t opened, const Island& t,
                    GrowthScratch* growth)
{
    bool have_fit = false;
    BinFit fit = {};
    uint32_t fit_turn = 0, fit_bin = 0;
    for (uint32_t turn = 0; turn < 2; turn++)
        for (uint32_t b = 0; b < opened; b++) {
            BinFit f = bin_fit(bins[b], turn, t, have_fit ? fit.waste : HUGE_VAL);
            if (f.found && (!have_fit || f.waste < fit.waste)) {
                have_fit = true;
                fit = f;
                fit_turn = turn;
                fit_bin = b;
            }
        }
    if (have_fit) {
        take_fit(best, bins[fit_bin].rects[fit.rect], fit_bin, fit_turn, fit.waste, t);
        return;
    }
    // Each rectangle is in one leaf of the width tree: the leaves give the
    // positions large enough, taken in the linear search's order.
    for (uint32_t turn = 0; turn < 2; turn++) {
        double A = turn ? t.height : t.width, B = turn ? t.width : t.height;
        double need_w = A / t.kt + 2.0 * t.s, need_h = B / t.kt + 2.0 * t.s;
        for (uint32_t b = 0; b < opened; b++) {
            const MvRectIndex* index = bins[b].rect_index;
            const MvRectSizeTree& tree = index->by_size[0];
            growth->found.count = 0;
            auto pass = [&](uint32_t node) { return tree.high_other[node] > need_h; };
            auto visit = [&](uint32_t leaf) {
                mv_rect_leaf_each(tree, leaf, [&](const MvRectSizeChunk& c, uint32_t j) {
                    if (c.side[j] > need_w && c.other[j] > need_h)
                        growth->found.push(c.rect[j]);
                });
                return false;
            };
            walk_leaves(tree, mv_rect_index_key(index, need_w) * MV_RECT_OTHER_CLASSES, pass,
                        visit);
            if (!growth_in_order(best, bins, b, turn, t, growth))
                return;
        }
    }
}

// Whether some rectangle other than skip contains part, by the bin's index.
bool part_is_kept(const MvPackBin* bin, const MvFreeRect& part, double tolerance, uint32_t skip)
{
    if (bin->rect_index == nullptr)
        return mv_free_rect_is_kept(bin->rects, bin->count, &part, tolerance, skip);
    return !mv_rect_index_contains(bin->rect_index, bin->rects, bin->count, part, tolerance,
                                   skip);
}

// Cuts free rectangle i, which the placed box overlaps, into the parts
// beside the box, keeping only parts no other rectangle contains, and
// removes it (the last rectangle moves into its slot).
void split_one(MvPackBin* bin, uint32_t i, double px, double py, double bw, double bh, double g)
{
    MvFreeRect e = bin->rects[i];
    // Near the capacity the parts are dropped, so the list never overflows.
    if ((uint64_t)bin->count + 5 < bin->capacity &&
        bin_reserve(bin, (uint64_t)bin->count + 4) >= (uint64_t)bin->count + 4) {
        MvFreeRect parts[4];
        bool use[4] = {false, false, false, false};
        if (px > e.x + g / 2) {
            parts[0] = e;
            parts[0].w = px - e.x;
            use[0] = true;
        }
        if (py > e.y + g / 2) {
            parts[1] = e;
            parts[1].h = py - e.y;
            use[1] = true;
        }
        if (e.x + e.w - g > px + bw) {
            parts[2] = e;
            parts[2].x = px + bw;
            parts[2].w = e.x + e.w - parts[2].x;
            use[2] = true;
        }
        if (e.y + e.h - g > py + bh) {
            parts[3] = e;
            parts[3].y = py + bh;
            parts[3].h = e.y + e.h - parts[3].y;
            use[3] = true;
        }
        for (uint32_t k = 0; k < 4; k++)
            if (use[k] && part_is_kept(bin, parts[k], 0.05 * g, i))
                mv_rect_list_append(bin->rects, &bin->count, parts[k], bin->rect_index);
    }
    mv_rect_list_remove(bin->rects, &bin->count, i, bin->rect_index);
}

bool overlaps_box(const MvFreeRect& e, double px, double py, double bw, double bh, double tol)
{
    return e.x + e.w - tol > px && e.y + e.h - tol > py && px + bw > e.x + tol &&
           py + bh > e.y + tol;
}

// Splits every free rectangle that the placed box overlaps, in the order of
// a scan of the list that examines a slot again after its rectangle was
// removed. Parts never overlap the box, so only the rectangles overlapping
// it at the start are ever split.
void split_rects(MvPackBin* bin, double px, double py, double bw, double bh, double g,
                 Growing<uint32_t>* pending)
{
    double tol = 0.001 * g;
    if (bin->rect_index == nullptr) {
        for (uint32_t i = 0; i < bin->count;) {
            if (overlaps_box(bin->rects[i], px, py, bw, bh, tol))
                split_one(bin, i, px, py, bw, bh, g);
            else
                i++;
        }
        return;
    }
    MvRectIndex* index = bin->rect_index;
    mv_rect_index_gather(index, px, py, px + bw, py + bh);
    pending->count = 0;
    for (uint32_t f = 0; f < index->found_count; f++)
        if (overlaps_box(bin->rects[index->found[f]], px, py, bw, bh, tol))
            pending->push(index->found[f]);
    std::sort(pending->data, pending->data + pending->count);
    uint32_t head = 0, end = pending->count;
    while (head < end) {
        uint32_t i = pending->data[head++];
        split_one(bin, i, px, py, bw, bh, g);
        // The last rectangle moved into slot i; if it was waiting to be
        // split, the scan meets it there next.
        uint32_t moved = bin->count;
        if (head < end && pending->data[end - 1] == moved && moved != i) {
            end--;
            pending->data[--head] = i;
        }
    }
}

// Cells a quarter of the largest island side across (or larger, so that
// at most kIndexGridLimit of them span the layout), over a square of the
// given extent from the first free rectangle's corner. A fine raster hands
// back free rectangles a few raster cells small, many to one such cell, so
// there the cells shrink to 16 raster cells of the largest island.
void index_shape(MvRectIndex* index, double extent, double largest, double spacing,
                 uint32_t raster)
{
    extent += largest + 2.0 * spacing;
    if (!(extent > 0.0) || !std::isfinite(extent))
        extent = 1.0;
    double cell = largest / 4.0;
    if (raster > 64)
        cell = largest * 16.0 / raster;
    cell = max2(cell, extent / kIndexGridLimit);
    if (!(cell > 0.0))
        cell = extent / kIndexGridLimit;
    double cells = std::ceil(extent / cell) + 1.0;
    uint32_t side = cells >= kIndexGridLimit ? kIndexGridLimit : (uint32_t)cells;
    double origin = kFirstOffset * spacing - cell;
    mv_rect_index_shape(index, origin, origin, cell, side);
}

// The guards of every live block, checked before and after each island is
// drawn into the grid, in checked builds only (debug and sanitizer): a
// raster write past the grid shows up at the island that made it.
void overshoot_scan()
{
#ifdef C_MEM_FULL_CHECK
    c_mem_check_overshoot();
#endif
}

// Whether an island's W x H grid is drawn: a grid of one cell across, or
// past the raster, keeps the whole box.
bool drawable(uint32_t W, uint32_t H, uint32_t R) { return W > 1 && W <= R && H > 1 && H <= R; }

// Grid cells along a box side: the largest island side spans R cells.
uint32_t grid_cells(double side, double largest, uint32_t R)
{
    double cells = (double)R * side / largest;
    return cells >= 0.0 && cells < (double)R + 1.0 ? (uint32_t)cells : 0;
}

} // namespace

bool mv_free_rect_is_kept(const MvFreeRect* rects, uint32_t count, const MvFreeRect* rect,
                          double tolerance, uint32_t skip)
{
    for (uint32_t i = 0; i < count; i++) {
        if (i == skip)
            continue;
        if (mv_free_rect_contains(rects[i], *rect, tolerance))
            return false;
    }
    return true;
}

MvLayoutIndex mv_layout_index_build(const MvMesh* mesh, const MvPolygon* polygons,
                                    const MvIsland* records, uint32_t island_count)
{
    uint32_t polygon_count = mv_polygon_count(mesh);
    CScratch<uint32_t> start((uint64_t)island_count + 1, 0u);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id > 0 && (uint32_t)id < island_count)
            start[(uint32_t)id + 1]++;
    }
    for (uint32_t i = 0; i < island_count; i++)
        start[i + 1] += start[i];
    CScratch<uint32_t> list(start[island_count]);
    CScratch<uint32_t> fill(island_count);
    memcpy(fill.get(), start.get(), (uint64_t)island_count * sizeof(uint32_t));
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id > 0 && (uint32_t)id < island_count)
            list[fill[(uint32_t)id]++] = p;
    }

    // Largest box first; the stable sort keeps equal boxes in id order.
    uint32_t packed = 0;
    CScratch<uint32_t> ids(island_count);
    CScratch<double> keys(island_count);
    for (uint32_t i = 1; i < island_count; i++) {
        if (records[i].packing_state == kInvalid)
            continue;
        double area = records[i].size_u * records[i].size_v;
        ids[packed] = i;
        keys[packed++] = std::isnan(area) ? -1.0 : area;
    }
    uint32_t* sorted = c_sort_indices(packed, mv_sort_double_descending, keys.get());
    for (uint32_t k = 0; k < packed; k++)
        sorted[k] = ids[sorted[k]];

    MvLayoutIndex index;
    index.polygon_start = start.release();
    index.polygon_list = list.release();
    index.order = sorted;
    index.order_count = packed;
    return index;
}

void mv_layout_index_free(MvLayoutIndex* index)
{
    c_mem_free(index->polygon_start, __FILE__, __LINE__);
    c_mem_free(index->polygon_list, __FILE__, __LINE__);
    c_mem_free(index->order, __FILE__, __LINE__);
    *index = {};
}

void mv_pack(const MvMesh* mesh, const MvPolygon* polygons, MvIsland* records,
             uint32_t island_count, const MvLayoutIndex* index, MvPlacement* placements,
             MvPackBin* bins, uint32_t bin_count, uint32_t* grid, uint32_t R, uint32_t* scratch,
             MvRasterCache* rasters, double s, double aspect, double L, double g, double S)
{
    if (island_count < 2 || bin_count == 0)
        return;
    const uint32_t wanted = bins[0].index;
    const double ks = S + 1.0;
    double X = 0.0;      // largest used width or height of the bins touched here
    uint32_t opened = 0; // bins opened by this call
    bool indexed = !mv_layout_probe.linear;
    for (uint32_t b = 0; b < bin_count; b++)
        indexed = indexed && bins[b].rect_index != nullptr;
    GrowthScratch growth;
    Growing<uint32_t> pending;

    for (uint32_t k = 0; k < index->order_count; k++) {
        uint32_t t = index->order[k];
        MvIsland* record = &records[t];
        if (record->packing_state != wanted)
            continue;
        const double width = record->size_u, height = record->size_v;
        // The largest island may grow by up to 1 + S/2, the smallest by 1 + 1.5 S.
        double ratio = L > 0.0 ? min2(1.0, max2(width, height) / L) : 1.0;
        double kt = 1.0 + S * ((1.0 - ratio) * (1.0 - ratio) + 0.5);

        const Island island = {width, height, kt, s, g, aspect};
        Choice best = {DBL_MAX, DBL_MAX, 1.7976931348623156e306, 1.0, 1.0, 0, 0, {}, false};
        if (indexed)
            search_indexed(&best, bins, opened, island, &growth);
        else
            search_linear(&best, bins, opened, island);

        // A placement that would make its bin the largest so far opens the
        // next bin instead, while there is one. The island then starts the
        // bin from its first rectangle, longer side along x, and the bin's
        // used extents become the island's box. Below ASPECT 1 that box
        // would reach past the tile's width (used width counts in units of
        // the aspect), so there the bin grows by the formula of any other
        // placement instead.
        const MvPackBin& chosen = bins[best.bin];
        bool beyond = best.gx + chosen.used_width > X || best.gy + chosen.used_height > X;
        if (beyond && opened < bin_count) {
            uint32_t b = opened++;
            MvPackBin& bin = bins[b];
            uint32_t turn = width > height ? 0 : 1;
            double A = turn ? height : width, B = turn ? width : height;
            const MvFreeRect& r = bin.rects[0];
            if (aspect < 1.0) {
                best.gx = max2(0.0, (r.x + A + s) / aspect - bin.used_width);
                best.gy = max2(0.0, r.y + B + s - bin.used_height);
            } else {
                best.gx = A;
                best.gy = B;
            }
            best.sx = best.sy = 1.0;
            best.bin = b;
            best.turn = turn;
            best.rect = r;
            best.found = true;
        } else if (!best.found) {
            // No free rectangle takes the island (the list dropped parts at
            // its capacity, or the layout nears the first rectangle's
            // extent): put it beside the used extent, right of it or above it,
            // whichever grows a bin least.
            best.gx = best.gy = DBL_MAX;
            best.bin = 0;
            for (uint32_t turn = 0; turn < 2; turn++) {
                for (uint32_t b = 0; b < opened; b++) {
                    const MvPackBin& bin = bins[b];
                    MvFreeRect right = {bin.used_width * aspect, kFirstOffset * s, kFirstSize,
                                        kFirstSize};
                    MvFreeRect above = {kFirstOffset * s, bin.used_height, kFirstSize,
                                        kFirstSize};
                    consider_growth(&best, bins, b, right, turn, island);
                    consider_growth(&best, bins, b, above, turn, island);
                }
            }
            best.sx = best.sy = 1.0;
        }

        if (best.sy / best.sx > ks)
            best.sy = ks * best.sx;
        if (best.sx / best.sy > ks)
            best.sx = ks * best.sy;

        MvPackBin* bin = &bins[best.bin];
        bin->used_width += best.gx;
        bin->used_height += best.gy;
        record->packing_state = bin->index | kPlaced;
        X = max2(X, max2(bin->used_width, bin->used_height));
        const double A = best.turn ? height : width, B = best.turn ? width : height;
        const double px = best.rect.x + s, py = best.rect.y + s;
        const double box_w = best.sx * A, box_h = best.sy * B;
        split_rects(bin, px, py, box_w, box_h, g, &pending);

        uint32_t W = grid_cells(A, L, R), H = grid_cells(B, L, R);
        MvPlacement local;
        MvPlacement* place = placements ? &placements[t] : &local;
        place->position_x = px;
        place->position_y = py;
        bool drawn = false;
        // A raster read back in an earlier pass is taken from the cache.
        MvRasterRecord* kept = mv_raster_cache_find(rasters, t, best.turn, W, H);
        const bool known = kept != nullptr && kept->ready;
        overshoot_scan();
        if (known) {
            drawn = kept->drawn;
        } else if (drawable(W, H, R)) {
            const uint32_t* list = index->polygon_list + index->polygon_start[t];
            uint32_t count = index->polygon_start[t + 1] - index->polygon_start[t];
            drawn = mv_island_rasterize_list(mesh, polygons, record, list, count, grid, W, H,
                                             best.turn == 1);
            overshoot_scan();
        }
        place->rotation_cos = record->dir_cos;
        place->rotation_sin = record->dir_sin;
        place->origin_u = record->min_u;
        place->origin_v = record->min_v;

        // Half turn, so that the island's empty side faces up and right.
        bool flip = drawn && (known ? kept->flipped : mv_grid_flip_choice(grid, W, H));
        if (kept != nullptr && !known) {
            kept->drawn = drawn;
            kept->flipped = flip;
            kept->ready = !drawn; // a drawn one once its pairs are recorded
        }
        if (flip) {
            place->rotation_cos = -place->rotation_cos;
            place->rotation_sin = -place->rotation_sin;
            place->origin_u = record->min_u + width;
            place->origin_v = record->min_v + height;
        }
        if (best.turn == 1) {
            double c = place->rotation_cos;
            place->rotation_cos = -record->dir_sin;
            place->rotation_sin = c;
        }
        if (drawn) {
            uint64_t room = (uint64_t)bin->count + (uint64_t)W * H + kRasterHeadroom;
            uint32_t capacity = bin_reserve(bin, room);
            bin->count = mv_free_rects_read(bin->rects, bin->count, capacity, grid, W, H, scratch,
                                            px, py, box_w / W, box_h / H, flip, s,
                                            bin->rect_index, rasters, kept);
        }
        // The quarter turn maps the island to the left of its position.
        if (best.turn == 1)
            place->position_x += best.sx * height;
        place->scale_x = best.sx;
        place->scale_y = best.sy;
    }
}

double mv_layout(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records, uint32_t n,
                 uint32_t R, double spacing, double aspect, uint32_t texture_resolution,
                 uint32_t iterations, uint32_t udims, double scale_to_fit, bool normalise)
{
    if (n == 0 || udims == 0)
        return 0.0;
    const double S = scale_to_fit > 0.0 && std::isfinite(scale_to_fit) ? scale_to_fit : 0.0;
    // A resolution below 2 would leave no texel between the layout's edges.
    const double T = max2((double)texture_resolution, 2.0);
    if (!(aspect > 0.0) || !std::isfinite(aspect))
        aspect = 1.0;
    if (!(spacing >= 0.0) || !std::isfinite(spacing))
        spacing = 0.0;
    if (R > kRasterLimit)
        R = kRasterLimit;

    double m = 1.7976931348623157e308, L = 0.0;
    uint32_t packable = 0;
    for (uint32_t i = 1; i < n; i++) {
        MvIsland& r = records[i];
        bool usable = r.valid && r.size_u >= 0.0 && r.size_v >= 0.0 &&
                      std::isfinite(r.size_u) && std::isfinite(r.size_v);
        r.packing_state = usable ? 0 : kInvalid;
        if (!usable)
            continue;
        packable++;
        m = min2(m, min2(r.size_u, r.size_v));
        L = max2(L, max2(r.size_u, r.size_v));
    }
    if (packable == 0)
        return 0.0;

    double s = 1.5 * spacing;
    const double g = (4.0 * s + m) / 2.0;
    // Every bin opens with an island, so more bins than islands stay empty.
    const uint32_t bin_count = udims < packable ? udims : packable;
    const uint64_t capacity64 = (uint64_t)kRectsPerIsland * n;
    const uint32_t capacity = capacity64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)capacity64;

    CScratch<MvPackBin> bins(bin_count);
    for (uint32_t i = 0; i < bin_count; i++) {
        bins[i] = {};
        bins[i].capacity = capacity;
        bins[i].index = i;
        bin_reset(&bins[i], s);
    }
    MvLayoutIndex index = mv_layout_index_build(mesh, polygons, records, n);
    CScratch<uint32_t> grid((uint64_t)R * R);
    CScratch<uint32_t> scratch(mv_free_rects_scratch_size(R, R));
    CScratch<MvPlacement> placement_a(n), placement_b(n);
    // Raster read-backs kept between passes (not for the plain scans the
    // tests compare with), within a budget of bytes per island.
    MvRasterCache rasters;
    mv_raster_cache_init(&rasters, mv_layout_probe.linear ? 0 : n,
                         kRasterBytesLeast + kRasterBytesPerIsland * n);
    MvRasterCache* cache = mv_layout_probe.linear ? nullptr : &rasters;

    // Rectangle indexes, shaped for the extent the islands with their spacing
    // would take packed into a square, and for each later pass of a bin for
    // the extent of the pass before.
    const bool distribute_indexed = bin_count > 1 && bin_count <= kIndexedBins;
    const uint32_t index_count = mv_layout_probe.linear ? 0 : distribute_indexed ? bin_count : 1;
    CScratch<MvRectIndex> rect_indexes(index_count);
    auto boxes = [&](double spacing) {
        double sum = 0.0;
        for (uint32_t k = 0; k < index.order_count; k++) {
            const MvIsland& r = records[index.order[k]];
            sum += (r.size_u + 3.0 * spacing) * (r.size_v + 3.0 * spacing);
        }
        return sum;
    };
    const double first_extent = 1.2 * std::sqrt(boxes(s));
    for (uint32_t i = 0; i < index_count; i++) {
        mv_rect_index_init(&rect_indexes[i], 0.0, 0.0, 1.0, 1, L > 0.0 ? L / 256.0 : 1.0);
        index_shape(&rect_indexes[i], first_extent, L, s, R);
    }

    // Both turns of every island recorded ahead, on worker threads, where
    // there are islands enough to pay for starting them and the workers'
    // grids stay small.
    if (cache != nullptr && R <= kFillRasterLimit && index.order_count >= kFillIslands) {
        CScratch<MvRasterJob> jobs(2 * (uint64_t)index.order_count);
        uint32_t job_count = 0;
        for (uint32_t k = 0; k < index.order_count; k++) {
            const uint32_t t = index.order[k];
            for (uint32_t turn = 0; turn < 2; turn++) {
                const double A = turn ? records[t].size_v : records[t].size_u;
                const double B = turn ? records[t].size_u : records[t].size_v;
                const uint32_t W = grid_cells(A, L, R), H = grid_cells(B, L, R);
                if (drawable(W, H, R))
                    jobs[job_count++] = {t, (uint16_t)W, (uint16_t)H, turn};
            }
        }
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        uint32_t threads = online < 1 ? 1 : online < kFillThreads ? (uint32_t)online : kFillThreads;
        mv_raster_cache_fill(cache, mesh, polygons, records, index.polygon_start,
                             index.polygon_list, jobs.get(), job_count, R, threads);
    }

    if (bin_count > 1) {
        for (uint32_t i = 0; i < bin_count && distribute_indexed && index_count; i++) {
            bins[i].rect_index = &rect_indexes[i];
            bin_reset(&bins[i], s);
        }
        mv_pack(mesh, polygons, records, n, &index, nullptr, bins.get(), bin_count, grid.get(),
                R, scratch.get(), cache, s, aspect, L, g, S);
        for (uint32_t i = 0; i < bin_count; i++)
            bins[i].rect_index = nullptr;
        for (uint32_t i = 1; i < n; i++)
            if (records[i].packing_state != kInvalid)
                records[i].packing_state &= ~kPlaced;
    }

    const uint32_t polygon_count = mv_polygon_count(mesh);
    // The placements each island's bin settled on; the polygons move only
    // once every bin is packed and the islands MATCH put into others' boxes
    // are known to keep the gap there.
    CScratch<MvPlacement> chosen(n);
    double inner_need = 0.0;
    bool inner_short = false;
    for (uint32_t i = 0; i < bin_count; i++) {
        MvPackBin* bin = &bins[i];
        bool has_islands = false;
        for (uint32_t k = 0; k < index.order_count && !has_islands; k++)
            has_islands = records[index.order[k]].packing_state == i;
        if (!has_islands)
            continue;

        bin->rect_index = index_count ? &rect_indexes[0] : nullptr;
        MvPlacement* current = placement_a.get();
        // Of the passes that kept the gap, the one of the smallest extent,
        // its placements kept in saved while later passes go to current.
        MvPlacement* saved = nullptr;
        MvPlacement* last = current;
        double saved_width = 0.0, saved_height = 0.0;
        auto clear_placed = [&]() {
            for (uint32_t k = 0; k < index.order_count; k++)
                if (records[index.order[k]].packing_state == (i | kPlaced))
                    records[index.order[k]].packing_state = i;
        };
        double packed_s = s; // the spacing of the pass before
        double saved_s = s;
        bool too_close = false; // the last pass left less than the gap
        uint32_t extra = 0;
        for (uint64_t k = 0;; k++) {
            if (k >= (uint64_t)iterations + 1 && saved != nullptr)
                break;
            // A pass with a larger spacing spreads further than the one
            // before: its extent grows as the spaced boxes' total side.
            if (bin->rect_index != nullptr)
                index_shape(bin->rect_index,
                            k == 0 ? first_extent
                                   : 1.1 * max2(bin->used_width * aspect, bin->used_height) *
                                         max2(1.0, std::sqrt(boxes(s) / boxes(packed_s))),
                            L, s, R);
            packed_s = s;
            bin_reset(bin, s);
            mv_pack(mesh, polygons, records, n, &index, current, bin, 1, grid.get(), R,
                    scratch.get(), cache, s, aspect, L, g, S);
            last = current;
            bin->final_width = bin->used_width;
            bin->final_height = bin->used_height;
            // The spacing in texels if the larger side were scaled onto T - 1 texels.
            double E = max2(bin->used_width, bin->used_height);
            double rho = (T - 1.0) * s / E;
            too_close = rho < kGapLeast;
            if (rho < kGapLeast) {
                s = 3.0 * E / (T - 1.0);
                clear_placed();
                // Out of passes: an earlier pass that kept the gap serves,
                // else a few more passes look for one.
                if (s > 1.0 || (k >= iterations && (saved != nullptr || extra++ == kExtraPasses)))
                    break;
            } else if (!(rho < kGapEnough)) {
                s = 2.0 * E / (T - 1.0);
                clear_placed();
                if (saved == nullptr || !(E > max2(saved_width, saved_height))) {
                    saved = current;
                    saved_width = bin->used_width;
                    saved_height = bin->used_height;
                    saved_s = packed_s;
                    current = current == placement_a.get() ? placement_b.get()
                                                           : placement_a.get();
                }
                if (s > 1.0)
                    break;
            } else {
                break;
            }
        }
        // Islands closer than the gap bleed into each other once the texture
        // is filtered: a pass that kept it wins over a tighter last one.
        if (too_close && saved != nullptr) {
            last = saved;
            bin->final_width = saved_width;
            bin->final_height = saved_height;
            packed_s = saved_s;
        }
        // Boxes stand packed_s apart. Islands that MATCH put into a box stand
        // inner_gap apart, scaled with their box: as far at the least.
        for (uint32_t k = 0; k < index.order_count; k++) {
            const uint32_t id = index.order[k];
            if ((records[id].packing_state & ~kPlaced) != i)
                continue;
            chosen[id] = last[id];
            if (!(records[id].inner_gap > 0.0))
                continue;
            const double need = packed_s / min2(last[id].scale_x, last[id].scale_y);
            inner_need = max2(inner_need, need);
            inner_short = inner_short || records[id].inner_gap < need;
        }
        bin->rect_index = nullptr;

        double fw = bin->final_width, fh = bin->final_height;
        if (S < 0.0001) {
            fw = fh = max2(fw, fh);
        } else {
            double ks = S + 1.0;
            if (fw / fh > ks)
                fh = ks * fh;
            if (fh / fw > ks)
                fw = ks * fw;
        }
        // Islands of no extent leave nothing to divide by.
        if (!(fw > 0.0))
            fw = fh;
        if (!(fh > 0.0))
            fh = fw;
        if (!(fw > 0.0) || !(fh > 0.0))
            fw = fh = 1.0;
        if (normalise) {
            fw *= (T + 1.0) / T;
            fh *= (T + 1.0) / T;
        } else {
            fw = fh = 1.0;
        }
        fw *= aspect;
        bin->final_width = fw;
        bin->final_height = fh;
    }

    for (uint32_t p = 0; p < polygon_count && !inner_short; p++) {
        int32_t id = polygons[p].island;
        if (id <= 0 || (uint32_t)id >= n)
            continue;
        uint32_t state = records[id].packing_state;
        if (state == kInvalid || (state & ~kPlaced) >= bin_count)
            continue;
        const MvPackBin& bin = bins[state & ~kPlaced];
        const double fw = bin.final_width, fh = bin.final_height;
        const MvPlacement& pl = chosen[id];
        double* uv = polygons[p].uv;
        for (uint32_t c = 0; c < 4; c++) {
            double du = uv[2 * c] - pl.origin_u, dv = uv[2 * c + 1] - pl.origin_v;
            double x =
                (pl.rotation_cos * du - pl.rotation_sin * dv) * pl.scale_x + pl.position_x;
            double y =
                (pl.rotation_sin * du + pl.rotation_cos * dv) * pl.scale_y + pl.position_y;
            uv[2 * c] = x / fw + (double)bin.index;
            uv[2 * c + 1] = y / fh;
        }
    }

    for (uint32_t i = 0; i < bin_count; i++)
        c_mem_free(bins[i].rects, __FILE__, __LINE__);
    for (uint32_t i = 0; i < index_count; i++)
        mv_rect_index_free(&rect_indexes[i]);
    mv_layout_index_free(&index);
    mv_raster_cache_free(&rasters);
    return inner_short ? inner_need : 0.0;
}
