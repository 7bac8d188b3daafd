// The test plug-in kestrun_harness loads. At start it writes the interface
// table's names, one per line, to kplug_ok.names in the working directory,
// claims a button, creates its settings and registers a main callback and
// the image warp "Test warp". What it sees goes back through its settings:
//
//   "Main calls"   how often the main callback ran
//   "Button code"  the code of the button it claimed
//   "Warp centre"  the colour the warp read back from the window's centre
//   "Direct name"  the claimed button's name read from kestrun_buttons, a
//                  symbol of the program itself (loading fails when the
//                  program does not export it)
//
// The warp draws the program into a framebuffer of its own (made in the
// main callback, while the main context is current: framebuffers are not
// shared between contexts), then draws that texture over the window with
// the red channel shown as green.
#include "platform/kestrun_plugin.h"

#include <GL/gl.h>

#include <cstdio>

namespace {

typedef void (*SetMain)(KestrunMainCallback);
typedef uint32_t (*SetWarp)(KestrunImageWarp, const char*);
typedef void (*AppDraw)(uint32_t, uint32_t, uint32_t, const float*, bool, const float*);
typedef KestrunGLProcAddress (*ProcGet)();
typedef double (*ScreenModeGet)(int*, int*, bool*);
typedef uint32_t (*ButtonAllocate)(uint32_t, const char*);
typedef uint32_t (*SettingsCreate)(uint32_t, const char*, uint32_t, const char* const*);
typedef void (*IntSet)(uint32_t, uint32_t);
typedef void (*ColorSet)(uint32_t, float, float, float);
typedef void (*StringSet)(uint32_t, const char*);

struct Host {
    AppDraw application_draw;
    ProcGet proc_get;
    ScreenModeGet screen_mode_get;
    IntSet int_set;
    ColorSet color_set;
    uint32_t main_calls_setting;
    uint32_t centre_setting;
    uint32_t main_calls;
};
Host host = {};

// GL 2.0 entry points, fetched through the host's lookup.
typedef void (*GenFramebuffers)(GLsizei, GLuint*);
typedef void (*BindFramebuffer)(GLenum, GLuint);
typedef void (*FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
typedef GLuint (*CreateShader)(GLenum);
typedef void (*ShaderSource)(GLuint, GLsizei, const char* const*, const GLint*);
typedef void (*CompileShader)(GLuint);
typedef GLuint (*CreateProgram)();
typedef void (*AttachShader)(GLuint, GLuint);
typedef void (*LinkProgram)(GLuint);
typedef void (*UseProgram)(GLuint);

GLuint framebuffer = 0;
GLuint texture = 0;
GLuint program = 0;
int width = 0;
int height = 0;

template <typename F>
F gl(const char* name)
{
    return reinterpret_cast<F>(host.proc_get()(name));
}

const char* const kVertex = "varying vec2 uv;\n"
                            "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n";
const char* const kFragment =
    "uniform sampler2D image;\n"
    "varying vec2 uv;\n"
    "void main() { gl_FragColor = vec4(0.0, texture2D(image, uv).r, 0.0, 1.0); }\n";

GLuint shader(GLenum kind, const char* source)
{
    GLuint s = gl<CreateShader>("glCreateShader")(kind);
    gl<ShaderSource>("glShaderSource")(s, 1, &source, nullptr);
    gl<CompileShader>("glCompileShader")(s);
    return s;
}

void on_main(KestrunInputState*, uint32_t)
{
    host.int_set(host.main_calls_setting, ++host.main_calls);
    if (framebuffer != 0)
        return;
    host.screen_mode_get(&width, &height, nullptr);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl<GenFramebuffers>("glGenFramebuffers")(1, &framebuffer);
    gl<BindFramebuffer>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
    gl<FramebufferTexture2D>("glFramebufferTexture2D")(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                       GL_TEXTURE_2D, texture, 0);
    // Binding 0 in the main context binds the current draw target: the window.
    gl<BindFramebuffer>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
}

bool on_warp(KestrunInputState*)
{
    if (framebuffer == 0)
        return false;
    host.application_draw(framebuffer, uint32_t(width), uint32_t(height), nullptr, true,
                          nullptr);
    // Our own context again, drawing to the window.
    if (program == 0) {
        program = gl<CreateProgram>("glCreateProgram")();
        gl<AttachShader>("glAttachShader")(program, shader(GL_VERTEX_SHADER, kVertex));
        gl<AttachShader>("glAttachShader")(program, shader(GL_FRAGMENT_SHADER, kFragment));
        gl<LinkProgram>("glLinkProgram")(program);
    }
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    gl<UseProgram>("glUseProgram")(program);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    gl<UseProgram>("glUseProgram")(0);
    uint8_t centre[4] = {0, 0, 0, 0};
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    host.color_set(host.centre_setting, centre[0] / 255.0f, centre[1] / 255.0f,
                   centre[2] / 255.0f);
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* oskary_lib_name()
{
    return "Kestrun";
}

extern "C" __attribute__((visibility("default"))) intptr_t oskary_lib_main(void* table_pointer)
{
    const OskaryInterface* table = static_cast<const OskaryInterface*>(table_pointer);
    if (FILE* f = fopen("kplug_ok.names", "w")) {
        for (uint32_t i = 0; i < table->count; i++)
            fprintf(f, "%s\n", table->entries[i].name);
        fclose(f);
    }
    auto find = [table](const char* name) { return oskary_interface_find(table, name); };
    host.application_draw = reinterpret_cast<AppDraw>(find("kestrun_plugin_application_draw"));
    host.proc_get = reinterpret_cast<ProcGet>(find("kestrun_plugin_gl_proc_address_get"));
    host.screen_mode_get = reinterpret_cast<ScreenModeGet>(find("kestrun_plugin_screen_mode_get"));
    host.int_set = reinterpret_cast<IntSet>(find("kestrun_settings_number_int_set"));
    host.color_set = reinterpret_cast<ColorSet>(find("kestrun_settings_color_set"));
    auto create = reinterpret_cast<SettingsCreate>(find("kestrun_settings_create"));
    auto string_set = reinterpret_cast<StringSet>(find("kestrun_settings_string_set"));

    host.main_calls_setting = create(5, "Main calls", 0, nullptr);
    uint32_t button_setting = create(5, "Button code", 0, nullptr);
    host.centre_setting = create(9, "Warp centre", 0, nullptr);
    uint32_t direct_setting = create(uint32_t(KestrunSettingType::text), "Direct name", 0, nullptr);

    uint32_t code = reinterpret_cast<ButtonAllocate>(find("kestrun_plugin_button_allocate"))(
        KESTRUN_BUTTON_PREDEFINED, "Plug button");
    host.int_set(button_setting, code);
    string_set(direct_setting, kestrun_buttons[KESTRUN_BUTTON_PREDEFINED].name);

    reinterpret_cast<SetMain>(find("kestrun_plugin_callback_set_main"))(on_main);
    reinterpret_cast<SetWarp>(find("kestrun_plugin_callback_set_image_warp"))(on_warp,
                                                                              "Test warp");
    return 1;
}
