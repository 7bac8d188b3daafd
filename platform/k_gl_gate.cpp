// Which newer OpenGL entry points the current context really offers.
//
// GLX hands out an address for any name that starts with "gl", offered or
// not, so a lookup answered by the driver alone cannot tell a caller that
// tests for NULL what the context supports. The gate table lists the entry
// points that come with a GL version or an extension; a listed name passes
// when the context's version reaches one of its entries or offers one of
// their extensions. The table is evaluated once, from GL_VERSION and the
// extension list of the first context it is asked under (every context of
// the program shares that driver). Names it does not list pass unchanged.
#include "k_internal.h"

#include <GL/gl.h>

#include <cstring>

namespace {

struct GLGate {
    const char* name;
    uint32_t version;      // major x 100 + minor x 10 from which the core has it; 0 never
    const char* extension; // or nullptr
};

// A name may appear more than once: any passing entry opens it.
constexpr GLGate kGates[] = {
    {"glBindVertexArray", 300, "GL_ARB_vertex_array_object"},
    {"glDeleteVertexArrays", 300, "GL_ARB_vertex_array_object"},
    {"glGenVertexArrays", 300, "GL_ARB_vertex_array_object"},
    {"glDrawElementsBaseVertex", 320, "GL_ARB_draw_elements_base_vertex"},
    {"glStencilFuncSeparate", 200, nullptr},
    {"glStencilOpSeparate", 200, nullptr},
    {"glGetShaderInfoLog", 200, nullptr},
    {"glGetProgramInfoLog", 200, nullptr},
    {"glShaderSource", 200, nullptr},
    {"glGetShaderiv", 200, nullptr},
    {"glGetProgramiv", 200, nullptr},
    {"glUniform1fv", 200, nullptr},
    {"glUniform2fv", 200, nullptr},
    {"glUniform3fv", 200, nullptr},
    {"glUniform4fv", 200, nullptr},
    {"glUniformMatrix2fv", 200, nullptr},
    {"glUniformMatrix3fv", 200, nullptr},
    {"glUniformMatrix4fv", 200, nullptr},
    {"glTransformFeedbackVaryings", 300, nullptr},
    {"glGetStringi", 300, nullptr},
    // ARB and EXT names come with their extension only.
    {"glCreateShaderObjectARB", 0, "GL_ARB_shader_objects"},
    {"glCompileShaderARB", 0, "GL_ARB_shader_objects"},
    {"glDeleteObjectARB", 0, "GL_ARB_shader_objects"},
    {"glCreateProgramObjectARB", 0, "GL_ARB_shader_objects"},
    {"glAttachObjectARB", 0, "GL_ARB_shader_objects"},
    {"glLinkProgramARB", 0, "GL_ARB_shader_objects"},
    {"glUseProgramObjectARB", 0, "GL_ARB_shader_objects"},
    {"glGetInfoLogARB", 0, "GL_ARB_shader_objects"},
    {"glGetUniformLocationARB", 0, "GL_ARB_shader_objects"},
    {"glUniform1iARB", 0, "GL_ARB_shader_objects"},
    {"glBindAttribLocationARB", 0, "GL_ARB_vertex_shader"},
    {"glVertexAttribPointerARB", 0, "GL_ARB_vertex_shader"},
    {"glVertexAttribPointerARB", 0, "GL_ARB_vertex_program"},
    {"glEnableVertexAttribArrayARB", 0, "GL_ARB_vertex_shader"},
    {"glEnableVertexAttribArrayARB", 0, "GL_ARB_vertex_program"},
    {"glDisableVertexAttribArrayARB", 0, "GL_ARB_vertex_shader"},
    {"glDisableVertexAttribArrayARB", 0, "GL_ARB_vertex_program"},
    {"glGetProgramivARB", 0, "GL_ARB_vertex_program"},
    {"glGetProgramivARB", 0, "GL_ARB_fragment_program"},
    {"glActiveTextureARB", 0, "GL_ARB_multitexture"},
    {"glBindBufferARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glDeleteBuffersARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glGenBuffersARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glBufferDataARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glBufferSubDataARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glGetBufferSubDataARB", 0, "GL_ARB_vertex_buffer_object"},
    {"glBindFramebufferEXT", 0, "GL_EXT_framebuffer_object"},
    {"glGenFramebuffersEXT", 0, "GL_EXT_framebuffer_object"},
    {"glDeleteFramebuffersEXT", 0, "GL_EXT_framebuffer_object"},
    {"glCheckFramebufferStatusEXT", 0, "GL_EXT_framebuffer_object"},
    {"glFramebufferTexture2DEXT", 0, "GL_EXT_framebuffer_object"},
};
constexpr uint32_t kGateCount = sizeof(kGates) / sizeof(kGates[0]);

bool entry_passes(const GLGate& gate, uint32_t gl_version,
                  bool (*offered)(const char* extension))
{
    if (gate.version != 0 && gl_version >= gate.version)
        return true;
    return gate.extension != nullptr && offered(gate.extension);
}

// Per entry, evaluated once for the first current context.
bool gate_open[kGateCount];
bool gate_ready = false;

bool sdl_offered(const char* extension)
{
    return SDL_GL_ExtensionSupported(extension) == SDL_TRUE;
}

// A listed name passes when one of its entries is open; others always do.
template <typename Open>
bool name_passes(const char* name, Open open)
{
    bool listed = false;
    for (uint32_t i = 0; i < kGateCount; i++) {
        if (strcmp(kGates[i].name, name) != 0)
            continue;
        if (open(i))
            return true;
        listed = true;
    }
    return !listed;
}

} // namespace

uint32_t k_gl_version_parse(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p != 0 && (*p < '0' || *p > '9'))
        p++;
    uint32_t major = 0;
    for (; *p >= '0' && *p <= '9' && major < 100; p++)
        major = major * 10 + uint32_t(*p - '0');
    uint32_t minor = 0;
    if (*p == '.' && p[1] >= '0' && p[1] <= '9')
        minor = uint32_t(p[1] - '0');
    return major * 100 + minor * 10;
}

bool k_gl_gate_passes(const char* name, uint32_t gl_version,
                      bool (*offered)(const char* extension))
{
    return name_passes(name, [&](uint32_t i) { return entry_passes(kGates[i], gl_version, offered); });
}

bool k_gl_gate_open(const char* name)
{
    if (!gate_ready) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        // No current context: nothing listed can be vouched for yet.
        if (version == nullptr)
            return name_passes(name, [](uint32_t) { return false; });
        uint32_t gl_version = k_gl_version_parse(version);
        for (uint32_t i = 0; i < kGateCount; i++)
            gate_open[i] = entry_passes(kGates[i], gl_version, sdl_offered);
        gate_ready = true;
    }
    return name_passes(name, [](uint32_t i) { return gate_open[i]; });
}
