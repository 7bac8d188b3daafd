// The entry-point gate without a display: versions from GL_VERSION texts
// and which names pass for a given version and extension list.
#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Judged by the expected values, the version becomes major*100 + minor*10 with any leading text
// skipped: "4.5 (Compatibility Profile) Mesa 22.3.6" gives 450, "OpenGL ES 3.2 Mesa" gives 320,
// and "3" with no minor gives 300. An empty or null text gives 0.
TEST(GLGate, VersionText)
{
    EXPECT_EQ(k_gl_version_parse("4.5 (Compatibility Profile) Mesa 22.3.6"), 450u);
    EXPECT_EQ(k_gl_version_parse("2.1 Mesa 7.0"), 210u);
    EXPECT_EQ(k_gl_version_parse("OpenGL ES 3.2 Mesa"), 320u);
    EXPECT_EQ(k_gl_version_parse("3"), 300u);
    EXPECT_EQ(k_gl_version_parse(""), 0u);
    EXPECT_EQ(k_gl_version_parse(nullptr), 0u);
}

// The extension list of the current case, space-separated; offered reads it because the gate hands
// that callback only a name.
std::string offered_list;

bool offered(const char* extension)
{
    // Padding both sides with spaces matches whole names only, so a name inside a longer one never
    // counts. An empty list becomes two spaces and matches nothing.
    return (" " + offered_list + " ").find(std::string(" ") + extension + " ") !=
           std::string::npos;
}

TEST(GLGate, NamesPassByVersionOrExtension)
{
    struct Case {
        const char* name;
        uint32_t version;
        const char* extensions;
        bool passes;
    };
    // Each row is a name, the context version, the extensions offered and whether the gate lets
    // the name through.
    const Case cases[] = {
        {"glBindVertexArray", 300, "", true},
        {"glBindVertexArray", 210, "", false},
        {"glBindVertexArray", 210, "GL_ARB_vertex_array_object", true},
        {"glDrawElementsBaseVertex", 310, "", false},
        {"glDrawElementsBaseVertex", 320, "", true},
        {"glDrawElementsBaseVertex", 210, "GL_ARB_draw_elements_base_vertex", true},
        {"glStencilFuncSeparate", 150, "", false},
        {"glStencilOpSeparate", 200, "", true},
        {"glGetShaderInfoLog", 150, "GL_ARB_shader_objects", false},
        {"glGetProgramInfoLog", 200, "", true},
        {"glTransformFeedbackVaryings", 210, "GL_EXT_transform_feedback", false},
        {"glTransformFeedbackVaryings", 300, "", true},
        {"glGetStringi", 210, "", false},
        {"glGetStringi", 450, "", true},
        // ARB and EXT names need their extension whatever the version.
        {"glBindBufferARB", 450, "", false},
        {"glBindBufferARB", 110, "GL_ARB_vertex_buffer_object", true},
        {"glCreateShaderObjectARB", 450, "GL_ARB_vertex_shader", false},
        {"glVertexAttribPointerARB", 450, "GL_ARB_vertex_program", true},
        {"glVertexAttribPointerARB", 450, "GL_ARB_vertex_shader", true},
        {"glGenFramebuffersEXT", 450, "GL_ARB_framebuffer_object", false},
        {"glGenFramebuffersEXT", 450, "GL_EXT_framebuffer_object", true},
        // Names the table does not list are the driver's to answer.
        {"glClear", 0, "", true},
        {"glFrobnicateARB", 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.version) + " with '" +
                     c.extensions + "'");
        // This must be set before the gate runs, since offered reads it during k_gl_gate_passes.
        offered_list = c.extensions;
        EXPECT_EQ(k_gl_gate_passes(c.name, c.version, offered), c.passes);
    }
}

} // namespace
