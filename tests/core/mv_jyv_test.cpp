// The unwrap input dump: what it writes must be enough to replay the run,
// and replaying it must write the very same file again.
#include "assetfile/jyv.h"
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A relative name, so the dump lands in whichever directory the test has just changed into.
constexpr const char* kDump = "debug_file.jyv";

// Every test runs in a fresh working directory of its own.
class MvJyv : public testing::Test {
protected:
    // The order matters: mkdtemp replaces the trailing XXXXXX in place to make a unique directory,
    // the current directory is saved before chdir so TearDown can return to it, and the settings
    // start from their defaults for every test.
    void SetUp() override
    {
        strcpy(dir, "/tmp/mv_jyv_testXXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir), 0);
        settings = mv_settings_create(nullptr, nullptr);
    }
    // The test changes back to the saved directory before freeing home, and rmdir only removes an
    // empty directory, so any test that leaves other names behind must delete them itself.
    void TearDown() override
    {
        c_mem_free(settings, __FILE__, __LINE__);
        remove(kDump);
        EXPECT_EQ(chdir(home), 0);
        free(home);
        rmdir(dir);
    }
    // The search compares keys one by one over all MV_SETTINGS_COUNT entries. An unknown key
    // records a non-fatal failure but still returns entry 0, so the caller's write lands on that
    // entry.
    MvSetting& setting(const char* key)
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (strcmp(settings[i].key, key) == 0)
                return settings[i];
        ADD_FAILURE() << key;
        return settings[0];
    }
    // Holds the 22-character mkdtemp template plus its terminator.
    char dir[32];
    char* home = nullptr;
    MvSetting* settings = nullptr;
};

// A missing or unreadable file yields an empty vector, because the stream iterator starts at its
// end.
std::vector<char> bytes_of(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Returns the first layer whose name matches, or nullptr so callers can ASSERT on presence.
const JyvLayer* layer_named(const JyvLayerStack& stack, const char* name)
{
    for (uint32_t i = 0; i < stack.layer_count; i++)
        if (strcmp(stack.layers[i].name, name) == 0)
            return &stack.layers[i];
    return nullptr;
}

// A 2 x 1 grid has 3 x 2 = 6 vertices and 2 quads x 4 = 8 references. Without edge input, only the
// vertex and corner stacks get a layer.
TEST_F(MvJyv, TwoQuadsWithoutEdgeInput)
{
    TMesh mesh = t_mesh_grid(2, 1);
    setting("RESOLUTION").value.integer = 2048;
    setting("ASPECT").value.real = 0.75;
    setting("CENTER").value.vec3[1] = 0.5;
    mv_input_dump(mesh.refs.data(), mesh.ref_count(), mesh.pos.data(), mesh.vertex_count(),
                  nullptr, settings);
    JyvFile* file = jyv_load(kDump);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->node_count, 1u);
    const JyvNode& node = file->nodes[0];
    ASSERT_EQ(node.type, JyvNodeType::geometry);
    const JyvGeometry& g = node.geometry;
    EXPECT_EQ(g.vertex_count, 6u);
    EXPECT_EQ(g.edge_corner_count, 8u);
    EXPECT_EQ(g.face_count, 2u);
    ASSERT_EQ(g.vertex_stack.layer_count, 1u);
    ASSERT_EQ(g.corner_stack.layer_count, 1u);
    EXPECT_EQ(g.edge_stack.layer_count, 0u);
    EXPECT_EQ(g.face_stack.layer_count, 0u);
    const JyvLayer* refs = layer_named(g.corner_stack, "reference");
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(refs->type, JyvLayerType::int32);
    // 8 is the reference count of the two quads; the layer must hold them byte for byte.
    EXPECT_EQ(memcmp(refs->data, mesh.refs.data(), 8 * sizeof(int32_t)), 0);
    const JyvLayer* vertex = layer_named(g.vertex_stack, "vertex");
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->type, JyvLayerType::float64);
    EXPECT_EQ(vertex->components, 3);
    EXPECT_EQ(memcmp(vertex->data, mesh.pos.data(), mesh.pos.size() * sizeof(double)), 0);

    // One meta entry per setting, in table order, by display name.
    ASSERT_EQ(node.meta_count, MV_SETTINGS_COUNT);
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
        EXPECT_STREQ(node.meta[i].name, settings[i].display_name);
    // length receives the element count of each meta entry found; the seam direction is the one
    // checked to be a 3-vector.
    uint32_t length = 0;
    const int64_t* resolution = static_cast<const int64_t*>(
        jyv_meta_find(node.meta, node.meta_count, "Texture resolution", JyvMetaType::int64,
                      &length));
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(*resolution, 2048);
    const double* aspect = static_cast<const double*>(
        jyv_meta_find(node.meta, node.meta_count, "Aspect", JyvMetaType::float64, &length));
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(*aspect, 0.75);
    const double* centre = static_cast<const double*>(jyv_meta_find(
        node.meta, node.meta_count, "Seam direction", JyvMetaType::float64, &length));
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(centre[1], 0.5);
    const int64_t* quads = static_cast<const int64_t*>(
        jyv_meta_find(node.meta, node.meta_count, "Quads", JyvMetaType::int64, &length));
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(*quads, 1);
    jyv_file_free(file);

    // The mesh loader gives the references and vertices back.
    UVMesh loaded{};
    // With no settings array and a count of 0, only the geometry is read back.
    ASSERT_TRUE(uv_jyv_load(&loaded, kDump, nullptr, 0));
    EXPECT_EQ(std::vector<int32_t>(loaded.refs, loaded.refs + loaded.ref_count), mesh.refs);
    EXPECT_EQ(std::vector<double>(loaded.vertices, loaded.vertices + 3 * loaded.vertex_count),
              mesh.pos);
    uv_mesh_free(&loaded);
}

// Each kind of edge input goes to its own stack: hard flags go one byte per reference into the
// edge stack, and smoothing groups go one int32 per face into the face stack. The other stack
// stays empty.
TEST_F(MvJyv, EdgeInputLayers)
{
    TMesh mesh = t_mesh_grid(2, 1);
    uint32_t refs = mesh.ref_count();
    {
        std::vector<uint8_t> hard(refs, 0);
        // Only reference 1 is marked, so a layer copied at the wrong offset would fail the memcmp.
        hard[1] = 1;
        MvEdgeInput input{MvEdgeInputKind::hard_flags, hard.data(), 0, nullptr, 0, 0};
        mv_input_dump(mesh.refs.data(), refs, mesh.pos.data(), mesh.vertex_count(), &input,
                      settings);
        JyvFile* file = jyv_load(kDump);
        ASSERT_NE(file, nullptr);
        const JyvLayer* edge = layer_named(file->nodes[0].geometry.edge_stack, "edge");
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(edge->type, JyvLayerType::uint8);
        EXPECT_EQ(memcmp(edge->data, hard.data(), refs), 0);
        EXPECT_EQ(file->nodes[0].geometry.face_stack.layer_count, 0u);
        jyv_file_free(file);
    }
    {
        // One group per face of the two quads; the negative value must pass through unchanged.
        std::vector<int32_t> groups = {4, -7};
        MvEdgeInput input{MvEdgeInputKind::smoothing_groups, groups.data(), 0, nullptr, 0, 0};
        mv_input_dump(mesh.refs.data(), refs, mesh.pos.data(), mesh.vertex_count(), &input,
                      settings);
        JyvFile* file = jyv_load(kDump);
        ASSERT_NE(file, nullptr);
        const JyvLayer* face = layer_named(file->nodes[0].geometry.face_stack, "smooth_group");
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->type, JyvLayerType::int32);
        EXPECT_EQ(memcmp(face->data, groups.data(), 2 * sizeof(int32_t)), 0);
        EXPECT_EQ(file->nodes[0].geometry.edge_stack.layer_count, 0u);
        jyv_file_free(file);
    }
    // Normals are gathered per reference, stored as the caller stores them;
    // an index that names no normal gives a zero normal.
    std::vector<double> normal_table = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    std::vector<float> float_table = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    // References 6 and 7 use 9 and -1, which name no row of the three-row table, so their expected
    // normal is zero.
    std::vector<int32_t> index = {0, 1, 2, 0, 2, 1, 9, -1};
    for (bool doubles : {true, false}) {
        SCOPED_TRACE(doubles ? "doubles" : "floats");
        // 1u selects the double table with a 24-byte stride (3 x 8); 0u selects the float table
        // with a 12-byte stride (3 x 4). Each table has 3 rows. The layer type must follow the
        // caller's choice.
        MvEdgeInput input{MvEdgeInputKind::normals, index.data(), doubles ? 1u : 0u,
                          doubles ? (const void*)normal_table.data()
                                  : (const void*)float_table.data(),
                          doubles ? 24u : 12u, 3};
        mv_input_dump(mesh.refs.data(), refs, mesh.pos.data(), mesh.vertex_count(), &input,
                      settings);
        JyvFile* file = jyv_load(kDump);
        ASSERT_NE(file, nullptr);
        const JyvLayer* normals = layer_named(file->nodes[0].geometry.corner_stack, "normals");
        ASSERT_NE(normals, nullptr);
        EXPECT_EQ(normals->components, 3);
        EXPECT_EQ(normals->type, doubles ? JyvLayerType::float64 : JyvLayerType::float32);
        for (uint32_t r = 0; r < refs; r++)
            for (uint32_t k = 0; k < 3; k++) {
                // Repeats the dump's rule: any index outside 0..2 gives 0.0 in all three
                // components.
                double expected = index[r] >= 0 && index[r] < 3 ? normal_table[3 * index[r] + k]
                                                                 : 0.0;
                // Float values widen exactly to double, so exact equality holds for both tables.
                double got = doubles ? static_cast<const double*>(normals->data)[3 * r + k]
                                     : static_cast<const float*>(normals->data)[3 * r + k];
                EXPECT_EQ(got, expected) << r << " " << k;
            }
        jyv_file_free(file);
    }
}

// Entry 43 is the validation switch. Renaming its display name to "Check" stops the dump even with
// value 1, so the switch is found by display name, not by position.
TEST_F(MvJyv, UnwrapDumpsOnlyWhenValidateIsOn)
{
    TMesh mesh = t_mesh_cube();
    struct Case {
        const char* name;
        const char* display_name; // of entry 43
        uint8_t value;
        bool dumped;
    };
    const Case cases[] = {
        {"Validate on", "Validate", 1, true},
        {"Validate off", "Validate", 0, false},
        {"no entry named Validate", "Check", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's dump so that access reports only this call's output.
        remove(kDump);
        settings[43].display_name = c.display_name;
        settings[43].value.boolean = c.value;
        MvUnwrapResult result;
        // The unwrap's console output is captured and discarded to keep it out of the test log.
        testing::internal::CaptureStdout();
        mv_unwrap(&result, false, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                  mesh.vertex_count(), nullptr, nullptr, settings);
        testing::internal::GetCapturedStdout();
        mv_unwrap_result_free(&result);
        EXPECT_EQ(access(kDump, F_OK) == 0, c.dumped);
    }
}

// The dump replaces debug_file.jyv in one step and never writes through
// what stands under the name: a link (to a file or to nothing), a FIFO (which
// would block) and a directory are refused with a message and left alone.
TEST_F(MvJyv, DumpNeverWritesThroughWhatStandsThere)
{
    TMesh mesh = t_mesh_grid(2, 1);
    // The target of the first link. Its bytes are checked after every case to prove nothing was
    // written through the link.
    std::ofstream("precious") << "keep";
    struct Case {
        const char* name;
        int (*make)();
        const char* message; // null: dumped
    };
    // Each make returns 0 on success. Only the last case, an ordinary earlier file, must be
    // replaced by a loadable dump with nothing printed.
    const Case cases[] = {
        {"link", [] { return symlink("precious", kDump); }, "it is a symbolic link"},
        {"dangling link", [] { return symlink("planted", kDump); }, "it is a symbolic link"},
        {"fifo", [] { return mkfifo(kDump, 0600); },
         "it is no regular file (a directory, pipe or device)"},
        {"directory", [] { return mkdir(kDump, 0700); },
         "it is no regular file (a directory, pipe or device)"},
        {"earlier file", [] { return (std::ofstream(kDump) << "old").good() ? 0 : -1; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all is used because an earlier case may have left a directory under the name.
        std::filesystem::remove_all(kDump);
        ASSERT_EQ(c.make(), 0);
        testing::internal::CaptureStdout();
        mv_input_dump(mesh.refs.data(), mesh.ref_count(), mesh.pos.data(), mesh.vertex_count(),
                      nullptr, settings);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.message != nullptr) {
            EXPECT_EQ(out, std::string("Validate: debug_file.jyv not written: ") + c.message +
                               ".\n");
        } else {
            EXPECT_EQ(out, "");
            JyvFile* file = jyv_load(kDump);
            EXPECT_NE(file, nullptr);
            if (file != nullptr)
                jyv_file_free(file);
        }
        EXPECT_EQ(bytes_of("precious"), (std::vector<char>{'k', 'e', 'e', 'p'}));
        // A write through the dangling link would have created "planted".
        EXPECT_NE(access("planted", F_OK), 0);
        // Names starting with ".uvsave-" are the temporary files behind the one-step replace. None
        // may be left over after either success or refusal.
        size_t names = 0;
        for (const auto& e : std::filesystem::directory_iterator("."))
            names += e.path().filename().string().rfind(".uvsave-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(names, 0u);
    }
    // Removes the leftovers so that the rmdir in TearDown finds the directory empty.
    std::filesystem::remove_all(kDump);
    remove("precious");
}

// Loading the dump as a mesh and unwrapping it again writes the same bytes:
// the geometry and every setting that steers the run survive the trip. The
// dump's own "Validate" = 1 does not turn validation on: replaying asks for
// it again.
TEST_F(MvJyv, ReplayReproducesTheDump)
{
    // Two separate pieces, a capped cylinder and a torus shifted 3 along x, so the replay must
    // keep more than one piece intact.
    TMesh mesh = t_concat(t_mesh_cylinder(7, 2, true), t_translate(t_mesh_torus(8, 5), 3, 0, 0));
    setting("VALIDATE").value.boolean = 1;
    setting("RESOLUTION").value.integer = 512;
    setting("UDIMS").value.integer = 3;
    setting("FLATT").value.real = 0.8;
    setting("WELD").value.boolean = 0;
    MvUnwrapResult result;
    testing::internal::CaptureStdout();
    mv_unwrap(&result, true, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
              mesh.vertex_count(), nullptr, nullptr, settings);
    testing::internal::GetCapturedStdout();
    mv_unwrap_result_free(&result);
    std::vector<char> first = bytes_of(kDump);
    ASSERT_FALSE(first.empty());

    // The replay settings start from defaults and are overwritten from the dump's meta entries by
    // uv_jyv_load.
    MvSetting* replay = mv_settings_create(nullptr, nullptr);
    UVMesh loaded{};
    ASSERT_TRUE(uv_jyv_load(&loaded, kDump, replay, MV_SETTINGS_COUNT));
    // Entries 0 and 12 come back as the saved 512 and 0. Entry 43 loads as 0 even though the dump
    // stored 1.
    EXPECT_EQ(replay[0].value.integer, 512u);
    EXPECT_EQ(replay[12].value.boolean, 0);
    EXPECT_EQ(replay[43].value.boolean, 0);
    // Validation is turned on again so the replay writes a dump. The old file is deleted first so
    // that the comparison reads only the new one.
    replay[43].value.boolean = 1;
    remove(kDump);
    testing::internal::CaptureStdout();
    mv_unwrap(&result, true, loaded.refs, loaded.ref_count, loaded.vertices, loaded.vertex_count,
              nullptr, nullptr, replay);
    testing::internal::GetCapturedStdout();
    mv_unwrap_result_free(&result);
    // Identical bytes mean the geometry and every dumped setting survived the load and the second
    // run.
    EXPECT_EQ(bytes_of(kDump), first);
    uv_mesh_free(&loaded);
    c_mem_free(replay, __FILE__, __LINE__);
}

} // namespace
