// Ready-made drawing tools, made by d_primitive_init at the end of d_init:
// the one-colour shader callers draw their own geometry with, the
// vertex-colour shader (premultiplied colours) with a batch of 2D lines,
// and a textured unit square for drawing one image.
//
// The line batch holds 1024 vertices of position and colour (28 bytes) and
// draws itself when full, at the 512th line; lines are drawn in the space of
// the matrix stack in force when the batch draws, not when they were added.
// An image is the unit square pushed, moved and scaled on the current stack,
// which is popped again afterwards.
#include "d_internal.h"

#include "base/c_base.h"

DravelShader* d_primitive_color_shader = nullptr;
DravelShader* d_primitive_vertex_color_shader = nullptr;

const DravelBuiltinShader d_primitive_shader_texts[D_PRIMITIVE_SHADER_COUNT] = {
    {"color primitive",
     "attribute vec3 vertex;\nuniform mat4 ModelViewProjectionMatrix;\nvoid main()\n{\tgl_Position "
     "= ModelViewProjectionMatrix * vec4(vertex, 1.0);\n}",
     "uniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n"},
    {"vertex color primitive",
     "attribute vec3 vertex;attribute vec4 color;varying vec4 col;uniform mat4 "
     "ModelViewProjectionMatrix;void main(){\tcol = color;\tgl_Position = "
     "ModelViewProjectionMatrix * vec4(vertex, 1.0);}",
     "varying vec4 col;void main(){\tgl_FragColor = col;}"},
    {"image primitive",
     "attribute vec4 vertex;uniform vec4 uv;uniform vec4 color;uniform mat4 NormalMatrix;uniform "
     "mat4 ModelViewProjectionMatrix;varying vec4 col;varying vec2 mapping;void main(){\tmapping "
     "= uv.rg + vertex.xy * uv.ba;\tcol = color;\tgl_Position = ModelViewProjectionMatrix * "
     "vec4(vertex.xyz, 1.0);}",
     "uniform sampler2D image;varying vec4 col;varying vec2 mapping;void main(){\tvec4 tex;\ttex "
     "= texture2D(image, mapping).rgba;\tgl_FragColor = tex * col;}"},
};

namespace {

constexpr uint32_t kLineVertices = 1024;
constexpr uint32_t kQuadVertices = 6;
// The quad is drawn with a count larger than it; the draw clips to its six.
constexpr uint32_t kQuadDrawCount = 30;

DravelShader* image_shader = nullptr;
DravelUniformHandle image_uv = DRAVEL_UNIFORM_NONE;
DravelUniformHandle image_color = DRAVEL_UNIFORM_NONE;
DravelBuffer* line_batch = nullptr;
uint32_t line_count = 0;
DravelBuffer* image_quad = nullptr;

DravelShader* builtin_shader(uint32_t i)
{
    const DravelBuiltinShader& b = d_primitive_shader_texts[i];
    const char* texts[2] = {b.vertex, b.fragment};
    const uint32_t types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    return d_shader_create(nullptr, 0, texts, types, 2, b.name);
}

void lines_draw()
{
    d_shader_set(d_primitive_vertex_color_shader);
    d_buffer_draw(line_batch, nullptr, GL_LINES, line_count);
    line_count = 0;
}

} // namespace

void d_primitive_init()
{
    const DravelAttributeType line_types[2] = {DravelAttributeType::float32,
                                               DravelAttributeType::float32};
    const uint32_t line_components[2] = {3, 4};
    line_batch = d_buffer_create(kLineVertices, line_types, line_components, 2, 0);
    line_count = 0;
    const DravelAttributeType quad_types[1] = {DravelAttributeType::float32};
    const uint32_t quad_components[1] = {3};
    image_quad = d_buffer_create(kQuadVertices, quad_types, quad_components, 1, 0);
    const float quad[kQuadVertices * 3] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    d_buffer_vertex_set(image_quad, nullptr, quad, 0, kQuadVertices);

    d_primitive_color_shader = builtin_shader(0);
    d_primitive_vertex_color_shader = builtin_shader(1);
    d_shader_state_blend_set(d_primitive_vertex_color_shader, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    image_shader = builtin_shader(2);
    d_shader_state_blend_set(image_shader, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    d_shader_state_depth_test_set(image_shader, GL_ALWAYS);
    image_uv = d_shader_uniform_location(image_shader, "uv");
    image_color = d_shader_uniform_location(image_shader, "color");
}

uint32_t d_primitive_line_count()
{
    return line_count;
}

void d_primitive_line(float x1, float y1, float x2, float y2, float red, float green, float blue,
                      float alpha)
{
    const float line[14] = {x1, y1, 0, red, green, blue, alpha,
                            x2, y2, 0, red, green, blue, alpha};
    d_buffer_vertex_set(line_batch, nullptr, line, line_count, 2);
    line_count += 2;
    if (line_count >= kLineVertices)
        lines_draw();
}

void d_primitive_line_flush()
{
    lines_draw();
}

void d_primitive_image(float x, float y, float z, float width, float height, float ua, float va,
                       float ub, float vb, uint32_t texture, float red, float green, float blue,
                       float alpha)
{
    d_shader_set(image_shader);
    d_shader_vec4_set(image_shader, image_uv, ua, va, ub - ua, vb - va);
    d_shader_vec4_set(image_shader, image_color, red, green, blue, alpha);
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, x, y, z);
    d_matrix_scale(nullptr, width, height, 0.0f);
    d_shader_active_texture(image_shader, 0, texture);
    d_buffer_draw(image_quad, nullptr, GL_TRIANGLES, kQuadDrawCount);
    d_matrix_pop(nullptr);
}
