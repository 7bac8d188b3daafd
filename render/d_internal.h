// What Dravel's files share among themselves: the fetched GL entry points,
// the GLSL version, the rewriter's steps and the binding state. Programs
// include d_render.h only; the tests reach in here.
#ifndef D_INTERNAL_H
#define D_INTERNAL_H

#include "render/d_render.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <initializer_list>

// Entry points fetched through the lookup; NULL when the context lacks one.
// Those Dravel cannot do without are checked by d_init; vertex_array,
// base vertex, separate stencil and transform feedback are optional.
struct DravelGL {
    const GLubyte* (*get_string)(GLenum name);
    const GLubyte* (*get_stringi)(GLenum name, GLuint index);
    // Shaders and programs.
    GLuint (*create_shader)(GLenum type);
    void (*shader_source)(GLuint shader, GLsizei count, const GLchar* const* texts,
                          const GLint* lengths);
    void (*compile_shader)(GLuint shader);
    void (*get_shaderiv)(GLuint shader, GLenum name, GLint* value);
    void (*delete_object)(GLuint object);
    GLuint (*create_program)();
    void (*attach_object)(GLuint program, GLuint shader);
    void (*bind_attrib_location)(GLuint program, GLuint index, const GLchar* name);
    void (*link_program)(GLuint program);
    void (*get_programiv)(GLuint program, GLenum name, GLint* value);
    void (*use_program)(GLuint program);
    void (*get_shader_info_log)(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
    void (*get_program_info_log)(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
    GLint (*get_uniform_location)(GLuint program, const GLchar* name);
    void (*uniform1i)(GLint location, GLint value);
    void (*active_texture)(GLenum unit);
    void (*transform_feedback_varyings)(GLuint program, GLsizei count, const GLchar* const* names,
                                        GLenum mode);
    void (*stencil_func_separate)(GLenum face, GLenum function, GLint reference, GLuint mask);
    void (*stencil_op_separate)(GLenum face, GLenum stencil_fail, GLenum depth_fail,
                                GLenum pass);
    // Framebuffers.
    void (*bind_framebuffer)(GLenum target, GLuint framebuffer);
    void (*gen_framebuffers)(GLsizei count, GLuint* framebuffers);
    GLenum (*check_framebuffer_status)(GLenum target);
    void (*framebuffer_texture_2d)(GLenum target, GLenum attachment, GLenum texture_target,
                                   GLuint texture, GLint level);
    void (*delete_framebuffers)(GLsizei count, const GLuint* framebuffers);
    // Uniform upload.
    void (*uniform_fv[4])(GLint location, GLsizei count, const GLfloat* values);
    void (*uniform_matrix_fv[3])(GLint location, GLsizei count, GLboolean transpose,
                                 const GLfloat* values); // mat2, mat3, mat4
    // Buffers and vertex arrays.
    void (*bind_buffer)(GLenum target, GLuint buffer);
    void (*delete_buffers)(GLsizei count, const GLuint* buffers);
    void (*gen_buffers)(GLsizei count, GLuint* buffers);
    void (*buffer_data)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    void (*buffer_sub_data)(GLenum target, GLintptr offset, GLsizeiptr size, const void* data);
    void (*bind_vertex_array)(GLuint array);
    void (*delete_vertex_arrays)(GLsizei count, const GLuint* arrays);
    void (*gen_vertex_arrays)(GLsizei count, GLuint* arrays);
    void (*vertex_attrib_pointer)(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                  GLsizei stride, const void* pointer);
    void (*enable_vertex_attrib_array)(GLuint index);
    void (*disable_vertex_attrib_array)(GLuint index);
    void (*draw_elements_base_vertex)(GLenum mode, GLsizei count, GLenum type,
                                      const void* indices, GLint base_vertex);
};
extern DravelGL d_gl;

// The lookup handed to d_init; NULL before it.
extern DravelLookup d_lookup;
// Fetches one entry point through d_lookup (NULL when there is none).
template <typename F>
void d_fetch(F*& slot, const char* name)
{
    slot = d_lookup != nullptr ? reinterpret_cast<F*>(d_lookup(name)) : nullptr;
}

// An entry point Dravel calls without a NULL test, and its name.
struct DravelEntryPoint {
    const void* entry;
    const char* name;
};
// Prints "Dravel Error: the OpenGL context lacks <name>" for every missing
// one; false when one is missing.
bool d_entry_points_present(std::initializer_list<DravelEntryPoint> list);

// GLSL version of the context, major x 100 + minor (4.60 gives 460), never
// below 110. The rewriter writes for this version; tests set it directly.
extern uint32_t d_glsl_version;
// Vertex data lives in GL buffers (else in client memory).
extern bool d_gl_buffers;

// The version in a GL_SHADING_LANGUAGE_VERSION text; an unreadable one
// prints the "Revetring" message and gives 110.
uint32_t d_glsl_version_parse(const char* text);
// True when name is one whole blank-separated word of the list.
bool d_extension_listed(const char* list, const char* name);

// ---------------------------------------------------------------------------
// GLSL rewriter (d_draw_parser.cpp)

struct DravelGlslType {
    const char* name;
    uint32_t bytes; // in a uniform image
};
constexpr uint32_t D_GLSL_TYPE_COUNT = 49;
extern const DravelGlslType d_glsl_types[D_GLSL_TYPE_COUNT];

// Type indices the other files test for.
enum DravelGlslTypeIndex : int32_t {
    D_TYPE_FLOAT = 12,
    D_TYPE_VEC2 = 13,
    D_TYPE_VEC3 = 14,
    D_TYPE_VEC4 = 15,
    D_TYPE_MAT2 = 20,
    D_TYPE_MAT3 = 24,
    D_TYPE_MAT4 = 28,
    D_TYPE_SAMPLER_FIRST = 38, // samplers run from here to the end
};
// Type names allowed after each keyword: attribute takes scalars and
// vectors, varying, in and out everything but samplers, uniform all.
constexpr uint32_t D_TYPES_ATTRIBUTE = 20;
constexpr uint32_t D_TYPES_VARYING = 38;
constexpr uint32_t D_TYPES_UNIFORM = D_GLSL_TYPE_COUNT;

constexpr uint32_t D_PARSER_DECLARATION_MAX = 256;
constexpr uint32_t D_PARSER_STAGE_MAX = 8;
// Each rewritten stage text, its terminating 0 included, fits in this.
constexpr uint32_t D_PARSER_TEXT_SIZE = 1u << 20;
// Handles keep the data offset in 22 bits.
constexpr uint32_t D_UNIFORM_DATA_MAX = 1u << 22;
constexpr uint32_t D_PARSER_ERROR = 0xFFFFFFFF;

// The declarations of the shader rewritten last.
extern DravelDeclaration d_parser_declarations[D_PARSER_DECLARATION_MAX];

// Rewrites every stage text for d_glsl_version into out_texts (1 MB blocks
// of the tracking allocator the caller frees) and records the declarations.
// Returns their count, or D_PARSER_ERROR after a "Dravel Error" message
// naming the shader (out_texts then holds nothing to free).
uint32_t d_parser_process(char** out_texts, const char** in_texts, const uint32_t* stage_types,
                          uint32_t stage_count, uint32_t* per_draw_block,
                          const char* shader_name);
// Records which uniforms are the four standard matrices.
void d_shader_matrix_uniforms_find(DravelShader* shader);

// ---------------------------------------------------------------------------
// Start-up steps, each run once by d_init

bool d_shader_init();
bool d_framebuffer_init();
bool d_shader_extensions_init();
bool d_buffer_init();
void d_primitive_init();
// Puts the default stack in place (identity, 16:9 frustum) and makes it current.
void d_matrix_default_init();

// The texts of the built-in shaders: colour, vertex colour, image.
struct DravelBuiltinShader {
    const char* name;
    const char* vertex;
    const char* fragment;
};
constexpr uint32_t D_PRIMITIVE_SHADER_COUNT = 3;
extern const DravelBuiltinShader d_primitive_shader_texts[D_PRIMITIVE_SHADER_COUNT];
// Vertices written to the line batch since its last draw (always even).
uint32_t d_primitive_line_count();

#endif
