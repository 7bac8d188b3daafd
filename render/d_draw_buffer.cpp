// Buffers and sections. A DravelBuffer keeps vertices of one format and
// 32-bit references in one store, vertices from byte 0 and references from
// byte stride x V:
//
//   | vertex 0 | vertex 1 | ... | vertex V-1 | ref 0 | ref 1 | ... | ref R-1 |
//
// The store is a GL buffer (with a vertex-array object when the context has
// them) or, without GL buffers, client memory that GL draws from directly.
// Sections cut each pool into runs laid back to back from 0 in allocation
// order; a reference section drawn on its own uses the vertex section it was
// written against, through a base vertex when the context has one and
// otherwise through references stored with the section's start added.
//
// Every GL_ARRAY_BUFFER bind outside a vertex array goes through
// d_bound_array_buffer, which names the buffer bound there. Writes are
// clipped to their section and references are checked against the vertices
// behind their vertex section, so no draw reads past the store, even from
// client memory.
#include "d_internal.h"

#include "base/c_base.h"

#include <algorithm>
#include <cstdio>

uint32_t d_bound_array_buffer = 0;

namespace {

struct AttributeKind {
    uint32_t bytes;
    GLenum gl_type;
};
constexpr AttributeKind kAttributeKinds[8] = {
    {1, GL_BYTE}, {1, GL_UNSIGNED_BYTE}, {2, GL_SHORT}, {2, GL_UNSIGNED_SHORT},
    {4, GL_INT},  {4, GL_UNSIGNED_INT},  {4, GL_FLOAT}, {8, GL_DOUBLE},
};
static_assert(sizeof(kAttributeKinds) / sizeof(kAttributeKinds[0]) == 8);

// Attribute arrays enabled outside a vertex array, and the buffer bound last.
bool attribute_enabled[DRAVEL_ATTRIBUTE_MAX];
DravelBuffer* last_bound = nullptr;
uint32_t live_buffers = 0;

bool vertex_arrays()
{
    return d_gl.bind_vertex_array != nullptr;
}

uint32_t attribute_bytes(DravelAttributeType type, uint32_t components)
{
    return (kAttributeKinds[int32_t(type)].bytes * components + 3) / 4 * 4;
}

// Byte offset of attribute i inside a vertex.
uint32_t attribute_offset(const DravelBuffer* buffer, uint32_t i)
{
    uint32_t offset = 0;
    for (uint32_t k = 0; k < i; k++)
        offset += attribute_bytes(buffer->types[k], uint32_t(buffer->components[k]));
    return offset;
}

uint64_t reference_base(const DravelBuffer* buffer)
{
    return uint64_t(buffer->stride) * buffer->vertices.capacity;
}

void attribute_pointers_set(const DravelBuffer* buffer)
{
    for (uint32_t i = 0; i < buffer->attribute_count; i++) {
        uintptr_t offset = attribute_offset(buffer, i);
        const void* at = buffer->client != nullptr
                             ? static_cast<const void*>(buffer->client + offset)
                             : reinterpret_cast<const void*>(offset);
        d_gl.vertex_attrib_pointer(i, buffer->components[i],
                                   kAttributeKinds[int32_t(buffer->types[i])].gl_type, GL_FALSE,
                                   GLsizei(buffer->stride), at);
    }
}

// Writes bytes into the store: a copy in client memory, else an upload
// into the GL buffer with d_bound_array_buffer put back.
void store_write(DravelBuffer* buffer, uint64_t offset, uint64_t size, const void* data)
{
    if (size == 0)
        return;
    if (buffer->client != nullptr) {
        memcpy(buffer->client + offset, data, size);
        return;
    }
    if (buffer->gl_buffer != d_bound_array_buffer)
        d_gl.bind_buffer(GL_ARRAY_BUFFER, buffer->gl_buffer);
    d_gl.buffer_sub_data(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(size), data);
    if (buffer->gl_buffer != d_bound_array_buffer)
        d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
}

void sections_free(DravelPool& pool)
{
    DravelSection* s = pool.first;
    while (s != nullptr) {
        DravelSection* next = s->next;
        c_mem_free(s, __FILE__, __LINE__);
        s = next;
    }
    pool = {nullptr, nullptr, pool.capacity, 0};
}

// One draw call of a range: a reference section through its vertex
// section, anything else as an array run.
void range_draw(DravelBuffer* buffer, DravelSection* section, GLenum mode, uint32_t first,
                uint32_t count)
{
    if (section == nullptr || section->linked == nullptr) {
        // A reference section never written is drawn as a run of vertices;
        // it must still stay inside the vertex pool.
        uint32_t capacity = buffer->vertices.capacity;
        if (first >= capacity)
            return;
        glDrawArrays(mode, GLint(first), GLsizei(std::min(count, capacity - first)));
        return;
    }
    // Sections of another buffer may not fit this one's pools.
    if (uint64_t(section->start) + count > buffer->references.capacity ||
        section->linked->start > buffer->vertices.capacity)
        return;
    uint64_t offset = reference_base(buffer) + 4ull * section->start;
    const void* indices = buffer->client != nullptr
                              ? static_cast<const void*>(buffer->client + offset)
                              : reinterpret_cast<const void*>(uintptr_t(offset));
    if (d_gl.draw_elements_base_vertex != nullptr)
        d_gl.draw_elements_base_vertex(mode, GLsizei(count), GL_UNSIGNED_INT, indices,
                                       GLint(section->linked->start));
    else
        glDrawElements(mode, GLsizei(count), GL_UNSIGNED_INT, indices);
}

} // namespace

bool d_buffer_init()
{
    d_gl_buffers = d_extension_test("GL_ARB_vertex_buffer_object");
    if (d_gl_buffers) {
        d_fetch(d_gl.bind_buffer, "glBindBufferARB");
        d_fetch(d_gl.delete_buffers, "glDeleteBuffersARB");
        d_fetch(d_gl.gen_buffers, "glGenBuffersARB");
        d_fetch(d_gl.buffer_data, "glBufferDataARB");
        d_fetch(d_gl.buffer_sub_data, "glBufferSubDataARB");
        if (d_extension_test("GL_ARB_vertex_array_object")) {
            d_fetch(d_gl.bind_vertex_array, "glBindVertexArray");
            d_fetch(d_gl.delete_vertex_arrays, "glDeleteVertexArrays");
            d_fetch(d_gl.gen_vertex_arrays, "glGenVertexArrays");
        }
        // Vertex arrays are used whole or not at all.
        if (d_gl.bind_vertex_array == nullptr || d_gl.delete_vertex_arrays == nullptr ||
            d_gl.gen_vertex_arrays == nullptr) {
            d_gl.bind_vertex_array = nullptr;
            d_gl.delete_vertex_arrays = nullptr;
            d_gl.gen_vertex_arrays = nullptr;
        }
    }
    d_fetch(d_gl.vertex_attrib_pointer, "glVertexAttribPointerARB");
    d_fetch(d_gl.enable_vertex_attrib_array, "glEnableVertexAttribArrayARB");
    d_fetch(d_gl.disable_vertex_attrib_array, "glDisableVertexAttribArrayARB");
    d_fetch(d_gl.draw_elements_base_vertex, "glDrawElementsBaseVertex");
    bool ok = true;
    if (d_gl_buffers)
        ok = d_entry_points_present({{(const void*)d_gl.bind_buffer, "glBindBufferARB"},
                                     {(const void*)d_gl.delete_buffers, "glDeleteBuffersARB"},
                                     {(const void*)d_gl.gen_buffers, "glGenBuffersARB"},
                                     {(const void*)d_gl.buffer_data, "glBufferDataARB"},
                                     {(const void*)d_gl.buffer_sub_data, "glBufferSubDataARB"}});
    ok = d_entry_points_present(
             {{(const void*)d_gl.vertex_attrib_pointer, "glVertexAttribPointerARB"},
              {(const void*)d_gl.enable_vertex_attrib_array, "glEnableVertexAttribArrayARB"},
              {(const void*)d_gl.disable_vertex_attrib_array, "glDisableVertexAttribArrayARB"}}) &&
         ok;
    d_bound_array_buffer = 0;
    last_bound = nullptr;
    for (bool& enabled : attribute_enabled)
        enabled = false;
    return ok;
}

uint32_t d_vertex_format_size(const DravelAttributeType* types, const uint32_t* components,
                              uint32_t attribute_count)
{
    uint64_t stride = 0;
    for (uint32_t i = 0; i < attribute_count && i < DRAVEL_ATTRIBUTE_MAX; i++) {
        if (int32_t(types[i]) < 0 || int32_t(types[i]) > 7)
            continue;
        stride += attribute_bytes(types[i], std::min<uint32_t>(components[i], 4));
    }
    return uint32_t(stride);
}

DravelBuffer* d_buffer_create(uint32_t vertex_count, const DravelAttributeType* types,
                              const uint32_t* components, uint32_t attribute_count,
                              uint32_t reference_count)
{
    if (attribute_count > DRAVEL_ATTRIBUTE_MAX || (attribute_count > 0 && (types == nullptr ||
                                                                           components == nullptr))) {
        printf("Dravel Error: d_buffer_create with %u attributes (at most %u)\n",
               attribute_count, DRAVEL_ATTRIBUTE_MAX);
        return nullptr;
    }
    for (uint32_t i = 0; i < attribute_count; i++) {
        if (int32_t(types[i]) < 0 || int32_t(types[i]) > 7 || components[i] < 1 ||
            components[i] > 4) {
            printf("Dravel Error: d_buffer_create attribute %u has type %d with %u components\n",
                   i, int32_t(types[i]), components[i]);
            return nullptr;
        }
    }
    uint32_t stride = d_vertex_format_size(types, components, attribute_count);
    if (stride > DRAVEL_STRIDE_MAX) {
        printf("Dravel Error: d_buffer_create vertex of %u bytes (at most %u)\n", stride,
               DRAVEL_STRIDE_MAX);
        c_fatal_exit();
    }
    CScratch<DravelBuffer> record(1);
    DravelBuffer* b = record.get();
    memset(b, 0, sizeof(*b));
    for (uint32_t i = 0; i < attribute_count; i++) {
        b->types[i] = types[i];
        b->components[i] = int32_t(components[i]);
    }
    b->attribute_count = attribute_count;
    b->stride = stride;
    b->vertices.capacity = vertex_count;
    b->references.capacity = reference_count;
    uint64_t used_bytes = uint64_t(stride) * vertex_count + 4ull * reference_count;
    if (d_gl_buffers) {
        d_gl.gen_buffers(1, &b->gl_buffer);
        d_gl.bind_buffer(GL_ARRAY_BUFFER, b->gl_buffer);
        d_gl.buffer_data(GL_ARRAY_BUFFER,
                         GLsizeiptr(uint64_t(stride) * vertex_count + used_bytes), nullptr,
                         GL_DYNAMIC_DRAW);
        if (vertex_arrays()) {
            d_gl.gen_vertex_arrays(1, &b->vertex_array);
            d_gl.bind_vertex_array(b->vertex_array);
            d_gl.bind_buffer(GL_ARRAY_BUFFER, b->gl_buffer);
            d_gl.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, b->gl_buffer);
            for (uint32_t i = 0; i < attribute_count; i++)
                d_gl.enable_vertex_attrib_array(i);
            attribute_pointers_set(b);
            d_gl.bind_vertex_array(0);
        }
        d_gl.bind_buffer(GL_ARRAY_BUFFER, d_bound_array_buffer);
    } else {
        b->client = static_cast<uint8_t*>(c_mem_malloc(used_bytes, __FILE__, __LINE__));
    }
    live_buffers++;
    return record.release();
}

void d_buffer_free(DravelBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    if (last_bound == buffer)
        last_bound = nullptr;
    // GL hands a deleted buffer's name out again; left standing, the record
    // would make the next buffer with that name skip its bind.
    if (buffer->gl_buffer != 0 && buffer->gl_buffer == d_bound_array_buffer)
        d_bound_array_buffer = 0;
    if (buffer->client != nullptr)
        c_mem_free(buffer->client, __FILE__, __LINE__);
    if (buffer->gl_buffer != 0)
        d_gl.delete_buffers(1, &buffer->gl_buffer);
    if (buffer->vertex_array != 0)
        d_gl.delete_vertex_arrays(1, &buffer->vertex_array);
    sections_free(buffer->vertices);
    sections_free(buffer->references);
    live_buffers--;
    c_mem_free(buffer, __FILE__, __LINE__);
}

DravelSection* d_buffer_section_allocate(DravelBuffer* buffer, DravelPoolKind pool,
                                         uint32_t length)
{
    if (buffer == nullptr || (pool != DravelPoolKind::vertices && pool != DravelPoolKind::references))
        return nullptr;
    DravelPool& p = pool == DravelPoolKind::vertices ? buffer->vertices : buffer->references;
    if (uint64_t(p.used) + length > p.capacity) {
        printf("there is no space no matter %u %u %u\n", p.used, length, p.capacity);
        c_fatal_exit();
    }
    DravelSection* s =
        static_cast<DravelSection*>(c_mem_malloc(sizeof(DravelSection), __FILE__, __LINE__));
    // Back to back: a new section begins where the last one ends.
    *s = {p.last != nullptr ? p.last->start + p.last->length : 0, length, p.last, nullptr,
          nullptr};
    if (p.last != nullptr)
        p.last->next = s;
    else
        p.first = s;
    p.last = s;
    p.used += length;
    return s;
}

void d_buffer_bind(DravelBuffer* buffer, bool with_references)
{
    if (buffer == nullptr)
        return;
    last_bound = buffer;
    if (vertex_arrays() && buffer->vertex_array != 0) {
        d_gl.bind_vertex_array(buffer->vertex_array);
        if (with_references)
            d_gl.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, buffer->gl_buffer);
        return;
    }
    if (buffer->gl_buffer != 0) {
        if (buffer->gl_buffer != d_bound_array_buffer) {
            d_gl.bind_buffer(GL_ARRAY_BUFFER, buffer->gl_buffer);
            d_bound_array_buffer = buffer->gl_buffer;
        }
        // The element binding is not tracked: another buffer's references
        // may be bound there though this one's vertices are.
        if (with_references)
            d_gl.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, buffer->gl_buffer);
    }
    attribute_pointers_set(buffer);
    for (uint32_t i = 0; i < buffer->attribute_count; i++) {
        if (!attribute_enabled[i])
            d_gl.enable_vertex_attrib_array(i);
        attribute_enabled[i] = true;
    }
    for (uint32_t i = buffer->attribute_count; i < DRAVEL_ATTRIBUTE_MAX; i++) {
        if (attribute_enabled[i]) {
            attribute_enabled[i] = false;
            d_gl.disable_vertex_attrib_array(i);
        }
    }
}

void d_buffer_vertex_set(DravelBuffer* buffer, DravelSection* vertex_section,
                         const void* vertices, uint32_t first, uint32_t count)
{
    if (buffer == nullptr || vertices == nullptr)
        return;
    uint32_t start = vertex_section != nullptr ? vertex_section->start : 0;
    uint32_t length = vertex_section != nullptr ? vertex_section->length
                                                : buffer->vertices.capacity;
    if (first >= length)
        return;
    // A section handed in from elsewhere still cannot reach past the pool.
    if (uint64_t(start) + length > buffer->vertices.capacity)
        return;
    count = std::min(count, length - first);
    store_write(buffer, (uint64_t(start) + first) * buffer->stride,
                uint64_t(count) * buffer->stride, vertices);
}

void d_buffer_reference_set(DravelBuffer* buffer, DravelSection* reference_section,
                            DravelSection* vertex_section, const uint32_t* references,
                            uint32_t count)
{
    if (buffer == nullptr || reference_section == nullptr || references == nullptr)
        return;
    if (uint64_t(reference_section->start) + reference_section->length >
        buffer->references.capacity)
        return;
    uint32_t vertex_start = vertex_section != nullptr ? vertex_section->start : 0;
    if (vertex_start > buffer->vertices.capacity)
        return;
    count = std::min(count, reference_section->length);
    // A reference past the buffer's vertices would make GL read beyond the
    // store (from client memory, beyond the heap block).
    uint32_t reachable = buffer->vertices.capacity - vertex_start;
    for (uint32_t i = 0; i < count; i++) {
        if (references[i] >= reachable) {
            printf("Dravel Error: d_buffer_reference_set reference %u is %u, beyond the %u "
                   "vertices behind its vertex section\n",
                   i, references[i], reachable);
            return;
        }
    }
    d_buffer_bind(buffer, true);
    static DravelSection whole = {};
    reference_section->linked = vertex_section != nullptr ? vertex_section : &whole;
    uint64_t offset = reference_base(buffer) + 4ull * reference_section->start;
    if (vertex_start == 0 || d_gl.draw_elements_base_vertex != nullptr) {
        store_write(buffer, offset, 4ull * count, references);
        return;
    }
    CScratch<uint32_t> moved(count);
    for (uint32_t i = 0; i < count; i++)
        moved[i] = references[i] + vertex_start;
    store_write(buffer, offset, 4ull * count, moved.get());
}

void d_buffer_draw(DravelBuffer* buffer, DravelSection* section, uint32_t mode, uint32_t count)
{
    DravelShader* shader = d_current_shader;
    if (shader == nullptr) {
        printf("Dravel ERROR: no Shader set\n");
        return;
    }
    if (buffer == nullptr)
        return;
    bool references = section != nullptr && section->linked != nullptr;
    d_buffer_bind(buffer, references);
    for (uint32_t b = 0; b < shader->block_count; b++)
        d_shader_matrices_write(shader->uniform_data, b);
    d_shader_blocks_bind(0xFFFFFFFF);
    uint32_t first = 0;
    if (section == nullptr) {
        if (buffer->vertices.capacity == 0)
            return;
        count = std::min(count, buffer->vertices.capacity);
    } else if (!references) {
        if (section->length == 0)
            return;
        first = section->start;
        count = std::min(count, section->length);
    } else {
        count = std::min(count, section->length);
    }
    if (shader->block_count > 0)
        shader->blocks[0].uploaded = 0;
    range_draw(buffer, section, mode, first, count);
}

void d_buffer_draw_list(DravelBuffer* buffer, DravelSection** reference_sections,
                        const void* uniform_slices, uint32_t count)
{
    DravelShader* shader = d_current_shader;
    if (shader == nullptr) {
        printf("Dravel ERROR: no Shader set\n");
        return;
    }
    if (buffer == nullptr || reference_sections == nullptr || uniform_slices == nullptr)
        return;
    d_buffer_bind(buffer, true);
    for (uint32_t b = 1; b < shader->block_count; b++)
        d_shader_matrices_write(shader->uniform_data, b);
    d_shader_blocks_bind(0);
    const uint8_t* slices = static_cast<const uint8_t*>(uniform_slices);
    uint32_t slice_size = shader->block_count > 0 ? shader->blocks[0].size : 0;
    for (uint32_t i = 0; i < count; i++) {
        DravelSection* section = reference_sections[i];
        if (section == nullptr)
            continue;
        if (shader->block_count > 0) {
            shader->blocks[0].uploaded = 0;
            d_shader_block_uniforms_upload(shader, slices + uint64_t(i) * slice_size, 0);
        }
        if (section->linked != nullptr)
            range_draw(buffer, section, GL_TRIANGLES, 0, section->length);
        else
            range_draw(buffer, section, GL_TRIANGLES, section->start, section->length);
    }
}
