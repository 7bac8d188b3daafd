// The lens: a lens-flare disc. The unit disc of the current model-view's xy
// plane is drawn as a fan of 96 triangles; its fragment stage paints
// layered flares, streaks looked up in the line batches' streak texture and
// coloured rings, all placed by where the eye sees the disc from, so that
// the lens seems to catch the light as it turns. A disc facing the eye
// (tilt 1) glows with its first and third colours; turned edge-on (tilt
// towards 0) those fade and the rings change size.
//
// The shader is made at the first call that needs it, the disc's buffer and
// the colour handles at the first draw; all of them live until the process
// ends, so later draws only set the three colours and draw. The disc
// replaces what lies behind it (blending ONE, ZERO).
#include "ui/w_internal.h"

#include "base/c_base.h"
#include "render/d_internal.h"

#include <cmath>

namespace {

constexpr float kPi = 3.141592653f;
constexpr uint32_t kDiscFloats = 2; // x, y per vertex

// uv and pos are the disc point at 0.6 of its size; tilt is the fourth
// power of the eye-space z of the disc's normal.
constexpr const char* kVertexShader =
    "attribute vec2 vertex;\n"
    "uniform mat4 ModelViewMatrix;\n"
    "uniform mat4 NormalMatrix;\n"
    "uniform mat4 ModelViewProjectionMatrix;\n"
    "uniform vec4 color_a;\n"
    "uniform vec4 color_b;\n"
    "uniform vec4 color_c;\n"
    "varying vec2 uv;\n"
    "varying vec3 pos;\n"
    "varying float tilt;\n"
    "varying vec4 c_a;\n"
    "varying vec4 c_b;\n"
    "varying vec4 c_c;\n"
    "void main()\n"
    "{\n"
    "\tuv = 0.6 * vertex;\n"
    "\tpos = vec3(0.6 * vertex, 0.0);\n"
    "\tgl_Position = ModelViewProjectionMatrix * vec4(vertex, 0.0, 1.0);\n"
    "\tfloat f = NormalMatrix[2][2] * NormalMatrix[2][2];\n"
    "\ttilt = f * f;\n"
    "\tc_a = color_a * 0.1 * tilt;\n"
    "\tc_b = color_b * 3.4;\n"
    "\tc_c = color_c * 0.6;\n"
    "}\n";

// add: the eye-space point turned back by the normal matrix (a row vector
// times it), then seen through the disc's depth, so every layer below
// slides across the disc with the eye. Where add.z is 0 (an eye in the
// disc's plane) the disc has no area on screen.
constexpr const char* kFragmentShader =
    "uniform sampler2D image;\n"
    "uniform mat4 ModelViewMatrix;\n"
    "uniform mat4 NormalMatrix;\n"
    "varying vec2 uv;\n"
    "varying vec3 pos;\n"
    "varying float tilt;\n"
    "varying vec4 c_a;\n"
    "varying vec4 c_b;\n"
    "varying vec4 c_c;\n"
    "void main()\n"
    "{\n"
    "\tvec4 color = vec4(0.0);\n"
    "\tvec4 add = (ModelViewMatrix * vec4(pos, 1.0)) * NormalMatrix;\n"
    "\tfloat f = 1.0 - 2.0 * length(uv);\n"
    "\tadd.xy = add.xy / add.z;\n"
    "\tfloat layer1 = length(uv - 0.4 * add.xy);\n"
    "\tfloat layer2 = length(uv - 0.5 * add.xy);\n"
    "\tfloat layer3 = length(uv - 0.25 * add.xy);\n"
    "\tfloat layer4 = length(uv - 0.1 * add.xy);\n"
    "\tfloat layer5 = length(uv + 0.15 * add.xy);\n"
    "\tfloat layer6 = length(uv + 0.25 * add.xy);\n"
    "\tfloat warp = length(uv + layer2 * uv + 2.7 * add.xy);\n"
    // Streaks.
    "\tcolor += texture2D(image, vec2(layer3 * 0.1 + add.z, 0.09 / add.z)) * (layer1 * layer2 * "
    "0.05);\n"
    "\tcolor += texture2D(image, vec2(layer1 * 0.6 + 3.0 * add.z, 0.09 / add.z)) * (layer1 * "
    "layer2 * 0.05);\n"
    "\tcolor += texture2D(image, vec2(layer2 * 0.3 - add.z, 0.08 / add.z)) * (layer2 * warp * "
    "0.05);\n"
    "\tadd = normalize(add);\n"
    "\tcolor += texture2D(image, vec2(warp * 0.1 - 3.0 * add.z, 0.015 / add.z)) * (layer1 * warp "
    "* 0.003);\n"
    // Flares.
    "\tfloat q = warp / (1.0 - 0.8 * length(uv + f * add.xy));\n"
    "\tvec4 flare = q * q * c_a;\n"
    "\tcolor += flare * flare;\n"
    "\tq = layer2 / (2.0 + 5.0 * length(uv + 4.3 * f * add.xy));\n"
    "\tcolor += q * q * c_b;\n"
    "\tq = warp / (2.5 + 7.0 * length(uv + 0.5 * f * normalize(add.xy)));\n"
    "\tcolor += q * vec4(0.4, 0.5, 0.4, 0.0);\n"
    "\tvec2 space = uv - 1.5 * add.xy;\n"
    "\tcolor += c_c * tilt / (1.0 + 6.0 * dot(space, space));\n"
    // Rings.
    "\tvec4 t = vec4(0.0);\n"
    "\tif (layer1 < 0.3 * tilt)\n"
    "\t\tt += vec4(0.04, 0.06, 0.02, 0.0);\n"
    "\tif (layer2 < 0.35 - 0.2 * tilt)\n"
    "\t\tt += vec4(0.04, 0.02, 0.04, 0.0);\n"
    "\tif (layer3 < 0.4 + 0.2 * tilt)\n"
    "\t\tt += vec4(0.01, 0.03, 0.04, 0.0);\n"
    "\tif (layer4 < 0.15 - 0.2 * tilt)\n"
    "\t\tt += vec4(0.03, 0.01, 0.02, 0.0);\n"
    "\tif (layer5 < 0.2 + 0.2 * tilt)\n"
    "\t\tt += vec4(0.01, 0.03, 0.04, 0.0);\n"
    "\tif (layer6 < 0.4 - 0.2 * tilt)\n"
    "\t\tt += vec4(0.04, 0.02, 0.03, 0.0);\n"
    "\tgl_FragColor = color * (4.0 * t + 1.0);\n"
    "}\n";

struct Lens {
    DravelShader* shader;
    uint32_t texture; // the streak texture the sampler holds
    DravelBuffer* disc;
    DravelUniformHandle color_a;
    DravelUniformHandle color_b;
    DravelUniformHandle color_c;
};
Lens lens = {};

} // namespace

void w_lens_disc_build(float* out)
{
    //  (sin θi, cos θi) ---- (sin θi+1, cos θi+1)    triangle i, with
    //                 \      /                      θi = i 2π / 96; the
    //                  (0, 0)                       last closes on the first
    for (uint32_t i = 0; i < W_LENS_TRIANGLES; i++) {
        float a = float(i) * 2.0f * kPi / float(W_LENS_TRIANGLES);
        float b = float(i + 1) * 2.0f * kPi / float(W_LENS_TRIANGLES);
        float* v = out + uint64_t(i) * 3 * kDiscFloats;
        v[0] = std::sin(a);
        v[1] = std::cos(a);
        v[2] = 0.0f;
        v[3] = 0.0f;
        v[4] = std::sin(b);
        v[5] = std::cos(b);
    }
}

DravelBuffer* w_lens_buffer()
{
    return lens.disc;
}

DravelShader* wenlow_lens_shader_get()
{
    if (lens.shader != nullptr)
        return lens.shader;
    const char* texts[2] = {kVertexShader, kFragmentShader};
    const uint32_t stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    lens.shader = d_shader_create(nullptr, 0, texts, stages, 2, "lens");
    lens.texture = wenlow_lines_streak_texture;
    d_shader_active_texture(lens.shader, 0, lens.texture);
    d_shader_state_blend_set(lens.shader, GL_ONE, GL_ZERO);
    return lens.shader;
}

void wenlow_lens_draw(float ar, float ag, float ab, float br, float bg, float bb, float cr,
                      float cg, float cb)
{
    DravelShader* shader = wenlow_lens_shader_get();
    // A shader made before the line batches started holds no texture yet.
    if (lens.texture != wenlow_lines_streak_texture) {
        lens.texture = wenlow_lines_streak_texture;
        d_shader_active_texture(shader, 0, lens.texture);
    }
    d_shader_set(shader);
    if (lens.disc == nullptr) {
        lens.color_a = d_shader_uniform_location(shader, "color_a");
        lens.color_b = d_shader_uniform_location(shader, "color_b");
        lens.color_c = d_shader_uniform_location(shader, "color_c");
        const DravelAttributeType types[1] = {DravelAttributeType::float32};
        const uint32_t components[1] = {kDiscFloats};
        DravelBuffer* disc = d_buffer_create(W_LENS_VERTICES, types, components, 1, 0);
        if (disc == nullptr)
            return;
        CScratch<float> vertices(uint64_t(W_LENS_VERTICES) * kDiscFloats);
        w_lens_disc_build(vertices.get());
        d_buffer_vertex_set(disc, nullptr, vertices.get(), 0, W_LENS_VERTICES);
        lens.disc = disc;
    }
    d_shader_vec4_set(shader, lens.color_a, ar, ag, ab, 0.0f);
    d_shader_vec4_set(shader, lens.color_b, br, bg, bb, 0.0f);
    d_shader_vec4_set(shader, lens.color_c, cr, cg, cb, 0.0f);
    d_buffer_draw(lens.disc, nullptr, GL_TRIANGLES, W_LENS_VERTICES);
}
