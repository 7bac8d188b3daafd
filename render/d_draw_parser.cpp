// The GLSL rewriter. Every shader of the system is written once in the old
// style (attribute, varying, uniform, gl_FragColor, texture2D, no #version);
// before it is compiled, d_parser_process
//   1. scans every stage at brace depth 0 for attribute, uniform, varying,
//      in and out declarations and uniform blocks, and records each distinct
//      one once, with a flag per stage that declares it;
//   2. gathers the uniforms outside any block into a block of their own
//      ("InstanceBlock", or "strayblock" when the shader has blocks) and lays
//      every block out as bytes of the shader's uniform image: a uniform
//      starts at the next multiple of its own size, blocks round up to 16;
//   3. writes each stage anew: the #version line of the context, the defines
//      newer versions need, a header that declares every name the stage uses
//      with the qualifiers of that version, and the stage's own text with its
//      old declarations cut out.
// Blocks are a grouping device for the image only: the driver sees plain
// uniforms. Limits (256 declarations, 31-character names, 1 MB per stage,
// 22 bits of image offset) are checked, and a shader beyond them, with a
// uniform array of no length, or with a varying that a middle stage would
// have to pass through ("in out", which GLSL does not have) is refused with
// a "Dravel Error" naming it. Pure text: no GL call happens here.
#include "d_internal.h"

#include "base/c_base.h"

#include <cstdarg>
#include <cstdio>

const DravelGlslType d_glsl_types[D_GLSL_TYPE_COUNT] = {
    {"bool", 1},          {"vbool2", 2},          {"vbool3", 4},
    {"vbool4", 4},        {"int", 4},             {"vint2", 8},
    {"vint3", 16},        {"vint4", 16},          {"uint", 4},
    {"vuint2", 8},        {"vuint3", 16},         {"vuint4", 16},
    {"float", 4},         {"vec2", 8},            {"vec3", 16},
    {"vec4", 16},         {"double", 8},          {"vdouble2", 16},
    {"vdouble3", 32},     {"vdouble4", 32},       {"mat2", 16},
    {"mat2x3", 24},       {"mat2x4", 32},         {"mat3x2", 24},
    {"mat3", 36},         {"mat3x4", 48},         {"mat4x2", 32},
    {"mat4x3", 48},       {"mat4", 64},           {"dmat2", 32},
    {"dmat2x3", 48},      {"dmat2x4", 64},        {"dmat3x2", 48},
    {"dmat3", 72},        {"dmat3x4", 96},        {"dmat4x2", 64},
    {"dmat4x3", 96},      {"dmat4", 128},         {"sampler1D", 8},
    {"sampler2D", 8},     {"sampler3D", 8},       {"samplerCube", 8},
    {"sampler2DRect", 8}, {"sampler1DArray", 8},  {"sampler2DArray", 8},
    {"samplerCubeArray", 8}, {"samplerBuffer", 8}, {"sampler2DMS", 8},
    {"sampler2DMSArray", 8},
};
static_assert(sizeof(d_glsl_types) / sizeof(d_glsl_types[0]) == 49);

DravelDeclaration d_parser_declarations[D_PARSER_DECLARATION_MAX];

namespace {

// Longest array length read; larger ones are refused before any size
// arithmetic can overflow.
constexpr uint32_t kArrayMax = 1u << 16;
constexpr uint32_t kNameMax = DRAVEL_NAME_SIZE - 1;

// The shader being rewritten.
struct ParseState {
    const char* shader_name;
    uint32_t count;
    uint32_t blocks; // block declarations recorded so far; the next block's number
    bool failed;
};
ParseState state;

void fail(const char* format, ...)
{
    if (state.failed)
        return; // the first problem is the one worth reading
    state.failed = true;
    printf("Dravel Error: shader \"%s\": ", state.shader_name);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

bool is_word(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '_';
}

// Any character up to code 32; the end of the text is not a blank.
bool is_blank(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u != 0 && u <= 32;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The keyword begins a word at text[i] and a blank follows it.
bool keyword_at(const char* text, size_t i, const char* keyword)
{
    if (i > 0 && is_word(text[i - 1]))
        return false;
    size_t length = strlen(keyword);
    return strncmp(text + i, keyword, length) == 0 && is_blank(text[i + length]);
}

// One declaration after a keyword: a type name among the first type_limit
// (followed by a blank), the name, and an optional array length. Returns the
// characters consumed, 0 when nothing matches.
uint32_t declaration_read(const char* text, uint32_t type_limit, DravelDeclaration* out)
{
    uint32_t type = type_limit;
    size_t pos = 0;
    for (uint32_t t = 0; t < type_limit; t++) {
        size_t length = strlen(d_glsl_types[t].name);
        if (strncmp(text, d_glsl_types[t].name, length) == 0 && is_blank(text[length])) {
            type = t;
            pos = length;
            break;
        }
    }
    if (type == type_limit)
        return 0;
    while (is_blank(text[pos]))
        pos++;
    *out = {};
    out->type = static_cast<int32_t>(type);
    out->block = -1;
    uint32_t n = 0;
    while (text[pos] != 0 && !is_blank(text[pos]) && text[pos] != ';' && text[pos] != '[') {
        if (n == kNameMax) {
            fail("the name %.31s... is longer than 31 characters", out->name);
            return 0;
        }
        out->name[n++] = text[pos++];
    }
    if (n == 0)
        return 0;
    if (text[pos] == '[') {
        if (is_digit(text[pos + 1])) {
            uint32_t length = 0;
            pos++;
            // Stops on the last digit: the ']' stays for the caller.
            while (is_digit(text[pos])) {
                if (length <= kArrayMax)
                    length = length * 10 + uint32_t(text[pos] - '0');
                if (!is_digit(text[pos + 1]))
                    break;
                pos++;
            }
            if (length > kArrayMax) {
                fail("the array %s has more than %u elements", out->name, kArrayMax);
                return 0;
            }
            out->array = static_cast<int32_t>(length);
        } else {
            out->array = -1;
        }
        pos++;
    }
    return static_cast<uint32_t>(pos);
}

// Adds the declaration unless one of the same kind, type and name is there
// already, which then gets this stage's flag. Returns the record.
DravelDeclaration* declaration_unique(const DravelDeclaration& d, uint32_t stage)
{
    for (uint32_t i = 0; i < state.count; i++) {
        DravelDeclaration& e = d_parser_declarations[i];
        if (e.kind == d.kind && e.type == d.type && strcmp(e.name, d.name) == 0) {
            e.stages[stage] = 1;
            return &e;
        }
    }
    // One place stays free for the block of loose uniforms.
    if (state.count + 1 >= D_PARSER_DECLARATION_MAX) {
        fail("more than %u declarations", D_PARSER_DECLARATION_MAX - 1);
        return nullptr;
    }
    DravelDeclaration& e = d_parser_declarations[state.count++];
    e = d;
    e.stages[stage] = 1;
    return &e;
}

// A uniform block (or an interface block of another keyword) whose '{' is
// at text[open]. Returns the position of its closing '}' (or the end).
size_t block_scan(const char* text, size_t name_at, size_t open, uint32_t type_limit,
                  DravelDeclarationKind kind, uint32_t stage)
{
    DravelDeclaration block = {};
    block.kind = DravelDeclarationKind::block;
    block.array = 1;
    uint32_t n = 0;
    for (size_t i = name_at; i < open && !is_blank(text[i]); i++) {
        if (n == kNameMax) {
            fail("the block name %.31s... is longer than 31 characters", block.name);
            return open;
        }
        block.name[n++] = text[i];
    }
    // Blocks are numbered across the whole shader; a block a second stage
    // declares again keeps its first number.
    block.block = static_cast<int32_t>(state.blocks);
    DravelDeclaration* recorded = declaration_unique(block, stage);
    if (recorded == nullptr)
        return open;
    if (recorded->block == block.block)
        state.blocks++;
    int32_t number = recorded->block;
    size_t i = open + 1;
    int depth = 1;
    while (text[i] != 0) {
        if (text[i] == '{') {
            depth++;
        } else if (text[i] == '}') {
            if (--depth == 0)
                return i;
        } else {
            DravelDeclaration member;
            uint32_t used = declaration_read(text + i, type_limit, &member);
            if (state.failed)
                return i;
            if (used > 0) {
                member.kind = kind;
                member.block = number;
                declaration_unique(member, stage);
                i += used;
                continue;
            }
        }
        i++;
    }
    return i;
}

// Every declaration of one keyword at brace depth 0 of one stage.
void keyword_scan(const char* text, const char* keyword, uint32_t type_limit,
                  DravelDeclarationKind kind, uint32_t stage)
{
    int depth = 0;
    size_t keyword_length = strlen(keyword);
    for (size_t i = 0; text[i] != 0 && !state.failed; i++) {
        char c = text[i];
        if (c == '(' || c == '{') {
            depth++;
            continue;
        }
        if (c == ')' || c == '}') {
            depth--;
            continue;
        }
        if (depth != 0 || !keyword_at(text, i, keyword))
            continue;
        size_t p = i + keyword_length;
        while (is_blank(text[p]))
            p++;
        size_t q = p;
        while (text[q] != 0 && text[q] != ';' && text[q] != '{')
            q++;
        if (text[q] == '{') {
            i = block_scan(text, p, q, type_limit, kind, stage);
            if (text[i] == 0)
                return;
            continue; // the loop steps past the '}' at depth 0
        }
        DravelDeclaration d;
        uint32_t used = declaration_read(text + p, type_limit, &d);
        if (used > 0) {
            d.kind = kind;
            declaration_unique(d, stage);
        }
        i = p - 1;
    }
}

// Bounded writing into one 1 MB stage block.
struct Writer {
    char* text;
    size_t used;
    bool overflow;
};

void put(Writer& w, const char* format, ...)
{
    if (w.overflow)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(w.text + w.used, D_PARSER_TEXT_SIZE - w.used, format, args);
    va_end(args);
    if (n < 0 || w.used + size_t(n) >= D_PARSER_TEXT_SIZE) {
        w.overflow = true;
        return;
    }
    w.used += size_t(n);
}

void put_char(Writer& w, char c)
{
    if (w.overflow)
        return;
    if (w.used + 1 >= D_PARSER_TEXT_SIZE) {
        w.overflow = true;
        return;
    }
    w.text[w.used++] = c;
    w.text[w.used] = 0;
}

bool declared_in(const DravelDeclaration& d, int64_t stage, uint32_t stage_count)
{
    return stage >= 0 && stage < int64_t(stage_count) && d.stages[stage] != 0;
}

// One declaration line. A geometry stage's inputs are arrays with one
// element per input vertex ("in vec4 col[];", "in vec4 col[][3];").
void put_declaration(Writer& w, const char* qualifier, const DravelDeclaration& d,
                     bool per_vertex)
{
    char array[16] = "";
    if (d.array < 0)
        snprintf(array, sizeof(array), "[]");
    else if (d.array > 0)
        snprintf(array, sizeof(array), "[%u]", uint32_t(d.array));
    put(w, "%s %s %s%s%s;\n", qualifier, d_glsl_types[d.type].name, d.name,
        per_vertex ? "[]" : "", array);
}

void declarations_write(Writer& w, uint32_t s, const uint32_t* stage_types, uint32_t stage_count)
{
    const DravelDeclaration* all = d_parser_declarations;
    for (uint32_t i = 0; i < state.count; i++) {
        const DravelDeclaration& d = all[i];
        if (d.kind == DravelDeclarationKind::uniform && d.stages[s] != 0)
            put_declaration(w, "uniform", d, false);
    }
    for (uint32_t i = 0; i < state.count; i++) {
        const DravelDeclaration& d = all[i];
        if (d.kind == DravelDeclarationKind::attribute && d.stages[s] != 0)
            put_declaration(w, d_glsl_version < 150 ? "attribute" : "in", d, false);
    }
    bool geometry = stage_types[s] == GL_GEOMETRY_SHADER;
    for (uint32_t i = 0; i < state.count; i++) {
        const DravelDeclaration& d = all[i];
        if (d.kind != DravelDeclarationKind::varying || d.stages[s] == 0)
            continue;
        const char* qualifier = "varying";
        if (d_glsl_version > 120) {
            // A middle stage that passes a varying on was refused before.
            if (s == 0 || declared_in(d, int64_t(s) + 1, stage_count))
                qualifier = "out";
            else
                qualifier = "in";
        }
        put_declaration(w, qualifier, d, geometry && strcmp(qualifier, "in") == 0);
    }
}

// The stage text without its attribute, uniform and varying statements.
void body_write(Writer& w, const char* text)
{
    static const char* const kCut[] = {"uniform", "varying", "attribute"};
    size_t i = 0;
    while (text[i] != 0 && !w.overflow) {
        bool cut = false;
        for (const char* keyword : kCut)
            cut = cut || keyword_at(text, i, keyword);
        if (!cut) {
            put_char(w, text[i++]);
            continue;
        }
        // Up to the first ';' at depth 0 (a whole block goes with its
        // braces), and one line end right after it.
        int depth = 0;
        while (text[i] != 0) {
            char c = text[i++];
            if (c == '{' || c == '(')
                depth++;
            else if (c == '}' || c == ')')
                depth--;
            else if (c == ';' && depth == 0)
                break;
        }
        if (text[i] == '\r' && text[i + 1] == '\n')
            i += 2;
        else if (text[i] == '\n')
            i++;
    }
}

uint32_t round_up(uint64_t value, uint64_t step)
{
    return uint32_t((value + step - 1) / step * step);
}

// Sizes, the block of loose uniforms, block layout and offsets. False when
// a limit is crossed.
bool layout()
{
    DravelDeclaration* all = d_parser_declarations;
    bool loose = false;
    for (uint32_t i = 0; i < state.count; i++) {
        DravelDeclaration& d = all[i];
        if (d.kind == DravelDeclarationKind::block)
            continue;
        if (d.kind == DravelDeclarationKind::uniform && d.array < 0) {
            fail("the uniform array %s has no length", d.name);
            return false;
        }
        d.size = d_glsl_types[d.type].bytes * uint32_t(d.array > 0 ? d.array : 1);
        if (d.kind == DravelDeclarationKind::uniform && d.block < 0)
            loose = true;
    }
    if (loose) {
        DravelDeclaration& b = all[state.count++];
        b = {};
        strcpy(b.name, state.blocks == 0 ? "InstanceBlock" : "strayblock");
        b.kind = DravelDeclarationKind::block;
        b.array = 1;
        b.block = static_cast<int32_t>(state.blocks++);
        for (uint32_t i = 0; i + 1 < state.count; i++) {
            if (all[i].kind == DravelDeclarationKind::uniform && all[i].block < 0)
                all[i].block = b.block;
        }
    }
    uint64_t running = 0;
    for (uint32_t i = 0; i < state.count; i++) {
        DravelDeclaration& b = all[i];
        if (b.kind != DravelDeclarationKind::block)
            continue;
        uint64_t size = 0;
        memset(b.stages, 0, sizeof(b.stages));
        for (uint32_t k = 0; k < state.count; k++) {
            DravelDeclaration& u = all[k];
            if (u.kind != DravelDeclarationKind::uniform || u.block != b.block)
                continue;
            for (uint32_t s = 0; s < D_PARSER_STAGE_MAX; s++)
                b.stages[s] |= u.stages[s];
            size = round_up(size, u.size);
            u.offset = uint32_t(size);
            size += u.size;
            if (size > D_UNIFORM_DATA_MAX)
                break;
        }
        size = round_up(size, 16);
        if (size > D_UNIFORM_DATA_MAX || running + size > D_UNIFORM_DATA_MAX) {
            fail("the uniforms need more than %u bytes", D_UNIFORM_DATA_MAX);
            return false;
        }
        b.size = uint32_t(size);
        b.offset = uint32_t(running);
        running += size;
    }
    return true;
}

// From GLSL 1.21 on a varying is "out" in the stage that writes it and "in"
// in the one that reads it; a stage between two others would need both.
bool varyings_check(uint32_t stage_count)
{
    if (d_glsl_version <= 120)
        return true;
    for (uint32_t i = 0; i < state.count; i++) {
        const DravelDeclaration& d = d_parser_declarations[i];
        if (d.kind != DravelDeclarationKind::varying)
            continue;
        for (uint32_t s = 1; s + 1 < stage_count; s++) {
            if (d.stages[s - 1] && d.stages[s] && d.stages[s + 1]) {
                fail("the varying %s is declared in three consecutive stages; a stage cannot "
                     "pass a varying through under one name",
                     d.name);
                return false;
            }
        }
    }
    return true;
}

} // namespace

uint32_t d_parser_process(char** out_texts, const char** in_texts, const uint32_t* stage_types,
                          uint32_t stage_count, uint32_t* per_draw_block,
                          const char* shader_name)
{
    state = {shader_name != nullptr ? shader_name : "", 0, 0, false};
    if (per_draw_block != nullptr)
        *per_draw_block = 0;
    if (stage_count == 0 || stage_count > D_PARSER_STAGE_MAX) {
        fail("%u stages (1 to %u are possible)", stage_count, D_PARSER_STAGE_MAX);
        return D_PARSER_ERROR;
    }
    for (uint32_t s = 0; s < stage_count; s++) {
        out_texts[s] = nullptr;
        const char* text = in_texts[s] != nullptr ? in_texts[s] : "";
        keyword_scan(text, "attribute", D_TYPES_ATTRIBUTE, DravelDeclarationKind::attribute, s);
        keyword_scan(text, "uniform", D_TYPES_UNIFORM, DravelDeclarationKind::uniform, s);
        keyword_scan(text, "varying", D_TYPES_VARYING, DravelDeclarationKind::varying, s);
        keyword_scan(text, "in", D_TYPES_VARYING, DravelDeclarationKind::varying, s);
        keyword_scan(text, "out", D_TYPES_VARYING, DravelDeclarationKind::varying, s);
    }
    if (state.failed || !layout() || !varyings_check(stage_count))
        return D_PARSER_ERROR;

    for (uint32_t s = 0; s < stage_count; s++) {
        Writer w = {static_cast<char*>(c_mem_malloc(D_PARSER_TEXT_SIZE, __FILE__, __LINE__)), 0,
                    false};
        w.text[0] = 0;
        put(w, "#version %u\n", d_glsl_version);
        if (d_glsl_version > 150) {
            if (stage_types[s] == GL_FRAGMENT_SHADER)
                put(w, "#define texture2D texture\n#define gl_FragColor kestrun_FragColor\n"
                       "layout(location = 0) out vec4 kestrun_FragColor;\n");
            else
                put(w, "#define texture2D texture\n");
        }
        declarations_write(w, s, stage_types, stage_count);
        body_write(w, in_texts[s] != nullptr ? in_texts[s] : "");
        out_texts[s] = w.text;
        if (w.overflow) {
            fail("stage %u does not fit in %u bytes after rewriting", s, D_PARSER_TEXT_SIZE);
            for (uint32_t k = 0; k <= s; k++) {
                c_mem_free(out_texts[k], __FILE__, __LINE__);
                out_texts[k] = nullptr;
            }
            return D_PARSER_ERROR;
        }
    }
    return state.count;
}

void d_shader_matrix_uniforms_find(DravelShader* shader)
{
    static const char* const kNames[4] = {"NormalMatrix", "ModelViewMatrix", "ProjectionMatrix",
                                          "ModelViewProjectionMatrix"};
    for (uint32_t m = 0; m < 4; m++) {
        shader->matrix_uniforms[m] = -1;
        for (uint32_t i = 0; i < shader->uniform_count; i++) {
            const DravelDeclaration& u = shader->uniforms[i];
            if (u.type == D_TYPE_MAT4 && strcmp(u.name, kNames[m]) == 0) {
                shader->matrix_uniforms[m] = static_cast<int32_t>(i);
                break;
            }
        }
    }
}
