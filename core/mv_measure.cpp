// The measures every stage reads instead of recomputing geometry: edge
// lengths with the quad diagonals, polygon areas, unit polygon normals and
// corner angles, all in the import's normalised frame. Each is made once per
// run; the normals are also taken of smoothed copies of the positions.
#include "mv_internal.h"

#include <cmath>

namespace {

inline double distance3(const double* a, const double* b)
{
    double d[3];
    mv_sub3(d, a, b);
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
inline void add_cross3(double* out, const double* a, const double* b)
{
    out[0] += a[1] * b[2] - a[2] * b[1];
    out[1] += a[2] * b[0] - a[0] * b[2];
    out[2] += a[0] * b[1] - a[1] * b[0];
}

} // namespace

double* mv_corner_lengths(const MvMesh* mesh)
{
    const uint32_t q = mesh->quad_corners;
    const uint64_t total = mv_corner_total(mesh);
    // Room behind the diagonals for the temporary triangles of hole filling.
    CScratch<double> lengths(3 * (uint64_t)q + 2 * (uint64_t)mesh->triangle_corners);
    for (uint64_t c = 0; c < total; c++)
        lengths[c] = distance3(mv_corner_position(mesh, (uint32_t)c),
                               mv_corner_position(mesh, mv_corner_next(mesh, (uint32_t)c)));
    for (uint64_t c = total; c < lengths.size(); c++)
        lengths[c] = 0;
    for (uint32_t k = 0; k < q; k += 4) {
        lengths[total + k] = distance3(mv_corner_position(mesh, k), mv_corner_position(mesh, k + 2));
        lengths[total + k + 1] =
            distance3(mv_corner_position(mesh, k + 1), mv_corner_position(mesh, k + 3));
    }
    return lengths.release();
}

// Half the base times the distance of c from the line through a and b. A
// zero base is a triangle without area; dividing by it would give NaN.
double mv_triangle_area(const double a[3], const double b[3], double base, const double c[3])
{
    if (base == 0)
        return 0;
    double d[3], w[3];
    mv_sub3(d, b, a);
    for (int k = 0; k < 3; k++)
        d[k] /= base;
    mv_sub3(w, c, a);
    double along = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
    for (int k = 0; k < 3; k++)
        w[k] -= d[k] * along;
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * base * 0.5;
}

// A quad is measured as the two triangles on either side of its 0-2
// diagonal, each from its side at corner 0.
double* mv_polygon_areas(const MvMesh* mesh, const double* corner_lengths)
{
    const uint32_t count = mv_polygon_count(mesh);
    CScratch<double> areas(2 * (uint64_t)count);
    for (uint32_t p = 0; p < count; p++) {
        uint32_t k = mv_polygon_first_corner(mesh, p);
        const double* p0 = mv_corner_position(mesh, k);
        const double* p1 = mv_corner_position(mesh, k + 1);
        const double* p2 = mv_corner_position(mesh, k + 2);
        double area = mv_triangle_area(p0, p1, corner_lengths[k], p2);
        if (mv_polygon_is_quad(mesh, p))
            area += mv_triangle_area(p0, mv_corner_position(mesh, k + 3), corner_lengths[k + 3], p2);
        areas[p] = area;
    }
    for (uint64_t p = count; p < areas.size(); p++)
        areas[p] = 0;
    return areas.release();
}

// The core's normals point away from a viewer who sees the corners run
// counter-clockwise. A quad sums the cross products at all four corners, so a
// bent quad gets the mean of its two possible splits.
double* mv_polygon_normals(const MvMesh* mesh, const double* vertices)
{
    const uint32_t count = mv_polygon_count(mesh);
    CScratch<double> normals(6 * (uint64_t)count);
    for (uint32_t p = 0; p < count; p++) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t m = mv_polygon_corner_count(mesh, p);
        const double* pos[4];
        for (uint32_t i = 0; i < m; i++)
            pos[i] = &vertices[3 * (uint64_t)mesh->corner_vertex[first + i]];
        double n[3] = {0, 0, 0};
        double a[3], b[3];
        if (m == 3) {
            mv_sub3(a, pos[2], pos[0]);
            mv_sub3(b, pos[1], pos[0]);
            add_cross3(n, a, b);
        } else {
            for (uint32_t i = 0; i < 4; i++) {
                mv_sub3(a, pos[(i + 3) % 4], pos[i]);
                mv_sub3(b, pos[(i + 1) % 4], pos[i]);
                add_cross3(n, a, b);
            }
        }
        double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double* out = &normals[3 * (uint64_t)p];
        if (length == 0) {
            out[0] = 1;
            out[1] = 0;
            out[2] = 0;
        } else {
            out[0] = n[0] / length;
            out[1] = n[1] / length;
            out[2] = n[2] / length;
        }
    }
    for (uint64_t i = 3 * (uint64_t)count; i < normals.size(); i++)
        normals[i] = 0;
    return normals.release();
}

// A triangle's third angle is what its first two leave of a half turn, so
// its three angles always sum to the same constant.
double* mv_corner_angles(const MvMesh* mesh)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    CScratch<double> angles(total);
    for (uint32_t c = 0; c < q; c++)
        angles[c] = mv_corner_angle(mesh, c);
    for (uint32_t c = q; c + 2 < total; c += 3) {
        angles[c] = mv_corner_angle(mesh, c);
        angles[c + 1] = mv_corner_angle(mesh, c + 1);
        angles[c + 2] = 3.141592653 - (angles[c] + angles[c + 1]);
    }
    return angles.release();
}
