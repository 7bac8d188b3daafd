// CONES: closed fans of thin triangles round one vertex (the tip of a cone,
// a pointed cap) that no stage has taken yet become one island each, class 3.
// One pass over the triangle corners in order; a corner t whose triangle is
// thin as seen from it (both edges that meet at the apex, vertex(next(t)),
// longer than twice the base edge, the edge of prev(t)) starts a walk round
// the apex. Only a fan that closes on itself within 255 triangles, every one
// of them free and thin with both apex edges linked to triangles, is a cone.
// The fan is unrolled about the apex at the UV origin with its apex angles
// stretched to fill a full disc, a half disc or a quarter disc (whichever
// its angle sum is nearest above), the cut between its first and last
// triangle placed where the rim's bounding box is smallest.
// When it returns every cone's base edges are cut in the island adjacency
// (and, unless it fills a full disc, the edge where it was opened); its
// triangles carry their island, class 3 and UVs; no other polygon changed.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185306;
constexpr double kPi = 3.141592653;
constexpr double kHalfPi = 1.5707963265;
// Angle sums above these fill a full disc, above the second a half disc.
constexpr double kFullDiscSum = 4.7123889795;
constexpr double kHalfDiscSum = 1.8849555918;
// A fan laid out over less than this much of a turn is opened at its seam.
constexpr double kClosedTurn = 5.9690260407;
// Apex edges longer than this times the base make a triangle thin.
constexpr double kThinRatio = 2.0;
// Rays this close to parallel count as an apex angle of kNarrowAngle.
constexpr double kParallelDot = 0.99;
constexpr double kNarrowAngle = 0.14;
// A cone has fewer triangles than this.
constexpr uint32_t kFanRoom = 256;

bool is_triangle_corner(const MvMesh* mesh, uint32_t corner)
{
    return corner != MV_LINK_OPEN && corner >= mesh->quad_corners &&
           corner < mv_corner_total(mesh);
}

struct RimPoint {
    double u;
    double v;
};

RimPoint rim_point(double phi, double spread, double radius)
{
    return {std::sin(phi / spread) * radius, std::cos(phi / spread) * radius};
}

double apex_distance(const MvMesh* mesh, uint32_t apex_corner, uint32_t corner)
{
    double d[3];
    mv_sub3(d, mv_corner_position(mesh, corner), mv_corner_position(mesh, apex_corner));
    return std::sqrt(mv_dot3(d, d));
}

// Area of the bounding box of the rim points when the fan (count corners
// from fan[start], cyclically) is unrolled from that start.
double rim_box_area(const MvMesh* mesh, const uint32_t* fan, uint32_t count, uint32_t start,
                    double spread)
{
    uint32_t s = fan[start];
    double r0 = apex_distance(mesh, mv_corner_next(mesh, s), s);
    double min_u = 0, max_u = 0, min_v = r0, max_v = r0;
    double phi = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t u = fan[(start + i) % count];
        double r = 0;
        phi += mv_cones_corner_angle(mesh, u, &r);
        RimPoint p = rim_point(phi, spread, r);
        min_u = std::fmin(min_u, p.u);
        max_u = std::fmax(max_u, p.u);
        min_v = std::fmin(min_v, p.v);
        max_v = std::fmax(max_v, p.v);
    }
    return (max_u - min_u) * (max_v - min_v);
}

void set_uv(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, RimPoint p)
{
    MvPolygon& record = polygons[mv_corner_polygon(mesh, corner)];
    uint32_t index = mv_corner_index(mesh, corner);
    record.uv[2 * index] = p.u;
    record.uv[2 * index + 1] = p.v;
}

// Lays the fan out from fan[start] as island; answers the turn it covers.
double fan_layout(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                  const uint32_t* fan, uint32_t count, uint32_t start, double spread,
                  int32_t island)
{
    uint32_t s = fan[start];
    RimPoint previous = {0, apex_distance(mesh, mv_corner_next(mesh, s), s)};
    double phi = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t u = fan[(start + i) % count];
        uint32_t n = mv_corner_next(mesh, u);
        uint32_t p = mv_corner_prev(mesh, u);
        set_uv(mesh, polygons, u, previous);
        set_uv(mesh, polygons, n, {0, 0});
        double r = 0;
        phi += mv_cones_corner_angle(mesh, u, &r);
        previous = rim_point(phi, spread, r);
        set_uv(mesh, polygons, p, previous);
        MvPolygon& record = polygons[mv_corner_polygon(mesh, u)];
        record.uv[6] = 0.5 * (record.uv[0] + record.uv[4]);
        record.uv[7] = 0.5 * (record.uv[1] + record.uv[5]);
        record.polygon_class = MvPolygonClass::cone;
        record.island = island;
        mv_link_cut(adjacency, mv_corner_total(mesh), p);
    }
    return phi / spread;
}

} // namespace

double mv_cones_corner_angle(const MvMesh* mesh, uint32_t corner, double* ray_length)
{
    uint32_t n = mv_corner_next(mesh, corner);
    uint32_t p = mv_corner_prev(mesh, corner);
    const double* apex = mv_corner_position(mesh, n);
    double a[3];
    double b[3];
    mv_sub3(a, mv_corner_position(mesh, corner), apex);
    mv_sub3(b, mv_corner_position(mesh, p), apex);
    double la = std::sqrt(mv_dot3(a, a));
    double lb = std::sqrt(mv_dot3(b, b));
    *ray_length = lb;
    double dot = mv_dot3(a, b) / (la * lb);
    if (dot >= kParallelDot)
        return kNarrowAngle;
    // A zero-length ray gives no direction; rounding may step past -1.
    if (!(dot >= -1.0))
        return dot < -1.0 ? kPi : kNarrowAngle;
    return std::acos(dot);
}

bool mv_cones_triangle_test(const MvMesh* mesh, const MvPolygon* polygons,
                            const double* lengths, const MvIslandAdjacency* adjacency,
                            uint32_t corner)
{
    if (polygons[mv_corner_polygon(mesh, corner)].island != MV_ISLAND_NONE)
        return false;
    uint32_t n = mv_corner_next(mesh, corner);
    uint32_t p = mv_corner_prev(mesh, corner);
    if (!(lengths[corner] > kThinRatio * lengths[p] && lengths[n] > kThinRatio * lengths[p]))
        return false;
    return is_triangle_corner(mesh, adjacency[corner]) && is_triangle_corner(mesh, adjacency[n]);
}

void mv_cones_detect(const MvMesh* mesh, const double* lengths, MvPolygon* polygons,
                     MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    if (adjacency == nullptr)
        return;
    uint32_t fan[kFanRoom];
    uint32_t total = mv_corner_total(mesh);
    for (uint32_t t0 = mesh->quad_corners; t0 < total; t0++) {
        if (!mv_cones_triangle_test(mesh, polygons, lengths, adjacency, t0))
            continue;
        // Round the apex; a closed fan ends where it began.
        double r = 0;
        double sum = mv_cones_corner_angle(mesh, t0, &r);
        fan[0] = t0;
        uint32_t count = 1;
        bool closed = false;
        while (count < kFanRoom) {
            uint32_t t = adjacency[mv_corner_next(mesh, fan[count - 1])];
            if (t == t0) {
                closed = true;
                break;
            }
            if (t == MV_LINK_OPEN ||
                !mv_cones_triangle_test(mesh, polygons, lengths, adjacency, t))
                break;
            sum += mv_cones_corner_angle(mesh, t, &r);
            fan[count++] = t;
        }
        if (!closed)
            continue;

        double spread = sum > kFullDiscSum   ? sum / kTwoPi
                        : sum > kHalfDiscSum ? sum / kPi
                                             : sum / kHalfPi;
        // Open the fan where its rim needs the smallest box.
        uint32_t best = 0;
        double best_area = 1e8;
        for (uint32_t s = 0; s < count; s++) {
            double area = rim_box_area(mesh, fan, count, s, spread);
            if (area < best_area) {
                best_area = area;
                best = s;
            }
        }
        int32_t island = (int32_t)*island_counter;
        double turn = fan_layout(mesh, polygons, adjacency, fan, count, best, spread, island);
        if (turn < kClosedTurn)
            mv_link_cut(adjacency, mv_corner_total(mesh), fan[best]);
        *island_counter += 1;
    }
}
