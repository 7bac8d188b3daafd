// The unwrap core's own header: the working mesh, the per-polygon records, the
// link arrays, and the stage entry points with the helpers they share. The
// programs use mv_api.h; only the core's stage files include this one.
//
// Layout: the shared records and link types come first, then one group per
// source file, roughly in the order the pipeline (core/mv_main.cpp) runs them.
// Each group's heading names its file and says what its stages read and
// write.
//
// Building or changing a stage:
//   - Declare it in its family's group; a new file gets a new group, headed
//     like the others, at its place in the pipeline (core/CMakeLists.txt
//     picks up every .cpp). A stage that needs another signature changes it
//     here, in its callers and in mv_main.cpp together.
//   - Take const MvMesh* unless the stage changes the mesh itself.
//   - Link arrays by kind: MvNeighbour* (mesh->neighbour, the mesh's own
//     links), MvIslandAdjacency* (the island adjacency), MvStageAdjacency*
//     (the stage copy); const where they are only read. MvLinks reads any of
//     the three. Edge classes are MvEdgeClass*.
//   - Floods and corner walks follow the links they are given, e.g.
//       mv_flood_fill(mesh, polygons, adjacency, start, callback, user);
//       mv_flood_assign(mesh, polygons, adjacency, start, island, polygon_class,
//                       callback, user);
//     Nothing ever puts another array into mesh->neighbour.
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
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct MvEdgeInput;
struct MvSetting;

// ===========================================================================
// Shared records

// ---------------------------------------------------------------------------
// Link arrays
//
// A link array holds per corner the corner across the corner's edge, or
// MV_LINK_OPEN where the edge is open or cut. A run has three of them, and
// each kind has its own entry type, so that a signature says which one a
// function follows or changes and handing it another kind does not compile:
//   MvNeighbour        MvMesh.neighbour, the mesh's own links: made by import
//                      and NEIGHBOR, cut by SEPARATE; read only from CLASSIFY on
//   MvIslandAdjacency  the island adjacency: CLASSIFY's copy of the mesh's links
//                      cut at every seam; the stages flood over it and cut it
//                      round the islands they make
//   MvStageAdjacency   the stage copy of the island adjacency, which TUBES,
//                      EXTRA ORDENARY POINT and ABF PREP cut; after ABF PREP it
//                      is reconciled with the mesh's links and copied back
// An entry reads and writes as a plain uint32_t (links[c] == MV_LINK_OPEN,
// links[c] = d, adjacency[c] = mesh->neighbour[c]); only whole arrays keep
// their kind. Helpers that follow whichever links they are given (floods,
// fan and outline walks, the validator) take MvLinks, a read-only view of any
// of the three.

// The value of a link array entry whose edge is open or cut.
constexpr uint32_t MV_LINK_OPEN = 0xFFFFFFFFu;

enum class MvLinkKind { mesh, island, stage };

template <MvLinkKind Kind>
struct MvLinkEntry {
    uint32_t corner;

    MvLinkEntry() = default;
    constexpr MvLinkEntry(uint32_t c) : corner(c) {}
    // An entry copied from another kind of array (a value, not the array).
    template <MvLinkKind Other>
    constexpr MvLinkEntry(MvLinkEntry<Other> other) : corner(other.corner)
    {
    }
    constexpr operator uint32_t() const { return corner; }
};
using MvNeighbour = MvLinkEntry<MvLinkKind::mesh>;
using MvIslandAdjacency = MvLinkEntry<MvLinkKind::island>;
using MvStageAdjacency = MvLinkEntry<MvLinkKind::stage>;
static_assert(sizeof(MvNeighbour) == sizeof(uint32_t) &&
              std::is_trivially_copyable_v<MvNeighbour> &&
              std::is_standard_layout_v<MvNeighbour>);

// Read-only view of a link array of any kind; may be null.
struct MvLinks {
    const uint32_t* entry;

    constexpr MvLinks(std::nullptr_t = nullptr) : entry(nullptr) {}
    template <MvLinkKind Kind>
    MvLinks(const MvLinkEntry<Kind>* links)
        : entry(reinterpret_cast<const uint32_t*>(links))
    {
    }
    uint32_t operator[](uint64_t corner) const { return entry[corner]; }
    explicit operator bool() const { return entry != nullptr; }
};

// ---------------------------------------------------------------------------
// The working mesh and the polygon records

// Per-corner byte of MvMesh.edge_flag.
enum class MvEdgeFlag : uint8_t {
    soft = 0,
    hard = 1,
    split_inner = 2, // inner edge of an input polygon split by import; never cut
};

// The core's working mesh. It owns neighbour, vertex, corner_vertex,
// edge_flag and corner_input_ref. Only import, NEIGHBOR and SEPARATE, WELD
// (corner_vertex), CLASSIFY (edge_flag) and ABF PREP (its hole-fill triangles)
// change it; every other stage takes it const. job is the run's state rather
// than the mesh's: a const stage that polls the abort hook may still mark it.
struct MvMesh {
    MvNeighbour* neighbour;     // per corner: the corner across its edge, or MV_LINK_OPEN
    double* vertex;             // x, y, z per vertex, normalised
    uint32_t* corner_vertex;    // per corner (room for twice the corner count)
    MvEdgeFlag* edge_flag;      // per corner
    uint32_t quad_corners;      // Q, a multiple of 4
    uint32_t triangle_corners;  // T, a multiple of 3
    uint32_t vertex_count;
    mutable void* job;          // handle for the stage-report and abort hooks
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

// Edge class, one byte per corner, of the edge from the corner to the next
// one; the two sides of a linked edge normally carry the same code (13 is set
// corner by corner, and a mirror cut clears only its own side). Tables
// indexed by class have 14 entries, codes 0 to 13; 14 never reaches them.
// ANALYSIS makes the array; it lives until the pipeline frees it after
// COLLIDE.
enum class MvEdgeClass : uint8_t {
    plain = 0,
    arc = 1,                 // on a circular arc of a soft surface's cross profile
    flat_smooth = 2,         // between two flat-area polygons whose normals agree (>= 0.9)
    soft_crease_first = 3,   // soft profile turn at most -0.01; weak continuation of 5
    soft_crease_second = 4,  // soft profile turn above 0.01; weak continuation of 6
    hard_crease_first = 5,   // hard edge, positive dihedral sign; strong profile turn
    hard_crease_second = 6,  // hard edge, zero or negative dihedral sign; hard cut
    mirror = 7,
    mirror_alt = 8,          // never written; read like 7
    flat_crease = 9,         // between flat-area polygons that disagree; bevel middle
    pole = 10,               // ends at a vertex of more than 7 quads or 15 triangles
    tube_ring_late = 11,     // tube ring, state 10 and above
    tube_ring = 12,          // tube ring, states 5 to 9
    split_inner = 13,        // inner edge of a split input polygon; never cut
    pass_mark = 14,          // temporary mark of the bevel and reduce passes
};
constexpr uint32_t MV_EDGE_CLASS_TABLE = 14;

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
    double inner_gap;       // the least distance MATCH left between islands it put
                            // into this box and the box's own; 0 when none
};

// The run's other shared arrays, under the names the stages give them:
// lengths per corner (and quad diagonals), areas per polygon, normals three
// per polygon, angles per corner, positions three per vertex, and
// island_counter, the next free island id, which a stage that makes islands
// takes its ids from and advances.

// ===========================================================================
// core/mv_utility.cpp - mesh model helpers and flood fill
// Reads the mesh; the floods write only what their callbacks write, except
// mv_adjacency_cut_double_links, which cuts the mesh's own links.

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
// A polygon's entry in a normals array (three doubles per polygon).
inline const double* mv_polygon_normal(const double* normals, uint32_t polygon)
{
    return &normals[3 * (uint64_t)polygon];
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

// Cuts the link at corner c on both sides. A link that does not point back
// is cut on c's side only, so an unrelated link is never touched.
template <typename Link>
inline void mv_link_cut(Link* links, uint32_t total, uint32_t c)
{
    uint32_t d = links[c];
    if (d == MV_LINK_OPEN)
        return;
    if (d < total && links[d] == c)
        links[d] = MV_LINK_OPEN;
    links[c] = MV_LINK_OPEN;
}

// Records for 8 x the polygon count: island -1, class 16, a small square of UVs.
MvPolygon* mv_polygon_records_alloc(const MvMesh* mesh);
// 1 when the outline of the 2D quad folds over, else 0.
int mv_quad2d_is_folded(const double uv[8]);
// 1 when the 2D triangle (quad false) or quad is unusable, else 0.
int mv_polygon2d_is_invalid(const double uv[8], bool quad);
// 0 at an open edge of links; else the side of the polygon across the edge
// (its far corner) seen along the corner's polygon normal.
double mv_edge_dihedral_sign(const MvMesh* mesh, MvLinks links, const double* polygon_normals,
                             uint32_t corner);
// The 3D angle at the corner, radians.
double mv_corner_angle(const MvMesh* mesh, uint32_t corner);
// The same angle measured on the corner's UVs in its polygon record.
double mv_corner_angle_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner);
// UV of the corner and of its next corner, from the corner's polygon record.
void mv_edge_uv_get(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                    double start[2], double end[2]);
// Around the vertex at the end of the corner's edge (turning across links),
// the outgoing edge that best agrees with direction; direction becomes its
// unit vector. True when the fan closes, false at an open edge or a fan that
// does not close.
bool mv_vertex_best_edge(const MvMesh* mesh, MvLinks links, uint32_t corner,
                         double direction[3], uint32_t* out_corner);
bool mv_triangle_is_nondegenerate(const double a[3], const double b[3], const double c[3]);
bool mv_triangle_is_valid(const double* vertices, const uint32_t indices[3],
                          uint32_t vertex_count);
bool mv_quad_is_valid(const double* vertices, const uint32_t indices[4], uint32_t vertex_count);
// -1 keeps the quad, 0 splits along p1-p3, 1 along p0-p2.
int32_t mv_quad_split_choice(const double* vertices, const uint32_t indices[4]);
// Cuts the mesh's own links of a quad that meets one polygon through two of
// its sides, then every link that is not mutual. Answers Q + T.
uint32_t mv_adjacency_cut_double_links(MvMesh* mesh);

// Cuts the island-adjacency link at corner on both sides (total: Q + T); a
// link that does not point back is only cut on corner's side.
void mv_link_cut(MvIslandAdjacency* adjacency, uint32_t total, uint32_t corner);
// True when one of the polygon's edges is an inner edge of a split input
// polygon (MvEdgeFlag::split_inner).
bool mv_polygon_has_inner_edge(const MvMesh* mesh, uint32_t polygon);
// Lists polygon and every polygon joined to it through inner edges of links
// (the parts of its split input polygon) into parts, each once, polygon
// first; at most capacity entries. seen: one byte per polygon, all 0 before
// and after.
uint32_t mv_split_parts_collect(const MvMesh* mesh, MvLinks links, uint32_t polygon,
                                uint32_t* parts, uint8_t* seen, uint32_t capacity);

// CSortCompare over an array of doubles given as user: highest key first,
// equal keys in increasing index order (with the stable c_sort_indices).
bool mv_sort_double_descending(uint32_t a, uint32_t b, void* keys);

// Flood fill. A flood starts at one polygon and crosses the links it is
// given into every polygon that its callback accepts.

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
uint32_t mv_flood_fill(const MvMesh* mesh, MvPolygon* polygons, MvLinks links, uint32_t start,
                       MvFloodCallback callback, void* user);
// Floods over links and gives island and class to the start and every
// accepted polygon; answers how many polygons newly carry the island.
uint32_t mv_flood_assign(const MvMesh* mesh, MvPolygon* polygons, MvLinks links,
                         uint32_t start, int32_t island, MvPolygonClass polygon_class,
                         MvFloodCallback callback, void* user);
// Calls callback for the triangles of the split input polygon that are
// reachable from polygon over flag-2 edges of links; answers the number of
// calls.
uint32_t mv_ngon_for_each_part(const MvMesh* mesh, MvPolygon* polygons, MvLinks links,
                               uint32_t polygon, MvFloodCallback callback, void* user);
// Appends the polygon to the MvPolygonList given as user and accepts.
bool mv_flood_collect(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                      uint32_t polygon, uint32_t index, void* user);
bool mv_flood_accept_all(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                         uint32_t polygon, uint32_t index, void* user);

// ===========================================================================
// core/mv_measure.cpp - LENGTH, AREA, NORMAL, CORNER ANGLES
// Reads the mesh; writes new arrays from c_mem_malloc, owned by the caller.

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

// ===========================================================================
// core/mv_scale.cpp (first part) - input normalisation
// Reads the caller's positions; writes a new position array.

// A new array of vertex_count positions, centred on the box of the vertices
// that refs name and divided by its largest extent; a vertex with a
// coordinate that is not finite becomes the origin. point (when given) moves
// the same way; out_scale receives the extent (1 for an empty or
// flat-to-a-point input).
double* mv_vertices_normalize(const int32_t* refs, uint32_t ref_count, const double* vertices,
                              uint32_t vertex_count, double* out_scale, double* point);

// ===========================================================================
// core/mv_triangulate.cpp - n-gon triangulation
// mv_triangulate_polygon is declared in mv_api.h: the interactive program
// splits every polygon it draws with it.

// ===========================================================================
// core/mv_quads.cpp - quad pairing and planar projection
// Reads triangles and positions; writes quads, or the UVs of one record.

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

// ===========================================================================
// core/mv_neighbour.cpp - NEIGHBOR: the mesh's own links
// Reads corner vertices; writes an MvNeighbour array.

// Links every open corner to the corner of another polygon whose edge joins
// the same two vertices the other way round. result null: a new array of
// Q + T entries; else entries that are not MV_LINK_OPEN are kept.
MvNeighbour* mv_neighbour_build(const uint32_t* corner_vertex, uint32_t quad_corners,
                                uint32_t triangle_corners, uint32_t vertex_count,
                                MvNeighbour* result);

// ===========================================================================
// core/mv_weld.cpp - WELD
// Reads the mesh and corner lengths; writes a new corner-to-vertex array.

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

// ===========================================================================
// core/mv_api.cpp - mesh import and result assembly
// Reads the caller's polygons and settings; writes the working mesh, then
// reads the records and the mesh to write the caller's result arrays.

// Builds the working mesh from the caller's references and positions:
// normalises, keeps valid triangles and quads, splits bent quads,
// triangulates larger polygons, pairs triangles into quads when QUAD is on,
// links the corners and sets the edge flags. Invalid polygons are dropped; an
// input without a usable polygon gives Q = T = 0. edges and settings may be
// null (no edge information, default settings).
MvMesh mv_mesh_import(const int32_t* refs, uint32_t ref_count, const double* positions,
                      uint32_t vertex_count, const MvEdgeInput* edges,
                      const MvSetting* settings);
// Releases the five arrays the mesh owns and clears them.
void mv_mesh_free(MvMesh* mesh);
// Per reference the UV of the record corner that stands for it (both input
// triangles of a paired quad included), the gaps then filled by
// mv_uv_gaps_fill; records null: no polygon. New array of 2 x ref_count
// doubles.
double* mv_result_uv(const MvMesh* mesh, const MvPolygon* records, const int32_t* refs,
                     uint32_t ref_count);
// Per input polygon the class of the last record that covers it, else 17.
// New array of one entry per end mark in refs.
int32_t* mv_result_classes(const MvMesh* mesh, const MvPolygon* records, const int32_t* refs,
                           uint32_t ref_count);
// Gives every reference whose u is below 0 the UV of the first later
// reference of its polygon with u >= 0, else of the nearest earlier reference
// with u > 0, else of the first later reference with u >= 0 at all; without
// any it keeps its values. uv: two per reference.
void mv_uv_gaps_fill(const int32_t* refs, uint32_t ref_count, double* uv);

// ===========================================================================
// core/mv_main.cpp - the pipeline driver
// Owns the run's shared arrays; changes the mesh's links (NEIGHBOR, SEPARATE),
// its corner vertices while WELD's are in place, and T after ABF PREP.

// True when the run of the mesh's job is aborted: mv_abort_poll on the job,
// which a const stage may mark too (mv_settings.cpp).
bool mv_abort_poll_mesh(const MvMesh* mesh);
// True when the mesh's job already holds the abort marker; asks no hook.
bool mv_abort_marked(const MvMesh* mesh);

// Abort polls inside a stage's long loops. A loop adds the work of each turn
// (polygons flooded, profiles walked, rounds); once more than `every` units
// have gathered since the last poll, the hook is asked. A stage stops at the
// first true answer, leaves its arrays consistent and returns what it has;
// the driver then skips every later gated step and report. Between polls a
// turn costs one addition and one comparison.
struct MvAbortPace {
    const MvMesh* mesh;
    uint64_t every;
    uint64_t work = 0;

    bool stop(uint64_t done)
    {
        work += done;
        if (work <= every)
            return false;
        work = 0;
        return mv_abort_poll_mesh(mesh);
    }
};

// Stage codes of the validator; each names the stage in the validator's messages.
enum class MvStage : uint32_t {
    validate = 0, classify = 1, cones = 2, patches = 3, strips = 4, planes = 5,
    presmooth = 6, soft_unfold = 7, tubes = 8, junctions = 9, smooth = 10, repair = 11,
    squares = 12, singles = 13, merge = 14, scale = 15, cut = 16, relax = 17,
    collide = 18, expand = 19, stretch = 20, match = 21,
};
constexpr uint32_t MV_STAGE_COUNT = 22;

// Runs the whole fixed stage sequence on an imported mesh and answers its
// polygon records, which the caller frees with c_mem_free. Bit k of
// validate_skip leaves out the validator checks of stage code k. On return
// the mesh holds its own corner_vertex again, its links cut and T without
// hole-fill triangles; job holds the abort marker when the run was aborted.
MvPolygon* mv_unwrap_pipeline(MvMesh* mesh, const MvSetting* settings, uint32_t validate_skip);
// After ABF PREP (T already lowered by the hole-fill corners): a stage-copy
// link survives only where it equals the mesh's own link and points below the
// corner total; a corner that disagrees loses its link on both sides. room:
// the stage copy's length.
void mv_stage_adjacency_reconcile(const MvMesh* mesh, MvStageAdjacency* stage_copy,
                                  uint64_t room);

// ===========================================================================
// core/mv_errors.cpp - the stage validator
// Reads the working data after a stage and prints what it finds; changes
// nothing.

// island_records is only tested for null; adjacency (the links to check, of
// any kind) null skips the link checks.
void mv_validate(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland* island_records,
                 uint32_t island_count, MvLinks adjacency, uint32_t stage);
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
// Reports border loops whose fold a stage could not cut (nothing for 0).
void mv_validate_folds(uint32_t folds, uint32_t stage);
// The name a stage code stands for in the messages ("Unknown stage" past the table).
const char* mv_validate_stage_name(uint32_t stage);
// While waiting is set, an inner edge of a split input polygon that is open in
// the adjacency is a piece waiting for the n-gon ring layout, not a fault.
// The pipeline sets it until the ring layout has run; off by default.
void mv_validate_pieces_waiting(bool waiting);

// ===========================================================================
// core/mv_jyv.cpp - the unwrap input debug dump
// Reads the caller's input and settings; writes "debug_file.jyv" in the
// working directory (an unwritable file is ignored).

void mv_input_dump(const int32_t* refs, uint32_t ref_count, const double* vertices,
                   uint32_t vertex_count, const MvEdgeInput* edges, const MvSetting* settings);

// ===========================================================================
// core/mv_classifyer_2.cpp - CLASSIFY
// Reads the mesh's own links, normals and measures; writes the island
// adjacency (a new array), class 6 or 16 on every record and, from the
// geometry or the input's hard edges, the mesh's edge flags.

// The island adjacency, a new array with room for twice the corners (the
// rest open): the mesh's links cut along sharp edges, the cuts refined; every
// record's island is -1 again, curved polygons carry class 6, the rest 16.
// Hard edges are flagged where the adjacency is cut.
MvIslandAdjacency* mv_classify(MvMesh* mesh, MvPolygon* polygons, const double* normals,
                               const double* areas, const double* lengths,
                               const double* angles);
// The same from the input's hard edges (NORMALS on): hard edges between nearly
// coplanar polygons become soft, the rest are cut; a component that holds a
// cone polygon is class 6 as a whole.
MvIslandAdjacency* mv_classify_with_normals(MvMesh* mesh, MvPolygon* polygons,
                                            const double* normals, const double* angles);
// The dihedral test of the corner's edge across links: smooth when the
// normals agree more closely than threshold, made stricter by up to 2.6 times
// when the two polygons reach away from the edge unequally. An open or
// zero-length edge is not smooth.
bool mv_edge_is_smooth(const MvMesh* mesh, MvLinks links, const double* normals,
                       uint32_t corner, double threshold);
// A new copy of mesh->neighbour (room for twice the corners, the rest open)
// with every edge that is not smooth cut on both sides, except flag-2 edges.
MvIslandAdjacency* mv_neighbours_cut_sharp(const MvMesh* mesh, const double* normals,
                                           double threshold);
// Links again in cut, from the mesh's own links full, every cut edge whose
// two polygons carry the same island id.
void mv_neighbours_rejoin_groups(const MvMesh* mesh, const MvPolygon* polygons,
                                 MvIslandAdjacency* cut, const MvNeighbour* full);
// Class 6 for the polygons round every vertex whose closed fan in adjacency
// has an angle sum outside 2 pi +- 0.005.
void mv_cone_vertices_mark(const MvMesh* mesh, MvPolygon* polygons,
                           const MvIslandAdjacency* adjacency, const double* angles);
// Floods over cut (island next_id, class 6) the component of every class-16
// polygon that has a closed fan in cut with a class-6 polygon or a bent
// normal; answers the next unused id.
int32_t mv_curved_regions_mark(const MvMesh* mesh, MvPolygon* polygons,
                               const MvIslandAdjacency* cut, const double* normals,
                               int32_t next_id);

// Seam refinement. cut: the classifier's adjacency; full: the mesh's own links.
// Continues every seam that ends inside the surface along the straightest
// sharp edges (smooth tested across cut), within a budget of the seam's own
// length.
void mv_feature_lines_cut(const MvMesh* mesh, const double* normals, const double* lengths,
                          MvIslandAdjacency* cut, const MvNeighbour* full);
// One curved region that a flat candidate touches: its id, the length of
// the edges they share, its area.
struct MvPlaneRegionSlot {
    int32_t id;
    double shared;
    double area;
};
// The flat candidate region grown by mv_plane_region_cb.
struct MvPlaneRegion {
    const double* normals;
    const double* areas;
    const double* lengths;
    const double* region_area; // per polygon: the area of its curved region
    uint32_t* members;         // room for every polygon
    uint32_t member_count;
    double area;
    double sign_low;           // dihedral signs on edges into curved polygons
    double sign_high;
    MvPlaneRegionSlot slots[4];
};
// Accepts polygons that are not class 6 (island 0, listed); notes the edge
// into a class-6 polygon against its region (its dihedral sign across the
// mesh's own links) and refuses it.
bool mv_plane_region_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                        uint32_t polygon, uint32_t index, void* user);
// Merges into a curved region (class 6, links restored in cut) every thin
// flat region, grown over the mesh's own links, that hangs off it with a
// gentle transition; every island is -1 again on return.
void mv_plane_regions_grow(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* cut,
                           const double* areas, const double* lengths, const double* normals);
// Links back into cut every polygon that is not class 6, is cut out on all
// sides and is closed round by class-6 polygons (across the mesh's own links).
void mv_quad_ring_detect(const MvMesh* mesh, const MvPolygon* polygons, MvIslandAdjacency* cut);

// ===========================================================================
// core/mv_analysis.cpp - ANALYSIS: the edge classes
// Reads the island adjacency, the records and normals; writes the edge-class
// array (a new one, then pole marks in it).

// A new edge-class array, freed by the caller: hard edges by dihedral sign
// (across the mesh's own links), creases between flat-area polygons, the
// profile analysis of every linked corner of a free soft quad, then 13 on
// every split inner edge. The array has room for 2 (Q + T) entries, so that
// the corners of the triangles hole filling appends during ABF PREP have
// their entries; all past Q + T are 0.
MvEdgeClass* mv_analysis_edge_classes(const MvMesh* mesh, MvPolygon* polygons,
                                      const MvIslandAdjacency* adjacency,
                                      const double* normals);
// Class 10 on every edge round a vertex that more than 7 quads (or more than
// 15 triangles) surround in a closed fan of that one kind.
void mv_analysys_rings(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                       MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_analysis_profile.cpp - profile analysis of free quads
// Reads the island adjacency, records and normals; raises edge classes.
//
// A cross section of the surface through the midpoint of one edge,
// perpendicular to it, followed up to 20 points each way and read for arcs,
// straight runs and creases.

constexpr uint32_t MV_LOOP_SLOTS = 41;
constexpr uint32_t MV_LOOP_CENTRE = 20; // slot of the start edge's midpoint
constexpr uint32_t MV_LOOP_REACH = 20;  // points per walk at most

// One profile. Slot 20 is the start edge's midpoint; the forward walk fills
// the points from 21 up, the backward walk from 19 down. Label m belongs to
// the segment from point m to point m + 1: 0 unclassified, 1 straight, 2 arc.
struct MvLoopProfile {
    double point[MV_LOOP_SLOTS][3];
    uint32_t corner[MV_LOOP_SLOTS]; // the corner whose edge the profile crosses there
    uint32_t label[MV_LOOP_SLOTS];
    uint32_t back;                  // points the backward walk recorded
    uint32_t fwd;                   // points the forward walk recorded
    double origin[3];               // the cutting plane: the start edge's midpoint
    double normal[3];               // and its direction, from the far vertex to the near one
};

// Sets up the plane of the start corner's edge (adjacency must link it) and
// walks both ways; a start edge without length or without a link records
// nothing.
void mv_loop_build(const MvMesh* mesh, const MvPolygon* polygons,
                   const MvIslandAdjacency* adjacency, const double* normals, uint32_t start,
                   MvLoopProfile* profile);
// One walk from start (the forward walk from the start corner with the plane
// normal, the backward one from its link with the normal reversed; step +1
// or -1): answers the points recorded. It stops at an open or hard edge, at
// a polygon that faces along the normal, at an edge parallel to the plane,
// after 40 polygons or 20 points; a point that repeats the one before it is
// not recorded.
uint32_t mv_loop_collect(const MvMesh* mesh, const MvPolygon* polygons,
                         const MvIslandAdjacency* adjacency, const double* normals,
                         uint32_t start, const double plane_normal[3],
                         MvPolygonClass prior_class, const uint32_t previous_edge[2],
                         int32_t step, MvLoopProfile* profile);
// Plane geometry of points[0 .. segments] (three doubles each): turns at
// points 1 .. segments-1, segment lengths, 2D points and unit 2D segment
// normals (two doubles each) in the frame of the first segment.
void mv_loop_directions(const double* points, uint32_t segments, const double plane_normal[3],
                        double* turns, double* lengths, double* points2d, double* normals2d);
// Reads the profile: result[j] becomes the edge-class code (an MvEdgeClass
// value) of profile point j + 1, counting from the first recorded point
// (slot 20 - back), and the record's labels are refined. Answers the segment
// count; 0 when a walk recorded nothing or there are fewer than two segments.
uint32_t mv_loop_analyse(MvLoopProfile* profile, uint8_t result[MV_LOOP_SLOTS]);
// The profile analysis of the start corner's edge: raises the classes of the
// edges the profile crosses (both sides, the far one through the mesh's own
// links) to its codes.
void mv_analysis_loop(const MvMesh* mesh, const MvPolygon* polygons,
                      const MvIslandAdjacency* adjacency, const double* normals,
                      uint32_t start, MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_analysys_mirror.cpp - MIRROR, the mirror test and region compactness
// Reads the island adjacency and measures; marks mirror lines in the edge
// classes and uses island ids as visit marks (all -1 when it returns). The
// mirror test of ABF PREP cuts the stage copy along them.

// True when the corner's edge (linked in adjacency, not an inner edge of a
// split input polygon) lies across a coordinate axis and its two polygons
// are mirror images of each other within 1.125 in lengths and areas; strict
// also refuses two nearly coplanar, rectangle-like quads.
bool mv_edge_axis_aligned(const MvMesh* mesh, const double* lengths, const double* areas,
                          const double* normals, MvLinks adjacency, uint32_t corner,
                          bool strict);
// The unit direction across the corner's edge: from the vertex before the
// corner in its polygon to the far vertex beside it in the polygon across.
// False at an open link or when the two vertices coincide.
bool mv_edge_direction(const MvMesh* mesh, MvLinks links, uint32_t corner, double out[3]);
// The next corner of a mirror line after corner, turning round the vertex at
// its end: the first edge about perpendicular to cross that passes the
// mirror-pair test (its length added to *acc), else the straightest such
// edge; MV_LINK_OPEN at an open link, 0xFFFFFFFE when there is none.
uint32_t mv_analysys_mirror_edge_pick(const MvMesh* mesh, MvLinks adjacency,
                                      const double* lengths, const double* areas,
                                      const double* normals, uint32_t corner,
                                      const double cross[3], double* acc);
// Regions of this many polygons or more index their fans for the further
// lines of the mirror search (same answers, fewer steps round vertices of
// many polygons); tests set it to compare both ways.
extern uint32_t mv_mirror_indexed_region;
// The mirror search in one region (its polygons listed): class 7 on the best
// mirror line and on every candidate line in its plane. marks: one byte per
// corner of the mesh.
void mv_analysys_mirror_plane(const MvMesh* mesh, MvLinks adjacency, const uint32_t* list,
                              uint32_t count, const double* lengths, const double* areas,
                              const double* normals, uint8_t* marks, MvEdgeClass* edge_classes);
// MIRROR: the search in every region of soft polygons (classes 6 to 11)
// flooded over adjacency (the mesh's own links when null).
void mv_analysys_mirror_pass(const MvMesh* mesh, MvPolygon* polygons,
                             const MvIslandAdjacency* adjacency, const double* lengths,
                             const double* areas, const double* normals,
                             MvEdgeClass* edge_classes);
// True when the listed polygons below polygon_limit face along the cross
// direction of the corner (over the mesh's own links) by at least 0.6 of
// their area, flat-area polygons (class 7) counting four times.
bool mv_analysys_mirror_axis_weight(const MvMesh* mesh, const MvPolygon* polygons,
                                    const uint32_t* list, uint32_t count,
                                    uint32_t polygon_limit, const double* normals,
                                    const double* areas, uint32_t corner);
// Whether the region's class-7 lines make it mirrored; unless test_only, the
// linked class-7 edges of the listed polygons are then cut (both links) and
// the cutting side cleared to class 0. The hole-fill triangles (the last
// fill_corners / 3 polygons) are ignored; inner edges of split input
// polygons are never cut.
bool mv_analysys_mirror_test(const MvMesh* mesh, const MvPolygon* polygons,
                             const uint32_t* list, uint32_t count, MvStageAdjacency* adjacency,
                             const double* normals, const double* areas, uint32_t fill_corners,
                             MvEdgeClass* edge_classes, bool test_only);
// The length of the listed polygons' open edges in links over the square root
// of their area; NaN for an empty list.
double mv_region_compactness(const MvMesh* mesh, const uint32_t* list, uint32_t count,
                             const double* lengths, const double* areas, MvLinks links);

// ===========================================================================
// core/mv_analysys_bevel.cpp - bevel analysis
// Reads the island adjacency and measures; marks the middle lines of bevels
// between flat areas class 9 and cuts every class-9 edge in the island
// adjacency. Island ids serve as visit marks (all -1 when it returns).

// The bevel pass: bands of narrow quads between flat-area polygons (class 7)
// that face different ways get a class-9 middle line; then every class-9
// edge but the inner edges of split input polygons is cut, and no class 14
// is left.
void mv_analysys_bevel_pass(const MvMesh* mesh, MvPolygon* polygons,
                            MvIslandAdjacency* adjacency, const double* lengths,
                            const double* normals, MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_analysys_hard_cut.cpp - hard-cut analysis
// Reads the island adjacency, the mesh's own links, records, angles and
// normals; marks class 6 along seams into sharply bent surfaces.

// Every seam the classifier cut between non-soft polygons whose fan on one
// side of its vertex spans more than 1.1 pi is followed as a hard-cut line.
void mv_analysys_hard_cut_pass(const MvMesh* mesh, const MvPolygon* polygons,
                               const MvIslandAdjacency* adjacency, const double* angles,
                               const double* normals, MvEdgeClass* edge_classes);
// One hard-cut line from the seam corner along single seam edges, marked
// class 6 on both sides while the bend stays within 0.2 of the first one;
// nothing when the first seam's polygons agree to 0.6 or more.
void mv_analysys_hard_cut_loop(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                               uint32_t corner, const double* normals,
                               MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_analysys_cut.cpp - "Analysis extend"
// Reads the mesh's own links, the island adjacency and lengths; lengthens
// class-5 and class-6 lines in the edge classes.

// One step of a line walk from corner a of line kind b (0: class 5, 1: class
// 6): round the vertex at the end of a's edge (the mesh's own links), the
// outgoing edge that agrees best with direction (above 0.3), edges of the
// line class 5 + b or weak class 3 + b first; never an inner edge of a split
// input polygon. direction becomes the chosen edge's unit vector. False, with
// *out_corner MV_LINK_OPEN when nothing was chosen, at a class-9 edge round
// the vertex, at an open fan, or when no edge is straight enough.
bool mv_analysys_cut_step(const MvMesh* mesh, uint32_t a, const MvEdgeClass* classes,
                          double direction[3], uint32_t* out_corner, uint32_t b);
// "Analysis extend": weak paths that join two lines of one class become part
// of them, then short gaps after line ends are bridged.
void mv_analysys_cut_extend(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                            const double* lengths, MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_analysys_reduce.cpp - surface score and reduce analysis
// Reads the mesh's own links, records and measures; the score may rewrite
// the island adjacency and every record's class, the reduce pass rewrites
// edge classes.

// Scores the hard-surface traits of the mesh; below 1.0 every polygon
// becomes class 6 and the island adjacency a copy of the mesh's links.
// Answers the score (infinity for a mesh without quads, which is never
// undone).
double mv_analysys_surface_score(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                                 const double* normals, MvIslandAdjacency* adjacency);
// "Analysis reduce": the parallel fill, then for classes 5 and 6 the cluster
// choice and the cleanup; no class 14 is left.
void mv_analysys_reduce_pass(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                             const double* normals, MvEdgeClass* edge_classes);
// The middle one of three parallel edges across two quads becomes 5 (6) when
// the outer two are 5 (6) and it is 0, 1 or the weak class 3 (4).
void mv_analysys_reduce_merge(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                              MvEdgeClass* edge_classes);
// Every listed polygon chooses the edge of class a to the neighbour it agrees
// with best; the chosen edges (unless flag 2) are cleared to class 0.
void mv_analysys_reduce_quads(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                              const double* normals, MvEdgeClass* edge_classes, MvEdgeClass a,
                              const uint32_t* list, uint32_t count);
// Class-14 lines are cleared from their loose ends; what is left becomes a.
void mv_analysys_reduce_class14(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                                MvEdgeClass* edge_classes, MvEdgeClass a);

// ===========================================================================
// core/mv_clone.cpp - DETECT CLONES and the clones' UVs
// Reads the mesh's own links, the island adjacency and measures; sets clones
// aside (island 0, class 0) and at the end gives them their masters' UVs and
// islands.

// The clone map, a new array of one entry per polygon: MV_LINK_OPEN for no
// clone, else master polygon * 8 + 4 * mirrored + corner rotation. overlap
// finds identical copies, mirror mirror images (both: mirror images first).
uint32_t* mv_clones_detect(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const double* normals, const double* areas,
                           const MvIslandAdjacency* adjacency, bool overlap, bool mirror);
// Every clone takes its master's island, class 0 and the master's UVs in the
// matched corner order; masters that are clones themselves go first. A null
// map does nothing.
void mv_clones_apply(const MvMesh* mesh, MvPolygon* polygons, const uint32_t* clone_map);
// One search over the links nb in the given polygon order: each new piece
// (a free polygon without a map entry and all it reaches) is compared with
// the earlier pieces of its polygon count; a match fills its map entries and
// makes it island 0, class 0. mode 0: identical copies, 1: mirror images,
// 2: mirror images, then identical copies.
void mv_clone_search(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                     const double* areas, MvLinks nb, uint32_t* map, const uint32_t* order,
                     uint32_t mode);
// Orders corners a and b of two pieces: 2 when they match within 1.1 (open
// sides, areas, lengths; mode 0 compares b's sides straight, 1 mirrored, 2
// not at all), else 0 when a is the larger and 1 when b is.
uint32_t mv_clone_corner_compare(const MvMesh* mesh, const double* lengths, const double* areas,
                                 MvLinks nb, uint32_t a, uint32_t b, uint32_t mode);
// Matches the piece of clone corner a to that of master corner b, polygon by
// polygon across nb, filling the map; false on the first mismatch (the
// caller clears the entries). stack: room for two entries per corner.
bool mv_clone_match_straight(const MvMesh* mesh, const double* lengths, const double* areas,
                             MvLinks nb, uint32_t a, uint32_t b, uint32_t* stack,
                             uint32_t* map);
bool mv_clone_match_mirrored(const MvMesh* mesh, const double* lengths, const double* areas,
                             MvLinks nb, uint32_t a, uint32_t b, uint32_t* stack,
                             uint32_t* map);
// A new link array for the second search: the island adjacency, with the
// seams between two polygons of classes outside 6 to 11 whose dihedral sign
// exceeds 0.1 linked again.
MvIslandAdjacency* mv_clone_neighbours_reduce(const MvMesh* mesh, const MvPolygon* polygons,
                                              const double* normals,
                                              const MvIslandAdjacency* adjacency);
// CSortCompare over an array of doubles given as user: lowest key first,
// equal keys in increasing index order (with the stable c_sort_indices).
bool mv_sort_double_ascending(uint32_t a, uint32_t b, void* keys);

// ===========================================================================
// Shape stages. Each takes the free polygons it recognises, gives every new
// island an id from island_counter and cuts the island adjacency round it.

// ===========================================================================
// core/mv_soft_flat.cpp - FLAT SMOOTH
// Reads measures and the island adjacency; marks flat areas of soft surfaces
// (class 6 to 7) and leaves every island id -1.

// Every class-6 polygon, in index order, seeds the area of polygons whose
// normals agree with its own within 0.999 (0.9 across an inner edge of a
// split input polygon); the area becomes class 7 when it is bounded by cuts
// only, or large against the nearly flat surface round it.
void mv_soft_flat_run(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* normals, const double* lengths,
                      MvIslandAdjacency* adjacency);

// ===========================================================================
// core/mv_hard_grid.cpp - GRID
// Reads measures, the mesh's own links and edge classes; writes records
// (class 14, rectangle UVs), cuts the island adjacency round each grid and
// joins it inside along the mesh's own links.

// A line of quad edges from which a grid may grow: its start corner, the bit
// position of its edge mode (0, 2, 4 or 6) and the grid's measured score.
struct MvGridCandidate {
    uint32_t start;
    uint32_t shift;
    double score;
};

// GRID: every candidate grid measured, then laid out best first; nothing on
// a mesh with fewer than 4 quads.
void mv_hard_grid(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                  const double* normals, const double* lengths,
                  const MvEdgeClass* edge_classes, uint32_t* island_counter);
// Traces the candidate's line. Without an island counter it measures the
// grid and stores its score (true when it counts); with one, it lays the grid
// out as island *island_counter (then advanced) unless the grid no longer
// qualifies or has grown past 1.1 times its measured score. modes: one byte
// per quad corner, four 2-bit fields; claimed: room for one entry per quad.
bool mv_grid_try(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                 const double* normals, const double* lengths, uint8_t* modes,
                 uint32_t* claimed, const MvEdgeClass* edge_classes, uint32_t* island_counter,
                 MvGridCandidate* candidate);
// Measures the grid that grows from line (count entries, at most 1023; the
// entries end at its last far edges) and answers its rows, 0 when it does
// not qualify; column_lengths (one per entry) and score are written. Quads
// are marked -2 while it measures and -1 again when it returns.
uint32_t mv_grid_trace(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                       uint32_t* line, uint32_t count, uint8_t* modes, bool open_line,
                       double* column_lengths, uint32_t* claimed, uint32_t shift,
                       double* score);
// Lays out rows rows of the grid that grows from line as one island of
// rectangles, class 14, and cuts its outline in adjacency.
void mv_grid_layout(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                    const double* lengths, uint32_t* line, uint32_t count, uint32_t rows,
                    uint8_t* modes, const double* column_lengths, int32_t island,
                    uint32_t shift);
// c_sort_indices comparator over MvGridCandidate records: highest score first.
bool mv_grid_candidate_greater(uint32_t a, uint32_t b, void* candidates);

// ===========================================================================
// core/mv_strips.cpp - STRIPS
// Reads lengths; writes records (class 4, band UVs), cuts the island
// adjacency at chain ends.

// STRIPS: chains of free quads with both side links open become bands, the
// unclassified chain ends first, then any long chain.
void mv_strips_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                   MvIslandAdjacency* adjacency, uint32_t* island_counter);
// Lays out the chain leaving its first quad across corner k as island
// island; width -2 gives each quad the widths of its own edges. Answers the
// exit corner of the last quad.
uint32_t mv_strip_layout(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                         MvIslandAdjacency* adjacency, uint32_t k, double width,
                         int32_t island);
// A free triangle hanging only on the band's end edge (end corner's link)
// becomes its pointed end; otherwise that link is cut. end_position: the u
// of the end edge, -1 at the start end.
void mv_strip_end_triangle(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           MvIslandAdjacency* adjacency, uint32_t end_corner, double width,
                           double end_position, int32_t island);

// ===========================================================================
// core/mv_planes.cpp - PLANES
// Reads normals; writes records (class 2, projected UVs), cuts the island
// adjacency round its islands.

// The three passes below in order, the last with the threshold 0.999. Each
// pass gives its islands ids from *island_counter, class 2 and UVs projected
// on their plane, and leaves polygons that do not fit free.
void mv_planes(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
               MvIslandAdjacency* adjacency, uint32_t* island_counter, double threshold);
// Whole connected regions of the island adjacency whose normals lie within
// threshold (a cosine) of the seed polygon's normal, else of the mean normal
// (seed counted twice). Regions of one polygon are left alone.
void mv_planes_flat(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                    MvIslandAdjacency* adjacency, uint32_t* island_counter, double threshold);
// Input polygons split into parts (flag-2 edges of the mesh's own links),
// each laid out whole on the plane of its first free part, its outer links
// cut. An input polygon is left alone when a part already has an island, when
// a part would fold, and when it has fewer than five parts on a soft surface
// (class 6 to 11).
void mv_planes_bounded(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                       MvIslandAdjacency* adjacency, uint32_t* island_counter);
// Islands seeded where two free unclassified neighbours agree above
// threshold (or at a part of a split input polygon), grown over free
// unclassified polygons within 0.9 of the seed's normal; a split input
// polygon joins whole or not at all. Every link to a refused polygon is cut
// (never an inner edge of a split input polygon).
void mv_planes_strict(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                      MvIslandAdjacency* adjacency, uint32_t* island_counter,
                      double threshold);

// ===========================================================================
// core/mv_cones.cpp - CONES
// Reads lengths; writes records, cuts the island adjacency.

// CONES: every closed fan of free thin triangles round an apex becomes one
// island of class 3, unrolled about the apex at the UV origin.
void mv_cones_detect(const MvMesh* mesh, const double* lengths, MvPolygon* polygons,
                     MvIslandAdjacency* adjacency, uint32_t* island_counter);
// Whether the triangle of corner t is a free cone triangle seen from t (apex
// vertex(next(t))): both apex edges longer than twice the base edge (the
// edge of prev(t)) and both linked to triangles.
bool mv_cones_triangle_test(const MvMesh* mesh, const MvPolygon* polygons,
                            const double* lengths, const MvIslandAdjacency* adjacency,
                            uint32_t corner);
// The angle at the apex vertex(next(t)) between the rays to vertex(t) and
// vertex(prev(t)); 0.14 when the rays are nearly parallel (cosine >= 0.99).
// *ray_length := the distance from the apex to vertex(prev(t)).
double mv_cones_corner_angle(const MvMesh* mesh, uint32_t corner, double* ray_length);

// ===========================================================================
// core/mv_patches.cpp - PATCHES and SINGLE
// Reads normals and the mesh's own links; writes records, cuts (and where
// two tubes meet, rejoins) the links it is given.

// PATCHES: every free curved region that forms a grid of quads becomes one
// island of class 5; closed grids are cut open first. Runs on the island
// adjacency, and again on the stage copy during EXTRA ORDENARY POINT.
void mv_patches(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                MvIslandAdjacency* adjacency, uint32_t* island_counter);
void mv_patches(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                MvStageAdjacency* adjacency, uint32_t* island_counter);
// Lays out the m x n grid of quads whose corner quad holds start (its edges
// opp(start) and prev(start) on the border) as one island of class 5 with
// arc-length UVs, its outline cut in adjacency. False, with nothing changed,
// when the rows and columns do not form a grid.
bool mv_patches_build(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                      uint32_t start, int32_t island);
bool mv_patches_build(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                      uint32_t start, int32_t island);
// SINGLE: every polygon without an island gets one of its own, projected on
// its own plane, all its links cut, class 13 unless 11.
void mv_single(const MvMesh* mesh, const double* normals, MvPolygon* polygons,
               MvIslandAdjacency* adjacency, uint32_t* island_counter);

// ===========================================================================
// core/mv_relax.cpp - PRE-SMOOTH and smoothed normals
// Reads the island adjacency, lengths and positions; writes new arrays owned
// by the caller.

// PRE-SMOOTH: a new array of smoothed positions, three per vertex: 80 rounds
// in which each vertex moves half-way to the mean of its neighbours weighted
// by 1 / edge length (16 times that along open links). An edge without
// length pulls nothing; a vertex no edge pulls keeps its place.
double* mv_vertices_smooth(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                           const double* lengths);
// A new array of unit polygon normals (room for twice the polygon count) of
// the given positions, each averaged 5 times with the normals of the
// polygons linked to it; a normal whose sum cancels out keeps its value.
double* mv_relax_run(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                     const double* positions);

// ===========================================================================
// core/mv_tube_ring2.cpp - TUBES: rings round tubes
// Reads the mesh, measures, edge classes and the island adjacency (equal to
// the stage copy while TUBES runs); writes only the stage's own arrays.

// A closed loop of edges that runs once round a tube.
struct MvTubeRing {
    double axis[3];     // unit normal of the loop's plane
    double centre[3];   // mean position of its vertices
    double radius;      // mean distance of its vertices from centre
    double perimeter;   // summed length of its edges
    uint32_t side_a;    // first segment that lists it, MV_LINK_OPEN none
    uint32_t side_b;    // second segment that lists it, MV_LINK_OPEN none
    int32_t state;      // see core/mv_tube2.cpp
};
// Ring kinds, the states rings are made with.
constexpr int32_t MV_TUBE_RING_BORDER = 0;    // an open border loop
constexpr int32_t MV_TUBE_RING_QUAD_LOOP = 1; // one rail of a closed strip of quads
constexpr int32_t MV_TUBE_RING_EDGE_LINE = 2; // a straight closed edge line
// Lines longer than this many corners make no edge-line ring.
constexpr uint32_t MV_TUBE_LINE_MAX = 255;

// The arrays the ring finders share; the TUBES run owns them.
struct MvTubeRingSet {
    MvTubeRing* rings;     // room for capacity records
    uint32_t capacity;     // Q/4 + T/4
    uint32_t* corner_ring; // per corner the ring of its edge, MV_LINK_OPEN none
    uint8_t* vertex_marks; // per vertex, all 0 between calls of mv_tube_ring_make
    uint32_t* scratch;     // per corner: loop corner lists
};

// Validates the loop (corners c_0 .. c_n-1) and measures it into ring; false
// (ring untouched, marks cleared) when it is no ring of the kind. links: the
// stage copy.
bool mv_tube_ring_make(const MvMesh* mesh, const double* lengths, const double* normals,
                       const uint32_t* loop, uint32_t count, const MvEdgeClass* edge_classes,
                       const MvStageAdjacency* links, MvTubeRingSet* set, MvTubeRing* ring,
                       int32_t kind);
// Kind-0 rings from the open borders of the free surface, written from ring
// 0 on; answers how many.
uint32_t mv_tube_rings_from_borders(const MvMesh* mesh, const MvPolygon* polygons,
                                    const double* lengths, const double* normals,
                                    const MvEdgeClass* edge_classes,
                                    const MvIslandAdjacency* adjacency,
                                    const MvStageAdjacency* links, MvTubeRingSet* set);
// The quad corners sorted by the length of the closed strip of quads walked
// from them (shortest first); *out_count says how many of them start closed
// loops. None (null) when no loop closes. The caller frees the array.
uint32_t* mv_tube_ring2_find_loops(const MvMesh* mesh, const MvPolygon* polygons,
                                   uint32_t* visit, const MvIslandAdjacency* adjacency,
                                   const double* lengths, uint32_t* out_count);
bool mv_tube_ring_from_quad_loop(const MvMesh* mesh, const double* lengths,
                                 const double* normals, const MvEdgeClass* edge_classes,
                                 const MvStageAdjacency* links, uint32_t start,
                                 MvTubeRingSet* set, uint32_t ring_index);
// The corners sorted by the corner count of the straight closed edge line
// that starts at them (shortest first); *out_count closed lines. None (null)
// when no line closes. line_lengths: per corner. The caller frees the array.
uint32_t* mv_tube_edge_lines_find(const MvMesh* mesh, const MvPolygon* polygons,
                                  uint32_t* visit, const MvIslandAdjacency* adjacency,
                                  uint32_t* line_lengths, uint32_t* out_count);
// Retraces the closed edge line from start into out (room for capacity);
// answers its corner count, 0 when it does not close within the polygon
// count or the room.
uint32_t mv_tube_trace_edge_line(const MvMesh* mesh, const MvStageAdjacency* links,
                                 uint32_t start, uint32_t* out, uint32_t capacity);
bool mv_tube_ring_from_edge_line(const MvMesh* mesh, const double* lengths,
                                 const double* normals, const MvEdgeClass* edge_classes,
                                 const MvStageAdjacency* links, uint32_t start,
                                 MvTubeRingSet* set, uint32_t ring_index);

// ===========================================================================
// core/mv_tube2.cpp - TUBES: segments, classification and the stage
// Reads measures and edge classes; writes records and edge classes, cuts the
// stage copy.

// A connected piece of the surface between rings: one ring a cap, two a
// tube section, more a junction.
struct MvTubeSegment {
    uint32_t* rings;      // its bounding rings, inside the ring-list store
    uint32_t ring_count;
    uint32_t seed;        // the polygon that started it
    double area;
    uint8_t long_chain;   // it lies on a chain of sections longer than wide
};
// The ring-list store holds this many entries per ring made.
constexpr uint32_t MV_TUBE_RINGS_PER_RING = 16;
// Ring states beyond the kinds.
constexpr int32_t MV_TUBE_DROPPED = 4;
constexpr int32_t MV_TUBE_END = 5;      // tube end: kind + 5
constexpr int32_t MV_TUBE_DIVIDE = 10;  // section divide: kind + 10

void mv_tube2_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                  const double* areas, const double* normals, const double* positions,
                  const double* angles, MvIslandAdjacency* adjacency,
                  MvStageAdjacency* stage_adjacency, MvEdgeClass* edge_classes,
                  uint32_t* island_counter);
// Splits the surface reached over links into segments between the rings of
// the corner-to-ring map; fills segments (room for the polygon count), the
// rings' sides and segment_of_polygon. store: store_room entries. Answers
// the segment count.
uint32_t mv_tube_segments_build(const MvMesh* mesh, const double* areas, MvLinks links,
                                MvTubeSegment* segments, MvTubeRing* rings,
                                uint32_t ring_count, const uint32_t* corner_ring,
                                uint32_t* store, uint64_t store_room,
                                uint32_t* segment_of_polygon);
// Drops rings that do not separate two segments and stubby branches at
// junctions (state 4).
void mv_tube_segments_prune(MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                            uint32_t ring_count);
// Walks from segment out through ring along 2-ring segments; answers the
// segment it ends in (MV_LINK_OPEN when the chain runs into no segment),
// adds the areas passed to *area and the centre distances to *length, and
// gives the mean ring radius.
uint32_t mv_tube_chain_walk(const MvTubeSegment* segments, uint32_t segment_count,
                            const MvTubeRing* rings, uint32_t ring, uint32_t segment,
                            double* area, double* mean_radius, double* length);
void mv_tube_segment_drop_ring(MvTubeSegment* segments, uint32_t segment_count,
                               MvTubeRing* rings, uint32_t ring, uint32_t segment);
// Sets the ring states from the segments' shapes, marks long chains and cuts
// every ring of state 5 or more in links.
void mv_tube_classify_segments(const MvMesh* mesh, MvStageAdjacency* links,
                               MvTubeSegment* segments, uint32_t segment_count,
                               MvTubeRing* rings, uint32_t ring_count,
                               const uint32_t* corner_ring);
void mv_tube_cap_check(const MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                       uint32_t segment, uint32_t ring);
void mv_tube_chains_check(MvTubeSegment* segments, uint32_t segment_count, MvTubeRing* rings,
                          uint32_t ring_count);

// ===========================================================================
// core/mv_tube_unwrap.cpp - TUBES: unrolling chains of tube sections
// Reads measures and the rings; writes records, cuts the stage copy.

// The cylinder frame at one ring.
struct MvTubeFrame {
    double centre[3];
    double axis[3];      // points back towards the start of the chain
    double tangent[3];   // across the axis, carried from frame to frame
    double binormal[3];  // tangent x axis
    double arc;          // distance along the tube from the chain's first ring
    double radius;
};

// The angle turned by whole turns to within pi of reference (NaN when
// either is not finite).
double mv_tube_angle_near(double angle, double reference);
void mv_tube_frame_from_ring(MvTubeFrame* frame, const MvTubeRing* ring,
                             MvTubeFrame* previous);
// The position in straightened coordinates (x, y across, z along) between
// the frames f0 (behind) and f1 (ahead) into out.
void mv_tube_frame_straighten(const double position[3], const MvTubeFrame* f0,
                              const MvTubeFrame* f1, double out[3]);
// Lays out the polygons flooded from seed over links (the stage copy) by
// angle round the axis (times radius) and height, from the straightened
// positions section_vertices; true when one island of class 10 was made.
bool mv_tube_unwrap_section(const MvMesh* mesh, MvStageAdjacency* links, MvPolygon* polygons,
                            const double* section_vertices, uint32_t seed,
                            uint32_t* island_counter, double radius, uint32_t* list);
struct MvSeamContext;
void mv_tube_unroll_run(const MvMesh* mesh, MvPolygon* polygons, MvSeamContext* context,
                        const double* lengths, const double* normals, const double* angles,
                        MvEdgeClass* edge_classes, MvStageAdjacency* links,
                        MvTubeSegment* segments, uint32_t segment_count, const MvTubeRing* rings,
                        const uint32_t* segment_of_polygon, uint32_t* island_counter);

// ===========================================================================
// core/mv_seam_quads.cpp - EXTRA ORDENARY POINT: seam quads
// Reads the records; cuts the stage copy.

// Cuts the edge lines that run from the extraordinary points of each region
// of free soft quads through its regular vertices. True when it cut
// (PATCHES then runs again on the stage copy).
bool mv_seam_quads_cut(const MvMesh* mesh, MvPolygon* polygons,
                       MvStageAdjacency* stage_adjacency);
// Whether the quad corner's vertex is not surrounded by exactly four quads
// (three quads in an open fan count too); false for other corners.
bool mv_seam_quads_is_irregular(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                uint32_t corner);
// The edge line from the quad corner straight on through regular vertices:
// writes the corners whose edges it cuts into out (room for the polygon
// count, which also bounds the walk) and answers their number; a line that
// comes back to its start leaves its closing edge out.
uint32_t mv_seam_quads_loop_collect(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                    uint32_t corner, uint32_t* out);
// What mv_seam_quads_loop_collect answers, without storing.
uint32_t mv_seam_quads_loop_length(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                   uint32_t corner);
// CSortCompare over an array of uint32_t given as user: ascending values.
bool mv_index_value_less(uint32_t a, uint32_t b, void* user);

// ===========================================================================
// core/mv_seam_pattern.cpp - seam patterns, unfolding, cut sync and zip
// Reads measures and the stage copy; writes records; carries the stage
// copy's cuts over to the island adjacency; re-links cut edges.

// Carries a cut of the stage copy over to the island adjacency, on the cut
// corner's side only, where the polygon of the corner or the one across has
// an island.
void mv_adjacency_sync_cuts(const MvMesh* mesh, MvPolygon* polygons,
                            MvIslandAdjacency* adjacency, MvStageAdjacency* stage_adjacency);
// Re-links, in links, the open corners of the listed polygons that are the
// two sides of one cut edge, walking along the cut while the sides match.
// Below the first hole-fill corner (Q + T - fill_corners) only corners that
// are partners in the mesh's own links are joined, and with edge classes
// given a cut edge of class 7, 8 or 10 stays open.
void mv_zip_open_edges(const MvMesh* mesh, MvStageAdjacency* links, const uint32_t* list,
                       uint32_t count, uint32_t fill_corners, const MvEdgeClass* edge_classes);

// Per vertex the sum of its corner angles over a full turn (1.0 at a vertex
// on an open edge of links). A new array (c_mem_free).
double* mv_vertex_angle_sums(const MvMesh* mesh, MvLinks links);
// True when the 2D quad is convex and counter-clockwise.
bool mv_quad2d_is_convex(const double uv[8]);

// One region being grown by the seam pattern.
struct MvSeamPatternRegion {
    const double* lengths;
    const double* angle_sums;
    const MvStageAdjacency* adjacency;
    uint32_t island;
    uint32_t* cap;       // the cap's polygons, centre first (room for every polygon)
    uint32_t cap_count;
    const double* normals;
    double axis[3];
    double tangent[3];
    double bitangent[3];
};
// One region found by mv_seam_pattern_run.
struct MvSeamPatternEntry {
    uint32_t seed;
    double area;
};
bool mv_seam_pattern_area_greater(uint32_t a, uint32_t b, void* entries);
bool mv_seam_pattern_flood_accept(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                                  uint32_t polygon, uint32_t index, void* user);

// Places the polygon of corner c across its edge from a polygon of island
// (the link of c in adjacency) and gives it the island; false (island -1,
// the rejected UVs kept) when it does not come out convex/counter-clockwise.
bool mv_seam_pattern_attach_polygon(const MvMesh* mesh, MvPolygon* polygons,
                                    const double* angle_sums, const MvStageAdjacency* adjacency,
                                    uint32_t corner, int32_t island);
// The predicted UV of vertex C across the island corner a's edge, weighted,
// added to accumulator; answers the weight (0 when the prediction is unusable).
double mv_seam_pattern_predict_uv(const MvMesh* mesh, const MvPolygon* polygons,
                                  const double* angle_sums, uint32_t a, uint32_t vertex,
                                  double accumulator[2]);

// The region polygon deepest inside its border (layers from the open
// edges), nearest the middle of the last layer; MV_LINK_OPEN when every
// polygon or none has an open edge.
uint32_t mv_unfold_weights_center_polygon(const MvMesh* mesh, const uint32_t* list,
                                          uint32_t count, const MvStageAdjacency* adjacency);
// The growth order of polygon p, a candidate next to the island: higher
// round curved vertices (10 |angle sum - 1| per corner), for island polygons
// round its vertices, and for the share of its outline already along the
// attached polygons. state per polygon: 0 attached, 1 candidate, 2 waiting.
double mv_unfold_weights_priority(const MvMesh* mesh, const MvPolygon* polygons,
                                  const double* lengths, uint32_t p,
                                  const MvStageAdjacency* links, const double* angle_sums,
                                  const uint8_t* state);
// Grows the island from the attached polygons over the region by priority;
// false when a polygon could be neither placed nor relaxed into place.
bool mv_unfold_weights2_grow(const MvMesh* mesh, MvPolygon* polygons, const uint32_t* list,
                             uint32_t count, const MvSeamPatternRegion* region,
                             const uint32_t* attached, uint32_t attached_count);
// Lays out one region from its centre cap; true when it became an island.
bool mv_seam_pattern_grow_region(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                                 const double* normals, const MvStageAdjacency* adjacency,
                                 const uint32_t* list, uint32_t count, uint32_t* island_counter,
                                 uint32_t* cap, const double* angle_sums);
// Every free soft region of the stage copy, largest first, grown into one
// island from its centre.
void mv_seam_pattern_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                         const double* areas, const double* normals,
                         MvStageAdjacency* stage_adjacency, uint32_t* island_counter);

// ===========================================================================
// core/mv_abf_prep.cpp - ABF PREP
// Reads measures and edge classes; writes records, cuts the stage copy, marks
// edge classes, and appends its hole-fill triangles to the mesh (writing
// their lengths, areas and normals).

// Answers the triangle corners that hole filling appended behind the triangles.
uint32_t mv_abf_prep(MvMesh* mesh, MvPolygon* polygons, double* normals, double* areas,
                     double* lengths, const double* angles, MvStageAdjacency* adjacency,
                     uint32_t* island_counter, MvEdgeClass* edge_classes);
// The last-resort cut: unlinks every class 5, 6 and 10 edge of the listed
// polygons below the hole-fill ones; 0 nothing cut, 2 the region fell apart,
// 1 it holds together.
uint32_t mv_abf_shred(const MvMesh* mesh, MvStageAdjacency* adjacency, uint32_t fill_corners,
                      const MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count);
// Flood callback: accepts polygons below the limit given as a uint32_t.
bool mv_abf_prep_limit_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                          uint32_t polygon, uint32_t index, void* user);

// ===========================================================================
// core/mv_hole.cpp - hole filling for ABF PREP
// Reads the stage copy, records, edge classes and measures; appends
// temporary triangles behind the mesh's triangles (raising T), links them in
// the stage copy and writes their corner vertices, lengths, areas, normals,
// records and edge classes (0).
//
// Fill corners: with fill the count of triangle corners appended so far, the
// first fill corner is E = Q + T - fill and the first fill polygon
// F = Q/4 + (T - fill)/3. Every per-corner and per-polygon array handed in
// needs room for them: corner vertices, the stage copy and edge classes
// twice the corner count, lengths 3Q + 2T (the fill writes over the quad
// diagonals), areas and normals twice the polygon count, records eight
// times. The mesh's own links, edge flags and input references are never
// read at a fill corner.

// One node of the ring of a border loop being filled.
struct MvHoleNode {
    uint32_t corner;      // the corner whose open edge the node stands for
    uint32_t rim_corner;  // the loop corner the node was made for
    double score;         // ear score
    uint32_t next;        // ring links, node indices, in loop order
    uint32_t prev;
};

// One border loop of the region being filled.
struct MvHoleRecord {
    uint32_t corner;   // its first open corner
    double perimeter;  // sum of its corners' lengths
    bool tube;         // it borders a tube (or does not close): never filled
};

// The hole-fill context of one ABF PREP run: made by mv_holes_init, reused
// by every region, freed by mv_holes_free.
struct MvHoles {
    MvHoleNode* nodes;      // two per mesh corner at creation
    MvHoleRecord* records;  // capacity of them, grown by doubling
    uint32_t capacity;
    uint32_t* hole_id;      // per corner (room for twice the corners): its loop, or MV_LINK_OPEN
    uint32_t record_count;  // loops found by the last mv_holes_fill
    uint32_t node_room;
    uint32_t id_room;
};

// Sizes the context from the mesh as it is now (before any fill).
void mv_holes_init(const MvMesh* mesh, MvHoles* holes);
void mv_holes_free(MvHoles* holes);
// Closes the inner holes of a region (list, *count polygons; room for
// 2 x the polygon count at ABF PREP's start) before it is flattened: every
// border loop shorter than 0.98 x the longest that does not border a tube is
// zipped where it forms slits and triangulated by ear cutting; the new
// triangles are appended to the mesh and to the list (*count grows). A
// region of fewer than 16 polygons is left alone. A loop whose ear is
// degenerate, whose fill bends away from the surface round it, or that would
// bring the polygon count to capacity_limit stays open (its rim corners
// unlinked again). Answers the new fill count.
uint32_t mv_holes_fill(MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                       MvEdgeClass* edge_classes, double* areas, double* lengths,
                       double* normals, uint32_t* list, uint32_t* count, uint32_t fill_corners,
                       MvHoles* holes, uint32_t capacity_limit);
// Detaches (unlinks on both sides) every listed fill triangle that has an
// open edge, or a linked mesh neighbour at whose far vertex the fan no longer
// closes, in passes until none changes; true when it detached any.
bool mv_hole_fill_trim(const MvMesh* mesh, MvStageAdjacency* adjacency, const uint32_t* list,
                       uint32_t count, uint32_t fill_corners);

// ===========================================================================
// core/mv_seam_conect.cpp - seam search
// Reads the mesh, measures and edge classes; cuts only the link array it is
// given: the stage copy (ABF PREP, tubes) or the island adjacency (CUT,
// COLLIDE). Never the mesh's own links.
//
// Calling order: mv_seam_connect_init once per stage run; per region
// mv_seam_connect_reset, then seeding (mv_seam_connect for every border
// loop, or mv_seam_path_search for chosen border stretches), then
// mv_seam_connect_set (find and cut) or mv_seam_connect_cut (find and list);
// mv_seam_connect_free at the end. hole_corners is the count H of hole-fill
// corners at the end of the corner range (0 outside ABF PREP): their edges
// step at 0.1 x their length and each of their corners adds pi/2 to an
// opening angle. A caller on the island adjacency (COLLIDE) uses the same
// functions with hole_corners 0 and min_score 0: it may raise edge_cost
// between init and set, and seeds chosen stretches with a small scale
// (0.05) where seams should start and 1.0 elsewhere.

// Per corner: the cheapest path found from a border origin to its vertex,
// leaving along its edge.
struct MvSeamNode {
    double cost;             // 1e15 unreached
    double loop_total;       // border price of the origin's loop (1.0 until set)
    double border_position;  // border price from the loop's seed corner to the origin
    double start_factor;     // the origin's start factor (1.0 until set)
    uint32_t origin;         // the open border corner the path starts at, MV_LINK_OPEN none
    uint32_t link;           // preceding corner on the path; in an origin's own node its
                             // loop number; MV_LINK_OPEN none
};

// The seam-search context, made for the whole mesh. Each per-corner array
// has room for twice the corner count at creation (hole filling appends
// corners afterwards); edge_cost holds weight[class] x length for the
// corners that existed at creation (1e11 for an edge of flag 2) and may be
// written by the caller (COLLIDE raises it along traced edges).
// The unit direction from one corner's vertex to another's, kept for the
// corner it starts at: valid while from and to are still the two corners'
// vertices (and the positions those were read from are still the mesh's).
struct MvSeamDirection {
    double direction[3];
    uint32_t from;
    uint32_t to;
};

struct MvSeamContext {
    MvSeamNode* nodes;
    uint8_t* marks;          // 1 while the corner waits in the queue
    double* edge_cost;
    // Edge directions the front propagation has taken, one per corner; the
    // positions they were read from (another array drops every entry).
    MvSeamDirection* directions;
    const double* direction_positions;
    uint32_t* queue;         // waiting corners, a ring that grows when full
    uint32_t queue_length;   // corners the seeding pushed since the last reset
    uint32_t loop_count;     // border loops seeded since the last reset
    uint32_t room;           // entries of nodes, marks and edge_cost
    uint32_t queue_room;
    uint32_t queue_head;
    uint32_t queue_count;    // corners waiting now
};

// The seam weight of each edge class 0 to 13.
double mv_seam_class_weight(MvEdgeClass edge_class);
// Made at the start of a stage run, before hole filling appends corners
// (which have no edge flags to price).
void mv_seam_connect_init(const MvMesh* mesh, MvSeamContext* context, const double* lengths,
                          const MvEdgeClass* edge_classes);
void mv_seam_connect_free(MvSeamContext* context);
// Fresh nodes for the corners of the listed polygons; counters cleared.
void mv_seam_connect_reset(const MvMesh* mesh, const uint32_t* polygons, uint32_t count,
                           MvSeamContext* context);
// Seeds the border stretch from the open corner start to the open corner end
// (the whole loop when end is MV_LINK_OPEN or start) as one loop: every
// border vertex on it becomes an origin of cost 0 with a start factor (its
// opening angle, the seam centre, times scale); loop_count grows by one.
// angles: the corner angles.
void mv_seam_path_search(const MvMesh* mesh, MvSeamContext* context, const double* normals,
                         const double* angles, const MvIslandAdjacency* adjacency,
                         uint32_t start, uint32_t end, uint32_t hole_corners, double scale);
void mv_seam_path_search(const MvMesh* mesh, MvSeamContext* context, const double* normals,
                         const double* angles, const MvStageAdjacency* adjacency,
                         uint32_t start, uint32_t end, uint32_t hole_corners, double scale);
// Seeds every border loop of the listed polygons not seeded yet (scale 1);
// answers loop_count.
uint32_t mv_seam_connect(const MvMesh* mesh, MvSeamContext* context, const uint32_t* polygons,
                         uint32_t count, const double* normals, const double* angles,
                         const MvIslandAdjacency* adjacency, uint32_t hole_corners);
uint32_t mv_seam_connect(const MvMesh* mesh, MvSeamContext* context, const uint32_t* polygons,
                         uint32_t count, const double* normals, const double* angles,
                         const MvStageAdjacency* adjacency, uint32_t hole_corners);
// Grows the fronts, picks the cheapest meeting edge (or two near-equal
// ones) and cuts it with both front paths back to the border (both sides of
// every edge). 0 nothing cut (no meeting, or a single loop whose best pinch
// scores below min_score); 1 cut and done (one loop, or the region fell
// apart); 2 cut, two loops joined: reset, seed and call again.
uint32_t mv_seam_connect_set(const MvMesh* mesh, const double* lengths,
                             MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             uint32_t hole_corners, float min_score);
uint32_t mv_seam_connect_set(const MvMesh* mesh, const double* lengths,
                             MvStageAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             uint32_t hole_corners, float min_score);
constexpr uint32_t MV_SEAM_LIST_MAX = 1024;
// The same choice without hole-fill corners and without cutting: writes the
// linked corners of the chosen seam path(s) into output and answers their
// number; 0 when nothing was found or more than MV_SEAM_LIST_MAX would be
// written.
uint32_t mv_seam_connect_cut(const MvMesh* mesh, const double* lengths,
                             const MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             float min_score, uint32_t output[MV_SEAM_LIST_MAX]);
uint32_t mv_seam_connect_cut(const MvMesh* mesh, const double* lengths,
                             const MvStageAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             float min_score, uint32_t output[MV_SEAM_LIST_MAX]);

// ===========================================================================
// core/mv_abf_solver.cpp, core/mv_abf_experiment.cpp - the ABF solver
// Reads one flattening problem; writes its solved angles.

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
// False on a zero pivot. (core/mv_abf_experiment.cpp)
bool mv_abf_sparse_solve(const uint32_t* column_start, const uint32_t* row_index,
                         const double* value, double* rhs, uint32_t n);
// The same in two steps, for matrices of one pattern solved again with other
// values: the symbolic analysis and the factor's room once, then a numeric
// factorisation and solve per value set. prepare is false (nothing held) when
// the factor cannot be held; free releases what prepare made.
struct MvSparseFactor {
    uint32_t n;
    uint64_t size;       // entries of L
    int* column_start;   // n + 1, L's columns
    int* parent;         // elimination tree
    int* lnz;            // entries per column of L
    int* li;
    double* lx;
    double* d;
    double* y;           // the numeric step's work rows
    int* pattern;
    int* flag;
};
bool mv_abf_sparse_prepare(MvSparseFactor* factor, const uint32_t* column_start,
                           const uint32_t* row_index, uint32_t n);
bool mv_abf_sparse_factor_solve(MvSparseFactor* factor, const uint32_t* column_start,
                                const uint32_t* row_index, const double* value, double* rhs);
void mv_abf_sparse_free(MvSparseFactor* factor);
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

// ===========================================================================
// core/mv_abf_stress.cpp - ABF stress measure and cracks
// Reads the stage copy, records and lengths; writes edge stress, cuts the
// stage copy and marks pole edges. E, the first fill corner, is
// Q + T - fill corners: corners from E up belong to hole-filling triangles.

// Propagates a scale from the placed listed polygons (island neither -1 nor
// -2) through the unplaced ones, each taking it from the first neighbour that
// reaches it, and writes per edge ln(max(L/l, l/L)) of implied length L and 3D
// length l into edge_stress (both sides). ratios: per corner edge ratios, the
// placed polygons' entries become their UV edge lengths. Answers the largest
// compression plus the largest stretch; a length that is not finite counts as
// infinite stress. The unplaced polygons the propagation reaches end at -1.
double mv_abf_stress_measure(const MvMesh* mesh, MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, double* edge_stress,
                             double* ratios, const double* corner_lengths,
                             const uint32_t* list, uint32_t count);
// Unlinks (both sides) every pole edge of the listed polygons below the fill.
bool mv_abf_stress_cut_rings(const MvMesh* mesh, MvStageAdjacency* adjacency,
                             const uint32_t* list, uint32_t count, uint32_t fill_corners,
                             const MvEdgeClass* edge_classes);
// Mean weighted stress of the closed fan round the corner's vertex; 0 when the
// fan is open or any of its edges has stress below 1.6.
double mv_abf_stress_vertex_score(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                  const double* edge_stress, uint32_t corner,
                                  uint32_t first_fill_corner, const MvEdgeClass* edge_classes);
// User record of mv_abf_stress_flood_cb.
struct MvStressFlood {
    double threshold;
    const double* edge_stress;
    const MvStageAdjacency* adjacency;
    uint32_t first_fill_corner;
    const MvEdgeClass* edge_classes;
    bool touch; // set when the high-stress area reaches a placed polygon or a border
};
bool mv_abf_stress_flood_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                            uint32_t polygon, uint32_t index, void* user);
// Rings the enclosed high-stress vertices of the region with pole edges and
// cuts every pole and tube-ring edge of the listed polygons (both sides).
// Every listed polygon ends at island -1. Always false. Floods: needs the
// flood scratch.
bool mv_abf_stress_crack(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                         const double* edge_stress, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners, MvEdgeClass* edge_classes);

// ===========================================================================
// core/mv_abf_crack.cpp - ABF region crack
// Reads the stage copy and measures; cuts the stage copy along closed chains
// of one edge class, or lowers one edge of a chain that encloses little.

// For one edge class (12, 11, 6 or 5): every closed chain of that class in
// the listed polygons, longest first, is cut open (both sides) when both of
// its sides are large (more area than half the chain's length squared);
// otherwise its flattest edge pair drops to class - 2. Fill triangles never
// hold chains. True when a chain was cut. Needs the flood scratch.
bool mv_abf_crack_region(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                         const double* areas, const double* lengths, const double* normals,
                         MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners, MvEdgeClass code);

// ===========================================================================
// core/mv_abf_start.cpp - ABF seed selection and start
// Reads the stage copy and measures; gives a region its first placed
// polygons (UVs, island id from the counter).

// Places a region's first polygons: the flat-area patch (class 7) or the
// single polygon that lies deepest inside the region weighted by area. A
// patch is projected onto its seed's plane as one island, a single seed onto
// its own plane; a closed region places nothing. Needs the flood scratch.
void mv_abf_select_start(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                         const double* areas, const MvStageAdjacency* adjacency,
                         uint32_t* island_counter, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners);
// A new array (c_mem_free), one entry per polygon: for the listed ones the
// ring from the border (1 for free soft polygons, class 6 to 11, with an
// open edge), -1 where no ring reaches; 0 for the rest.
double* mv_abf_start_border_distance(const MvMesh* mesh, const MvPolygon* polygons,
                                     const MvStageAdjacency* adjacency, const uint32_t* list,
                                     uint32_t count);
// False when the polygon sits at a border vertex with unplaced polygons on
// both sides of it (or at a fan that does not close within the corner count).
bool mv_abf_start_fan_check(const MvMesh* mesh, const MvPolygon* polygons,
                            const MvStageAdjacency* adjacency, uint32_t polygon);

// ===========================================================================
// core/mv_abf_group.cpp - ABF group flatten
// Reads the stage copy and measures; writes the UVs and islands of one
// region's records, cracks the stage copy when the region is too distorted.

// Flattens one region: solves the unplaced listed polygons with the placed
// ones as boundary, lays them out, and re-solves what the layout leaves until
// all are placed. 0 when the region is placed (or nothing was left to place),
// 1 on failure with every listed polygon at -1; a region too distorted is
// cracked along its stress first. Needs the flood scratch.
uint32_t mv_abf_group_flatten(const MvMesh* mesh, MvPolygon* polygons,
                              const double* corner_angles, const double* corner_lengths,
                              double* edge_stress, MvStageAdjacency* adjacency,
                              const uint32_t* list, uint32_t count, uint32_t fill_corners,
                              MvEdgeClass* edge_classes, bool unplace_lone_seed);
// The problem of the unplaced listed polygons (quads split along c0-c2), with
// the placed ones' UV angles and side ratios as vertex targets. False when the
// list yields no triangle.
bool mv_abf_problem_build(const MvMesh* mesh, const MvPolygon* polygons, MvAbfProblem* problem,
                          const double* corner_angles, const MvStageAdjacency* adjacency,
                          const uint32_t* list, uint32_t count, uint32_t fill_corners);
// 3D angle at vertex a between the directions to b and c.
double mv_abf_corner_angle(const double* vertices, uint32_t a, uint32_t b, uint32_t c);
// Triangle on the base (0,0)-(1,0) with base angles alpha and beta: far is the
// apex's distance from (1,0), near from (0,0).
void mv_triangle_sides_from_angles(double alpha, double beta, double* far, double* near);
// Per listed polygon its corner angles (unplaced ones, from the problem's
// solved angles) and edge ratios (length of each edge over edge 0). False
// when a ratio is zero, negative or not finite.
bool mv_abf_group_edge_ratios(const MvMesh* mesh, const MvPolygon* polygons, const uint32_t* list,
                              uint32_t count, const double* problem_angles,
                              double* corner_angles, double* ratios);
// Lays the polygon at the origin, first edge along +u at its 3D length.
void mv_abf_group_seed_place(const MvMesh* mesh, MvPolygon* polygons,
                             const double* corner_lengths, uint32_t polygon,
                             const double* corner_angles, const double* ratios);

// ===========================================================================
// core/mv_abf_layout.cpp - ABF group layout
// Reads the stage copy and the solved shape; writes the UVs and islands of
// the listed records. angles and ratios are per mesh corner (the solved shape
// of mv_abf_group_edge_ratios).

// Grows UVs from the placed listed polygons into the unplaced ones; a polygon
// is accepted when its edges match the expected edge stress. 1 when every
// listed polygon is placed, 2 when some but not all were placed in this call,
// 0 when nothing was placed or a placed polygon is not finite, folded or
// clockwise.
uint32_t mv_abf_group_layout(const MvMesh* mesh, MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, const double* angles,
                             const double* ratios, const double* edge_stress,
                             const double* corner_lengths, const uint32_t* list,
                             uint32_t count);
// uv: a quad whose corners i and i+1 are placed; moves corners i-1 and i+2
// towards the solved shape. angles, ratios: those of the quad's four corners.
void mv_abf_quad_place(double uv[8], uint32_t i, const double* angles, const double* ratios);
// Adds to uv_sum / weight_sum the position of the corner's vertex predicted
// across the far edges of its unplaced polygon; true (sum := the exact UV,
// weight := 1) when the corner's polygon is placed.
bool mv_abf_corner_uv_sample(const MvMesh* mesh, const MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, uint32_t corner,
                             double uv_sum[2], double* weight_sum, const double* angles,
                             const double* ratios);
// False with the exact UV of a placed polygon at the corner's vertex, true
// with the weighted mean of the predictions round it (NaN without any).
bool mv_abf_vertex_uv_average(const MvMesh* mesh, const MvPolygon* polygons,
                              const MvStageAdjacency* adjacency, uint32_t corner, double uv[2],
                              const double* angles, const double* ratios);
// Bridges unplaced polygons pinned between placed ones on two sides, copying
// corners from both, and follows strips and branches from there. A filled
// polygon that comes out invalid stays unplaced. Answers the number placed.
uint32_t mv_abf_quad_fill(const MvMesh* mesh, MvPolygon* polygons,
                          const MvStageAdjacency* adjacency, uint32_t polygon, int32_t island);

// ===========================================================================
// core/mv_smooth5.cpp - SMOOTH
// Reads lengths and the smoothed positions; writes records (plane islands of
// class 6 and 7, class 7, 11 and 18 for what stays free), cuts the island
// adjacency round them.

// One plane of the region under work.
struct MvPlane {
    uint32_t seed;         // the polygon the plane grows from
    double normal[3];      // unit
    double u[3];           // in-plane axes, mv_plane_axes of the normal
    double v[3];
    double border_length;  // scratch of the spill
    uint32_t island;       // the plane's number within the region
};

// One entry of the growth list: the polygon across corner's edge, offered
// to plane with score.
struct MvPlaneCandidate {
    uint32_t corner;  // corner of the candidate polygon on the shared edge
    uint32_t plane;   // index into the plane array
    double score;
};

// What the steps of SMOOTH share while one region is worked on. mesh is the
// working mesh seen with the positions used for projection (its vertex
// array replaced by the PRE-SMOOTH copy in a record of the stage's own), so
// every projection and edge direction of the region reads those.
struct MvSmoothRun {
    const MvMesh* mesh;
    const double* own_positions;    // the mesh's own vertex positions, whose shape a
                                    // projection must keep
    MvPolygon* polygons;
    const double* normals;          // unit polygon normals of the mesh's own positions
    const double* smoothed_normals; // mv_relax_run of the same
    const MvIslandAdjacency* adjacency;
    MvPlane* planes;                // room for one plane per polygon
    uint32_t plane_capacity;
    uint32_t plane_count;           // island ids 0 .. plane_count - 1 are plane numbers
    uint32_t* parts;                // scratch: the parts of one split input polygon,
    uint32_t* parts_taken;          // and of the one being taken (room: polygon count)
    uint8_t* part_seen;             // per polygon, all 0 between uses
};

// SMOOTH: every connected region of free soft polygons (class 6 and 7, the
// island adjacency's components of free polygons) is covered with plane
// islands: planes are detected, grown best-first from their seeds, detected
// again until no new plane appears, spilled into neighbours, and given ids
// from the island counter. positions: the PRE-SMOOTH copy, or the mesh's
// own positions. A split input polygon joins a plane whole or not at all.
// Polygons no plane takes stay free. Afterwards no link of the island
// adjacency joins a class-6 or class-7 polygon to another island.
void mv_smooth5_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    const double* positions, MvIslandAdjacency* adjacency,
                    uint32_t* island_counter);
// The polygon's corners projected on u and v into uv ((-(p.u), p.v) each),
// from the mesh's current positions; a triangle's fourth pair at the
// midpoint of its corners 0 and 2.
void mv_polygon_project_uv(const MvMesh* mesh, uint32_t polygon, double uv[8], const double u[3],
                           const double v[3]);
// How much of its shape the polygon keeps in uv: for each corner, the
// triangle of the corner and its two neighbours is mapped from positions
// (three doubles per vertex of the mesh) onto uv, and the smaller singular
// value of that map over the larger one is taken; the answer is the least
// over the corners. 1 for a similar copy, near 0 for a sliver, 0 for a
// triangle crushed flat or turned over. A triangle without area at positions
// has no shape to keep and counts as 1.
double mv_polygon_uv_shape_kept(const MvMesh* mesh, const double* positions, uint32_t polygon,
                                const double uv[8]);
// The least share of its shape (mv_polygon_uv_shape_kept) that a polygon
// keeps on a plane of SMOOTH. Facing alone does not ensure it: the plane
// takes the PRE-SMOOTH positions, which pull a thin part of the surface
// (a tail, a finger) into a line, and a polygon there projects to a sliver
// however well it faces the plane. A tenth: ten times thinner one way than
// the other is a sliver. Projected from the mesh's own positions a polygon
// keeps the cosine of its angle to the plane, so this is a polygon seen 84
// degrees off.
constexpr double MV_PLANE_SHAPE_KEPT = 0.1;
// Whether a projection (uv, of the polygon's corners onto a plane) may be
// laid out: its outline is valid (mv_polygon2d_is_invalid) and it keeps at
// least MV_PLANE_SHAPE_KEPT of the polygon's shape at positions, the mesh's
// own. SMOOTH and its spill test every polygon they lay on a plane with it.
bool mv_plane_projection_fits(const MvMesh* mesh, const double* positions, uint32_t polygon,
                              const double uv[8]);
// New planes for the listed region, numbered from first_free: one per flat
// (class 19) polygon still free, then one per large leftover area along its
// mean normal (or its dominant axis). Each new plane claims the polygons it
// reaches that face it better than their current plane. Answers the new
// plane count; run->plane_count follows it.
uint32_t mv_planes_detect(MvSmoothRun* run, const uint32_t* list, uint32_t count,
                          uint32_t first_free);
// Grows planes 0 .. run->plane_count - 1 from their seeds over the free
// polygons, best candidate first. candidates: room for one entry per corner.
void mv_plane_grow(MvSmoothRun* run, MvPlaneCandidate* candidates, uint32_t capacity);
// True, with out filled in, when the free polygon across corner's edge (corner
// of a polygon of the plane) may join the plane: it faces the plane and
// projects onto it without folding.
bool mv_plane_candidate(const MvSmoothRun* run, uint32_t plane, MvPlaneCandidate* out,
                        uint32_t corner);
// Lays the chosen candidate's polygon onto its plane when it is still free,
// offers its other corners, and removes the entry (the last one moves into
// its slot).
void mv_plane_take_candidate(MvSmoothRun* run, MvPlaneCandidate* candidates, uint32_t* count,
                             uint32_t capacity, uint32_t chosen);

// ===========================================================================
// core/mv_spill.cpp - spill of SMOOTH's plane islands
// Reads lengths, normals and the island adjacency; moves listed polygons
// from one plane number to another and projects them anew.

// Every plane island of the list (island ids are plane numbers), shortest
// border first, moves whole onto the neighbouring plane island it shares the
// longest border with, when all its polygons face that plane (dot 0.2) and
// project onto it validly, keeping the shape they have at own_positions
// (mv_plane_projection_fits); else onto the next neighbour by shared
// border. Projections read the mesh's positions. Ids outside
// 0 .. plane_count - 1 are no planes.
void mv_spill_run(const MvMesh* mesh, const double* own_positions, MvPolygon* polygons,
                  const double* lengths, const double* normals,
                  const MvIslandAdjacency* adjacency, const uint32_t* list, uint32_t count,
                  MvPlane* planes, uint32_t plane_count);

// ===========================================================================
// core/mv_squares.cpp - SQUARES
// Reads lengths, edge flags and the mesh's own links; writes records (class
// 14), cuts the island adjacency round every polygon it places.

// Free rectangles, bars, trapezoids and right triangles become islands of
// their own laid along the axes; then growth from every class-14 and class-2
// polygon into the free polygons across their edges.
void mv_squares_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    MvIslandAdjacency* adjacency, uint32_t* island_counter);
// The quad whose first corner is given as a width x height rectangle (means
// of opposite sides), corner 0 at the origin, island id island, class 14,
// its links cut.
void mv_square_set_rectangle(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                             MvIslandAdjacency* adjacency, uint32_t first, int32_t island);
// Unfolds the free polygon across corner's edge (the mesh's own link) beside
// the laid-out polygon of corner and straightens one of its edges along an
// axis; when that gives a usable polygon it is placed (next id, class 14)
// and growth goes on from it while depth < 10. False, with the record
// untouched, when nothing was placed.
bool mv_square_grow(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                    const double* lengths, uint32_t corner, uint32_t* island_counter,
                    uint32_t depth);
// When the direction from b to a lies within a hair of an axis (component
// squared below 1e-4), moves a onto b's line along it and answers true.
bool mv_uv_snap_axis(double a[2], const double b[2]);

// ===========================================================================
// core/mv_ngon.cpp - input n-gon repair and ring layout
// Reads the mesh's own links and edge flags; writes records, cuts and relinks
// the island adjacency round split input polygons.

// After SQUARES: every piece of a split input polygon that has an open inner
// edge leaves its island through mv_island_split_polygon.
void mv_islands_split_open(const MvMesh* mesh, MvPolygon* polygons,
                           MvIslandAdjacency* adjacency, uint32_t* island_counter);
// Takes the polygon (first corner, 4 or 3 corners) out of its island with all
// its links cut; where that disconnects the island round one of its
// vertices, the part beyond gets the next id from the counter.
void mv_island_split_polygon(const MvMesh* mesh, MvPolygon* polygons,
                             MvIslandAdjacency* adjacency, uint32_t polygon, uint32_t first,
                             uint32_t count, uint32_t* island_counter);
// MvFloodCallback: gives the polygon the island id that user (a uint32_t)
// points at, and accepts.
bool mv_island_set_callback(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                            uint32_t polygon, uint32_t index, void* user);
// After COLLIDE: every split input polygon still open inside is laid out
// whole on a circle of its own perimeter and linked again.
void mv_ngon_ring_layout(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                         const double* lengths, uint32_t* island_counter);

// ===========================================================================
// core/mv_cut5.cpp - CUT
// Reads measures and edge classes; divides islands, cutting the island
// adjacency. UVs stay as they are.

// CUT: islands that fill their UV box poorly are divided along a cheap seam
// when the pieces' boxes together cover at most 80 % of the island's box.
struct MvOutlineNode; // core/mv_boundingbox.cpp, below

// Answers the new island counter value.
uint32_t mv_cut_stage(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* lengths, const double* normals, const double* angles,
                      MvEdgeClass* edge_classes, MvIslandAdjacency* adjacency,
                      uint32_t island_counter, double aspect);
// One try on the island whose count polygons are listed in region (its
// flood over adjacency). scale: the layout's length scale. pieces: room for
// the polygon count; saved_links: room for 2 x MV_SEAM_LIST_MAX; nodes: room
// for node_room outline nodes (mv_outline_island_capacity). True when the
// island was divided into two or more pieces: the last keeps its id, the
// others take ids *island_counter + 1 on, and *island_counter becomes the
// last id taken. False with ids and links as they were.
bool mv_cut_try(const MvMesh* mesh, MvPolygon* polygons, MvSeamContext* context,
                const double* lengths, const double* areas, const double* normals,
                const double* angles, const MvEdgeClass* edge_classes, const uint32_t* region,
                uint32_t count, MvIslandAdjacency* adjacency, MvOutlineNode* nodes,
                uint32_t node_room, double scale, uint32_t* island_counter, uint32_t* pieces,
                uint32_t* saved_links);
// Grows box {min u, min v, max u, max v} by the polygon's UV corners; a
// corner at or below the least u so far that is open in adjacency becomes
// the answer, else corner is answered.
uint32_t mv_polygon_uv_box_corner(const MvMesh* mesh, const MvPolygon* polygons, uint32_t polygon,
                                  const MvIslandAdjacency* adjacency, double box[4],
                                  uint32_t corner);

// ===========================================================================
// Packing stages. From here on every polygon has an island; the stages turn,
// scale, join and place islands in UV and read the island adjacency.

// ===========================================================================
// core/mv_rotate.cpp - axis alignment of islands
// Reads the island adjacency (or the mesh's own links), the mesh's own links
// and lengths; turns the UVs of islands of one class and relabels them.

// Scores one island, given as its polygons: the share of its grouped seam
// length held by the best group of edges parallel or perpendicular to one
// seam edge (plus a bonus along rectangle neighbours); dir receives that
// group's direction. A seam edge is open in links and joins another island
// across the mesh's own links. Sets done flags (one byte per corner) of
// every edge it groups or tries. -infinity when the island has no seam edge.
double mv_rotate_score(const MvMesh* mesh, const MvPolygon* polygons, const double* lengths,
                       MvLinks links, uint8_t* done, const uint32_t* list, uint32_t list_count,
                       double dir[2]);
// Turns every island that has a polygon of polygon_class, collected over the
// island adjacency (the mesh's own links when null), when its score is above
// min_score; afterwards the scored islands are polygon_class again where
// turned, class 13 where not.
void mv_islands_rotate(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                       const MvIslandAdjacency* adjacency, MvPolygonClass polygon_class,
                       double min_score);

// ===========================================================================
// core/mv_merge.cpp - MERGE
// Reads measures and the mesh's own links; joins islands to their neighbours
// by unfolding them across a shared edge: moves the joined island's UVs,
// island id and class (12 or 13), straightens the shared border of plane
// islands and links the stitched edges in the island adjacency.

// MERGE: every island that can be unfolded onto a neighbour across one of
// its seams without crossing the neighbour's border joins it.
void mv_merge(const MvMesh* mesh, MvPolygon* polygons, const double* areas, const double* lengths,
              const double* normals, MvIslandAdjacency* adjacency);

struct MvOutlineNode; // core/mv_boundingbox.cpp, below

// Per-corner join state of MERGE; the order matters (quarter_turn and above
// are candidates whose islands meet at a multiple of a quarter turn or may).
enum class MvMergeFlag : uint32_t {
    none = 0,         // no join across this edge
    promoted = 1,     // quarter turn between classes that join first
    quarter_turn = 2, // the two islands meet at a multiple of a quarter turn
    candidate = 3,
};

// MvMergeFlag::candidate, with *key the edge's 3D length, when the corner's
// edge joins two islands (ids above 0) whose polygons are of the joining
// classes (2, 4, 12, 13, 14) and whose normals give a number; else none with
// *key -1.
MvMergeFlag mv_merge_edge_candidate(const MvMesh* mesh, const MvPolygon* polygons,
                                    const double* normals, const double* lengths,
                                    uint32_t corner, double* key);
// Flags quarter_turn become promoted where the corner's polygon has class a
// and its mesh neighbour's polygon class b; true when any changed.
bool mv_merge_promote_class(const MvMesh* mesh, const MvPolygon* polygons, MvMergeFlag* flags,
                            MvPolygonClass a, MvPolygonClass b);

// The similarity p -> R p + T that carries the neighbour's copy of the
// corner's edge onto the corner's own copy (R a rotation scaled by the
// length ratio, R p = (R.x p.x - R.y p.y, R.y p.x + R.x p.y)). False, with
// nothing to use, when the corner has no mesh neighbour or any of the four
// values is not finite.
bool mv_merge_edge_transform(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                             double t[2], double r[2]);

// A grid over the open edges of every island, keyed by island and UV cell:
// the crossing test of a join then looks only at the receiving island's edges
// near the moved outline, and answers as mv_merge_border_crosses_outline
// does. The build answers null when the links allow no such shortcut (a link
// that is not mutual, not the mesh's own or joins two islands); a join enters
// again every polygon it moved.
struct MvMergeBorderIndex;
MvMergeBorderIndex* mv_merge_border_index_build(const MvMesh* mesh, const MvPolygon* polygons,
                                                MvLinks adjacency);
void mv_merge_border_index_free(MvMergeBorderIndex* index);
// Enters the polygon's open edges at their present UVs under its island.
void mv_merge_border_index_add_polygon(MvMergeBorderIndex* index, const MvMesh* mesh,
                                       const MvPolygon* polygons, MvLinks adjacency,
                                       uint32_t polygon);
// mv_merge_border_crosses_outline's answer; the plain walk where the index
// cannot decide (no index, outline far outside its grid, a crossing found).
bool mv_merge_border_index_crosses(MvMergeBorderIndex* index, const MvMesh* mesh,
                                   const MvPolygon* polygons, MvLinks adjacency,
                                   const MvOutlineNode* nodes, uint32_t count, uint32_t corner);

// What one join needs besides the mesh: MERGE's island records, its outline
// node buffer and flags, and scratch to take a join back. Every array has
// room for the whole mesh (records for island_count ids, nodes and stitched
// for the corner count, the rest for the polygon count); moved_mark is all 0
// between joins.
struct MvMergeJoin {
    MvIsland* records;
    uint32_t island_count;
    MvOutlineNode* nodes;
    uint32_t capacity;
    MvMergeFlag* flags;
    uint32_t* moved;     // polygons of the island being moved
    MvPolygon* saved;    // their records before the move
    uint8_t* moved_mark; // per polygon
    uint32_t* stitched;  // outline corners stitched during the join
    MvMergeBorderIndex* border_index; // null: the crossing test walks the border
};
// Joins the island across the corner's edge (the mesh neighbour's side) to
// the corner's island: moves it by mv_merge_edge_transform, gives its
// polygons the corner's island id and polygon_class, and stitches every edge
// whose two copies now meet. Refused, with both sides' flags cleared and
// nothing changed, when the islands are the same or not both real, the
// edge's copies differ in length by more than a factor 2, the moved outline
// crosses the receiving border, or no edge between the two could be stitched.
bool mv_merge_attach(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                     MvMergeJoin* join, uint32_t corner, MvPolygonClass polygon_class);
// The move of a join, handed to the flood as user data.
struct MvMergeMove {
    double t[2];
    double r[2];
    int32_t from;
    int32_t to;
    MvPolygonClass polygon_class;
    uint32_t* moved;  // null: the moved polygons are not kept
    MvPolygon* saved;
    uint8_t* moved_mark;
    uint32_t count;   // polygons kept so far
    uint32_t room;
};
// MvFloodCallback of the move (user: MvMergeMove): refuses polygons of other
// islands; gives the polygon the new island and class and maps its UV pairs,
// stopping at the first pair whose image is not finite.
bool mv_merge_island_move_callback(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                                   uint32_t polygon, uint32_t index, void* user);
// True when an edge of the border loop through corner (open in adjacency)
// crosses a segment of the outline ring (count nodes in ring order from
// nodes[0]), unless the two only meet at an end, a vertex that both hold at
// the same point; true too when the loop does not close.
bool mv_merge_border_crosses_outline(const MvMesh* mesh, const MvPolygon* polygons,
                                     MvLinks adjacency, const MvOutlineNode* nodes,
                                     uint32_t count, uint32_t corner);
// Links the corner's edge to its mesh neighbour (both open in adjacency),
// moving the two copies' ends to their midpoints (or to a position that
// keeps the polygons round them valid). False, with nothing changed, when no
// such position is found.
bool mv_merge_stitch_edge(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                          uint32_t corner);
// Whether the corner's vertex can move to point: every polygon round it in
// adjacency on the corner's side, and on the far side of its edge from the
// mesh neighbour on, stays valid. On failure point becomes the failing
// corner's old UV.
bool mv_merge_loop_test(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                        uint32_t corner, double point[2]);
// Moves the corner's vertex to point in the polygons mv_merge_loop_test looks at.
void mv_merge_loop_set_uv(const MvMesh* mesh, MvPolygon* polygons, MvLinks adjacency,
                          uint32_t corner, const double point[2]);

// Per mesh vertex, the straightening's scratch: a vertex on a shared chain
// is mapped, at position t along the chain. All unmapped outside the call.
struct MvMergeVertexValue {
    double t;
    bool mapped;
};
// A line for the mapped vertices: value t goes to origin + t factor direction.
struct MvMergeLine {
    double origin[2];
    double direction[2];
    double factor;
};
// For two plane islands (class 2) sharing several edges, evaluated from the
// smallest shared corner: moves both copies of the shared chain onto straight
// lines with common proportions and answers the chain's UV length; -1 when
// the pair is handled from another corner or the move would spoil a polygon
// (then nothing moves). Other candidates answer the corner's 3D length.
double mv_merge_straighten_border(const MvMesh* mesh, const double* lengths,
                                  MvPolygon* polygons, MvLinks adjacency, uint32_t corner,
                                  MvMergeVertexValue* values);
// The UV pairs of the polygon (in) with its mapped corners put on the line
// (out, may be in). A triangle's fourth out pair is the midpoint of 0 and 2.
void mv_merge_line_map_quad(const MvMesh* mesh, const double in[8], double out[8],
                            const MvMergeVertexValue* values, uint32_t polygon,
                            const MvMergeLine& line);
void mv_merge_line_map_triangle(const MvMesh* mesh, const double in[8], double out[8],
                                const MvMergeVertexValue* values, uint32_t polygon,
                                const MvMergeLine& line);
// Whether the corner's polygon would be unusable with its mapped corners on
// the line (three mapped corners always are).
bool mv_merge_mapped_polygon_bad(const MvMesh* mesh, const MvPolygon* polygons,
                                 const MvMergeVertexValue* values, uint32_t corner,
                                 const MvMergeLine& line);
// The fan of a corner: its polygon and those round both ends of its edge in
// adjacency. True when none of them would be bad (false too when a walk does
// not end).
bool mv_merge_mapped_fan_ok(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                            const MvMergeVertexValue* values, uint32_t corner,
                            const MvMergeLine& line);
void mv_merge_mapped_fan_apply(const MvMesh* mesh, MvPolygon* polygons, MvLinks adjacency,
                               const MvMergeVertexValue* values, uint32_t corner,
                               const MvMergeLine& line);

// At most this many island changes are listed round one vertex.
constexpr uint32_t MV_MERGE_FAN_CHANGES = 256;
// Clears the flags of the island borders that must stay seams round crowded
// vertices, where the UV angles of the listed polygons round a vertex add up
// to more than a full turn.
void mv_merge_vertices(const MvMesh* mesh, const MvPolygon* polygons, const uint32_t* list,
                       uint32_t count, const double* normals, MvMergeFlag* flags);
// Walks round the corner's vertex over the mesh's own links (stopping at soft
// polygons and open edges), marks the visited corners 1 and lists in changes
// (room for MV_MERGE_FAN_CHANGES) the corners where the island changes;
// answers their count when the walked UV angles reach 2 pi + 0.12, else 0.
uint32_t mv_merge_vertex_fan(const MvMesh* mesh, const MvPolygon* polygons, uint32_t* changes,
                             uint32_t corner, uint8_t* marks, const double* angles);
// Clears the flags (both sides) of the strongest bends among the listed island
// changes, in the direction most of them bend.
void mv_merge_fan_seams(const MvMesh* mesh, const double* normals, MvMergeFlag* flags,
                        const uint32_t* changes, uint32_t count);

// ===========================================================================
// core/mv_boundingbox.cpp - island outlines, records and orientation
// Reads the island adjacency (or the mesh's own links), lengths and edge
// classes; turns islands' UVs, writes island records.

// Unit UV vector from a to b; false when the edge has no finite length.
bool mv_uv_unit_direction(double au, double av, double bu, double bv, double out[2]);
// True when the UV edge of the corner and that of the corner linked to it in
// mesh->neighbour (which must not be MV_LINK_OPEN) coincide within tolerance
// times the edge's UV length.
bool mv_uv_edge_matches(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                        double tolerance);

// One node of an island's UV outline ring. The ring lives in a node array
// that the caller owns; the walk fills it front to back and the hull only
// relinks next to drop nodes.
struct MvOutlineNode {
    double u;
    double v;
    double length;       // UV length of the edge to next
    MvOutlineNode* next; // the ring is closed
    uint32_t corner;     // the border corner the node stands for
};

// Room for the longest border loop of one edge-connected island of the mesh:
// 2 per quad, 1 per triangle, plus 2.
inline uint32_t mv_outline_island_capacity(const MvMesh* mesh)
{
    return mesh->quad_corners / 2 + mesh->triangle_corners / 3 + 2;
}

// The border loop (corners whose entry in links is MV_LINK_OPEN) through
// start_corner as a ring in nodes, in the polygons' own winding. Answers the
// node count; 0 for MV_LINK_OPEN, and 0 when the loop does not close within
// capacity nodes or runs into a link that is out of range (not manifold).
uint32_t mv_island_outline_build(const MvMesh* mesh, const MvPolygon* polygons,
                                 MvOutlineNode* nodes, uint32_t capacity,
                                 uint32_t start_corner, MvLinks links);
// Box (min t, min q, max t, max q) of start and the count nodes after it, with
// t = u c + v s and q = v c - u s for dir = (c, s).
void mv_outline_bounds_along(const MvOutlineNode* start, uint32_t count, const double dir[2],
                             double box[4]);
// The edge direction of the ring whose box has the smallest area strictly
// below limit (the first such edge from start on ties); dir and box are
// written only when one is found, and the answer says whether one was
// (count 0: dir (1, 0), box all 0, false). Zero-length edges are no
// candidates.
bool mv_outline_min_area_rect(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4], double limit);
// Turns the ring into its convex hull in place and answers its new start,
// the node of greatest u (greatest v among ties); *count becomes the hull's
// node count.
MvOutlineNode* mv_outline_convex_hull(MvOutlineNode* start, uint32_t* count);
// An axis whose parallel and perpendicular edges make up at least 1/1.9 of
// the perimeter; when found, dir and box (along dir) are written. False for
// an empty ring or one without length.
bool mv_outline_dominant_axis(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4]);

// Turns the polygon's four UV pairs into the frame (c, s):
// (u, v) -> (u c + v s, v c - u s).
void mv_polygon_uv_turn(MvPolygon* polygon, double c, double s);

// User record of mv_polygon_rotate_bound: the island being grown (size_u and
// size_v hold the largest u and v while it grows).
struct MvRotateBound {
    MvIsland* record;
    MvPolygon* polygons;
    const double* areas; // 3D area per polygon
};
// Turns the polygon into the record's frame, widens the record's box by its
// four UV pairs and adds its area.
void mv_polygon_rotate_bound(uint32_t polygon, MvRotateBound* user);
// The flood-callback form of mv_polygon_rotate_bound (user: MvRotateBound);
// accepts every polygon.
bool mv_polygon_rotate_bound_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                                uint32_t polygon, uint32_t index, void* user);
// Per island 1 .. island_count - 1, the border corner with the smallest u
// (first in corner order on ties) unless its start corner already has a
// smaller u. Polygons of island 0, negative ids and ids past the count are
// skipped.
void mv_island_start_corners(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                             MvIsland* records, uint32_t island_count);
// Recomputes the frame of one island from its start corner: finds the
// direction that gives it the smallest box, turns its polygons (a flood over
// links) and rewrites the record with dir (1, 0). nodes: room for capacity
// outline nodes (the corner count covers any island). A start corner out of
// range leaves everything as it is.
void mv_island_orient(MvIsland* record, const MvMesh* mesh, MvPolygon* polygons,
                      const double* areas, MvOutlineNode* nodes, uint32_t capacity,
                      uint32_t start_corner, MvLinks links);
// Whether and how to turn the island whose polygons are listed (list[0] the
// seed): true with dir the unit direction to turn by, else false with dir
// (1, 0). area_out (may be null) receives the island's box area in the
// chosen frame: the axis-aligned UV box for tubes and strips, 1e19 when the
// island has no border corner. links: the island adjacency; edge_classes
// may be null. nodes: room for capacity outline nodes
// (mv_outline_island_capacity).
bool mv_island_orientation_score(const MvMesh* mesh, const MvPolygon* polygons,
                                 const double* lengths, MvLinks links,
                                 const MvEdgeClass* edge_classes, const uint32_t* list,
                                 uint32_t list_count, MvOutlineNode* nodes, uint32_t capacity,
                                 double dir[2], double* area_out);

// The bounding-box stage: every island (collected over the island adjacency,
// the mesh's own links when null) is turned along the direction
// mv_island_orientation_score finds.
void mv_bounding_box_stage(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const MvIslandAdjacency* adjacency,
                           const MvEdgeClass* edge_classes);
// A new array of island records; *island_count := the largest island id of
// the polygons (-1 ignored) + 1, the array's length. Start corners are the
// border corners of the island adjacency (the mesh's own links when null).
MvIsland* mv_island_records_build(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                                  uint32_t* island_count, const MvIslandAdjacency* adjacency);

// ===========================================================================
// core/mv_scale.cpp (second part) - SCALE and STRETCH
// Reads lengths, areas and the island adjacency; scales islands' UVs and
// rewrites the island records of the islands STRETCH squeezes.

// SCALE: every island's UVs scaled about the origin so that its edges have on
// average their 3D lengths.
void mv_scale(const MvMesh* mesh, MvPolygon* polygons, const double* lengths);
// STRETCH: squeezes islands longer than the layout's side along that axis and
// orients them again (flooding the island adjacency, the mesh's own links
// when null).
void mv_stretch(const MvMesh* mesh, MvPolygon* polygons, const double* areas, MvIsland* records,
                uint32_t island_count, const MvIslandAdjacency* adjacency);
// STRETCH's flood callback: user is the scale pair (su, sv) applied to the
// polygon's four u and four v values; accepts every polygon.
bool mv_stretch_callback(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                         uint32_t polygon, uint32_t index, void* user);

// ===========================================================================
// core/mv_collide3.cpp - COLLIDE
// Reads measures and edge classes; repairs overlaps, cutting the island
// adjacency and making islands.

// Per-corner marks of the fold examination.
enum class MvCollideState : uint8_t {
    free = 0,    // a border corner still to examine
    traced = 1,  // an outline node where a trace started or that it passed
    crossed = 2, // a corner of a quad edge that a trace crossed
    done = 3,    // examined without a fold, or of island 0
};
// The polygon across the edge where the UV line a -> b leaves the polygon
// (MV_LINK_OPEN when it leaves the island); a crossed quad edge marks both
// its corners crossed.
uint32_t mv_line_next_polygon(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                              uint32_t polygon, const double a[2], const double b[2],
                              MvCollideState* state);
// Traces the UV segment from outline node `node` towards the following
// nodes through the polygons, from start_polygon on, marking the nodes it
// passes traced; at most 10000 steps.
void mv_line_trace(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                   const MvOutlineNode* nodes, uint32_t count, uint32_t node,
                   uint32_t start_polygon, MvCollideState* state);
// True (after a trace) when the polygons round the start vertex of outline
// edge `node` fold back across that edge.
bool mv_outline_edge_inside(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                            const MvOutlineNode* nodes, uint32_t count, MvCollideState* state,
                            uint32_t node);
// True when some outline edge crosses a non-adjacent one; each crossing pair
// is traced.
bool mv_outline_self_cross(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                           const MvOutlineNode* nodes, uint32_t count, MvCollideState* state);
// Cuts folded islands apart; answers the number of folded border loops it
// could not cut.
uint32_t mv_collide(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                    const double* lengths, const double* angles, MvIslandAdjacency* adjacency,
                    const MvEdgeClass* edge_classes, uint32_t* island_counter);

// ===========================================================================
// core/mv_expand.cpp - EXPAND
// Reads the island adjacency; straightens soft islands' UVs and writes their
// records' sizes.
//
// A side profile is an array of (primary, secondary) pairs taken from an
// outline ring by side code: 0 bottom (u, v) left to right, 1 left (v, u)
// top to bottom, 2 top (u, v) right to left, 3 right (v, u) bottom to top.

// The profile of one side (profile: room for count pairs); answers its
// point count. Bumps towards the inside steeper than slope_limit are left
// out.
uint32_t mv_expand_side_split(const MvOutlineNode* nodes, uint32_t count, uint32_t side,
                              double* profile, double slope_limit);
// The common width of two opposite profiles: 0.75 x the mean distance of
// each one's points from the other plus 0.25 x the largest. sign orders the
// segment search in a (b is searched the other way): 1 for bottom/top, -1
// for left/right.
double mv_expand_side_offset(const double* a, uint32_t count_a, const double* b,
                             uint32_t count_b, double sign);
// The point's place between the profiles, 0 on a and width on b (clamped;
// half the width when undefined). primary: the point's component that runs
// along the profiles.
double mv_expand_side_weight(const double point[2], const double* a, uint32_t count_a,
                             const double* b, uint32_t count_b, uint32_t primary, double width);
// One attempt on axis 0 (rewrite u) or 1 (rewrite v) for the listed island:
// true when applied, false with nothing changed when a polygon would come
// out invalid or a profile has fewer than two points. copies: room for
// count records; nodes: room for the corner count; profiles: room for
// 2 x (corner count + 2) pairs.
bool mv_expand_island_side(const MvMesh* mesh, MvPolygon* polygons, MvPolygon* copies,
                           MvIsland* record, uint32_t axis, double slope_limit,
                           const uint32_t* list, uint32_t count, MvLinks adjacency,
                           MvOutlineNode* nodes, double* profiles);
void mv_expand(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records,
               uint32_t island_count, const MvIslandAdjacency* adjacency, double amount);

// ===========================================================================
// core/mv_match.cpp - MATCH
// Reads the island adjacency; moves small triangular islands into the empty
// box corners of larger ones, rewriting their UVs, ids and the records.

// CSortCompare over MvIsland records (user): largest box area first, equal
// areas in index order.
bool mv_match_island_compare(uint32_t a, uint32_t b, void* user);
// Moves the listed polygons of island source, turned by quarter turns, so
// that the corner of its box opposite source_side (0 to 3, box corners
// counter-clockwise from (min u, min v)) lands on box corner target_corner
// of island target, the source's box extending into the target's. The
// polygons join the target; the source record becomes invalid and its
// area is added to the target's.
void mv_match_island_transform(MvPolygon* polygons, MvIsland* records, uint32_t target,
                               uint32_t target_corner, uint32_t source, uint32_t source_side,
                               const uint32_t* source_polygons, uint32_t count);

// What MATCH moved, so that the moves can be taken back: every moved
// polygon as it was, and per move the target record's figures before it.
struct MvMatchMove {
    uint32_t source;
    uint32_t target;
    double target_area;
    double target_gap;
};
struct MvMatchLog {
    uint32_t* polygon;
    MvPolygon* before;
    uint32_t polygon_count;
    uint32_t polygon_room;
    MvMatchMove* moves;
    uint32_t move_count;
    uint32_t move_room;
};

// A move keeps the moved island at least spacing away from the target's
// polygons and the islands moved into it before, and writes the least
// distance it kept into the target record's inner_gap. log (null: none)
// gets every move.
void mv_match_islands(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records,
                      uint32_t island_count, double spacing,
                      const MvIslandAdjacency* adjacency, MvMatchLog* log);
// Takes back every move of the log, newest first, and empties it.
void mv_match_undo(MvPolygon* polygons, MvIsland* records, MvMatchLog* log);
void mv_match_log_free(MvMatchLog* log);

// ===========================================================================
// core/mv_layout_index.cpp - the free-rectangle index of the packer
// Reads and writes one bin's free rectangles and its index.

// A free rectangle of the layout packer, in layout units: lower-left corner,
// width, height.
struct MvFreeRect {
    double x;
    double y;
    double w;
    double h;
};

// An index over one bin's free rectangles, kept in step with the list by
// mv_rect_list_append and mv_rect_list_remove. Where:
// a grid x grid array of cells from the origin (places outside the grid
// count in the border cells), each axis the leaves of a segment tree; a
// rectangle is listed under every pair of nodes that exactly cover its
// columns and rows, in the list of its shorter side's size stratum. How big:
// two size trees, one keyed by width and one by height; rectangles with a
// side of at most dead_side are in neither.
// Per-rectangle entries are by list position.
//
// A size tree's leaves are a side key and, within it, a class of the other
// side. The side key is the top bits of the side's double (its exponent and
// first MV_RECT_KEY_BITS mantissa bits) counted from the size base, the
// larger of dead_side and size_floor, so that a larger side never has a
// smaller key; the other side's class counts half octaves above the size
// base. Each leaf holds its rectangles in no particular order; each node of
// the tree over the leaves keeps, over the rectangles below it, the largest
// other side and the smallest corner x and y, bounds that let a search pass
// over whole ranges of leaves.
constexpr uint32_t MV_RECT_KEY_BITS = 5;
constexpr uint32_t MV_RECT_SIDE_KEYS = 512;
constexpr uint32_t MV_RECT_OTHER_CLASSES = 32;
constexpr uint32_t MV_RECT_SIZE_KEYS = MV_RECT_SIDE_KEYS * MV_RECT_OTHER_CLASSES; // leaves
// Each leaf keeps its entries in MV_RECT_PARTS parts by the side's next
// MV_RECT_PART_BITS mantissa bits (the largest sides of the last key, and
// sides of at most the size base, in its last and first part), so that a
// search passes over the parts whose sides are all too short or all too
// long without the bounds of a deeper tree to keep up.
constexpr uint32_t MV_RECT_PART_BITS = 2;
constexpr uint32_t MV_RECT_PARTS = 1u << MV_RECT_PART_BITS;
// Leaves keep their entries in chunks of MV_RECT_CHUNK from one pool: a
// leaf's chunks chain from the one being filled (head) to full ones. A chunk
// keeps each field of its entries together, so that a search testing the
// sides reads the corners only of the rectangles large enough.
constexpr uint32_t MV_RECT_CHUNK = 8;
struct MvRectSizeChunk {
    double side[MV_RECT_CHUNK];  // the side the tree is keyed by
    double other[MV_RECT_CHUNK]; // the other side
    double x[MV_RECT_CHUNK];     // the rectangle's corner, so that a search reads the leaf alone
    double y[MV_RECT_CHUNK];
    uint32_t rect[MV_RECT_CHUNK]; // its list position
};
// Cell lists are kept per size stratum of the rectangles' shorter side, so
// that a question about a large part passes over the many small ones.
constexpr uint32_t MV_RECT_STRATA = 8;
struct MvRectSizeTree {
    MvRectSizeChunk* chunks;
    uint32_t* chunk_next;     // per chunk: the leaf's next chunk, or the next free one
    uint32_t chunk_room;
    uint32_t chunk_free;
    // Part p of leaf k is k * MV_RECT_PARTS + p.
    uint32_t* head;           // per part: its chunk being filled, or 0xFFFFFFFF
    uint32_t* count;          // per part: its entries
    double* high_other;       // per node (leaf k is node MV_RECT_SIZE_KEYS + k)
    double* low_x;
    double* low_y;
};

// Calls f(chunk, slot) for every entry of a leaf's part.
template <typename F>
void mv_rect_part_each(const MvRectSizeTree& tree, uint32_t part, const F& f)
{
    uint32_t left = tree.count[part];
    for (uint32_t c = tree.head[part]; left > 0; c = tree.chunk_next[c]) {
        uint32_t n = (left - 1) % MV_RECT_CHUNK + 1;
        const MvRectSizeChunk& chunk = tree.chunks[c];
        for (uint32_t k = 0; k < n; k++)
            f(chunk, k);
        left -= n;
    }
}

// Calls f(chunk, slot) for every entry of a leaf.
template <typename F>
void mv_rect_leaf_each(const MvRectSizeTree& tree, uint32_t leaf, const F& f)
{
    for (uint32_t p = 0; p < MV_RECT_PARTS; p++)
        mv_rect_part_each(tree, leaf * MV_RECT_PARTS + p, f);
}

// Rectangles over at most MV_RECT_SMALL_CELLS cells (most of them: raster
// leftovers) are listed instead in every cell they reach over, each cell
// an array of entries that carry the rectangle's box rounded outward, so
// that a question about a point reads one array and tests most entries
// without the list; the few larger ones (strips along the used extents,
// the first huge rectangle) stay under the node pairs. Grids of more than
// MV_RECT_SMALL_GRID cells a side list every rectangle under node pairs.
constexpr uint32_t MV_RECT_SMALL_CELLS = 16;
constexpr uint32_t MV_RECT_SMALL_GRID = 1024;
struct MvRectCellEntry {
    float x0, y0, x1, y1; // encloses [x, x + w] x [y, y + h] as the list's doubles give them
    uint32_t rect;
};

// One listing of a rectangle in a cell list.
struct MvRectNode {
    uint32_t rect;  // the rectangle it lists
    uint32_t prev;  // links within its cell list
    uint32_t next;
    uint32_t list;  // its cell list
    uint32_t chain; // the rectangle's next node
};

// What the index keeps per rectangle, together, so that listing, dropping
// and moving one reads a single cache line instead of one per array.
struct MvRectSlot {
    uint64_t span;       // its cells if in the cell arrays, else all ones
    uint32_t first_node; // its first node (nodes chain on)
    uint32_t stamp;      // last gather that found it
    uint32_t leaf[2];    // per size tree: its leaf's part, or 0xFFFFFFFF
    uint32_t place[2];   // per size tree: its entry
};

struct MvRectIndex {
    double origin_x;
    double origin_y;
    double cell;
    uint32_t grid;
    uint32_t side;          // the cell count rounded up to a power of two
    uint32_t* cell_head;    // node lists by (x node, y node) of the cells' trees
    uint64_t* list_used;    // per node list: a bit set while it is not empty
    uint32_t* x_used;       // per x node and y level (x * 32 + level): lists not empty
    uint32_t* x_levels;     // per x node: a bit per y level with a list not empty
    uint64_t list_room;     // lists the blocks above have room for
    uint32_t x_room;        // x nodes x_used has room for
    double size_floor;
    double size_base;
    uint64_t key_base;      // the size base's key bits
    double dead_side;
    double stratum_high[MV_RECT_STRATA - 1]; // stratum k: shorter side up to this
    MvRectSizeTree by_size[2]; // 0: keyed by width, other side height; 1: the reverse
    MvRectSlot* slots;      // per rectangle
    MvRectCellEntry* entries; // the cell arrays' pool: blocks of 2^k entries
    uint32_t entry_used;    // pool entries handed out so far
    uint32_t entry_room;
    uint32_t entry_free[32]; // per k: a free block of 2^k, chained through its first rect
    uint32_t* cell_at;      // per cell (row * grid + column): its block in the pool
    uint32_t* cell_count;   // per cell: its entries
    uint8_t* cell_size;     // per cell: k of its block of 2^k, 0 while it has none
    uint64_t cell_room;     // cells the three arrays above have room for
    bool small_grid;        // whether the cell arrays are in use
    uint32_t room;          // rectangles the per-rectangle arrays have room for
    MvRectNode* nodes;
    uint32_t node_room;
    uint32_t node_free;     // free nodes, chained through next
    uint32_t stamp_value;
    uint32_t* found;        // answer of mv_rect_index_gather
    uint32_t found_count;
    uint32_t found_room;
    uint32_t* held;         // a copy of an answer, kept by mv_rect_index_hold
    uint32_t held_count;
    uint32_t held_room;
};

void mv_rect_index_init(MvRectIndex* index, double origin_x, double origin_y, double cell,
                        uint32_t grid, double size_floor);
// Gives the index new cells and empties it.
void mv_rect_index_shape(MvRectIndex* index, double origin_x, double origin_y, double cell,
                         uint32_t grid);
// Empties the index; from now on rectangles with a side of at most
// dead_side go into no size tree.
void mv_rect_index_clear(MvRectIndex* index, double dead_side);
void mv_rect_index_free(MvRectIndex* index);
void mv_rect_index_reserve(MvRectIndex* index, uint32_t room);
// The size-tree key of a side, the smallest side a key above 0 holds, and
// the class of an other side; leaf := key * MV_RECT_OTHER_CLASSES + class.
uint32_t mv_rect_index_key(const MvRectIndex* index, double side);
double mv_rect_index_key_low(const MvRectIndex* index, uint32_t key);
uint32_t mv_rect_index_other_class(const MvRectIndex* index, double other);
// The part of its leaf a side goes in, and the least side of a key's part.
uint32_t mv_rect_index_part(const MvRectIndex* index, double side);
double mv_rect_index_part_low(const MvRectIndex* index, uint32_t key, uint32_t part);
// found := the positions of the rectangles listed where [x0, x1] x [y0, y1]
// lies (the bounds may come in either order), each once, in no particular
// order; every rectangle that meets the range is among them.
void mv_rect_index_gather(MvRectIndex* index, double x0, double y0, double x1, double y1);
// The least position i, after <= i < limit, of a rectangle listed where
// [x0, x1] x [y0, y1] lies (the bounds may come in either order) for which
// test(rects[i], context) is true; limit when there is none. Every
// rectangle that meets the range is tested (some perhaps twice).
uint32_t mv_rect_index_first(const MvRectIndex* index, const MvFreeRect* rects, double x0,
                             double y0, double x1, double y1, uint32_t after, uint32_t limit,
                             bool (*test)(const MvFreeRect& rect, const void* context),
                             const void* context);
// Whether a rectangle other than skip, below count, contains part give or
// take the tolerance on every side (rects: the list the index is of).
bool mv_rect_index_contains(const MvRectIndex* index, const MvFreeRect* rects, uint32_t count,
                            const MvFreeRect& part, double tolerance, uint32_t skip);
// held := a copy of found.
void mv_rect_index_hold(MvRectIndex* index);
// Lists rectangles from .. to - 1, appended to the list while the index was
// left out (null: nothing to do).
void mv_rect_index_add(MvRectIndex* index, const MvFreeRect* rects, uint32_t from, uint32_t to);
// List edits; index may be null. Removal moves the last rectangle into the slot.
void mv_rect_list_append(MvFreeRect* rects, uint32_t* count, const MvFreeRect& rect,
                         MvRectIndex* index);
void mv_rect_list_remove(MvFreeRect* rects, uint32_t* count, uint32_t i, MvRectIndex* index);


// ===========================================================================
// core/mv_layout_raster.cpp - island rasters and the free space they leave
// Reads records and island records; writes the caller's grid and rectangles.
//
// Grid cell (c, r) is grid[r * W + c]; row 0 is the bottom of the island's box.

// Clears the W x H grid and marks (1) every cell that the polygons of island
// touch, using the box of its record; turned draws the island a quarter turn
// counter-clockwise (its v axis reversed along x, its u along y), so W then
// spans the island's height. A box of zero or undefined size marks every cell.
void mv_island_rasterize(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland* records,
                         uint32_t island, uint32_t* grid, uint32_t W, uint32_t H, bool turned);
// The same for the listed polygons (in polygon order) with the given record;
// false when the box cannot be drawn (the grid is then all marked).
bool mv_island_rasterize_list(const MvMesh* mesh, const MvPolygon* polygons,
                              const MvIsland* record, const uint32_t* list, uint32_t count,
                              uint32_t* grid, uint32_t W, uint32_t H, bool turned);
// Marks the conservative cover of the triangle in grid coordinates (a cell is
// one unit); never clears a cell. Points outside [0, W) x [0, H) are moved onto
// the grid's border; a triangle with a coordinate that is not finite, or with
// no height, marks nothing.
void mv_raster_triangle(uint32_t* grid, uint32_t W, uint32_t H, double x0, double y0, double x1,
                        double y1, double x2, double y2);

// True when more empty space is reachable straight in from the bottom and
// left borders than from the top and right ones.
bool mv_grid_flip_choice(const uint32_t* grid, uint32_t W, uint32_t H);
// Entries of the scratch that mv_free_rects_from_grid needs for a W x H grid.
uint64_t mv_free_rects_scratch_size(uint32_t W, uint32_t H);
// Appends the empty rectangles of the grid, in layout units, behind the first
// count rectangles of rects (never beyond capacity in all), joined with the
// rectangles already there that reach the island's box; answers the new
// count. (x0, y0) is the box's lower-left corner, cell_w x cell_h one cell;
// flipped reads the grid mirrored in both axes (the island was given a half
// turn). Flags empty cells of the grid. scratch: mv_free_rects_scratch_size.
// index (null: none) narrows down the joins; it lists the new rectangles
// once the call is done (the joins only look at the old ones).
uint32_t mv_free_rects_from_grid(MvFreeRect* rects, uint32_t count, uint32_t capacity,
                                 uint32_t* grid, uint32_t W, uint32_t H, uint32_t* scratch,
                                 double x0, double y0, double cell_w, double cell_h,
                                 bool flipped, double spacing, MvRectIndex* index);

// Read-backs of island rasters kept over the passes of one LAYOUT. A grid
// depends only on its island and turn, so the pairs of cells that
// mv_free_rects_from_grid turns into free rectangles are recorded the first
// time and taken again in later passes without drawing the island.
struct MvRasterRecord {
    uint64_t offset; // first byte of its pairs in the cache
    uint32_t pairs;  // cell pairs (ca, ra, cb, rb) in the order they are taken
    uint16_t W, H;   // grid size
    bool drawn;      // the island could be drawn (false: no pairs)
    bool flipped;    // the half turn mv_grid_flip_choice gave
    bool ready;      // everything above is known
};
struct MvRasterCache {
    MvRasterRecord* records; // per island: turn 0, turn 1
    uint32_t island_count;
    uint8_t* bytes;          // pairs: one byte a cell number up to 256 cells a side, else two
    uint64_t used;
    uint64_t allocated;
    uint64_t budget;         // bytes never grow past this; pairs that would not fit are not kept
};
void mv_raster_cache_init(MvRasterCache* cache, uint32_t island_count, uint64_t budget);
void mv_raster_cache_free(MvRasterCache* cache);
// The record of island drawn with turn into a W x H grid, or null when there
// is no cache (null) or the island was recorded at another size. A record
// that is not ready is to be filled: the caller sets drawn and flipped,
// mv_free_rects_read the pairs.
MvRasterRecord* mv_raster_cache_find(MvRasterCache* cache, uint32_t island, uint32_t turn,
                                     uint32_t W, uint32_t H);
// One island and turn to record ahead: its W x H grid (both above 1, at
// most the raster resolution). No island and turn twice.
struct MvRasterJob {
    uint32_t island;
    uint16_t W, H;
    uint32_t turn;
};
// Records the jobs' read-backs into a cache nothing was recorded in yet, on
// threads worker threads (the calling thread being one), ahead of the
// passes; the records come out as first use would make them. Takes the
// whole budget at once; jobs whose pairs do not fit their worker's share
// stay to be recorded on first use. Grids of the polygons polygon_list
// [polygon_start[island] .. polygon_start[island + 1]); R: the largest W or H.
// The workers never call the allocator (it is unlocked unless the program
// sets its lock hooks): everything they use is allocated here beforehand.
void mv_raster_cache_fill(MvRasterCache* cache, const MvMesh* mesh, const MvPolygon* polygons,
                          const MvIsland* records, const uint32_t* polygon_start,
                          const uint32_t* polygon_list, const MvRasterJob* jobs,
                          uint32_t job_count, uint32_t R, uint32_t threads);
// mv_free_rects_from_grid through a record of cache: a ready record's pairs
// are taken and the grid is not read; otherwise the grid is read and its
// pairs are recorded when they fit the cache's budget (the record is then
// ready). Null cache or record: mv_free_rects_from_grid.
uint32_t mv_free_rects_read(MvFreeRect* rects, uint32_t count, uint32_t capacity, uint32_t* grid,
                            uint32_t W, uint32_t H, uint32_t* scratch, double x0, double y0,
                            double cell_w, double cell_h, bool flipped, double spacing,
                            MvRectIndex* index, MvRasterCache* cache, MvRasterRecord* record);


// ===========================================================================
// core/mv_layout.cpp - LAYOUT
// Reads the records and island records; moves every island's UVs into the
// unit square, its UDIM tile or the world-scale area, and writes the island
// records' packing state.

// One UDIM tile of the layout packer.
struct MvPackBin {
    MvFreeRect* rects;   // the free rectangles
    uint32_t count;      // rectangles in use
    uint32_t capacity;   // at most this many rectangles: 64 x island count
    uint32_t index;      // tile number, 0-based
    double final_width;  // divisors of the layout in the final transform
    double final_height;
    double used_width;   // reach of the placements in x, in units of the aspect
    double used_height;  // reach in y
    uint32_t allocated;  // rectangles the rects block has room for (grows on demand)
    MvRectIndex* rect_index; // null: every question scans the whole list
};

// Where one island goes: a layout point (x, y) of island point (u, v) is
//   x = (cos du - sin dv) scale_x + position_x,
//   y = (sin du + cos dv) scale_y + position_y,  du = u - origin_u, dv = v - origin_v.
struct MvPlacement {
    double origin_u;
    double origin_v;
    double position_x;
    double position_y;
    double rotation_cos;
    double rotation_sin;
    double scale_x;
    double scale_y;
};

// Per-island polygon lists (counts then offsets) and the order in which the
// packer takes the islands, built by mv_layout_index_build over the records
// whose packing state is not 0xFFFFFFFE.
struct MvLayoutIndex {
    uint32_t* polygon_start; // island count + 1 offsets into polygon_list
    uint32_t* polygon_list;  // the polygons of island i: polygon_start[i] .. polygon_start[i + 1]
    uint32_t* order;         // packed islands, largest box (width x height) first, ties by id
    uint32_t order_count;
};

// LAYOUT: packs the islands into the unit square or udims UDIM tiles of the
// given aspect, packing each bin again (up to iterations passes) to correct
// the spacing; normalise false leaves the layout in its own units (world
// scale). Answers 0 after moving the polygons. When an island's inner_gap
// falls short of the gap its box keeps from the others (scaled into the
// island's units), nothing moves and the answer is the largest such need
// over the islands with an inner gap, in the islands' own units.
double mv_layout(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records,
                 uint32_t island_count, uint32_t raster_resolution, double spacing, double aspect,
                 uint32_t texture_resolution, uint32_t iterations, uint32_t udims,
                 double scale_to_fit, bool normalise);
// False when a rectangle i < count other than skip contains rect within the
// tolerance.
bool mv_free_rect_is_kept(const MvFreeRect* rects, uint32_t count, const MvFreeRect* rect,
                          double tolerance, uint32_t skip);
// Whether outer contains part within the tolerance.
inline bool mv_free_rect_contains(const MvFreeRect& outer, const MvFreeRect& part,
                                  double tolerance)
{
    return outer.x <= part.x + tolerance && outer.y <= part.y + tolerance &&
           outer.x + outer.w >= part.x + part.w - tolerance &&
           outer.y + outer.h >= part.y + part.h - tolerance;
}
MvLayoutIndex mv_layout_index_build(const MvMesh* mesh, const MvPolygon* polygons,
                                    const MvIsland* records, uint32_t island_count);
void mv_layout_index_free(MvLayoutIndex* index);
// Places every island whose packing state equals bins[0].index into the bins
// (opening them in order) and writes its placement when placements is given.
// The bins must have been reset (one free rectangle each, nothing used).
// grid: raster_resolution^2 cells; scratch:
// mv_free_rects_scratch_size(raster_resolution, raster_resolution) entries;
// rasters (null: none) keeps the islands' raster read-backs between calls.
void mv_pack(const MvMesh* mesh, const MvPolygon* polygons, MvIsland* records,
             uint32_t island_count, const MvLayoutIndex* index, MvPlacement* placements,
             MvPackBin* bins, uint32_t bin_count, uint32_t* grid, uint32_t raster_resolution,
             uint32_t* scratch, MvRasterCache* rasters, double spacing, double aspect,
             double largest_side, double gap, double scale_to_fit);
// Test probe: linear makes the packer scan whole rectangle lists instead of
// asking their indexes; the layout must come out the same.
struct MvLayoutProbe {
    bool linear;
};
extern MvLayoutProbe mv_layout_probe;

#endif
