/*
 * Tests the mesh reader and saver for .obj text and Jyv files. Loading, from memory or a path,
 * fills a UVMesh with references (~v closing a polygon), vertices, optional normals with
 * per-corner normal references, and either the kept text or the Jyv file, or it reports a fault
 * with its place. Saving writes UVs back, either by rewriting the kept text line by line or by
 * adding a "uv" corner layer, and leaves an earlier file untouched on failure. The fixture gives
 * each test a fresh directory and checks that the allocator total returns to its start, so every
 * successful load needs its uv_mesh_free. Shared helpers hold the invariants: sane meshes,
 * identical meshes, exact rewrites and round trips.
 */
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_files.h"

#include "assetfile/jyv.h"
#include "base/c_base.h"
#include "core/mv_api.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every saved .obj file starts with this line followed by an empty line, which is what
// expect_rewritten checks first.
const char kHeader[] = "# Wavefront .obj file modifyed by the Diravidu fully automated UV unwrapper";

// A fresh directory per test, removed with everything in it.
class UvSave2 : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so name holds the created directory afterwards.
        char name[] = "/tmp/uv_save2_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Recorded after the directory exists, so TearDown can flag any block a test loaded but
        // never freed.
        memory_at_start_ = c_mem_total();
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
        EXPECT_EQ(c_mem_total(), memory_at_start_) << "blocks left in the allocator";
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::vector<std::string> entries() const { return t_dir_entries(dir_); }

    std::string dir_;
    uint64_t memory_at_start_ = 0;
};


// The length is passed along with the data, so a zero byte inside the string reaches the reader;
// the "zero byte ends the text" case depends on this.
bool load_text(UVMesh* mesh, const std::string& text)
{
    return uv_obj_load_memory(mesh, text.data(), text.size());
}

// Splits on every '\n' and keeps the piece after the last one. So "a\n" gives {"a", ""} and ""
// gives {""}. expect_rewritten relies on that trailing empty piece when it matches input lines to
// output lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t e = text.find('\n', start);
        if (e == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, e - start));
        start = e + 1;
    }
}

// Formats two doubles the way the writer does, so expected "vt" lines come from printf itself
// rather than from hand-written text.
std::string format(const char* f, double a, double b)
{
    char buffer[1024];
    snprintf(buffer, sizeof buffer, f, a, b);
    return buffer;
}

// UVs that differ per corner and need rounding.
std::vector<double> dummy_uv(uint32_t refs)
{
    // Two values per reference. Value i is (i mod 997)/991 − 0.25, so entry 1 is about −0.2489909.
    // Neighbouring corners differ, and most values have more digits than "%f" keeps.
    std::vector<double> uv(2 * uint64_t(refs));
    for (uint64_t i = 0; i < uv.size(); i++)
        uv[i] = double(i % 997) / 991.0 - 0.25;
    return uv;
}

// The reference array is copied so that meshes and expected lists compare with EXPECT_EQ.
std::vector<int32_t> refs_of(const UVMesh& m) { return {m.refs, m.refs + m.ref_count}; }

// What the core relies on: every reference names a loaded vertex, the array
// ends a polygon, normal references name loaded normals.
void expect_sane(const UVMesh& m)
{
    // Fewer than three vertices can make no polygon, so a loaded mesh never has them; the "fewer
    // than 3 vertices" face case depends on this.
    ASSERT_GE(m.vertex_count, 3u);
    ASSERT_GT(m.ref_count, 0u);
    for (uint32_t i = 0; i < m.ref_count; i++) {
        int32_t ref = m.refs[i];
        // ~ref recovers the vertex of a polygon's closing corner. The ASSERT stops at the first
        // bad reference rather than reporting thousands.
        ASSERT_LT(uint32_t(ref < 0 ? ~ref : ref), m.vertex_count) << i;
    }
    EXPECT_LT(m.refs[m.ref_count - 1], 0);
    // Normals and normal references are either both present or both absent, and present exactly
    // when at least one normal was loaded.
    EXPECT_EQ(m.normals == nullptr, m.normal_count == 0);
    EXPECT_EQ(m.normal_refs == nullptr, m.normal_count == 0);
    if (m.normal_refs != nullptr) {
        for (uint32_t i = 0; i < m.ref_count; i++)
            ASSERT_LT(m.normal_refs[i], m.normal_count) << i;
    }
}

void expect_same_mesh(const UVMesh& a, const UVMesh& b)
{
    EXPECT_EQ(refs_of(a), refs_of(b));
    ASSERT_EQ(a.vertex_count, b.vertex_count);
    // The comparison is over raw bytes: 24 per vertex for three doubles, and 4 per normal
    // reference. A round trip must reproduce every bit, including the sign of zero.
    EXPECT_EQ(0, memcmp(a.vertices, b.vertices, 24 * uint64_t(a.vertex_count)));
    ASSERT_EQ(a.normal_count, b.normal_count);
    if (a.normal_count > 0) {
        EXPECT_EQ(0, memcmp(a.normals, b.normals, 24 * uint64_t(a.normal_count)));
        EXPECT_EQ(0, memcmp(a.normal_refs, b.normal_refs, 4 * uint64_t(a.ref_count)));
    }
}

// Bytes 1 to 32 and every byte from 128 up count as separators after the 'f'. A zero byte does
// not, so "f" followed by a zero byte is no face line here.
bool obj_separator(char c)
{
    uint8_t b = static_cast<uint8_t>(c);
    return (b >= 1 && b <= 32) || b >= 128;
}

// The saved text of a mesh whose every face line made a polygon: the header
// and an empty line, then the input line by line, old "vt" lines as blanks
// and each face line replaced by one "vt" line per corner and the new face
// line, followed by the empty line that the face's own line break leaves.
void expect_rewritten(const std::string& input, const std::string& output, const UVMesh& m,
                      const double* uv)
{
    // Both texts are split the same way, so a trailing line break gives each a final empty line.
    std::vector<std::string> in = split_lines(input);
    std::vector<std::string> out = split_lines(output);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], kHeader);
    EXPECT_EQ(out[1], "");
    size_t o = 2;
    uint64_t r = 0;
    for (size_t i = 0; i < in.size(); i++) {
        const std::string& line = in[i];
        // Only a line that starts with 'f' followed by a separator is a face line; everything else
        // is copied. A "vt" line becomes spaces of the same length, keeping the line's width.
        if (!(line.size() >= 2 && line[0] == 'f' && obj_separator(line[1]))) {
            ASSERT_LT(o, out.size());
            bool vt = line.size() >= 2 && line[0] == 'v' && line[1] == 't';
            ASSERT_EQ(out[o++], vt ? std::string(line.size(), ' ') : line) << "input line " << i;
            continue;
        }
        ASSERT_LT(r, m.ref_count) << "input line " << i;
        uint64_t n = 1;
        // Counts the polygon's corners up to and including its closing reference. For refs 0, 1,
        // ~2, n grows from 1 to 3 and stops on ~2.
        while (m.refs[r + n - 1] >= 0)
            n++;
        // The writer's face line starts "f " and each corner adds " v/t", so the text begins with
        // two blanks, as in "f  1/1 2/2 3/3".
        std::string face = "f ";
        for (uint64_t k = r; k < r + n; k++) {
            ASSERT_LT(o, out.size());
            ASSERT_EQ(out[o++], format("vt %f %f", uv[2 * k], uv[2 * k + 1]));
            int32_t ref = m.refs[k];
            // The vertex number is 1-based. The texture number k+1 counts corners across the whole
            // file, so every corner names the "vt" line written for it just above.
            face += " " + std::to_string(int64_t(ref < 0 ? ~ref : ref) + 1) + "/" +
                    std::to_string(k + 1);
            if (m.normal_refs != nullptr)
                face += "/" + std::to_string(uint64_t(m.normal_refs[k]) + 1);
        }
        ASSERT_LT(o, out.size());
        ASSERT_EQ(out[o++], face) << "input line " << i;
        // The face's own line break leaves an empty line after the new face line, except after the
        // input's last line, which has no break to leave.
        if (i + 1 < in.size()) {
            ASSERT_LT(o, out.size());
            ASSERT_EQ(out[o++], "") << "input line " << i;
        }
        r += n;
    }
    // Every output line is accounted for, and every reference belongs to exactly one face line.
    EXPECT_EQ(o, out.size());
    EXPECT_EQ(r, m.ref_count);
}

// Load, save with UVs, load again: the same mesh.
void expect_round_trip(const UVMesh& a, const std::string& out_path)
{
    // UVs are made per reference, since the saver writes one per corner.
    std::vector<double> uv = dummy_uv(a.ref_count);
    ASSERT_TRUE(uv_obj_save(&a, out_path.c_str(), uv.data()));
    UVMesh b{};
    ASSERT_TRUE(uv_obj_load(&b, out_path.c_str()));
    expect_same_mesh(a, b);
    uv_mesh_free(&b);
}

// Three vertices and no face. Tests append the face lines they need.
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// ---------------------------------------------------------------------------
// Reading .obj

TEST_F(UvSave2, ObjReadsVerticesNormalsAndFaces)
{
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, "# comment\n" + kTriangle +
                                  "vn 0 0 2\nvn 1 0 0\n"
                                  "vt 0.5 0.5\n"
                                  "f 1/7/2 2/8/2 3/9/2\n"
                                  "  v 9 9 9\n"));
    // Only the vertex index of each "v/t/n" group is used, so the texture indices 7, 8 and 9 need
    // no "vt" lines.
    EXPECT_EQ(refs_of(m), (std::vector<int32_t>{0, 1, ~2}));
    ASSERT_EQ(m.vertex_count, 4u); // the indented line is a vertex too
    EXPECT_EQ(m.vertices[9], 9);
    EXPECT_EQ(m.dropped_faces, 0u);
    ASSERT_EQ(m.normal_count, 2u);
    // "vn 0 0 2" comes back as (0, 0, 1), so normals are scaled to unit length. Normal index 2
    // becomes the 0-based index 1 for all three corners.
    EXPECT_EQ(std::vector<double>(m.normals, m.normals + 6),
              (std::vector<double>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(m.normal_refs, m.normal_refs + 3),
              (std::vector<uint32_t>{1, 1, 1}));
    // The old texture line is kept as blanks of the same length.
    EXPECT_NE(strstr(m.text, "\n          \nf 1/7/2"), nullptr) << m.text;
    EXPECT_EQ(m.jyv, nullptr);
    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjCoordinates)
{
    // A "v" line holds three finite numbers as its first three words; more
    // words are left alone. The case's line comes second, after a good one.
    struct Case {
        const char* name;
        const char* line;
        bool loads;
        double x, y, z;
    };
    const Case cases[] = {
        {"no fraction digits before the point", "v .5 -.5 +.5\n", true, 0.5, -0.5, 0.5},
        {"exponents", "v 1.5e3 2E-2 -3e1\n", true, 1500, 0.02, -30},
        {"four numbers", "v 1 2 3 4\n", true, 1, 2, 3},
        {"colours after the position", "v 1 2 3 0.5 0.5 0.5\n", true, 1, 2, 3},
        {"a comment after the position", "v 1 2 3 # corner\n", true, 1, 2, 3},
        {"tabs and CR", "v\t1\t2\t3\r\n", true, 1, 2, 3},
        {"hexadecimal and an underflow", "v 0x10 1e-999 0\n", true, 16, 0, 0},
        {"the last line without a line break", "v 1 2 3", true, 1, 2, 3},
        {"two numbers", "v 1 2\n", false, 0, 0, 0},
        {"no number", "v\n", false, 0, 0, 0},
        {"a word where a number belongs", "v nan 1 0\n", false, 0, 0, 0},
        {"words with digits", "v +1 x2 y3\n", false, 0, 0, 0},
        {"infinite", "v 1e999 0 0\n", false, 0, 0, 0},
        {"infinite below", "v 0 -1e400 0\n", false, 0, 0, 0},
        {"exponent beyond every number", "v 1e99999999999999999999 0 0\n", false, 0, 0, 0},
        {"text glued to a number", "v 1x 2 3\n", false, 0, 0, 0},
        {"two points", "v 1.5.3 0 0\n", false, 0, 0, 0},
        {"a lone minus", "v - 1 2\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UVMesh m{};
        std::string text = std::string("v 7 8 9\n") + c.line;
        if (text.back() != '\n')
            text += "\n";
        // A third vertex and a face let the file make a mesh, so any failure can only come from
        // the case's line.
        text += "v 0 1 0\nf 1 2 3\n";
        t_write_file(path("in.obj"), text);
        // The report starts with a fault and a place that no case expects. A load must overwrite
        // both, even on success, where it leaves none and 0.
        UVLoadReport report{UVLoadFault::oversized, 99};
        bool loaded = uv_obj_load_report(&m, path("in.obj").c_str(), &report);
        ASSERT_EQ(loaded, c.loads);
        if (!loaded) {
            EXPECT_EQ(report.fault, UVLoadFault::vertex_line);
            EXPECT_EQ(report.where, 2u); // the case's own line
            EXPECT_EQ(m.text, nullptr);
            continue;
        }
        EXPECT_EQ(report.fault, UVLoadFault::none);
        EXPECT_EQ(report.where, 0u);
        ASSERT_EQ(m.vertex_count, 3u);
        EXPECT_EQ(m.vertices[0], 7);
        EXPECT_EQ(m.vertices[3], c.x);
        EXPECT_DOUBLE_EQ(m.vertices[4], c.y);
        EXPECT_EQ(m.vertices[5], c.z);
        uv_mesh_free(&m);
    }
}

TEST_F(UvSave2, ObjByteOrderMarkIsDropped)
{
    // A UTF-8 byte order mark in front does not hide the first vertex line,
    // and the saved file does not carry it into the middle.
    UVMesh m{};
    // These bytes are the byte order mark the comment above describes. Behind it, the first "v"
    // line still counts, giving three vertices.
    ASSERT_TRUE(load_text(&m, "\xEF\xBB\xBF" + kTriangle + "f 1 2 3\n"));
    EXPECT_EQ(m.vertex_count, 3u);
    EXPECT_EQ(refs_of(m), (std::vector<int32_t>{0, 1, ~2}));
    const double uv[6] = {0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(uv_obj_save(&m, path("out.obj").c_str(), uv));
    EXPECT_EQ(t_read_file(path("out.obj")).find("\xEF\xBB\xBF"), std::string::npos);
    uv_mesh_free(&m);

    // Only in front: elsewhere it is a line's text, and a vertex line that
    // begins with it is no vertex line.
    t_write_file(path("late.obj"), kTriangle + "\xEF\xBB\xBF" + "v 1 1 1\nf 1 2 3\n");
    ASSERT_TRUE(uv_obj_load_report(&m, path("late.obj").c_str(), nullptr));
    EXPECT_EQ(m.vertex_count, 3u);
    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjHugeAndEmptyNormalsStayFloatingPoint)
{
    // Normals only steer the classifier: any numbers are taken.
    UVMesh m{};
    // 1e-999 underflows to 0, 0x10 reads as 16, and the zero-length and huge normals are accepted.
    // The mesh must still pass expect_sane and survive a round trip.
    ASSERT_TRUE(load_text(&m, "v 1e308 -1e308 1e-999\nv 1 0x10 0\n"
                              "v 0 1 0\nvn 0 0 0\nvn 1e300 1e300 0\nf 1//1 2//2 3//2\n"));
    EXPECT_DOUBLE_EQ(m.vertices[0], 1e308);
    EXPECT_EQ(m.vertices[2], 0);
    EXPECT_EQ(m.vertices[4], 16);
    expect_sane(m);
    expect_round_trip(m, path("huge.obj"));
    uv_mesh_free(&m);
}

// Face lines: the corner groups, which lines make polygons, and what their
// indices resolve to. refs empty: the file makes no mesh. dropped: the lines
// that name a vertex the file does not hold, which the saved file keeps only
// as comments.
TEST_F(UvSave2, ObjFaceLines)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<int32_t> refs;
        uint32_t dropped = 0;
    };
    const std::string four = kTriangle + "v 1 1 0\n";
    // Relative indices count back from the vertices read so far. In "relative to the vertices
    // above the line", the first face sees 3 vertices (−3 → 0) and the second sees 4 (−3 → 1). −4
    // over 3 vertices, 0, −0 and indices past the vertices drop the line. Groups without a vertex
    // index and a lone minus are skipped. Lines of one or two corners still make polygons.
    const Case cases[] = {
        {"plain", kTriangle + "f 1 2 3\n", {0, 1, ~2}},
        {"texture and normal indices", kTriangle + "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n", {0, 1, ~2}},
        {"vertex and normal", kTriangle + "vn 0 0 1\nf 3//1 2//1 1//1\n", {2, 1, ~0}},
        {"vertex and texture", kTriangle + "f 1/3 2/2 3/1\n", {0, 1, ~2}},
        {"slash then blank starts a new corner", four + "f 1/ 2 3/ 4\n", {0, 1, 2, ~3}},
        {"runs of blanks and slashes", four + "f  1//   2/\t3///4 \t4\r\n", {0, 1, 2, ~3}},
        {"a group without vertex index adds nothing", four + "f /1 1 //2 2 3\n", {0, 1, ~2}},
        {"two polygons", four + "f 1 2 3\nf 1 3 4\n", {0, 1, ~2, 0, 2, ~3}},
        {"face line before its vertices", "f 1 2 3\n" + kTriangle, {0, 1, ~2}},
        {"last line without line break", kTriangle + "f 1 2 3", {0, 1, ~2}},
        {"index 0 drops the polygon", four + "f 1 2 3\nf 0 1 2\nf 4 3 2\n", {0, 1, ~2, 3, 2, ~1},
         1},
        {"index past the vertices drops the polygon", four + "f 1 2 5\nf 2 3 4\n", {1, 2, ~3}, 1},
        {"huge index drops the polygon",
         four + "f 1 2 123456789012345678901234567890\nf 1 2 4\n",
         {0, 1, ~3},
         1},
        {"only invalid polygons", kTriangle + "f 0 1 2\nf 4 1 2\n", {}},
        {"relative indices", four + "f -1 -2 -3\n", {3, 2, ~1}},
        {"relative to the vertices above the line",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 1 1 0\nf -3 -2 -1\n",
         {0, 1, ~2, 1, 2, ~3}},
        {"relative before the first vertex", kTriangle + "f -4 -1 -2\nf -1 -2 -3\n", {2, 1, ~0}, 1},
        {"indented bad lines count too",
         four + "\tf 0 1 2\n  f 9 1 2\nf 1 2 3\n f -9 1 2\n",
         {0, 1, ~2},
         3},
        {"relative index -0", kTriangle + "f -0 1 2\n", {}},
        {"minus sign alone", kTriangle + "f - 1 2 3\n", {0, 1, ~2}},
        {"face line without corners", kTriangle + "f\nf \nf 1 2 3\n", {0, 1, ~2}},
        {"words that start with f", kTriangle + "foo 1 2 3\nfa 2 3 1\nf 1 2 3\n", {0, 1, ~2}},
        {"indented face", kTriangle + " f 1 2 3\nf 3 2 1\n\t \tf 2 3 1\n",
         {0, 1, ~2, 2, 1, ~0, 1, 2, ~0}},
        {"indented vertices keep the indices after them",
         "v 0 0 0\n v 1 0 0\n\tv 0 1 0\nv 1 1 0\nf 4 3 2\nf -1 -2 -3\n",
         {3, 2, ~1, 3, 2, ~1}},
        {"one and two corners", kTriangle + "f 1\nf 1 2\n", {~0, 0, ~1}},
        {"zero byte ends the text", kTriangle + "f 1 2 3\n" + std::string(1, '\0') + "f 1 2 3\n",
         {0, 1, ~2}},
        {"fewer than 3 vertices", "v 0 0 0\nv 1 0 0\nf 1 2\n", {}},
        {"no face", kTriangle, {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UVMesh m{};
        bool ok = load_text(&m, c.text);
        // A load succeeds exactly when it makes at least one polygon. A failed load leaves no text
        // behind.
        ASSERT_EQ(ok, !c.refs.empty());
        if (!ok) {
            EXPECT_EQ(m.text, nullptr);
            continue;
        }
        EXPECT_EQ(refs_of(m), c.refs);
        EXPECT_EQ(m.dropped_faces, c.dropped);
        expect_sane(m);
        // The writer meets the same polygons the reader made, and leaves
        // no face line that names a missing vertex.
        std::vector<double> uv = dummy_uv(m.ref_count);
        // Dropped lines come back as comments, so the reloaded file drops nothing. Its reference
        // array must match the first load's exactly.
        ASSERT_TRUE(uv_obj_save(&m, path("faces.obj").c_str(), uv.data()));
        UVMesh again{};
        ASSERT_TRUE(uv_obj_load(&again, path("faces.obj").c_str()));
        expect_same_mesh(m, again);
        EXPECT_EQ(again.dropped_faces, 0u);
        uint32_t comments = 0;
        for (const std::string& line : split_lines(t_read_file(path("faces.obj"))))
            comments += line.rfind("# ", 0) == 0 && line.find('f') == line.find_first_not_of("# \t");
        EXPECT_EQ(comments, c.dropped);
        uv_mesh_free(&again);
        uv_mesh_free(&m);
    }
}

TEST_F(UvSave2, ObjNormalIndicesAreClampedToTheNormals)
{
    struct Case {
        const char* name;
        const char* face;
        std::vector<uint32_t> normal_refs;
    };
    // Normal indices are 1-based and clamped into the loaded normals. With two normals, 3 and any
    // huge index give 1, and 0 gives 0. −1 gives 1, −2 gives 0, and −3 falls before the first
    // normal and gives 0. A corner with no normal index gets 0.
    const Case cases[] = {
        {"in range", "f 1//2 2//1 3//2\n", {1, 0, 1}},
        {"past the normals", "f 1//3 2//99999999999 3//2\n", {1, 1, 1}},
        {"zero", "f 1//0 2//0 3//2\n", {0, 0, 1}},
        {"relative", "f 1//-1 2//-2 3//-3\n", {1, 0, 0}},
        {"no normal index", "f 1 2/1 3//2\n", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UVMesh m{};
        ASSERT_TRUE(load_text(&m, kTriangle + "vn 1 0 0\nvn 0 1 0\n" + c.face));
        EXPECT_EQ(std::vector<uint32_t>(m.normal_refs, m.normal_refs + m.ref_count), c.normal_refs);
        uv_mesh_free(&m);
    }
}

// Finds a setting by its shown name in a linear search and returns nullptr if it is absent.
// Callers dereference the result directly, so each name they pass must exist in the table.
MvSetting* find_setting(MvSetting* table, uint32_t count, const char* name)
{
    for (uint32_t i = 0; i < count; i++)
        if (strcmp(table[i].display_name, name) == 0)
            return &table[i];
    return nullptr;
}

TEST_F(UvSave2, LoadNamesWhyAFileDoesNotLoad)
{
    // What both programs load, and why not: the file's own state first (the
    // same to either reader), then what the reader that took it found.
    uint32_t count = 0;
    // The table starts at its defaults. The checks below depend on "Texture resolution" being 1024
    // before and after every failed load.
    MvSetting* settings = mv_settings_create(nullptr, &count);
    ASSERT_EQ(mkfifo(path("pipe.obj").c_str(), 0600), 0);
    t_write_file(path("empty.obj"), "");
    std::string binary;
    for (int i = 0; i < 4096; i++)
        binary += char((i * 37 + 11) & 0xFF);
    t_write_file(path("binary.obj"), binary);
    t_write_file(path("words.obj"), "this is no mesh\n");
    t_write_file(path("vertex.obj"), kTriangle + "v 1 nan 0\nf 1 2 3\n");
    // Vertex 1's second coordinate is NaN, so the Jyv reader must fail with a position fault at
    // vertex 1.
    ASSERT_TRUE(t_jyv_save(path("nan.jyv"), {0, 0, 0, 1, NAN, 0, 0, 1, 0}, {0, 1, ~2}));
    // A mesh longer than the limit the test sets, by a sparse tail.
    constexpr uint64_t kLimit = 8192;
    t_write_file(path("huge.obj"), kTriangle + "f 1 2 3\n");
    std::filesystem::resize_file(path("huge.obj"), kLimit + 1);
    // Points and a setting, but no polygon: the setting must not apply.
    int64_t resolution = 2048;
    JyvMeta meta{};
    strcpy(meta.name, "Texture resolution");
    meta.type = JyvMetaType::int64;
    meta.array_length = 1;
    meta.value = &resolution;
    // This file has three points and a setting of 2048 but no references. It fails for holding no
    // polygon, and the setting must not reach the table.
    ASSERT_TRUE(t_jyv_save(path("points.jyv"), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, &meta, 1));
    struct Case {
        const char* name;
        std::string file;
        UVLoadFault fault;
        const char* cause;
        // A fault that comes from the file's kind or size, before either reader parses anything.
        bool file_state; // the same from each reader alone
    };
    const Case cases[] = {
        {"missing", path("missing.obj"), UVLoadFault::missing, "there is no such file", true},
        {"missing folder", path("no/mesh.obj"), UVLoadFault::missing, "there is no such file",
         true},
        {"no path", "", UVLoadFault::missing, "there is no such file", true},
        {"directory", dir_, UVLoadFault::directory, "it is a directory", true},
        {"pipe", path("pipe.obj"), UVLoadFault::not_a_file,
         "it is no regular file (a pipe or device)", true},
        {"device", "/dev/null", UVLoadFault::not_a_file,
         "it is no regular file (a pipe or device)", true},
        {"empty", path("empty.obj"), UVLoadFault::empty, "it is empty", false},
        {"binary", path("binary.obj"), UVLoadFault::unreadable,
         "it is neither a Jyv file nor an .obj mesh", false},
        {"words", path("words.obj"), UVLoadFault::unreadable,
         "it is neither a Jyv file nor an .obj mesh", false},
        {"vertex line", path("vertex.obj"), UVLoadFault::vertex_line,
         "line 4: a vertex needs three finite numbers", false},
        {"jyv position", path("nan.jyv"), UVLoadFault::position,
         "vertex 1: a position needs three finite numbers", false},
        {"jyv of no polygon", path("points.jyv"), UVLoadFault::no_polygons,
         "it holds no polygons", false},
        {"too large", path("huge.obj"), UVLoadFault::too_large, "it is too large to read", true},
    };
    c_text_load_limit_set(kLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = c_mem_total();
        UVMesh m{};
        UVLoadReport report{UVLoadFault::none, 99};
        // uv_mesh_load_report picks the reader itself. Each case must fail, leave nothing
        // allocated and describe its fault in the fixed words given.
        EXPECT_FALSE(uv_mesh_load_report(&m, c.file.c_str(), settings, count, &report));
        EXPECT_EQ(report.fault, c.fault);
        char cause[256];
        uv_load_report_describe(&report, cause, sizeof cause, nullptr);
        EXPECT_STREQ(cause, c.cause);
        EXPECT_EQ(m.text, nullptr);
        EXPECT_EQ(m.jyv, nullptr);
        EXPECT_EQ(m.refs, nullptr);
        EXPECT_EQ(c_mem_total(), before);
        EXPECT_EQ(find_setting(settings, count, "Texture resolution")->value.integer, 1024u);
        // For faults found before parsing, the .obj reader and the Jyv reader alone must each
        // report the same fault as the combined loader.
        if (c.file_state) {
            UVLoadReport obj{}, jyv{};
            EXPECT_FALSE(uv_obj_load_report(&m, c.file.c_str(), &obj));
            EXPECT_FALSE(uv_jyv_load_report(&m, c.file.c_str(), settings, count, &jyv));
            EXPECT_EQ(obj.fault, c.fault);
            EXPECT_EQ(jyv.fault, c.fault);
        }
    }
    c_text_load_limit_set(0);
    c_mem_free(settings, __FILE__, __LINE__);

    // A program that shows the cause in another language gets every word
    // through its table, the place and the number kept.
    UVLoadReport report{UVLoadFault::vertex_line, 12};
    char shown[64];
    // The translator receives each word of the description. Here it turns "line" into the first
    // word and the fault text into the second, while the loader keeps the ": " and the number 12.
    uv_load_report_describe(&report, shown, sizeof shown, [](const char* text) {
        return strcmp(text, "line") == 0 ? "Zeile" : "Eckpunkt ohne Zahl";
    });
    EXPECT_STREQ(shown, "Zeile 12: Eckpunkt ohne Zahl");
    // Cut to the buffer; a code beyond the table reads as no mesh.
    uv_load_report_describe(&report, shown, 8, nullptr);
    EXPECT_STREQ(shown, "line 12");
    // A fault code outside the table reads as the "unreadable" text. A missing file has no place,
    // so its description has no "line" or "vertex" prefix.
    EXPECT_STREQ(uv_load_fault_text(static_cast<UVLoadFault>(200)),
                 uv_load_fault_text(UVLoadFault::unreadable));
    EXPECT_EQ(uv_load_fault_place(UVLoadFault::missing), nullptr);
}

TEST_F(UvSave2, ObjLoadRefusesWhatIsNoFile)
{
    // A directory, a missing file, an empty file, a pipe, a null path and a null mesh each make
    // the load return false. The mesh is left with nothing allocated.
    UVMesh m{};
    EXPECT_FALSE(uv_obj_load(&m, dir_.c_str()));
    EXPECT_FALSE(uv_obj_load(&m, path("missing.obj").c_str()));
    t_write_file(path("empty.obj"), "");
    EXPECT_FALSE(uv_obj_load(&m, path("empty.obj").c_str()));
    ASSERT_EQ(mkfifo(path("pipe.obj").c_str(), 0600), 0);
    EXPECT_FALSE(uv_obj_load(&m, path("pipe.obj").c_str()));
    EXPECT_FALSE(uv_obj_load(&m, nullptr));
    EXPECT_FALSE(uv_obj_load(nullptr, path("missing.obj").c_str()));
    EXPECT_EQ(m.text, nullptr);
    EXPECT_EQ(m.refs, nullptr);
}

// Every prefix of a file and a deterministic stream of noisy files: each
// either fails or gives a mesh that the core can take and that survives a
// save and a load.
TEST_F(UvSave2, ObjMalformedInputFailsOrLoadsSanely)
{
    std::vector<std::string> inputs;
    const std::string full = "# cube corner\no thing\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv .5 .5 1e2\n"
                             "vn 0 0 1\nvt 0 0\nvt 1 1\ns off\nf 1/1/1 2/2/1 3/1/1\n"
                             "f -4//1 -3//1 -1//1\nf 4/2 3/1 1/2\n";
    // Every prefix of the full file, from empty to complete, so the reader meets a file cut off
    // inside each kind of line.
    for (size_t n = 0; n <= full.size(); n++)
        inputs.push_back(full.substr(0, n));
    // The alphabet holds the characters of the format. '\n' appears twice so lines stay short.
    const char alphabet[] = "vnft /-.+e0123456789\n\n\r#x";
    uint32_t seed = 12345;
    // A fixed seed and a linear congruential step make the same corpus on every run, so a failing
    // index can be found again.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < 300; k++) {
        std::string s(next() % 600, ' ');
        bool binary = k % 3 == 0;
        for (char& c : s) {
            // The low bits of the step are dropped before picking a byte. Every third file takes
            // raw bytes and the rest take characters from the alphabet.
            uint32_t r = next() >> 8;
            c = binary ? static_cast<char>(r & 0xFF) : alphabet[r % (sizeof alphabet - 1)];
        }
        // For even k the noise follows the full file, so a good mesh ends in a damaged tail.
        inputs.push_back(k % 2 == 0 ? full + s : s);
    }
    // A 100000-digit index, a 100000-slash run and a 100000-digit coordinate reach the number
    // parser's limits. Each must end in a clean failure or a sane mesh.
    inputs.push_back(kTriangle + "f 1 2 " + std::string(100000, '7') + "\n");
    inputs.push_back(kTriangle + "f 1 2 3 " + std::string(100000, '/') + "\n");
    inputs.push_back(kTriangle + "v " + std::string(100000, '9') + "\nf 1 2 3\n");

    int loaded = 0;
    for (size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(i);
        UVMesh m{};
        if (!load_text(&m, inputs[i])) {
            EXPECT_EQ(m.text, nullptr);
            continue;
        }
        loaded++;
        expect_sane(m);
        expect_round_trip(m, path("noise.obj"));
        uv_mesh_free(&m);
        // Stops at the first fatal failure, so one broken input does not flood the log with
        // hundreds of follow-on failures.
        if (HasFatalFailure())
            return;
    }
    // Most outputs are refusals. This keeps the corpus honest by requiring that more than 50
    // inputs actually load.
    EXPECT_GT(loaded, 50); // the corpus exercises the reader, not only its refusals
}

// ---------------------------------------------------------------------------
// Writing .obj

TEST_F(UvSave2, ObjSaveOfOneTriangle)
{
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, kTriangle + "f 1 2 3\n"));
    const double uv[6] = {0, 0, 1, 0, 0.5, 0.25};
    ASSERT_TRUE(uv_obj_save(&m, path("t.obj").c_str(), uv));
    // The whole file is checked byte for byte. It holds the header and an empty line, the kept
    // vertex lines, one "%f" "vt" line per corner, then the face line and the empty line its own
    // break leaves.
    EXPECT_EQ(t_read_file(path("t.obj")), std::string(kHeader) + "\n\n" + kTriangle +
                                            "vt 0.000000 0.000000\n"
                                            "vt 1.000000 0.000000\n"
                                            "vt 0.500000 0.250000\n"
                                            "f  1/1 2/2 3/3\n\n");
    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjSaveCommentsOutInvalidFaceLinesAndWritesNormals)
{
    // A face line naming a vertex the file does not hold stays in the file
    // for the user, but as a comment: another reader would take it for a
    // polygon of other vertices, or fail.
    UVMesh m{};
    const std::string text = kTriangle + "vn 0 0 1\nf 0 1 2\nf 1//1 2//1 3//1\nf 3 4 5\nf 3 2 1";
    ASSERT_TRUE(load_text(&m, text));
    // "f 0 1 2" names index 0, and "f 3 4 5" names vertices 4 and 5, which the file does not hold,
    // so both are dropped.
    EXPECT_EQ(m.dropped_faces, 2u);
    const double uv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(uv_obj_save(&m, path("n.obj").c_str(), uv));
    // Texture numbers keep counting across faces, with 4, 5 and 6 on the second polygon. The
    // input's last face line had no line break, so the file ends right after it. Corners without a
    // normal index are written with normal 1.
    EXPECT_EQ(t_read_file(path("n.obj")), std::string(kHeader) + "\n\n" + kTriangle +
                                            "vn 0 0 1\n# f 0 1 2\n"
                                            "vt 1.000000 2.000000\n"
                                            "vt 3.000000 4.000000\n"
                                            "vt 5.000000 6.000000\n"
                                            "f  1/1/1 2/2/1 3/3/1\n\n"
                                            "# f 3 4 5\n"
                                            "vt 7.000000 8.000000\n"
                                            "vt 9.000000 10.000000\n"
                                            "vt 11.000000 12.000000\n"
                                            "f  3/4/1 2/5/1 1/6/1\n");
    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjSaveFormatsUvsAsPrintfDoes)
{
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, kTriangle + "f 1 2 3\n"));
    const double uv[6] = {-0.0, 2.5e-7, 1e300, -NAN, INFINITY, 0.1234565};
    ASSERT_TRUE(uv_obj_save(&m, path("f.obj").c_str(), uv));
    std::vector<std::string> lines = split_lines(t_read_file(path("f.obj")));
    ASSERT_GE(lines.size(), 8u);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(lines[5 + k], format("vt %f %f", uv[2 * k], uv[2 * k + 1]));

    // Rounded to what the file holds, the UVs write the same file.
    double rounded[6];
    memcpy(rounded, uv, sizeof rounded);
    // For an .obj mesh, each value is rounded in place to the number its six-decimal text stands
    // for. 2.5e-7 becomes 0, and 0.1234565 becomes the value of its first eight characters. NaN
    // stays NaN.
    uv_save_round(&m, rounded);
    EXPECT_EQ(rounded[1], 0.0);
    EXPECT_EQ(rounded[5], std::stod(format("%f %f", uv[5], 0).substr(0, 8)));
    EXPECT_NE(rounded[5], uv[5]);
    EXPECT_TRUE(std::isnan(rounded[3]));
    ASSERT_TRUE(uv_obj_save(&m, path("g.obj").c_str(), rounded));
    // Saving the rounded values must give the same file byte for byte, so rounding loses nothing
    // the file would have kept.
    EXPECT_EQ(t_read_file(path("g.obj")), t_read_file(path("f.obj")));
    uv_mesh_free(&m);

    // A Jyv file keeps every bit: nothing to round.
    ASSERT_TRUE(t_jyv_save(path("t.jyv"), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, ~2}));
    ASSERT_TRUE(uv_jyv_load(&m, path("t.jyv").c_str(), nullptr, 0));
    memcpy(rounded, uv, sizeof rounded);
    // For a Jyv mesh the values are stored as float64 bits, so rounding leaves 2.5e-7 as it is.
    uv_save_round(&m, rounded);
    EXPECT_EQ(rounded[1], 2.5e-7);
    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjRoundTripOfSharedMeshes)
{
    const fs::path root = fs::path(MORVANE_SHARED_DIR) / "meshes";
    std::vector<fs::path> files;
    for (const char* sub : {"", "edge-cases"}) {
        std::error_code error;
        // The error code keeps a missing directory from throwing, so the test skips instead when
        // no mesh is found at all.
        for (const fs::directory_entry& e : fs::directory_iterator(root / sub, error))
            if (e.path().extension() == ".obj")
                files.push_back(e.path());
    }
    if (files.empty())
        GTEST_SKIP() << "no meshes in " << root;
    // Sorted so that failures name the files in the same order on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        UVMesh a{};
        ASSERT_TRUE(uv_obj_load(&a, file.c_str()));
        expect_sane(a);
        std::vector<double> uv = dummy_uv(a.ref_count);
        ASSERT_TRUE(uv_obj_save(&a, path("out.obj").c_str(), uv.data()));
        // Each real file is checked line by line against the rewrite rule, then reloaded and
        // compared with the first load.
        expect_rewritten(t_read_file(file), t_read_file(path("out.obj")), a, uv.data());
        UVMesh b{};
        ASSERT_TRUE(uv_obj_load(&b, path("out.obj").c_str()));
        expect_same_mesh(a, b);
        uv_mesh_free(&b);
        uv_mesh_free(&a);
    }
}

TEST_F(UvSave2, ObjSaveFailuresLeaveTheEarlierFile)
{
    // Enough faces that the output buffer is written out several times
    // before the writer reaches the last one.
    std::string text = kTriangle;
    // 100000 triangles give 300000 references, enough that the output passes through the writer's
    // buffer many times.
    for (int i = 0; i < 100000; i++)
        text += "f 1 2 3\n";
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, text));
    std::vector<double> uv = dummy_uv(m.ref_count);
    const std::string target = path("keep.obj");
    t_write_file(target, "earlier contents\n");

    // Null UVs and a null mesh are refused before anything touches the target.
    EXPECT_FALSE(uv_obj_save(&m, target.c_str(), nullptr));
    EXPECT_FALSE(uv_obj_save(nullptr, target.c_str(), uv.data()));
    // References that stop matching the text near its end: the half-written
    // file must not replace the old one.
    const uint32_t last = m.ref_count - 1;
    // The last reference no longer closes a polygon, so the references stop matching the text at
    // its final face line. The save must fail after writing most of the file, leaving the target
    // as it was.
    m.refs[last] = 2;
    EXPECT_FALSE(uv_obj_save(&m, target.c_str(), uv.data()));
    m.refs[last] = ~2;
    // Three references fewer leave the last face line with no polygon to write, which is a second
    // way the text and references fail to match.
    m.ref_count -= 3;
    EXPECT_FALSE(uv_obj_save(&m, target.c_str(), uv.data()));
    m.ref_count += 3;
    EXPECT_EQ(t_read_file(target), "earlier contents\n");
    // The only entry left is the earlier file, so no temporary file from the failed saves remains
    // in the directory.
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.obj"});

    uv_mesh_free(&m);
}

TEST_F(UvSave2, ObjSaveReplacesThroughLinksAndKeepsPermissions)
{
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, kTriangle + "f 1 2 3\n"));
    std::vector<double> uv = dummy_uv(m.ref_count);
    const std::string target = path("real.obj");
    t_write_file(target, "old\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.obj", path("link.obj").c_str()), 0);

    // Saving through a symbolic link writes its target. The link stays a link, the target keeps
    // mode 0640, and no new file appears beside them.
    ASSERT_TRUE(uv_obj_save(&m, path("link.obj").c_str(), uv.data()));
    EXPECT_TRUE(fs::is_symlink(path("link.obj")));
    EXPECT_EQ(t_read_file(target).rfind(kHeader, 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.obj", "real.obj"}));
    uv_mesh_free(&m);
}

TEST_F(UvSave2, MeshFreeClearsAndMayBeRepeated)
{
    UVMesh m{};
    ASSERT_TRUE(load_text(&m, kTriangle + "vn 0 0 1\nf 1//1 2//1 3//1\n"));
    uv_mesh_free(&m);
    EXPECT_EQ(m.text, nullptr);
    EXPECT_EQ(m.jyv, nullptr);
    EXPECT_EQ(m.refs, nullptr);
    EXPECT_EQ(m.vertices, nullptr);
    EXPECT_EQ(m.normals, nullptr);
    EXPECT_EQ(m.normal_refs, nullptr);
    // After a free every pointer is null and every count is 0. A second free and a free of nullptr
    // are both accepted, and a freed mesh cannot be saved in either format.
    EXPECT_EQ(m.ref_count + m.vertex_count + m.normal_count, 0u);
    uv_mesh_free(&m);
    uv_mesh_free(nullptr);
    const double uv[6] = {};
    EXPECT_FALSE(uv_obj_save(&m, path("x.obj").c_str(), uv));
    EXPECT_FALSE(uv_jyv_save(&m, path("x.jyv").c_str(), uv));
}

// ---------------------------------------------------------------------------
// Where both formats may save

// One loaded mesh of each format, and a save of either to a path.
struct TwoFormats {
    // One loaded mesh per format, each freed by the destructor. The body's early ASSERT returns
    // then still release them before TearDown compares the allocator total.
    UVMesh obj{};
    UVMesh jyv{};
    std::vector<double> uv;
    bool save(bool jyv_format, const std::string& target) const
    {
        return jyv_format ? uv_jyv_save(&jyv, target.c_str(), uv.data())
                          : uv_obj_save(&obj, target.c_str(), uv.data());
    }
    ~TwoFormats()
    {
        uv_mesh_free(&obj);
        uv_mesh_free(&jyv);
    }
};

// Builds a one-node Jyv file of the same triangle: a "vertex" layer of three doubles per vertex
// and a "reference" layer of one int32 per corner.
void load_two_formats(TwoFormats* two, const std::string& jyv_path)
{
    ASSERT_TRUE(load_text(&two->obj, kTriangle + "f 1 2 3\n"));
    double positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    int32_t refs[3] = {0, 1, ~2};
    JyvLayer vertex_layer{}, corner_layer{};
    strcpy(vertex_layer.name, "vertex");
    vertex_layer.components = 3;
    vertex_layer.type = JyvLayerType::float64;
    vertex_layer.data = positions;
    strcpy(corner_layer.name, "reference");
    corner_layer.components = 1;
    corner_layer.type = JyvLayerType::int32;
    corner_layer.data = refs;
    JyvNode node{};
    node.type = JyvNodeType::geometry;
    node.geometry.vertex_count = 3;
    node.geometry.vertex_stack = {1, &vertex_layer};
    node.geometry.edge_corner_count = 3;
    node.geometry.corner_stack = {1, &corner_layer};
    JyvFile file{JYV_VERSION, 1, &node};
    ASSERT_TRUE(jyv_save(jyv_path.c_str(), &file));
    ASSERT_TRUE(uv_jyv_load(&two->jyv, jyv_path.c_str(), nullptr, 0));
    // The scratch file is removed once loaded, so directory listings in the callers show only the
    // files the test itself makes.
    std::remove(jyv_path.c_str());
    // Three corners give six UV values for either mesh.
    two->uv = dummy_uv(3);
}

TEST_F(UvSave2, BothFormatsRefuseWhatIsNoRegularFile)
{
    // Only a regular file or a new name is written, and only by renaming a
    // complete file into place: a directory, a missing directory, a device
    // and a pipe without reader (which would block the open) are refused,
    // both formats alike, and nothing is left behind. So are a name longer
    // than the directory holds and directories that take no new files
    // (/proc, /sys), which a permission check alone would let through.
    TwoFormats two;
    load_two_formats(&two, path("scratch.jyv"));
    // An ASSERT in the helper returns only from the helper, so each caller checks for a fatal
    // failure itself.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_directory(path("folder"));
    // The targets are: the test directory, a folder, a path under missing directories, a pipe, two
    // devices, an empty path, a 256-character name, new names under /proc and /sys, and an
    // existing /proc file.
    const std::string targets[] = {dir_, path("folder"), path("no/such/dir.obj"),
                                   path("pipe"), "/dev/null", "/dev/full", "",
                                   path(std::string(256, 'n').c_str()), "/proc/new.obj",
                                   "/sys/new.obj", "/proc/version"};
    for (bool jyv : {false, true}) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::string(jyv ? "jyv " : "obj ") + target);
            // The usability check must agree with the save itself for every target.
            EXPECT_FALSE(uv_save_path_usable(target.c_str()));
            EXPECT_FALSE(two.save(jyv, target));
        }
        EXPECT_TRUE(uv_save_path_usable(path("new.file").c_str()));
        // Saving twice to the same name covers both a new name and replacing an existing regular
        // file.
        EXPECT_TRUE(two.save(jyv, path("new.file")));
        EXPECT_TRUE(uv_save_path_usable(path("new.file").c_str()));
        EXPECT_TRUE(two.save(jyv, path("new.file")));
        fs::remove(path("new.file"));
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "pipe"}));
}

TEST_F(UvSave2, BothFormatsFailAlikeInADirectoryTheyMayNotWriteTo)
{
    // An earlier file that may itself be written, in a directory where no
    // file may be made: neither format writes it in place; it stays as it
    // was. Root may write anywhere, so the saves run as nobody then.
    TwoFormats two;
    load_two_formats(&two, path("scratch.jyv"));
    ASSERT_FALSE(HasFatalFailure());
    for (const char* name : {"keep.obj", "keep.jyv"}) {
        t_write_file(path(name), "earlier contents\n");
        ASSERT_EQ(chmod(path(name).c_str(), 0666), 0);
    }
    // The directory becomes read-only while both files stay writable, so only a save that writes
    // in place could succeed.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The checks run in a child so the test process keeps its own user. The child leaves through
    // _exit, so it runs no destructors and no fixture TearDown.
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(64);
        int saved = 0;
        for (bool jyv : {false, true}) {
            const std::string target = path(jyv ? "keep.jyv" : "keep.obj");
            // The child reports in its exit code. Bit 1 or 2 means the .obj or Jyv target was
            // thought usable, and bit 4 or 8 means the save went through. Exit code 64 means the
            // child could not drop root.
            saved |= (uv_save_path_usable(target.c_str()) ? 1 : 0) << (jyv ? 1 : 0);
            saved |= (two.save(jyv, target) ? 4 : 0) << (jyv ? 1 : 0);
        }
        _exit(saved);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The directory is made writable again before any assertion can return, so TearDown can still
    // remove it.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 64)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits 1, 2: thought usable; 4, 8: saved";
    EXPECT_EQ(t_read_file(path("keep.obj")), "earlier contents\n");
    EXPECT_EQ(t_read_file(path("keep.jyv")), "earlier contents\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep.jyv", "keep.obj"}));
}

TEST_F(UvSave2, BothFormatsNameTheCauseOfAFailedWrite)
{
    // Writes past ten bytes fail as they would on a full disk; each saver
    // answers the system's words for it, and the earlier file stays.
    TwoFormats two;
    load_two_formats(&two, path("scratch.jyv"));
    ASSERT_FALSE(HasFatalFailure());
    t_write_file(path("keep"), "earlier contents\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the 10-byte limit fails with EFBIG instead of ending
        // the child. Both savers must return false and give exactly strerror(EFBIG) as the cause.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(64);
        int wrong = 0;
        for (bool jyv : {false, true}) {
            const char* cause = nullptr;
            bool saved = jyv ? uv_jyv_save(&two.jyv, path("keep").c_str(), two.uv.data(), &cause)
                             : uv_obj_save(&two.obj, path("keep").c_str(), two.uv.data(), &cause);
            if (saved || cause == nullptr || strcmp(cause, strerror(EFBIG)) != 0)
                wrong |= jyv ? 2 : 1;
        }
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 64)
        GTEST_SKIP() << "cannot set a file size limit";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: .obj, 2: Jyv saved or gave another cause";
    EXPECT_EQ(t_read_file(path("keep")), "earlier contents\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep"});
}

// ---------------------------------------------------------------------------
// Jyv meshes

// A geometry node built in place: layers point into the record's own arrays.
struct TestNode {
    double positions[12];
    float positions_f[12];
    int32_t refs[8];
    JyvLayer vertex_layer;
    JyvLayer corner_layer;
    JyvMeta meta[4];
    int64_t ints[4];
    double reals[4];
};

// The whole name is zeroed before at most JYV_NAME_SIZE − 1 characters are copied. The name always
// ends in a zero, and no unused byte carries over from earlier contents.
void set_name(char* name, const char* text)
{
    memset(name, 0, JYV_NAME_SIZE);
    strncpy(name, text, JYV_NAME_SIZE - 1);
}

// Node a: a quad of 4 vertices in doubles; node b: a triangle of 3 vertices
// in floats.
JyvNode geometry_node(TestNode* t, bool quad)
{
    uint32_t vertices = quad ? 4 : 3;
    for (uint32_t i = 0; i < 3 * vertices; i++) {
        // Positions step by 0.25, and the triangle's are shifted by 100 so the two nodes differ.
        // Every value is exact in a float, so float positions compare exactly once widened.
        t->positions[i] = 0.25 * i + (quad ? 0 : 100);
        t->positions_f[i] = static_cast<float>(t->positions[i]);
    }
    const int32_t quad_refs[] = {0, 1, 2, ~3};
    const int32_t tri_refs[] = {2, 0, ~1};
    memcpy(t->refs, quad ? quad_refs : tri_refs, vertices * sizeof(int32_t));
    set_name(t->vertex_layer.name, "vertex");
    t->vertex_layer.components = 3;
    t->vertex_layer.type = quad ? JyvLayerType::float64 : JyvLayerType::float32;
    t->vertex_layer.data = quad ? static_cast<void*>(t->positions) : t->positions_f;
    set_name(t->corner_layer.name, "reference");
    t->corner_layer.components = 1;
    t->corner_layer.type = JyvLayerType::int32;
    t->corner_layer.data = t->refs;

    JyvNode node{};
    node.type = JyvNodeType::geometry;
    node.geometry.vertex_count = vertices;
    node.geometry.vertex_stack = {1, &t->vertex_layer};
    node.geometry.edge_corner_count = vertices;
    node.geometry.corner_stack = {1, &t->corner_layer};
    node.geometry.face_count = 1;
    return node;
}

void add_int_meta(TestNode* t, JyvNode* node, const char* name, int64_t value)
{
    // The next free entry is the node's current meta_count. The node is pointed at the record's
    // table each time, so a node takes up to 4 entries, all from one TestNode.
    JyvMeta& e = t->meta[node->meta_count];
    set_name(e.name, name);
    e.type = JyvMetaType::int64;
    e.array_length = 1;
    t->ints[node->meta_count] = value;
    e.value = &t->ints[node->meta_count];
    node->meta = t->meta;
    node->meta_count++;
}

void add_real_meta(TestNode* t, JyvNode* node, const char* name, double value, uint32_t length)
{
    JyvMeta& e = t->meta[node->meta_count];
    set_name(e.name, name);
    e.type = JyvMetaType::float64;
    // length is the entry's array length. A length of 0 gives an entry with no value, which the
    // loader must not take.
    e.array_length = length;
    t->reals[node->meta_count] = value;
    e.value = &t->reals[node->meta_count];
    node->meta = t->meta;
    node->meta_count++;
}

TEST_F(UvSave2, JyvLoadJoinsNodesAndAppliesSettings)
{
    TestNode a, b;
    JyvNode nodes[3];
    nodes[0] = geometry_node(&a, true);
    nodes[1] = JyvNode{}; // meta only: ignored
    nodes[1].type = JyvNodeType::meta;
    nodes[2] = geometry_node(&b, false);
    add_int_meta(&a, &nodes[0], "Texture resolution", 2048);
    // Only the lowest byte of 0x101 counts, which is 1, so the switch reads as on.
    add_int_meta(&a, &nodes[0], "Separate hard edges", 0x101); // the lowest byte decides
    add_real_meta(&a, &nodes[0], "Aspect", 2.5, 1);
    add_real_meta(&a, &nodes[0], "Cone Ratio", 9.0, 0); // no value to take
    add_int_meta(&b, &nodes[2], "Texture resolution", 4096); // the last node wins
    add_real_meta(&b, &nodes[2], "Seam direction", 7.0, 1);  // vectors are not read
    add_real_meta(&b, &nodes[2], "Quads", 0.0, 1);           // wrong type for a bool
    JyvFile file{JYV_VERSION, 3, nodes};
    ASSERT_TRUE(jyv_save(path("m.jyv").c_str(), &file));

    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    UVMesh m{};
    ASSERT_TRUE(uv_jyv_load(&m, path("m.jyv").c_str(), settings, count));
    // The triangle node is read last, so its 4096 replaces the quad node's 2048.
    EXPECT_EQ(find_setting(settings, count, "Texture resolution")->value.integer, 4096u);
    EXPECT_EQ(find_setting(settings, count, "Separate hard edges")->value.boolean, 1);
    EXPECT_EQ(find_setting(settings, count, "Aspect")->value.real, 2.5);
    // With no value to take, Cone Ratio keeps its default 0.5. The vector setting and the wrongly
    // typed boolean keep their defaults as well.
    EXPECT_EQ(find_setting(settings, count, "Cone Ratio")->value.real, 0.5);
    EXPECT_EQ(find_setting(settings, count, "Seam direction")->value.vec3[0], 0.0);
    EXPECT_EQ(find_setting(settings, count, "Quads")->value.boolean, 1);

    EXPECT_EQ(m.text, nullptr);
    ASSERT_NE(m.jyv, nullptr);
    // The triangle's references are shifted by the 4 vertices of the node before it, so its 2, 0,
    // ~1 become 6, 4, ~5.
    EXPECT_EQ(refs_of(m), (std::vector<int32_t>{0, 1, 2, ~3, 2 + 4, 0 + 4, ~(1 + 4)}));
    ASSERT_EQ(m.vertex_count, 7u);
    for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(m.vertices[i], a.positions[i]);
    for (uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(m.vertices[12 + i], double(b.positions_f[i]));
    EXPECT_EQ(m.normals, nullptr);
    EXPECT_EQ(m.normal_refs, nullptr);
    EXPECT_EQ(m.normal_count, 0u);
    uv_mesh_free(&m);
    uv_mesh_free(&m);
    c_mem_free(settings, __FILE__, __LINE__);
}

// A file's settings are outside input: each is taken into its entry's range
// (an unsigned integer read as the writer stores it, -1 as 4294967295; a NaN
// as the entry's fallback), and VALIDATE and EXTRADEBUG are never taken.
TEST_F(UvSave2, JyvSettingsAreClampedAndLeaveTheDebuggingSwitches)
{
    TestNode a, b;
    JyvNode nodes[2] = {geometry_node(&a, true), geometry_node(&b, false)};
    // These two switches have value 1 in the file but must stay 0 in the table.
    add_int_meta(&a, &nodes[0], "Validate", 1);
    add_int_meta(&a, &nodes[0], "Extra ordenary point", 1);
    // −1 read as an unsigned value is 4294967295, which is clamped to 10000. UDIMs 0 is raised to
    // 1, a NaN Flatness takes the fallback 0.9, Expand −3 becomes 0, and 2^40 becomes 4096.
    // Packing iterations 5 is in range and kept.
    add_int_meta(&a, &nodes[0], "Relaxation iterations", -1);
    add_int_meta(&a, &nodes[0], "UDIMs", 0);
    add_real_meta(&b, &nodes[1], "Flatness", NAN, 1);
    add_real_meta(&b, &nodes[1], "Expand", -3.0, 1);
    add_int_meta(&b, &nodes[1], "Rasterization resolution", int64_t(1) << 40);
    add_int_meta(&b, &nodes[1], "Packing iterations", 5);
    JyvFile file{JYV_VERSION, 2, nodes};
    ASSERT_TRUE(jyv_save(path("m.jyv").c_str(), &file));

    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    UVMesh m{};
    ASSERT_TRUE(uv_jyv_load(&m, path("m.jyv").c_str(), settings, count));
    auto value = [&](const char* name) { return find_setting(settings, count, name)->value; };
    EXPECT_EQ(value("Validate").boolean, 0);
    EXPECT_EQ(value("Extra ordenary point").boolean, 0);
    EXPECT_EQ(value("Relaxation iterations").integer, 10000u);
    EXPECT_EQ(value("UDIMs").integer, 1u);
    EXPECT_EQ(value("Flatness").real, 0.9);
    EXPECT_EQ(value("Expand").real, 0.0);
    EXPECT_EQ(value("Rasterization resolution").integer, 4096u);
    EXPECT_EQ(value("Packing iterations").integer, 5u);
    uv_mesh_free(&m);
    c_mem_free(settings, __FILE__, __LINE__);
}

TEST_F(UvSave2, JyvSaveLoadRoundTrip)
{
    TestNode a, b;
    JyvNode nodes[2] = {geometry_node(&a, true), geometry_node(&b, false)};
    add_int_meta(&a, &nodes[0], "Texture resolution", 512);
    JyvFile file{JYV_VERSION, 2, nodes};
    ASSERT_TRUE(jyv_save(path("in.jyv").c_str(), &file));

    UVMesh m{};
    ASSERT_TRUE(uv_jyv_load(&m, path("in.jyv").c_str(), nullptr, 0));
    std::vector<double> uv = dummy_uv(m.ref_count);
    ASSERT_TRUE(uv_jyv_save(&m, path("out.jyv").c_str(), uv.data()));
    // The mesh's own file is as it was.
    EXPECT_EQ(m.jyv->nodes[0].geometry.corner_stack.layer_count, 1u);
    EXPECT_EQ(m.jyv->nodes[1].geometry.corner_stack.layer_count, 1u);

    // Each geometry node carries its corners' UVs as the layer "uv".
    JyvFile* saved = jyv_load(path("out.jyv").c_str());
    ASSERT_NE(saved, nullptr);
    uint64_t base = 0;
    for (uint32_t n = 0; n < 2; n++) {
        const JyvGeometry& g = saved->nodes[n].geometry;
        ASSERT_EQ(g.corner_stack.layer_count, 2u);
        const JyvLayer& layer = g.corner_stack.layers[1];
        EXPECT_STREQ(layer.name, "uv");
        EXPECT_EQ(layer.components, 2);
        EXPECT_EQ(layer.type, JyvLayerType::float64);
        // Each corner has two doubles, 16 bytes. base counts the corners of earlier nodes, so the
        // triangle node's UVs start at uv[8], after the quad's 4 corners.
        EXPECT_EQ(0, memcmp(layer.data, uv.data() + 2 * base, 16 * g.edge_corner_count));
        base += g.edge_corner_count;
    }
    jyv_file_free(saved);

    // Loading the saved file gives the same mesh and the same settings.
    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    UVMesh again{};
    ASSERT_TRUE(uv_jyv_load(&again, path("out.jyv").c_str(), settings, count));
    expect_same_mesh(m, again);
    EXPECT_EQ(find_setting(settings, count, "Texture resolution")->value.integer, 512u);
    c_mem_free(settings, __FILE__, __LINE__);
    uv_mesh_free(&again);

    // Unwrapped again, the file keeps one layer "uv", with the new values.
    UVMesh once{};
    ASSERT_TRUE(uv_jyv_load(&once, path("out.jyv").c_str(), nullptr, 0));
    std::vector<double> other = uv;
    for (double& value : other)
        value += 0.5;
    // Saving a mesh that already carries a "uv" layer replaces that layer's values. The node keeps
    // two layers, "reference" and "uv", instead of gaining a third.
    ASSERT_TRUE(uv_jyv_save(&once, path("twice.jyv").c_str(), other.data()));
    uv_mesh_free(&once);
    saved = jyv_load(path("twice.jyv").c_str());
    ASSERT_NE(saved, nullptr);
    base = 0;
    for (uint32_t n = 0; n < 2; n++) {
        const JyvGeometry& g = saved->nodes[n].geometry;
        ASSERT_EQ(g.corner_stack.layer_count, 2u);
        EXPECT_STREQ(g.corner_stack.layers[0].name, "reference");
        EXPECT_STREQ(g.corner_stack.layers[1].name, "uv");
        EXPECT_EQ(0, memcmp(g.corner_stack.layers[1].data, other.data() + 2 * base,
                            16 * g.edge_corner_count));
        base += g.edge_corner_count;
    }
    jyv_file_free(saved);

    EXPECT_FALSE(uv_jyv_save(&m, path("x.jyv").c_str(), nullptr));
    // One reference fewer than the nodes' corners is refused, as are null UVs. Neither attempt may
    // leave a file behind.
    m.ref_count--; // the UV array would not match the nodes' corners
    EXPECT_FALSE(uv_jyv_save(&m, path("x.jyv").c_str(), uv.data()));
    m.ref_count++;
    EXPECT_FALSE(fs::exists(path("x.jyv")));
    uv_mesh_free(&m);
}

TEST_F(UvSave2, JyvInconsistentMeshesFailCleanly)
{
    // The second node is spoiled; the first has 3 vertices and 3 corners, so
    // a vertex or corner the report names is the second node's plus 3.
    struct Case {
        const char* name;
        void (*spoil)(TestNode* t, JyvNode* node);
        UVLoadFault fault = UVLoadFault::unreadable;
        uint64_t where = 0;
    };
    // The places count from the start of the file: the first node has 3 vertices and 3 corners.
    // refs[1] is corner 3 + 1. positions[4] lies in vertex 1 and positions[11] in vertex 3, both
    // plus 3. A case without a fault is unreadable with place 0.
    const Case cases[] = {
        {"reference past the node's vertices", [](TestNode* t, JyvNode*) { t->refs[1] = 4; },
         UVLoadFault::reference, 3 + 1},
        {"end mark past the vertices", [](TestNode* t, JyvNode*) { t->refs[3] = ~4; },
         UVLoadFault::reference, 3 + 3},
        {"position that is no number", [](TestNode* t, JyvNode*) { t->positions[4] = NAN; },
         UVLoadFault::position, 3 + 1},
        {"infinite position", [](TestNode* t, JyvNode*) { t->positions[11] = INFINITY; },
         UVLoadFault::position, 3 + 3},
        {"position infinite below", [](TestNode* t, JyvNode*) { t->positions[0] = -INFINITY; },
         UVLoadFault::position, 3 + 0},
        {"position in floats that is no number",
         [](TestNode* t, JyvNode*) {
             t->positions_f[2] = NAN;
             t->vertex_layer.type = JyvLayerType::float32;
             t->vertex_layer.data = t->positions_f;
         },
         UVLoadFault::position, 3 + 0},
        {"last corner ends no polygon", [](TestNode* t, JyvNode*) { t->refs[3] = 3; }},
        {"vertex layer of two components",
         [](TestNode* t, JyvNode*) { t->vertex_layer.components = 2; }},
        {"vertex layer of integers",
         [](TestNode* t, JyvNode*) { t->vertex_layer.type = JyvLayerType::int32; }},
        {"corner layer of floats",
         [](TestNode* t, JyvNode*) { t->corner_layer.type = JyvLayerType::float32; }},
        {"corner layer of two components",
         [](TestNode* t, JyvNode*) { t->corner_layer.components = 2; }},
        {"no corner layer", [](TestNode*, JyvNode* n) { n->geometry.corner_stack = {0, nullptr}; }},
        {"no vertex layer", [](TestNode*, JyvNode* n) { n->geometry.vertex_stack = {0, nullptr}; }},
    };
    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestNode a, b;
        // Here the triangle comes first and the quad second, which is why places in the second
        // node are offset by 3.
        JyvNode nodes[2] = {geometry_node(&a, false), geometry_node(&b, true)};
        // The spoiled node carries a setting of 77. A failed load must leave the table's 1024 as
        // it was.
        add_int_meta(&b, &nodes[1], "Texture resolution", 77);
        c.spoil(&b, &nodes[1]);
        JyvFile file{JYV_VERSION, 2, nodes};
        ASSERT_TRUE(jyv_save(path("bad.jyv").c_str(), &file));
        uint64_t before = c_mem_total();
        UVMesh m{};
        UVLoadReport report{};
        EXPECT_FALSE(uv_jyv_load_report(&m, path("bad.jyv").c_str(), settings, count, &report));
        EXPECT_EQ(report.fault, c.fault);
        EXPECT_EQ(report.where, c.where);
        EXPECT_EQ(m.jyv, nullptr);
        EXPECT_EQ(m.refs, nullptr);
        // Each failed load frees everything it allocated and leaves the mesh empty.
        EXPECT_EQ(c_mem_total(), before);
        EXPECT_EQ(find_setting(settings, count, "Texture resolution")->value.integer, 1024u);
    }
    UVMesh m{};
    t_write_file(path("mesh.obj"), kTriangle + "f 1 2 3\n");
    // The Jyv reader refuses an .obj file and a missing file, leaving no Jyv file in the mesh.
    EXPECT_FALSE(uv_jyv_load(&m, path("mesh.obj").c_str(), settings, count));
    EXPECT_FALSE(uv_jyv_load(&m, path("missing.jyv").c_str(), settings, count));
    EXPECT_EQ(m.jyv, nullptr);
    c_mem_free(settings, __FILE__, __LINE__);
}

} // namespace
