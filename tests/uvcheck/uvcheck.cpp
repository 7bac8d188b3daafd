// UV-quality checker. Exact figures come from geometric tests on the
// faces' triangles and on the islands' border edges, found through a
// bucket grid; the overlap estimates come from point sampling on a raster
// per tile with a fill rule, so that two faces sharing an edge never both
// own a sample on it.
//
// A face is cut into triangles along diagonals that run inside its UV
// outline (ear clipping, first corner first, so that a convex face keeps the
// fan from its first corner). A concave face, such as a bent quad that the
// unwrapper split along its other diagonal, then covers nothing twice; a face
// whose outline crosses itself has no such cut, and the fan that remains
// overlaps itself.
#include "tests/uvcheck/uvcheck.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

struct Box {
    double x0, y0, x1, y1;
};

struct Triangle {
    uint32_t island;
    double p[6];
};

struct Segment {
    uint32_t island;
    double p[4];
};

// A triangle is flat when its area is at most this share of its longest
// edge squared.
constexpr double kFlat = 1e-10;

struct IslandInfo {
    int32_t tile;
    double box[4]; // u0, v0, u1, v1
    double uv_area;
    double area3d;
    bool self_overlap;
};

// Union-find over faces.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void join(std::vector<uint32_t>& parent, uint32_t a, uint32_t b)
{
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a != b)
        parent[a < b ? b : a] = a < b ? a : b;
}

double orient(const double* a, const double* b, const double* c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double point_segment_distance(const double* p, const double* a, const double* b)
{
    double dx = b[0] - a[0], dy = b[1] - a[1];
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    double ex = a[0] + t * dx - p[0], ey = a[1] + t * dy - p[1];
    return std::sqrt(ex * ex + ey * ey);
}

bool segments_cross(const double* a, const double* b, const double* c, const double* d)
{
    double o1 = orient(a, b, c), o2 = orient(a, b, d);
    double o3 = orient(c, d, a), o4 = orient(c, d, b);
    return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

double segment_distance(const double* s, const double* t)
{
    if (segments_cross(s, s + 2, t, t + 2))
        return 0.0;
    double d = point_segment_distance(s, t, t + 2);
    d = std::min(d, point_segment_distance(s + 2, t, t + 2));
    d = std::min(d, point_segment_distance(t, s, s + 2));
    return std::min(d, point_segment_distance(t + 2, s, s + 2));
}

// Separating axes of two triangles; touching (no positive depth on some axis)
// counts as apart, so faces sharing an edge or a corner never overlap.
bool triangles_overlap(const double* a, const double* b)
{
    bool tested = false;
    const double* tri[2] = {a, b};
    for (const double* t : tri) {
        for (int e = 0; e < 3; e++) {
            const double* p = t + 2 * e;
            const double* q = t + 2 * ((e + 1) % 3);
            double nx = p[1] - q[1], ny = q[0] - p[0];
            double len = std::sqrt(nx * nx + ny * ny);
            if (len == 0.0)
                continue;
            tested = true;
            double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
            for (int k = 0; k < 3; k++) {
                double pa = a[2 * k] * nx + a[2 * k + 1] * ny;
                double pb = b[2 * k] * nx + b[2 * k + 1] * ny;
                a0 = std::min(a0, pa);
                a1 = std::max(a1, pa);
                b0 = std::min(b0, pb);
                b1 = std::max(b1, pb);
            }
            if (std::min(a1, b1) - std::max(a0, b0) <= 1e-12 * len)
                return false;
        }
    }
    return tested;
}

// Items in the cells their boxes touch. A pair is visited once, in the
// lowest cell both boxes touch.
struct BucketGrid {
    double x0 = 0, y0 = 0, cell = 1;
    uint32_t nx = 1, ny = 1;
    std::vector<uint32_t> start, items;
    std::vector<uint32_t> cx0, cy0, cx1, cy1;
};

uint32_t cell_of(double v, double origin, double cell, uint32_t n)
{
    double c = std::floor((v - origin) / cell);
    if (!(c >= 0.0))
        return 0;
    return c >= (double)n ? n - 1 : (uint32_t)c;
}

BucketGrid grid_build(const std::vector<Box>& boxes)
{
    BucketGrid g;
    if (boxes.empty())
        return g;
    Box all = {1e300, 1e300, -1e300, -1e300};
    double size = 0.0;
    for (const Box& b : boxes) {
        all.x0 = std::min(all.x0, b.x0);
        all.y0 = std::min(all.y0, b.y0);
        all.x1 = std::max(all.x1, b.x1);
        all.y1 = std::max(all.y1, b.y1);
        size += std::max(b.x1 - b.x0, b.y1 - b.y0);
    }
    double w = all.x1 - all.x0, h = all.y1 - all.y0;
    g.cell = std::max(2.0 * size / (double)boxes.size(), 1e-9);
    g.cell = std::max(g.cell, std::max(w, h) / 2048.0);
    g.x0 = all.x0;
    g.y0 = all.y0;
    g.nx = (uint32_t)std::min(2048.0, std::floor(w / g.cell) + 1);
    g.ny = (uint32_t)std::min(2048.0, std::floor(h / g.cell) + 1);
    size_t n = boxes.size();
    g.cx0.resize(n);
    g.cy0.resize(n);
    g.cx1.resize(n);
    g.cy1.resize(n);
    g.start.assign((size_t)g.nx * g.ny + 1, 0);
    for (size_t i = 0; i < n; i++) {
        g.cx0[i] = cell_of(boxes[i].x0, g.x0, g.cell, g.nx);
        g.cy0[i] = cell_of(boxes[i].y0, g.y0, g.cell, g.ny);
        g.cx1[i] = cell_of(boxes[i].x1, g.x0, g.cell, g.nx);
        g.cy1[i] = cell_of(boxes[i].y1, g.y0, g.cell, g.ny);
        for (uint32_t y = g.cy0[i]; y <= g.cy1[i]; y++)
            for (uint32_t x = g.cx0[i]; x <= g.cx1[i]; x++)
                g.start[(size_t)y * g.nx + x + 1]++;
    }
    for (size_t c = 0; c + 1 < g.start.size(); c++)
        g.start[c + 1] += g.start[c];
    g.items.resize(g.start.back());
    std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
    for (size_t i = 0; i < n; i++)
        for (uint32_t y = g.cy0[i]; y <= g.cy1[i]; y++)
            for (uint32_t x = g.cx0[i]; x <= g.cx1[i]; x++)
                g.items[fill[(size_t)y * g.nx + x]++] = (uint32_t)i;
    return g;
}

template <typename Visit>
void grid_pairs(const BucketGrid& g, Visit visit)
{
    if (g.start.empty())
        return;
    for (uint32_t y = 0; y < g.ny; y++)
        for (uint32_t x = 0; x < g.nx; x++) {
            size_t c = (size_t)y * g.nx + x;
            for (uint32_t i = g.start[c]; i < g.start[c + 1]; i++)
                for (uint32_t j = i + 1; j < g.start[c + 1]; j++) {
                    uint32_t a = g.items[i], b = g.items[j];
                    if (std::max(g.cx0[a], g.cx0[b]) == x && std::max(g.cy0[a], g.cy0[b]) == y)
                        visit(a, b);
                }
        }
}

// Whether a triangle wound counter-clockwise owns the samples lying exactly
// on its edge p -> q; of two faces sharing the edge exactly one does.
bool edge_owns(const double* p, const double* q)
{
    double dy = q[1] - p[1];
    return dy < 0.0 || (dy == 0.0 && q[0] - p[0] > 0.0);
}

// orient(p, q, x), computed from the edge's lower end whichever way it
// runs, so that the two faces of a shared edge get one value of opposite
// signs and the fill rule decides every sample on it.
double edge_side(const double* p, const double* q, const double* x)
{
    bool lower = p[0] < q[0] || (p[0] == q[0] && p[1] < q[1]);
    return lower ? orient(p, q, x) : -orient(q, p, x);
}

// Samples of one tile: which island first covered each, and whether two
// islands (1) or one island twice (2) did.
void raster_tile(const std::vector<Triangle>& triangles, const std::vector<uint32_t>& list,
                 int32_t tile, uint32_t n, double* overlap, double* self_overlap)
{
    std::vector<uint32_t> owner((size_t)n * n, UV_CHECK_NONE);
    std::vector<uint8_t> flags((size_t)n * n, 0);
    for (uint32_t t : list) {
        const Triangle& tri = triangles[t];
        double a[2] = {tri.p[0], tri.p[1]}, b[2] = {tri.p[2], tri.p[3]},
               c[2] = {tri.p[4], tri.p[5]};
        double area = orient(a, b, c);
        if (area == 0.0)
            continue;
        if (area < 0.0)
            std::swap(b, c);
        bool own_ab = edge_owns(a, b), own_bc = edge_owns(b, c), own_ca = edge_owns(c, a);
        double u0 = std::min({a[0], b[0], c[0]}) - tile, u1 = std::max({a[0], b[0], c[0]}) - tile;
        double v0 = std::min({a[1], b[1], c[1]}), v1 = std::max({a[1], b[1], c[1]});
        double lo_i = std::max(0.0, std::ceil(u0 * n - 0.5)), hi_i = std::min(n - 1.0, std::floor(u1 * n - 0.5));
        double lo_j = std::max(0.0, std::ceil(v0 * n - 0.5)), hi_j = std::min(n - 1.0, std::floor(v1 * n - 0.5));
        for (double jj = lo_j; jj <= hi_j; jj++)
            for (double ii = lo_i; ii <= hi_i; ii++) {
                double p[2] = {tile + (ii + 0.5) / n, (jj + 0.5) / n};
                double e0 = edge_side(a, b, p), e1 = edge_side(b, c, p), e2 = edge_side(c, a, p);
                if (e0 < 0 || e1 < 0 || e2 < 0)
                    continue;
                if ((e0 == 0 && !own_ab) || (e1 == 0 && !own_bc) || (e2 == 0 && !own_ca))
                    continue;
                size_t s = (size_t)jj * n + (size_t)ii;
                if (owner[s] == UV_CHECK_NONE)
                    owner[s] = tri.island;
                else
                    flags[s] |= owner[s] == tri.island ? 2 : 1;
            }
    }
    uint64_t many = 0, twice = 0;
    for (uint8_t f : flags) {
        many += (f & 1) != 0;
        twice += (f & 2) != 0;
    }
    double cells = (double)n * n;
    *overlap = (double)many / cells;
    *self_overlap = (double)twice / cells;
}

// Faces that can be measured: three corners or more, indices in range and
// finite UVs.
std::vector<uint8_t> usable_faces(const UvCheckMesh& mesh)
{
    size_t faces = mesh.face_start.empty() ? 0 : mesh.face_start.size() - 1;
    std::vector<uint8_t> ok(faces, 0);
    size_t uv_count = mesh.uvs.size() / 2, vertex_count = mesh.positions.size() / 3;
    for (size_t f = 0; f < faces; f++) {
        uint32_t s = mesh.face_start[f], e = mesh.face_start[f + 1];
        if (e < s + 3 || e > mesh.corner_uv.size() || e > mesh.corner_vertex.size())
            continue;
        bool good = true;
        for (uint32_t c = s; c < e && good; c++) {
            uint32_t t = mesh.corner_uv[c], v = mesh.corner_vertex[c];
            good = t < uv_count && std::isfinite(mesh.uvs[2 * t]) &&
                   std::isfinite(mesh.uvs[2 * t + 1]) && (v == UV_CHECK_NONE || v < vertex_count);
        }
        if (good && !mesh.face_island.empty())
            good = f < mesh.face_island.size();
        ok[f] = good;
    }
    return ok;
}

struct EdgeKey {
    uint64_t key;
    uint32_t corner;
    uint32_t face;
};

// Per position index the first index of a vertex at the same place, so that
// faces of a mesh written with repeated vertices (patches left unwelded,
// split normals) join where their UVs agree. Places compare by their bits,
// with -0 taken as 0, so that a NaN is only ever at its own place.
std::vector<uint32_t> position_places(const UvCheckMesh& mesh)
{
    size_t count = mesh.positions.size() / 3;
    std::vector<std::array<uint64_t, 3>> bits(count);
    for (size_t v = 0; v < count; v++)
        for (int k = 0; k < 3; k++) {
            double x = mesh.positions[3 * v + k];
            if (x == 0.0)
                x = 0.0;
            std::memcpy(&bits[v][k], &x, sizeof x);
        }
    std::vector<uint32_t> order(count);
    for (size_t v = 0; v < count; v++)
        order[v] = (uint32_t)v;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return bits[a] < bits[b]; });
    std::vector<uint32_t> place(count);
    for (size_t i = 0; i < count; i++) {
        bool nan = false;
        for (int k = 0; k < 3; k++)
            nan = nan || std::isnan(mesh.positions[3 * (size_t)order[i] + k]);
        place[order[i]] = i > 0 && !nan && bits[order[i]] == bits[order[i - 1]]
                              ? place[order[i - 1]]
                              : order[i];
    }
    return place;
}

// Joins faces across edges whose ends carry equal UVs on both sides; marks
// such edges as inner (per corner: the edge from the corner to the next).
void join_faces(const UvCheckMesh& mesh, const std::vector<uint8_t>& ok,
                std::vector<uint32_t>& parent, std::vector<uint8_t>& inner)
{
    const std::vector<uint32_t> place = position_places(mesh);
    std::vector<EdgeKey> edges;
    size_t faces = ok.size();
    for (size_t f = 0; f < faces; f++) {
        if (!ok[f])
            continue;
        uint32_t s = mesh.face_start[f], e = mesh.face_start[f + 1];
        for (uint32_t c = s; c < e; c++) {
            uint32_t d = c + 1 < e ? c + 1 : s;
            uint64_t a, b, kind;
            if (mesh.corner_vertex[c] != UV_CHECK_NONE && mesh.corner_vertex[d] != UV_CHECK_NONE) {
                a = place[mesh.corner_vertex[c]];
                b = place[mesh.corner_vertex[d]];
                kind = 0;
            } else {
                a = mesh.corner_uv[c];
                b = mesh.corner_uv[d];
                kind = 1;
            }
            if (a > b)
                std::swap(a, b);
            // 31 bits per index and one for the kind keep keys apart.
            edges.push_back({(kind << 63) | ((a & 0x7FFFFFFFull) << 31) | (b & 0x7FFFFFFFull),
                             c, (uint32_t)f});
        }
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const EdgeKey& x, const EdgeKey& y) { return x.key < y.key; });
    auto uv_at = [&](uint32_t corner) { return &mesh.uvs[2 * (size_t)mesh.corner_uv[corner]]; };
    auto next_of = [&](uint32_t corner, uint32_t face) {
        return corner + 1 < mesh.face_start[face + 1] ? corner + 1 : mesh.face_start[face];
    };
    auto same = [](const double* p, const double* q) {
        return std::fabs(p[0] - q[0]) <= 1e-9 && std::fabs(p[1] - q[1]) <= 1e-9;
    };
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j].key == edges[i].key)
            j++;
        for (size_t x = i; x < j; x++)
            for (size_t y = x + 1; y < j; y++) {
                const EdgeKey& p = edges[x];
                const EdgeKey& q = edges[y];
                if (p.face == q.face)
                    continue;
                if (!mesh.face_island.empty() &&
                    mesh.face_island[p.face] != mesh.face_island[q.face])
                    continue;
                uint32_t p1 = next_of(p.corner, p.face), q1 = next_of(q.corner, q.face);
                bool by_position = (p.key >> 63) == 0;
                // Match the ends by place (or texture vertex index).
                auto id = [&](uint32_t corner) {
                    return by_position ? place[mesh.corner_vertex[corner]] : mesh.corner_uv[corner];
                };
                bool straight = id(p.corner) == id(q.corner);
                uint32_t qa = straight ? q.corner : q1, qb = straight ? q1 : q.corner;
                if (same(uv_at(p.corner), uv_at(qa)) && same(uv_at(p1), uv_at(qb))) {
                    join(parent, p.face, q.face);
                    inner[p.corner] = 1;
                    inner[q.corner] = 1;
                }
            }
        i = j;
    }
}

double polygon_uv_area(const UvCheckMesh& mesh, uint32_t s, uint32_t e)
{
    double area = 0.0;
    for (uint32_t c = s; c < e; c++) {
        const double* p = &mesh.uvs[2 * (size_t)mesh.corner_uv[c]];
        const double* q = &mesh.uvs[2 * (size_t)mesh.corner_uv[c + 1 < e ? c + 1 : s]];
        area += p[0] * q[1] - q[0] * p[1];
    }
    return 0.5 * area;
}

double polygon_area3d(const UvCheckMesh& mesh, uint32_t s, uint32_t e)
{
    double area = 0.0;
    const double* o = &mesh.positions[3 * (size_t)mesh.corner_vertex[s]];
    for (uint32_t c = s + 1; c + 1 < e; c++) {
        const double* p = &mesh.positions[3 * (size_t)mesh.corner_vertex[c]];
        const double* q = &mesh.positions[3 * (size_t)mesh.corner_vertex[c + 1]];
        double a[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        double b[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
        double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2],
               z = a[0] * b[1] - a[1] * b[0];
        area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return area;
}

// The corners of a face's triangles, three per triangle, appended to out.
// Ears are cut first corner first: an ear is a corner whose triangle with
// its two neighbours turns the way the whole face turns (or not at all) and
// holds no other corner of the face strictly inside. A convex face gives the
// fan from its first corner; a face with no ear left (its outline crosses
// itself) gives the fan of what remains.
void face_triangles(const UvCheckMesh& mesh, uint32_t s, uint32_t e, std::vector<uint32_t>& out)
{
    auto uv = [&](uint32_t c) { return &mesh.uvs[2 * (size_t)mesh.corner_uv[c]]; };
    std::vector<uint32_t> ring;
    for (uint32_t c = s; c < e; c++)
        ring.push_back(c);
    const double sign = polygon_uv_area(mesh, s, e) < 0.0 ? -1.0 : 1.0;
    size_t at = 1;
    while (ring.size() > 3) {
        const size_t n = ring.size();
        bool cut = false;
        for (size_t k = 0; k < n && !cut; k++) {
            size_t i = (at + k) % n;
            const uint32_t a = ring[(i + n - 1) % n], b = ring[i], c = ring[(i + 1) % n];
            if (sign * orient(uv(a), uv(b), uv(c)) < 0.0)
                continue;
            bool blocked = false;
            for (size_t j = 0; j < n && !blocked; j++) {
                const uint32_t p = ring[j];
                if (p == a || p == b || p == c)
                    continue;
                blocked = sign * orient(uv(a), uv(b), uv(p)) > 0.0 &&
                          sign * orient(uv(b), uv(c), uv(p)) > 0.0 &&
                          sign * orient(uv(c), uv(a), uv(p)) > 0.0;
            }
            if (blocked)
                continue;
            out.insert(out.end(), {a, b, c});
            ring.erase(ring.begin() + (std::ptrdiff_t)i);
            // The corner before the cut may have become an ear.
            at = i > 1 ? i - 1 : 1;
            cut = true;
        }
        if (!cut)
            break;
    }
    for (size_t i = 1; i + 1 < ring.size(); i++)
        out.insert(out.end(), {ring[0], ring[i], ring[i + 1]});
}

// Whether a face has no area in 3D: its corners on one line or one point.
// Such a face is never seen on the surface, so no texel of it can bleed.
bool face_flat_3d(const UvCheckMesh& mesh, uint32_t s, uint32_t e)
{
    double longest = 0.0;
    for (uint32_t a = s; a < e; a++)
        for (uint32_t b = a + 1; b < e; b++) {
            const double* p = &mesh.positions[3 * (size_t)mesh.corner_vertex[a]];
            const double* q = &mesh.positions[3 * (size_t)mesh.corner_vertex[b]];
            double l2 = 0.0;
            for (int k = 0; k < 3; k++)
                l2 += (q[k] - p[k]) * (q[k] - p[k]);
            longest = std::max(longest, l2);
        }
    return polygon_area3d(mesh, s, e) <= kFlat * longest;
}

// Sums for the stretch and angle figures of a set of triangles.
struct Distortion {
    double l2_area = 0.0;  // sum of squared L2 stretch times 3D area
    double area3d = 0.0;
    double area_uv = 0.0;
    double worst_l2 = 0.0; // before the scale to isometric
    uint32_t crushed = 0;
    double angle_sum = 0.0;
    double angle_max = 0.0;
    uint64_t angles = 0;
};

double corner_angle(const double* o, const double* a, const double* b, int dims)
{
    double u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    for (int k = 0; k < dims; k++) {
        u[k] = a[k] - o[k];
        v[k] = b[k] - o[k];
    }
    double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2],
           cz = u[0] * v[1] - u[1] * v[0];
    double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

// The square of a triangle's longest edge. A triangle whose area is a
// vanishing share of it is flat: one angle is 180 degrees and the others 0,
// or all three corners meet.
double longest_edge2(const double* a, const double* b, const double* c, int dims)
{
    const double* ends[3][2] = {{a, b}, {b, c}, {c, a}};
    double most = 0.0;
    for (const auto& e : ends) {
        double l2 = 0.0;
        for (int k = 0; k < dims; k++)
            l2 += (e[1][k] - e[0][k]) * (e[1][k] - e[0][k]);
        most = std::max(most, l2);
    }
    return most;
}

// One triangle with 3D corners q and UV corners p. Stretch after Sander,
// Snyder, Gortler and Hoppe 2001: the partial derivatives Ss, St of the map
// from UV to 3D give a = Ss.Ss, c = St.St and L2 = sqrt((a + c) / 2).
void add_triangle(Distortion* d, const double* q0, const double* q1, const double* q2,
                  const double* p0, const double* p1, const double* p2)
{
    const double* q[3] = {q0, q1, q2};
    const double* p[3] = {p0, p1, p2};
    constexpr double kDegrees = 57.29577951308232;
    for (int k = 0; k < 3; k++) {
        double a3 = corner_angle(q[k], q[(k + 1) % 3], q[(k + 2) % 3], 3);
        double a2 = corner_angle(p[k], p[(k + 1) % 3], p[(k + 2) % 3], 2);
        double e = std::fabs(a3 - a2) * kDegrees;
        d->angle_sum += e;
        d->angle_max = std::max(d->angle_max, e);
        d->angles++;
    }
    double s1 = p1[0] - p0[0], t1 = p1[1] - p0[1], s2 = p2[0] - p0[0], t2 = p2[1] - p0[1];
    double twice_uv = s1 * t2 - s2 * t1;
    double x = (q1[1] - q0[1]) * (q2[2] - q0[2]) - (q1[2] - q0[2]) * (q2[1] - q0[1]);
    double y = (q1[2] - q0[2]) * (q2[0] - q0[0]) - (q1[0] - q0[0]) * (q2[2] - q0[2]);
    double z = (q1[0] - q0[0]) * (q2[1] - q0[1]) - (q1[1] - q0[1]) * (q2[0] - q0[0]);
    double area3d = 0.5 * std::sqrt(x * x + y * y + z * z);
    // A crushed triangle is flat in UV but not in 3D: its texels are lost.
    // One that is flat in 3D too is the input's own fault.
    bool flat_uv = 0.5 * std::fabs(twice_uv) <= kFlat * longest_edge2(p0, p1, p2, 2);
    bool flat_3d = area3d <= kFlat * longest_edge2(q0, q1, q2, 3);
    d->crushed += flat_uv && !flat_3d;
    if (twice_uv == 0.0 || !std::isfinite(twice_uv))
        return;
    double ss[3], st[3];
    for (int k = 0; k < 3; k++) {
        ss[k] = (q0[k] * (p1[1] - p2[1]) + q1[k] * (p2[1] - p0[1]) + q2[k] * (p0[1] - p1[1])) /
                twice_uv;
        st[k] = (q0[k] * (p2[0] - p1[0]) + q1[k] * (p0[0] - p2[0]) + q2[k] * (p1[0] - p0[0])) /
                twice_uv;
    }
    double a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
    double c = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    double l2 = std::sqrt(0.5 * (a + c));
    d->l2_area += l2 * l2 * area3d;
    d->area3d += area3d;
    d->area_uv += 0.5 * std::fabs(twice_uv);
    if (area3d > 0.0)
        d->worst_l2 = std::max(d->worst_l2, l2);
}

// The figures of the sums: stretch scaled by sqrt(UV area / 3D area), so
// that one overall scale of the layout does not count.
void distortion_figures(const Distortion& d, UvCheckTile* tile)
{
    double scale = d.area3d > 0.0 ? std::sqrt(d.area_uv / d.area3d) : 0.0;
    tile->l2_stretch = d.area3d > 0.0 ? std::sqrt(d.l2_area / d.area3d) * scale : 0.0;
    tile->worst_l2_stretch = d.worst_l2 * scale;
    tile->crushed_triangles = d.crushed;
    tile->angle_error_mean = d.angles ? d.angle_sum / (double)d.angles : 0.0;
    tile->angle_error_max = d.angle_max;
}

} // namespace

bool uv_check_load_obj(const char* path, UvCheckMesh* out)
{
    *out = UvCheckMesh();
    std::ifstream file(path);
    if (!file)
        return false;
    out->face_start.push_back(0);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string tag;
        if (!(in >> tag))
            continue;
        if (tag == "v") {
            double x = 0, y = 0, z = 0;
            in >> x >> y >> z;
            out->positions.insert(out->positions.end(), {x, y, z});
        } else if (tag == "vt") {
            double u = 0, v = 0;
            in >> u >> v;
            out->uvs.insert(out->uvs.end(), {u, v});
        } else if (tag == "f") {
            std::string token;
            while (in >> token) {
                long index[2] = {0, 0};
                size_t field = 0, pos = 0;
                while (field < 2 && pos <= token.size()) {
                    size_t slash = token.find('/', pos);
                    std::string part = token.substr(pos, slash == std::string::npos
                                                             ? std::string::npos
                                                             : slash - pos);
                    if (!part.empty()) {
                        char* end = nullptr;
                        index[field] = std::strtol(part.c_str(), &end, 10);
                        if (end == part.c_str() || *end != '\0')
                            return false;
                    }
                    if (slash == std::string::npos)
                        break;
                    pos = slash + 1;
                    field++;
                }
                long counts[2] = {(long)(out->positions.size() / 3), (long)(out->uvs.size() / 2)};
                uint32_t resolved[2];
                for (int k = 0; k < 2; k++) {
                    long i = index[k] < 0 ? counts[k] + index[k] : index[k] - 1;
                    resolved[k] = index[k] == 0 || i < 0 || i > 0x7FFFFFFE ? UV_CHECK_NONE
                                                                          : (uint32_t)i;
                }
                out->corner_vertex.push_back(resolved[0]);
                out->corner_uv.push_back(resolved[1]);
            }
            out->face_start.push_back((uint32_t)out->corner_uv.size());
        }
    }
    return true;
}

UvCheckReport uv_check(const UvCheckMesh& mesh, const UvCheckOptions& options)
{
    UvCheckReport report = {};
    std::vector<uint8_t> ok = usable_faces(mesh);
    size_t faces = ok.size();
    for (uint8_t f : ok)
        report.skipped_faces += !f;

    // Islands.
    std::vector<uint32_t> parent(faces);
    for (size_t f = 0; f < faces; f++)
        parent[f] = (uint32_t)f;
    std::vector<uint8_t> inner(mesh.corner_uv.size(), 0);
    join_faces(mesh, ok, parent, inner);
    std::vector<uint32_t> chart_parent = parent; // the UVs' own islands
    if (!mesh.face_island.empty()) {
        // The caller's ids decide; faces of one id are joined even when apart.
        std::vector<std::pair<uint32_t, uint32_t>> by_id;
        for (size_t f = 0; f < faces; f++)
            if (ok[f])
                by_id.push_back({mesh.face_island[f], (uint32_t)f});
        std::stable_sort(by_id.begin(), by_id.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 1; i < by_id.size(); i++)
            if (by_id[i].first == by_id[i - 1].first)
                join(parent, by_id[i].second, by_id[i - 1].second);
    }
    std::vector<uint32_t> island_of(faces, UV_CHECK_NONE), root_island(faces, UV_CHECK_NONE);
    std::vector<IslandInfo> islands;
    for (size_t f = 0; f < faces; f++) {
        if (!ok[f])
            continue;
        uint32_t r = find_root(parent, (uint32_t)f);
        if (root_island[r] == UV_CHECK_NONE) {
            root_island[r] = (uint32_t)islands.size();
            islands.push_back({0, {1e300, 1e300, -1e300, -1e300}, 0.0, 0.0, false});
        }
        island_of[f] = root_island[r];
    }
    report.islands = (uint32_t)islands.size();

    bool have_positions = !mesh.positions.empty();
    for (size_t f = 0; f < faces; f++) {
        if (!ok[f])
            continue;
        IslandInfo& isl = islands[island_of[f]];
        uint32_t s = mesh.face_start[f], e = mesh.face_start[f + 1];
        for (uint32_t c = s; c < e; c++) {
            const double* uv = &mesh.uvs[2 * (size_t)mesh.corner_uv[c]];
            isl.box[0] = std::min(isl.box[0], uv[0]);
            isl.box[1] = std::min(isl.box[1], uv[1]);
            isl.box[2] = std::max(isl.box[2], uv[0]);
            isl.box[3] = std::max(isl.box[3], uv[1]);
            have_positions = have_positions && mesh.corner_vertex[c] != UV_CHECK_NONE;
        }
        isl.uv_area += std::fabs(polygon_uv_area(mesh, s, e));
    }
    if (have_positions)
        for (size_t f = 0; f < faces; f++)
            if (ok[f])
                islands[island_of[f]].area3d +=
                    polygon_area3d(mesh, mesh.face_start[f], mesh.face_start[f + 1]);
    for (IslandInfo& isl : islands)
        isl.tile = (int32_t)std::floor(0.5 * (isl.box[0] + isl.box[2]));

    // Tiles in ascending order.
    std::vector<int32_t> tile_numbers;
    for (const IslandInfo& isl : islands)
        tile_numbers.push_back(isl.tile);
    std::sort(tile_numbers.begin(), tile_numbers.end());
    tile_numbers.erase(std::unique(tile_numbers.begin(), tile_numbers.end()), tile_numbers.end());
    const double gap_limit = options.gap_limit_texels;
    for (int32_t t : tile_numbers) {
        UvCheckTile tile = {};
        tile.tile = t;
        tile.min_gap_texels = gap_limit;
        report.tiles.push_back(tile);
    }
    auto tile_of = [&](uint32_t island) -> UvCheckTile& {
        int32_t t = islands[island].tile;
        size_t k = std::lower_bound(tile_numbers.begin(), tile_numbers.end(), t) -
                   tile_numbers.begin();
        return report.tiles[k];
    };

    // Per-face figures, triangles and border edges. Border edges of faces
    // with no area in 3D take no part in the gap.
    std::vector<Triangle> triangles;
    std::vector<Segment> segments;
    std::vector<uint32_t> face_corners, face_first(faces + 1, 0);
    const double tol = options.tolerance;
    for (size_t f = 0; f < faces; f++) {
        face_first[f] = (uint32_t)face_corners.size();
        if (!ok[f])
            continue;
        uint32_t isl = island_of[f];
        UvCheckTile& tile = tile_of(isl);
        uint32_t s = mesh.face_start[f], e = mesh.face_start[f + 1];
        tile.faces++;
        double area = polygon_uv_area(mesh, s, e);
        tile.flipped_faces += area < 0.0;
        tile.degenerate_faces += area == 0.0;
        const bool unseen = have_positions && face_flat_3d(mesh, s, e);
        auto uv = [&](uint32_t c) { return &mesh.uvs[2 * (size_t)mesh.corner_uv[c]]; };
        for (uint32_t c = s; c < e; c++) {
            const double* p = uv(c);
            tile.corners++;
            tile.corners_outside += p[0] < tile.tile - tol || p[0] > tile.tile + 1 + tol ||
                                    p[1] < -tol || p[1] > 1 + tol;
            if (!inner[c] && !unseen) {
                const double* q = uv(c + 1 < e ? c + 1 : s);
                segments.push_back({isl, {p[0], p[1], q[0], q[1]}});
            }
        }
        const size_t first = face_corners.size();
        face_triangles(mesh, s, e, face_corners);
        for (size_t t = first; t < face_corners.size(); t += 3) {
            const double *a = uv(face_corners[t]), *b = uv(face_corners[t + 1]),
                         *d = uv(face_corners[t + 2]);
            triangles.push_back({isl, {a[0], a[1], b[0], b[1], d[0], d[1]}});
        }
    }
    face_first[faces] = (uint32_t)face_corners.size();
    for (uint32_t i = 0; i < islands.size(); i++)
        tile_of(i).islands++;

    // Charts, in the tile of their island, and the mirrored ones among them.
    {
        std::vector<double> chart_area(faces, 0.0);
        std::vector<uint8_t> chart_seen(faces, 0);
        for (size_t f = 0; f < faces; f++) {
            if (!ok[f])
                continue;
            uint32_t r = find_root(chart_parent, (uint32_t)f);
            chart_area[r] += polygon_uv_area(mesh, mesh.face_start[f], mesh.face_start[f + 1]);
            if (!chart_seen[r]) {
                chart_seen[r] = 1;
                tile_of(island_of[f]).charts++;
            }
        }
        for (size_t f = 0; f < faces; f++)
            if (ok[f] && find_root(chart_parent, (uint32_t)f) == f && chart_area[f] < 0.0)
                tile_of(island_of[f]).mirrored_charts++;
    }

    // Stretch and angle errors of the triangles against their 3D corners.
    std::vector<Distortion> distortion(report.tiles.size());
    Distortion all_distortion;
    if (have_positions) {
        for (size_t f = 0; f < faces; f++) {
            if (!ok[f])
                continue;
            size_t k = &tile_of(island_of[f]) - report.tiles.data();
            auto uv = [&](uint32_t c) { return &mesh.uvs[2 * (size_t)mesh.corner_uv[c]]; };
            auto xyz = [&](uint32_t c) {
                return &mesh.positions[3 * (size_t)mesh.corner_vertex[c]];
            };
            for (uint32_t t = face_first[f]; t < face_first[f + 1]; t += 3) {
                const uint32_t a = face_corners[t], b = face_corners[t + 1],
                               c = face_corners[t + 2];
                for (Distortion* d : {&distortion[k], &all_distortion})
                    add_triangle(d, xyz(a), xyz(b), xyz(c), uv(a), uv(b), uv(c));
            }
        }
    }
    for (size_t k = 0; k < report.tiles.size(); k++)
        distortion_figures(distortion[k], &report.tiles[k]);

    // Exact overlaps between the interiors of triangles.
    std::vector<Box> boxes;
    for (const Triangle& t : triangles)
        boxes.push_back({std::min({t.p[0], t.p[2], t.p[4]}), std::min({t.p[1], t.p[3], t.p[5]}),
                         std::max({t.p[0], t.p[2], t.p[4]}), std::max({t.p[1], t.p[3], t.p[5]})});
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    {
        BucketGrid grid = grid_build(boxes);
        grid_pairs(grid, [&](uint32_t a, uint32_t b) {
            const Triangle &ta = triangles[a], &tb = triangles[b];
            if (boxes[a].x1 <= boxes[b].x0 || boxes[b].x1 <= boxes[a].x0 ||
                boxes[a].y1 <= boxes[b].y0 || boxes[b].y1 <= boxes[a].y0)
                return;
            if (!triangles_overlap(ta.p, tb.p))
                return;
            if (ta.island == tb.island)
                islands[ta.island].self_overlap = true;
            else
                pairs.push_back({std::min(ta.island, tb.island), std::max(ta.island, tb.island)});
        });
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // Islands that overlap are no distance apart, whatever their outlines say.
    for (const auto& p : pairs) {
        tile_of(p.first).overlapping_pairs++;
        tile_of(p.first).min_gap_texels = 0.0;
        tile_of(p.second).min_gap_texels = 0.0;
    }
    for (uint32_t i = 0; i < islands.size(); i++)
        tile_of(i).self_overlapping_islands += islands[i].self_overlap;

    // Border edges of two islands: crossings and the smallest gap. Boxes grow
    // by half the gap limit, so every pair closer than the limit shares a cell.
    if (options.resolution > 0) {
        double reach = 0.5 * gap_limit / options.resolution;
        boxes.clear();
        for (const Segment& s : segments)
            boxes.push_back({std::min(s.p[0], s.p[2]) - reach, std::min(s.p[1], s.p[3]) - reach,
                             std::max(s.p[0], s.p[2]) + reach, std::max(s.p[1], s.p[3]) + reach});
        BucketGrid grid = grid_build(boxes);
        grid_pairs(grid, [&](uint32_t a, uint32_t b) {
            const Segment &sa = segments[a], &sb = segments[b];
            if (sa.island == sb.island)
                return;
            if (boxes[a].x1 < boxes[b].x0 || boxes[b].x1 < boxes[a].x0 ||
                boxes[a].y1 < boxes[b].y0 || boxes[b].y1 < boxes[a].y0)
                return;
            if (segments_cross(sa.p, sa.p + 2, sb.p, sb.p + 2))
                tile_of(std::min(sa.island, sb.island)).crossing_edges++;
            double texels = segment_distance(sa.p, sb.p) * options.resolution;
            for (uint32_t isl : {sa.island, sb.island}) {
                UvCheckTile& tile = tile_of(isl);
                tile.min_gap_texels = std::min(tile.min_gap_texels, texels);
            }
        });
    }

    // Raster estimates, efficiency and texel density per tile.
    for (UvCheckTile& tile : report.tiles) {
        std::vector<uint32_t> list;
        for (uint32_t t = 0; t < triangles.size(); t++)
            if (islands[triangles[t].island].tile == tile.tile)
                list.push_back(t);
        if (options.raster > 0)
            raster_tile(triangles, list, tile.tile, options.raster, &tile.overlap_estimate,
                        &tile.self_overlap_estimate);
        double box[4] = {1e300, 1e300, -1e300, -1e300}, area = 0.0;
        double dmin = 1e300, dmax = 0.0;
        for (const IslandInfo& isl : islands) {
            if (isl.tile != tile.tile)
                continue;
            box[0] = std::min(box[0], isl.box[0]);
            box[1] = std::min(box[1], isl.box[1]);
            box[2] = std::max(box[2], isl.box[2]);
            box[3] = std::max(box[3], isl.box[3]);
            area += isl.uv_area;
            if (isl.area3d > 0.0 && isl.uv_area > 0.0) {
                double density = std::sqrt(isl.uv_area / isl.area3d);
                dmin = std::min(dmin, density);
                dmax = std::max(dmax, density);
            }
        }
        double side = std::max(box[2] - box[0], box[3] - box[1]);
        tile.efficiency = side > 0.0 ? area / (side * side) : 0.0;
        tile.density_spread = dmax > 0.0 ? dmax / dmin : 0.0;
    }

    UvCheckTile& total = report.total;
    total.tile = (int32_t)report.tiles.size();
    total.min_gap_texels = gap_limit;
    total.efficiency = report.tiles.empty() ? 0.0 : 1e300;
    for (const UvCheckTile& t : report.tiles) {
        total.islands += t.islands;
        total.faces += t.faces;
        total.corners += t.corners;
        total.corners_outside += t.corners_outside;
        total.overlapping_pairs += t.overlapping_pairs;
        total.crossing_edges += t.crossing_edges;
        total.overlap_estimate += t.overlap_estimate;
        total.self_overlapping_islands += t.self_overlapping_islands;
        total.self_overlap_estimate += t.self_overlap_estimate;
        total.flipped_faces += t.flipped_faces;
        total.degenerate_faces += t.degenerate_faces;
        total.min_gap_texels = std::min(total.min_gap_texels, t.min_gap_texels);
        total.efficiency = std::min(total.efficiency, t.efficiency);
        total.density_spread = std::max(total.density_spread, t.density_spread);
        total.charts += t.charts;
        total.mirrored_charts += t.mirrored_charts;
    }
    distortion_figures(all_distortion, &total);
    return report;
}

void uv_check_print(const UvCheckReport& report, const UvCheckOptions& options, FILE* out)
{
    fprintf(out, "islands %u, skipped faces %u, resolution %u\n", report.islands,
            report.skipped_faces, options.resolution);
    auto line = [&](const char* name, const UvCheckTile& t) {
        fprintf(out,
                "%s islands %u faces %u outside %u/%u overlaps %u (crossing edges %u, est %.6f) "
                "self-overlaps %u (est %.6f) flipped %u degenerate %u crushed %u gap %s%.3f texels "
                "efficiency %.4f density spread %.3f charts %u mirrored %u "
                "L2 stretch %.4f (worst %.4f) angle error %.3f (max %.3f) degrees\n",
                name, t.islands, t.faces, t.corners_outside, t.corners, t.overlapping_pairs,
                t.crossing_edges, t.overlap_estimate, t.self_overlapping_islands,
                t.self_overlap_estimate, t.flipped_faces, t.degenerate_faces, t.crushed_triangles,
                t.min_gap_texels >= options.gap_limit_texels ? ">= " : "", t.min_gap_texels,
                t.efficiency, t.density_spread, t.charts, t.mirrored_charts, t.l2_stretch,
                t.worst_l2_stretch, t.angle_error_mean, t.angle_error_max);
    };
    char name[32];
    for (const UvCheckTile& t : report.tiles) {
        snprintf(name, sizeof name, "tile %d:", t.tile);
        line(name, t);
    }
    line("total:", report.total);
}

namespace {

// The record's columns, in the order of the row.
constexpr const char* kRecordColumns[] = {"charts",   "mirrored", "flipped",       "crushed",
                                           "outside",  "overlaps", "self_overlaps", "gap",
                                           "efficiency", "L2",     "worst_L2",      "angle",
                                           "angle_max"};
static_assert(std::size(kRecordColumns) == 13);

void record_cell(std::string& line, const char* name, const std::string& figure)
{
    int width = std::max<int>((int)strlen(name), 7);
    char cell[64];
    snprintf(cell, sizeof cell, " %*s", width, figure.c_str());
    line += cell;
}

} // namespace

std::string uv_check_figure(double value)
{
    char text[64];
    if (value == 0.0 || !std::isfinite(value)) {
        snprintf(text, sizeof text, "%g", value);
        return text;
    }
    // Decimals for four significant digits: 3 from 1 to 10, none from 1000
    // up. A value that rounds up to the next power of ten (9.9996 to 10.000)
    // takes one decimal less.
    int magnitude = (int)std::floor(std::log10(std::fabs(value)));
    int decimals = std::clamp(3 - magnitude, 0, 4);
    snprintf(text, sizeof text, "%.*f", decimals, value);
    if (decimals > 0 && std::fabs(strtod(text, nullptr)) >= std::pow(10.0, magnitude + 1))
        snprintf(text, sizeof text, "%.*f", decimals - 1, value);
    return text;
}

std::string uv_check_record_header()
{
    std::string line;
    for (const char* name : kRecordColumns)
        record_cell(line, name, name);
    return line;
}

std::string uv_check_record_row(const UvCheckReport& report, const UvCheckOptions& options)
{
    const UvCheckTile& t = report.total;
    auto count = [](uint32_t n) { return std::to_string(n); };
    char limit[64];
    snprintf(limit, sizeof limit, ">=%g", options.gap_limit_texels);
    std::string gap = t.min_gap_texels >= options.gap_limit_texels
                          ? std::string(limit)
                          : uv_check_figure(t.min_gap_texels);
    const std::string figures[] = {count(t.charts),
                                   count(t.mirrored_charts),
                                   count(t.flipped_faces),
                                   count(t.crushed_triangles),
                                   count(t.corners_outside),
                                   count(t.overlapping_pairs),
                                   count(t.self_overlapping_islands),
                                   gap,
                                   uv_check_figure(t.efficiency),
                                   uv_check_figure(t.l2_stretch),
                                   uv_check_figure(t.worst_l2_stretch),
                                   uv_check_figure(t.angle_error_mean),
                                   uv_check_figure(t.angle_error_max)};
    static_assert(std::size(figures) == std::size(kRecordColumns));
    std::string line;
    for (size_t i = 0; i < std::size(figures); i++)
        record_cell(line, kRecordColumns[i], figures[i]);
    return line;
}
