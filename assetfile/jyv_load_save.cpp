// Jyv asset files: the reader, the writer and the release functions.
//
// The reader takes the whole file into memory (a regular file only, so a
// directory or a pipe fails at once) and walks it with a bounds check
// before every read. Every count is compared, in 64 bits, with the
// bytes left before anything is allocated for it, so a forged count fails
// as a truncated file instead of asking the allocator for gigabytes. Every
// array is attached to its parent, zero-filled and fully counted the moment
// it is allocated: whatever point a read fails at, the tree releases cleanly
// with jyv_file_free.
//
// Records cost far more in memory than in the file (a layer takes 3 bytes
// there and 272 here, plus the allocator's guard per block), so every block
// of records is charged, before it is allocated, against a budget of a fixed
// multiple of the file's size: a file of millions of empty layers or meta
// entries is refused instead of taking gigabytes.
//
// The writer writes to a file beside the target and renames it into place,
// so a full disk or a failed write never replaces a good file with half of
// a new one.
#include "assetfile/jyv.h"

#include "base/c_base.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Values and layer data are copied between file and memory as they are.
static_assert(std::endian::native == std::endian::little, "Jyv data is little-endian");

namespace {

constexpr uint32_t kMagic = 'J' | ('y' << 8) | ('v' << 16); // "Jyv" and a zero byte

// Bytes per element of each meta type; a nested list has no fixed size.
constexpr uint8_t kMetaTypeSize[] = {8, 8, 4, 1, 1, 0};
static_assert(sizeof(kMetaTypeSize) == JYV_META_TYPE_COUNT);
constexpr uint8_t kLayerTypeSize[] = {1, 4, 4, 8};
static_assert(sizeof(kLayerTypeSize) == JYV_LAYER_TYPE_COUNT);

// The fewest bytes each record takes in a file, to bound a count by the
// bytes left: node type and meta count; name length, type and array length;
// name length, components and type.
constexpr uint64_t kNodeBytesMin = 1 + 4;
constexpr uint64_t kMetaBytesMin = 1 + 1 + 4;
constexpr uint64_t kLayerBytesMin = 1 + 1 + 1;

// What one block costs beyond its bytes: the tracking allocator's guard of
// 256 bytes and its own and the system's bookkeeping, rounded up.
constexpr uint64_t kBlockCost = 320;

uint64_t bytes_left(const JyvStream* stream) { return stream->size - stream->position; }

// A count of records that cannot fit in the bytes left means the file ended early.
bool count_fits(JyvStream* stream, uint64_t count, uint64_t bytes_min, const char* path,
                bool silent)
{
    if (count <= bytes_left(stream) / bytes_min)
        return true;
    if (!silent)
        printf("JYV Error: File %s unexpectedly ended\n", path != nullptr ? path : "");
    return false;
}

// Charges a block of count records of record_size bytes against the
// stream's budget; false, with the stream marked, when it would overrun it.
// count is below 2^32 and record_size below 2^10: the product fits.
bool records_charge(JyvStream* stream, uint64_t count, uint64_t record_size)
{
    uint64_t cost = count * record_size + kBlockCost;
    if (cost > stream->record_bytes_left) {
        stream->over_budget = true;
        return false;
    }
    stream->record_bytes_left -= cost;
    return true;
}

bool read_u8(JyvStream* stream, uint8_t* out) { return jyv_read(stream, out, 1, nullptr, true); }

bool read_u32(JyvStream* stream, uint32_t* out)
{
    uint8_t b[4];
    if (!jyv_read(stream, b, 4, nullptr, true))
        return false;
    *out = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

// A name is its length byte and that many characters; stored zero-terminated.
bool read_name(JyvStream* stream, char* name)
{
    uint8_t length = 0;
    if (!read_u8(stream, &length) || !jyv_read(stream, name, length, nullptr, true))
        return false;
    name[length] = 0;
    return true;
}

template <typename T>
T* alloc_zeroed(uint64_t count, uint32_t line)
{
    T* block = static_cast<T*>(c_mem_malloc(count * sizeof(T), __FILE__, line));
    memset(static_cast<void*>(block), 0, count * sizeof(T));
    return block;
}

// Products of three 32-bit resolutions and 6 do not fit in 64 bits; a count
// that saturates is refused by any layer that holds data for it.
uint64_t image_item_count(const JyvImage* image)
{
    uint64_t items = image->image_type == JyvImageType::cube ? 6 : 1;
    for (uint32_t r : image->resolution)
        if (__builtin_mul_overflow(items, uint64_t(r), &items))
            return UINT64_MAX;
    return items;
}

// Bytes of item_count items of a layer; false when that does not fit in 64 bits.
bool layer_bytes(const JyvLayer* layer, uint64_t item_count, uint64_t* out)
{
    uint64_t item_size = uint64_t(layer->components) * kLayerTypeSize[uint32_t(layer->type)];
    return !__builtin_mul_overflow(item_count, item_size, out);
}

void write_bytes(FILE* stream, const void* data, uint64_t size)
{
    if (size != 0)
        fwrite(data, 1, size, stream);
}

void write_u8(FILE* stream, uint8_t value) { fputc(value, stream); }

void write_u32(FILE* stream, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    write_bytes(stream, b, 4);
}

void write_name(FILE* stream, const char* name)
{
    uint8_t length = uint8_t(strnlen(name, JYV_NAME_SIZE - 1));
    write_u8(stream, length);
    write_bytes(stream, name, length);
}

// The writer checks the whole record before it creates a file, so it never
// writes a file the reader would refuse or reads past an array it was given.
bool meta_list_writable(const JyvMeta* list, uint32_t count, uint32_t depth)
{
    if (count != 0 && list == nullptr)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const JyvMeta* m = &list[i];
        uint32_t type = uint32_t(m->type);
        if (type >= JYV_META_TYPE_COUNT || (m->array_length != 0 && m->value == nullptr))
            return false;
        if (m->type == JyvMetaType::meta &&
            (depth >= JYV_META_DEPTH_MAX ||
             !meta_list_writable(static_cast<const JyvMeta*>(m->value), m->array_length,
                                 depth + 1)))
            return false;
    }
    return true;
}

bool stack_writable(const JyvLayerStack* stack, uint64_t item_count)
{
    if (stack->layer_count != 0 && stack->layers == nullptr)
        return false;
    for (uint32_t i = 0; i < stack->layer_count; i++) {
        const JyvLayer* layer = &stack->layers[i];
        uint64_t bytes = 0;
        if (uint32_t(layer->type) >= JYV_LAYER_TYPE_COUNT || !layer_bytes(layer, item_count, &bytes) ||
            (bytes != 0 && layer->data == nullptr))
            return false;
    }
    return true;
}

bool file_writable(const JyvFile* file)
{
    if (file->node_count != 0 && file->nodes == nullptr)
        return false;
    for (uint32_t i = 0; i < file->node_count; i++) {
        const JyvNode* node = &file->nodes[i];
        if (!meta_list_writable(node->meta, node->meta_count, 0))
            return false;
        if (node->type == JyvNodeType::geometry) {
            const JyvGeometry* g = &node->geometry;
            if (!stack_writable(&g->vertex_stack, g->vertex_count) ||
                !stack_writable(&g->corner_stack, g->edge_corner_count) ||
                !stack_writable(&g->edge_stack, g->edge_corner_count) ||
                !stack_writable(&g->face_stack, g->face_count))
                return false;
        } else if (node->type == JyvNodeType::image) {
            if (uint32_t(node->image.image_type) >= JYV_IMAGE_TYPE_COUNT ||
                !stack_writable(&node->image.image_stack, image_item_count(&node->image)))
                return false;
        } else if (node->type != JyvNodeType::meta) {
            return false;
        }
    }
    return true;
}

void write_file(FILE* stream, const JyvFile* file)
{
    write_u32(stream, kMagic);
    write_u32(stream, JYV_VERSION);
    write_u32(stream, file->node_count);
    for (uint32_t i = 0; i < file->node_count; i++) {
        const JyvNode* node = &file->nodes[i];
        write_u8(stream, uint8_t(node->type));
        write_u32(stream, node->meta_count);
        jyv_meta_save(stream, node->meta, node->meta_count);
        if (node->type == JyvNodeType::geometry) {
            const JyvGeometry* g = &node->geometry;
            write_u32(stream, g->vertex_count);
            jyv_layer_stack_save(stream, &g->vertex_stack, g->vertex_count);
            write_u32(stream, g->edge_corner_count);
            jyv_layer_stack_save(stream, &g->corner_stack, g->edge_corner_count);
            jyv_layer_stack_save(stream, &g->edge_stack, g->edge_corner_count);
            write_u32(stream, g->face_count);
            jyv_layer_stack_save(stream, &g->face_stack, g->face_count);
        } else if (node->type == JyvNodeType::image) {
            const JyvImage* image = &node->image;
            write_u8(stream, uint8_t(image->image_type));
            uint32_t dimensions =
                image->image_type == JyvImageType::cube ? 2 : uint32_t(image->image_type);
            for (uint32_t d = 0; d < dimensions; d++)
                write_u32(stream, image->resolution[d]);
            jyv_layer_stack_save(stream, &image->image_stack, image_item_count(image));
        }
    }
}

// Flushes and closes; false when any write or the close failed.
bool finish_file(FILE* stream)
{
    bool ok = fflush(stream) == 0 && ferror(stream) == 0;
    return fclose(stream) == 0 && ok;
}

bool write_in_place(const char* path, const JyvFile* file)
{
    FILE* stream = fopen(path, "wb");
    if (stream == nullptr)
        return false;
    write_file(stream, file);
    return finish_file(stream);
}

// Writes a new file beside path and renames it over path. Returns false
// with nothing left behind when the new file cannot be written; *created
// tells whether a file beside path could be made at all.
bool write_beside(const char* path, const JyvFile* file, const struct stat* old, bool* created)
{
    static uint32_t serial = 0;
    uint64_t length = strlen(path) + 48;
    CScratch<char> temp(length);
    int fd = -1;
    for (uint32_t attempt = 0; attempt < 16 && fd < 0; attempt++) {
        snprintf(temp.get(), length, "%s.%ld.%u.tmp", path, long(getpid()),
                 __atomic_fetch_add(&serial, 1, __ATOMIC_RELAXED));
        fd = open(temp.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    *created = fd >= 0;
    if (fd < 0)
        return false;
    // A replaced file keeps its permissions.
    if (old != nullptr)
        (void)fchmod(fd, old->st_mode & 07777);
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(temp.get());
        return false;
    }
    write_file(stream, file);
    if (!finish_file(stream) || rename(temp.get(), path) != 0) {
        unlink(temp.get());
        return false;
    }
    return true;
}

bool find_in(const JyvMeta* list, uint32_t count, const char* name, JyvMetaType type,
             uint32_t depth, const JyvMeta** out)
{
    if (list == nullptr)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const JyvMeta* m = &list[i];
        if (m->type == type && strncmp(m->name, name, JYV_NAME_SIZE) == 0) {
            *out = m;
            return true;
        }
        if (m->type == JyvMetaType::meta && depth < JYV_META_DEPTH_MAX &&
            find_in(static_cast<const JyvMeta*>(m->value), m->array_length, name, type, depth + 1,
                    out))
            return true;
    }
    return false;
}

} // namespace

bool jyv_read(JyvStream* stream, void* buffer, uint64_t byte_count, const char* path, bool silent)
{
    if (byte_count > bytes_left(stream)) {
        stream->position = stream->size;
        if (!silent)
            printf("JYV Error: File %s unexpectedly ended\n", path != nullptr ? path : "");
        return false;
    }
    if (byte_count != 0)
        memcpy(buffer, stream->data + stream->position, byte_count);
    stream->position += byte_count;
    return true;
}

bool jyv_meta_load(JyvStream* stream, const char* path, JyvMeta** out_list, uint32_t* count,
                   bool silent)
{
    uint32_t n = *count;
    *count = 0;
    *out_list = nullptr;
    if (n == 0)
        return true;
    if (!count_fits(stream, n, kMetaBytesMin, path, silent) ||
        !records_charge(stream, n, sizeof(JyvMeta)))
        return false;
    JyvMeta* list = alloc_zeroed<JyvMeta>(n, __LINE__);
    *out_list = list;
    *count = n;
    for (uint32_t i = 0; i < n; i++) {
        JyvMeta* m = &list[i];
        uint8_t type = 0;
        uint32_t length = 0;
        if (!read_name(stream, m->name) || !read_u8(stream, &type) || !read_u32(stream, &length))
            return false;
        if (type >= JYV_META_TYPE_COUNT) {
            if (!silent)
                printf("JYV Error: File %s has meta data of type %u. There is only %u types of "
                       "meta data\n",
                       path != nullptr ? path : "", uint32_t(type), JYV_META_TYPE_COUNT);
            return false;
        }
        m->type = JyvMetaType(type);
        if (m->type == JyvMetaType::meta) {
            if (stream->depth >= JYV_META_DEPTH_MAX)
                return false;
            JyvMeta* nested = nullptr;
            uint32_t nested_count = length;
            stream->depth++;
            bool ok = jyv_meta_load(stream, path, &nested, &nested_count, silent);
            stream->depth--;
            m->value = nested;
            m->array_length = nested_count;
            if (!ok)
                return false;
            continue;
        }
        uint64_t bytes = uint64_t(length) * kMetaTypeSize[type];
        if (!count_fits(stream, bytes, 1, path, silent))
            return false;
        // An empty text still gets its terminator, so a loaded text is
        // always a valid string; other empty values stay null.
        bool text = m->type == JyvMetaType::text;
        if ((bytes != 0 || text) && !records_charge(stream, 0, 0))
            return false;
        if (bytes != 0 || text)
            m->value = c_mem_malloc(bytes != 0 ? bytes : 1, __FILE__, __LINE__);
        m->array_length = length;
        if (!jyv_read(stream, m->value, bytes, path, silent))
            return false;
        if (text)
            static_cast<char*>(m->value)[bytes != 0 ? bytes - 1 : 0] = 0;
    }
    return true;
}

bool jyv_layer_stack_load(JyvStream* stream, JyvLayerStack* stack, uint64_t item_count)
{
    stack->layer_count = 0;
    stack->layers = nullptr;
    uint32_t n = 0;
    if (!read_u32(stream, &n))
        return false;
    if (n == 0)
        return true;
    if (!count_fits(stream, n, kLayerBytesMin, nullptr, true) ||
        !records_charge(stream, n, sizeof(JyvLayer)))
        return false;
    stack->layers = alloc_zeroed<JyvLayer>(n, __LINE__);
    stack->layer_count = n;
    for (uint32_t i = 0; i < n; i++) {
        JyvLayer* layer = &stack->layers[i];
        uint8_t type = 0;
        if (!read_name(stream, layer->name) || !read_u8(stream, &layer->components) ||
            !read_u8(stream, &type) || type >= JYV_LAYER_TYPE_COUNT)
            return false;
        layer->type = JyvLayerType(type);
        uint64_t bytes = 0;
        if (!layer_bytes(layer, item_count, &bytes) || !count_fits(stream, bytes, 1, nullptr, true) ||
            (bytes != 0 && !records_charge(stream, 0, 0)))
            return false;
        if (bytes != 0)
            layer->data = c_mem_malloc(bytes, __FILE__, __LINE__);
        if (!jyv_read(stream, layer->data, bytes, nullptr, true))
            return false;
    }
    return true;
}

JyvFile* jyv_load_memory(const uint8_t* data, uint64_t size)
{
    return jyv_load_memory_report(data, size, nullptr);
}

JyvFile* jyv_load_memory_report(const uint8_t* data, uint64_t size, JyvLoadFault* fault)
{
    if (fault != nullptr)
        *fault = JyvLoadFault::unreadable;
    JyvStream stream = {data, data != nullptr ? size : 0, 0, 0};
    if (stream.size < (UINT64_MAX - JYV_RECORD_BYTES_FLOOR) / JYV_RECORD_BYTES_PER_FILE_BYTE)
        stream.record_bytes_left =
            stream.size * JYV_RECORD_BYTES_PER_FILE_BYTE + JYV_RECORD_BYTES_FLOOR;
    uint32_t magic = 0, version = 0, node_count = 0;
    if (!read_u32(&stream, &magic) || magic != kMagic || !read_u32(&stream, &version) ||
        !read_u32(&stream, &node_count) || !count_fits(&stream, node_count, kNodeBytesMin, nullptr, true))
        return nullptr;
    // The budget holds the file record and, below the floor, any node list.
    records_charge(&stream, 1, sizeof(JyvFile));
    if (!records_charge(&stream, node_count, sizeof(JyvNode))) {
        if (fault != nullptr)
            *fault = JyvLoadFault::oversized;
        return nullptr;
    }
    JyvFile* file = alloc_zeroed<JyvFile>(1, __LINE__);
    file->version = uint8_t(version);
    if (node_count != 0) {
        file->nodes = alloc_zeroed<JyvNode>(node_count, __LINE__);
        file->node_count = node_count;
    }
    for (uint32_t i = 0; i < node_count; i++) {
        JyvNode* node = &file->nodes[i];
        uint8_t type = 0;
        uint32_t meta_count = 0;
        bool ok = read_u8(&stream, &type) && type < JYV_NODE_TYPE_COUNT;
        if (ok) {
            node->type = JyvNodeType(type);
            if (node->type == JyvNodeType::image)
                node->image.resolution[0] = node->image.resolution[1] = node->image.resolution[2] = 1;
            ok = read_u32(&stream, &meta_count);
        }
        if (ok) {
            node->meta_count = meta_count;
            ok = jyv_meta_load(&stream, nullptr, &node->meta, &node->meta_count, true);
        }
        if (ok && node->type == JyvNodeType::geometry) {
            JyvGeometry* g = &node->geometry;
            ok = read_u32(&stream, &g->vertex_count) &&
                 jyv_layer_stack_load(&stream, &g->vertex_stack, g->vertex_count) &&
                 read_u32(&stream, &g->edge_corner_count) &&
                 jyv_layer_stack_load(&stream, &g->corner_stack, g->edge_corner_count) &&
                 (file->version <= 2 ||
                  jyv_layer_stack_load(&stream, &g->edge_stack, g->edge_corner_count)) &&
                 read_u32(&stream, &g->face_count) &&
                 jyv_layer_stack_load(&stream, &g->face_stack, g->face_count);
        } else if (ok && node->type == JyvNodeType::image) {
            JyvImage* image = &node->image;
            uint8_t image_type = 0;
            ok = read_u8(&stream, &image_type) && image_type < JYV_IMAGE_TYPE_COUNT;
            if (ok) {
                image->image_type = JyvImageType(image_type);
                uint32_t dimensions = image_type == 0 ? 2 : image_type;
                for (uint32_t d = 0; d < dimensions && ok; d++)
                    ok = read_u32(&stream, &image->resolution[d]);
            }
            ok = ok && jyv_layer_stack_load(&stream, &image->image_stack, image_item_count(image));
        }
        if (!ok) {
            if (fault != nullptr && stream.over_budget)
                *fault = JyvLoadFault::oversized;
            jyv_file_free(file);
            return nullptr;
        }
    }
    if (fault != nullptr)
        *fault = JyvLoadFault::none;
    return file;
}

JyvFile* jyv_load(const char* path) { return jyv_load_report(path, nullptr); }

JyvFile* jyv_load_report(const char* path, JyvLoadFault* fault)
{
    if (fault != nullptr)
        *fault = JyvLoadFault::unreadable;
    uint64_t size = 0;
    char* data = c_text_load(path, &size);
    if (data == nullptr)
        return nullptr;
    JyvFile* file = jyv_load_memory_report(reinterpret_cast<const uint8_t*>(data), size, fault);
    c_mem_free(data, __FILE__, __LINE__);
    return file;
}

void jyv_meta_save(FILE* stream, const JyvMeta* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        const JyvMeta* m = &list[i];
        write_name(stream, m->name);
        write_u8(stream, uint8_t(m->type));
        write_u32(stream, m->array_length);
        if (m->type == JyvMetaType::meta)
            jyv_meta_save(stream, static_cast<const JyvMeta*>(m->value), m->array_length);
        else
            write_bytes(stream, m->value, uint64_t(m->array_length) * kMetaTypeSize[uint32_t(m->type)]);
    }
}

void jyv_layer_stack_save(FILE* stream, const JyvLayerStack* stack, uint64_t item_count)
{
    write_u32(stream, stack->layer_count);
    for (uint32_t i = 0; i < stack->layer_count; i++) {
        const JyvLayer* layer = &stack->layers[i];
        write_name(stream, layer->name);
        write_u8(stream, layer->components);
        write_u8(stream, uint8_t(layer->type));
        uint64_t bytes = 0;
        layer_bytes(layer, item_count, &bytes);
        write_bytes(stream, layer->data, bytes);
    }
}

bool jyv_save(const char* path, const JyvFile* file)
{
    if (path == nullptr || file == nullptr || !file_writable(file))
        return false;
    // Only a regular file (or none yet) is replaced by renaming: a device,
    // a pipe or a symbolic link is written through as it stands.
    struct stat old;
    bool exists = lstat(path, &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return write_in_place(path, file);
    bool created = false;
    if (write_beside(path, file, exists ? &old : nullptr, &created))
        return true;
    // A directory we may not create files in can still hold a file we may
    // overwrite; writing it directly is all that is left.
    return !created && write_in_place(path, file);
}

bool jyv_save_stream(FILE* stream, const JyvFile* file)
{
    if (stream == nullptr || file == nullptr || !file_writable(file))
        return false;
    write_file(stream, file);
    return fflush(stream) == 0 && ferror(stream) == 0;
}

const void* jyv_meta_find(const JyvMeta* list, uint32_t count, const char* name, JyvMetaType type,
                          uint32_t* out_array_length)
{
    const JyvMeta* found = nullptr;
    if (name == nullptr || !find_in(list, count, name, type, 0, &found))
        return nullptr;
    if (out_array_length != nullptr)
        *out_array_length = found->array_length;
    return found->value;
}

void jyv_meta_free(JyvMeta* entry)
{
    if (entry->type == JyvMetaType::meta) {
        JyvMeta* nested = static_cast<JyvMeta*>(entry->value);
        for (uint32_t i = 0; nested != nullptr && i < entry->array_length; i++)
            jyv_meta_free(&nested[i]);
    }
    c_mem_free(entry->value, __FILE__, __LINE__);
}

void jyv_layer_stack_free(JyvLayerStack* stack)
{
    for (uint32_t i = 0; stack->layers != nullptr && i < stack->layer_count; i++)
        c_mem_free(stack->layers[i].data, __FILE__, __LINE__);
    c_mem_free(stack->layers, __FILE__, __LINE__);
}

void jyv_node_free(JyvNode* node)
{
    for (uint32_t i = 0; node->meta != nullptr && i < node->meta_count; i++)
        jyv_meta_free(&node->meta[i]);
    c_mem_free(node->meta, __FILE__, __LINE__);
    if (node->type == JyvNodeType::geometry) {
        jyv_layer_stack_free(&node->geometry.corner_stack);
        jyv_layer_stack_free(&node->geometry.edge_stack);
        jyv_layer_stack_free(&node->geometry.vertex_stack);
        jyv_layer_stack_free(&node->geometry.face_stack);
    } else if (node->type == JyvNodeType::image) {
        jyv_layer_stack_free(&node->image.image_stack);
    }
}

void jyv_file_free(JyvFile* file)
{
    if (file == nullptr)
        return;
    for (uint32_t i = 0; file->nodes != nullptr && i < file->node_count; i++)
        jyv_node_free(&file->nodes[i]);
    c_mem_free(file->nodes, __FILE__, __LINE__);
    c_mem_free(file, __FILE__, __LINE__);
}
