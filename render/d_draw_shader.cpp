// Start-up, shaders, uniforms and render state.
//
// d_init reads the context's GLSL version, fetches every entry point newer
// than OpenGL 1.1 through the lookup it is given (the platform's, which
// answers NULL for what the context does not offer), and sets up the
// default matrix stack, render state, buffer binding state and built-in
// primitives. It refuses a context without GLSL, framebuffer objects or an
// entry point Dravel calls unconditionally, naming what is missing; only
// vertex-array objects, base-vertex drawing, separate stencil and transform
// feedback are optional.
//
// A DravelShader is a linked program plus a CPU image of its uniforms laid
// out by the rewriter (d_draw_parser.cpp). Setters write into the image and
// mark the uniform and its block changed; right before a draw the changed
// members are sent, and the standard matrices are filled from the current
// matrix stack. A shader's render state reaches GL when the shader becomes
// current, or at once through a state setter on the current shader.
// Creating a shader leaves GL's program as it was, so a draw always runs
// the program d_current_shader names.
#include "d_internal.h"

#include "base/c_base.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

// Table of entry points shared by all Dravel code: start-up fills it through d_fetch, and every GL
// call beyond OpenGL 1.1 in this file goes through it.
DravelGL d_gl = {};
DravelLookup d_lookup = nullptr;
// The version is scaled as major times 100 plus two minor digits, so "1.30" is stored as 130; it
// stays 110 until d_shader_init parses the context's string.
uint32_t d_glsl_version = 110;
bool d_gl_buffers = false;
// Names the shader whose program and render state GL currently holds; null means program 0 with
// the default state. Only d_shader_set changes it after start-up.
DravelShader* d_current_shader = nullptr;

namespace {

// Floor of the version scale: a parse below it falls back to it, and a version at or under it
// counts as GLSL only when the ARB shading-language extension is listed.
constexpr uint32_t kVersionLowest = 110;
// Longer digit runs are no version; they stop growing here.
constexpr uint64_t kVersionCap = 100000;
// Size of the report block allocated when the caller passes no log buffer.
constexpr uint32_t kReportSize = 1024;
// Upper bound on captured varying names; it also sizes the name array on d_shader_create's stack.
constexpr uint32_t kFeedbackMax = 64;
// A uniform handle keeps the uniform's index in its low 10 bits and its byte offset into
// uniform_data above them, e.g. index 3 at offset 64 gives 3 + (64 << 10) = 65539.
constexpr uint32_t kHandleIndexBits = 10;
constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;

// The default stencil test always passes and keeps every stencil value, so the stencil test d_init
// enables changes nothing until a state sets other functions.
constexpr DravelStencilState kStencilDefault = {GL_ALWAYS, 0, 0, GL_KEEP, GL_KEEP, GL_KEEP};
// Values follow DravelRenderState's declaration order; this is the state applied at start-up,
// after d_shader_set(nullptr), and given to each new shader.
constexpr DravelRenderState kStateDefault = {
    GL_LEQUAL, 0, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, 0.0f, 0, 1, {1, 1, 1, 1},
    kStencilDefault, kStencilDefault};

// The state applied last; invalid until the first apply.
DravelRenderState cached_state;
// False until the first state_apply and reset by d_shader_init, so the first apply enables culling
// without trusting an old cached_state.
bool cached_valid = false;

// Texture target of each sampler type, from sampler1D on.
constexpr GLenum kSamplerTargets[D_GLSL_TYPE_COUNT - D_TYPE_SAMPLER_FIRST] = {
    GL_TEXTURE_1D,
    GL_TEXTURE_2D,
    GL_TEXTURE_3D,
    GL_TEXTURE_CUBE_MAP,
    GL_TEXTURE_RECTANGLE,
    GL_TEXTURE_1D_ARRAY,
    GL_TEXTURE_2D_ARRAY,
    GL_TEXTURE_CUBE_MAP_ARRAY,
    GL_TEXTURE_BUFFER,
    GL_TEXTURE_2D_MULTISAMPLE,
    GL_TEXTURE_2D_MULTISAMPLE_ARRAY,
};
// Ties the enum's sampler range to eleven targets: a sampler type added to the enum fails to
// compile until its target is listed here in the same order.
static_assert(sizeof(kSamplerTargets) / sizeof(kSamplerTargets[0]) == 11);

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Holds because every sampler type sits at or after D_TYPE_SAMPLER_FIRST, the last group of the
// type enum.
bool is_sampler(const DravelDeclaration& d)
{
    return d.type >= D_TYPE_SAMPLER_FIRST;
}

// Sends the whole state on every call; the cache only decides whether culling must be enabled
// again. Depth test, blending and polygon offset fill are enabled unconditionally, so a state
// turns one of them down only through its function and factor values.
void state_apply(const DravelRenderState& s)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(s.depth_function);
    if (s.cull_face == 0) {
        glDisable(GL_CULL_FACE);
    } else {
        // A cull_face of 0 means no culling; GL_CULL_FACE is enabled only when nothing was applied
        // yet or the previous apply had culling off.
        if (!cached_valid || cached_state.cull_face == 0)
            glEnable(GL_CULL_FACE);
        glCullFace(s.cull_face);
    }
    glEnable(GL_BLEND);
    glBlendFunc(s.blend_source, s.blend_destination);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The same value serves as both the slope factor and the constant units.
    glPolygonOffset(s.polygon_offset, s.polygon_offset);
    if (s.alpha_to_coverage)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDepthMask(s.depth_mask ? GL_TRUE : GL_FALSE);
    glColorMask(s.color_mask[0], s.color_mask[1], s.color_mask[2], s.color_mask[3]);
    // With both separate-stencil entry points present each face gets its own settings; otherwise
    // only the front settings are sent, and GL applies them to both faces.
    if (d_gl.stencil_func_separate != nullptr && d_gl.stencil_op_separate != nullptr) {
        d_gl.stencil_func_separate(GL_FRONT, s.front.function, s.front.reference, s.front.mask);
        d_gl.stencil_op_separate(GL_FRONT, s.front.stencil_fail, s.front.depth_fail,
                                 s.front.pass);
        d_gl.stencil_func_separate(GL_BACK, s.back.function, s.back.reference, s.back.mask);
        d_gl.stencil_op_separate(GL_BACK, s.back.stencil_fail, s.back.depth_fail, s.back.pass);
    } else {
        glStencilFunc(s.front.function, s.front.reference, s.front.mask);
        glStencilOp(s.front.stencil_fail, s.front.depth_fail, s.front.pass);
    }
    // Kept so the next apply can tell whether culling was already on.
    cached_state = s;
    cached_valid = true;
}

// ---- Creation

// The report of a failed compile or link, bounded by its buffer: the
// caller's when given, else a block of its own.
struct Report {
    // Null-terminated text; size is its full capacity including the terminator.
    char* text;
    uint32_t size;
};

// Writes the heading, with the shader name, into the caller's buffer or else into a fresh
// kReportSize block. That block is not freed, since both users end in c_fatal_exit.
Report report_start(char* log_buffer, uint32_t log_buffer_size, const char* format,
                    const char* name)
{
    Report r = {log_buffer, log_buffer_size};
    if (r.text == nullptr || r.size == 0)
        r = {static_cast<char*>(c_mem_malloc(kReportSize, __FILE__, __LINE__)), kReportSize};
    snprintf(r.text, r.size, format, name);
    return r;
}

// The remaining room of the report, for a GL log to be written into.
GLsizei report_room(const Report& r, char** at)
{
    // snprintf always terminates within size, so used is at most size - 1 and the room is at least
    // 1; e.g. size 1024 after a 40-character heading leaves 984.
    size_t used = strlen(r.text);
    *at = r.text + used;
    return GLsizei(r.size - used);
}

// Prints every rewritten stage, appends the driver's log for the stage that failed, deletes the
// objects created so far and exits. Because it never returns, d_shader_create needs no cleanup on
// this path.
[[noreturn]] void compile_failure(char* log_buffer, uint32_t log_buffer_size, const char* name,
                                  char** rewritten, uint32_t stage_count, const GLuint* objects,
                                  uint32_t failed)
{
    Report r = report_start(log_buffer, log_buffer_size, "DRAVEL: Shader Debug: %s\n", name);
    for (uint32_t s = 0; s < stage_count; s++)
        printf("%s\n", rewritten[s]);
    char* at = nullptr;
    GLsizei room = report_room(r, &at);
    // A room of 1 holds only the terminator already there, so the log is requested only when at
    // least one character fits.
    if (room > 1)
        d_gl.get_shader_info_log(objects[failed], room, nullptr, at);
    // Stages after failed were never created, so deletion stops at it.
    for (uint32_t s = 0; s <= failed; s++)
        d_gl.delete_object(objects[s]);
    printf("%s", r.text);
    c_fatal_exit();
}

// Same course as compile_failure, but the log comes from the program and every stage object is
// deleted, since all of them compiled.
[[noreturn]] void link_failure(char* log_buffer, uint32_t log_buffer_size, const char* name,
                               char** rewritten, uint32_t stage_count, const GLuint* objects,
                               GLuint program)
{
    Report r = report_start(log_buffer, log_buffer_size, "DRAVEL: Link Program Debug: %s\n",
                            name);
    for (uint32_t s = 0; s < stage_count; s++)
        printf("%s\n", rewritten[s]);
    char* at = nullptr;
    GLsizei room = report_room(r, &at);
    if (room > 1)
        d_gl.get_program_info_log(program, room, nullptr, at);
    for (uint32_t s = 0; s < stage_count; s++)
        d_gl.delete_object(objects[s]);
    printf("%s", r.text);
    c_fatal_exit();
}

// Links the program and reads GL_LINK_STATUS through glGetProgramiv; d_shader_create calls it a
// second time when it retries without capture names.
bool linked(GLuint program)
{
    d_gl.link_program(program);
    GLint status = GL_FALSE;
    d_gl.get_programiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

// Varyings the first fragment stage after the first stage shares with the
// stage before it, for transform feedback. Their count.
uint32_t feedback_varyings(const DravelDeclaration* all, uint32_t count,
                           const uint32_t* stage_types, uint32_t stage_count,
                           const char** names)
{
    // The search starts at stage 1, so a fragment stage at index 0 is never chosen and 0 can stand
    // for "none found".
    uint32_t fragment = 0;
    for (uint32_t s = 1; s < stage_count && fragment == 0; s++) {
        if (stage_types[s] == GL_FRAGMENT_SHADER)
            fragment = s;
    }
    if (fragment == 0)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < kFeedbackMax; i++) {
        const DravelDeclaration& d = all[i];
        // A varying qualifies when it is marked in both the fragment stage and the stage just
        // before it; for stages {vertex, fragment}, fragment is 1 and stages 0 and 1 must both use
        // it. Names beyond kFeedbackMax are dropped.
        if (d.kind == DravelDeclarationKind::varying && d.stages[fragment] &&
            d.stages[fragment - 1])
            names[n++] = d.name;
    }
    return n;
}

// Copies the declarations of one kind (or the two block kinds) into a new array.
DravelDeclaration* declarations_copy(const DravelDeclaration* all, uint32_t count,
                                     DravelDeclarationKind kind, uint32_t* out_count)
{
    // Two passes, counting and then filling; with no match it returns null and reports a count of
    // 0.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++)
        n += all[i].kind == kind ? 1 : 0;
    *out_count = n;
    if (n == 0)
        return nullptr;
    CScratch<DravelDeclaration> copy(n);
    n = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (all[i].kind == kind) {
            copy[n] = all[i];
            // An array count of 0 means "not an array"; storing 1 lets the upload pass the count
            // straight to the glUniform*v calls.
            if (copy[n].array == 0)
                copy[n].array = 1;
            n++;
        }
    }
    // Ownership of the copy passes to the shader record.
    return copy.release();
}

// The uniform a handle names when the handle belongs to this shader.
DravelDeclaration* handle_uniform(DravelShader*& shader, DravelUniformHandle handle)
{
    // A null shader means the current one; with no current shader, every handle is rejected.
    if (shader == nullptr)
        shader = d_current_shader;
    if (shader == nullptr || handle == DRAVEL_UNIFORM_NONE)
        return nullptr;
    // The handle must pass three checks: its index is within the uniform count, that uniform's
    // block exists, and the block offset plus member offset equals the handle's high bits. A
    // handle from another shader whose uniform at the same index lies elsewhere is therefore
    // refused.
    uint32_t index = handle & kHandleIndexMask;
    if (index >= shader->uniform_count)
        return nullptr;
    DravelDeclaration& u = shader->uniforms[index];
    if (u.block < 0 || uint32_t(u.block) >= shader->block_count ||
        shader->blocks[u.block].offset + u.offset != handle >> kHandleIndexBits)
        return nullptr;
    return &u;
}

// A value never spills past its own uniform: a vec4 written to a float
// keeps its first component.
void value_write(DravelShader* shader, DravelUniformHandle handle, const float* values,
                 uint32_t count)
{
    DravelDeclaration* u = handle_uniform(shader, handle);
    if (u == nullptr)
        return;
    // Clearing both flags makes d_shader_blocks_bind resend this block and the upload pass resend
    // this member.
    u->uploaded = 0;
    shader->blocks[u->block].uploaded = 0;
    // The copy is the smaller of the given floats and the uniform's size: a vec4 (16 bytes)
    // written to a float (4 bytes) copies 4, and a float written to a vec4 changes only the first
    // component.
    size_t bytes = std::min<size_t>(size_t(count) * sizeof(float), u->size);
    memcpy(shader->uniform_data + (handle >> kHandleIndexBits), values, bytes);
}

// Applies now when the shader is current.
DravelShader* state_target(DravelShader* shader, bool* current)
{
    // A null shader means the current one. The flag is true only when the resolved shader is
    // current, and with no current shader every setter does nothing.
    if (shader == nullptr)
        shader = d_current_shader;
    *current = shader != nullptr && shader == d_current_shader;
    return shader;
}

// Column k of m cut to three components, at unit length; a column of length
// 0 (a scale by 0) stays 0.
void normal_column(float* out, const float* m, uint32_t k)
{
    double x = m[4 * k];
    double y = m[4 * k + 1];
    double z = m[4 * k + 2];
    // The length is computed in double; e.g. the column (0, 3, 4) has length 5 and becomes (0,
    // 0.6, 0.8, 0).
    double length = std::sqrt(x * x + y * y + z * z);
    double scale = length > 0.0 ? 1.0 / length : 0.0;
    out[4 * k] = float(x * scale);
    out[4 * k + 1] = float(y * scale);
    out[4 * k + 2] = float(z * scale);
    out[4 * k + 3] = 0.0f;
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

bool d_entry_points_present(std::initializer_list<DravelEntryPoint> list)
{
    // Checks every entry rather than stopping at the first gap, so all missing names are printed
    // before start-up fails.
    bool ok = true;
    for (const DravelEntryPoint& e : list) {
        if (e.entry == nullptr) {
            printf("Dravel Error: the OpenGL context lacks %s\n", e.name);
            ok = false;
        }
    }
    return ok;
}

uint32_t d_glsl_version_parse(const char* text)
{
    // A null string is read as empty and so ends in the 110 fallback.
    const char* t = text != nullptr ? text : "";
    size_t i = 0;
    // Leading text is skipped up to the first digit, so "OpenGL ES GLSL ES 3.00" yields 300.
    while (t[i] != 0 && !is_digit(t[i]))
        i++;
    uint64_t v = 0;
    for (; is_digit(t[i]); i++) {
        if (v < kVersionCap)
            v = v * 10 + uint64_t(t[i] - '0');
    }
    // Exactly two minor digits are kept, padding with zeros: "4.6" gives 46 then 460, "1.30" gives
    // 130, and digits past the second are ignored.
    if (t[i] == '.') {
        i++;
        uint32_t digits = 0;
        for (; digits < 2 && is_digit(t[i]); digits++, i++)
            v = v * 10 + uint64_t(t[i] - '0');
        for (; digits < 2; digits++)
            v *= 10;
    }
    // Covers strings without digits and versions such as "1.00", which gives 100; both fall back
    // to 110.
    if (v < kVersionLowest) {
        printf("Dravel Error: Failed to parse GLSL version string \"%s\". Revetring to GLSL "
               "version 110. ",
               t);
        return kVersionLowest;
    }
    return uint32_t(std::min<uint64_t>(v, kVersionCap));
}

bool d_extension_listed(const char* list, const char* name)
{
    if (list == nullptr || name == nullptr || name[0] == 0)
        return false;
    size_t length = strlen(name);
    // Walks words separated by space, tab or newline and compares length and bytes, so
    // "GL_ARB_foo" does not match the word "GL_ARB_foo_bar".
    for (const char* p = list; *p != 0;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        const char* end = p;
        while (*end != 0 && *end != ' ' && *end != '\t' && *end != '\n')
            end++;
        if (size_t(end - p) == length && strncmp(p, name, length) == 0)
            return true;
        p = end;
    }
    return false;
}

bool d_extension_test(const char* name)
{
    if (name == nullptr)
        return false;
    // The indexed query is used whenever glGetStringi was found, and a miss there is final; the
    // long string is read only when the indexed query is absent.
    if (d_gl.get_stringi != nullptr) {
        GLint n = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &n);
        for (GLint i = 0; i < n; i++) {
            const GLubyte* e = d_gl.get_stringi(GL_EXTENSIONS, GLuint(i));
            if (e != nullptr && strcmp(reinterpret_cast<const char*>(e), name) == 0)
                return true;
        }
        return false;
    }
    // The one long text: a name counts only as a whole word of it, so a
    // name that begins a longer extension's name is no match.
    if (d_gl.get_string != nullptr)
        return d_extension_listed(reinterpret_cast<const char*>(d_gl.get_string(GL_EXTENSIONS)),
                                  name);
    return false;
}

bool d_shader_init()
{
    // The parse never yields less than 110, so the test below is true only for exactly 110, which
    // includes every unreadable string.
    d_glsl_version = d_glsl_version_parse(
        reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
    if (d_glsl_version <= kVersionLowest && !d_extension_test("GL_ARB_shading_language_100")) {
        printf("Dravel Error: the OpenGL context has no GLSL.\n");
        return false;
    }
    // Each entry point is fetched by its name; some are the ARB names, some the core ones.
    d_fetch(d_gl.create_shader, "glCreateShaderObjectARB");
    d_fetch(d_gl.shader_source, "glShaderSource");
    d_fetch(d_gl.compile_shader, "glCompileShaderARB");
    d_fetch(d_gl.get_shaderiv, "glGetShaderiv");
    d_fetch(d_gl.delete_object, "glDeleteObjectARB");
    d_fetch(d_gl.create_program, "glCreateProgramObjectARB");
    d_fetch(d_gl.attach_object, "glAttachObjectARB");
    d_fetch(d_gl.bind_attrib_location, "glBindAttribLocationARB");
    d_fetch(d_gl.link_program, "glLinkProgramARB");
    // The link status of a program object comes from glGetProgramiv;
    // glGetProgramivARB belongs to the assembly programs and says nothing
    // about it.
    d_fetch(d_gl.get_programiv, "glGetProgramiv");
    d_fetch(d_gl.use_program, "glUseProgramObjectARB");
    d_fetch(d_gl.get_shader_info_log, "glGetShaderInfoLog");
    d_fetch(d_gl.get_program_info_log, "glGetProgramInfoLog");
    // Falls back to the ARB entry point that serves logs for both shaders and programs.
    if (d_gl.get_shader_info_log == nullptr)
        d_fetch(d_gl.get_shader_info_log, "glGetInfoLogARB");
    if (d_gl.get_program_info_log == nullptr)
        d_fetch(d_gl.get_program_info_log, "glGetInfoLogARB");
    d_fetch(d_gl.get_uniform_location, "glGetUniformLocationARB");
    d_fetch(d_gl.uniform1i, "glUniform1iARB");
    d_fetch(d_gl.active_texture, "glActiveTextureARB");
    // These three may stay null: they are left out of the required list below and checked before
    // each use.
    d_fetch(d_gl.transform_feedback_varyings, "glTransformFeedbackVaryings");
    d_fetch(d_gl.stencil_func_separate, "glStencilFuncSeparate");
    d_fetch(d_gl.stencil_op_separate, "glStencilOpSeparate");
    bool ok = d_entry_points_present({{(const void*)d_gl.create_shader, "glCreateShaderObjectARB"},
                           {(const void*)d_gl.shader_source, "glShaderSource"},
                           {(const void*)d_gl.compile_shader, "glCompileShaderARB"},
                           {(const void*)d_gl.get_shaderiv, "glGetShaderiv"},
                           {(const void*)d_gl.delete_object, "glDeleteObjectARB"},
                           {(const void*)d_gl.create_program, "glCreateProgramObjectARB"},
                           {(const void*)d_gl.attach_object, "glAttachObjectARB"},
                           {(const void*)d_gl.bind_attrib_location, "glBindAttribLocationARB"},
                           {(const void*)d_gl.link_program, "glLinkProgramARB"},
                           {(const void*)d_gl.get_programiv, "glGetProgramiv"},
                           {(const void*)d_gl.use_program, "glUseProgramObjectARB"},
                           {(const void*)d_gl.get_shader_info_log, "glGetShaderInfoLog"},
                           {(const void*)d_gl.get_program_info_log, "glGetProgramInfoLog"},
                           {(const void*)d_gl.get_uniform_location, "glGetUniformLocationARB"},
                           {(const void*)d_gl.uniform1i, "glUniform1iARB"},
                           {(const void*)d_gl.active_texture, "glActiveTextureARB"}});
    if (!ok)
        return false;
    // Forgetting the current shader and the cache makes the default state go out in full, culling
    // included.
    d_current_shader = nullptr;
    cached_valid = false;
    state_apply(kStateDefault);
    return true;
}

bool d_shader_extensions_init()
{
    // The same GLSL test as d_shader_init; when it fails the entries stay null and the check below
    // names each one.
    if (d_glsl_version > kVersionLowest || d_extension_test("GL_ARB_shading_language_100")) {
        d_fetch(d_gl.uniform_fv[0], "glUniform1fv");
        d_fetch(d_gl.uniform_fv[1], "glUniform2fv");
        d_fetch(d_gl.uniform_fv[2], "glUniform3fv");
        d_fetch(d_gl.uniform_fv[3], "glUniform4fv");
        d_fetch(d_gl.uniform_matrix_fv[0], "glUniformMatrix2fv");
        d_fetch(d_gl.uniform_matrix_fv[1], "glUniformMatrix3fv");
        d_fetch(d_gl.uniform_matrix_fv[2], "glUniformMatrix4fv");
    }
    // Required for uploads: uniform_fv is indexed by the type minus D_TYPE_FLOAT, and
    // uniform_matrix_fv by matrix size minus two.
    return d_entry_points_present({{(const void*)d_gl.uniform_fv[0], "glUniform1fv"},
                        {(const void*)d_gl.uniform_fv[1], "glUniform2fv"},
                        {(const void*)d_gl.uniform_fv[2], "glUniform3fv"},
                        {(const void*)d_gl.uniform_fv[3], "glUniform4fv"},
                        {(const void*)d_gl.uniform_matrix_fv[0], "glUniformMatrix2fv"},
                        {(const void*)d_gl.uniform_matrix_fv[1], "glUniformMatrix3fv"},
                        {(const void*)d_gl.uniform_matrix_fv[2], "glUniformMatrix4fv"}});
}

bool d_init(DravelLookup lookup)
{
    // A second start-up would mix two sets of entry points and primitives.
    static bool started = false;
    // started is set only after every step succeeds, so a start-up that failed part way is refused
    // no further runs.
    if (started) {
        printf("Dravel Error: d_init runs once per process.\n");
        return false;
    }
    // Enabled once for the process; each state's stencil functions decide the outcome from here
    // on.
    glEnable(GL_STENCIL_TEST);
    d_matrix_default_init();
    // The lookup must be stored before the first d_fetch, which resolves names through it.
    d_lookup = lookup;
    // Fetched first because d_extension_test inside d_shader_init reads them.
    d_fetch(d_gl.get_string, "glGetString");
    d_fetch(d_gl.get_stringi, "glGetStringi");
    // Steps run in order and the first failure returns false: shaders (with the GLSL check),
    // framebuffers, uniform uploads, buffers, then the built-in primitives.
    if (!d_shader_init())
        return false;
    if (!d_framebuffer_init())
        return false;
    if (!d_shader_extensions_init())
        return false;
    if (!d_buffer_init())
        return false;
    d_primitive_init();
    started = true;
    return true;
}

// ---------------------------------------------------------------------------
// Shaders

DravelShader* d_shader_create(char* log_buffer, uint32_t log_buffer_size, const char** texts,
                              const uint32_t* stage_types, uint32_t stage_count,
                              const char* name)
{
    const char* shader_name = name != nullptr ? name : "";
    char* rewritten[D_PARSER_STAGE_MAX] = {};
    uint32_t per_draw_block = 0;
    // The parser writes one rewritten source per stage, freed at the end, and leaves its
    // declarations in the shared d_parser_declarations table, which is copied below; count is the
    // number of declarations.
    uint32_t count =
        d_parser_process(rewritten, texts, stage_types, stage_count, &per_draw_block, shader_name);
    if (count == D_PARSER_ERROR)
        c_fatal_exit();
    const DravelDeclaration* all = d_parser_declarations;

    // The record is held in scratch storage until every step has succeeded and then released to
    // the caller.
    CScratch<DravelShader> record(1);
    DravelShader* shader = record.get();
    // Zeroing starts every count at 0 and every pointer, uniform_data included, at null.
    memset(shader, 0, sizeof(*shader));
    snprintf(shader->name, sizeof(shader->name), "%s", shader_name);
    shader->per_draw_block = per_draw_block;

    GLuint objects[D_PARSER_STAGE_MAX] = {};
    // Stages compile in order; the first failure exits through compile_failure with s as the
    // failed index.
    for (uint32_t s = 0; s < stage_count; s++) {
        objects[s] = d_gl.create_shader(stage_types[s]);
        const GLchar* source = rewritten[s];
        d_gl.shader_source(objects[s], 1, &source, nullptr);
        d_gl.compile_shader(objects[s]);
        GLint status = GL_FALSE;
        d_gl.get_shaderiv(objects[s], GL_COMPILE_STATUS, &status);
        if (status != GL_TRUE)
            compile_failure(log_buffer, log_buffer_size, shader_name, rewritten, stage_count,
                            objects, s);
    }
    GLuint program = d_gl.create_program();
    shader->program = program;
    for (uint32_t s = 0; s < stage_count; s++)
        d_gl.attach_object(program, objects[s]);
    // Attributes are bound to locations 0, 1, 2 in declaration order before linking; the same
    // numbers are stored in the copies below.
    GLuint attribute = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (all[i].kind == DravelDeclarationKind::attribute)
            d_gl.bind_attrib_location(program, attribute++, all[i].name);
    }
    // Capture names make the link fail on drivers that drop a varying the
    // fragment stage never reads; nothing captures, so such a shader links
    // again without them.
    const char* feedback[kFeedbackMax];
    uint32_t feedback_count = 0;
    if (d_gl.transform_feedback_varyings != nullptr) {
        feedback_count = feedback_varyings(all, count, stage_types, stage_count, feedback);
        if (feedback_count > 0)
            d_gl.transform_feedback_varyings(program, GLsizei(feedback_count), feedback,
                                             GL_INTERLEAVED_ATTRIBS);
    }
    bool ok = linked(program);
    // The retry runs only when capture names were set, after clearing them on the program.
    if (!ok && feedback_count > 0) {
        d_gl.transform_feedback_varyings(program, 0, nullptr, GL_INTERLEAVED_ATTRIBS);
        ok = linked(program);
    }
    if (!ok)
        link_failure(log_buffer, log_buffer_size, shader_name, rewritten, stage_count, objects,
                     program);

    shader->attributes = declarations_copy(all, count, DravelDeclarationKind::attribute,
                                           &shader->attribute_count);
    shader->uniforms =
        declarations_copy(all, count, DravelDeclarationKind::uniform, &shader->uniform_count);
    shader->blocks =
        declarations_copy(all, count, DravelDeclarationKind::block, &shader->block_count);
    // An attribute's index in the copy equals the location bound before linking.
    for (uint32_t i = 0; i < shader->attribute_count; i++)
        shader->attributes[i].location = int32_t(i);

    // Sampler units are uniforms of the program, set while it is bound; the
    // program current before comes back afterwards.
    d_gl.use_program(program);
    GLint unit = 0;
    for (uint32_t i = 0; i < shader->uniform_count; i++) {
        DravelDeclaration& u = shader->uniforms[i];
        // A sampler's location is then replaced by its texture unit, counted in declaration order
        // (the second sampler gets unit 1), and the upload binds textures to GL_TEXTURE0 plus that
        // number.
        u.location = d_gl.get_uniform_location(program, u.name);
        if (is_sampler(u)) {
            d_gl.uniform1i(u.location, unit);
            u.location = unit++;
        }
    }
    // Restores whatever program d_current_shader names, or 0 when there is none.
    d_gl.use_program(d_current_shader != nullptr ? d_current_shader->program : 0);

    uint64_t data_size = 0;
    for (uint32_t b = 0; b < shader->block_count; b++) {
        DravelDeclaration& block = shader->blocks[b];
        // A block must sit at the index its own block field names, since handles and uploads find
        // blocks by that index.
        assert(block.block == int32_t(b));
        block.uploaded = 0;
        for (uint32_t i = 0; i < shader->uniform_count; i++) {
            // A block holding any sampler is marked as a sampler block.
            if (shader->uniforms[i].block == int32_t(b) && is_sampler(shader->uniforms[i]))
                block.kind = DravelDeclarationKind::sampler_block;
        }
        // uniform_data is a single allocation of the blocks' summed sizes, each block reading its
        // bytes from its own offset.
        data_size += block.size;
    }
    shader->uniform_data_size = uint32_t(data_size);
    if (data_size > 0) {
        shader->uniform_data = static_cast<uint8_t*>(c_mem_malloc(data_size, __FILE__, __LINE__));
        memset(shader->uniform_data, 0, data_size);
    }
    // On success the caller's buffer receives the program's own log, cleared first so a driver
    // that writes nothing leaves it empty.
    if (log_buffer != nullptr && log_buffer_size > 0) {
        log_buffer[0] = 0;
        d_gl.get_program_info_log(program, GLsizei(log_buffer_size), nullptr, log_buffer);
    }
    d_shader_matrix_uniforms_find(shader);
    // The state is stored only; it reaches GL when d_shader_set makes this shader current.
    shader->state = kStateDefault;
    // The rewritten sources are freed only here, because both failure paths exit the process.
    for (uint32_t s = 0; s < stage_count; s++)
        c_mem_free(rewritten[s], __FILE__, __LINE__);
    return record.release();
}

bool d_shader_set(DravelShader* shader)
{
    // A null shader unbinds the program and sends the default state on every call.
    if (shader == nullptr) {
        d_gl.use_program(0);
        d_current_shader = nullptr;
        state_apply(kStateDefault);
        return true;
    }
    // Setting the shader that is already current does nothing. Otherwise the state is applied
    // before the program is bound.
    if (shader != d_current_shader) {
        state_apply(shader->state);
        d_gl.use_program(shader->program);
        d_current_shader = shader;
    }
    return true;
}

DravelUniformHandle d_shader_uniform_location(DravelShader* shader, const char* name)
{
    // A linear search by name that returns the first match, with the current shader standing in
    // for a null one.
    if (shader == nullptr)
        shader = d_current_shader;
    if (shader == nullptr || name == nullptr)
        return DRAVEL_UNIFORM_NONE;
    for (uint32_t i = 0; i < shader->uniform_count; i++) {
        const DravelDeclaration& u = shader->uniforms[i];
        if (strcmp(u.name, name) != 0)
            continue;
        // Built the same way handle_uniform later checks it: member offset plus block offset,
        // shifted above the index bits.
        uint32_t offset = shader->blocks[u.block].offset + u.offset;
        return i + (offset << kHandleIndexBits);
    }
    return DRAVEL_UNIFORM_NONE;
}

void d_shader_float_set(DravelShader* shader, DravelUniformHandle handle, float v)
{
    value_write(shader, handle, &v, 1);
}

void d_shader_vec2_set(DravelShader* shader, DravelUniformHandle handle, float x, float y)
{
    const float v[2] = {x, y};
    value_write(shader, handle, v, 2);
}

void d_shader_vec3_set(DravelShader* shader, DravelUniformHandle handle, float x, float y, float z)
{
    const float v[3] = {x, y, z};
    value_write(shader, handle, v, 3);
}

void d_shader_vec4_set(DravelShader* shader, DravelUniformHandle handle, float x, float y, float z,
                       float w)
{
    const float v[4] = {x, y, z, w};
    value_write(shader, handle, v, 4);
}

// A null matrix is ignored; nine floats are offered and value_write keeps as many as the uniform's
// size allows.
void d_shader_mat3_set(DravelShader* shader, DravelUniformHandle handle, const float* m)
{
    if (m != nullptr)
        value_write(shader, handle, m, 9);
}

void d_shader_mat4_set(DravelShader* shader, DravelUniformHandle handle, const float* m)
{
    if (m != nullptr)
        value_write(shader, handle, m, 16);
}

void d_shader_active_texture(DravelShader* shader, uint32_t slot, uint32_t texture)
{
    // Unlike the other setters, a null shader is refused here rather than replaced by the current
    // one.
    if (shader == nullptr) {
        printf("DRAVEL Error: d_shader_active_texture shader is NULL.\n");
        return;
    }
    // Slots count samplers in declaration order, the same order that gave them units at creation,
    // so slot n feeds unit n.
    uint32_t samplers = 0;
    for (uint32_t i = 0; i < shader->uniform_count; i++) {
        DravelDeclaration& u = shader->uniforms[i];
        if (!is_sampler(u))
            continue;
        if (samplers++ != slot)
            continue;
        DravelDeclaration& block = shader->blocks[u.block];
        uint64_t id = texture;
        // The texture name is stored widened to 64 bits in the image, and the upload reads it back
        // the same way.
        memcpy(shader->uniform_data + block.offset + u.offset, &id, sizeof(id));
        u.uploaded = 0;
        block.uploaded = 0;
        return;
    }
    // A slot past the last sampler only prints the sampler count; nothing in the image changes.
    printf("DRAVEL Error: d_shader_active_texture trying to set slot %u but %s only has %u "
           "slots.\n",
           slot, shader->name, samplers);
}

void d_shader_state_blend_set(DravelShader* shader, uint32_t source, uint32_t destination)
{
    bool current = false;
    shader = state_target(shader, &current);
    if (shader == nullptr)
        return;
    shader->state.blend_source = source;
    shader->state.blend_destination = destination;
    // When the shader is not current the value waits in its state until d_shader_set applies it.
    if (current)
        glBlendFunc(source, destination);
}

void d_shader_state_depth_test_set(DravelShader* shader, uint32_t function)
{
    bool current = false;
    shader = state_target(shader, &current);
    if (shader == nullptr)
        return;
    shader->state.depth_function = function;
    if (current) {
        // Enabled again, as state_apply does, before the function is changed.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(function);
    }
}

void d_shader_state_mask_set(DravelShader* shader, bool depth, bool red, bool green, bool blue,
                             bool alpha)
{
    bool current = false;
    shader = state_target(shader, &current);
    if (shader == nullptr)
        return;
    shader->state.depth_mask = depth;
    shader->state.color_mask[0] = red;
    shader->state.color_mask[1] = green;
    shader->state.color_mask[2] = blue;
    shader->state.color_mask[3] = alpha;
    if (current) {
        glDepthMask(depth ? GL_TRUE : GL_FALSE);
        glColorMask(red, green, blue, alpha);
    }
}

void d_shader_state_offset_set(DravelShader* shader, float offset)
{
    bool current = false;
    shader = state_target(shader, &current);
    if (shader == nullptr)
        return;
    shader->state.polygon_offset = offset;
    // As in state_apply, one value serves as both factor and units.
    if (current)
        glPolygonOffset(offset, offset);
}

// ---------------------------------------------------------------------------
// Draw preparation

void d_shader_matrices_write(uint8_t* data, uint32_t block)
{
    // Fills the standard matrix uniforms that live in the given block of the current shader,
    // writing them into data at the block's offset, from the current matrix stack.
    DravelShader* shader = d_current_shader;
    DravelMatrixStack* stack = d_current_matrix_stack;
    if (shader == nullptr || stack == nullptr || data == nullptr || block >= shader->block_count)
        return;
    // The model-view matrix at the stack's current depth.
    const float* m = stack->model_view[stack->depth];
    DravelDeclaration& b = shader->blocks[block];
    for (uint32_t k = 0; k < 4; k++) {
        // Indexed by the DRAVEL_*_MATRIX kinds; a negative entry means the shader declares no such
        // matrix.
        int32_t index = shader->matrix_uniforms[k];
        if (index < 0)
            continue;
        DravelDeclaration& u = shader->uniforms[index];
        if (u.block != int32_t(block))
            continue;
        float value[16];
        switch (k) {
        case DRAVEL_NORMAL_MATRIX:
            // The upper three columns of the model-view, each at unit length, with a last column
            // of (0, 0, 0, 1); normal_column already zeroes each column's fourth entry.
            for (uint32_t c = 0; c < 3; c++)
                normal_column(value, m, c);
            value[12] = 0.0f;
            value[13] = 0.0f;
            value[14] = 0.0f;
            value[15] = 1.0f;
            break;
        case DRAVEL_MODEL_VIEW_MATRIX:
            memcpy(value, m, sizeof(value));
            break;
        case DRAVEL_PROJECTION_MATRIX:
            memcpy(value, stack->projection, sizeof(value));
            break;
        default:
            // The remaining kind gets projection times model-view, computed only when the stack
            // marks its cached product invalid.
            if (!stack->mvp_valid) {
                c_matrix_multiply4f(stack->mvp, stack->projection, m);
                stack->mvp_valid = 1;
            }
            memcpy(value, stack->mvp, sizeof(value));
            break;
        }
        // Sixteen floats are written whatever the kind, so the member is expected to take a full
        // 4x4.
        memcpy(data + b.offset + u.offset, value, sizeof(value));
        u.uploaded = 0;
        b.uploaded = 0;
    }
}

void d_shader_block_uniforms_upload(DravelShader* shader, const uint8_t* block_data,
                                    uint32_t block)
{
    if (shader == nullptr || block_data == nullptr || block >= shader->block_count)
        return;
    DravelDeclaration& b = shader->blocks[block];
    for (uint32_t i = 0; i < shader->uniform_count; i++) {
        DravelDeclaration& u = shader->uniforms[i];
        // A block flagged as uploaded sends only members whose own flag is clear; a block whose
        // flag is clear sends every member.
        if (u.block != int32_t(block) || (b.uploaded && u.uploaded))
            continue;
        u.uploaded = 1;
        // block_data points at the block's start, and member offsets are relative to it.
        const uint8_t* at = block_data + u.offset;
        const GLfloat* values = reinterpret_cast<const GLfloat*>(at);
        // At least 1, since declarations_copy turned 0 into 1.
        GLsizei n = GLsizei(u.array);
        switch (u.type) {
        case D_TYPE_FLOAT:
        case D_TYPE_VEC2:
        case D_TYPE_VEC3:
        case D_TYPE_VEC4:
            // Relies on FLOAT, VEC2, VEC3 and VEC4 being consecutive in the type enum, so VEC3
            // selects glUniform3fv.
            d_gl.uniform_fv[u.type - D_TYPE_FLOAT](u.location, n, values);
            break;
        case D_TYPE_MAT2:
            d_gl.uniform_matrix_fv[0](u.location, n, GL_FALSE, values);
            break;
        case D_TYPE_MAT3:
            d_gl.uniform_matrix_fv[1](u.location, n, GL_FALSE, values);
            break;
        case D_TYPE_MAT4:
            d_gl.uniform_matrix_fv[2](u.location, n, GL_FALSE, values);
            break;
        default:
            if (is_sampler(u)) {
                uint64_t id = 0;
                memcpy(&id, at, sizeof(id));
                // A sampler's location holds its texture unit, set during d_shader_create.
                d_gl.active_texture(GL_TEXTURE0 + GLenum(u.location));
                glBindTexture(kSamplerTargets[u.type - D_TYPE_SAMPLER_FIRST], GLuint(id));
            }
            // bool, int, uint, double and non-square matrices are not sent.
            break;
        }
    }
    // Marked after every member is sent, so the next upload sends only members changed since.
    b.uploaded = 1;
}

void d_shader_blocks_bind(uint32_t skip)
{
    DravelShader* shader = d_current_shader;
    if (shader == nullptr)
        return;
    for (uint32_t b = 0; b < shader->block_count; b++) {
        if (b != skip && !shader->blocks[b].uploaded)
            d_shader_block_uniforms_upload(shader, shader->uniform_data + shader->blocks[b].offset,
                                           b);
    }
}
