// Dravel, the rendering layer: vertex and reference buffers cut into
// sections, one GLSL text per shader rewritten for the context's GLSL
// version, programs with a CPU image of their uniforms and a render state,
// textures and framebuffers, an eight-level matrix stack, and ready-made
// shaders for one colour, vertex colours, lines and images.
//
// Everything runs on the thread that owns the GL context, after d_init.
// Entry points newer than OpenGL 1.1 come through the lookup handed to
// d_init; OpenGL 1.1 is linked directly.
#ifndef D_RENDER_H
#define D_RENDER_H

#include <cstdint>

// The entry-point lookup: the address of a GL function, or NULL when the
// context does not offer it (the platform's k_gl_proc_address).
typedef void* (*DravelLookup)(const char* name);

// ---------------------------------------------------------------------------
// Start-up (d_draw_shader.cpp)

// Reads the GLSL version, fetches the entry points and sets up the default
// matrix stack, render state, buffer binding state and built-in primitives.
// False (with a message) when the context lacks GLSL, framebuffer objects or
// an entry point Dravel cannot do without. Runs once, with the context current.
bool d_init(DravelLookup lookup);
// True when the context offers the named extension (whole names only).
bool d_extension_test(const char* name);

// ---------------------------------------------------------------------------
// Matrix stack (d_draw_matrix.cpp)

constexpr uint32_t DRAVEL_MATRIX_LEVELS = 8;

// Eight column-major model-view levels (level `depth` is the top), one
// perspective projection, and the numbers that map model space to the
// pointer's screen space: x from -1 to 1 across the frustum's near plane,
// y in the same unit.
struct DravelMatrixStack {
    float model_view[DRAVEL_MATRIX_LEVELS][16];
    float projection[16];
    float aspect; // (top - bottom) / (right - left)
    // centre x, half width, centre y, half height of the near plane, each
    // divided by near.
    float screen[4];
    uint8_t mvp_valid;
    float mvp[16]; // projection x top model-view while mvp_valid is set
    uint32_t depth; // 0 .. 7
};

// Every operation takes the stack first; NULL means d_current_matrix_stack.
// Whoever stores another stack here puts the previous one back before the
// pass ends.
extern DravelMatrixStack* d_current_matrix_stack;

// Degenerate frusta (left = right, bottom = top, near = far) give
// infinities; nothing guards them.
void d_matrix_frustum(DravelMatrixStack* stack, float left, float right, float bottom, float top,
                      float near_plane, float far_plane);
// Depth 0, identity, square frustum of half size 0.05 at near 0.05, far 100.
void d_matrix_reset(DravelMatrixStack* stack);
// Pushing an eighth level and popping below level 0 end the process.
void d_matrix_push(DravelMatrixStack* stack);
void d_matrix_pop(DravelMatrixStack* stack);
// Degrees about an axis; a zero axis gives NaNs.
void d_matrix_rotate(DravelMatrixStack* stack, float angle, float x, float y, float z);
void d_matrix_scale(DravelMatrixStack* stack, float x, float y, float z);
void d_matrix_translate(DravelMatrixStack* stack, float x, float y, float z);
// Model point to screen x, screen y and eye-space depth (negative in front);
// a point in the eye's plane (depth 0) gives infinities.
void d_matrix_project(DravelMatrixStack* stack, float* out, float x, float y, float z);
// The inverse of d_matrix_project for model-views made of rotations,
// translations and per-axis scales.
void d_matrix_unproject(DravelMatrixStack* stack, float* out, float screen_x, float screen_y,
                        float depth);
// Where the pointer's ray meets the model-space plane z = plane_point[2].
bool d_matrix_pointer_plane(DravelMatrixStack* stack, float* out, const float* plane_point,
                            float pointer_x, float pointer_y);

// ---------------------------------------------------------------------------
// Shaders, uniforms and render state (d_draw_shader.cpp, d_draw_parser.cpp)

constexpr uint32_t DRAVEL_NAME_SIZE = 32;

enum class DravelDeclarationKind : uint32_t {
    uniform = 0,
    attribute = 2,
    varying = 3, // also in and out
    block = 5,
    sampler_block = 6, // a uniform block that holds a sampler
};

// One top-level declaration of a shader, in any of its stages.
struct DravelDeclaration {
    char name[DRAVEL_NAME_SIZE];
    int32_t type; // index of the GLSL type table; 0 for a block
    DravelDeclarationKind kind;
    // Attribute index, GL uniform location, or the texture unit of a sampler.
    int32_t location;
    // Of a uniform its byte offset in its block; of a block its byte offset
    // in the shader's uniform data.
    uint32_t offset;
    uint32_t size;  // bytes: type bytes x array length; a block's laid-out size
    int32_t array;  // 0 none, N elements, -1 written without a length; 1 for a block
    int32_t block;  // block number, -1 outside any block
    uint8_t stages[8]; // stage i declares it
    uint8_t uploaded;
};

struct DravelStencilState {
    uint32_t function;
    int32_t reference;
    uint32_t mask;
    uint32_t stencil_fail;
    uint32_t depth_fail;
    uint32_t pass;
};

// Applied whenever its shader becomes current. The depth test, blending and
// polygon offset are always on.
struct DravelRenderState {
    uint32_t depth_function;
    uint32_t cull_face; // 0 no culling, else the GL face
    uint32_t blend_destination;
    uint32_t blend_source;
    float polygon_offset; // factor and units
    uint8_t alpha_to_coverage;
    uint8_t depth_mask;
    uint8_t color_mask[4];
    DravelStencilState front;
    DravelStencilState back;
};

// Uniform index in the low 10 bits, byte offset in the uniform data above.
typedef uint32_t DravelUniformHandle;
constexpr DravelUniformHandle DRAVEL_UNIFORM_NONE = 0xFFFFFFFF;

enum DravelMatrixUniform : uint32_t {
    DRAVEL_NORMAL_MATRIX = 0,
    DRAVEL_MODEL_VIEW_MATRIX = 1,
    DRAVEL_PROJECTION_MATRIX = 2,
    DRAVEL_MODEL_VIEW_PROJECTION_MATRIX = 3,
};

// A linked program with its declarations, uniform image and render state.
// Shaders live until the process ends.
struct DravelShader {
    uint32_t program;
    char name[DRAVEL_NAME_SIZE];
    DravelDeclaration* attributes;
    uint32_t attribute_count;
    DravelDeclaration* uniforms; // declaration order
    uint32_t uniform_count;
    DravelDeclaration* blocks; // declaration order; a block's number is its index
    uint32_t block_count;
    uint32_t per_draw_block; // always 0
    uint8_t* uniform_data;   // every block's values; NULL without uniforms
    uint32_t uniform_data_size;
    int32_t matrix_uniforms[4]; // uniform indices by DravelMatrixUniform, -1 absent
    DravelRenderState state;
};

extern DravelShader* d_current_shader;

// Rewrites, compiles and links the stage texts (GL shader enums as types,
// 1 to 8 stages). A failure prints its report and ends the process. On
// success the link log goes to log_buffer when given.
DravelShader* d_shader_create(char* log_buffer, uint32_t log_buffer_size, const char** texts,
                              const uint32_t* stage_types, uint32_t stage_count,
                              const char* name);
// Makes the shader current (NULL: none) and applies its render state when
// it was not current already.
bool d_shader_set(DravelShader* shader);
DravelUniformHandle d_shader_uniform_location(DravelShader* shader, const char* name);
// Setters write into the uniform image; the value reaches GL at the next
// draw. NULL means the current shader; DRAVEL_UNIFORM_NONE is ignored; a
// value never spills past its uniform.
void d_shader_float_set(DravelShader* shader, DravelUniformHandle handle, float v);
void d_shader_vec2_set(DravelShader* shader, DravelUniformHandle handle, float x, float y);
void d_shader_vec3_set(DravelShader* shader, DravelUniformHandle handle, float x, float y,
                       float z);
void d_shader_vec4_set(DravelShader* shader, DravelUniformHandle handle, float x, float y,
                       float z, float w);
void d_shader_mat3_set(DravelShader* shader, DravelUniformHandle handle, const float* m);
void d_shader_mat4_set(DravelShader* shader, DravelUniformHandle handle, const float* m);
// Binds a texture to the slot-th sampler of the shader (declaration order).
void d_shader_active_texture(DravelShader* shader, uint32_t slot, uint32_t texture);
// Store into the shader's state and apply at once when it is current.
void d_shader_state_blend_set(DravelShader* shader, uint32_t source, uint32_t destination);
void d_shader_state_depth_test_set(DravelShader* shader, uint32_t function);
void d_shader_state_mask_set(DravelShader* shader, bool depth, bool red, bool green, bool blue,
                             bool alpha);
void d_shader_state_offset_set(DravelShader* shader, float offset);

// A hand-made draw: d_shader_set, d_buffer_bind, d_shader_matrices_write
// for every block of the current shader, d_shader_blocks_bind(0xFFFFFFFF),
// then the GL draw call.
// Writes the standard matrices of the current stack that lie in block b of
// the current shader into data (the shader's uniform image).
void d_shader_matrices_write(uint8_t* data, uint32_t block);
// Uploads every block of the current shader that changed, except skip.
void d_shader_blocks_bind(uint32_t skip);
// Uploads block b's members from block_data, an image of that block.
void d_shader_block_uniforms_upload(DravelShader* shader, const uint8_t* block_data,
                                    uint32_t block);

// ---------------------------------------------------------------------------
// Buffers and sections (d_draw_buffer.cpp)

enum class DravelAttributeType : int32_t {
    int8 = 0,
    uint8 = 1,
    int16 = 2,
    uint16 = 3,
    int32 = 4,
    uint32 = 5,
    float32 = 6,
    float64 = 7,
};

constexpr uint32_t DRAVEL_ATTRIBUTE_MAX = 64;
constexpr uint32_t DRAVEL_STRIDE_MAX = 1000;

// A run of vertices or references inside a buffer, valid until the buffer
// is freed. Sections of a pool lie back to back from 0 in allocation order.
struct DravelSection {
    uint32_t start;
    uint32_t length;
    DravelSection* previous;
    DravelSection* next;
    DravelSection* linked; // a reference section's vertex section; NULL on vertex sections
};

struct DravelPool {
    DravelSection* first;
    DravelSection* last;
    uint32_t capacity;
    uint32_t used;
};

// Vertices, then u32 references, in one store: a GL buffer when the context
// offers them, else client memory (stride x V + 4 x R bytes).
struct DravelBuffer {
    uint32_t gl_buffer;    // 0 in client-memory mode
    uint32_t vertex_array; // 0 without vertex-array objects
    uint8_t* client;       // client-memory mode only
    DravelPool vertices;   // capacity V
    DravelPool references; // capacity R
    uint32_t stride;
    DravelAttributeType types[DRAVEL_ATTRIBUTE_MAX];
    int32_t components[DRAVEL_ATTRIBUTE_MAX];
    uint32_t attribute_count;
};

enum class DravelPoolKind : uint32_t { vertices = 0, references = 1 };

// The GL buffer id Dravel last bound to GL_ARRAY_BUFFER. Code that uploads
// into its own buffer binds it when it differs, and binds this one again.
extern uint32_t d_bound_array_buffer;

// Bytes of one vertex: each attribute rounded up to 4 bytes.
uint32_t d_vertex_format_size(const DravelAttributeType* types, const uint32_t* components,
                              uint32_t attribute_count);
// NULL (with a message) for more than 64 attributes, an unknown type or a
// component count outside 1..4; a stride above 1000 ends the process.
DravelBuffer* d_buffer_create(uint32_t vertex_count, const DravelAttributeType* types,
                              const uint32_t* components, uint32_t attribute_count,
                              uint32_t reference_count);
void d_buffer_free(DravelBuffer* buffer);
// A pool that cannot hold the section ends the process.
DravelSection* d_buffer_section_allocate(DravelBuffer* buffer, DravelPoolKind pool,
                                         uint32_t length);
void d_buffer_bind(DravelBuffer* buffer, bool with_references);
// first and count in vertices relative to the section (NULL: the buffer);
// clipped to the room behind first.
void d_buffer_vertex_set(DravelBuffer* buffer, DravelSection* vertex_section,
                         const void* vertices, uint32_t first, uint32_t count);
// References are vertex numbers relative to the vertex section (NULL: from
// vertex 0); clipped to the reference section.
void d_buffer_reference_set(DravelBuffer* buffer, DravelSection* reference_section,
                            DravelSection* vertex_section, const uint32_t* references,
                            uint32_t count);
// Draws with the current shader: no section draws from vertex 0, a vertex
// section its vertices, a reference section its references.
void d_buffer_draw(DravelBuffer* buffer, DravelSection* section, uint32_t mode, uint32_t count);
// Draws reference sections as triangles, section i with slices[i] as the
// image of the current shader's block 0.
void d_buffer_draw_list(DravelBuffer* buffer, DravelSection** reference_sections,
                        const void* uniform_slices, uint32_t count);

// ---------------------------------------------------------------------------
// Framebuffers and textures (d_draw_framebuffer.cpp)

struct DravelFramebuffer {
    uint32_t id;
    uint32_t color_attachment_count; // always 1
};

// Formats 0..11: R8, RG8, RGB, RGBA (8-bit data), then R16F, RG16F, RGB16F,
// RGBA16F, R32F, RG32F, RGB32F, RGBA32F (float data). NULL pixels give a
// 16-pixel checker test image. The texture stays bound to GL_TEXTURE_2D.
// Returns 0 for a size above the context's largest texture; an unknown
// format ends the process.
uint32_t d_texture_allocate(uint32_t format, uint32_t width, uint32_t height, bool linear,
                            bool repeat, const void* pixels);
// NULL (with the status on standard error) when the framebuffer is incomplete.
DravelFramebuffer* d_framebuffer_create(const uint32_t* texture_id);

// ---------------------------------------------------------------------------
// Built-in primitives (d_draw_primitive.cpp)

extern DravelShader* d_primitive_color_shader;        // uniform vec4 color
extern DravelShader* d_primitive_vertex_color_shader; // premultiplied vertex colours

// One line at z 0; the batch draws itself when it holds 512 lines.
void d_primitive_line(float x1, float y1, float x2, float y2, float red, float green, float blue,
                      float alpha);
// Draws and empties the line batch with the matrix stack now in force.
void d_primitive_line_flush();
// The texture from (ua, va) to (ub, vb) over (x, y) .. (x + width, y + height)
// at depth z, multiplied by the colour (premultiplied blending).
void d_primitive_image(float x, float y, float z, float width, float height, float ua, float va,
                       float ub, float vb, uint32_t texture, float red, float green, float blue,
                       float alpha);

#endif
