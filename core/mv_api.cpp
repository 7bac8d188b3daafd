// Mesh import: from what a caller hands to the core (polygons as runs of
// vertex references, positions, optional hard-edge information, the settings)
// to the working mesh. Afterwards the mesh's corners are numbered paired
// quads, quads, triangles; every corner names the input reference it stands
// for; the links are mutual; inner edges of split polygons carry flag 2.
//
// Input polygons follow each other without gaps, the last reference of each
// stored as the complement of its vertex index:
//
//   refs   0  1  ~2   3  4  5  ~6      two polygons: (0 1 2) and (3 4 5 6)
//
// A reference that repeats the vertex before it stands for no corner of its
// own (it takes the UV of the one it repeats). A polygon with fewer than
// three corners left, one that still comes back to a vertex, or one that is
// otherwise invalid gives no corner. References behind the last end mark
// belong to no polygon.
#include "mv_internal.h"
#include "mv_api.h"

#include <cmath>
#include <cstring>

namespace {

// The input polygon of every reference (the count of end marks before it);
// answers the number of polygons.
uint32_t reference_polygons(const int32_t* refs, uint32_t count, uint32_t* polygon_of)
{
    uint32_t polygons = 0;
    for (uint32_t r = 0; r < count; r++) {
        polygon_of[r] = polygons;
        if (refs[r] < 0)
            polygons++;
    }
    return polygons;
}

constexpr uint32_t kSettingCenter = 9;
constexpr uint32_t kSettingQuad = 11;
// Every triangle corner and link must be a 32-bit number below MV_LINK_OPEN;
// an input yields at most three corners per reference.
constexpr uint32_t kMaxRefs = 0x55555554;

// Calls visit(first, count) for every input polygon of three or more
// references, in input order. used ends with an end mark.
template <typename Visit>
void for_each_polygon(const int32_t* refs, uint32_t used, Visit visit)
{
    uint32_t s = 0;
    while (s < used) {
        if (refs[s] < 0) { // a polygon of one reference
            s++;
            continue;
        }
        uint32_t e = s + 1;
        while (refs[e] >= 0)
            e++;
        if (e - s + 1 >= 3)
            visit(s, e - s + 1);
        s = e + 1;
    }
}

uint32_t plain(int32_t ref) { return ref < 0 ? ~(uint32_t)ref : (uint32_t)ref; }

// The corners an input polygon keeps. A reference that repeats the vertex
// before it adds no corner (f 1 2 2 3 is the triangle 1 2 3), nor does one at
// the end that repeats the first vertex. Writes the positions of the kept
// references into kept and answers their number, or 0 when the polygon
// cannot be used: a vertex outside the table, or a vertex that still comes
// back after others (the outline crosses itself there). stamp holds one mark
// per vertex; mark must differ from every mark of an earlier call.
uint32_t polygon_corners(const int32_t* refs, uint32_t s, uint32_t n, uint32_t vertex_count,
                         uint32_t* stamp, uint32_t mark, uint32_t* kept)
{
    uint32_t count = 0;
    uint32_t last = 0;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t v = plain(refs[s + k]);
        if (v >= vertex_count)
            return 0;
        if (count > 0 && v == last)
            continue;
        kept[count++] = s + k;
        last = v;
    }
    while (count > 1 && plain(refs[kept[count - 1]]) == plain(refs[kept[0]]))
        count--;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t v = plain(refs[kept[k]]);
        if (stamp[v] == mark)
            return 0;
        stamp[v] = mark;
    }
    return count;
}

// Per reference the index of its polygon's first reference.
void polygon_starts(const int32_t* refs, uint32_t used, uint32_t* first)
{
    uint32_t s = 0;
    for (uint32_t r = 0; r < used; r++) {
        first[r] = s;
        if (refs[r] < 0)
            s = r + 1;
    }
}

// Kind 0: a mesh edge takes the flag of the input edge it runs along; an edge
// that no input polygon has (a diagonal) is inner.
void edge_flags_from_hard_flags(MvMesh& mesh, const int32_t* refs, uint32_t used,
                                const uint8_t* hard)
{
    CScratch<uint32_t> first(used);
    polygon_starts(refs, used, first.get());
    auto after = [&](uint32_t pos) { return refs[pos] < 0 ? first[pos] : pos + 1; };
    uint32_t total = mv_corner_total(&mesh);
    for (uint32_t m = 0; m < total; m++) {
        if (mesh.edge_flag[m] == MvEdgeFlag::split_inner)
            continue;
        uint32_t pos = mesh.corner_input_ref[m];
        uint32_t index = m % 4;
        if (m < mesh.paired_corners && index < 2) {
            // Corner 1 of a paired quad is the far corner of the second
            // input triangle; its two quad edges are that triangle's edges
            // into and out of it.
            uint32_t far = mesh.corner_input_ref[m - index + 1];
            uint32_t s = first[far];
            uint32_t before = far == s ? s + 2 : far - 1;
            pos = index == 0 ? before : far;
            mesh.edge_flag[m] = hard[pos] ? MvEdgeFlag::hard : MvEdgeFlag::soft;
            continue;
        }
        if (mesh.corner_input_ref[mv_corner_next(&mesh, m)] == after(pos))
            mesh.edge_flag[m] = hard[pos] ? MvEdgeFlag::hard : MvEdgeFlag::soft;
        else
            mesh.edge_flag[m] = MvEdgeFlag::split_inner;
    }
}

// Kind 1: an edge between polygons of different smoothing groups is hard.
void edge_flags_from_groups(MvMesh& mesh, const int32_t* refs, uint32_t used,
                            const int32_t* groups)
{
    CScratch<uint32_t> polygon(used);
    reference_polygons(refs, used, polygon.get());
    uint32_t total = mv_corner_total(&mesh);
    for (uint32_t m = 0; m < total; m++) {
        uint32_t n = mesh.neighbour[m];
        if (mesh.edge_flag[m] == MvEdgeFlag::split_inner || n == MV_LINK_OPEN)
            continue;
        int32_t a = groups[polygon[mesh.corner_input_ref[m]]];
        int32_t b = groups[polygon[mesh.corner_input_ref[n]]];
        mesh.edge_flag[m] = a != b ? MvEdgeFlag::hard : MvEdgeFlag::soft;
    }
}

struct NormalTable {
    const MvEdgeInput* input;
    const int32_t* index; // per reference
};

// The dot product of two of the caller's normals; NaN when either index
// names no normal, so that the pair hardens nothing.
double normal_dot(const NormalTable& t, int32_t a, int32_t b)
{
    const MvEdgeInput& in = *t.input;
    if (a < 0 || b < 0 || (uint32_t)a >= in.normal_count || (uint32_t)b >= in.normal_count)
        return NAN;
    const uint8_t* base = static_cast<const uint8_t*>(in.normals);
    const uint8_t* pa = base + (uint64_t)(uint32_t)a * in.normal_stride;
    const uint8_t* pb = base + (uint64_t)(uint32_t)b * in.normal_stride;
    if (in.normal_type == 1) {
        double x[3], y[3];
        memcpy(x, pa, sizeof x);
        memcpy(y, pb, sizeof y);
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    }
    float x[3], y[3];
    memcpy(x, pa, sizeof x);
    memcpy(y, pb, sizeof y);
    float d = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    return d;
}

// Kind 2: an edge is hard where the two polygons use different normals at
// one of its ends and those normals are more than about 25.8 degrees apart.
void edge_flags_from_normals(MvMesh& mesh, const MvEdgeInput& input)
{
    if (input.normals == nullptr)
        return;
    NormalTable t{&input, static_cast<const int32_t*>(input.data)};
    uint32_t total = mv_corner_total(&mesh);
    for (uint32_t m = 0; m < total; m++) {
        uint32_t n = mesh.neighbour[m];
        if (mesh.edge_flag[m] == MvEdgeFlag::split_inner || n == MV_LINK_OPEN)
            continue;
        // G and I sit at the edge's first vertex, H and J at its second.
        int32_t g = t.index[mesh.corner_input_ref[m]];
        int32_t h = t.index[mesh.corner_input_ref[mv_corner_next(&mesh, m)]];
        int32_t j = t.index[mesh.corner_input_ref[n]];
        int32_t i = t.index[mesh.corner_input_ref[mv_corner_next(&mesh, n)]];
        if ((g != i && normal_dot(t, g, i) < 0.9) || (h != j && normal_dot(t, h, j) < 0.9))
            mesh.edge_flag[m] = MvEdgeFlag::hard;
    }
}

} // namespace

MvMesh mv_mesh_import(const int32_t* refs, uint32_t ref_count, const double* positions,
                      uint32_t vertex_count, const MvEdgeInput* edges,
                      const MvSetting* settings)
{
    MvMesh mesh{};

    // Only references up to the last end mark form polygons; an unterminated
    // tail is dropped rather than scanned past the array's end.
    uint32_t used = refs != nullptr ? ref_count : 0;
    while (used > 0 && refs[used - 1] >= 0)
        used--;
    if (used > kMaxRefs)
        used = 0;

    double centre[3] = {0, 0, 0};
    bool pair_quads = true;
    if (settings != nullptr) {
        for (int k = 0; k < 3; k++)
            centre[k] = mv_setting_clamp(kSettingCenter, settings[kSettingCenter].value.vec3[k]);
        pair_quads = settings[kSettingQuad].value.boolean != 0;
    }
    double point[3] = {centre[0], centre[1], centre[2]};
    mesh.vertex = mv_vertices_normalize(refs, used, positions, vertex_count, &mesh.scale, point);
    mesh.vertex_count = vertex_count;
    // A CENTER at the origin means the middle of the model.
    bool at_origin = true;
    for (int k = 0; k < 3; k++)
        at_origin = at_origin && centre[k] > -0.001 && centre[k] < 0.001;
    for (int k = 0; k < 3; k++)
        mesh.seam_centre[k] = at_origin ? 0.0 : point[k];
    const double* vertices = mesh.vertex;

    // Every polygon keeps the corners polygon_corners leaves it; the passes
    // below meet each polygon again and ask again, with a new mark each time.
    CScratch<uint32_t> stamp(vertex_count, 0xFFFFFFFFu);
    uint32_t mark = 0;
    uint32_t longest = 0;
    for_each_polygon(refs, used, [&](uint32_t, uint32_t n) { longest = n > longest ? n : longest; });
    CScratch<uint32_t> kept(longest);
    CScratch<int32_t> kept_refs(longest);
    auto corners_of = [&](uint32_t s, uint32_t n) {
        return polygon_corners(refs, s, n, vertex_count, stamp.get(), mark++, kept.get());
    };

    // Room, counted exactly: a triangle yields three triangle corners (or two
    // quad corners once paired), a quad four quad corners or six triangle
    // corners, a larger polygon 3(n - 2) triangle corners; the link array has
    // the same room.
    uint64_t tri_room = 0, quad_room = 0;
    for_each_polygon(refs, used, [&](uint32_t s, uint32_t n) {
        n = corners_of(s, n);
        if (n < 3)
            return;
        tri_room += n == 3 ? 3 : n == 4 ? 6 : 3 * ((uint64_t)n - 2);
        quad_room += n == 3 ? 2 : n == 4 ? 4 : 0;
    });
    CScratch<uint32_t> tri_refs(tri_room), tri_sources(tri_room);
    CScratch<uint32_t> quad_refs(quad_room), quad_sources(quad_room);
    CScratch<uint32_t> partner(tri_room, MV_LINK_OPEN);
    uint32_t t = 0;

    // Pass 1: input triangles.
    for_each_polygon(refs, used, [&](uint32_t s, uint32_t n) {
        if (corners_of(s, n) != 3)
            return;
        uint32_t idx[3] = {plain(refs[kept[0]]), plain(refs[kept[1]]), plain(refs[kept[2]])};
        if (!mv_triangle_is_valid(vertices, idx, vertex_count))
            return;
        for (uint32_t k = 0; k < 3; k++) {
            tri_refs[t + k] = idx[k];
            tri_sources[t + k] = kept[k];
        }
        t += 3;
    });

    uint32_t paired = 0;
    if (pair_quads) {
        paired = mv_quads_from_triangles(tri_refs.get(), tri_sources.get(), quad_refs.get(),
                                         quad_sources.get(), t, vertices, vertex_count);
        t -= paired / 4 * 6;
    }
    uint32_t q = paired;
    uint32_t made_from = t; // triangles from here on come from splits

    // Pass 2: quads and larger polygons.
    for_each_polygon(refs, used, [&](uint32_t s, uint32_t whole) {
        uint32_t n = corners_of(s, whole);
        if (n < 4)
            return;
        if (n >= 5) {
            if (n == whole) {
                t += mv_triangulate_polygon(&refs[s], &tri_refs[t], &tri_sources[t], s,
                                            &partner[t], t, n, vertices, vertex_count);
                return;
            }
            // Without its repeats: the triangles' sources are positions in
            // the kept list until they are turned back into references.
            for (uint32_t k = 0; k < n; k++)
                kept_refs[k] = refs[kept[k]] < 0 ? ~refs[kept[k]] : refs[kept[k]];
            kept_refs[n - 1] = ~kept_refs[n - 1];
            uint32_t made = mv_triangulate_polygon(kept_refs.get(), &tri_refs[t], &tri_sources[t],
                                                   0, &partner[t], t, n, vertices, vertex_count);
            for (uint32_t k = 0; k < made; k++)
                tri_sources[t + k] = kept[tri_sources[t + k]];
            t += made;
            return;
        }
        uint32_t quad[4] = {plain(refs[kept[0]]), plain(refs[kept[1]]), plain(refs[kept[2]]),
                            plain(refs[kept[3]])};
        if (!mv_quad_is_valid(vertices, quad, vertex_count))
            return;
        int32_t choice = mv_quad_split_choice(vertices, quad);
        if (choice == -1) {
            for (uint32_t k = 0; k < 4; k++) {
                quad_refs[q + k] = quad[k];
                quad_sources[q + k] = kept[k];
            }
            q += 4;
            return;
        }
        // 0: along 1-3 into (0 1 3) (1 2 3); 1: along 0-2 into (0 1 2) (0 2 3).
        static constexpr uint32_t kSplit[2][6] = {{0, 1, 3, 1, 2, 3}, {0, 1, 2, 0, 2, 3}};
        static constexpr uint32_t kInner[2][2] = {{1, 5}, {2, 3}};
        const uint32_t* split = kSplit[choice == 0 ? 0 : 1];
        uint32_t first[3] = {quad[split[0]], quad[split[1]], quad[split[2]]};
        uint32_t second[3] = {quad[split[3]], quad[split[4]], quad[split[5]]};
        if (!mv_triangle_is_valid(vertices, first, vertex_count) ||
            !mv_triangle_is_valid(vertices, second, vertex_count))
            return;
        for (uint32_t k = 0; k < 6; k++) {
            tri_refs[t + k] = quad[split[k]];
            tri_sources[t + k] = kept[split[k]];
        }
        const uint32_t* inner = kInner[choice == 0 ? 0 : 1];
        partner[t + inner[0]] = t + inner[1];
        partner[t + inner[1]] = t + inner[0];
        t += 6;
    });

    uint32_t total = q + t;
    mesh.quad_corners = q;
    mesh.triangle_corners = t;
    mesh.paired_corners = paired;

    CScratch<uint32_t> corner_vertex(2 * (uint64_t)total, uint32_t{0});
    CScratch<uint32_t> corner_input_ref(total);
    for (uint32_t c = 0; c < q; c++) {
        corner_vertex[c] = quad_refs[c];
        corner_input_ref[c] = quad_sources[c];
    }
    for (uint32_t c = 0; c < t; c++) {
        corner_vertex[q + c] = tri_refs[c];
        corner_input_ref[q + c] = tri_sources[c];
    }

    CScratch<MvEdgeFlag> edge_flag(total, MvEdgeFlag::soft);
    for (uint32_t c = made_from; c < t; c++)
        if (partner[c] != MV_LINK_OPEN)
            edge_flag[q + c] = MvEdgeFlag::split_inner;

    // The links come from shared vertices alone, not from the partners.
    CScratch<MvNeighbour> links(tri_room, MV_LINK_OPEN);
    mesh.corner_vertex = corner_vertex.release();
    mesh.corner_input_ref = corner_input_ref.release();
    mesh.edge_flag = edge_flag.release();
    mesh.neighbour = mv_neighbour_build(mesh.corner_vertex, q, t, vertex_count, links.release());

    if (edges != nullptr && edges->data != nullptr && total > 0) {
        switch (edges->kind) {
        case MvEdgeInputKind::hard_flags:
            edge_flags_from_hard_flags(mesh, refs, used, static_cast<const uint8_t*>(edges->data));
            break;
        case MvEdgeInputKind::smoothing_groups:
            edge_flags_from_groups(mesh, refs, used, static_cast<const int32_t*>(edges->data));
            break;
        case MvEdgeInputKind::normals:
            edge_flags_from_normals(mesh, *edges);
            break;
        default:
            break;
        }
    }
    return mesh;
}

void mv_mesh_free(MvMesh* mesh)
{
    c_mem_free(mesh->neighbour, __FILE__, __LINE__);
    c_mem_free(mesh->vertex, __FILE__, __LINE__);
    c_mem_free(mesh->corner_vertex, __FILE__, __LINE__);
    c_mem_free(mesh->edge_flag, __FILE__, __LINE__);
    c_mem_free(mesh->corner_input_ref, __FILE__, __LINE__);
    mesh->neighbour = nullptr;
    mesh->vertex = nullptr;
    mesh->corner_vertex = nullptr;
    mesh->edge_flag = nullptr;
    mesh->corner_input_ref = nullptr;
}

// ---------------------------------------------------------------------------
// The unwrap call: import, pipeline, and the result in the caller's terms.
// Records speak of corners; the caller speaks of references. Every corner
// names the reference it stands for, so the records' UVs and classes go back
// to the references and input polygons through corner_input_ref; references
// without a corner (dropped polygons) borrow the UV of a neighbouring one.

namespace {

constexpr uint32_t kNoReference = 0xFFFFFFFFu;

// The input dump is switched by the entry whose display name is "Validate",
// wherever it stands in the table.
bool dump_wanted(const MvSetting* settings)
{
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        const char* name = settings[i].display_name;
        if (name != nullptr && strcmp(name, "Validate") == 0)
            return settings[i].value.boolean != 0;
    }
    return false;
}

// The references before and after r within its input polygon, cyclically,
// past the repeats of r's own vertex; after the last reference with a vertex
// of its own comes the first one, not the repeats of it at the end. (A
// reference before r that repeats the one before it has that one's vertex.)
uint32_t last_reference(const int32_t* refs, uint32_t ref_count, uint32_t r)
{
    while (r + 1 < ref_count && refs[r] >= 0)
        r++;
    return r;
}
uint32_t reference_before(const int32_t* refs, uint32_t ref_count, const uint32_t* first,
                          uint32_t r)
{
    uint32_t start = first[r], end = last_reference(refs, ref_count, r);
    uint32_t b = r;
    for (uint32_t k = start; k <= end; k++) {
        b = b == start ? end : b - 1;
        if (plain(refs[b]) != plain(refs[r]))
            break;
    }
    return b;
}
uint32_t reference_after(const int32_t* refs, uint32_t ref_count, const uint32_t* first,
                         uint32_t r)
{
    uint32_t start = first[r], end = last_reference(refs, ref_count, r);
    uint32_t vertex = plain(refs[r]);
    uint32_t a = r;
    for (uint32_t k = start; k <= end; k++) {
        a = a == end ? start : a + 1;
        if (plain(refs[a]) != vertex)
            break;
    }
    return plain(refs[a]) == plain(refs[start]) ? start : a;
}

// A reference that repeats the vertex before it, or at the end the first
// vertex, takes the UV of that reference.
void repeats_fill(const int32_t* refs, uint32_t ref_count, const uint32_t* first, double* uv)
{
    for (uint32_t r = 0; r < ref_count; r++) {
        if (uv[2 * (uint64_t)r] >= 0 || r == first[r])
            continue;
        uint32_t from = kNoReference;
        if (plain(refs[r]) == plain(refs[r - 1]))
            from = r - 1;
        else if (plain(refs[r]) == plain(refs[first[r]]))
            from = first[r];
        if (from != kNoReference) {
            uv[2 * (uint64_t)r] = uv[2 * (uint64_t)from];
            uv[2 * (uint64_t)r + 1] = uv[2 * (uint64_t)from + 1];
        }
    }
}

void uv_put(double* uv, uint32_t r, const double* pair)
{
    uv[2 * (uint64_t)r] = pair[0];
    uv[2 * (uint64_t)r + 1] = pair[1];
}

} // namespace

double* mv_result_uv(const MvMesh* mesh, const MvPolygon* records, const int32_t* refs,
                     uint32_t ref_count)
{
    CScratch<double> uv(2 * (uint64_t)ref_count, -1.0);
    CScratch<uint32_t> first(ref_count);
    polygon_starts(refs, ref_count, first.get());
    const uint32_t* source = mesh->corner_input_ref;
    uint32_t count = records != nullptr ? mv_polygon_count(mesh) : 0;
    for (uint32_t p = 0; p < count; p++) {
        const double* r_uv = records[p].uv;
        uint32_t c = mv_polygon_first_corner(mesh, p);
        uint32_t corners = mv_polygon_corner_count(mesh, p);
        for (uint32_t k = 0; k < corners; k++)
            uv_put(uv.get(), source[c + k], &r_uv[2 * k]);
        if (c < mesh->paired_corners) {
            // Corner 1 lends the far reference of the second input
            // triangle; its two other references lie on the diagonal 0-2.
            uint32_t far = source[c + 1];
            uv_put(uv.get(), reference_before(refs, ref_count, first.get(), far), &r_uv[0]);
            uv_put(uv.get(), reference_after(refs, ref_count, first.get(), far), &r_uv[4]);
        }
    }
    repeats_fill(refs, ref_count, first.get(), uv.get());
    mv_uv_gaps_fill(refs, ref_count, uv.get());
    return uv.release();
}

int32_t* mv_result_classes(const MvMesh* mesh, const MvPolygon* records, const int32_t* refs,
                           uint32_t ref_count)
{
    CScratch<uint32_t> polygon_of(ref_count);
    uint32_t polygons = reference_polygons(refs, ref_count, polygon_of.get());
    CScratch<int32_t> classes(polygons, (int32_t)MvPolygonClass::uncovered);
    auto put = [&](uint32_t r, MvPolygonClass value) {
        if (r < ref_count && polygon_of[r] < polygons)
            classes[polygon_of[r]] = (int32_t)value;
    };
    const uint32_t* source = mesh->corner_input_ref;
    uint32_t count = records != nullptr ? mv_polygon_count(mesh) : 0;
    for (uint32_t p = 0; p < count; p++) {
        uint32_t c = mv_polygon_first_corner(mesh, p);
        put(source[c], records[p].polygon_class);
        if (c < mesh->paired_corners)
            put(source[c + 1], records[p].polygon_class);
    }
    return classes.release();
}

void mv_uv_gaps_fill(const int32_t* refs, uint32_t ref_count, double* uv)
{
    // Per reference the first later reference of its polygon whose u is 0 or
    // more, and the first later one of any polygon. Later references are
    // still unfilled when a reference looks forward, so the original values
    // decide.
    CScratch<uint32_t> forward(ref_count), later(ref_count);
    uint32_t chain = kNoReference, any = kNoReference;
    for (uint32_t i = ref_count; i-- > 0;) {
        if (refs[i] < 0)
            chain = kNoReference; // the last reference of its polygon
        forward[i] = chain;
        later[i] = any;
        if (uv[2 * (uint64_t)i] >= 0)
            chain = any = i;
    }
    // Looking back, filled references count too, so the nearest earlier u > 0
    // is the last one seen. References before the first placed one (dropped
    // polygons at the start) take the first placed one after them, so that
    // every reference of a mesh with any UV at all gets one.
    uint32_t back = kNoReference;
    for (uint32_t i = 0; i < ref_count; i++) {
        double* at = &uv[2 * (uint64_t)i];
        if (at[0] < 0) {
            uint32_t from = forward[i] != kNoReference ? forward[i] : back;
            if (from == kNoReference)
                from = later[i];
            if (from != kNoReference) {
                at[0] = uv[2 * (uint64_t)from];
                at[1] = uv[2 * (uint64_t)from + 1];
            }
        }
        if (at[0] > 0)
            back = i;
    }
}

void mv_unwrap(MvUnwrapResult* result, bool want_classes, const int32_t* refs,
               uint32_t ref_count, const double* positions, uint32_t vertex_count,
               const MvEdgeInput* edges, const uint32_t* validate_skip,
               const MvSetting* settings)
{
    if (result == nullptr)
        return;
    result->uv = nullptr;
    result->polygon_class = nullptr;
    if (refs == nullptr)
        ref_count = 0;
    if (positions == nullptr)
        vertex_count = 0;
    // Without a table the run uses the defaults.
    MvSetting* defaults = settings == nullptr ? mv_settings_create(nullptr, nullptr) : nullptr;
    if (defaults != nullptr)
        settings = defaults;

    if (dump_wanted(settings))
        mv_input_dump(refs, ref_count, positions, vertex_count, edges, settings);
    // Import and pipeline free and ask for blocks of the mesh's size over and
    // over; released ones are kept for reuse until the run ends.
    c_mem_keep_released(true);
    MvMesh mesh = mv_mesh_import(refs, ref_count, positions, vertex_count, edges, settings);
    mesh.job = nullptr;
    MvPolygon* records = nullptr;
    if (mv_corner_total(&mesh) > 0)
        records = mv_unwrap_pipeline(&mesh, settings, validate_skip != nullptr ? *validate_skip : 0);

    if (!mv_abort_poll(&mesh.job)) {
        result->uv = mv_result_uv(&mesh, records, refs, ref_count);
        if (want_classes)
            result->polygon_class = mv_result_classes(&mesh, records, refs, ref_count);
    }
    c_mem_free(records, __FILE__, __LINE__);
    mv_mesh_free(&mesh);
    c_mem_keep_released(false);
    c_mem_free(defaults, __FILE__, __LINE__);
}

void mv_unwrap_result_free(MvUnwrapResult* result)
{
    if (result == nullptr)
        return;
    c_mem_free(result->uv, __FILE__, __LINE__);
    c_mem_free(result->polygon_class, __FILE__, __LINE__);
}
