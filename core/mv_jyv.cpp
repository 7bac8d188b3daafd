// The unwrap input dump: with VALIDATE on, mv_unwrap first writes what it was
// given (geometry, hard-edge input and every setting) to debug_file.jyv in
// the working directory, so a failing run can be replayed by loading that
// file as a mesh. The dump replaces the file in one step, as a saved result
// does (c_file_replace_open), but never through a symbolic link: a link
// planted under the name is refused with a message, and so is anything that
// is no regular file (a FIFO would block the run, a device take the bytes).
// Loading the dump does not turn VALIDATE on again. One geometry node:
//   meta      one entry per setting, named by its display name
//   vertex    "vertex"        3 x float64 per vertex
//   corner    "reference"     1 x int32 per reference (last of a polygon complemented)
//             "normals"       3 x float64/float32 per reference   (normals input)
//   edge      "edge"          1 x uint8 per reference              (hard-edge flags)
//   face      "smooth_group"  1 x int32 per polygon                (smoothing groups)
#include "mv_internal.h"
#include "mv_api.h"

#include "assetfile/jyv.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kDumpPath = "debug_file.jyv";

void layer_set(JyvLayer& layer, const char* name, uint8_t components, JyvLayerType type,
               const void* data)
{
    memset(layer.name, 0, sizeof(layer.name));
    strncpy(layer.name, name, sizeof(layer.name) - 1);
    layer.components = components;
    layer.type = type;
    // The writer only reads the data.
    layer.data = const_cast<void*>(data);
}

// One normal per reference, gathered from the caller's table as it is stored
// (three doubles or three floats). An index that names no normal of the
// table gives a zero normal rather than a read outside it.
void* normals_gather(uint32_t ref_count, const MvEdgeInput& input, bool doubles)
{
    uint32_t size = doubles ? 3 * sizeof(double) : 3 * sizeof(float);
    CScratch<uint8_t> out((uint64_t)ref_count * size, uint8_t{0});
    const int32_t* index = static_cast<const int32_t*>(input.data);
    const uint8_t* table = static_cast<const uint8_t*>(input.normals);
    for (uint32_t r = 0; r < ref_count; r++) {
        int32_t i = index[r];
        if (table == nullptr || i < 0 || (uint32_t)i >= input.normal_count)
            continue;
        memcpy(&out[(uint64_t)r * size], table + (uint64_t)i * input.normal_stride, size);
    }
    return out.release();
}

} // namespace

void mv_input_dump(const int32_t* refs, uint32_t ref_count, const double* vertices,
                   uint32_t vertex_count, const MvEdgeInput* edges, const MvSetting* settings)
{
    if (settings == nullptr || (ref_count > 0 && refs == nullptr) ||
        (vertex_count > 0 && vertices == nullptr))
        return;
    uint32_t setting_count = 0;
    c_mem_free(mv_settings_create(nullptr, &setting_count), __FILE__, __LINE__);

    // Meta entries: values copied into a side array; a vector points at the
    // setting's own three doubles.
    CScratch<JyvMeta> meta(setting_count);
    CScratch<int64_t> values(setting_count, int64_t{0});
    uint32_t meta_count = 0;
    for (uint32_t i = 0; i < setting_count; i++) {
        const MvSetting& s = settings[i];
        JyvMeta& m = meta[meta_count];
        memset(m.name, 0, sizeof(m.name));
        if (s.display_name != nullptr)
            strncpy(m.name, s.display_name, sizeof(m.name) - 1);
        m.array_length = 1;
        m.value = &values[meta_count];
        switch (s.type) {
        case MvSettingType::boolean:
            m.type = JyvMetaType::int64;
            values[meta_count] = s.value.boolean != 0 ? 1 : 0;
            break;
        case MvSettingType::integer:
            m.type = JyvMetaType::int64;
            values[meta_count] = (int64_t)(int32_t)s.value.integer;
            break;
        case MvSettingType::real:
            m.type = JyvMetaType::float64;
            memcpy(&values[meta_count], &s.value.real, sizeof(double));
            break;
        case MvSettingType::vec3:
            m.type = JyvMetaType::float64;
            m.array_length = 3;
            m.value = const_cast<double*>(s.value.vec3);
            break;
        default: // a type the table does not have: nothing to write
            continue;
        }
        meta_count++;
    }

    CScratch<double> vertex_copy(3 * (uint64_t)vertex_count);
    if (vertex_count > 0)
        memcpy(vertex_copy.get(), vertices, 3 * (uint64_t)vertex_count * sizeof(double));

    uint32_t face_count = 0;
    for (uint32_t r = 0; r < ref_count; r++)
        if (refs[r] < 0)
            face_count++;

    JyvLayer vertex_layer, corner_layers[2], edge_layer, face_layer;
    layer_set(vertex_layer, "vertex", 3, JyvLayerType::float64, vertex_copy.get());
    layer_set(corner_layers[0], "reference", 1, JyvLayerType::int32, refs);
    uint32_t corner_layer_count = 1;
    bool has_edge = false, has_face = false;
    void* gathered = nullptr;
    if (edges != nullptr && edges->data != nullptr) {
        switch (edges->kind) {
        case MvEdgeInputKind::hard_flags:
            layer_set(edge_layer, "edge", 1, JyvLayerType::uint8, edges->data);
            has_edge = true;
            break;
        case MvEdgeInputKind::smoothing_groups:
            layer_set(face_layer, "smooth_group", 1, JyvLayerType::int32, edges->data);
            has_face = true;
            break;
        case MvEdgeInputKind::normals: {
            bool doubles = edges->normal_type == 1;
            gathered = normals_gather(ref_count, *edges, doubles);
            layer_set(corner_layers[1], "normals", 3,
                      doubles ? JyvLayerType::float64 : JyvLayerType::float32, gathered);
            corner_layer_count = 2;
            break;
        }
        default:
            break;
        }
    }

    JyvNode node;
    memset(&node, 0, sizeof(node));
    node.type = JyvNodeType::geometry;
    node.meta_count = meta_count;
    node.meta = meta_count > 0 ? meta.get() : nullptr;
    JyvGeometry& g = node.geometry;
    g.vertex_count = vertex_count;
    g.vertex_stack = {1, &vertex_layer};
    g.edge_corner_count = ref_count;
    g.corner_stack = {corner_layer_count, corner_layers};
    g.edge_stack = has_edge ? JyvLayerStack{1, &edge_layer} : JyvLayerStack{0, nullptr};
    g.face_count = face_count;
    g.face_stack = has_face ? JyvLayerStack{1, &face_layer} : JyvLayerStack{0, nullptr};

    // A dump that cannot be written is no reason to stop the run.
    JyvFile file{(uint8_t)JYV_VERSION, 1, &node};
    CFileReplace target;
    CFileRefusal refusal = c_file_replace_open(&target, kDumpPath, false);
    if (refusal != CFileRefusal::none) {
        printf("Validate: %s not written: %s.\n", kDumpPath, c_file_refusal_text(refusal));
    } else {
        FILE* stream = c_file_replace_stream(&target);
        if (!c_file_replace_close(&target, stream != nullptr && jyv_save_stream(stream, &file)))
            printf("Validate: %s not written: the write failed.\n", kDumpPath);
    }

    c_mem_free(gathered, __FILE__, __LINE__);
}
