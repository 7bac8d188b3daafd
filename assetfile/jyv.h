// Jyv, a little-endian binary container for 3D assets: a list of nodes, each
// with named meta data and, for geometry and image nodes, stacks of named
// data layers. The records below are the file in memory; every block they
// point to comes from the tracking allocator and is owned by its parent, so
// jyv_file_free releases a whole loaded tree.
//
// Records built by hand (the debug dump, the mesh saver's extra UV layer)
// may hold null arrays for empty lists; the release functions free any array
// that is not null and the elements its count names.
#ifndef JYV_H
#define JYV_H

#include <cstdint>
#include <cstdio>

// Node, layer and meta type codes are stored in the file; their values are fixed.
enum class JyvNodeType : uint32_t { meta = 0, geometry = 1, image = 2 };
enum class JyvLayerType : uint32_t { uint8 = 0, int32 = 1, float32 = 2, float64 = 3 };
// int64 and float64 take 8 bytes per element, node (a node index) 4, text and
// binary 1; a meta entry's value is a nested list of array-length entries.
enum class JyvMetaType : uint32_t { int64 = 0, float64 = 1, node = 2, text = 3, binary = 4, meta = 5 };
// A cube image has six faces of resolution[0] x resolution[1]; the others
// are the number of dimensions the resolution uses.
enum class JyvImageType : uint32_t { cube = 0, dim1 = 1, dim2 = 2, dim3 = 3 };

constexpr uint32_t JYV_NODE_TYPE_COUNT = 3;
constexpr uint32_t JYV_LAYER_TYPE_COUNT = 4;
constexpr uint32_t JYV_META_TYPE_COUNT = 6;
constexpr uint32_t JYV_IMAGE_TYPE_COUNT = 4;
constexpr uint32_t JYV_NAME_SIZE = 256; // 255 significant characters and a terminator
constexpr uint32_t JYV_VERSION = 3;     // the version the writer writes
// Meta lists nest at most this many levels below a node's list. Reading,
// finding, saving and releasing recurse once per level, so the cap keeps
// the stack small on worker threads; a deeper file is refused and a deeper
// record is not written.
constexpr uint32_t JYV_META_DEPTH_MAX = 64;

struct JyvLayer {
    char name[JYV_NAME_SIZE];
    uint8_t components; // values per item
    JyvLayerType type;
    void* data; // item count x components values of type
};

struct JyvLayerStack {
    uint32_t layer_count;
    JyvLayer* layers;
};

struct JyvMeta {
    char name[JYV_NAME_SIZE];
    JyvMetaType type;
    uint32_t array_length; // elements; a text's length counts its terminating zero
    // array_length elements of the type; for JyvMetaType::meta a JyvMeta array.
    // A loaded text is always zero-terminated, even an empty one.
    void* value;
};

struct JyvGeometry {
    uint32_t vertex_count;
    JyvLayerStack vertex_stack; // one item per vertex
    uint32_t edge_corner_count;
    JyvLayerStack corner_stack; // one item per corner
    JyvLayerStack edge_stack;   // one item per corner, empty in a version-2 file
    uint32_t face_count;
    JyvLayerStack face_stack; // one item per face
};

struct JyvImage {
    JyvImageType image_type;
    uint32_t resolution[3]; // the values the image type does not use are 1
    // One item per pixel: the product of the resolutions, times 6 for a cube.
    JyvLayerStack image_stack;
};

struct JyvNode {
    JyvNodeType type;
    uint32_t meta_count;
    JyvMeta* meta;
    union { // by type; a meta-only node uses neither
        JyvGeometry geometry;
        JyvImage image;
    };
};

struct JyvFile {
    uint8_t version; // the low byte of the file's version field
    uint32_t node_count;
    JyvNode* nodes;
};

// What the records of a loaded file may take beyond the bytes they copy:
// JYV_RECORD_BYTES_PER_FILE_BYTE for each byte of the file and
// JYV_RECORD_BYTES_FLOOR more. A node, layer or meta entry takes a few bytes
// in a file but a record of hundreds in memory (a name of JYV_NAME_SIZE, and
// every block the tracking allocator's guard), so a file of empty layers or
// meta entries would otherwise grow about a hundredfold when loaded. Real
// files hold data behind their records and stay far below the limit.
constexpr uint64_t JYV_RECORD_BYTES_PER_FILE_BYTE = 8;
constexpr uint64_t JYV_RECORD_BYTES_FLOOR = uint64_t(64) << 20;

// The reader's view of the file's bytes. depth is the nesting level of the
// meta list being read; record_bytes_left is what records may still take
// (see above), and over_budget is set when a read failed for that.
struct JyvStream {
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
    uint32_t depth;
    uint64_t record_bytes_left = UINT64_MAX;
    bool over_budget = false;
};

// Why jyv_load_report gave no file.
enum class JyvLoadFault : uint8_t {
    none = 0,
    unreadable = 1, // no regular file, or not a valid Jyv file
    oversized = 2,  // its records would take more memory than its size allows (see above)
};

// Reads a whole Jyv file. Prints nothing: null means the file cannot be read
// or is not a valid Jyv file, and then nothing stays allocated.
JyvFile* jyv_load(const char* path);
// The same; after a failure *fault (when not null) says why, else it is none.
JyvFile* jyv_load_report(const char* path, JyvLoadFault* fault);
// The same from bytes in memory (the fuzzer's entry).
JyvFile* jyv_load_memory(const uint8_t* data, uint64_t size);
JyvFile* jyv_load_memory_report(const uint8_t* data, uint64_t size, JyvLoadFault* fault);
// Writes version 3 beside path and renames it into place, so a failed write
// leaves an earlier file untouched. False when the record cannot be written
// as a readable file (unknown type codes, a null array for a non-empty list,
// meta nested deeper than JYV_META_DEPTH_MAX) or the file cannot be written.
bool jyv_save(const char* path, const JyvFile* file);
// Writes the whole file (version 3) to an open stream and flushes it. False
// when the record cannot be written as a readable file (as jyv_save) or a
// write fails; the stream stays open.
bool jyv_save_stream(FILE* stream, const JyvFile* file);
void jyv_file_free(JyvFile* file);

// The value of the first entry of that name and type, searching the nested
// list of a non-matching meta entry depth first before going on; null when
// none matches. out_array_length (may be null) receives the entry's length.
const void* jyv_meta_find(const JyvMeta* list, uint32_t count, const char* name, JyvMetaType type,
                          uint32_t* out_array_length);

// The reader's steps. Each checks the bytes left before it allocates; on
// failure the records hold only what the release functions can free.
// Reads exactly byte_count bytes; unless silent, a short read prints
// "JYV Error: File %s unexpectedly ended\n".
bool jyv_read(JyvStream* stream, void* buffer, uint64_t byte_count, const char* path, bool silent);
// Reads *count entries into a new list at *out_list; *count is the number of
// entries the list holds for release, also after a failure.
bool jyv_meta_load(JyvStream* stream, const char* path, JyvMeta** out_list, uint32_t* count,
                   bool silent);
bool jyv_layer_stack_load(JyvStream* stream, JyvLayerStack* stack, uint64_t item_count);

// The writer's steps; write errors are collected by the stream's error flag.
void jyv_meta_save(FILE* stream, const JyvMeta* list, uint32_t count);
void jyv_layer_stack_save(FILE* stream, const JyvLayerStack* stack, uint64_t item_count);

// Release functions: each frees what the record owns, not the record itself.
void jyv_meta_free(JyvMeta* entry);
void jyv_layer_stack_free(JyvLayerStack* stack);
void jyv_node_free(JyvNode* node);

#endif
