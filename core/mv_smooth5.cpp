// SMOOTH: the soft surfaces that are still without island after ABF PREP
// (class 6, and class 7 for their flat areas) are covered with plane
// islands, one connected region of free polygons at a time:
//   detect  planes are found in the region: one per flat polygon still free
//           (class 19 here) that keeps its shape on its own plane, then one
//           per large leftover area (more than 12
//           polygons) along its mean normal, or along the axis most of its
//           normals point to when the mean does not face them all; each new
//           plane claims the polygons it reaches that face it better than
//           their current plane;
//   grow    every plane grows again from its seed over the free polygons,
//           best candidate first (facing the plane, by the smoothed normals,
//           and running along its edges), taking only polygons that project
//           onto it without folding and keep their shape there (see
//           below); the parts of an input polygon that import split join
//           together or not at all, so no inner edge is ever cut;
//   repeat  detection and growth alternate until no new plane appears;
//   spill   plane islands with a short border move onto a neighbouring plane
//           where they fit it whole (core/mv_spill.cpp);
//   ids     plane numbers become island ids from the island counter.
// Afterwards the island adjacency is cut wherever a class-6 or class-7
// polygon meets another island, so no link leaves a plane island.
//
// While the stage runs, classes 18 and 19 stand for 6 and 7 of polygons
// that no growth round has seen yet, and a region's island ids are plane
// numbers (0, 1, ...) or -1. Polygons that no plane takes stay free: class
// 11 when detection never claimed them in the last round, 18 when they were
// never in any plane (a region of 12 or fewer polygons without a flat one
// gets no plane at all), 6 or 7 when an earlier round had taken them, 7 for
// a flat polygon that could seed no plane. SINGLE lays them out later.
//
// Normals (plain and smoothed) come from the mesh's own positions; the
// projections and edge directions of the region come from the positions
// handed in (the PRE-SMOOTH copy), read through a mesh record of the stage's
// own, so the mesh itself is never changed. Polygons of other islands are
// never touched.
//
// Facing the plane is not enough for a polygon to lie on it. PRE-SMOOTH
// pulls every edge shorter, and a thin part of the surface (a cow's tail)
// shrinks towards a line: its polygons, square in the mesh, are slivers in
// the positions handed in, and project to slivers whatever plane they face.
// So every polygon a plane takes (seed, growth, spill) must keep at least
// MV_PLANE_SHAPE_KEPT of the shape it has in the mesh's own positions; the
// ones that cannot stay free, and SINGLE lays them out from their own
// shape.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// Detection: a flat polygon joins a plane only within kFlatClaim, any other
// within kClaim.
constexpr double kFlatClaim = 0.95;
constexpr double kClaim = 0.25;
// A leftover area needs more polygons than this for a plane of its own.
constexpr uint32_t kLeftoverMin = 12;
// Normal components beyond this count towards an axis.
constexpr double kAxisLean = 0.3;
// Growth: a flat polygon joins a plane only within kGrowFlat, any other
// only when it faces the plane at all.
constexpr double kGrowFlat = 0.99;
constexpr double kGrowFacing = 0.01;
// A plane normal whose component squared is above this lies along an axis.
constexpr double kAlongAxis = 0.99;
constexpr double kAlignWeight = 0.5;

const double* normal_of(const double* normals, uint32_t polygon)
{
    return &normals[3 * (uint64_t)polygon];
}

bool is_plane_number(const MvSmoothRun* run, int32_t island)
{
    return island >= 0 && (uint32_t)island < run->plane_count;
}

// Projects the polygon onto the plane into its record.
void plane_project(const MvSmoothRun* run, const MvPlane& plane, uint32_t polygon)
{
    mv_polygon_project_uv(run->mesh, polygon, run->polygons[polygon].uv, plane.u, plane.v);
}

bool projection_fits(const MvSmoothRun* run, uint32_t polygon, const double u[3],
                     const double v[3])
{
    double uv[8];
    mv_polygon_project_uv(run->mesh, polygon, uv, u, v);
    return mv_plane_projection_fits(run->mesh, run->own_positions, polygon, uv);
}

// ---- detection ----

struct Claim {
    MvSmoothRun* run;
    uint32_t plane;
};

// A polygon joins the new plane unless it faces away, or already belongs to
// a plane that it faces better. An id that is neither free nor a plane of
// this region (another stage's island) is never taken over.
bool claim_cb(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
              void* user)
{
    const Claim* claim = static_cast<const Claim*>(user);
    const MvSmoothRun* run = claim->run;
    const double* n = normal_of(run->normals, polygon);
    double d = mv_dot3(n, run->planes[claim->plane].normal);
    MvPolygon& record = polygons[polygon];
    if ((record.polygon_class == MvPolygonClass::flat_mark && d < kFlatClaim) || d < kClaim)
        return false;
    if (record.island != MV_ISLAND_NONE) {
        if (!is_plane_number(run, record.island))
            return false;
        if (!(d > mv_dot3(n, run->planes[record.island].normal)))
            return false;
    }
    record.island = (int32_t)claim->plane;
    return true;
}

// A new plane numbered run->plane_count, seeded at seed: the seed is laid on
// it, and the plane claims what it reaches.
void plane_new(MvSmoothRun* run, uint32_t seed, const double normal[3])
{
    uint32_t number = run->plane_count;
    MvPlane& plane = run->planes[number];
    plane.seed = seed;
    for (int k = 0; k < 3; k++)
        plane.normal[k] = normal[k];
    mv_plane_axes(plane.u, plane.v, plane.normal);
    plane.border_length = 0;
    plane.island = number;
    run->plane_count = number + 1;
    plane_project(run, plane, seed);
    run->polygons[seed].island = (int32_t)number;
    Claim claim{run, number};
    mv_flood_fill(run->mesh, run->polygons, run->adjacency, seed, claim_cb, &claim);
}

// The free area round a leftover polygon: its normals summed, and how many
// lean beyond kAxisLean each way along each axis (x-, x+, y-, y+, z-, z+).
struct AreaStats {
    const double* normals;
    double sum[3];
    uint32_t lean[6];
};

bool stats_cb(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
              void* user)
{
    if (polygons[polygon].island != MV_ISLAND_NONE)
        return false;
    AreaStats* stats = static_cast<AreaStats*>(user);
    const double* n = normal_of(stats->normals, polygon);
    for (int k = 0; k < 3; k++) {
        stats->sum[k] += n[k];
        if (n[k] < -kAxisLean)
            stats->lean[2 * k]++;
        if (n[k] > kAxisLean)
            stats->lean[2 * k + 1]++;
    }
    return true;
}

// The free polygon that faces the normal best and projects onto it.
struct BestSeed {
    const MvSmoothRun* run;
    const double* normals;
    double normal[3];
    double u[3];
    double v[3];
    double best;
    uint32_t polygon; // MV_LINK_OPEN: none
    bool off;         // some polygon is more than about 75 degrees off
};

bool best_seed_cb(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon, uint32_t,
                  void* user)
{
    if (polygons[polygon].island != MV_ISLAND_NONE)
        return false;
    BestSeed* seed = static_cast<BestSeed*>(user);
    double d = mv_dot3(normal_of(seed->normals, polygon), seed->normal);
    if (d < kClaim)
        seed->off = true;
    if (d > seed->best && projection_fits(seed->run, polygon, seed->u, seed->v)) {
        seed->best = d;
        seed->polygon = polygon;
    }
    return true;
}

void best_seed_find(const MvSmoothRun* run, BestSeed* seed, uint32_t start, const double normal[3])
{
    for (int k = 0; k < 3; k++)
        seed->normal[k] = normal[k];
    mv_plane_axes(seed->u, seed->v, seed->normal);
    seed->best = -1;
    seed->polygon = MV_LINK_OPEN;
    seed->off = false;
    mv_flood_fill(run->mesh, run->polygons, run->adjacency, start, best_seed_cb, seed);
}

// A plane for the large free area round polygon c, when it has a usable
// seed.
void leftover_plane(MvSmoothRun* run, uint32_t c)
{
    AreaStats stats{};
    stats.normals = run->normals;
    const double* own = normal_of(run->normals, c);
    for (int k = 0; k < 3; k++)
        stats.sum[k] = own[k];
    uint32_t reached = mv_flood_fill(run->mesh, run->polygons, run->adjacency, c, stats_cb, &stats);
    if (reached <= kLeftoverMin)
        return;
    BestSeed seed{};
    seed.run = run;
    seed.normals = run->normals;
    double normal[3] = {stats.sum[0], stats.sum[1], stats.sum[2]};
    double length = mv_normalize3(normal);
    // Normals that cancel out (a closed, symmetric surface) have no mean
    // direction; the axis most of them lean along stands in for it.
    bool off = !(length > 0) || !std::isfinite(length);
    if (!off) {
        best_seed_find(run, &seed, c, normal);
        off = seed.off;
    }
    if (off) {
        uint32_t axis = 0;
        for (uint32_t k = 1; k < 6; k++)
            if (stats.lean[k] > stats.lean[axis])
                axis = k;
        normal[0] = normal[1] = normal[2] = 0;
        normal[axis / 2] = axis % 2 == 0 ? -1.0 : 1.0;
        best_seed_find(run, &seed, c, normal);
    }
    if (seed.polygon != MV_LINK_OPEN && run->plane_count < run->plane_capacity)
        plane_new(run, seed.polygon, seed.normal);
}

// Growth keeps the class of a polygon's flat areas.
MvPolygonClass grown_class(MvPolygonClass c)
{
    if (c == MvPolygonClass::flat_mark || c == MvPolygonClass::soft_flat)
        return MvPolygonClass::soft_flat;
    return MvPolygonClass::soft;
}

void candidate_offer(MvSmoothRun* run, uint32_t plane, uint32_t corner,
                     MvPlaneCandidate* candidates, uint32_t* count, uint32_t capacity)
{
    MvPlaneCandidate candidate;
    if (mv_plane_candidate(run, plane, &candidate, corner) && *count < capacity)
        candidates[(*count)++] = candidate;
}

// ---- split input polygons ----
//
// The parts of an input polygon that import split are joined by inner edges
// that must never be cut, so they join a plane together or not at all.

// The parts of the polygon's input polygon into run->parts, polygon first.
uint32_t parts_collect(const MvSmoothRun* run, uint32_t polygon)
{
    return mv_split_parts_collect(run->mesh, run->adjacency, polygon, run->parts, run->part_seen,
                                  run->plane_capacity);
}

// Whether a free polygon may lie on the plane: it faces the plane (a flat
// one closely) and its projection is a simple, unfolded outline.
bool plane_fits(const MvSmoothRun* run, const MvPlane& plane, uint32_t polygon)
{
    const MvMesh* mesh = run->mesh;
    const MvPolygon& record = run->polygons[polygon];
    double facing = mv_dot3(normal_of(run->normals, polygon), plane.normal);
    if ((record.polygon_class == MvPolygonClass::flat_mark && facing < kGrowFlat) ||
        facing < kGrowFacing)
        return false;
    double uv[8];
    mv_polygon_project_uv(mesh, polygon, uv, plane.u, plane.v);
    bool quad = mv_polygon_is_quad(mesh, polygon);
    return c_segments_cross2d(&uv[0], &uv[2], &uv[4], &uv[6]) == 0 &&
           c_segments_cross2d(&uv[0], &uv[6], &uv[2], &uv[4]) == 0 &&
           mv_plane_projection_fits(mesh, run->own_positions, polygon, uv) &&
           (!quad || c_segments_cross2d(&uv[0], &uv[4], &uv[2], &uv[6]) != 0);
}

// Lays the free polygon onto the plane (growth keeps the class of flat
// areas).
void plane_take(MvSmoothRun* run, uint32_t plane, uint32_t polygon)
{
    const MvPlane& p = run->planes[plane];
    MvPolygon& record = run->polygons[polygon];
    plane_project(run, p, polygon);
    record.island = (int32_t)p.island;
    record.polygon_class = grown_class(record.polygon_class);
}

// Whether the other parts of the polygon's input polygon are all free and
// fit the plane; *others receives how many there are (0 for a polygon that
// is not split), listed in run->parts[1 ..].
bool parts_fit(const MvSmoothRun* run, uint32_t plane, uint32_t polygon, uint32_t* others)
{
    *others = 0;
    if (!mv_polygon_has_inner_edge(run->mesh, polygon))
        return true;
    uint32_t count = parts_collect(run, polygon);
    for (uint32_t i = 1; i < count; i++)
        if (run->polygons[run->parts[i]].island != MV_ISLAND_NONE ||
            !plane_fits(run, run->planes[plane], run->parts[i]))
            return false;
    *others = count - 1;
    return true;
}

// Takes the other parts of the polygon's input polygon onto the plane when
// they all fit, and offers all their corners.
void parts_take(MvSmoothRun* run, uint32_t plane, uint32_t polygon, MvPlaneCandidate* candidates,
                uint32_t* count, uint32_t capacity)
{
    const MvMesh* mesh = run->mesh;
    uint32_t others = 0;
    if (!parts_fit(run, plane, polygon, &others) || others == 0)
        return;
    // Offers walk run->parts again; the taken parts wait in their own list.
    for (uint32_t i = 1; i <= others; i++) {
        run->parts_taken[i - 1] = run->parts[i];
        plane_take(run, plane, run->parts[i]);
    }
    for (uint32_t i = 0; i < others; i++) {
        uint32_t part = run->parts_taken[i];
        uint32_t first = mv_polygon_first_corner(mesh, part);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, part); c++)
            candidate_offer(run, plane, c, candidates, count, capacity);
    }
}

// The slots of the growth list ordered by score, highest first, then by
// slot, lowest first: the entry a scan for the first highest score picks. A
// NaN score ranks below every number; the scan keeps slot 0 when its score
// is NaN (nothing compares greater), which best() reproduces.
// The heap holds every slot of the list, so it never needs more room than
// the longest the list becomes; that room grows as the list does, so a small
// region pays for a small heap.
struct CandidateHeap {
    const MvPlaneCandidate* list;
    uint32_t* slots = nullptr; // heap of list slots
    uint32_t* where = nullptr; // per slot: its place in the heap
    uint32_t size = 0;
    uint32_t room = 0;

    explicit CandidateHeap(const MvPlaneCandidate* candidates) : list(candidates) {}
    CandidateHeap(const CandidateHeap&) = delete;
    CandidateHeap& operator=(const CandidateHeap&) = delete;
    ~CandidateHeap()
    {
        c_mem_free(slots, __FILE__, __LINE__);
        c_mem_free(where, __FILE__, __LINE__);
    }

    // Room for slots 0 .. n - 1.
    void reserve(uint32_t n)
    {
        if (n <= room)
            return;
        uint64_t grown = std::max<uint64_t>({n, 2 * (uint64_t)room, 64});
        slots = static_cast<uint32_t*>(
            c_mem_realloc(slots, grown * sizeof(uint32_t), __FILE__, __LINE__));
        where = static_cast<uint32_t*>(
            c_mem_realloc(where, grown * sizeof(uint32_t), __FILE__, __LINE__));
        room = (uint32_t)std::min<uint64_t>(grown, UINT32_MAX);
    }

    bool before(uint32_t a, uint32_t b) const
    {
        double x = list[a].score, y = list[b].score;
        if (std::isnan(x) || std::isnan(y)) {
            if (std::isnan(x) != std::isnan(y))
                return std::isnan(y);
            return a < b;
        }
        if (x != y)
            return x > y;
        return a < b;
    }
    void place(uint32_t at, uint32_t slot)
    {
        slots[at] = slot;
        where[slot] = at;
    }
    void up(uint32_t at)
    {
        uint32_t slot = slots[at];
        while (at > 0) {
            uint32_t parent = (at - 1) / 2;
            if (!before(slot, slots[parent]))
                break;
            place(at, slots[parent]);
            at = parent;
        }
        place(at, slot);
    }
    void down(uint32_t at)
    {
        uint32_t slot = slots[at];
        for (;;) {
            uint64_t child = 2 * (uint64_t)at + 1;
            if (child >= size)
                break;
            if (child + 1 < size && before(slots[child + 1], slots[child]))
                child++;
            if (!before(slots[child], slot))
                break;
            place(at, slots[child]);
            at = (uint32_t)child;
        }
        place(at, slot);
    }
    void push(uint32_t slot)
    {
        reserve(std::max(slot, size) + 1);
        place(size, slot);
        up(size++);
    }
    void remove(uint32_t slot)
    {
        uint32_t at = where[slot];
        uint32_t last = slots[--size];
        if (at == size)
            return;
        place(at, last);
        up(at);
        down(where[last]);
    }
    uint32_t best(uint32_t count) const
    {
        if (count > 0 && std::isnan(list[0].score))
            return 0;
        return slots[0];
    }
    // After mv_plane_take_candidate took slot chosen from a list of before
    // entries: the new offers went to slots before .. , then the last entry
    // moved into slot chosen and count entries remain.
    void taken(uint32_t chosen, uint32_t before_count, uint32_t count)
    {
        remove(chosen);
        uint32_t last = count; // the slot the moved entry came from
        if (last >= before_count) {
            // The moved entry was a new offer.
            for (uint32_t i = before_count; i < count; i++)
                push(i);
            if (chosen != last)
                push(chosen);
        } else if (chosen != last) {
            // An old entry moved down to a lower slot: it can only rise.
            uint32_t at = where[last];
            place(at, chosen);
            up(at);
        }
    }
};

} // namespace

void mv_polygon_project_uv(const MvMesh* mesh, uint32_t polygon, double uv[8], const double u[3],
                           const double v[3])
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t corners = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t k = 0; k < corners; k++) {
        const double* p = mv_corner_position(mesh, first + k);
        uv[2 * k] = -mv_dot3(p, u);
        uv[2 * k + 1] = mv_dot3(p, v);
    }
    if (corners == 3) {
        uv[6] = (uv[0] + uv[4]) * 0.5;
        uv[7] = (uv[1] + uv[5]) * 0.5;
    }
}

double mv_polygon_uv_shape_kept(const MvMesh* mesh, const double* positions, uint32_t polygon,
                                const double uv[8])
{
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    const uint32_t n = mv_polygon_corner_count(mesh, polygon);
    double least = 1.0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t next = (k + 1) % n, prev = (k + n - 1) % n;
        const double* o = &positions[3 * (uint64_t)mesh->corner_vertex[first + k]];
        const double* a = &positions[3 * (uint64_t)mesh->corner_vertex[first + next]];
        const double* b = &positions[3 * (uint64_t)mesh->corner_vertex[first + prev]];
        // The triangle in a frame of its own: the edge to the next corner
        // along x, (x1, 0); the one to the previous corner (x2, y2), y2 > 0.
        double e1[3], e2[3], normal[3];
        mv_sub3(e1, a, o);
        mv_sub3(e2, b, o);
        mv_cross3(normal, e1, e2);
        const double x1 = std::sqrt(mv_dot3(e1, e1));
        const double y2 = std::sqrt(mv_dot3(normal, normal)) / x1;
        if (!(x1 > 0) || !(y2 > 0))
            continue;
        const double x2 = mv_dot3(e2, e1) / x1;
        // The map J from that frame onto the UVs: J (x1, 0) = f, J (x2, y2) = g.
        const double f[2] = {uv[2 * next] - uv[2 * k], uv[2 * next + 1] - uv[2 * k + 1]};
        const double g[2] = {uv[2 * prev] - uv[2 * k], uv[2 * prev + 1] - uv[2 * k + 1]};
        const double j[4] = {f[0] / x1, (g[0] - f[0] * x2 / x1) / y2, f[1] / x1,
                             (g[1] - f[1] * x2 / x1) / y2};
        const double det = j[0] * j[3] - j[1] * j[2];
        const double frobenius = j[0] * j[0] + j[1] * j[1] + j[2] * j[2] + j[3] * j[3];
        if (!(det > 0) || !(frobenius > 0) || !std::isfinite(frobenius))
            return 0.0;
        // With s and t the singular values, det = s t and the sum of the
        // squares of J's entries is s^2 + t^2, so h = det / that sum is
        // r / (1 + r^2) for r = t / s, at most 1/2; solved for r without
        // cancellation.
        const double h = std::fmin(det / frobenius, 0.5);
        least = std::fmin(least, 2 * h / (1 + std::sqrt(1 - 4 * h * h)));
    }
    return least;
}

bool mv_plane_projection_fits(const MvMesh* mesh, const double* positions, uint32_t polygon,
                              const double uv[8])
{
    return mv_polygon2d_is_invalid(uv, mv_polygon_is_quad(mesh, polygon)) == 0 &&
           mv_polygon_uv_shape_kept(mesh, positions, polygon, uv) >= MV_PLANE_SHAPE_KEPT;
}

uint32_t mv_planes_detect(MvSmoothRun* run, const uint32_t* list, uint32_t count,
                          uint32_t first_free)
{
    run->plane_count = first_free;
    MvPolygon* polygons = run->polygons;
    // Every flat polygon still free is a plane of its own, when it keeps its
    // shape on that plane (a flat polygon keeps it unless PRE-SMOOTH pulled
    // it thin).
    for (uint32_t i = 0; i < count; i++) {
        uint32_t s = list[i];
        if (polygons[s].island != MV_ISLAND_NONE ||
            polygons[s].polygon_class != MvPolygonClass::flat_mark ||
            run->plane_count >= run->plane_capacity)
            continue;
        const double* normal = normal_of(run->normals, s);
        double u[3], v[3];
        mv_plane_axes(u, v, normal);
        if (projection_fits(run, s, u, v))
            plane_new(run, s, normal);
    }
    for (uint32_t i = 0; i < count; i++)
        if (polygons[list[i]].island == MV_ISLAND_NONE)
            leftover_plane(run, list[i]);
    return run->plane_count;
}

bool mv_plane_candidate(const MvSmoothRun* run, uint32_t plane, MvPlaneCandidate* out,
                        uint32_t corner)
{
    const MvMesh* mesh = run->mesh;
    uint32_t across = run->adjacency[corner];
    if (across >= mv_corner_total(mesh))
        return false;
    uint32_t q = mv_corner_polygon(mesh, across);
    const MvPolygon& record = run->polygons[q];
    if (record.island != MV_ISLAND_NONE)
        return false;
    const MvPlane& p = run->planes[plane];
    if (!plane_fits(run, p, q))
        return false;
    // A part of a split input polygon comes with all its parts or not at
    // all.
    uint32_t others = 0;
    if (!parts_fit(run, plane, q, &others))
        return false;

    // Edges across the plane's normal grow it best: what is added along
    // them stays flat.
    double e[3];
    mv_sub3(e, mv_corner_position(mesh, corner),
            mv_corner_position(mesh, mv_corner_next(mesh, corner)));
    mv_normalize3(e);
    double align = kAlignWeight * std::fabs(mv_dot3(p.normal, e));

    // On a plane along an axis, the smoothed normal's weaker sideways
    // component is dropped, so polygons that turn about one axis only are
    // preferred.
    const double* smoothed = normal_of(run->smoothed_normals, q);
    double s[3] = {smoothed[0], smoothed[1], smoothed[2]};
    for (uint32_t k = 0; k < 3; k++) {
        if (!(p.normal[k] * p.normal[k] > kAlongAxis))
            continue;
        uint32_t a = (k + 1) % 3, b = (k + 2) % 3;
        if (s[a] * s[a] < s[b] * s[b])
            s[a] = 0;
        else
            s[b] = 0;
        mv_normalize3(s);
        break;
    }
    out->corner = across;
    out->plane = plane;
    out->score = mv_dot3(s, p.normal) + align;
    return true;
}

void mv_plane_take_candidate(MvSmoothRun* run, MvPlaneCandidate* candidates, uint32_t* count,
                             uint32_t capacity, uint32_t chosen)
{
    const MvMesh* mesh = run->mesh;
    const MvPlaneCandidate taken = candidates[chosen];
    uint32_t q = mv_corner_polygon(mesh, taken.corner);
    if (run->polygons[q].island == MV_ISLAND_NONE) {
        plane_take(run, taken.plane, q);
        uint32_t first = mv_polygon_first_corner(mesh, q);
        uint32_t n = mv_polygon_corner_count(mesh, q);
        uint32_t at = taken.corner - first;
        for (uint32_t i = 1; i < n; i++)
            candidate_offer(run, taken.plane, first + (at + i) % n, candidates, count, capacity);
        // The candidate test found all other parts free and fitting; a part
        // is only taken together with the others, so they still are.
        parts_take(run, taken.plane, q, candidates, count, capacity);
    }
    *count -= 1;
    candidates[chosen] = candidates[*count];
}

void mv_plane_grow(MvSmoothRun* run, MvPlaneCandidate* candidates, uint32_t capacity)
{
    const MvMesh* mesh = run->mesh;
    uint32_t count = 0;
    for (uint32_t k = 0; k < run->plane_count; k++) {
        const uint32_t seed = run->planes[k].seed;
        plane_take(run, k, seed);
        uint32_t first = mv_polygon_first_corner(mesh, seed);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, seed); c++)
            candidate_offer(run, k, c, candidates, &count, capacity);
        parts_take(run, k, seed, candidates, &count, capacity);
    }
    // Best first: the first of equal scores in the list wins. The list
    // itself is kept as it always was (a taken entry's slot receives the
    // last one), and a heap over its slots finds that entry without a scan
    // of the whole list per take, which grew with the square of a large
    // region.
    CandidateHeap heap(candidates);
    for (uint32_t i = 0; i < count; i++)
        heap.push(i);
    while (count > 0) {
        uint32_t best = heap.best(count);
        uint32_t before = count;
        mv_plane_take_candidate(run, candidates, &count, capacity, best);
        heap.taken(best, before, count);
    }
}

void mv_smooth5_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    const double* positions, MvIslandAdjacency* adjacency,
                    uint32_t* island_counter)
{
    const uint32_t count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    double* normals = mv_polygon_normals(mesh, mesh->vertex);
    double* smoothed = mv_relax_run(mesh, adjacency, mesh->vertex);
    CScratch<uint32_t> list(count);
    CScratch<MvPlane> planes(count);
    CScratch<MvPlaneCandidate> candidates(total);
    CScratch<uint32_t> parts(count);
    CScratch<uint32_t> parts_taken(count);
    CScratch<uint8_t> part_seen(count, uint8_t{0});

    // The region's projections read the positions handed in.
    MvMesh view = *mesh;
    view.vertex = const_cast<double*>(positions);
    MvSmoothRun run{&view, mesh->vertex, polygons, normals, smoothed, adjacency, planes.get(),
                    count, 0, parts.get(), parts_taken.get(), part_seen.get()};

    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].island != MV_ISLAND_NONE)
            continue;
        if (polygons[p].polygon_class == MvPolygonClass::soft)
            polygons[p].polygon_class = MvPolygonClass::soft_mark;
        else if (polygons[p].polygon_class == MvPolygonClass::soft_flat)
            polygons[p].polygon_class = MvPolygonClass::flat_mark;
    }

    for (uint32_t j = 0; j < count; j++) {
        MvPolygonClass c = polygons[j].polygon_class;
        if ((c != MvPolygonClass::soft_mark && c != MvPolygonClass::flat_mark) ||
            polygons[j].island != MV_ISLAND_NONE)
            continue;
        // The region: j and every free polygon connected to it.
        MvPolygonList region{list.get(), 1};
        list[0] = j;
        auto collect = [](const MvMesh*, MvPolygon* records, uint32_t, uint32_t polygon,
                          uint32_t, void* user) {
            return records[polygon].island == MV_ISLAND_NONE &&
                   mv_flood_collect(nullptr, nullptr, 0, polygon, 0, user);
        };
        mv_flood_fill(&view, polygons, adjacency, j, collect, &region);

        // Each round regrows every plane from its seed and looks for new
        // ones among what is left; every round that goes on has a new seed,
        // so there are at most as many rounds as polygons.
        uint32_t planes_made = mv_planes_detect(&run, region.polygons, region.count, 0);
        for (uint32_t round = 0; planes_made > 0 && round < region.count; round++) {
            for (uint32_t k = 0; k < planes_made; k++)
                planes[k].island = k;
            for (uint32_t i = 0; i < region.count; i++) {
                MvPolygon& record = polygons[list[i]];
                if (record.island == MV_ISLAND_NONE)
                    record.polygon_class = MvPolygonClass::smooth;
                else
                    record.island = MV_ISLAND_NONE;
            }
            run.plane_count = planes_made;
            mv_plane_grow(&run, candidates.get(), total);
            uint32_t more = mv_planes_detect(&run, region.polygons, region.count, planes_made);
            if (more == planes_made)
                break;
            planes_made = more;
        }
        mv_spill_run(&view, mesh->vertex, polygons, lengths, normals, adjacency, region.polygons,
                     region.count, planes.get(), planes_made);
        // A flat polygon that seeded no plane, because it would not keep its
        // shape on its own, is a free flat area again.
        for (uint32_t i = 0; i < region.count; i++)
            if (polygons[list[i]].polygon_class == MvPolygonClass::flat_mark)
                polygons[list[i]].polygon_class = MvPolygonClass::soft_flat;
        for (uint32_t i = 0; i < region.count; i++)
            if (polygons[list[i]].island != MV_ISLAND_NONE)
                polygons[list[i]].island += (int32_t)*island_counter;
        *island_counter += planes_made;
    }

    // Plane islands are cut off from everything round them.
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = adjacency[c];
        if (d >= total)
            continue;
        const MvPolygon& here = polygons[mv_corner_polygon(mesh, c)];
        if ((here.polygon_class == MvPolygonClass::soft ||
             here.polygon_class == MvPolygonClass::soft_flat) &&
            polygons[mv_corner_polygon(mesh, d)].island != here.island)
            mv_link_cut(adjacency, total, c);
    }
    c_mem_free(smoothed, __FILE__, __LINE__);
    c_mem_free(normals, __FILE__, __LINE__);
}
