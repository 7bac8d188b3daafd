// "Analysis extend": hard-crease lines (edge classes 5 and 6) often stop
// short, because the input marks only part of a crease or the profile
// analysis finds it only where it is sharp. From every end of such a line the
// pass walks on along the straightest edge, turning round the vertex ahead
// over the mesh's own links, and lengthens the line in two phases:
//
//   1. Weak joins. Where the walk runs through weak edges of the same kind
//      (class 3 after a class-5 line, class 4 after a class-6 line) and
//      reaches another line of the same class, the weak edges join the line.
//      This phase reads the classes as they were and writes a working copy,
//      which then replaces them; every other end is listed.
//   2. Gaps. From every listed end, a short run of other edges is bridged
//      when the walk meets the same kind of edge again soon enough: within a
//      fifth of the line's traced length (edges of class 1 or 2 count eight
//      times) and at most 8 edges.
//
// A walk never crosses a flat crease or bevel line (class 9 at the pivot),
// never takes an inner edge of a split input polygon, and ends at the mesh
// border or where the straightest edge turns by more than about 72.5
// degrees. Only edge classes change; a line is written on both sides of each
// edge it takes.
#include "mv_internal.h"

namespace {

// A candidate edge must agree with the walking direction at least this well.
constexpr double kStraightEnough = 0.3;
// Corners a gap may hold, and its share of the traced line length.
constexpr uint32_t kGapCorners = 8;
constexpr double kGapShare = 0.2;
// Edges of these classes lie on smooth or flat surface: a gap over them
// counts eight times its length.
constexpr double kSmoothGapWeight = 8.0;
// Steps taken back along a line to measure it.
constexpr uint32_t kTraceSteps = 64;

// The line class (5 or 6) and weak class (3 or 4) of line kind b.
MvEdgeClass line_class(uint32_t b)
{
    return (MvEdgeClass)((uint32_t)MvEdgeClass::hard_crease_first + b);
}
MvEdgeClass weak_class(uint32_t b)
{
    return (MvEdgeClass)((uint32_t)MvEdgeClass::soft_crease_first + b);
}

// The unit direction of the corner's edge.
void edge_direction(const MvMesh* mesh, uint32_t corner, double out[3])
{
    mv_sub3(out, mv_corner_position(mesh, mv_corner_next(mesh, corner)),
            mv_corner_position(mesh, corner));
    mv_normalize3(out);
}

// Gives the corner's edge the class on both sides (the mesh's own links).
void set_both(const MvMesh* mesh, MvEdgeClass* classes, uint32_t corner, MvEdgeClass k)
{
    classes[corner] = k;
    uint32_t other = mesh->neighbour[corner];
    if (other < mv_corner_total(mesh))
        classes[other] = k;
}

} // namespace

bool mv_analysys_cut_step(const MvMesh* mesh, uint32_t a, const MvEdgeClass* classes,
                          double direction[3], uint32_t* out_corner, uint32_t b)
{
    const uint32_t total = mv_corner_total(mesh);
    *out_corner = MV_LINK_OPEN;
    if (a >= total)
        return false;
    const double* pivot = mv_corner_position(mesh, mv_corner_next(mesh, a));
    const double start[3] = {direction[0], direction[1], direction[2]};
    const MvEdgeClass strong = line_class(b);
    const MvEdgeClass weak = weak_class(b);
    double best = kStraightEnough;
    bool chosen_preferred = false;

    // Turn round the pivot from a's own polygon to the one across a's edge.
    // A fan that does not close within the corner count is not manifold.
    uint32_t p = mv_corner_next(mesh, a);
    for (uint32_t turn = 0; turn < total; turn++) {
        uint32_t q = mesh->neighbour[p];
        if (q >= total)
            return false;
        if (classes[p] == MvEdgeClass::flat_crease)
            return false;
        if (q == a)
            return *out_corner != MV_LINK_OPEN;
        if (mesh->edge_flag[p] != MvEdgeFlag::split_inner) {
            double e[3];
            mv_sub3(e, mv_corner_position(mesh, q), pivot);
            mv_normalize3(e);
            double s = mv_dot3(e, start);
            bool preferred = classes[p] == strong || classes[p] == weak;
            if ((preferred || !chosen_preferred) && s > best) {
                best = s;
                direction[0] = e[0];
                direction[1] = e[1];
                direction[2] = e[2];
                *out_corner = p;
                chosen_preferred = preferred;
            }
        }
        p = mv_corner_next(mesh, q);
    }
    return false;
}

void mv_analysys_cut_extend(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                            const double* lengths, MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    if (total == 0)
        return;
    CScratch<uint32_t> ends(total);
    uint32_t end_count = 0;
    CScratch<MvEdgeClass> copy(total);
    for (uint32_t c = 0; c < total; c++)
        copy[c] = edge_classes[c];
    // The weak path of one line end, and a mark per corner on it so that a
    // path running round in a loop ends where it comes back.
    CScratch<uint32_t> path(total);
    CScratch<uint8_t> on_path(total, 0);

    // Phase 1: weak paths joining two lines; the other ends are listed.
    for (uint32_t c = 0; c < total; c++) {
        MvEdgeClass k = edge_classes[c];
        if (k != MvEdgeClass::hard_crease_first &&
            !(k == MvEdgeClass::hard_crease_second && adjacency[c] != MV_LINK_OPEN))
            continue;
        uint32_t b = (uint32_t)k - (uint32_t)MvEdgeClass::hard_crease_first;
        double d[3];
        edge_direction(mesh, c, d);
        uint32_t f;
        if (!mv_analysys_cut_step(mesh, c, edge_classes, d, &f, b))
            continue;
        MvEdgeClass x = edge_classes[f];
        if (x == line_class(b))
            continue;
        if (x != weak_class(b)) {
            ends[end_count++] = c;
            continue;
        }
        uint32_t path_count = 0;
        bool joined = false, is_end = false;
        while (true) {
            path[path_count++] = f;
            on_path[f] = 1;
            if (!mv_analysys_cut_step(mesh, f, edge_classes, d, &f, b) || on_path[f] != 0 ||
                path_count == total)
                break;
            if (edge_classes[f] == weak_class(b))
                continue;
            joined = edge_classes[f] == line_class(b);
            is_end = !joined;
            break;
        }
        for (uint32_t i = 0; i < path_count; i++) {
            on_path[path[i]] = 0;
            if (joined)
                set_both(mesh, copy.get(), path[i], line_class(b));
        }
        if (is_end)
            ends[end_count++] = c;
    }
    for (uint32_t c = 0; c < total; c++)
        edge_classes[c] = copy[c];

    // Phase 2: short gaps after the listed ends. The walks read the copy,
    // which keeps the classes as phase 1 left them, and write the classes.
    for (uint32_t i = 0; i < end_count; i++) {
        uint32_t c = ends[i];
        uint32_t back = mesh->neighbour[c];
        if (back >= total)
            continue;
        MvEdgeClass k = copy[back];
        if (k != MvEdgeClass::hard_crease_first && k != MvEdgeClass::hard_crease_second)
            continue;
        uint32_t b = (uint32_t)k - (uint32_t)MvEdgeClass::hard_crease_first;
        const MvEdgeClass strong = line_class(b);
        const MvEdgeClass weak = weak_class(b);
        const MvEdgeClass other_weak = weak_class(1 - b);

        // The line's length, traced back from the end.
        double d[3];
        edge_direction(mesh, back, d);
        double traced = lengths[back];
        uint32_t f = back;
        for (uint32_t step = 0; step < kTraceSteps; step++) {
            if (!mv_analysys_cut_step(mesh, f, copy.get(), d, &f, b) || copy[f] != strong)
                break;
            traced += lengths[f];
        }

        edge_direction(mesh, c, d);
        double gap = 0.0;
        uint32_t pending[kGapCorners];
        uint32_t pending_count = 0;
        f = c;
        // Each weak edge taken becomes a line edge and stops a later visit
        // (rule c), so the walk ends within the corner count.
        for (uint32_t step = 0; step < total; step++) {
            if (!mv_analysys_cut_step(mesh, f, copy.get(), d, &f, b))
                break;
            MvEdgeClass y = copy[f];
            MvEdgeClass z = edge_classes[f];
            if (y == strong || y == weak) {
                for (uint32_t j = 0; j < pending_count; j++)
                    set_both(mesh, edge_classes, pending[j], strong);
                pending_count = 0;
            }
            if (y == strong)
                break;
            if (z == MvEdgeClass::hard_crease_first || z == MvEdgeClass::hard_crease_second ||
                z == other_weak)
                break;
            if (y == weak) {
                set_both(mesh, edge_classes, f, strong);
                gap = 0.0;
                traced += lengths[f];
                continue;
            }
            if (gap > kGapShare * traced || pending_count == kGapCorners)
                break;
            pending[pending_count++] = f;
            bool smooth = z == MvEdgeClass::arc || z == MvEdgeClass::flat_smooth;
            gap += lengths[f] * (smooth ? kSmoothGapWeight : 1.0);
        }
    }
}
