// The GLSL rewriter on text alone: golden outputs per GLSL version, the
// uniform layout, the declaration rules and every limit it refuses.
#include "render/d_internal.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text shader of the toolkit: a per-glyph block and two loose uniforms.
const char* const kTextVertex =
    "attribute vec2 vertex;\nuniform block{\n\tvec2 pos;\n};\nuniform mat4 "
    "ModelViewProjectionMatrix;\nvoid main()\n{\n\tgl_Position = ModelViewProjectionMatrix * "
    "vec4(vertex + pos, 0.0, 1.0);\n}\n";
const char* const kTextFragment = "uniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n";
// The vertex-colour primitive: attributes and a varying, no line ends.
const char* const kColourVertex = d_primitive_shader_texts[1].vertex;
const char* const kColourFragment = d_primitive_shader_texts[1].fragment;

// Result of one rewrite: count is what d_parser_process returned, either the number of entries it
// left in d_parser_declarations or D_PARSER_ERROR; texts holds a copy of each rewritten stage, and
// printed holds the stdout captured during the call.
struct Rewrite {
    uint32_t count = 0;
    std::vector<std::string> texts;
    std::string printed;
};

// Sets the global d_glsl_version first, because the rewriter takes the target version from that
// global rather than from an argument. Stage types default to vertex then fragment, and the two
// vectors must be the same length.
Rewrite rewrite(uint32_t version, std::vector<const char*> stages,
                std::vector<uint32_t> types = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER})
{
    d_glsl_version = version;
    char* out[D_PARSER_STAGE_MAX] = {};
    // Seeded with a nonzero value so the check below proves the parser writes the per-draw block
    // index; every shader these tests rewrite expects 0.
    uint32_t per_draw = 77;
    // Stdout is captured because the parser reports refusals there, and the tests compare that
    // text exactly.
    testing::internal::CaptureStdout();
    Rewrite r;
    r.count = d_parser_process(out, stages.data(), types.data(), uint32_t(stages.size()),
                               &per_draw, "probe");
    r.printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(per_draw, 0u);
    // On D_PARSER_ERROR no output is read or freed, so texts stays empty and the size assertions
    // in callers fail. Each accepted stage text is heap memory that has to be released with
    // c_mem_free once it has been copied.
    for (size_t s = 0; s < stages.size() && r.count != D_PARSER_ERROR; s++) {
        r.texts.push_back(out[s]);
        c_mem_free(out[s], __FILE__, __LINE__);
    }
    return r;
}

// Linear search of d_parser_declarations; count limits it to the entries the matching rewrite
// reported. Both name and kind must match, since a block and a uniform may share a name. Returns
// nullptr when absent.
const DravelDeclaration* find(const char* name, DravelDeclarationKind kind, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (strcmp(d_parser_declarations[i].name, name) == 0 &&
            d_parser_declarations[i].kind == kind)
            return &d_parser_declarations[i];
    }
    return nullptr;
}

// Each case pins the whole output. Below 130 varyings stay varying; from 130 the vertex stage
// writes out and the fragment stage reads in; at 450 attribute becomes in, texture2D is defined to
// texture, and gl_FragColor is redirected to an explicit location-0 output. Declarations are
// hoisted below the header with uniforms before attributes, while the bodies come through
// unchanged. The glyph block of the text shader comes out as a plain uniform pos at every version
// listed here.
TEST(DrawParser, GoldenTextsPerVersion)
{
    struct Case {
        uint32_t version;
        const char* vertex;
        const char* fragment;
        const char* text_vertex;
        const char* text_fragment;
    };
    const char* const text_body =
        "void main()\n{\n\tgl_Position = ModelViewProjectionMatrix * vec4(vertex + pos, 0.0, "
        "1.0);\n}\n";
    const char* const colour_body =
        "void main(){\tcol = color;\tgl_Position = ModelViewProjectionMatrix * vec4(vertex, "
        "1.0);}";
    const Case cases[] = {
        {110,
         "#version 110\nuniform mat4 ModelViewProjectionMatrix;\nattribute vec3 vertex;\n"
         "attribute vec4 color;\nvarying vec4 col;\n",
         "#version 110\nvarying vec4 col;\nvoid main(){\tgl_FragColor = col;}",
         "#version 110\nuniform vec2 pos;\nuniform mat4 ModelViewProjectionMatrix;\n"
         "attribute vec2 vertex;\n",
         "#version 110\nuniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n"},
        {130,
         "#version 130\nuniform mat4 ModelViewProjectionMatrix;\nattribute vec3 vertex;\n"
         "attribute vec4 color;\nout vec4 col;\n",
         "#version 130\nin vec4 col;\nvoid main(){\tgl_FragColor = col;}",
         "#version 130\nuniform vec2 pos;\nuniform mat4 ModelViewProjectionMatrix;\n"
         "attribute vec2 vertex;\n",
         "#version 130\nuniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n"},
        {140,
         "#version 140\nuniform mat4 ModelViewProjectionMatrix;\nattribute vec3 vertex;\n"
         "attribute vec4 color;\nout vec4 col;\n",
         "#version 140\nin vec4 col;\nvoid main(){\tgl_FragColor = col;}",
         "#version 140\nuniform vec2 pos;\nuniform mat4 ModelViewProjectionMatrix;\n"
         "attribute vec2 vertex;\n",
         "#version 140\nuniform vec4 color;\nvoid main()\n{\n\tgl_FragColor = color;\n}\n"},
        {450,
         "#version 450\n#define texture2D texture\nuniform mat4 ModelViewProjectionMatrix;\n"
         "in vec3 vertex;\nin vec4 color;\nout vec4 col;\n",
         "#version 450\n#define texture2D texture\n#define gl_FragColor kestrun_FragColor\n"
         "layout(location = 0) out vec4 kestrun_FragColor;\nin vec4 col;\n"
         "void main(){\tgl_FragColor = col;}",
         "#version 450\n#define texture2D texture\nuniform vec2 pos;\n"
         "uniform mat4 ModelViewProjectionMatrix;\nin vec2 vertex;\n",
         "#version 450\n#define texture2D texture\n#define gl_FragColor kestrun_FragColor\n"
         "layout(location = 0) out vec4 kestrun_FragColor;\nuniform vec4 color;\n"
         "void main()\n{\n\tgl_FragColor = color;\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Rewrite colour = rewrite(c.version, {kColourVertex, kColourFragment});
        ASSERT_EQ(colour.texts.size(), 2u);
        EXPECT_EQ(colour.texts[0], std::string(c.vertex) + colour_body);
        EXPECT_EQ(colour.texts[1], c.fragment);
        Rewrite text = rewrite(c.version, {kTextVertex, kTextFragment});
        ASSERT_EQ(text.texts.size(), 2u);
        EXPECT_EQ(text.texts[0], std::string(c.text_vertex) + text_body);
        EXPECT_EQ(text.texts[1], c.text_fragment);
        // The text shader must rewrite silently at every version.
        EXPECT_EQ(text.printed, "");
    }
}

// At 460 block 0 is the source's own glyph block, with pos at 0 and a size of 16 although pos
// alone is a vec2. Block 1 is the gathered block of the loose uniforms: it starts at image offset
// 16, holds the mat4 at 0 (64 bytes) and color at 64, and is 80 bytes long, so the whole image is
// 16 + 80 = 96 bytes.
TEST(DrawParser, TextShaderLayout)
{
    Rewrite r = rewrite(460, {kTextVertex, kTextFragment});
    // vertex, block, pos, ModelViewProjectionMatrix, color, strayblock
    ASSERT_EQ(r.count, 6u);
    const DravelDeclaration* block = find("block", DravelDeclarationKind::block, r.count);
    const DravelDeclaration* pos = find("pos", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* stray = find("strayblock", DravelDeclarationKind::block, r.count);
    const DravelDeclaration* mvp =
        find("ModelViewProjectionMatrix", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* color = find("color", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* vertex = find("vertex", DravelDeclarationKind::attribute, r.count);
    ASSERT_TRUE(block && pos && stray && mvp && color && vertex);
    EXPECT_EQ(block->block, 0);
    EXPECT_EQ(block->offset, 0u);
    EXPECT_EQ(block->size, 16u);
    EXPECT_EQ(pos->block, 0);
    EXPECT_EQ(pos->offset, 0u);
    EXPECT_EQ(stray->block, 1);
    EXPECT_EQ(stray->offset, 16u);
    EXPECT_EQ(stray->size, 80u);
    EXPECT_EQ(mvp->block, 1);
    EXPECT_EQ(mvp->offset, 0u);
    EXPECT_EQ(color->block, 1);
    EXPECT_EQ(color->offset, 64u);
    // The gathered block serves both stages; the glyph block only the vertex stage.
    EXPECT_TRUE(stray->stages[0] && stray->stages[1]);
    EXPECT_TRUE(block->stages[0] && !block->stages[1]);
    EXPECT_EQ(stray->offset + stray->size, 96u);

    // A shader without blocks gathers into "InstanceBlock".
    Rewrite colour = rewrite(460, {kColourVertex, kColourFragment});
    // The colour shader's only uniform is the mat4, so its gathered block is block 0 and exactly
    // 64 bytes.
    const DravelDeclaration* instance =
        find("InstanceBlock", DravelDeclarationKind::block, colour.count);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->block, 0);
    EXPECT_EQ(instance->size, 64u);
}

// The geometry stage reads the vertex stage's varying a and writes a new one, b. The rewriter
// turns a[1] into an unsized input array, makes b an output, and moves the layout lines below the
// hoisted declarations; the fragment stage then receives b as in.
TEST(DrawParser, ThreeStagesWithTwoVaryingNames)
{
    const char* vertex = "attribute vec4 position;\nvarying vec4 a;\nvoid main(){a = position; "
                         "gl_Position = position;}\n";
    const char* geometry =
        "layout(points) in;\nlayout(points, max_vertices = 1) out;\nvarying vec4 a[1];\nvarying "
        "vec4 b;\nvoid main(){b = a[0]; EmitVertex();}\n";
    const char* fragment = "varying vec4 b;\nvoid main(){gl_FragColor = b;}\n";
    Rewrite r = rewrite(450, {vertex, geometry, fragment},
                        {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER});
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[0], "#version 450\n#define texture2D texture\nin vec4 position;\n"
                          "out vec4 a;\nvoid main(){a = position; gl_Position = position;}\n");
    EXPECT_EQ(r.texts[1],
              "#version 450\n#define texture2D texture\nin vec4 a[];\nout vec4 b;\n"
              "layout(points) in;\nlayout(points, max_vertices = 1) out;\n"
              "void main(){b = a[0]; EmitVertex();}\n");
    EXPECT_NE(r.texts[2].find("\nin vec4 b;\nvoid main"), std::string::npos);
    // No declaration may come out carrying both qualifiers.
    EXPECT_EQ(r.texts[2].find("in out"), std::string::npos);
}

// GLSL has no "in out" at file scope: a stage that would pass a varying on
// under the same name is refused, naming the shader.
TEST(DrawParser, VaryingThroughThreeStagesIsRefused)
{
    const char* stage = "varying vec4 c;\nvoid main(){}\n";
    const std::vector<uint32_t> types = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
    Rewrite r = rewrite(450, {stage, stage, stage}, types);
    EXPECT_EQ(r.count, D_PARSER_ERROR);
    EXPECT_NE(r.printed.find("Dravel Error: shader \"probe\": the varying c is declared in three "
                             "consecutive stages"),
              std::string::npos)
        << r.printed;
    // Up to GLSL 1.20 every stage says "varying", which is fine.
    Rewrite old = rewrite(120, {stage, stage, stage}, types);
    ASSERT_EQ(old.texts.size(), 3u);
    // At 120 the middle stage keeps its text byte for byte apart from the added header.
    EXPECT_EQ(old.texts[1], "#version 120\nvarying vec4 c;\nvoid main(){}\n");
}

TEST(DrawParser, DeclarationRules)
{
    // A type matches only with a blank after it; declarations in two stages
    // are one; arrays keep their length; identifiers that begin with a
    // keyword stay in the body.
    const char* vertex =
        "uniform mat2x3 skew;\nuniform sampler2DArray layers;\nuniform float weights[4];\n"
        "uniform vec4 shared;\nuniform float a;\nuniform vec3 b;\n"
        "void main(){ float uniform_scale = 1.0; float varying_x = uniform_scale; }\n";
    const char* fragment = "uniform vec4 shared;\nvoid main(){gl_FragColor = shared;}\n";
    Rewrite r = rewrite(450, {vertex, fragment});
    ASSERT_EQ(r.texts.size(), 2u);
    const DravelDeclaration* skew = find("skew", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* layers = find("layers", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* weights = find("weights", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* shared = find("shared", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* a = find("a", DravelDeclarationKind::uniform, r.count);
    const DravelDeclaration* b = find("b", DravelDeclarationKind::uniform, r.count);
    ASSERT_TRUE(skew && layers && weights && shared && a && b);
    // d_glsl_types is indexed by the declaration's type; the full names prove that mat2x3 and
    // sampler2DArray were not cut short at mat2 or sampler2D.
    EXPECT_STREQ(d_glsl_types[skew->type].name, "mat2x3");
    EXPECT_EQ(skew->size, 24u);
    EXPECT_STREQ(d_glsl_types[layers->type].name, "sampler2DArray");
    EXPECT_EQ(weights->array, 4);
    // The size covers the whole array: 4 floats of 4 bytes each.
    EXPECT_EQ(weights->size, 16u);
    EXPECT_NE(r.texts[0].find("uniform float weights[4];\n"), std::string::npos);
    EXPECT_TRUE(shared->stages[0] && shared->stages[1]);
    // Counting by name over every entry shows that the fragment stage's shared merged into the
    // vertex one instead of adding a second entry.
    uint32_t shared_count = 0;
    for (uint32_t i = 0; i < r.count; i++)
        shared_count += strcmp(d_parser_declarations[i].name, "shared") == 0 ? 1 : 0;
    EXPECT_EQ(shared_count, 1u);
    // Each uniform starts at a multiple of its own size.
    EXPECT_EQ(skew->offset, 0u);
    EXPECT_EQ(layers->offset, 24u);
    EXPECT_EQ(weights->offset, 32u);
    EXPECT_EQ(shared->offset, 48u);
    EXPECT_EQ(a->offset, 64u);
    EXPECT_EQ(b->offset, 80u);
    EXPECT_NE(r.texts[0].find("float uniform_scale = 1.0; float varying_x = uniform_scale;"),
              std::string::npos);
}

// Each case rewrites a single vertex stage at 450. Accepted cases must print nothing; refused ones
// must print exactly one line that names the shader probe.
TEST(DrawParser, LimitsAreRefusedNamingTheShader)
{
    std::string many;
    for (int i = 0; i < 256; i++)
        many += "uniform float u" + std::to_string(i) + ";\n";
    // 255 uniforms plus the gathered block holding them still fit, while 256 uniforms are refused.
    std::string fits;
    for (int i = 0; i < 255; i++)
        fits += "uniform float u" + std::to_string(i) + ";\n";
    // huge is longer than D_PARSER_TEXT_SIZE on its own, so it cannot fit; almost stays about 100
    // bytes short of the limit, leaving room for the header lines the rewriter adds at 450.
    std::string huge = "void main(){}\n// " + std::string(D_PARSER_TEXT_SIZE, 'x') + "\n";
    std::string almost = "void main(){}\n//" + std::string(D_PARSER_TEXT_SIZE - 100, 'x');
    struct Case {
        const char* name;
        std::string text;
        const char* message; // nullptr: accepted
    };
    const Case cases[] = {
        {"255 declarations and their block", fits, nullptr},
        {"256 declarations", many, "more than 255 declarations"},
        {"31 characters", "uniform float abcdefghijklmnopqrstuvwxyz01234;\nvoid main(){}\n",
         nullptr},
        {"32 characters", "uniform float abcdefghijklmnopqrstuvwxyz012345;\nvoid main(){}\n",
         "the name abcdefghijklmnopqrstuvwxyz01234... is longer than 31 characters"},
        {"long block name", "uniform abcdefghijklmnopqrstuvwxyz012345{ float x; };\n",
         "the block name abcdefghijklmnopqrstuvwxyz01234... is longer than 31 characters"},
        {"uniform array without length", "uniform float weights[];\nvoid main(){}\n",
         "the uniform array weights has no length"},
        {"array too long", "uniform float w[70000];\n", "the array w has more than 65536 elements"},
        {"text near 1 MB", almost, nullptr},
        {"text over 1 MB", huge, "stage 0 does not fit in 1048576 bytes after rewriting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rewrite r = rewrite(450, {c.text.c_str()}, {GL_VERTEX_SHADER});
        if (c.message == nullptr) {
            EXPECT_NE(r.count, D_PARSER_ERROR) << r.printed;
            EXPECT_EQ(r.printed, "");
            continue;
        }
        EXPECT_EQ(r.count, D_PARSER_ERROR);
        EXPECT_EQ(r.printed, std::string("Dravel Error: shader \"probe\": ") + c.message + "\n");
    }
    // An empty stage list is refused as well, so no text is collected.
    Rewrite none = rewrite(450, {}, {});
    EXPECT_EQ(none.count, D_PARSER_ERROR);
}

// Calls d_shader_matrix_uniforms_find directly on a hand-built shader. A standard matrix is found
// only when both its exact name and its mat4 type match, and the stored result is the uniform's
// index, or -1 when nothing matches.
TEST(DrawParser, MatrixUniformsAreFoundByNameAndType)
{
    DravelDeclaration uniforms[4] = {};
    strcpy(uniforms[0].name, "ModelViewProjectionMatrix");
    uniforms[0].type = D_TYPE_MAT4;
    strcpy(uniforms[1].name, "NormalMatrix");
    uniforms[1].type = D_TYPE_MAT3; // not a mat4: not the standard one
    strcpy(uniforms[2].name, "ModelViewMatrix");
    uniforms[2].type = D_TYPE_MAT4;
    strcpy(uniforms[3].name, "ProjectionMatrixX");
    // One extra character after the name is enough to miss.
    uniforms[3].type = D_TYPE_MAT4;
    DravelShader shader = {};
    shader.uniforms = uniforms;
    shader.uniform_count = 4;
    d_shader_matrix_uniforms_find(&shader);
    EXPECT_EQ(shader.matrix_uniforms[DRAVEL_NORMAL_MATRIX], -1);
    EXPECT_EQ(shader.matrix_uniforms[DRAVEL_MODEL_VIEW_MATRIX], 2);
    EXPECT_EQ(shader.matrix_uniforms[DRAVEL_PROJECTION_MATRIX], -1);
    EXPECT_EQ(shader.matrix_uniforms[DRAVEL_MODEL_VIEW_PROJECTION_MATRIX], 0);
}

} // namespace
