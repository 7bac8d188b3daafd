// The unwrap core's own header: the working mesh, the per-polygon records, the
// corner numbering every stage shares, and the helpers the stages call.
// The programs use mv_api.h; only the core's stage files include this one.
//
// Corner numbering (every stage relies on it):
//   corners 0 .. Q-1       quads, four per quad (paired quads first, then
//                          the quads of the input)
//   corners Q .. Q+T-1     triangles, three per triangle
//   polygons               quads 0 .. Q/4-1, then triangles Q/4 .. Q/4+T/3-1
//
//   3---2   corners of a quad, in input winding;
//   |   |   the edge of corner c runs c -> next(c),
//   0---1   its link is the corner whose edge runs next(c) -> c
#ifndef MV_INTERNAL_H
#define MV_INTERNAL_H

#include "base/c_base.h"

#include <cmath>
#include <cstdint>

// The value of a link array entry whose edge is open or cut.
constexpr uint32_t MV_LINK_OPEN = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Mesh model (mv_utility.cpp)

// Per-corner byte of MvMesh.edge_flag.
enum class MvEdgeFlag : uint8_t {
    soft = 0,
    hard = 1,
    split_inner = 2, // inner edge of an input polygon split by import; never cut
};

// The core's working mesh. It owns neighbour, vertex, corner_vertex,
// edge_flag and corner_input_ref.
struct MvMesh {
    uint32_t* neighbour;        // per corner: the corner across its edge, or MV_LINK_OPEN
    double* vertex;             // x, y, z per vertex, normalised
    uint32_t* corner_vertex;    // per corner (room for twice the corner count)
    MvEdgeFlag* edge_flag;      // per corner
    uint32_t quad_corners;      // Q, a multiple of 4
    uint32_t triangle_corners;  // T, a multiple of 3
    uint32_t vertex_count;
    void* job;                  // handle for the stage-report and abort hooks
    double scale;               // input units of the normalisation cube's edge
    double seam_centre[3];      // normalised point towards which seams run
    uint32_t* corner_input_ref; // per corner: index into the caller's references
    uint32_t paired_corners;    // P, leading quad corners made from two triangles
};

// Per-polygon class code, MvPolygon.polygon_class.
enum class MvPolygonClass : uint32_t {
    clone = 0,        // shares UVs and island with a master part
    plane = 2,
    cone = 3,
    strip = 4,
    patch = 5,
    soft = 6,         // soft surface not yet laid out
    soft_flat = 7,    // flat area of a soft surface
    seam_cap = 9,     // seam-pattern cap
    tube = 10,
    smooth = 11,
    merged = 12,      // merged into a neighbouring island
    single = 13,      // laid out alone
    rectangle = 14,
    ngon = 15,        // laid-out input n-gon
    unclassified = 16,
    uncovered = 17,   // only in the result's class array
    soft_mark = 18,   // temporary form of 6 (SMOOTH, tube cuts, rotation passes)
    flat_mark = 19,   // temporary form of 7
};

// Island ids in MvPolygon.island.
constexpr int32_t MV_ISLAND_NONE = -1;
constexpr int32_t MV_ISLAND_MARK = -2;   // temporary marks of the running stage
constexpr int32_t MV_ISLAND_MARK2 = -3;
constexpr int32_t MV_ISLAND_CLONE = 0;   // set aside by DETECT CLONES
constexpr int32_t MV_ISLAND_FIRST = 2;   // first id handed out by the island counter

// One record per polygon; the array has room for eight times the polygon count.
struct MvPolygon {
    int32_t island;
    double uv[8];                  // u, v of corners 0 to 3; a triangle keeps the
                                   // fourth pair at the midpoint of corners 0 and 2
    MvPolygonClass polygon_class;
};

// Corner numbering.
inline uint32_t mv_corner_total(const MvMesh* mesh)
{
    return mesh->quad_corners + mesh->triangle_corners;
}
inline uint32_t mv_polygon_count(const MvMesh* mesh)
{
    return mesh->quad_corners / 4 + mesh->triangle_corners / 3;
}
inline uint32_t mv_corner_next(const MvMesh* mesh, uint32_t corner)
{
    uint32_t q = mesh->quad_corners;
    if (corner < q)
        return (corner & ~3u) + ((corner + 1) & 3u);
    uint32_t t = corner - q;
    return q + t - t % 3 + (t % 3 + 1) % 3;
}
inline uint32_t mv_corner_prev(const MvMesh* mesh, uint32_t corner)
{
    uint32_t q = mesh->quad_corners;
    if (corner < q)
        return (corner & ~3u) + ((corner + 3) & 3u);
    uint32_t t = corner - q;
    return q + t - t % 3 + (t % 3 + 2) % 3;
}
// Only for quad corners.
inline uint32_t mv_corner_opposite(uint32_t corner)
{
    return (corner & ~3u) + ((corner + 2) & 3u);
}
inline uint32_t mv_corner_polygon(const MvMesh* mesh, uint32_t corner)
{
    uint32_t q = mesh->quad_corners;
    return corner < q ? corner / 4 : q / 4 + (corner - q) / 3;
}
// Position of the corner within its polygon: 0 to 3, or 0 to 2.
inline uint32_t mv_corner_index(const MvMesh* mesh, uint32_t corner)
{
    uint32_t q = mesh->quad_corners;
    return corner < q ? corner % 4 : (corner - q) % 3;
}
inline uint32_t mv_polygon_first_corner(const MvMesh* mesh, uint32_t polygon)
{
    uint32_t quads = mesh->quad_corners / 4;
    return polygon < quads ? polygon * 4 : mesh->quad_corners + 3 * (polygon - quads);
}
inline bool mv_polygon_is_quad(const MvMesh* mesh, uint32_t polygon)
{
    return polygon < mesh->quad_corners / 4;
}
inline uint32_t mv_polygon_corner_count(const MvMesh* mesh, uint32_t polygon)
{
    return mv_polygon_is_quad(mesh, polygon) ? 4 : 3;
}
inline const double* mv_corner_position(const MvMesh* mesh, uint32_t corner)
{
    return &mesh->vertex[3 * (uint64_t)mesh->corner_vertex[corner]];
}

// Small vector steps on three doubles, shared by the stages.
inline double mv_dot3(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void mv_sub3(double* out, const double* a, const double* b)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void mv_cross3(double* out, const double* a, const double* b)
{
    double x = a[1] * b[2] - a[2] * b[1];
    double y = a[2] * b[0] - a[0] * b[2];
    double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
// Divides v by its length and answers the length; a zero vector becomes NaN.
inline double mv_normalize3(double* v)
{
    double length = std::sqrt(mv_dot3(v, v));
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return length;
}

// Records for 8 x the polygon count: island -1, class 16, a small square of UVs.
MvPolygon* mv_polygon_records_alloc(const MvMesh* mesh);
// 1 when the outline of the 2D quad folds over, else 0.
int mv_quad2d_is_folded(const double uv[8]);
// 1 when the 2D triangle (quad false) or quad is unusable, else 0.
int mv_polygon2d_is_invalid(const double uv[8], bool quad);
// 0 at an open edge; else the side of the neighbouring polygon's far corner
// seen along the corner's polygon normal.
double mv_edge_dihedral_sign(const MvMesh* mesh, const double* polygon_normals,
                             uint32_t corner);
// The 3D angle at the corner, radians.
double mv_corner_angle(const MvMesh* mesh, uint32_t corner);
// The same angle measured on the corner's UVs in its polygon record.
double mv_corner_angle_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner);
// UV of the corner and of its next corner, from the corner's polygon record.
void mv_edge_uv_get(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                    double start[2], double end[2]);
// Around the vertex at the end of the corner's edge, the outgoing edge that
// best agrees with direction; direction becomes its unit vector. True when the
// fan closes, false at an open edge or a fan that does not close.
bool mv_vertex_best_edge(const MvMesh* mesh, uint32_t corner, double direction[3],
                         uint32_t* out_corner);
bool mv_triangle_is_nondegenerate(const double a[3], const double b[3], const double c[3]);
bool mv_triangle_is_valid(const double* vertices, const uint32_t indices[3],
                          uint32_t vertex_count);
bool mv_quad_is_valid(const double* vertices, const uint32_t indices[4], uint32_t vertex_count);
// -1 keeps the quad, 0 splits along p1-p3, 1 along p0-p2.
int32_t mv_quad_split_choice(const double* vertices, const uint32_t indices[4]);
// Cuts the links of a quad that meets one polygon through two of its sides,
// then every link that is not mutual. Answers Q + T.
uint32_t mv_adjacency_cut_double_links(MvMesh* mesh);

// CSortCompare over an array of doubles given as user: highest key first,
// equal keys in increasing index order (with the stable c_sort_indices).
bool mv_sort_double_descending(uint32_t a, uint32_t b, void* keys);

// ---------------------------------------------------------------------------
// Flood fill and polygon lists (mv_utility.cpp)

// Asked whether a reached polygon may join. corner is the reached polygon's
// corner on the crossed edge, index its position in the polygon.
typedef bool (*MvFloodCallback)(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                                uint32_t polygon, uint32_t index, void* user);

// User data of mv_flood_collect.
struct MvPolygonList {
    uint32_t* polygons; // room provided by the caller
    uint32_t count;
};

// The process-wide scratch of the floods: one flood at a time.
struct MvFloodScratch {
    uint32_t* stamps;         // per polygon; visited when equal to counter
    uint32_t* stack;          // corner stack
    uint64_t stamp_capacity;
    uint64_t stack_capacity;
    uint32_t counter;         // never 0; stamps are cleared when it wraps
};
extern MvFloodScratch mv_flood_scratch;

void mv_utility_scratch_init(const MvMesh* mesh);
void mv_utility_scratch_free();
// Polygons reached from start over links and accepted by callback (null:
// accept all), the start included. polygons is only handed to the callback.
uint32_t mv_flood_fill(const MvMesh* mesh, MvPolygon* polygons, const uint32_t* links,
                       uint32_t start, MvFloodCallback callback, void* user);
// Floods over mesh->neighbour and gives island and class to the start and every
// accepted polygon; answers how many polygons newly carry the island.
uint32_t mv_flood_assign(const MvMesh* mesh, MvPolygon* polygons, uint32_t start,
                         int32_t island, MvPolygonClass polygon_class,
                         MvFloodCallback callback, void* user);
// Calls callback for the triangles of the split input polygon that are
// reachable from polygon over flag-2 edges; answers the number of calls.
uint32_t mv_ngon_for_each_part(const MvMesh* mesh, MvPolygon* polygons, uint32_t polygon,
                               MvFloodCallback callback, void* user);
// Appends the polygon to the MvPolygonList given as user and accepts.
bool mv_flood_collect(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                      uint32_t polygon, uint32_t index, void* user);
bool mv_flood_accept_all(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                         uint32_t polygon, uint32_t index, void* user);

// ---------------------------------------------------------------------------
// Mesh measures (mv_measure.cpp); new arrays from c_mem_malloc, owned by the caller.

// Per corner its edge length, then per quad (first corner k) the diagonals
// 0-2 at Q+T+k and 1-3 at Q+T+k+1; room for 3Q + 2T entries.
double* mv_corner_lengths(const MvMesh* mesh);
// Area of triangle abc, base = |b - a|.
double mv_triangle_area(const double a[3], const double b[3], double base, const double c[3]);
// Per polygon its area; room for twice the polygon count.
double* mv_polygon_areas(const MvMesh* mesh, const double* corner_lengths);
// Per polygon its unit normal (x, y, z) from the given positions; a polygon
// wound counter-clockwise seen from a point has its normal pointing away from
// it. Room for twice the polygon count.
double* mv_polygon_normals(const MvMesh* mesh, const double* vertices);
// Per corner its 3D angle, radians.
double* mv_corner_angles(const MvMesh* mesh);

// ---------------------------------------------------------------------------
// Corner adjacency (mv_neighbour.cpp)

// Links every open corner to the corner of another polygon whose edge joins
// the same two vertices the other way round. result null: a new array of
// Q + T entries; else entries that are not MV_LINK_OPEN are kept.
uint32_t* mv_neighbour_build(const uint32_t* corner_vertex, uint32_t quad_corners,
                             uint32_t triangle_corners, uint32_t vertex_count,
                             uint32_t* result);

// ---- Triangulation, quad pairing, weld and import ----

struct MvEdgeInput;
struct MvSetting;

// N-gon triangulation (mv_triangulate.cpp). Ear clipping of one polygon of
// count references (the last one complemented), in 3D. Writes three plain
// vertex indices per triangle and, per triangle corner, first_source + its
// position in the polygon. With a partners array (positioned at the
// polygon's first output corner, outer edges left for the caller to fill
// with MV_LINK_OPEN) each inner edge's two corners name each other as
// partner_base + output position. Outputs need room for 3 * (count - 2)
// entries. Answers the corners written: 0 below 3 references, 3 for a
// triangle (returned as given), else 3 per valid triangle.
uint32_t mv_triangulate_polygon(const int32_t* refs, uint32_t* triangle_refs,
                                uint32_t* triangle_sources, uint32_t first_source,
                                uint32_t* partners, uint32_t partner_base, uint32_t count,
                                const double* vertices, uint32_t vertex_count);

// Quad pairing and planar projection (mv_quads.cpp).

// Quality in [0, 1] of the quad p0 p1 p2 p3 made of the triangles p0 p1 p2
// and p2 p3 p0 (p0-p2 their shared edge), or -1 when they must stay apart.
double mv_quads_pair_quality(const double p0[3], const double p1[3], const double p2[3],
                             const double p3[3]);
// Pairs triangles that make good quads. Writes four references and sources
// per quad from index 0 and compacts the triangle lists in place (their new
// corner count is the old one minus 1.5 times the answer). Answers the quad
// corners written. Triangle references must be below vertex_count.
uint32_t mv_quads_from_triangles(uint32_t* triangle_refs, uint32_t* triangle_sources,
                                 uint32_t* quad_refs, uint32_t* quad_sources,
                                 uint32_t triangle_corners, const double* vertices,
                                 uint32_t vertex_count);
// In-plane axes u, v for a unit normal.
void mv_plane_axes(double u[3], double v[3], const double normal[3]);
// UVs of a polygon of 3 or 4 corners projected on u, v (a triangle's fourth
// pair at the midpoint of its first and third).
void mv_polygon_project(const uint32_t* corner_vertex, const double* vertices,
                        MvPolygon* polygon, uint32_t corner_count, const double u[3],
                        const double v[3]);
// Projects polygon of the mesh onto the plane of normal.
void mv_polygon_project_single(const MvMesh* mesh, MvPolygon* polygons, const double normal[3],
                               uint32_t polygon);

// Weld (mv_weld.cpp).

// A node of the weld tree. A child reference below the vertex count is a
// leaf (a representative vertex), else inner node reference - vertex count.
struct MvWeldNode {
    uint32_t axis; // 0 x, 1 y, 2 z
    double split;
    uint32_t high;
    uint32_t low;
};

// The WELD stage: a new corner-to-vertex array (room for 2 (Q + T) entries,
// the first Q + T filled) in which border vertices that nearly coincide share
// one representative. lengths: the corner lengths of the mesh.
uint32_t* mv_weld_run(const MvMesh* mesh, const double* corner_lengths);
// Per vertex its representative; only vertices with a nonzero boundary value
// are welded.
uint32_t* mv_weld_vertices(const double* vertices, const uint32_t* boundary,
                           uint32_t vertex_count, double tolerance);
// Adds vertex as a representative, using nodes[node] as the new inner node.
void mv_weld_tree_insert(MvWeldNode* nodes, uint32_t node, uint32_t* root,
                         const double* vertices, uint32_t vertex_count, uint32_t vertex);
// The first representative within tolerance of vertex met under subtree
// (high side first), or vertex itself. stack: room for one entry per inner
// node of the tree.
uint32_t mv_weld_tree_find(const MvWeldNode* nodes, uint32_t subtree, const double* vertices,
                           uint32_t vertex_count, uint32_t vertex, double tolerance,
                           uint32_t* stack);

// Input normalisation (mv_scale.cpp). A new array of vertex_count positions,
// centred on the box of the vertices that refs name and divided by its
// largest extent; a vertex with a coordinate that is not finite becomes the
// origin. point (when given) moves the same way; out_scale receives the
// extent (1 for an empty or flat-to-a-point input).
double* mv_vertices_normalize(const int32_t* refs, uint32_t ref_count, const double* vertices,
                              uint32_t vertex_count, double* out_scale, double* point);

// Mesh import (mv_api.cpp). Builds the working mesh from the caller's
// references and positions: normalises, keeps valid triangles and quads,
// splits bent quads, triangulates larger polygons, pairs triangles into quads
// when QUAD is on, links the corners and sets the edge flags. Invalid
// polygons are dropped; an input without a usable polygon gives Q = T = 0.
// edges and settings may be null (no edge information, default settings).
MvMesh mv_mesh_import(const int32_t* refs, uint32_t ref_count, const double* positions,
                      uint32_t vertex_count, const MvEdgeInput* edges,
                      const MvSetting* settings);
// Releases the five arrays the mesh owns and clears them.
void mv_mesh_free(MvMesh* mesh);


// ---- Angle-based flattening ----

// One flattening problem: T triangles with corners 3t, 3t+1, 3t+2 in winding
// order; corners at interior vertices carry constraints, corners at boundary
// vertices (MV_LINK_OPEN in corner_vertex and ring_next) do not. Every array
// comes from the tracking allocator; free with mv_abf_problem_free.
struct MvAbfProblem {
    int32_t* vertex_local;   // per mesh vertex while building: -2, -1 or local number
    uint32_t* corner_vertex; // per corner: local interior vertex or MV_LINK_OPEN
    double* angle;           // per corner: start angles in, solved angles out
    double* target_sum;      // per interior vertex: angle sum to reach
    double* target_ratio;    // per interior vertex: wheel product to reach
    uint32_t* ring_next;     // per corner: next corner at the same interior vertex (a cycle)
    uint32_t* vertex_first;  // per interior vertex: its lowest corner
    uint32_t corner_count;   // 3T
    uint32_t vertex_count;   // V
};

// Frees the seven arrays and clears the record.
void mv_abf_problem_free(MvAbfProblem* problem);

// Two linearised correction steps that bring the angles to a flat
// triangulation: every triangle sums to pi, every interior vertex to its
// target sum and target wheel ratio. Start angles are first clamped to
// [1e-4, pi - 1e-4]. False (angles at most one step corrected) when the
// problem is malformed, a start angle is not finite, the ordering fails on
// more than 32 constraints, a pivot is zero, or a residual or correction is
// not finite.
bool mv_abf_solve(const uint32_t* corner_vertex, const uint32_t* ring_next,
                  const uint32_t* vertex_first, double* angle, uint32_t corner_count,
                  uint32_t vertex_count, const double* target_sum, const double* target_ratio);
// The pattern of the transposed constraint Jacobian (corner_count rows,
// n = T + 2V columns: triangles, vertex sums, wheels); returns its nonzeros.
uint32_t mv_abf_solver_pattern(const uint32_t* ring_next, const uint32_t* vertex_first,
                               uint32_t corner_count, uint32_t vertex_count,
                               uint32_t* column_start, uint32_t* row_index);
// M = P (J Jt) Pt at the current angles, both triangles, rows sorted and
// merged within each column. Position j holds constraint p[j]; constraint k
// sits at invp[k]. row_index and value need room for the sum over corners of
// (rows of J the corner appears in) squared.
void mv_abf_solver_matrix(const uint32_t* p, const uint32_t* invp, const uint32_t* corner_vertex,
                          const uint32_t* vertex_first, const uint32_t* ring_next,
                          const double* angle, uint32_t corner_count, uint32_t vertex_count,
                          uint32_t* column_start, uint32_t* row_index, double* value);
// The constraint residuals in permuted order.
void mv_abf_solver_rhs(double* rhs, const uint32_t* invp, const uint32_t* corner_vertex,
                       const double* angle, uint32_t corner_count, uint32_t vertex_count,
                       const double* target_sum, const double* target_ratio);
// Solves M lambda = rhs in place (M ordered, symmetric, compressed columns).
// False on a zero pivot.
bool mv_abf_sparse_solve(const uint32_t* column_start, const uint32_t* row_index,
                         const double* value, double* rhs, uint32_t n);
// a <- a (1 + Jt lambda) per triangle; a triangle whose new angles are not all
// positive keeps its old ones. Always true.
bool mv_abf_solver_update(const uint32_t* corner_vertex, double* angle, const uint32_t* invp,
                          uint32_t corner_count, uint32_t vertex_count, const double* lambda);

// Test probe of the solver's column ordering. fail_ordering makes every
// ordering fail as if COLAMD had refused it; after each solve, ordered tells
// whether COLAMD gave the order and order_status holds its status code
// (0 ok, 1 ok with duplicate rows, negative: refused, -7 work array too small;
// INT32_MIN when failed on purpose).
struct MvAbfSolverProbe {
    bool fail_ordering;
    bool ordered;
    int32_t order_status;
};
extern MvAbfSolverProbe mv_abf_solver_probe;

// ---- Pipeline, validator, dump, single ----

struct MvSetting;
struct MvEdgeInput;

// Per-island record of the packing stages, indexed by island id; the array's
// length is the island count and record 0 is never valid.
struct MvIsland {
    double min_u;
    double min_v;
    double dir_cos;
    double dir_sin;
    double size_u;          // width (largest u while a builder accumulates)
    double size_v;          // height (largest v while accumulating)
    double placed_u;
    double placed_v;
    bool valid;             // the island has a border corner in the island adjacency
    double box_area;
    double aspect;
    double polygon_area;    // sum of the 3D areas of its polygons
    uint32_t start_corner;  // a border corner, MV_LINK_OPEN when none
    uint32_t packing_state; // owned by the layout packer
};

// Stage codes of the validator; each names the stage in the validator's messages.
enum class MvStage : uint32_t {
    validate = 0, classify = 1, cones = 2, patches = 3, strips = 4, planes = 5,
    presmooth = 6, soft_unfold = 7, tubes = 8, junctions = 9, smooth = 10, repair = 11,
    squares = 12, singles = 13, merge = 14, scale = 15, cut = 16, relax = 17,
    collide = 18, expand = 19, stretch = 20, match = 21,
};
constexpr uint32_t MV_STAGE_COUNT = 22;

// Pipeline driver (mv_main.cpp). Runs the whole fixed stage sequence on an
// imported mesh and answers its polygon records, which the caller frees with
// c_mem_free. Bit k of validate_skip leaves out the validator checks of stage
// code k. On return the mesh holds its own corner_vertex again, its links cut
// and T without hole-fill triangles; job holds the abort marker when the run
// was aborted.
MvPolygon* mv_unwrap_pipeline(MvMesh* mesh, const MvSetting* settings, uint32_t validate_skip);

// Result assembly of mv_unwrap (mv_api.cpp). Gives every reference whose u is
// below 0 the UV of the first later reference of its polygon with u >= 0,
// else of the nearest earlier reference with u > 0; without either it keeps
// its values. uv: two per reference.
void mv_uv_gaps_fill(const int32_t* refs, uint32_t ref_count, double* uv);

// Stage validator (mv_errors.cpp). Checks the working data after a stage and
// prints what it finds; changes nothing. island_records is only tested for
// null; adjacency null skips the link checks.
void mv_validate(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland* island_records,
                 uint32_t island_count, const uint32_t* adjacency, uint32_t stage);
// User data of mv_validate_flood_cb.
struct MvValidateFlood {
    const MvPolygon* polygons;
    int32_t island;      // the island being flooded
    uint8_t* visited;    // per polygon
};
// The connectivity flood's callback: reports reached polygons of another
// island or already visited, marks them visited and accepts.
bool mv_validate_flood_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                          uint32_t polygon, uint32_t index, void* user);
// The name a stage code stands for in the messages ("Unknown stage" past the table).
const char* mv_validate_stage_name(uint32_t stage);

// Unwrap input debug dump (mv_jyv.cpp). Writes the input of one unwrap and
// its settings to "debug_file.jyv" in the working directory; an unwritable
// file is ignored.
void mv_input_dump(const int32_t* refs, uint32_t ref_count, const double* vertices,
                   uint32_t vertex_count, const MvEdgeInput* edges, const MvSetting* settings);

// SINGLE (mv_patches.cpp): every polygon without an island gets one of its
// own, projected on its own plane, all its links cut, class 13 unless 11.
void mv_single(const MvMesh* mesh, const double* normals, MvPolygon* polygons,
               uint32_t* adjacency, uint32_t* island_counter);

// Stage entry points the pipeline calls. Those not built yet are stand-ins in
// mv_slots.cpp that leave the data as the next stage expects; building a
// stage means deleting its slot there.
// Arrays: lengths per corner (and quad diagonals), areas per polygon, normals
// three per polygon, angles per corner, adjacency the island adjacency,
// edge_classes one byte per corner, island_counter the next free island id.
uint32_t* mv_classify(MvMesh* mesh, MvPolygon* polygons, const double* normals,
                      const double* areas, const double* lengths, const double* angles);
uint32_t* mv_classify_with_normals(MvMesh* mesh, MvPolygon* polygons, const double* normals,
                                   const double* angles);
void mv_analysys_surface_score(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                               const double* normals, uint32_t* adjacency);
void mv_soft_flat_run(MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* normals, const double* lengths, uint32_t* adjacency);
uint8_t* mv_analysis_edge_classes(MvMesh* mesh, MvPolygon* polygons, const uint32_t* adjacency,
                                  const double* normals);
void mv_analysys_mirror_pass(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                             const double* lengths, const double* areas, const double* normals,
                             uint8_t* edge_classes);
void mv_analysys_rings(MvMesh* mesh, const uint32_t* adjacency, uint8_t* edge_classes);
void mv_analysys_bevel_pass(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                            const double* lengths, const double* normals, uint8_t* edge_classes);
void mv_analysys_hard_cut_pass(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                               const double* angles, const double* normals,
                               uint8_t* edge_classes);
// A new clone map (one entry per polygon), or null when there is nothing to apply.
uint32_t* mv_clones_detect(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const double* normals, const double* areas, uint32_t* adjacency,
                           bool overlap, bool mirror);
void mv_clones_apply(MvMesh* mesh, MvPolygon* polygons, const uint32_t* clone_map);
void mv_hard_grid(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency, const double* normals,
                  const double* lengths, uint8_t* edge_classes, uint32_t* island_counter);
void mv_strips_run(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                   uint32_t* adjacency, uint32_t* island_counter);
void mv_planes(MvMesh* mesh, MvPolygon* polygons, const double* normals, uint32_t* adjacency,
               uint32_t* island_counter, double threshold);
void mv_cones_detect(MvMesh* mesh, const double* lengths, MvPolygon* polygons,
                     uint32_t* adjacency, uint32_t* island_counter);
void mv_patches(MvMesh* mesh, MvPolygon* polygons, const double* normals, uint32_t* adjacency,
                uint32_t* island_counter);
// A new array of smoothed positions, three per vertex.
double* mv_vertices_smooth(MvMesh* mesh, const uint32_t* adjacency, const double* lengths);
void mv_analysys_cut_extend(MvMesh* mesh, uint32_t* adjacency, const double* lengths,
                            uint8_t* edge_classes);
void mv_analysys_reduce_pass(MvMesh* mesh, uint32_t* adjacency, const double* normals,
                             uint8_t* edge_classes);
void mv_tube2_run(MvMesh* mesh, MvPolygon* polygons, const double* lengths, const double* areas,
                  const double* normals, const double* positions, const double* angles,
                  uint32_t* adjacency, uint32_t* stage_adjacency, uint8_t* edge_classes,
                  uint32_t* island_counter);
void mv_adjacency_sync_cuts(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                            uint32_t* stage_adjacency);
bool mv_seam_quads_cut(MvMesh* mesh, MvPolygon* polygons, uint32_t* stage_adjacency);
void mv_seam_pattern_run(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                         const double* areas, const double* normals, uint32_t* stage_adjacency,
                         uint32_t* island_counter);
// Answers the triangle corners that hole filling appended behind the triangles.
uint32_t mv_abf_prep(MvMesh* mesh, MvPolygon* polygons, const double* normals,
                     const double* areas, const double* lengths, const double* angles,
                     uint32_t* adjacency, uint32_t* island_counter, uint8_t* edge_classes);
void mv_smooth5_run(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    const double* positions, uint32_t* adjacency, uint32_t* island_counter);
void mv_squares_run(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    uint32_t* adjacency, uint32_t* island_counter);
void mv_islands_split_open(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                           uint32_t* island_counter);
void mv_islands_rotate(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                       const uint32_t* adjacency, uint32_t polygon_class, double min_score);
void mv_merge(MvMesh* mesh, MvPolygon* polygons, const double* areas, const double* lengths,
              const double* normals, uint32_t* adjacency);
// Answers the new island counter value.
uint32_t mv_cut_stage(MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* lengths, const double* normals, const double* angles,
                      uint8_t* edge_classes, uint32_t* adjacency, uint32_t island_counter,
                      double aspect);
void mv_bounding_box_stage(MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const uint32_t* adjacency, const uint8_t* edge_classes);
void mv_scale(MvMesh* mesh, MvPolygon* polygons, const double* lengths);
void mv_collide(MvMesh* mesh, MvPolygon* polygons, const double* normals, const double* lengths,
                const double* angles, uint32_t* adjacency, const uint8_t* edge_classes,
                uint32_t* island_counter);
void mv_ngon_ring_layout(MvMesh* mesh, MvPolygon* polygons, uint32_t* adjacency,
                         const double* lengths, uint32_t* island_counter);
// A new array of island records; *island_count := the largest island id of
// the polygons (-1 ignored) + 1, the array's length.
MvIsland* mv_island_records_build(MvMesh* mesh, MvPolygon* polygons, const double* areas,
                                  uint32_t* island_count, const uint32_t* adjacency);
void mv_expand(MvMesh* mesh, MvPolygon* polygons, MvIsland* records, uint32_t island_count,
               const uint32_t* adjacency, double amount);
void mv_stretch(MvMesh* mesh, MvPolygon* polygons, const double* areas, MvIsland* records,
                uint32_t island_count, const uint32_t* adjacency);
void mv_match_islands(MvMesh* mesh, MvPolygon* polygons, MvIsland* records,
                      uint32_t island_count, double spacing, const uint32_t* adjacency);
void mv_layout(MvMesh* mesh, MvPolygon* polygons, MvIsland* records, uint32_t island_count,
               uint32_t raster_resolution, double spacing, double aspect,
               uint32_t texture_resolution, uint32_t iterations, uint32_t udims,
               double scale_to_fit, bool normalise);
// True when the UV edge of the corner and that of the corner linked to it in
// mesh->neighbour (which must not be MV_LINK_OPEN) coincide within tolerance
// times the edge's UV length.
bool mv_uv_edge_matches(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                        double tolerance);

#endif
