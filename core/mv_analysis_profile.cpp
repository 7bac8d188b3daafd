// Profile analysis of free soft quads. A soft surface carries no hard edges,
// yet its cross sections show where it creases, rounds off or runs straight.
// For one linked edge the surface is cut with the plane through the edge's
// midpoint, perpendicular to the edge; the cut is followed across at most 40
// polygons and 20 points each way, laid out in the plane and read twice
// (once per turning sense) for arcs, straight runs, rounded corners and
// sharp turns. The codes found are raised onto the crossed edges' classes;
// a class is never lowered.
//
// The profile is a fixed record of 41 slots and the analysis allocates
// nothing.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kHalfPi = 1.5707963265;
constexpr double kTenthPi = 0.3141592653;          // pi/10
constexpr double kFifthPi = 0.6283185306;          // pi/5
constexpr double kQuarterPi = 0.78539816325;       // pi/4
constexpr double kThreeTenthsPi = 0.9424777959;    // 3 pi/10
constexpr double kTwoFifthsPi = 1.2566370612;      // 2 pi/5
constexpr double kThreeFifthsPi = 1.8849555918;    // 3 pi/5
constexpr double kThreeHundredthsPi = 0.09424777959; // 3 pi/100
constexpr double kThreeTwentiethsPi = 0.47123889795; // 3 pi/20
constexpr double kTenthPiSquared = 0.0986960439738358;
constexpr double kThreeTwentiethsPiSquared = 0.2220660989411305;

// A circle fit whose two end normals are this close to parallel (the sine of
// their angle) has no centre worth testing.
constexpr double kParallelSine = 1e-9;

// Creases are found as the first kind; the sign step turns them into the
// second kind (one code up) where the measured turn is positive.
constexpr uint8_t kSoft = (uint8_t)MvEdgeClass::soft_crease_first;
constexpr uint8_t kSharp = (uint8_t)MvEdgeClass::hard_crease_first;

inline bool finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

inline bool positive_side(const MvMesh* mesh, uint32_t corner, const double origin[3],
                          const double normal[3])
{
    double d[3];
    mv_sub3(d, mv_corner_position(mesh, corner), origin);
    return mv_dot3(d, normal) > 0;
}

// The corner k steps after corner within its polygon.
inline uint32_t corner_after(const MvMesh* mesh, uint32_t corner, uint32_t k)
{
    if (corner < mesh->quad_corners)
        return (corner & ~3u) + ((corner + k) & 3u);
    uint32_t t = corner - mesh->quad_corners;
    return mesh->quad_corners + t - t % 3 + (t % 3 + k) % 3;
}

// The views of one profile that the pass reads and writes, indexed from the
// profile's first point. turn[j] is the turn at point j + 1; the entries past
// the computed ones are 0.
struct Profile {
    uint32_t n;              // segments
    double turn[MV_LOOP_SLOTS + 1];
    double length[MV_LOOP_SLOTS];
    double q[2 * MV_LOOP_SLOTS];   // 2D points
    double m[2 * MV_LOOP_SLOTS];   // unit 2D segment normals
    uint32_t* label;         // n entries
    uint8_t* result;         // per point j + 1
};

// ---- a. Arc search ----

struct Circle {
    double cx;
    double cy;
    double r;
};

// Point a lies on the circle, with a moderate turn and its segment running
// round the centre rather than towards it.
bool on_circle(const Profile& p, const Circle& c, uint32_t a)
{
    double gx = (p.q[2 * a] - c.cx) / c.r;
    double gy = (p.q[2 * a + 1] - c.cy) / c.r;
    double g2 = gx * gx + gy * gy;
    double gm = gx * p.m[2 * a] + gy * p.m[2 * a + 1];
    return g2 <= 1.1 && g2 >= 0.9090909090909091 && p.turn[a] <= kTwoFifthsPi && gm * gm > 0.49;
}

// The circle through the normals of segment i and segment b (meeting at the
// centre); false when the two normals are parallel or the fit has no finite
// radius.
bool fit_circle(const Profile& p, uint32_t i, uint32_t b, Circle* out)
{
    const double* qi = &p.q[2 * i];
    const double* qb = &p.q[2 * (b + 1)];
    const double* mi = &p.m[2 * i];
    const double* mb = &p.m[2 * b];
    double denominator = mb[0] * mi[1] - mb[1] * mi[0];
    if (!(std::fabs(denominator) >= kParallelSine))
        return false;
    double h = ((qi[0] - qb[0]) * mi[1] - (qi[1] - qb[1]) * mi[0]) / denominator;
    out->cx = qb[0] + h * mb[0];
    out->cy = qb[1] + h * mb[1];
    out->r = ((out->cx - qi[0]) * mi[0] + (out->cy - qi[1]) * mi[1] + h) / 2;
    return std::isfinite(h) && std::isfinite(out->r) && out->r != 0;
}

// Runs of turns that add up to a quarter to three fifths of a half turn and
// whose points lie on one circle are labelled arcs, widened over the points
// next to them that lie on it too. The search stops at the last turn: a run
// must end inside the profile.
void arc_search(Profile& p)
{
    const uint32_t turns = p.n - 1;
    uint32_t i = 0;
    while (i < turns) {
        double sum = 0;
        uint32_t b = i;
        while (b < turns && sum >= 0 && sum < kHalfPi)
            sum += p.turn[b++];
        if (b == turns)
            return;
        if (sum < 0) {
            i = b + 1;
            continue;
        }
        Circle c;
        if (b >= i + 4 && sum < kThreeFifthsPi && fit_circle(p, i, b, &c)) {
            bool all = true;
            for (uint32_t a = i; a <= b && all; a++)
                all = on_circle(p, c, a);
            if (all) {
                uint32_t e = b + 1;
                while (e + 1 < turns && on_circle(p, c, e + 1))
                    e++;
                uint32_t g0 = i;
                while (g0 > 0 && on_circle(p, c, g0 - 1))
                    g0--;
                for (uint32_t s = g0; s + 1 < e; s++)
                    p.label[s] = 2;
            }
        }
        i++;
    }
}

// ---- b. Straight-run split ----

// On count points q and their labels: each stretch from an unlabelled
// segment over the labelled segments after it that keeps within 3 % of its
// chord becomes straight; otherwise the part is split at its farthest point
// and each side is tried again. Every recursion sees fewer points, so it ends.
void straight_split(const double* q, uint32_t* label, uint32_t count)
{
    uint32_t a = 1;
    uint32_t i = 0;
    while (i + 1 < count) {
        if (label[i] != 0) {
            i++;
            continue;
        }
        uint32_t k = i + 1;
        while (k + 1 < count && label[k] != 0)
            k++;
        if (k - i > 4) {
            double ux = q[2 * k] - q[2 * i];
            double uy = q[2 * k + 1] - q[2 * i + 1];
            double chord = std::sqrt(ux * ux + uy * uy);
            // A stretch that comes back to its start has no direction: it is
            // never straight and splits at the point farthest from its start.
            bool closed = !(chord > 0) || !std::isfinite(chord);
            double best = -1;
            for (uint32_t x = i + 1; x < k; x++) {
                double d;
                if (closed) {
                    double dx = q[2 * x] - q[2 * i];
                    double dy = q[2 * x + 1] - q[2 * i + 1];
                    d = dx * dx + dy * dy;
                } else {
                    // Measured from the line through the part's first point.
                    double cross = ((q[2 * x] - q[0]) * uy - (q[2 * x + 1] - q[1]) * ux) / chord;
                    d = cross * cross;
                }
                if (d > best) {
                    best = d;
                    a = x;
                }
            }
            double tolerance = 0.03 * chord;
            if (!closed && best < tolerance * tolerance) {
                for (uint32_t s = i; s < k; s++)
                    label[s] = 1;
            } else {
                if (a > 2)
                    straight_split(q, label, a + 1);
                if (k - a > 2)
                    straight_split(q + 2 * a, label + a, k - a);
            }
        }
        i = k;
    }
}

// ---- c, f. Rounded corners ----

// A bend of unlabelled segments between two straight runs becomes a corner
// mark at the turn nearest its middle: sharp (5) when the bend turns far and
// the runs are long against it, else soft (3).
void rounded_corners(Profile& p, double ratio_limit, double angle_limit)
{
    const uint32_t n = p.n;
    const double* t = p.turn;
    uint8_t* result = p.result;
    uint8_t code = kSharp;
    double run = 0;
    for (uint32_t i = 1; i + 1 < n; i++) {
        run += p.length[i - 1];
        if (p.label[i - 1] != 1) {
            run = 0;
            continue;
        }
        if (p.label[i] == 1 || result[i - 1] >= kSoft)
            continue;
        double bend = t[i - 1];
        double bend_length = 0;
        uint32_t k = i;
        while (k + 1 < n && p.label[k] != 1 && result[k] < kSoft) {
            bend_length += p.length[k - 1];
            bend += t[k];
            k++;
        }
        if (bend * bend <= kThreeTwentiethsPiSquared || p.label[k] != 1 || result[k] >= kSoft)
            continue;
        if (std::fabs(bend) < angle_limit) {
            code = kSoft;
        } else {
            for (uint32_t x = k; x + 1 < n && p.label[x] == 1; x++)
                run += p.length[x];
            if (ratio_limit > run / bend_length)
                code = kSoft;
        }
        if (k == i + 1) {
            if (t[i - 1] * bend > t[i] * bend) {
                result[i - 1] = code;
                if (t[i] * t[i] > t[i - 1] * t[i - 1])
                    result[i] = kSoft;
            } else {
                if (t[i - 1] * t[i - 1] > t[i] * t[i])
                    result[i - 1] = kSoft;
                result[i] = code;
            }
            continue;
        }
        double running = t[i - 1];
        double best = 100000;
        uint32_t pos = MV_LINK_OPEN;
        double limit = 1.1 * bend / (double)(k - i - 1);
        for (uint32_t l = i; l < k; l++) {
            running += t[l] / 2;
            double off = running - bend / 2;
            if (off * off < best && t[l] * (bend / 2) > 0 && t[l] * t[l] > limit * limit) {
                best = off * off;
                pos = l;
            }
            running += t[l] / 2;
        }
        if (pos != MV_LINK_OPEN) {
            if (t[pos - 1] * t[pos - 1] > t[pos] * t[pos])
                result[pos - 1] = kSoft;
            result[pos] = code;
            if (t[pos + 1] * t[pos + 1] > t[pos] * t[pos])
                result[pos + 1] = kSoft;
        }
    }
}

// ---- d, g. Passes that run forward and then backward ----

// Element x of the profile read from its start or from its end.
struct Sweep {
    Profile* p;
    bool reversed;

    double turn(uint32_t x) const { return p->turn[reversed ? p->n - 2 - x : x]; }
    double length(uint32_t x) const { return p->length[reversed ? p->n - 1 - x : x]; }
    uint32_t& label(uint32_t x) const { return p->label[reversed ? p->n - 1 - x : x]; }
    uint8_t& result(uint32_t x) const { return p->result[reversed ? p->n - 2 - x : x]; }
};

// The run before a sharp turn that is reached within a short distance
// (against the run's own length) is straight.
void straight_before_turns(const Sweep& s)
{
    const uint32_t n = s.p->n;
    double run_length = 0;
    double run_turn = 0;
    uint32_t first = 0;
    for (uint32_t i = 1; i + 1 < n; i++) {
        run_length += s.length(i - 1);
        run_turn += s.turn(i - 1);
        if (std::fabs(run_turn) <= kThreeHundredthsPi)
            continue;
        double t = s.turn(i - 1);
        double ahead = 0;
        for (uint32_t x = i; x + 3 < n; x++) {
            ahead += s.length(x);
            if (ahead > run_length)
                break;
            if (t > kFifthPi && t * kQuarterPi > ahead / run_length) {
                for (uint32_t y = first; y < i; y++)
                    s.label(y) = 1;
                break;
            }
            t += s.turn(x);
        }
        first = i;
        run_length = 0;
        run_turn = 0;
    }
}

// After a straight run, a short stretch of unlabelled segments that keeps
// turning one way past 3 pi/20 is a soft crease.
void soft_continuation(const Sweep& s)
{
    const uint32_t n = s.p->n;
    double straight = 0;
    double run = 0;
    for (uint32_t x0 = 0; x0 < n; x0++) {
        uint32_t l = s.label(x0);
        if (l == 1) {
            if (run > 1e-8)
                straight = 0;
            straight += s.length(x0);
            run = 0;
        } else if (l == 0 && straight > 1e-6) {
            run = 0;
            double sum = 0;
            double first = 0;
            double peak = 0;
            uint32_t e = x0;
            while (e + 1 < n && s.label(e) == 0 && run < 0.2 * straight) {
                sum += s.turn(e);
                if (first == 0 && sum * sum > kTenthPiSquared)
                    first = sum;
                run += s.length(e);
                peak = std::max(peak, first * sum);
                e++;
            }
            if (first * sum > 0 && peak / first > kThreeTwentiethsPi && x0 < e) {
                for (uint32_t x = x0; x < e; x++) {
                    double t = s.turn(x);
                    if (t * first > 0 && t * t > 1e-4 && s.result(x) < kSoft)
                        s.result(x) = kSoft;
                }
            }
            straight = 0;
        }
    }
}

// One reading of the profile, for turns of one sense.
void profile_pass(Profile& p)
{
    const uint32_t n = p.n;
    arc_search(p);
    straight_split(p.q, p.label, n + 1);
    rounded_corners(p, 0, kFifthPi);
    straight_before_turns(Sweep{&p, false});
    straight_before_turns(Sweep{&p, true});
    for (uint32_t j = 0; j + 1 < n; j++) {
        double t = std::fabs(p.turn[j]);
        if (p.label[j] == 1 && p.label[j + 1] == 1 && t > kTenthPi && p.result[j] != kSharp) {
            p.result[j] = kSoft;
            if (t > kThreeTenthsPi)
                p.result[j] = kSharp;
        }
    }
    rounded_corners(p, 4.0, kTenthPi);
    soft_continuation(Sweep{&p, false});
    soft_continuation(Sweep{&p, true});
    for (uint32_t j = 0; j + 1 < n; j++)
        if (p.result[j] < kSoft && p.label[j] == 2 && p.label[j + 1] == 2)
            p.result[j] = (uint8_t)MvEdgeClass::arc;
}

} // namespace

uint32_t mv_loop_collect(const MvMesh* mesh, const MvPolygon* polygons,
                         const MvIslandAdjacency* adjacency, const double* normals,
                         uint32_t start, const double plane_normal[3],
                         MvPolygonClass prior_class, const uint32_t previous_edge[2],
                         int32_t step, MvLoopProfile* profile)
{
    const uint32_t total = mv_corner_total(mesh);
    const double* origin = profile->origin;
    uint32_t point_slot = step > 0 ? MV_LOOP_CENTRE + 1 : MV_LOOP_CENTRE - 1;
    uint32_t label_slot = step > 0 ? MV_LOOP_CENTRE : MV_LOOP_CENTRE - 1;
    uint32_t prev_u = previous_edge[0];
    uint32_t prev_v = previous_edge[1];
    uint32_t count = 0;
    uint32_t c = start;
    uint32_t visited = 0;
    while (c < total && mesh->edge_flag[c] != MvEdgeFlag::hard) {
        uint32_t polygon = mv_corner_polygon(mesh, c);
        MvPolygonClass k = polygons[polygon].polygon_class;
        double facing = mv_dot3(&normals[3 * (uint64_t)polygon], plane_normal);
        if (facing * facing > 0.25)
            break;
        uint32_t u = mesh->corner_vertex[c];
        uint32_t v = mesh->corner_vertex[mv_corner_next(mesh, c)];
        bool shares = u == prev_u || u == prev_v || v == prev_u || v == prev_v;
        bool same = (u == prev_u && v == prev_v) || (u == prev_v && v == prev_u);
        bool flat = prior_class == MvPolygonClass::soft_flat || k == MvPolygonClass::soft_flat;
        if (!shares || (flat && !same)) {
            const double* pu = &mesh->vertex[3 * (uint64_t)u];
            double direction[3];
            mv_sub3(direction, &mesh->vertex[3 * (uint64_t)v], pu);
            mv_normalize3(direction);
            // An edge in the plane (or without length) does not meet it.
            if (!(mv_dot3(direction, plane_normal) != 0) || !finite3(direction))
                break;
            double point[3];
            c_line_plane_intersect3d(point, origin, plane_normal, pu, direction);
            if (!finite3(point))
                break;
            prev_u = u;
            prev_v = v;
            // A crossing on the point before it would give a segment without
            // direction; the profile passes it by.
            double gap[3];
            mv_sub3(gap, point, profile->point[step > 0 ? point_slot - 1 : point_slot + 1]);
            if (mv_dot3(gap, gap) > 0) {
                memcpy(profile->point[point_slot], point, sizeof(point));
                profile->corner[point_slot] = c;
                profile->label[label_slot] = prior_class == MvPolygonClass::soft_flat ? 1 : 0;
                point_slot = step > 0 ? point_slot + 1 : point_slot - 1;
                label_slot = step > 0 ? label_slot + 1 : label_slot - 1;
                count++;
            }
        }
        if (++visited == 40 || count == MV_LOOP_REACH)
            break;
        // Leave through the other edge that the plane crosses; c's own vertex
        // is on the positive side.
        uint32_t exit;
        if (c < mesh->quad_corners) {
            uint32_t c2 = corner_after(mesh, c, 2);
            uint32_t c3 = corner_after(mesh, c, 3);
            if (positive_side(mesh, c3, origin, plane_normal))
                exit = positive_side(mesh, c2, origin, plane_normal) ? corner_after(mesh, c, 1)
                                                                      : c2;
            else
                exit = c3;
        } else {
            uint32_t c2 = corner_after(mesh, c, 2);
            exit = positive_side(mesh, c2, origin, plane_normal) ? corner_after(mesh, c, 1) : c2;
        }
        c = adjacency[exit];
        prior_class = k;
    }
    return count;
}

void mv_loop_build(const MvMesh* mesh, const MvPolygon* polygons,
                   const MvIslandAdjacency* adjacency, const double* normals, uint32_t start,
                   MvLoopProfile* profile)
{
    memset(profile, 0, sizeof(*profile));
    const uint32_t total = mv_corner_total(mesh);
    if (start >= total)
        return;
    uint32_t twin = adjacency[start];
    profile->corner[MV_LOOP_CENTRE] = start;
    if (twin >= total)
        return;
    uint32_t edge[2] = {mesh->corner_vertex[start], mesh->corner_vertex[twin]};
    const double* a = &mesh->vertex[3 * (uint64_t)edge[0]];
    const double* b = &mesh->vertex[3 * (uint64_t)edge[1]];
    double normal[3];
    mv_sub3(normal, a, b);
    mv_normalize3(normal);
    if (!finite3(normal))
        return;
    for (int i = 0; i < 3; i++) {
        profile->origin[i] = (a[i] + b[i]) / 2;
        profile->normal[i] = normal[i];
        profile->point[MV_LOOP_CENTRE][i] = profile->origin[i];
    }
    MvPolygonClass near_class = polygons[mv_corner_polygon(mesh, start)].polygon_class;
    MvPolygonClass far_class = polygons[mv_corner_polygon(mesh, twin)].polygon_class;
    profile->fwd = mv_loop_collect(mesh, polygons, adjacency, normals, start, normal, far_class,
                                   edge, +1, profile);
    double reversed[3] = {-normal[0], -normal[1], -normal[2]};
    profile->back = mv_loop_collect(mesh, polygons, adjacency, normals, twin, reversed,
                                    near_class, edge, -1, profile);
}

void mv_loop_directions(const double* points, uint32_t segments, const double plane_normal[3],
                        double* turns, double* lengths, double* points2d, double* normals2d)
{
    double d0[3];
    mv_sub3(d0, &points[3], &points[0]);
    mv_normalize3(d0);
    double w[3];
    mv_cross3(w, d0, plane_normal);
    for (uint32_t j = 0; j <= segments; j++) {
        points2d[2 * j] = mv_dot3(&points[3 * j], d0);
        points2d[2 * j + 1] = mv_dot3(&points[3 * j], w);
    }
    for (uint32_t j = 0; j < segments; j++) {
        double d[3];
        mv_sub3(d, &points[3 * (j + 1)], &points[3 * j]);
        lengths[j] = std::sqrt(mv_dot3(d, d));
    }
    normals2d[0] = 0;
    normals2d[1] = 1;
    double before[3] = {d0[0], d0[1], d0[2]};
    for (uint32_t j = 1; j < segments; j++) {
        double d[3];
        mv_sub3(d, &points[3 * (j + 1)], &points[3 * j]);
        mv_normalize3(d);
        double side[3];
        mv_cross3(side, before, plane_normal);
        // Rounding can carry the sine of a right-angle turn past 1.
        turns[j - 1] = std::asin(std::clamp(mv_dot3(d, side), -1.0, 1.0));
        double across[3];
        mv_cross3(across, d, plane_normal);
        normals2d[2 * j] = mv_dot3(across, d0);
        normals2d[2 * j + 1] = mv_dot3(across, w);
        memcpy(before, d, sizeof(before));
    }
}

uint32_t mv_loop_analyse(MvLoopProfile* profile, uint8_t result[MV_LOOP_SLOTS])
{
    memset(result, 0, MV_LOOP_SLOTS);
    uint32_t back = std::min(profile->back, MV_LOOP_REACH);
    uint32_t fwd = std::min(profile->fwd, MV_LOOP_REACH);
    uint32_t n = back + fwd;
    if (n < 2 || fwd == 0 || back == 0)
        return 0;
    uint32_t start = MV_LOOP_CENTRE - back;

    Profile p;
    memset(&p, 0, sizeof(p));
    p.n = n;
    p.label = &profile->label[start];
    p.result = result;
    mv_loop_directions(&profile->point[start][0], n, profile->normal, p.turn, p.length, p.q, p.m);

    profile_pass(p);
    for (double& t : p.turn)
        t = -t;
    profile_pass(p);

    // The turns now stand negated: a measured turn above 0.01 gives the
    // second kind, one within 0.01 of straight keeps no crease.
    for (uint32_t j = 0; j + 2 < n; j++) {
        uint8_t& r = result[j];
        if (p.turn[j] < -0.01) {
            if (r == kSoft || r == kSharp)
                r++;
        } else if (p.turn[j] < 0.01 && (r == kSoft || r == kSharp)) {
            r = 0;
        }
    }
    return n;
}

void mv_analysis_loop(const MvMesh* mesh, const MvPolygon* polygons,
                      const MvIslandAdjacency* adjacency, const double* normals,
                      uint32_t start, MvEdgeClass* edge_classes)
{
    MvLoopProfile profile;
    mv_loop_build(mesh, polygons, adjacency, normals, start, &profile);
    uint8_t result[MV_LOOP_SLOTS];
    uint32_t n = mv_loop_analyse(&profile, result);
    if (n < 3)
        return;
    const uint32_t total = mv_corner_total(mesh);
    uint32_t first = MV_LOOP_CENTRE - profile.back;
    for (uint32_t j = 0; j + 2 < n; j++) {
        uint32_t c = profile.corner[first + j + 1];
        if (c >= total)
            continue;
        uint32_t o = mesh->neighbour[c];
        MvEdgeClass code = static_cast<MvEdgeClass>(result[j]);
        if (o < total && edge_classes[c] < code) {
            edge_classes[c] = code;
            edge_classes[o] = code;
        }
    }
}
