// Mesh file exchange: .obj and Jyv meshes in, the same files with UVs out.
//
// The .obj reader keeps the file's text and walks it twice: a counting pass
// that sizes every array and blanks the old "vt" lines, and a reading pass
// that fills them. Both passes, and the writer after them, classify lines and
// split face lines with the same functions, so the writer meets exactly the
// polygons the reader made, in the same order, and never runs past them.
//
// References follow the core's convention: one entry per polygon corner, the
// last corner of a polygon stored as the complement of its vertex index.
//
//   f 4 5 6 7   ->   refs 3 4 5 ~6
//
// A face line that names a vertex that does not exist (index 0, past the
// vertices, or relative and reaching before the first) adds no polygon at all,
// so every reference the core gets names a loaded vertex; the mesh counts
// such lines, and the writer turns them into comments, so no saved face line
// names a vertex the saved file does not hold.
#include "meshfile/uv_save2.h"

#include "base/c_base.h"
#include "core/mv_api.h"

#include <cerrno>
#include <cinttypes>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// .obj lines

// Any control byte, blank or byte above 127 separates the words of a line.
bool obj_separator(uint8_t c) { return (c >= 1 && c <= 32) || c >= 128; }
bool obj_digit(char c) { return c >= '0' && c <= '9'; }

enum class ObjLine : uint8_t { other = 0, vertex = 1, normal = 2, texture = 3, face = 4 };

// The first two bytes after the line's indentation (blanks and tabs) decide
// its kind. An indented "v" line is a vertex for every other reader too: were
// it passed over here and written back, each index after it would name
// another vertex there. *body is where the words after the keyword start.
ObjLine obj_line_kind(const char* line, const char* end, const char** body)
{
    while (line < end && (*line == ' ' || *line == '\t'))
        line++;
    *body = line;
    if (end - line < 2)
        return ObjLine::other;
    uint8_t second = static_cast<uint8_t>(line[1]);
    if (line[0] == 'v') {
        *body = line + (obj_separator(second) ? 1 : 2);
        if (obj_separator(second))
            return ObjLine::vertex;
        if (second == 'n')
            return ObjLine::normal;
        if (second == 't')
            return ObjLine::texture;
    } else if (line[0] == 'f' && obj_separator(second)) {
        *body = line + 1;
        return ObjLine::face;
    }
    return ObjLine::other;
}

const char* obj_line_end(const char* line, const char* end)
{
    const char* e = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    return e != nullptr ? e : end;
}

// One corner group of a face line: "v", "v/t", "v//n" or "v/t/n". A minus
// sign right before an index makes it relative: -1 is the last one read.
struct ObjGroup {
    int64_t vertex;
    int64_t normal;
    bool has_normal;
};

// Indices are capped far above any count a file can hold (one vertex line
// takes at least two bytes), so a capped index is out of range, never another.
constexpr int64_t kIndexCap = int64_t(1) << 40;

// Walks the words of a face line (after its "f") and hands every group that
// has a vertex index to emit. A digit run before any slash of its group is the
// vertex index, one after exactly two slashes the normal index; the texture
// index and anything else is skipped.
template <typename Emit>
void obj_face_groups(const char* p, const char* e, Emit&& emit)
{
    ObjGroup group{};
    bool has_vertex = false;
    uint32_t slashes = 0;
    bool minus = false;
    while (p < e) {
        char c = *p;
        if (obj_digit(c)) {
            int64_t value = 0;
            for (; p < e && obj_digit(*p); p++) {
                value = value * 10 + (*p - '0');
                if (value > kIndexCap)
                    value = kIndexCap;
            }
            if (minus)
                value = -value;
            minus = false;
            if (slashes == 0 && !has_vertex) {
                group.vertex = value;
                has_vertex = true;
            } else if (slashes == 2 && !group.has_normal) {
                group.normal = value;
                group.has_normal = true;
            }
            continue;
        }
        p++;
        minus = c == '-';
        if (obj_separator(static_cast<uint8_t>(c))) {
            if (has_vertex)
                emit(group);
            group = ObjGroup{};
            has_vertex = false;
            slashes = 0;
        } else if (c == '/' && slashes < 3) {
            slashes++;
        }
    }
    if (has_vertex)
        emit(group);
}

// What a face line's indices resolve against: every element of the file for
// plain indices, those above the line for relative ones.
struct ObjResolve {
    uint32_t vertex_total;
    uint32_t vertex_seen;
    uint32_t normal_total;
    uint32_t normal_seen;
};

// 0-based index of a 1-based or relative index; -1 for 0.
int64_t obj_index(int64_t written, uint32_t seen)
{
    if (written > 0)
        return written - 1;
    if (written < 0)
        return int64_t(seen) + written;
    return -1;
}

// The polygon of one face line: its corner count, or 0 when the line adds no
// polygon (no vertex index, or one that names no vertex; then *missing, when
// given, tells which). With refs null it only counts; otherwise refs and
// normal_refs (null without normals) receive the corners and room is the
// space left in them. A normal index outside the normals is clamped to the
// nearest one: a corner's normal only steers the classifier, and the polygon
// is still sound.
uint64_t obj_face_read(const char* p, const char* e, const ObjResolve& at, int32_t* refs,
                       uint32_t* normal_refs, uint64_t room, bool* missing = nullptr)
{
    uint64_t count = 0;
    bool valid = true;
    obj_face_groups(p, e, [&](const ObjGroup& group) {
        int64_t index = obj_index(group.vertex, at.vertex_seen);
        if (index < 0 || index >= int64_t(at.vertex_total)) {
            valid = false;
            if (missing != nullptr)
                *missing = true;
        }
        if (valid && refs != nullptr) {
            if (count >= room) {
                valid = false;
                return;
            }
            refs[count] = static_cast<int32_t>(index);
            if (normal_refs != nullptr) {
                int64_t normal = group.has_normal ? obj_index(group.normal, at.normal_seen) : 0;
                if (normal >= int64_t(at.normal_total))
                    normal = int64_t(at.normal_total) - 1;
                if (normal < 0)
                    normal = 0;
                normal_refs[count] = static_cast<uint32_t>(normal);
            }
        }
        count++;
    });
    if (!valid || count == 0)
        return 0;
    if (refs != nullptr)
        refs[count - 1] = ~refs[count - 1];
    return count;
}

// Up to three numbers of a "vn" line; missing ones stay 0. Text in front of
// a number ("+", words) is skipped, but a "." followed by a digit starts one,
// so ".5" reads as 0.5. Nothing after the line is read. (A normal only
// steers the classifier; one that is no number hardens no edge.)
void obj_coordinates(const char* p, const char* e, double* out)
{
    out[0] = out[1] = out[2] = 0.0;
    for (int k = 0; k < 3; k++) {
        while (p < e && !obj_digit(*p) && *p != '-' &&
               !(*p == '.' && p + 1 < e && obj_digit(p[1])))
            p++;
        if (p >= e)
            return;
        int64_t integer = 0;
        double real = 0.0;
        bool is_real = false;
        uint64_t used = c_text_parse_number(p, &integer, &real, &is_real);
        out[k] = real;
        if (used == 0)
            used = 1;
        p += used < uint64_t(e - p) ? used : uint64_t(e - p);
    }
}

// The three coordinates of a "v" line: its first three words, each wholly a
// finite number ("+" before one is allowed); more words (w, colours) are
// left alone. False when the line does not hold them.
bool obj_vertex_read(const char* p, const char* e, double* out)
{
    for (int k = 0; k < 3; k++) {
        while (p < e && obj_separator(static_cast<uint8_t>(*p)))
            p++;
        const char* word = p;
        while (p < e && !obj_separator(static_cast<uint8_t>(*p)))
            p++;
        if (word < p && *word == '+')
            word++;
        bool digit = false;
        for (const char* q = word; q < p; q++)
            digit = digit || obj_digit(*q);
        if (!digit)
            return false;
        // The word ends at a separator, where the number's digits end too.
        int64_t integer = 0;
        bool is_real = false;
        uint64_t used = c_text_parse_number(word, &integer, &out[k], &is_real);
        if (used != uint64_t(p - word) || !std::isfinite(out[k]))
            return false;
    }
    return true;
}

struct ObjCounts {
    uint64_t vertices;
    uint64_t normals;
    uint64_t corners; // an upper bound: polygons naming no vertex are dropped later
};

// The counting pass. Old "vt" lines are overwritten with blanks up to their
// line break: the writer adds its own, one per corner.
ObjCounts obj_count(char* text, const char* end)
{
    ObjCounts counts{};
    for (char* line = text; line < end;) {
        char* e = const_cast<char*>(obj_line_end(line, end));
        const char* body = nullptr;
        switch (obj_line_kind(line, end, &body)) {
        case ObjLine::vertex:
            counts.vertices++;
            break;
        case ObjLine::normal:
            counts.normals++;
            break;
        case ObjLine::texture:
            memset(line, ' ', static_cast<size_t>(e - line));
            break;
        case ObjLine::face:
            obj_face_groups(body, e, [&](const ObjGroup&) { counts.corners++; });
            break;
        case ObjLine::other:
            break;
        }
        if (e == end)
            break;
        line = e + 1;
    }
    return counts;
}

// Parses the text (size bytes plus a terminating zero, from c_mem_malloc) into
// mesh, which then owns it. On failure the text is released, mesh is left
// untouched and *report (when given) says why. A UTF-8 byte order mark in
// front is dropped.
bool obj_take(UVMesh* mesh, char* text, uint64_t size, UVLoadReport* report)
{
    if (report != nullptr)
        *report = UVLoadReport{UVLoadFault::unreadable, 0};
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (size >= 3 && memcmp(text, kByteOrderMark, 3) == 0) {
        memmove(text, text + 3, size - 3 + 1);
        size -= 3;
    }
    const char* zero = static_cast<const char*>(memchr(text, 0, size));
    const char* end = zero != nullptr ? zero : text + size;
    ObjCounts counts = obj_count(text, end);
    // A reference stores the complement of its vertex index, so indices must
    // fit in 31 bits.
    if (counts.vertices < 3 || counts.corners == 0 || counts.vertices > INT32_MAX ||
        counts.normals > UINT32_MAX || counts.corners > UINT32_MAX) {
        c_mem_free(text, __FILE__, __LINE__);
        return false;
    }

    const uint64_t corners = counts.corners;
    CScratch<double> vertices(counts.vertices * 3);
    CScratch<int32_t> refs(corners);
    CScratch<double> normals(counts.normals * 3);
    CScratch<uint32_t> normal_refs(counts.normals > 0 ? corners : 0);

    ObjResolve at{static_cast<uint32_t>(counts.vertices), 0, static_cast<uint32_t>(counts.normals),
                  0};
    uint64_t ref_count = 0;
    uint64_t line_number = 0;
    uint64_t dropped = 0; // below the corner count: each dropped line had a corner
    for (const char* line = text; line < end;) {
        const char* e = obj_line_end(line, end);
        line_number++;
        const char* body = nullptr;
        switch (obj_line_kind(line, end, &body)) {
        case ObjLine::vertex:
            // A vertex whose position is not three finite numbers would shift
            // or poison every polygon that names it.
            if (!obj_vertex_read(body, e, &vertices[uint64_t(at.vertex_seen) * 3])) {
                if (report != nullptr)
                    *report = UVLoadReport{UVLoadFault::vertex_line, line_number};
                c_mem_free(text, __FILE__, __LINE__);
                return false;
            }
            at.vertex_seen++;
            break;
        case ObjLine::normal: {
            double* n = &normals[uint64_t(at.normal_seen) * 3];
            obj_coordinates(body, e, n);
            double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            n[0] /= length;
            n[1] /= length;
            n[2] /= length;
            at.normal_seen++;
            break;
        }
        case ObjLine::face: {
            bool missing = false;
            ref_count += obj_face_read(body, e, at, refs.get() + ref_count,
                                       counts.normals > 0 ? normal_refs.get() + ref_count : nullptr,
                                       corners - ref_count, &missing);
            dropped += missing ? 1 : 0;
            break;
        }
        case ObjLine::texture:
        case ObjLine::other:
            break;
        }
        if (e == end)
            break;
        line = e + 1;
    }
    if (ref_count == 0) {
        c_mem_free(text, __FILE__, __LINE__);
        return false;
    }
    if (report != nullptr)
        *report = UVLoadReport{};

    mesh->text = text;
    mesh->jyv = nullptr;
    mesh->refs = refs.release();
    mesh->ref_count = static_cast<uint32_t>(ref_count);
    mesh->vertices = vertices.release();
    mesh->vertex_count = at.vertex_total;
    mesh->normal_count = at.normal_total;
    mesh->dropped_faces = static_cast<uint32_t>(dropped);
    if (counts.normals > 0) {
        mesh->normals = normals.release();
        mesh->normal_refs = normal_refs.release();
    } else {
        mesh->normals = nullptr;
        mesh->normal_refs = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing files

// Where a save goes: base's one-step replacement (c_file_replace_open), which
// follows a symbolic link at the output to the file it names, refuses
// anything that is no regular file, and names its temporary file for
// uv_save_abandon.

bool write_all(int fd, const char* data, uint64_t size)
{
    while (size > 0) {
        size_t want = size < (uint64_t(1) << 30) ? static_cast<size_t>(size) : size_t(1) << 30;
        ssize_t done = write(fd, data, want);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<uint64_t>(done);
    }
    return true;
}

// Buffered output; the first failed write is remembered and later output dropped.
struct OutBuffer {
    static constexpr uint64_t kSize = uint64_t(1) << 20;
    // Room for one formatted number: "%f" of the largest double has 309
    // digits before the point.
    static constexpr uint64_t kNumberRoom = 400;
    int fd;
    char* data;
    uint64_t used;
    bool failed;
};

void out_flush(OutBuffer* out)
{
    if (!out->failed && !write_all(out->fd, out->data, out->used))
        out->failed = true;
    out->used = 0;
}

void out_put(OutBuffer* out, const char* data, uint64_t size)
{
    if (out->used + size > OutBuffer::kSize) {
        out_flush(out);
        if (size > OutBuffer::kSize) {
            if (!out->failed && !write_all(out->fd, data, size))
                out->failed = true;
            return;
        }
    }
    memcpy(out->data + out->used, data, size);
    out->used += size;
}

// Space for at least n bytes at the end of the buffer; the caller adds what it
// wrote to used.
char* out_room(OutBuffer* out, uint64_t n)
{
    if (out->used + n > OutBuffer::kSize)
        out_flush(out);
    return out->data + out->used;
}

char* put_unsigned(char* p, uint64_t value)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

char* put_signed(char* p, int64_t value)
{
    if (value < 0) {
        *p++ = '-';
        return put_unsigned(p, 0 - static_cast<uint64_t>(value));
    }
    return put_unsigned(p, static_cast<uint64_t>(value));
}

// "%f": six decimals, rounded as printf rounds.
char* put_real(char* p, double value)
{
    return std::to_chars(p, p + OutBuffer::kNumberRoom, value, std::chars_format::fixed, 6).ptr;
}

// One rewritten polygon of n corners starting at reference r:
//   vt u v        one line per corner
//   f  1/1/1 2/2/1 3/3/1
// The vertex index comes from the reference, the texture index is the
// corner's position in the reference array, both 1-based.
void obj_polygon_write(OutBuffer* out, const UVMesh* mesh, const double* uv, uint64_t r,
                       uint64_t n)
{
    for (uint64_t i = r; i < r + n; i++) {
        char* start = out_room(out, 2 * OutBuffer::kNumberRoom + 8);
        char* p = start;
        memcpy(p, "vt ", 3);
        p = put_real(p + 3, uv[2 * i]);
        *p++ = ' ';
        p = put_real(p, uv[2 * i + 1]);
        *p++ = '\n';
        out->used += static_cast<uint64_t>(p - start);
    }
    out_put(out, "f ", 2);
    for (uint64_t i = r; i < r + n; i++) {
        char* start = out_room(out, 80);
        char* p = start;
        int32_t ref = mesh->refs[i];
        *p++ = ' ';
        p = put_signed(p, ref < 0 ? int64_t(~ref) + 1 : int64_t(ref) + 1);
        *p++ = '/';
        p = put_unsigned(p, i + 1);
        if (mesh->normal_refs != nullptr) {
            *p++ = '/';
            p = put_unsigned(p, uint64_t(mesh->normal_refs[i]) + 1);
        }
        out->used += static_cast<uint64_t>(p - start);
    }
    out_put(out, "\n", 1);
}

// The writer's walk: the kept text verbatim, each face line that made a
// polygon replaced by its "vt" lines and a new face line, and each one that
// names a vertex the file does not hold made a comment ("# f 1 2 9"): kept
// for the user, read by no one as a polygon. The face line's own line break
// stays, so an empty line follows every rewritten face. False when the
// references do not match the text's polygons.
bool obj_text_write(OutBuffer* out, const UVMesh* mesh, const double* uv)
{
    static constexpr char kHeader[] =
        "# Wavefront .obj file modifyed by the Diravidu fully automated UV unwrapper\n\n";
    out_put(out, kHeader, sizeof kHeader - 1);

    const char* text = mesh->text;
    const char* end = text + strlen(text);
    const char* chunk = text;
    ObjResolve at{mesh->vertex_count, 0, mesh->normal_count, 0};
    uint64_t r = 0;
    for (const char* line = text; line < end;) {
        const char* e = obj_line_end(line, end);
        const char* body = nullptr;
        ObjLine kind = obj_line_kind(line, end, &body);
        if (kind == ObjLine::vertex) {
            at.vertex_seen++;
        } else if (kind == ObjLine::normal) {
            at.normal_seen++;
        } else if (kind == ObjLine::face) {
            bool missing = false;
            uint64_t n = obj_face_read(body, e, at, nullptr, nullptr, 0, &missing);
            if (missing) {
                out_put(out, chunk, static_cast<uint64_t>(line - chunk));
                out_put(out, "# ", 2);
                chunk = line;
            }
            if (n > 0) {
                if (n > mesh->ref_count - r)
                    return false;
                for (uint64_t i = r; i + 1 < r + n; i++)
                    if (mesh->refs[i] < 0)
                        return false;
                if (mesh->refs[r + n - 1] >= 0)
                    return false;
                out_put(out, chunk, static_cast<uint64_t>(line - chunk));
                obj_polygon_write(out, mesh, uv, r, n);
                r += n;
                chunk = e;
            }
        }
        if (e == end)
            break;
        line = e + 1;
    }
    out_put(out, chunk, static_cast<uint64_t>(end - chunk));
    return r == mesh->ref_count;
}

// ---------------------------------------------------------------------------
// Jyv meshes

// The first vertex of a position layer (three floats or doubles per vertex)
// that is not three finite numbers, or count when all are. Such a vertex
// would poison every polygon at it, as in an .obj file, which refuses it.
template <typename T>
uint32_t jyv_first_infinite(const T* positions, uint32_t count)
{
    for (uint32_t v = 0; v < count; v++) {
        const T* p = positions + 3 * uint64_t(v);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return v;
    }
    return count;
}

// Whether a geometry node is one the mesh can use: its first vertex layer
// holds x, y, z as finite floats or doubles, its first corner layer one signed
// 32-bit reference per corner, every reference names a vertex of the node,
// and the node's last corner ends a polygon (else it would run on into the
// next node's). On a fault, *where is the node's vertex or corner it names.
UVLoadFault jyv_geometry_check(const JyvGeometry& g, uint64_t* where)
{
    *where = 0;
    if (g.vertex_count > 0) {
        if (g.vertex_stack.layer_count == 0 || g.vertex_stack.layers == nullptr)
            return UVLoadFault::unreadable;
        const JyvLayer& layer = g.vertex_stack.layers[0];
        if (layer.components != 3 || layer.data == nullptr ||
            (layer.type != JyvLayerType::float32 && layer.type != JyvLayerType::float64))
            return UVLoadFault::unreadable;
        uint32_t bad = layer.type == JyvLayerType::float32
                           ? jyv_first_infinite(static_cast<const float*>(layer.data), g.vertex_count)
                           : jyv_first_infinite(static_cast<const double*>(layer.data),
                                                g.vertex_count);
        if (bad < g.vertex_count) {
            *where = bad;
            return UVLoadFault::position;
        }
    }
    if (g.edge_corner_count == 0)
        return UVLoadFault::none;
    if (g.corner_stack.layer_count == 0 || g.corner_stack.layers == nullptr)
        return UVLoadFault::unreadable;
    const JyvLayer& layer = g.corner_stack.layers[0];
    if (layer.components != 1 || layer.type != JyvLayerType::int32 || layer.data == nullptr)
        return UVLoadFault::unreadable;
    const int32_t* refs = static_cast<const int32_t*>(layer.data);
    for (uint32_t i = 0; i < g.edge_corner_count; i++) {
        int32_t ref = refs[i];
        uint32_t index = static_cast<uint32_t>(ref < 0 ? ~ref : ref);
        if (index >= g.vertex_count) {
            *where = i;
            return UVLoadFault::reference;
        }
    }
    return refs[g.edge_corner_count - 1] < 0 ? UVLoadFault::none : UVLoadFault::unreadable;
}

// Settings from the meta data of the geometry nodes: each node that has an
// entry named like a setting overwrites its value, so the last node wins.
// A file is outside input: every value is taken into its setting's range (a
// NaN to its fallback) rather than refused, and the debugging switches keep
// the values the program gave them.
void jyv_settings_apply(const JyvFile* file, MvSetting* settings, uint32_t setting_count)
{
    for (uint32_t s = 0; s < setting_count && s < MV_SETTINGS_COUNT; s++) {
        MvSetting& setting = settings[s];
        if (setting.display_name == nullptr || setting.type == MvSettingType::vec3 ||
            c_text_equal(setting.key, "VALIDATE") || c_text_equal(setting.key, "EXTRADEBUG"))
            continue;
        JyvMetaType want = setting.type == MvSettingType::real ? JyvMetaType::float64
                                                                 : JyvMetaType::int64;
        for (uint32_t n = 0; n < file->node_count; n++) {
            const JyvNode& node = file->nodes[n];
            if (node.type != JyvNodeType::geometry)
                continue;
            uint32_t length = 0;
            const void* value =
                jyv_meta_find(node.meta, node.meta_count, setting.display_name, want, &length);
            if (value == nullptr || length == 0)
                continue;
            if (setting.type == MvSettingType::real) {
                double real;
                memcpy(&real, value, sizeof real);
                setting.value.real = mv_setting_clamp(s, real);
                continue;
            }
            int64_t integer;
            memcpy(&integer, value, sizeof integer);
            // A boolean is stored as its low byte, an unsigned integer as its
            // signed 32-bit image, as the file's writer wrote them: -1 is
            // 4294967295. Beyond 32 bits a value is clamped as it stands.
            if (setting.type == MvSettingType::boolean) {
                setting.value.boolean = (integer & 0xFF) != 0 ? 1 : 0;
                continue;
            }
            double number = static_cast<double>(integer);
            if (integer >= INT32_MIN && integer <= int64_t(UINT32_MAX))
                number = static_cast<double>(static_cast<uint32_t>(integer));
            setting.value.integer = static_cast<uint32_t>(mv_setting_clamp(s, number));
        }
    }
}

// Makes the mesh of a loaded Jyv file, which it then owns, and applies the
// file's settings. On failure the file is released, mesh and settings are
// untouched and result says why. need_polygons refuses a file of none.
bool jyv_take(UVMesh* mesh, JyvFile* file, MvSetting* settings, uint32_t setting_count,
              bool need_polygons, UVLoadReport& result)
{
    result = UVLoadReport{UVLoadFault::unreadable, 0};
    // Every node is checked before anything is taken from the file, so a
    // refused file changes neither the mesh nor the settings. Vertices and
    // corners a fault names are counted across the geometry nodes.
    uint64_t vertex_total = 0;
    uint64_t corner_total = 0;
    UVLoadFault found = file->node_count == 0 || file->nodes != nullptr ? UVLoadFault::none
                                                                         : UVLoadFault::unreadable;
    for (uint32_t n = 0; found == UVLoadFault::none && n < file->node_count; n++) {
        const JyvNode& node = file->nodes[n];
        if (node.type != JyvNodeType::geometry)
            continue;
        uint64_t where = 0;
        found = jyv_geometry_check(node.geometry, &where);
        result.where = where + (found == UVLoadFault::position ? vertex_total : corner_total);
        vertex_total += node.geometry.vertex_count;
        corner_total += node.geometry.edge_corner_count;
    }
    // Joined references store the complement of the joined vertex index.
    if (found != UVLoadFault::none || vertex_total > INT32_MAX || corner_total > UINT32_MAX) {
        result.fault = found != UVLoadFault::none ? found : UVLoadFault::unreadable;
        if (result.fault == UVLoadFault::unreadable)
            result.where = 0;
        jyv_file_free(file);
        return false;
    }
    if (need_polygons && corner_total == 0) {
        result = UVLoadReport{UVLoadFault::no_polygons, 0};
        jyv_file_free(file);
        return false;
    }
    result = UVLoadReport{};
    jyv_settings_apply(file, settings, setting_count);

    CScratch<double> vertices(vertex_total * 3);
    CScratch<int32_t> refs(corner_total);
    uint64_t vertex_base = 0;
    uint64_t ref_base = 0;
    for (uint32_t n = 0; n < file->node_count; n++) {
        const JyvNode& node = file->nodes[n];
        if (node.type != JyvNodeType::geometry)
            continue;
        const JyvGeometry& g = node.geometry;
        if (g.vertex_count > 0) {
            const JyvLayer& layer = g.vertex_stack.layers[0];
            double* out = &vertices[vertex_base * 3];
            uint64_t values = uint64_t(g.vertex_count) * 3;
            if (layer.type == JyvLayerType::float32) {
                const float* in = static_cast<const float*>(layer.data);
                for (uint64_t i = 0; i < values; i++)
                    out[i] = in[i];
            } else {
                memcpy(out, layer.data, values * sizeof(double));
            }
        }
        if (g.edge_corner_count > 0) {
            const int32_t* in = static_cast<const int32_t*>(g.corner_stack.layers[0].data);
            int32_t base = static_cast<int32_t>(vertex_base);
            for (uint32_t i = 0; i < g.edge_corner_count; i++)
                refs[ref_base + i] = in[i] >= 0 ? in[i] + base : in[i] - base;
        }
        vertex_base += g.vertex_count;
        ref_base += g.edge_corner_count;
    }

    mesh->text = nullptr;
    mesh->jyv = file;
    mesh->refs = refs.release();
    mesh->ref_count = static_cast<uint32_t>(corner_total);
    mesh->vertices = vertices.release();
    mesh->vertex_count = static_cast<uint32_t>(vertex_total);
    mesh->normals = nullptr;
    mesh->normal_count = 0;
    mesh->normal_refs = nullptr;
    mesh->dropped_faces = 0;
    return true;
}

// The load's cause for a file that could not be read.
UVLoadFault file_fault(CLoadFailure fault)
{
    switch (fault) {
    case CLoadFailure::missing:
        return UVLoadFault::missing;
    case CLoadFailure::directory:
        return UVLoadFault::directory;
    case CLoadFailure::not_a_file:
        return UVLoadFault::not_a_file;
    case CLoadFailure::no_permission:
    case CLoadFailure::unreadable:
        return UVLoadFault::read_error;
    case CLoadFailure::too_large:
        return UVLoadFault::too_large;
    case CLoadFailure::none:
    case CLoadFailure::zero_byte: // c_text_plain's findings, never c_text_load's
    case CLoadFailure::utf16:
    case CLoadFailure::utf32:
    case CLoadFailure::foreign_link: // c_text_load_name's, never c_text_load's
    case CLoadFailure::link_unsaveable:
    case CLoadFailure::unsaveable:
        break;
    }
    return UVLoadFault::unreadable;
}

// The whole file, or null with *report saying why it could not be read.
char* file_read(const char* path, uint64_t* size, UVLoadReport* report)
{
    CLoadFailure fault = CLoadFailure::none;
    char* text = c_text_load(path, size, &fault);
    if (text == nullptr && report != nullptr)
        *report = UVLoadReport{file_fault(fault), 0};
    return text;
}

// The .obj reader on a file's bytes; an empty file is named as such.
bool obj_take_file(UVMesh* mesh, char* text, uint64_t size, UVLoadReport* report)
{
    if (size == 0) {
        c_mem_free(text, __FILE__, __LINE__);
        if (report != nullptr)
            *report = UVLoadReport{UVLoadFault::empty, 0};
        return false;
    }
    return obj_take(mesh, text, size, report);
}

enum class JyvStep : uint8_t {
    loaded = 0,
    refused = 1, // a Jyv file, refused for a fault of its own
    not_jyv = 2, // not a Jyv mesh: another reader may try the bytes
};

// The Jyv reader on a file's bytes (kept by the caller). A file that parses
// but whose geometry is of no layout the mesh can use counts as no Jyv file.
JyvStep jyv_step(UVMesh* mesh, const char* data, uint64_t size, MvSetting* settings,
                 uint32_t setting_count, bool need_polygons, UVLoadReport& result)
{
    JyvLoadFault fault = JyvLoadFault::none;
    JyvFile* file = jyv_load_memory_report(reinterpret_cast<const uint8_t*>(data), size, &fault);
    if (file == nullptr) {
        bool oversized = fault == JyvLoadFault::oversized;
        result = UVLoadReport{oversized ? UVLoadFault::oversized : UVLoadFault::unreadable, 0};
        return oversized ? JyvStep::refused : JyvStep::not_jyv;
    }
    if (jyv_take(mesh, file, settings, setting_count, need_polygons, result))
        return JyvStep::loaded;
    return result.fault == UVLoadFault::unreadable ? JyvStep::not_jyv : JyvStep::refused;
}

// A Jyv mesh; with any_mesh also an .obj mesh where the file is no Jyv file,
// and then never a mesh of no polygons. The file is read once for both.
bool mesh_load(UVMesh* mesh, const char* path, MvSetting* settings, uint32_t setting_count,
               bool any_mesh, UVLoadReport* report)
{
    UVLoadReport unused{};
    UVLoadReport& result = report != nullptr ? *report : unused;
    result = UVLoadReport{UVLoadFault::unreadable, 0};
    if (mesh == nullptr || path == nullptr || (settings == nullptr && setting_count > 0))
        return false;
    uint64_t size = 0;
    char* data = file_read(path, &size, &result);
    if (data == nullptr)
        return false;
    JyvStep step = jyv_step(mesh, data, size, settings, setting_count, any_mesh, result);
    if (step != JyvStep::not_jyv || !any_mesh) {
        c_mem_free(data, __FILE__, __LINE__);
        return step == JyvStep::loaded;
    }
    return obj_take_file(mesh, data, size, &result);
}

struct FaultText {
    UVLoadFault fault;
    const char* text;
    const char* place; // the word before the report's number; null without one
};
// In the order of the codes.
constexpr FaultText kFaultTexts[] = {
    {UVLoadFault::none, "it loaded", nullptr},
    {UVLoadFault::unreadable, "it is neither a Jyv file nor an .obj mesh", nullptr},
    {UVLoadFault::vertex_line, "a vertex needs three finite numbers", "line"},
    {UVLoadFault::position, "a position needs three finite numbers", "vertex"},
    {UVLoadFault::reference, "a reference names no vertex of its node", "corner"},
    {UVLoadFault::oversized,
     "it holds more layers, meta entries or nodes than a file of its size can use", nullptr},
    {UVLoadFault::missing, "there is no such file", nullptr},
    {UVLoadFault::directory, "it is a directory", nullptr},
    {UVLoadFault::not_a_file, "it is no regular file (a pipe or device)", nullptr},
    {UVLoadFault::read_error, "it cannot be read", nullptr},
    {UVLoadFault::empty, "it is empty", nullptr},
    {UVLoadFault::no_polygons, "it holds no polygons", nullptr},
    {UVLoadFault::too_large, "it is too large to read", nullptr},
};
static_assert(sizeof kFaultTexts / sizeof kFaultTexts[0] == UV_LOAD_FAULT_COUNT);
static_assert([] {
    for (uint32_t i = 0; i < UV_LOAD_FAULT_COUNT; i++)
        if (static_cast<uint32_t>(kFaultTexts[i].fault) != i)
            return false;
    return true;
}());

} // namespace

bool uv_obj_load(UVMesh* mesh, const char* path) { return uv_obj_load_report(mesh, path, nullptr); }

bool uv_obj_load_report(UVMesh* mesh, const char* path, UVLoadReport* report)
{
    if (report != nullptr)
        *report = UVLoadReport{UVLoadFault::unreadable, 0};
    if (mesh == nullptr || path == nullptr)
        return false;
    uint64_t size = 0;
    char* text = file_read(path, &size, report);
    if (text == nullptr)
        return false;
    return obj_take_file(mesh, text, size, report);
}

bool uv_obj_load_memory(UVMesh* mesh, const char* data, uint64_t size)
{
    if (mesh == nullptr || (data == nullptr && size > 0))
        return false;
    char* text = static_cast<char*>(c_mem_malloc(size + 1, __FILE__, __LINE__));
    if (size > 0)
        memcpy(text, data, size);
    text[size] = 0;
    return obj_take(mesh, text, size, nullptr);
}

bool uv_jyv_load(UVMesh* mesh, const char* path, MvSetting* settings, uint32_t setting_count)
{
    return uv_jyv_load_report(mesh, path, settings, setting_count, nullptr);
}

bool uv_jyv_load_report(UVMesh* mesh, const char* path, MvSetting* settings,
                        uint32_t setting_count, UVLoadReport* report)
{
    return mesh_load(mesh, path, settings, setting_count, false, report);
}

bool uv_mesh_load_report(UVMesh* mesh, const char* path, MvSetting* settings,
                         uint32_t setting_count, UVLoadReport* report)
{
    return mesh_load(mesh, path, settings, setting_count, true, report);
}

const char* uv_load_fault_text(UVLoadFault fault)
{
    uint32_t code = static_cast<uint32_t>(fault);
    return code < UV_LOAD_FAULT_COUNT ? kFaultTexts[code].text : kFaultTexts[1].text;
}

const char* uv_load_fault_place(UVLoadFault fault)
{
    uint32_t code = static_cast<uint32_t>(fault);
    return code < UV_LOAD_FAULT_COUNT ? kFaultTexts[code].place : nullptr;
}

void uv_load_report_describe(const UVLoadReport* report, char* out, uint32_t size,
                             const char* (*words)(const char* text))
{
    if (out == nullptr || size == 0)
        return;
    UVLoadFault fault = report != nullptr ? report->fault : UVLoadFault::unreadable;
    const char* text = uv_load_fault_text(fault);
    const char* place = uv_load_fault_place(fault);
    if (words != nullptr) {
        text = words(text);
        place = place != nullptr ? words(place) : nullptr;
    }
    if (place != nullptr)
        snprintf(out, size, "%s %" PRIu64 ": %s", place, report->where, text);
    else
        snprintf(out, size, "%s", text);
}


namespace {

constexpr const char* kNotSaveable = "the result does not fit the mesh's file";

bool save_failed(const char* reason, const char** cause)
{
    if (cause != nullptr)
        *cause = reason;
    return false;
}

// Opens the save of path (links followed); false with the refusal as cause.
bool target_open(CFileReplace* target, const char* path, const char** cause)
{
    CFileRefusal refusal = c_file_replace_open(target, path, true);
    return refusal == CFileRefusal::none || save_failed(c_file_refusal_text(refusal), cause);
}

// Ends the save; false with the failed step's cause.
bool target_close(CFileReplace* target, bool ok, const char** cause)
{
    return c_file_replace_close(target, ok) || save_failed(c_file_replace_cause(target), cause);
}

} // namespace

bool uv_obj_save(const UVMesh* mesh, const char* path, const double* uv, const char** cause)
{
    if (mesh == nullptr || mesh->text == nullptr || path == nullptr || uv == nullptr)
        return save_failed(kNotSaveable, cause);
    if (mesh->ref_count > 0 && mesh->refs == nullptr)
        return save_failed(kNotSaveable, cause);
    CFileReplace target;
    if (!target_open(&target, path, cause))
        return false;
    CScratch<char> buffer(OutBuffer::kSize);
    OutBuffer out{target.fd, buffer.get(), 0, false};
    if (!obj_text_write(&out, mesh, uv)) {
        c_file_replace_close(&target, false);
        return save_failed(kNotSaveable, cause);
    }
    out_flush(&out);
    return target_close(&target, !out.failed, cause);
}

bool uv_jyv_save(const UVMesh* mesh, const char* path, const double* uv, const char** cause)
{
    if (mesh == nullptr || mesh->jyv == nullptr || path == nullptr || uv == nullptr)
        return save_failed(kNotSaveable, cause);
    const JyvFile* file = mesh->jyv;
    if (file->node_count > 0 && file->nodes == nullptr)
        return save_failed(kNotSaveable, cause);
    // The UV array holds one pair per reference, the first node's corners
    // first: the geometry nodes must account for exactly the mesh's references.
    uint64_t corners = 0;
    uint64_t layers_needed = 0;
    for (uint32_t n = 0; n < file->node_count; n++) {
        const JyvNode& node = file->nodes[n];
        if (node.type != JyvNodeType::geometry)
            continue;
        const JyvLayerStack& stack = node.geometry.corner_stack;
        if ((stack.layer_count > 0 && stack.layers == nullptr) || stack.layer_count == UINT32_MAX)
            return save_failed(kNotSaveable, cause);
        corners += node.geometry.edge_corner_count;
        layers_needed += uint64_t(stack.layer_count) + 1;
    }
    if (corners != mesh->ref_count)
        return save_failed(kNotSaveable, cause);

    // A shallow copy of the file whose geometry nodes carry the UVs as their
    // corner layer "uv", pointing into the UV array: in place of the first
    // layer of that name (a file unwrapped before), which drops any later
    // one, else added behind the others. Layer 0, the references, stays.
    // The mesh's own file stays unchanged.
    CScratch<JyvNode> nodes(file->node_count);
    CScratch<JyvLayer> layers(layers_needed);
    uint64_t layer_used = 0;
    uint64_t ref_base = 0;
    for (uint32_t n = 0; n < file->node_count; n++) {
        JyvNode& node = nodes[n];
        node = file->nodes[n];
        if (node.type != JyvNodeType::geometry)
            continue;
        JyvLayerStack& stack = node.geometry.corner_stack;
        JyvLayer* copy = &layers[layer_used];
        JyvLayer added{};
        memcpy(added.name, "uv", 3);
        added.components = 2;
        added.type = JyvLayerType::float64;
        // jyv_save_stream only reads the data.
        added.data = const_cast<double*>(uv + 2 * ref_base);
        uint32_t count = 0;
        bool placed = false;
        for (uint32_t i = 0; i < stack.layer_count; i++) {
            const JyvLayer& layer = stack.layers[i];
            bool is_uv = i > 0 && strncmp(layer.name, "uv", JYV_NAME_SIZE) == 0;
            if (!is_uv)
                copy[count++] = layer;
            else if (!placed)
                copy[count++] = added;
            placed = placed || is_uv;
        }
        if (!placed)
            copy[count++] = added;
        stack.layers = copy;
        stack.layer_count = count;
        layer_used += count;
        ref_base += node.geometry.edge_corner_count;
    }
    JyvFile copy = *file;
    copy.nodes = nodes.get();

    CFileReplace target;
    if (!target_open(&target, path, cause))
        return false;
    FILE* stream = c_file_replace_stream(&target);
    return target_close(&target, stream != nullptr && jyv_save_stream(stream, &copy), cause);
}

bool uv_save_path_usable(const char* path)
{
    return c_file_replace_check(path, true) == CFileRefusal::none;
}

void uv_save_round(const UVMesh* mesh, double* uv)
{
    if (mesh == nullptr || mesh->text == nullptr || uv == nullptr)
        return;
    char text[OutBuffer::kNumberRoom];
    for (uint64_t i = 0; i < 2 * uint64_t(mesh->ref_count); i++) {
        if (!std::isfinite(uv[i]))
            continue;
        char* end = put_real(text, uv[i]);
        std::from_chars(text, end, uv[i], std::chars_format::fixed);
    }
}

void uv_save_abandon() { c_file_replace_abandon(); }

void uv_mesh_free(UVMesh* mesh)
{
    if (mesh == nullptr)
        return;
    c_mem_free(mesh->text, __FILE__, __LINE__);
    if (mesh->jyv != nullptr)
        jyv_file_free(mesh->jyv);
    c_mem_free(mesh->refs, __FILE__, __LINE__);
    c_mem_free(mesh->vertices, __FILE__, __LINE__);
    c_mem_free(mesh->normals, __FILE__, __LINE__);
    c_mem_free(mesh->normal_refs, __FILE__, __LINE__);
    *mesh = UVMesh{};
}

const MvEdgeInput* uv_mesh_edge_input(const UVMesh* mesh, MvEdgeInput* edges)
{
    if (mesh == nullptr || mesh->normal_refs == nullptr || mesh->normals == nullptr)
        return nullptr;
    *edges = MvEdgeInput{};
    edges->kind = MvEdgeInputKind::normals;
    edges->data = mesh->normal_refs;
    edges->normal_type = 1; // doubles
    edges->normals = mesh->normals;
    edges->normal_stride = 3 * sizeof(double);
    edges->normal_count = mesh->normal_count;
    return edges;
}
