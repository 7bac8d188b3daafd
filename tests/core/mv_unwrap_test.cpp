// The unwrap call in the caller's terms: every reference gets a UV pair, every
// input polygon a class, dropped polygons borrow from their neighbours, and
// nothing but the answered arrays outlives the call.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

int32_t end(uint32_t v) { return ~(int32_t)v; }

TEST(MvUnwrap, GapFilling)
{
    struct Case {
        const char* name;
        std::vector<int32_t> refs;
        std::vector<double> uv, expected;
    };
    const Case cases[] = {
        {"takes the next placed reference of its polygon",
         {0, 1, end(2)},
         {-1, -1, 0.3, 0.4, 0.5, 0.6},
         {0.3, 0.4, 0.3, 0.4, 0.5, 0.6}},
        {"else the nearest earlier reference with u > 0, across polygons",
         {0, 1, end(2), 3, 4, end(5)},
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, -1, -1, -1, -1, -1, -1},
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.5, 0.6, 0.5, 0.6, 0.5, 0.6}},
        {"u exactly 0 serves looking forward, never looking back",
         {0, 1, end(2), 3, 4, end(5)},
         {0.7, 0.1, 0, 0.2, -1, -1, -1, -1, 0, 0.9, -1, -1},
         {0.7, 0.1, 0, 0.2, 0.7, 0.1, 0, 0.9, 0, 0.9, 0.7, 0.1}},
        {"reference 0 without a placed one after it keeps its values",
         {0, 1, end(2)},
         {-0.5, 3, -2, -2, -1, -1},
         {-0.5, 3, -2, -2, -1, -1}},
        {"a negative u from a record counts as not placed",
         {0, 1, end(2)},
         {0.2, 0.3, -0.4, 0.8, 0.6, 0.7},
         {0.2, 0.3, 0.6, 0.7, 0.6, 0.7}},
        {"a filled reference serves the ones after it",
         {0, end(1), 2, end(3)},
         {0.2, 0.3, -1, -1, -1, -1, -1, -1},
         {0.2, 0.3, 0.2, 0.3, 0.2, 0.3, 0.2, 0.3}},
        {"a tail without end mark looks forward to the array's end",
         {0, 1, end(2), 3, 4},
         {-1, -1, -1, -1, -1, -1, -1, -1, 0.9, 0.8},
         {0.9, 0.8, 0.9, 0.8, 0.9, 0.8, 0.9, 0.8, 0.9, 0.8}},
        {"dropped polygons at the start take the first placed reference after them",
         {0, 1, end(2), 3, 4, end(5)},
         {-1, -1, -1, -1, -1, -1, 0, 0.5, 0.25, 0.5, -1, -1},
         {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0.25, 0.5, 0.25, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> uv = c.uv;
        mv_uv_gaps_fill(c.refs.data(), (uint32_t)c.refs.size(), uv.data());
        EXPECT_EQ(uv, c.expected);
    }
}

// Records with made-up UVs (all u > 0, so no gap filling interferes) mapped
// back to the references.
struct Imported {
    MvMesh mesh;
    MvPolygon* records;
    explicit Imported(const TMesh& source, bool quads = true)
    {
        MvSetting* settings = mv_settings_create(nullptr, nullptr);
        settings[11].value.boolean = quads;
        mesh = mv_mesh_import(source.refs.data(), source.ref_count(), source.pos.data(),
                              source.vertex_count(), nullptr, settings);
        c_mem_free(settings, __FILE__, __LINE__);
        records = mv_polygon_records_alloc(&mesh);
        for (uint32_t p = 0; p < mv_polygon_count(&mesh); p++)
            for (uint32_t k = 0; k < 8; k++)
                records[p].uv[k] = 1 + 10 * p + k;
    }
    ~Imported()
    {
        c_mem_free(records, __FILE__, __LINE__);
        mv_mesh_free(&mesh);
    }
};

TEST(MvUnwrap, RecordsToReferences)
{
    {
        SCOPED_TRACE("one valid triangle");
        TMesh t;
        t.add_vertex(0, 0, 0);
        t.add_vertex(2, 0, 0);
        t.add_vertex(0, 2, 0);
        t.add_polygon({0, 1, 2});
        Imported m(t);
        m.records[0].polygon_class = MvPolygonClass::single;
        double* uv = mv_result_uv(&m.mesh, m.records, t.refs.data(), t.ref_count());
        int32_t* classes = mv_result_classes(&m.mesh, m.records, t.refs.data(), t.ref_count());
        EXPECT_EQ(std::vector<double>(uv, uv + 6), std::vector<double>(m.records[0].uv, m.records[0].uv + 6));
        EXPECT_EQ(classes[0], 13);
        c_mem_free(uv, __FILE__, __LINE__);
        c_mem_free(classes, __FILE__, __LINE__);
    }
    {
        // Two coplanar triangles sharing an edge become one paired quad; all
        // six references get the UV of the quad corner at their vertex, and
        // both input polygons its class.
        SCOPED_TRACE("paired quad");
        TMesh t = t_mesh_square_split();
        Imported m(t);
        ASSERT_EQ(m.mesh.paired_corners, 4u);
        m.records[0].polygon_class = MvPolygonClass::rectangle;
        double* uv = mv_result_uv(&m.mesh, m.records, t.refs.data(), t.ref_count());
        int32_t* classes = mv_result_classes(&m.mesh, m.records, t.refs.data(), t.ref_count());
        std::vector<std::vector<uint32_t>> polygons = t_polygons(t);
        uint32_t r = 0;
        for (const auto& polygon : polygons)
            for (uint32_t v : polygon) {
                uint32_t k = 0;
                while (k < 4 && m.mesh.corner_vertex[k] != v)
                    k++;
                ASSERT_LT(k, 4u);
                EXPECT_EQ(uv[2 * r], m.records[0].uv[2 * k]) << r;
                EXPECT_EQ(uv[2 * r + 1], m.records[0].uv[2 * k + 1]) << r;
                r++;
            }
        EXPECT_EQ(classes[0], 14);
        EXPECT_EQ(classes[1], 14);
        c_mem_free(uv, __FILE__, __LINE__);
        c_mem_free(classes, __FILE__, __LINE__);
    }
    {
        // A bent quad is split in two triangles; the input polygon takes the
        // class of the later one; a polygon of two references is no polygon
        // of the mesh and stays 17, its references borrowing from before.
        SCOPED_TRACE("split quad");
        TMesh t = t_mesh_bent_quad(2.0);
        t.refs.push_back(0);
        t.refs.push_back(end(1));
        Imported m(t, false);
        ASSERT_EQ(m.mesh.triangle_corners, 6u);
        m.records[0].polygon_class = MvPolygonClass::plane;
        m.records[1].polygon_class = MvPolygonClass::strip;
        double* uv = mv_result_uv(&m.mesh, m.records, t.refs.data(), t.ref_count());
        int32_t* classes = mv_result_classes(&m.mesh, m.records, t.refs.data(), t.ref_count());
        EXPECT_EQ(classes[0], 4);
        EXPECT_EQ(classes[1], 17);
        for (uint32_t c = 0; c < 6; c++) { // the later triangle writes last
            uint32_t r = m.mesh.corner_input_ref[c];
            uint32_t p = c / 3;
            bool overwritten = p == 0 && (r == m.mesh.corner_input_ref[3] ||
                                          r == m.mesh.corner_input_ref[4] ||
                                          r == m.mesh.corner_input_ref[5]);
            if (!overwritten) {
                EXPECT_EQ(uv[2 * r], m.records[p].uv[2 * (c % 3)]) << c;
            }
        }
        EXPECT_EQ(uv[8], uv[6]); // references 4 and 5 borrow from reference 3
        EXPECT_EQ(uv[10], uv[6]);
        c_mem_free(uv, __FILE__, __LINE__);
        c_mem_free(classes, __FILE__, __LINE__);
    }
}

TEST(MvUnwrap, RepeatedVerticesTakeTheUvOfTheirVertex)
{
    // A reference that repeats the vertex before it (or, at the end, the
    // first vertex) has no corner of its own: it gets the UV that its
    // polygon gives that vertex, also where a collapsed triangle becomes
    // the second half of a paired quad.
    struct Case {
        const char* name;
        std::vector<int32_t> refs;
        uint32_t paired;
    };
    const Case cases[] = {
        {"triangle", {0, 1, 1, end(2)}, 0},
        {"quad closing on its first vertex", {0, 1, 2, 3, end(0)}, 0},
        {"runs inside and at the end", {0, 0, 1, 2, 2, 2, 3, 0, end(0)}, 0},
        {"two collapsed triangles pair", {0, 0, 1, end(2), 2, 3, 3, 0, end(0)}, 4},
        {"the later triangle repeats around its corners", {0, 1, end(2), 0, 0, 2, 2, 3, end(3)},
         4},
        // The later triangle lends the quad's corner 1, here vertex 3; after
        // it comes vertex 0 again, whose UV goes to the first reference.
        {"the far corner before a repeat of the first vertex", {0, 1, end(2), 0, 2, 3, end(0)},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMesh t = t_mesh_square_split();
        t.refs = c.refs;
        Imported m(t);
        ASSERT_EQ(m.mesh.paired_corners, c.paired);
        ASSERT_GT(mv_corner_total(&m.mesh), 0u);
        uint32_t n = t.ref_count();
        std::vector<uint32_t> polygon_of(n);
        for (uint32_t r = 0, p = 0; r < n; r++) {
            polygon_of[r] = p;
            p += c.refs[r] < 0;
        }
        // The UV each input polygon gives each of its vertices.
        std::map<std::pair<uint32_t, uint32_t>, std::pair<double, double>> want;
        for (uint32_t p = 0; p < mv_polygon_count(&m.mesh); p++) {
            uint32_t first = mv_polygon_first_corner(&m.mesh, p);
            const double* uv = m.records[p].uv;
            for (uint32_t k = 0; k < mv_polygon_corner_count(&m.mesh, p); k++) {
                uint32_t poly = polygon_of[m.mesh.corner_input_ref[first + k]];
                want[{poly, m.mesh.corner_vertex[first + k]}] = {uv[2 * k], uv[2 * k + 1]};
            }
            if (first < m.mesh.paired_corners) {
                uint32_t poly = polygon_of[m.mesh.corner_input_ref[first + 1]];
                want[{poly, m.mesh.corner_vertex[first]}] = {uv[0], uv[1]};
                want[{poly, m.mesh.corner_vertex[first + 2]}] = {uv[4], uv[5]};
            }
        }
        double* uv = mv_result_uv(&m.mesh, m.records, t.refs.data(), n);
        for (uint32_t r = 0; r < n; r++) {
            uint32_t v = c.refs[r] < 0 ? ~(uint32_t)c.refs[r] : (uint32_t)c.refs[r];
            auto it = want.find({polygon_of[r], v});
            ASSERT_NE(it, want.end()) << r;
            EXPECT_EQ(uv[2 * r], it->second.first) << r;
            EXPECT_EQ(uv[2 * r + 1], it->second.second) << r;
        }
        c_mem_free(uv, __FILE__, __LINE__);
    }
}

// Whole calls: what comes back and what is left behind.
TEST(MvUnwrap, Calls)
{
    char dir[] = "/tmp/mv_unwrap_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0);

    TMesh nothing; // one collinear triangle and one of two references
    nothing.add_vertex(0, 0, 0);
    nothing.add_vertex(1, 0, 0);
    nothing.add_vertex(2, 0, 0);
    nothing.add_polygon({0, 1, 2});
    nothing.refs.push_back(0);
    nothing.refs.push_back(end(1));
    TMesh dropped_first = t_concat(nothing, t_mesh_cube());

    struct Case {
        const char* name;
        TMesh mesh;
        bool classes;
        const char* validate_name; // display name of entry 43
        uint8_t validate;
        bool null_settings;
        bool dumped;
        uint32_t uncovered; // leading input polygons that no record covers
    };
    const Case cases[] = {
        {"cube", t_mesh_cube(), true, "Validate", 0, false, false, 0},
        {"classes not asked for", t_mesh_cube(), false, "Validate", 0, false, false, 0},
        {"no usable polygon", nothing, true, "Validate", 0, false, false, 2},
        {"dropped polygons before the first placed one", dropped_first, true, "Validate", 0,
         false, false, 2},
        {"Validate on dumps", t_mesh_cube(), true, "Validate", 1, false, true, 0},
        {"no entry named Validate", t_mesh_cube(), true, "Checks", 1, false, false, 0},
        {"no settings table", t_mesh_cylinder(6, 2, true), true, "Validate", 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove("debug_file.jyv");
        uint64_t before = c_mem_total();
        MvSetting* settings = mv_settings_create(nullptr, nullptr);
        settings[43].display_name = c.validate_name;
        settings[43].value.boolean = c.validate;
        MvUnwrapResult result;
        uint32_t skip_nothing = 0;
        testing::internal::CaptureStdout();
        mv_unwrap(&result, c.classes, c.mesh.refs.data(), c.mesh.ref_count(), c.mesh.pos.data(),
                  c.mesh.vertex_count(), nullptr, &skip_nothing,
                  c.null_settings ? nullptr : settings);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(access("debug_file.jyv", F_OK) == 0, c.dumped);
        ASSERT_NE(result.uv, nullptr);
        EXPECT_EQ(result.polygon_class != nullptr, c.classes);
        uint32_t polygons = c.mesh.polygon_count();
        // References of dropped polygons (class 17) borrow a placed UV, also
        // before the first placed one; only an input with nothing placed
        // keeps (-1, -1).
        bool placed = c.uncovered < polygons;
        for (uint32_t i = 0; i < c.mesh.ref_count(); i++) {
            EXPECT_TRUE(std::isfinite(result.uv[2 * i]) && std::isfinite(result.uv[2 * i + 1]));
            if (placed)
                EXPECT_GE(result.uv[2 * i], 0.0) << i;
            else
                EXPECT_EQ(result.uv[2 * i], -1.0) << i;
        }
        for (uint32_t p = 0; c.classes && p < polygons; p++)
            EXPECT_EQ(result.polygon_class[p] == 17, p < c.uncovered) << p;
        mv_unwrap_result_free(&result);
        c_mem_free(settings, __FILE__, __LINE__);
        EXPECT_EQ(c_mem_total(), before);
    }
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
}

TEST(MvUnwrap, NullArguments)
{
    uint64_t before = c_mem_total();
    mv_unwrap(nullptr, true, nullptr, 3, nullptr, 3, nullptr, nullptr, nullptr);
    MvUnwrapResult result;
    mv_unwrap(&result, true, nullptr, 3, nullptr, 3, nullptr, nullptr, nullptr);
    ASSERT_NE(result.uv, nullptr);
    ASSERT_NE(result.polygon_class, nullptr);
    mv_unwrap_result_free(&result);
    mv_unwrap_result_free(nullptr);
    EXPECT_EQ(c_mem_total(), before);
}

} // namespace
