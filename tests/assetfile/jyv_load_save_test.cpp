/*
 * Tests the Jyv reader and writer against files assembled byte by byte with Bytes, mostly starting
 * from the layout of sample_bytes. Files are loaded from memory (jyv_load_memory, or
 * jyv_load_memory_report to also get a JyvLoadFault) or from a path (jyv_load), and written with
 * jyv_save, whose output is compared byte for byte with what Bytes builds. Most tests read
 * c_mem_total before a load and again after jyv_file_free, so any record left allocated shows up
 * as a difference. TempDir gives a test its own scratch folder, which is removed when it goes out
 * of scope. The cases cover truncation, malformed counts and types, a budget for record memory,
 * random damage, meta lookup, and saves that fail without touching the old file.
 */
#include "assetfile/jyv.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Buffer = std::vector<uint8_t>;

// Builds a Jyv file byte by byte, field after field, little-endian.
struct Bytes {
    Buffer b;
    Bytes& u8(uint32_t v)
    {
        // Keeps only the low byte of v; counts, types and name lengths are stored as single bytes.
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u32(uint32_t v)
    {
        // Least significant byte first, so 0x102 is written as 02 01 00 00.
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const void* p, size_t n)
    {
        // Copies the bytes as they lie in memory, so values() writes numbers in the host's byte
        // order, while u32 spells them out explicitly.
        b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return *this;
    }
    template <typename T>
    Bytes& values(std::initializer_list<T> v)
    {
        // The byte count is the element count times the element size, so {0.25} as double adds 8
        // bytes.
        return raw(v.begin(), v.size() * sizeof(T));
    }
    Bytes& fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    // A name is one length byte followed by its characters, with no terminating zero.
    Bytes& name(const char* s) { return u8(uint32_t(strlen(s))).raw(s, strlen(s)); }
    Bytes& header(uint32_t version, uint32_t node_count)
    {
        // The four bytes of "Jyv" include the string's terminating zero, so a header is 4 + 4 + 4
        // = 12 bytes.
        return raw("Jyv", 4).u32(version).u32(node_count);
    }
    // A node starts with its type byte and a four-byte meta count; the payload for its type
    // follows after the meta entries.
    Bytes& node(JyvNodeType type, uint32_t meta_count) { return u8(uint32_t(type)).u32(meta_count); }
    Bytes& meta(const char* n, JyvMetaType type, uint32_t length)
    {
        // The length counts array elements for number types and bytes for text. For a nested list
        // it counts child entries, and those children follow immediately.
        return name(n).u8(uint32_t(type)).u32(length);
    }
    Bytes& layer(const char* n, uint32_t components, JyvLayerType type)
    {
        // A layer header carries no element count; its data size follows from the count of its
        // stack (vertices, corners, faces or pixels) times components times the type's size.
        return name(n).u8(components).u8(uint32_t(type));
    }
};

// The sample asset: a meta-only node with meta data of every type (nested
// lists, an empty text, an empty nested list), a geometry node with all four
// stacks and layer types, a cube image and a one-dimensional image.
Buffer sample_bytes()
{
    Bytes f;
    // Version 3 with four nodes: meta, geometry, cube image and 1D image.
    f.header(3, 4);
    // Eight top-level entries: count, scale, target, title, empty, blob, group and the unnamed
    // list. The children of group and deeper are counted by their parents, not by the node.
    f.node(JyvNodeType::meta, 8);
    f.meta("count", JyvMetaType::int64, 2).values<int64_t>({-5, int64_t(1) << 40});
    f.meta("scale", JyvMetaType::float64, 1).values<double>({0.25});
    f.meta("target", JyvMetaType::node, 1).values<uint32_t>({2});
    // A length of 3 covers "hi" plus its terminating zero.
    f.meta("title", JyvMetaType::text, 3).raw("hi", 3);
    f.meta("empty", JyvMetaType::text, 0);
    f.meta("blob", JyvMetaType::binary, 3).values<uint8_t>({1, 2, 255});
    f.meta("group", JyvMetaType::meta, 2);
    f.meta("inner", JyvMetaType::int64, 1).values<int64_t>({7});
    f.meta("deeper", JyvMetaType::meta, 1);
    f.meta("leaf", JyvMetaType::text, 2).raw("x", 2);
    // An unnamed nested list with no entries, the eighth top-level entry.
    f.meta("", JyvMetaType::meta, 0);

    f.node(JyvNodeType::geometry, 1);
    f.meta("Texture resolution", JyvMetaType::int64, 1).values<int64_t>({2048});
    // Three vertices, so the three-component float64 "vertex" layer holds 9 doubles and the
    // one-component "weight" layer holds 3 floats.
    f.u32(3).u32(2); // vertex count, layers
    f.layer("vertex", 3, JyvLayerType::float64)
        .values<double>({0, 0, 0, 1, 0, 0, 0, 1, 0.5});
    f.layer("weight", 1, JyvLayerType::float32).values<float>({1, 0.5f, -2});
    f.u32(3).u32(1); // corner count, corner layers
    // The last reference is stored complemented (~2, which is -3).
    f.layer("reference", 1, JyvLayerType::int32).values<int32_t>({0, 1, ~2});
    // The edge stack has no count of its own; its one layer holds one value for each of the 3
    // corners.
    f.u32(1).layer("edge", 1, JyvLayerType::uint8).values<uint8_t>({0, 1, 0});
    f.u32(1).u32(1); // face count, face layers
    f.layer("smooth_group", 1, JyvLayerType::int32).values<int32_t>({4});

    // A cube image gives only two resolution values, and its pixels are width × height × 6 faces.
    f.node(JyvNodeType::image, 0).u8(uint32_t(JyvImageType::cube)).u32(2).u32(2);
    // 2 × 2 × 6 pixels × 3 uint8 components = 72 bytes.
    f.u32(1).layer("rgb", 3, JyvLayerType::uint8).fill(2 * 2 * 6 * 3, 0x7e);

    f.node(JyvNodeType::image, 0).u8(uint32_t(JyvImageType::dim1)).u32(10);
    // Ten float32 values take 40 bytes.
    f.u32(2).layer("height", 1, JyvLayerType::float32).fill(10 * 4, 0x3f);
    // A layer with zero components carries no data bytes at all.
    f.layer("none", 0, JyvLayerType::float64);
    return f.b;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        std::string base = (std::filesystem::temp_directory_path() / "jyv_test_XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside base's own buffer. On failure path stays empty, which
        // the tests that need the folder assert against.
        path = mkdtemp(base.data()) != nullptr ? base : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return path + "/" + name; }
};

Buffer file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty buffer.
    return Buffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void file_write(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Truncates first, so a size of 0 with a null pointer leaves an empty file.
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

const JyvLayer* layer_at(const JyvLayerStack& stack, uint32_t i)
{
    // Returns null instead of indexing past layer_count, so an ASSERT stops before any data is
    // read.
    return i < stack.layer_count ? &stack.layers[i] : nullptr;
}

TEST(JyvLoadSave, SampleLoadsWithEveryField)
{
    uint64_t before = c_mem_total();
    Buffer bytes = sample_bytes();
    JyvFile* file = jyv_load_memory(bytes.data(), bytes.size());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->version, 3);
    ASSERT_EQ(file->node_count, 4u);

    const JyvNode& info = file->nodes[0];
    ASSERT_EQ(info.type, JyvNodeType::meta);
    ASSERT_EQ(info.meta_count, 8u);
    uint32_t length = 0;
    auto count = static_cast<const int64_t*>(
        jyv_meta_find(info.meta, info.meta_count, "count", JyvMetaType::int64, &length));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(count[1], int64_t(1) << 40);
    auto empty = static_cast<const char*>(
        jyv_meta_find(info.meta, info.meta_count, "empty", JyvMetaType::text, &length));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(length, 0u);
    // Even a text of length 0 comes back as a pointer to a zero-terminated, empty string.
    EXPECT_STREQ(empty, "");
    auto leaf = static_cast<const char*>(
        jyv_meta_find(info.meta, info.meta_count, "leaf", JyvMetaType::text, &length));
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf, "x");

    const JyvGeometry& g = file->nodes[1].geometry;
    ASSERT_EQ(file->nodes[1].type, JyvNodeType::geometry);
    EXPECT_EQ(g.vertex_count, 3u);
    ASSERT_EQ(g.vertex_stack.layer_count, 2u);
    EXPECT_STREQ(g.vertex_stack.layers[0].name, "vertex");
    EXPECT_EQ(g.vertex_stack.layers[0].components, 3);
    // Element 8 is the last of the 9 doubles: the third vertex's z, 0.5.
    EXPECT_EQ(static_cast<const double*>(g.vertex_stack.layers[0].data)[8], 0.5);
    ASSERT_NE(layer_at(g.corner_stack, 0), nullptr);
    EXPECT_EQ(static_cast<const int32_t*>(g.corner_stack.layers[0].data)[2], ~2);
    ASSERT_NE(layer_at(g.edge_stack, 0), nullptr);
    EXPECT_EQ(g.edge_stack.layers[0].type, JyvLayerType::uint8);
    EXPECT_EQ(g.face_count, 1u);

    const JyvImage& cube = file->nodes[2].image;
    EXPECT_EQ(cube.image_type, JyvImageType::cube);
    // The third resolution, which a cube file does not store, reads back as 1.
    EXPECT_EQ(cube.resolution[2], 1u);
    const JyvImage& line = file->nodes[3].image;
    EXPECT_EQ(line.resolution[0], 10u);
    // A 1D image's unstored second resolution reads back as 1.
    EXPECT_EQ(line.resolution[1], 1u);
    ASSERT_EQ(line.image_stack.layer_count, 2u);
    EXPECT_EQ(line.image_stack.layers[1].components, 0);
    jyv_file_free(file);
    // Equal totals mean jyv_file_free released every record the load allocated.
    EXPECT_EQ(c_mem_total(), before);
}

TEST(JyvLoadSave, SaveLoadSaveIsByteIdentical)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    uint64_t before = c_mem_total();
    Buffer bytes = sample_bytes();
    std::string first = dir.file("first.jyv"), second = dir.file("second.jyv");

    JyvFile* file = jyv_load_memory(bytes.data(), bytes.size());
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(jyv_save(first.c_str(), file));
    jyv_file_free(file);
    // Comparing against the hand-built sample shows the writer reproduces every field exactly, not
    // just something the reader accepts.
    EXPECT_EQ(file_bytes(first), bytes); // the writer lays out every field as the sample does

    file = jyv_load(first.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(jyv_save(second.c_str(), file));
    jyv_file_free(file);
    // Saving what was loaded from the first saved file gives the same bytes again.
    EXPECT_EQ(file_bytes(second), bytes);
    EXPECT_EQ(c_mem_total(), before);
    // No file is left beside the targets.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(JyvLoadSave, RecordsBuiltInMemorySave)
{
    // The way a caller builds a file: local records, null arrays for empty lists.
    TempDir dir;
    int64_t resolution = 2048;
    int32_t references[] = {0, 1, ~2};
    float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    JyvMeta meta[2] = {};
    strcpy(meta[0].name, "Texture resolution");
    meta[0].type = JyvMetaType::int64;
    meta[0].array_length = 1;
    meta[0].value = &resolution;
    meta[1].type = JyvMetaType::text; // empty text with no array at all
    // The name array is filled completely with no terminating zero; the expected bytes below show
    // it written with 255 characters.
    memset(meta[1].name, 'n', sizeof(meta[1].name)); // unterminated: written as 255 characters
    JyvLayer vertex = {"vertex", 3, JyvLayerType::float32, positions};
    JyvLayer reference = {"reference", 1, JyvLayerType::int32, references};
    JyvNode node = {};
    node.type = JyvNodeType::geometry;
    node.meta_count = 2;
    node.meta = meta;
    node.geometry.vertex_count = 3;
    node.geometry.vertex_stack = {1, &vertex};
    node.geometry.edge_corner_count = 3;
    node.geometry.corner_stack = {1, &reference};
    node.geometry.face_count = 1;
    // The record says version 2, but the header expected below is version 3.
    JyvFile file = {2, 1, &node}; // the version the record holds is not written

    std::string path = dir.file("built.jyv");
    ASSERT_TRUE(jyv_save(path.c_str(), &file));
    Bytes expected;
    expected.header(3, 1).node(JyvNodeType::geometry, 2);
    expected.meta("Texture resolution", JyvMetaType::int64, 1).values<int64_t>({2048});
    expected.meta(std::string(255, 'n').c_str(), JyvMetaType::text, 0);
    expected.u32(3).u32(1).layer("vertex", 3, JyvLayerType::float32).raw(positions, sizeof positions);
    expected.u32(3).u32(1).layer("reference", 1, JyvLayerType::int32).raw(references, sizeof references);
    // An empty edge stack (0 layers), a face count of 1, and an empty face stack (0 layers).
    expected.u32(0).u32(1).u32(0); // edge stack, face count, face stack
    EXPECT_EQ(file_bytes(path), expected.b);

    // Measured after the save, so only the load's allocations are compared.
    uint64_t before = c_mem_total();
    JyvFile* loaded = jyv_load(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(strlen(loaded->nodes[0].meta[1].name), 255u);
    uint32_t length = 1;
    auto value = static_cast<const int64_t*>(jyv_meta_find(
        loaded->nodes[0].meta, loaded->nodes[0].meta_count, "Texture resolution", JyvMetaType::int64,
        &length));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 2048);
    jyv_file_free(loaded);
    EXPECT_EQ(c_mem_total(), before);
}

TEST(JyvLoadSave, VersionTwoHasNoEdgeStacks)
{
    // Builds one geometry node with a single vertex and a single complemented reference; the
    // edge-stack count is written only when edge_stack is set.
    auto file_of = [](uint32_t version, bool edge_stack) {
        Bytes f;
        f.header(version, 1).node(JyvNodeType::geometry, 0);
        f.u32(1).u32(1).layer("vertex", 3, JyvLayerType::float64).values<double>({1, 2, 3});
        f.u32(1).u32(1).layer("reference", 1, JyvLayerType::int32).values<int32_t>({~0});
        if (edge_stack)
            f.u32(0);
        // A face count of 1 and 0 face layers.
        f.u32(1).u32(0);
        return f.b;
    };
    Buffer old = file_of(2, false);
    JyvFile* file = jyv_load_memory(old.data(), old.size());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->version, 2);
    const JyvGeometry& g = file->nodes[0].geometry;
    EXPECT_EQ(g.edge_stack.layer_count, 0u);
    EXPECT_EQ(g.face_count, 1u);
    EXPECT_EQ(static_cast<const int32_t*>(g.corner_stack.layers[0].data)[0], ~0);

    TempDir dir;
    std::string path = dir.file("upgraded.jyv");
    ASSERT_TRUE(jyv_save(path.c_str(), file));
    jyv_file_free(file);
    // Saving the version-2 file writes version 3 and adds the empty edge stack.
    EXPECT_EQ(file_bytes(path), file_of(3, true));
    // The version's low byte decides; a version-3 file without its edge stack is short.
    Buffer wide = file_of(0x102, false), missing = file_of(3, false);
    // 0x102 has a low byte of 2, so it is read with the version-2 layout and loads.
    file = jyv_load_memory(wide.data(), wide.size());
    EXPECT_NE(file, nullptr);
    jyv_file_free(file);
    // Read as version 3, the file's face count is taken as the edge layer count, and the remaining
    // bytes run out.
    EXPECT_EQ(jyv_load_memory(missing.data(), missing.size()), nullptr);
}

TEST(JyvLoadSave, EveryPrefixFailsCleanly)
{
    TempDir dir;
    std::string path = dir.file("prefix.jyv");
    Buffer bytes = sample_bytes();
    uint64_t before = c_mem_total();
    // Every strict prefix, including the empty one, must fail both from memory and through a file,
    // and the failure must leave nothing allocated.
    for (size_t n = 0; n < bytes.size(); n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(jyv_load_memory(bytes.data(), n), nullptr);
        file_write(path, bytes.data(), n);
        ASSERT_EQ(jyv_load(path.c_str()), nullptr);
        ASSERT_EQ(c_mem_total(), before);
    }
}

TEST(JyvLoadSave, MalformedInputs)
{
    // n levels of nested meta lists of one entry each, the last one empty.
    auto nested = [](uint32_t levels) {
        Bytes f;
        f.header(3, 1).node(JyvNodeType::meta, 1);
        for (uint32_t i = 0; i < levels; i++)
            f.meta("m", JyvMetaType::meta, i + 1 < levels ? 1 : 0);
        return f.b;
    };
    auto image = [](JyvImageType type, std::initializer_list<uint32_t> resolution,
                    uint32_t components, JyvLayerType layer, size_t data) {
        Bytes f;
        f.header(3, 1).node(JyvNodeType::image, 0).u8(uint32_t(type));
        for (uint32_t r : resolution)
            f.u32(r);
        // data bytes of value 1 follow one layer; whether they suffice depends on the resolution
        // and the components.
        f.u32(1).layer("pixels", components, layer).fill(data, 1);
        return f.b;
    };
    auto geometry_vertices = [](uint32_t count, uint32_t components, JyvLayerType layer,
                                size_t data) {
        Bytes f;
        f.header(3, 1).node(JyvNodeType::geometry, 0);
        f.u32(count).u32(1).layer("vertex", components, layer).fill(data, 0);
        // Zero corners, zero corner layers, zero edge layers, zero faces and zero face layers.
        f.u32(0).u32(0).u32(0).u32(0).u32(0);
        return f.b;
    };
    Bytes second_bad;
    second_bad.header(3, 2).node(JyvNodeType::meta, 1).meta("a", JyvMetaType::binary, 4).fill(4, 9);
    // The first node is valid, so the check at 488 also shows that its records are freed when a
    // later node fails.
    second_bad.node(JyvNodeType(3), 0);
    Bytes huge_meta_length;
    huge_meta_length.header(3, 1).node(JyvNodeType::meta, 1);
    // 0xFFFFFFFF int64 values would be about 32 GB, while only 64 bytes follow.
    huge_meta_length.meta("big", JyvMetaType::int64, 0xFFFFFFFF).fill(64, 0);
    Bytes long_name; // a name length past the end of the file
    // A name length byte of 200 with only 20 bytes left in the file.
    long_name.header(3, 1).node(JyvNodeType::meta, 1).u8(200).fill(20, 'a');

    struct Case {
        const char* name;
        Buffer bytes;
        bool loads;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"wrong magic", Bytes().raw("Jyw", 4).u32(3).u32(0).b, false},
        {"magic only", Bytes().raw("Jyv", 4).b, false},
        {"no node count", Bytes().raw("Jyv", 4).u32(3).b, false},
        {"no nodes", Bytes().header(3, 0).b, true},
        {"huge node count", Bytes().header(3, 0xFFFFFFFF).fill(64, 0).b, false},
        {"second node of type 3", second_bad.b, false},
        {"huge meta count", Bytes().header(3, 1).node(JyvNodeType::meta, 0xFFFFFFFF).b, false},
        {"meta type 6", Bytes().header(3, 1).node(JyvNodeType::meta, 1).meta("t", JyvMetaType(6), 0).b,
         false},
        {"meta length of 32 GB", huge_meta_length.b, false},
        {"name past the end", long_name.b, false},
        {"64 nested levels", nested(JYV_META_DEPTH_MAX), true},
        {"65 nested levels", nested(JYV_META_DEPTH_MAX + 1), false},
        {"huge nested count",
         Bytes().header(3, 1).node(JyvNodeType::meta, 1).meta("m", JyvMetaType::meta, 0x7FFFFFFF).b,
         false},
        {"image type 4", image(JyvImageType(4), {1, 1, 1}, 1, JyvLayerType::uint8, 1), false},
        {"layer type 4", image(JyvImageType::dim1, {1}, 1, JyvLayerType(4), 1), false},
        {"huge layer count",
         Bytes().header(3, 1).node(JyvNodeType::image, 0).u8(1).u32(1).u32(0xFFFFFFFF).b, false},
        {"cube 16 x 16", image(JyvImageType::cube, {16, 16}, 1, JyvLayerType::uint8, 1536), true},
        {"cube 16 x 16 short", image(JyvImageType::cube, {16, 16}, 1, JyvLayerType::uint8, 1535),
         false},
        {"resolution product past 64 bits",
         image(JyvImageType::dim3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 255, JyvLayerType::float64, 8),
         false},
        {"resolution product past 64 bits, no components",
         image(JyvImageType::dim3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0, JyvLayerType::float64, 0),
         true},
        // 2^29 vertices of one double: 2^32 bytes, 0 when counted in 32 bits.
        {"layer size wraps 32 bits", geometry_vertices(1u << 29, 1, JyvLayerType::float64, 8), false},
        {"huge vertex count", geometry_vertices(0xFFFFFFFF, 255, JyvLayerType::float64, 8), false},
    };
    uint64_t before = c_mem_total();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // jyv_file_free is also given the null that a failed load returns.
        JyvFile* file = jyv_load_memory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(file != nullptr, c.loads);
        jyv_file_free(file);
        EXPECT_EQ(c_mem_total(), before);
    }
}

// A meta node of n entries of the type, each without value; nested: each
// a list that holds one such entry.
Buffer empty_meta(uint32_t n, JyvMetaType type, bool nested)
{
    // Each entry takes 6 bytes (empty name, type, zero length); with nested set, each also takes a
    // 6-byte list entry in front of it.
    Bytes f;
    f.header(3, 1).node(JyvNodeType::meta, n);
    for (uint32_t i = 0; i < n; i++) {
        if (nested)
            f.meta("", JyvMetaType::meta, 1);
        f.meta("", type, 0);
    }
    return f.b;
}

// Files made of nothing but records that take a few bytes in the file and
// hundreds in memory. Up to the budget they load, within it; past it they are
// refused as oversized before the records are allocated, so a 9 MB file of
// empty layers no longer takes gigabytes.
TEST(JyvLoadSave, RecordsStayWithinAMultipleOfTheFileSize)
{
    struct Shape {
        const char* name;
        Buffer (*bytes)(uint32_t count);
        // A count whose records stay within the budget (small where each is
        // a block: debug builds scan every live block at each allocation).
        uint32_t loads;
        uint32_t refused; // a count that makes a file of about 9 MB
    };
    const Shape shapes[] = {
        {"empty layers",
         [](uint32_t n) {
             Bytes f;
             // No vertices, corners or edge layers; only the face stack below has layers.
             f.header(3, 1).node(JyvNodeType::geometry, 0).u32(0).u32(0).u32(0).u32(0).u32(0);
             f.u32(0).u32(n);
             // Face count 0 and n face layers of 3 bytes each (empty name, 0 components, type 0).
             // For 3,000,000 layers that is 9 MB.
             return f.fill(3 * uint64_t(n), 0).b;
         },
         75000, 3000000},
        {"one-byte layers of one vertex",
         [](uint32_t n) {
             Bytes f;
             // One vertex and n layers of 4 bytes each (empty name, components, type, one data
             // byte). 2,250,000 × 4 is 9 MB.
             f.header(3, 1).node(JyvNodeType::geometry, 0).u32(1).u32(n);
             for (uint32_t i = 0; i < n; i++)
                 f.layer("", 1, JyvLayerType::uint8).u8(7);
             return f.u32(0).u32(0).u32(0).u32(0).u32(0).b;
         },
         2000, 2250000},
        {"empty meta entries", [](uint32_t n) { return empty_meta(n, JyvMetaType::int64, false); },
         75000, 1500000},
        {"empty texts", [](uint32_t n) { return empty_meta(n, JyvMetaType::text, false); }, 2000,
         1500000},
        {"nested lists of one empty entry",
         [](uint32_t n) { return empty_meta(n, JyvMetaType::int64, true); }, 2000, 750000},
        {"empty nodes",
         [](uint32_t n) {
             Bytes f;
             f.header(3, n);
             for (uint32_t i = 0; i < n; i++)
                 f.node(JyvNodeType::meta, 0);
             return f.b;
         },
         200000, 1800000},
    };
    const uint64_t before = c_mem_total();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Buffer small = shape.bytes(shape.loads);
        // Preset to a failure value, so the check at 561 shows that the call stored none.
        JyvLoadFault fault = JyvLoadFault::unreadable;
        JyvFile* file = jyv_load_memory_report(small.data(), small.size(), &fault);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(fault, JyvLoadFault::none);
        // Memory growth for records is bounded linearly by the file size plus a floor.
        EXPECT_LE(c_mem_total() - before,
                  small.size() * JYV_RECORD_BYTES_PER_FILE_BYTE + JYV_RECORD_BYTES_FLOOR);
        jyv_file_free(file);

        Buffer large = shape.bytes(shape.refused);
        EXPECT_GT(large.size(), 8000000u);
        // Every refused size is 9 MB divided by the per-record bytes (for example, 1,500,000 empty
        // entries × 6 bytes), and each is refused as oversized, with nothing left allocated.
        EXPECT_EQ(jyv_load_memory_report(large.data(), large.size(), &fault), nullptr);
        EXPECT_EQ(fault, JyvLoadFault::oversized);
        EXPECT_EQ(c_mem_total(), before);
        // Cut to a quarter, its records no longer fit its bytes: truncated.
        EXPECT_EQ(jyv_load_memory_report(large.data(), large.size() / 4, &fault), nullptr);
        EXPECT_EQ(fault, JyvLoadFault::unreadable);
    }

    // A real mesh of 2 million vertices in one layer is no record problem.
    Bytes mesh;
    mesh.header(3, 1).node(JyvNodeType::geometry, 1).meta("Aspect", JyvMetaType::float64, 1);
    mesh.values<double>({1.0}).u32(2000000).u32(1).layer("vertex", 3, JyvLayerType::float64);
    // 2,000,000 vertices × 3 doubles = 48,000,000 data bytes in one layer, far larger than the
    // refused files, yet it loads.
    mesh.fill(2000000 * 24, 0).u32(0).u32(0).u32(0).u32(0).u32(0);
    JyvLoadFault fault = JyvLoadFault::unreadable;
    JyvFile* file = jyv_load_memory_report(mesh.b.data(), mesh.b.size(), &fault);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(fault, JyvLoadFault::none);
    jyv_file_free(file);
}

TEST(JyvLoadSave, PathsThatAreNoJyvFile)
{
    TempDir dir;
    std::string empty = dir.file("empty.jyv");
    file_write(empty, nullptr, 0);
    // A directory, a missing name, an empty file and a device: each must fail without printing
    // anything.
    const std::string paths[] = {dir.path, dir.file("missing.jyv"), empty, "/dev/null"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        testing::internal::CaptureStdout();
        EXPECT_EQ(jyv_load(p.c_str()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // failures print nothing
    }
}

TEST(JyvLoadSave, DamagedBytesNeverCrashOrLeak)
{
    // Every byte of the sample replaced by a few telling values, then random
    // bytes behind a valid header: whatever loads is released again.
    Buffer bytes = sample_bytes();
    uint64_t before = c_mem_total();
    for (size_t i = 0; i < bytes.size(); i++)
        for (uint8_t v : {0x00, 0x01, 0x07, 0x80, 0xFF}) {
            Buffer damaged = bytes;
            damaged[i] = v;
            jyv_file_free(jyv_load_memory(damaged.data(), damaged.size()));
        }
    uint32_t state = 12345;
    for (int round = 0; round < 2000; round++) {
        // A valid header claiming 1 to 4 nodes, then 64 to 263 pseudo-random bytes.
        Buffer noise = Bytes().header(3, 1 + round % 4).b;
        for (int i = 0; i < 64 + round % 200; i++) {
            // A linear congruential generator with a fixed seed, so every run sees the same bytes.
            state = state * 1664525u + 1013904223u;
            // Mostly small bytes, so counts stay small and the walk goes deep.
            noise.push_back(uint8_t((state >> 24) & ((state & 0x100) ? 0xFF : 0x07)));
        }
        jyv_file_free(jyv_load_memory(noise.data(), noise.size()));
    }
    EXPECT_EQ(c_mem_total(), before);
}

TEST(JyvLoadSave, TextAlwaysEndsInZero)
{
    Bytes f;
    f.header(3, 1).node(JyvNodeType::meta, 1).meta("t", JyvMetaType::text, 2).raw("ab", 2);
    JyvFile* file = jyv_load_memory(f.b.data(), f.b.size());
    ASSERT_NE(file, nullptr);
    // A text of length 2 with no zero in the file keeps one character and ends in zero.
    EXPECT_STREQ(static_cast<const char*>(file->nodes[0].meta[0].value), "a");
    jyv_file_free(file);
}

TEST(JyvLoadSave, MetaFind)
{
    int64_t a = 1, c = 3;
    double b = 2;
    JyvMeta deep[1] = {{"size", JyvMetaType::int64, 1, &c}};
    JyvMeta list[3] = {{"size", JyvMetaType::float64, 1, &b},
                       {"group", JyvMetaType::meta, 1, deep},
                       {"size", JyvMetaType::int64, 1, &a}};
    uint32_t length = 0;
    // The nested entry comes before the later top-level one.
    EXPECT_EQ(jyv_meta_find(list, 3, "size", JyvMetaType::int64, &length), &c);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(jyv_meta_find(list, 3, "size", JyvMetaType::float64, nullptr), &b);
    EXPECT_EQ(jyv_meta_find(list, 3, "group", JyvMetaType::meta, nullptr), deep);
    // A match needs the whole name and the type; a prefix or another type finds nothing.
    EXPECT_EQ(jyv_meta_find(list, 3, "siz", JyvMetaType::int64, nullptr), nullptr);
    EXPECT_EQ(jyv_meta_find(list, 3, "size", JyvMetaType::text, nullptr), nullptr);
    // A null list with a count of 0, and a null length pointer, are both accepted.
    EXPECT_EQ(jyv_meta_find(nullptr, 0, "size", JyvMetaType::int64, nullptr), nullptr);
}

TEST(JyvLoadSave, FailedSaveReportsFalse)
{
    TempDir dir;
    Buffer bytes = sample_bytes();
    JyvFile* file = jyv_load_memory(bytes.data(), bytes.size());
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(jyv_save(dir.file("missing/sub/out.jyv").c_str(), file));
    EXPECT_FALSE(jyv_save(dir.path.c_str(), file)); // a directory
    // Only attempted where /dev/full exists and can be opened for writing.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(jyv_save("/dev/full", file)); // every write fails with a full disk
    }

    // Records the reader could not read back are not written at all.
    std::string path = dir.file("refused.jyv");
    JyvLayerType kept = file->nodes[1].geometry.vertex_stack.layers[1].type;
    // An invalid layer type put into the loaded records must make the save fail.
    file->nodes[1].geometry.vertex_stack.layers[1].type = JyvLayerType(4);
    EXPECT_FALSE(jyv_save(path.c_str(), file));
    file->nodes[1].geometry.vertex_stack.layers[1].type = kept;
    JyvNodeType kept_node = file->nodes[0].type;
    file->nodes[0].type = JyvNodeType(3);
    EXPECT_FALSE(jyv_save(path.c_str(), file));
    file->nodes[0].type = kept_node;
    // Neither refused save left a file at the target.
    EXPECT_FALSE(std::filesystem::exists(path));
    jyv_file_free(file);

    // One level deeper than the reader takes.
    std::vector<JyvMeta> chain(JYV_META_DEPTH_MAX + 1);
    for (size_t i = 0; i < chain.size(); i++)
        chain[i] = {"m", JyvMetaType::meta, i + 1 < chain.size() ? 1u : 0u,
                    i + 1 < chain.size() ? &chain[i + 1] : nullptr};
    JyvNode node = {};
    node.meta_count = 1;
    node.meta = chain.data();
    JyvFile deep = {3, 1, &node};
    EXPECT_FALSE(jyv_save(path.c_str(), &deep));
    // Starting one element further in drops one level, which the writer accepts and the reader
    // loads back.
    node.meta = &chain[1];
    EXPECT_TRUE(jyv_save(path.c_str(), &deep));
    JyvFile* back = jyv_load(path.c_str());
    EXPECT_NE(back, nullptr);
    jyv_file_free(back);
}

TEST(JyvLoadSave, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    std::string path = dir.file("kept.jyv");
    Buffer bytes = sample_bytes();
    file_write(path, bytes.data(), bytes.size());
    // Set so the check at 733 can show that a replacing save keeps the old file's permissions.
    chmod(path.c_str(), 0600);

    std::vector<uint8_t> big(1 << 20, 5);
    JyvLayer layer = {"data", 1, JyvLayerType::uint8, big.data()};
    JyvNode node = {};
    node.type = JyvNodeType::image;
    // A 1D image whose single resolution is the layer's 1 MiB of uint8 values.
    node.image = {JyvImageType::dim1, {uint32_t(big.size()), 1, 1}, {1, &layer}};
    JyvFile file = {3, 1, &node};

    // A file size limit makes the writes fail part way, like a full disk.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    // A 4096-byte limit makes writing the 1 MiB layer fail part way.
    limit.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of killing the
    // process.
    sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool saved = jyv_save(path.c_str(), &file);
    // The limit and handler are restored before any expectation, so a failing check cannot leave
    // them in place.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(file_bytes(path), bytes);
    // Exactly one entry remains: the old file, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);

    // A good write replaces the file and keeps its permissions.
    ASSERT_TRUE(jyv_save(path.c_str(), &file));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Header 12, node type and meta count 5, image type 1, one resolution 4, layer count 4, name
    // byte plus "data" 5, components and type 2, then the 1,048,576 data bytes.
    EXPECT_EQ(uint64_t(st.st_size), 12 + 5 + 1 + 4 + 4 + 5 + 2 + big.size());
}

} // namespace
