// Angle-based flattening of one region (Sheffer and de Sturler 2001). The
// region's unplaced polygons become a problem of triangles, with the placed
// polygons as boundary: their UV angles and side ratios set what the free
// corners round a shared vertex must add up to. The solved angles turn into
// per-corner edge ratios, the stress measure predicts each edge's stretch,
// and the layout grows UVs from the placed polygons. What the layout leaves
// is bridged where it is pinned on two sides and solved again, until all is
// placed. A region too distorted is cracked along its stress and fails, so
// that ABF PREP divides it further. On every failure all listed polygons go
// back to island -1.
//
//   3-----2   an unplaced quad becomes the triangles (0, 1, 2) and (3, 0, 2),
//   |   / |   split along the diagonal 0-2
//   | /   |
//   0-----1
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;
constexpr double kPi = 3.141592653;
constexpr double kFullTurn = 6.283185306;
// At this stress (largest compression plus largest stretch, as logs) the
// region is not laid out but cracked.
constexpr double kStressLimit = 2.5;

void set_island(MvPolygon* polygons, const uint32_t* list, uint32_t count, int32_t island)
{
    for (uint32_t i = 0; i < count; i++)
        polygons[list[i]].island = island;
}

// Clears what earlier steps left as temporary marks: every listed polygon
// whose id, read unsigned, lies above the last real id h of the list (the
// negative marks, and ids beyond h). This must happen before the problem is
// built: the builder and the ratio step have to agree on which polygons are
// unplaced, or the solved angles are read against the wrong corners.
void clear_marks(MvPolygon* polygons, const uint32_t* list, uint32_t count)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < count; i++) {
        int32_t id = polygons[list[i]].island;
        if (id != MV_ISLAND_NONE && id != MV_ISLAND_MARK)
            h = static_cast<uint32_t>(id);
    }
    for (uint32_t i = 0; i < count; i++)
        if (static_cast<uint32_t>(polygons[list[i]].island) > h)
            polygons[list[i]].island = MV_ISLAND_NONE;
}

inline double uv_distance(const double* uv, uint32_t a, uint32_t b)
{
    double du = uv[2 * b] - uv[2 * a];
    double dv = uv[2 * b + 1] - uv[2 * a + 1];
    return std::sqrt(du * du + dv * dv);
}

// An edge ratio the layout can scale by.
inline bool usable_ratio(double r)
{
    return r > 0 && std::isfinite(r);
}

// Build, solve and turn into ratios; the problem lives only this long.
bool solve_region(const MvMesh* mesh, const MvPolygon* polygons, const double* corner_angles,
                  const MvStageAdjacency* adjacency, const uint32_t* list, uint32_t count,
                  uint32_t fill_corners, double* angles, double* ratios)
{
    MvAbfProblem problem{};
    if (!mv_abf_problem_build(mesh, polygons, &problem, corner_angles, adjacency, list, count,
                              fill_corners))
        return false;
    bool ok = mv_abf_solve(problem.corner_vertex, problem.ring_next, problem.vertex_first,
                           problem.angle, problem.corner_count, problem.vertex_count,
                           problem.target_sum, problem.target_ratio) &&
              mv_abf_group_edge_ratios(mesh, polygons, list, count, problem.angle, angles,
                                       ratios);
    mv_abf_problem_free(&problem);
    return ok;
}

} // namespace

double mv_abf_corner_angle(const double* vertices, uint32_t a, uint32_t b, uint32_t c)
{
    const double* pa = &vertices[3 * (uint64_t)a];
    const double* pb = &vertices[3 * (uint64_t)b];
    const double* pc = &vertices[3 * (uint64_t)c];
    double u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    double w[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    double lw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double d = (u[0] / lu) * (w[0] / lw) + (u[1] / lu) * (w[1] / lw) + (u[2] / lu) * (w[2] / lw);
    // Nearly opposite directions can round the product below -1, where acos
    // has no value. A zero-length side stays NaN, and the solver refuses it.
    if (d > 0.9999)
        d = 0.9999;
    else if (d < -1)
        d = -1;
    return std::acos(d);
}

void mv_triangle_sides_from_angles(double alpha, double beta, double* far, double* near)
{
    // The rays from (0,0) at alpha and from (1,0) at pi - beta meet at the
    // apex; by the law of sines on the unit base.
    double apex = std::sin(alpha + beta);
    *far = std::sin(alpha) / apex;
    *near = std::sin(beta) / apex;
}

bool mv_abf_problem_build(const MvMesh* mesh, const MvPolygon* polygons, MvAbfProblem* problem,
                          const double* corner_angles, const MvStageAdjacency* adjacency,
                          const uint32_t* list, uint32_t count, uint32_t fill_corners)
{
    *problem = MvAbfProblem{};
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t first_fill = total - fill_corners;
    const uint32_t* cv = mesh->corner_vertex;

    // -2: a vertex of the region not numbered yet; -1: on the region's border.
    CScratch<int32_t> local(mesh->vertex_count);
    uint64_t triangles = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        uint32_t k = mv_polygon_corner_count(mesh, list[i]);
        triangles += k - 2;
        for (uint32_t c = first; c < first + k; c++)
            local[cv[c]] = -2;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        uint32_t k = mv_polygon_corner_count(mesh, list[i]);
        for (uint32_t c = first; c < first + k; c++)
            if (adjacency[c] >= total)
                local[cv[c]] = -1;
    }
    if (triangles == 0)
        return false;

    CScratch<uint32_t> corner_vertex(3 * triangles);
    CScratch<double> angle(3 * triangles);
    uint32_t corners = 0;
    uint32_t vertices = 0;
    auto append = [&](uint32_t c, double a) {
        int32_t& v = local[cv[c]];
        if (v == -2)
            v = static_cast<int32_t>(vertices++);
        corner_vertex[corners] = v < 0 ? kOpen : static_cast<uint32_t>(v);
        angle[corners] = a;
        corners++;
    };
    const double* position = mesh->vertex;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (polygons[p].island != MV_ISLAND_NONE)
            continue;
        uint32_t c = mv_polygon_first_corner(mesh, p);
        if (mv_polygon_is_quad(mesh, p)) {
            uint32_t v0 = cv[c], v1 = cv[c + 1], v2 = cv[c + 2], v3 = cv[c + 3];
            double a0 = mv_abf_corner_angle(position, v0, v1, v2);
            double a1 = mv_abf_corner_angle(position, v1, v2, v0);
            append(c, a0);
            append(c + 1, a1);
            append(c + 2, kPi - a0 - a1);
            double b3 = mv_abf_corner_angle(position, v3, v2, v0);
            double b0 = mv_abf_corner_angle(position, v0, v2, v3);
            append(c + 3, b3);
            append(c, b0);
            append(c + 2, kPi - b3 - b0);
        } else if (c < first_fill) {
            for (uint32_t j = 0; j < 3; j++)
                append(c + j, corner_angles[c + j]);
        } else {
            // Hole-filling triangles have no measured angles.
            for (uint32_t j = 0; j < 3; j++)
                append(c + j, mv_abf_corner_angle(position, cv[c + j], cv[c + (j + 1) % 3],
                                                  cv[c + (j + 2) % 3]));
        }
    }

    // The free corners at a vertex fill what the placed corners leave of the
    // full turn; by the law of sines their wheel product must equal the
    // placed corners' product of side ratios for the fan to close.
    CScratch<double> target_sum(vertices, kFullTurn);
    CScratch<double> target_ratio(vertices, 1.0);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (polygons[p].island == MV_ISLAND_NONE)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = 0; j < k; j++) {
            int32_t v = local[cv[first + j]];
            if (v < 0)
                continue;
            const double* uv = polygons[p].uv;
            double to_next = uv_distance(uv, j, (j + 1) % k);
            double to_prev = uv_distance(uv, j, (j + k - 1) % k);
            target_sum[v] -= mv_corner_angle_uv(mesh, polygons, first + j);
            target_ratio[v] *= to_next / to_prev;
        }
    }

    // Each vertex's corners in a cycle of increasing corner order.
    CScratch<uint32_t> ring_next(corners);
    CScratch<uint32_t> vertex_first(vertices, kOpen);
    for (uint32_t c = corners; c-- > 0;) {
        uint32_t v = corner_vertex[c];
        if (v == kOpen) {
            ring_next[c] = kOpen;
            continue;
        }
        ring_next[c] = vertex_first[v];
        vertex_first[v] = c;
    }
    for (uint32_t c = 0; c < corners; c++) {
        uint32_t v = corner_vertex[c];
        if (v != kOpen && ring_next[c] == kOpen)
            ring_next[c] = vertex_first[v];
    }

    problem->vertex_local = local.release();
    problem->corner_vertex = corner_vertex.release();
    problem->angle = angle.release();
    problem->target_sum = target_sum.release();
    problem->target_ratio = target_ratio.release();
    problem->ring_next = ring_next.release();
    problem->vertex_first = vertex_first.release();
    problem->corner_count = corners;
    problem->vertex_count = vertices;
    return true;
}

bool mv_abf_group_edge_ratios(const MvMesh* mesh, const MvPolygon* polygons, const uint32_t* list,
                              uint32_t count, const double* problem_angles,
                              double* corner_angles, double* ratios)
{
    // The problem holds 6 angles per unplaced quad and 3 per unplaced
    // triangle, in list order; placed polygons have none.
    uint64_t i = 0;
    for (uint32_t n = 0; n < count; n++) {
        uint32_t p = list[n];
        uint32_t c = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        const double* a = &problem_angles[i];
        ratios[c] = 1;
        if (polygons[p].island != MV_ISLAND_NONE) {
            const double* uv = polygons[p].uv;
            double base = uv_distance(uv, 0, 1);
            for (uint32_t j = 1; j < k; j++)
                ratios[c + j] = uv_distance(uv, j, (j + 1) % k) / base;
        } else if (k == 4) {
            // The second triangle stands on the diagonal 0-2, whose length in
            // units of edge 0 the first triangle gives.
            double diagonal;
            mv_triangle_sides_from_angles(a[0], a[1], &ratios[c + 1], &diagonal);
            mv_triangle_sides_from_angles(a[4], a[5], &ratios[c + 2], &ratios[c + 3]);
            if (!usable_ratio(diagonal))
                return false;
            ratios[c + 2] *= diagonal;
            ratios[c + 3] *= diagonal;
            corner_angles[c] = a[0] + a[4];
            corner_angles[c + 1] = a[1];
            corner_angles[c + 2] = a[2] + a[5];
            corner_angles[c + 3] = a[3];
            i += 6;
        } else {
            mv_triangle_sides_from_angles(a[0], a[1], &ratios[c + 1], &ratios[c + 2]);
            for (uint32_t j = 0; j < 3; j++)
                corner_angles[c + j] = a[j];
            i += 3;
        }
        // A zero, negative or infinite side cannot be laid out, and the
        // layout's tests would not all notice it.
        for (uint32_t j = 1; j < k; j++)
            if (!usable_ratio(ratios[c + j]))
                return false;
    }
    return true;
}

void mv_abf_group_seed_place(const MvMesh* mesh, MvPolygon* polygons,
                             const double* corner_lengths, uint32_t polygon,
                             const double* corner_angles, const double* ratios)
{
    uint32_t c = mv_polygon_first_corner(mesh, polygon);
    double length = corner_lengths[c];
    double* uv = polygons[polygon].uv;
    double side = length * ratios[c + 1];
    uv[0] = 0;
    uv[1] = 0;
    uv[2] = length;
    uv[3] = 0;
    uv[4] = length - std::cos(corner_angles[c + 1]) * side;
    uv[5] = std::sin(corner_angles[c + 1]) * side;
    if (mv_polygon_is_quad(mesh, polygon)) {
        double back = ratios[c + 3] * length;
        uv[6] = std::cos(corner_angles[c]) * back;
        uv[7] = std::sin(corner_angles[c]) * back;
    } else {
        uv[6] = uv[4] * 0.5;
        uv[7] = uv[5] * 0.5;
    }
}

uint32_t mv_abf_group_flatten(const MvMesh* mesh, MvPolygon* polygons,
                              const double* corner_angles, const double* corner_lengths,
                              double* edge_stress, MvStageAdjacency* adjacency,
                              const uint32_t* list, uint32_t count, uint32_t fill_corners,
                              MvEdgeClass* edge_classes, bool unplace_lone_seed)
{
    const uint32_t polygon_total = mv_polygon_count(mesh);
    for (uint32_t i = 0; i < count; i++)
        if (list[i] >= polygon_total)
            return 1;
    clear_marks(polygons, list, count);

    uint32_t seed_at = count;
    bool any_unplaced = false;
    for (uint32_t i = 0; i < count; i++) {
        if (polygons[list[i]].island == MV_ISLAND_NONE)
            any_unplaced = true;
        else if (seed_at == count)
            seed_at = i;
    }
    if (seed_at == count)
        return 1;
    if (!any_unplaced)
        return 0;
    const uint32_t seed = list[seed_at];
    const int32_t island = polygons[seed].island;

    // A seed placed alone is laid out again from its own solved shape, so
    // that it does not force its projected UVs on the region; a flat seed's
    // projection is already right.
    bool lone = unplace_lone_seed && polygons[seed].polygon_class != MvPolygonClass::soft_flat;
    for (uint32_t i = seed_at + 1; i < count && lone; i++)
        if (polygons[list[i]].island != MV_ISLAND_NONE)
            lone = false;
    if (lone)
        polygons[seed].island = MV_ISLAND_NONE;

    const uint32_t total = mv_corner_total(mesh);
    CScratch<double> angles(total, NAN);
    CScratch<double> ratios(total, NAN);
    if (!solve_region(mesh, polygons, corner_angles, adjacency, list, count, fill_corners,
                      angles.get(), ratios.get())) {
        set_island(polygons, list, count, MV_ISLAND_NONE);
        return 1;
    }
    if (lone) {
        mv_abf_group_seed_place(mesh, polygons, corner_lengths, seed, angles.get(), ratios.get());
        polygons[seed].island = island;
    }

    double stress = mv_abf_stress_measure(mesh, polygons, adjacency, edge_stress, ratios.get(),
                                          corner_lengths, list, count);
    if (!(stress < kStressLimit)) {
        mv_abf_group_layout(mesh, polygons, adjacency, angles.get(), ratios.get(), edge_stress,
                            corner_lengths, list, count);
        mv_abf_stress_crack(mesh, polygons, adjacency, edge_stress, list, count, fill_corners,
                            edge_classes);
        set_island(polygons, list, count, MV_ISLAND_NONE);
        return 1;
    }

    uint32_t result = mv_abf_group_layout(mesh, polygons, adjacency, angles.get(), ratios.get(),
                                          edge_stress, corner_lengths, list, count);
    // A partial layout (2) placed at least one more polygon, so the passes
    // end within the list's length.
    for (uint32_t pass = 0; result == 2 && pass < count; pass++) {
        for (uint32_t i = 0; i < count; i++)
            if (polygons[list[i]].island == MV_ISLAND_NONE)
                mv_abf_quad_fill(mesh, polygons, adjacency, list[i], island);
        clear_marks(polygons, list, count);
        if (!solve_region(mesh, polygons, corner_angles, adjacency, list, count, fill_corners,
                          angles.get(), ratios.get())) {
            result = 0;
            break;
        }
        mv_abf_stress_measure(mesh, polygons, adjacency, edge_stress, ratios.get(),
                              corner_lengths, list, count);
        result = mv_abf_group_layout(mesh, polygons, adjacency, angles.get(), ratios.get(),
                                     edge_stress, corner_lengths, list, count);
    }
    if (result != 1) {
        set_island(polygons, list, count, MV_ISLAND_NONE);
        return 1;
    }
    set_island(polygons, list, count, island);
    return 0;
}
