// kestrun_harness <scenario>: opens the platform's real window on the X
// server in DISPLAY, runs the main loop with an action function of its own,
// drives it (pushed events, xdotool, signals), and checks afterwards what the
// passes recorded, the logs and the pixels. One scenario per process, since
// start-up runs once and takes standard output and error for its logs: the
// verdict goes to the standard error the harness had before start-up.
//
// Runs in a scratch working directory (tests/platform/xvfb_run.sh makes one
// and an X server of its own). Exit status: 0 passed, 1 failed (a tool the
// scenario runs is missing too), 77 skipped (no display).
#include "platform/k_internal.h"

#include "platform/kestrun_plugin.h"

#include "base/c_base.h"
#include "services/o_services.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_process.h"

#include <SDL2/SDL_syswm.h>
#include <GL/gl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kSkipped = 77;

int report_fd = STDERR_FILENO;
int failures = 0;

void report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vdprintf(report_fd, format, args);
    va_end(args);
}

void check(bool ok, const char* format, ...)
{
    if (ok)
        return;
    failures++;
    va_list args;
    va_start(args, format);
    dprintf(report_fd, "FAIL: ");
    vdprintf(report_fd, format, args);
    dprintf(report_fd, "\n");
    va_end(args);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Programs a scenario starts report their errors on the verdict's channel.
pid_t spawn(const std::vector<std::string>& args, const char* out_path = nullptr)
{
    return t_spawn(args, out_path, nullptr, report_fd);
}

int run(const std::vector<std::string>& args, const char* out_path = nullptr)
{
    return t_run(args, out_path, report_fd);
}

unsigned long x11_window_id()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(k_window.window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

void push_window_event(SDL_WindowEventID id)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    e.window.windowID = SDL_GetWindowID(k_window.window);
    SDL_PushEvent(&e);
}

// ---- What the passes saw

struct PassSeen {
    KestrunInputMode mode;
    uint32_t frame_number;
    double delta_time;
    uint32_t framebuffer; // the draw target's: 0 is the window
};

struct EventSeen {
    uint32_t frame;
    KestrunButtonEvent event;
};

struct PointerSeen {
    float x, y;
    bool button[3];
};

// Edges of button 0 an event pass saw: of the mouse, of any touch pointer,
// and whether key "B" was pressed in that frame.
struct EdgesSeen {
    bool mouse_pressed, mouse_released;
    bool touch_pressed, touch_released;
    bool key_b;
};

std::vector<PassSeen> passes;
std::vector<EventSeen> events;
std::vector<EdgesSeen> event_passes;
std::vector<PointerSeen> mouse_per_frame;
uint32_t swaps = 0;
uint32_t frame_now = 0; // frame_number of the latest main pass

// The scenario's own work, run in every main pass after the recording.
std::function<void(KestrunInputState*)> on_main;
// Colour the draw pass clears to, and the box it clears to another colour.
float background[3] = {0.1f, 0.1f, 0.3f};
float box_colour[3] = {1.0f, 0.5f, 0.0f};
bool draw_box = false;
int box[4] = {0, 0, 0, 0}; // x, y (from the bottom), width, height in pixels
std::vector<uint8_t> readback;

void draw(KestrunInputState*)
{
    int w = int(k_window.client_width);
    int h = int(k_window.client_height);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(background[0], background[1], background[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (draw_box) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(box[0], box[1], box[2], box[3]);
        glClearColor(box_colour[0], box_colour[1], box_colour[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        readback.resize(size_t(w) * size_t(h) * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, readback.data());
    }
}

void action(KestrunInputState* input, void*)
{
    passes.push_back({input->mode, input->frame_number, input->delta_time,
                      k_draw_target.framebuffer});
    if (input->mode == KestrunInputMode::draw) {
        draw(input);
        return;
    }
    if (input->mode == KestrunInputMode::event) {
        EdgesSeen e = {};
        for (uint32_t i = 0; i < input->pointer_count; i++) {
            const KestrunPointer& p = input->pointers[i];
            bool pressed = p.button[0] && !p.last_button[0];
            bool released = !p.button[0] && p.last_button[0];
            (i == 0 ? e.mouse_pressed : e.touch_pressed) |= pressed;
            (i == 0 ? e.mouse_released : e.touch_released) |= released;
        }
        e.key_b = kestrun_button_get(0, 66);
        event_passes.push_back(e);
        return;
    }
    if (input->mode != KestrunInputMode::main)
        return;
    frame_now = input->frame_number;
    for (uint32_t i = 0; i < input->button_event_count; i++)
        events.push_back({input->frame_number, input->button_events[i]});
    const KestrunPointer& m = input->pointers[0];
    mouse_per_frame.push_back({m.x, m.y, {m.button[0], m.button[1], m.button[2]}});
    if (on_main)
        on_main(input);
    // The application's main pass sleeps too; it keeps the loop from
    // spinning on the software renderer.
    SDL_Delay(5);
}

// Starts the platform on the display and registers the action function.
void start(uint32_t width, uint32_t height, uint32_t samples, bool fullscreen,
           const char* title = "Kestrun harness")
{
    kestrun_init(0, width, height, samples, fullscreen, title);
    kestrun_action_func_set(action, nullptr);
}

std::string pass_text(size_t first, size_t count)
{
    std::string text;
    for (size_t i = first; i < first + count && i < passes.size(); i++)
        text += std::to_string(int(passes[i].mode)) + "@" +
                std::to_string(passes[i].frame_number) + " ";
    return text;
}

bool log_has_compatibility_context()
{
    std::string log = t_read_file("kestrun_stdout.txt");
    size_t at = log.find("OpenGL version: ");
    return at != std::string::npos &&
           log.find("(Compatibility Profile)", at) < log.find('\n', at);
}

// The scenario ends with a close request once this many frames ran.
void close_after(uint32_t frames)
{
    static uint32_t last;
    last = frames;
    on_main = [](KestrunInputState* input) {
        if (input->frame_number == last)
            push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
}

// A screenshot of the window as the X server holds it (xwd, converted by
// ImageMagick): kept as png_name for a person to look at, and its pixels.
struct Shot {
    int width = 0;
    int height = 0;
    std::string rgb; // rows from the top
    const uint8_t* pixel(int x, int y_from_top) const
    {
        return reinterpret_cast<const uint8_t*>(rgb.data()) +
               (size_t(y_from_top) * size_t(width) + size_t(x)) * 3;
    }
};

// A pixel within 2 of a colour in every channel.
bool near(const uint8_t* p, const float c[3])
{
    for (int k = 0; k < 3; k++)
        if (std::abs(int(p[k]) - int(std::lround(c[k] * 255.0f))) > 2)
            return false;
    return true;
}

Shot screenshot(const char* png_name)
{
    Shot shot;
    std::string id = std::to_string(x11_window_id());
    check(run({"xwd", "-id", id, "-silent", "-out", "shot.xwd"}) == 0, "xwd failed");
    check(run({"convert", "shot.xwd", png_name}) == 0, "convert to png");
    check(run({"convert", "shot.xwd", "shot.ppm"}) == 0, "convert to ppm");
    // A binary PPM: "P6 <width> <height> 255" (with # comments between) and
    // the rows from the top.
    std::string ppm = t_read_file("shot.ppm");
    size_t data = 0;
    auto token = [&]() {
        std::string t;
        while (data < ppm.size()) {
            char c = ppm[data];
            if (c == '#') {
                while (data < ppm.size() && ppm[data] != '\n')
                    data++;
            } else if (isspace(static_cast<unsigned char>(c))) {
                if (!t.empty())
                    break;
                data++;
            } else {
                t += c;
                data++;
            }
        }
        return t;
    };
    std::string magic = token();
    int w = atoi(token().c_str());
    int h = atoi(token().c_str());
    int max = atoi(token().c_str());
    data++; // the one white-space byte before the pixels
    if (magic != "P6" || max != 255 || w <= 0 || h <= 0 || ppm.size() < data + size_t(w) * h * 3) {
        check(false, "screenshot %s %dx%d %d", magic.c_str(), w, h, max);
        return shot;
    }
    shot.width = w;
    shot.height = h;
    shot.rgb = ppm.substr(data, size_t(w) * h * 3);
    return shot;
}

// ---- Scenarios

// Five frames, then a close request: [event, draw, main] per frame with the
// frame number growing before the main pass, a positive frame time, one swap
// per drawn frame, and a window of the desktop minus 100 each way.
int scenario_passes()
{
    const char* title = "Kestrun harness \xC3\xA9\xE2\x82\xAC"; // é €
    start(0, 0, 0, false, title);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(k_window.window, &w, &h);
    check(w == 1820 && h == 980, "window %dx%d, wanted 1820x980", w, h);
    // An open window leaves the desktop's screen saver and lock alone.
    check(SDL_IsScreenSaverEnabled() == SDL_TRUE, "the window keeps the screen saver away");
    check(k_window.client_width == 1820 && k_window.client_height == 980, "client %ux%u",
          k_window.client_width, k_window.client_height);
    close_after(5);
    kestrun_launch_main_loop();

    check(passes.size() == 15, "%zu passes: %s", passes.size(), pass_text(0, 30).c_str());
    for (size_t i = 0; i < passes.size() && i < 15; i++) {
        uint32_t frame = uint32_t(i / 3);
        const KestrunInputMode modes[3] = {KestrunInputMode::event, KestrunInputMode::draw,
                                           KestrunInputMode::main};
        uint32_t number = i % 3 == 2 ? frame + 1 : frame;
        check(passes[i].mode == modes[i % 3] && passes[i].frame_number == number,
              "pass %zu is %s", i, pass_text(i, 1).c_str());
        check(passes[i].delta_time > 0.0, "pass %zu has delta_time %g", i, passes[i].delta_time);
    }
    check(swaps == 5, "%u swaps for 5 frames", swaps);
    check(log_has_compatibility_context(), "the log names no compatibility-profile context");

    // The title reaches the X server as UTF-8.
    std::string id = std::to_string(x11_window_id());
    check(run({"xdotool", "getwindowname", id}, "title.txt") == 0, "xdotool getwindowname");
    check(t_read_file("title.txt") == std::string(title) + "\n", "window name '%s'",
          t_read_file("title.txt").c_str());
    return kPassed;
}

// A height that would not leave 100 pixels free is cut; the width stays.
int scenario_size()
{
    start(1000, 1200, 0, false);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(k_window.window, &w, &h);
    check(w == 1000 && h == 980, "window %dx%d, wanted 1000x980", w, h);
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(k_window.window, &x, &y);
    check(x == 460 && y == 50, "window at %d,%d, wanted centred at 460,50", x, y);
    close_after(2);
    kestrun_launch_main_loop();
    return kPassed;
}

// Fullscreen is a borderless window over the whole desktop.
int scenario_fullscreen()
{
    start(0, 0, 0, true);
    int w = 0;
    int h = 0;
    int x = -1;
    int y = -1;
    SDL_GetWindowSize(k_window.window, &w, &h);
    SDL_GetWindowPosition(k_window.window, &x, &y);
    check(w == 1920 && h == 1080 && x == 0 && y == 0, "window %dx%d at %d,%d", w, h, x, y);
    check((SDL_GetWindowFlags(k_window.window) & SDL_WINDOW_BORDERLESS) != 0, "not borderless");
    close_after(2);
    kestrun_launch_main_loop();
    return kPassed;
}

// Minimised, only the main pass runs and nothing is swapped; the frame
// number still grows. Restored, all three passes come back.
int scenario_minimise()
{
    start(640, 480, 0, false);
    static uint32_t minimised_at = 0;
    static uint32_t restored_at = 0;
    on_main = [](KestrunInputState* input) {
        if (input->frame_number == 2) {
            push_window_event(SDL_WINDOWEVENT_MINIMIZED);
            minimised_at = input->frame_number;
        }
        if (input->frame_number == 8) {
            push_window_event(SDL_WINDOWEVENT_RESTORED);
            restored_at = input->frame_number;
        }
        if (input->frame_number == 10)
            push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();
    // Frames 1-2 drawn; frames 3-8 minimised; 9-10 drawn again.
    std::string seen = pass_text(0, passes.size());
    std::string wanted;
    for (uint32_t frame = 1; frame <= 10; frame++) {
        bool drawn = frame <= minimised_at || frame > restored_at;
        if (drawn)
            wanted += "1@" + std::to_string(frame - 1) + " 0@" + std::to_string(frame - 1) + " ";
        wanted += "2@" + std::to_string(frame) + " ";
    }
    check(seen == wanted, "passes\n  %s\nwanted\n  %s", seen.c_str(), wanted.c_str());
    check(swaps == 4, "%u swaps, wanted 4", swaps);
    return kPassed;
}

// SIGTERM ends the loop after the frame it came in, like a close request.
int scenario_sigterm()
{
    start(640, 480, 0, false);
    on_main = [](KestrunInputState* input) {
        if (input->frame_number == 3)
            kill(getpid(), SIGTERM);
    };
    kestrun_launch_main_loop();
    check(!passes.empty() && passes.back().mode == KestrunInputMode::main &&
              passes.back().frame_number == 3,
          "the loop ended after %s", pass_text(passes.size() - 1, 1).c_str());
    check(log_has_compatibility_context(), "the log names no compatibility-profile context");
    return kPassed;
}

// 16 samples asked for on a driver with 4 at most: the search halves the
// count (stereo first each time) and takes 4.
int scenario_multisample()
{
    start(640, 480, 16, false);
    GLint samples = 0;
    GLint buffers = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
    check(samples == 4 && buffers == 1, "GL_SAMPLES %d, GL_SAMPLE_BUFFERS %d", samples, buffers);
    std::string log = t_read_file("kestrun_stdout.txt");
    const char* tries[] = {"16 samples, stereo 1: ", "16 samples, stereo 0: ",
                           "8 samples, stereo 1: ",  "8 samples, stereo 0: ",
                           "4 samples, stereo 1: ",  "4 samples, stereo 0: found"};
    size_t at = 0;
    for (const char* t : tries) {
        size_t found = log.find(t, at);
        check(found != std::string::npos, "no try '%s' in order in the log", t);
        at = found == std::string::npos ? at : found;
    }
    check(!contains(log, "2 samples"), "the search went on past 4 samples");
    close_after(2);
    kestrun_launch_main_loop();
    check(swaps == 2, "%u swaps", swaps);
    return kPassed;
}

// The window after its first frames, as the X server holds it, and the
// draw pass's own readback: the box drawn over the background is there.
int scenario_screenshot()
{
    if (!t_tools_present({"xwd", "convert"}, report_fd))
        return kFailed;
    start(800, 600, 0, false);
    box[0] = 200;
    box[1] = 150;
    box[2] = 300;
    box[3] = 200;
    draw_box = true;

    // While the main context is current, framebuffer binding goes through
    // the platform: binding 0 binds the draw target's framebuffer.
    KestrunGLProcAddress lookup = kestrun_gl_proc_address_get();
    typedef void (*GenFramebuffers)(GLsizei, GLuint*);
    typedef void (*BindFramebuffer)(GLenum, GLuint);
    auto gen = reinterpret_cast<GenFramebuffers>(lookup("glGenFramebuffersEXT"));
    auto bind = reinterpret_cast<BindFramebuffer>(lookup("glBindFramebuffer"));
    check(lookup("glBindFramebufferEXT") == reinterpret_cast<void*>(&k_gl_bind_framebuffer) &&
              reinterpret_cast<void*>(bind) == reinterpret_cast<void*>(&k_gl_bind_framebuffer),
          "glBindFramebuffer* is not redirected");
    check(lookup("glClear") != reinterpret_cast<void*>(&k_gl_bind_framebuffer),
          "glClear is redirected");
    GLuint framebuffer = 0;
    gen(1, &framebuffer);
    k_draw_target.framebuffer = framebuffer;
    bind(0x8D40, 0);
    GLint bound = -1;
    glGetIntegerv(0x8CA6, &bound); // GL_FRAMEBUFFER_BINDING
    check(bound == GLint(framebuffer) && framebuffer != 0, "binding 0 bound %d, target %u",
          bound, framebuffer);
    k_draw_target.framebuffer = 0;
    bind(0x8D40, 0);
    glGetIntegerv(0x8CA6, &bound);
    check(bound == 0, "binding 0 with the window as target bound %d", bound);

    static Shot shot;
    on_main = [](KestrunInputState* input) {
        if (input->frame_number != 3)
            return;
        shot = screenshot("kestrun_screenshot.png");
        push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();

    int w = shot.width;
    int h = shot.height;
    check(w == 800 && h == 600, "screenshot %dx%d", w, h);
    if (w != 800 || h != 600)
        return kPassed;
    auto pixel = [&](int x, int y_from_top) { return shot.pixel(x, y_from_top); };
    size_t other = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            other += near(pixel(x, y), background) ? 0 : 1;
    double share = double(other) / double(w * h);
    check(share > 0.01, "%.4f of the pixels differ from the background", share);
    check(std::fabs(share - 300.0 * 200.0 / (800.0 * 600.0)) < 0.01,
          "%.4f of the pixels differ; the box covers 0.125", share);
    // The box's interior (GL counts rows from the bottom) and a corner outside.
    check(near(pixel(350, 600 - 250), box_colour), "box interior is not the box colour");
    check(near(pixel(205, 600 - 345), box_colour), "box inner corner is not the box colour");
    check(near(pixel(50, 50), background), "outside the box is not the background");
    check(near(pixel(195, 600 - 250), background), "left of the box is not the background");

    // The draw pass read its own back buffer the same way.
    check(readback.size() == size_t(800 * 600 * 3), "no readback");
    if (readback.size() == size_t(800 * 600 * 3)) {
        check(near(&readback[(size_t(250) * 800 + 350) * 3], box_colour), "readback box");
        check(near(&readback[(size_t(10) * 800 + 10) * 3], background), "readback background");
    }
    return kPassed;
}

// xdotool drives the real X input: each step runs its command, then frames
// run until the recorded input shows what it should (or time runs out).
struct InputStep {
    const char* name;
    std::function<void()> act;
    std::function<bool()> done;
};

size_t events_before = 0;
size_t event_passes_before = 0;

// Events recorded since the step began.
std::vector<EventSeen> step_events()
{
    return std::vector<EventSeen>(events.begin() + long(events_before), events.end());
}

// Index in the step's events of the first press of code, or -1.
long press_at(uint32_t code)
{
    std::vector<EventSeen> seen = step_events();
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i].event.button == code && seen[i].event.state)
            return long(i);
    return -1;
}

int scenario_input()
{
    if (!t_tools_present({"xdotool"}, report_fd))
        return kFailed;
    start(800, 600, 0, false);
    static std::string id;
    id = std::to_string(x11_window_id());
    static const float aspect = 600.0f / 800.0f;
    const uint32_t redo = kestrun_button_code(KestrunEntry::redo);
    const uint32_t paste = kestrun_button_code(KestrunEntry::paste);
    const uint32_t scroll_down = kestrun_button_code(KestrunEntry::scroll_down);
    auto xdo = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        check(run(args) == 0, "xdotool %s failed", args[1].c_str());
    };
    auto mouse_near = [](float x, float y, bool down) {
        const PointerSeen& m = mouse_per_frame.back();
        return std::fabs(m.x - x) < 1e-5f && std::fabs(m.y - y) < 1e-5f && m.button[0] == down;
    };
    static std::vector<InputStep> steps;
    steps = {
        {"mouse down at (w/2, h/4)",
         [&] {
             xdo({"mousemove", "--window", id, "--sync", "400", "150"});
             xdo({"mousedown", "1"});
         },
         [&] { return mouse_near(0.0f, 0.5f * aspect, true); }},
        {"mouse up", [&] { xdo({"mouseup", "1"}); },
         [&] { return mouse_near(0.0f, 0.5f * aspect, false); }},
        {"ctrl+shift+z gives Redo, then Z", [&] { xdo({"key", "ctrl+shift+z"}); },
         [&] {
             long at = press_at(redo);
             std::vector<EventSeen> seen = step_events();
             return at >= 0 && size_t(at + 1) < seen.size() && seen[at + 1].event.button == 90 &&
                    seen[at + 1].event.state && seen[at + 1].event.character == KESTRUN_NONE &&
                    seen[at].event.character == KESTRUN_NONE && press_at(17) >= 0 &&
                    press_at(16) >= 0 && press_at(17) < at && press_at(16) < at;
         }},
        {"type a: the key, then the character", [&] { xdo({"type", "a"}); },
         [&] {
             long key_at = press_at(65);
             long char_at = -1;
             std::vector<EventSeen> seen = step_events();
             for (size_t i = 0; i < seen.size(); i++)
                 if (seen[i].event.button == KESTRUN_NONE && seen[i].event.character == 97)
                     char_at = long(i);
             return key_at >= 0 && char_at > key_at && seen[key_at].event.character >= 65536;
         }},
        {"wheel away: Scroll down, released in the next frame", [&] { xdo({"click", "4"}); },
         [&] {
             std::vector<EventSeen> seen = step_events();
             for (const EventSeen& p : seen) {
                 if (p.event.button != scroll_down || !p.event.state)
                     continue;
                 for (const EventSeen& r : seen)
                     if (r.event.button == scroll_down && !r.event.state &&
                         r.frame == p.frame + 1)
                         return true;
             }
             return false;
         }},
        {"ctrl+v gives Paste, then V, and the log line", [&] { xdo({"key", "ctrl+v"}); },
         [&] {
             long at = press_at(paste);
             std::vector<EventSeen> seen = step_events();
             return at >= 0 && size_t(at + 1) < seen.size() && seen[at + 1].event.button == 86 &&
                    contains(t_read_file("kestrun_stdout.txt"), "KESTRUN_BUTTON_PASTE\n");
         }},
        {"alt+F4 is a press of F4 and the window stays", [&] { xdo({"key", "alt+F4"}); },
         [&] {
             long at = press_at(115);
             return at >= 0 && press_at(18) >= 0 && press_at(18) < at && !k_window.close &&
                    step_events()[size_t(at)].frame + 3 <= frame_now;
         }},
        {"the cursor is moved to where the program asks",
         [&] { kestrun_set_mouse_move(0.5f, -0.25f); },
         // One pixel is 2/800 in pointer units, across and up.
         [&] {
             const PointerSeen& m = mouse_per_frame.back();
             return std::fabs(m.x - 0.5f) < 0.003f && std::fabs(m.y + 0.25f) < 0.003f;
         }},
        // Queued before the next frame, as a slow frame meets a quick click:
        // the loop handles every waiting event before it runs a frame.
        {"a click, a tap and a key, each pressed and released in one batch",
         [&] {
             for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_FINGERDOWN,
                                 SDL_FINGERUP, SDL_KEYDOWN, SDL_KEYUP}) {
                 SDL_Event e = {};
                 e.type = type;
                 if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
                     e.button.button = SDL_BUTTON_LEFT;
                     e.button.x = 600;
                     e.button.y = 450;
                     e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
                 } else if (type == SDL_FINGERDOWN || type == SDL_FINGERUP) {
                     e.tfinger.fingerId = 77;
                     e.tfinger.x = 0.25f;
                     e.tfinger.y = 0.75f;
                 } else {
                     e.key.keysym.sym = SDLK_b;
                     e.key.keysym.scancode = SDL_SCANCODE_B;
                     e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                 }
                 e.common.timestamp = SDL_GetTicks();
                 check(SDL_PushEvent(&e) == 1, "SDL_PushEvent: %s", SDL_GetError());
             }
         },
         // The next event pass sees all three pressed, the one after sees
         // the click and the tap released; two frames later the tap's
         // pointer is gone.
         [&] {
             std::vector<EdgesSeen> seen(event_passes.begin() + long(event_passes_before),
                                         event_passes.end());
             if (seen.size() < 4)
                 return false;
             const EdgesSeen& a = seen[0];
             const EdgesSeen& b = seen[1];
             bool ok = a.mouse_pressed && !a.mouse_released && a.touch_pressed &&
                       !a.touch_released && a.key_b && !b.mouse_pressed && b.mouse_released &&
                       !b.touch_pressed && b.touch_released && !b.key_b &&
                       kestrun_get_input_state()->pointer_count == 1;
             if (!ok && seen.size() == 4)
                 for (size_t i = 0; i < 3; i++)
                     report("  event pass %zu: mouse %d %d, touch %d %d, key B %d\n", i,
                            seen[i].mouse_pressed, seen[i].mouse_released,
                            seen[i].touch_pressed, seen[i].touch_released, seen[i].key_b);
             return ok;
         }},
    };
    static size_t step = 0;
    static uint32_t step_frame = 0;
    static uint32_t settle = 0;
    on_main = [](KestrunInputState* input) {
        // A few frames first, so the window is mapped and has the focus.
        if (settle < 3) {
            settle++;
            return;
        }
        if (step >= steps.size()) {
            push_window_event(SDL_WINDOWEVENT_CLOSE);
            return;
        }
        if (step_frame == 0) {
            events_before = events.size();
            event_passes_before = event_passes.size();
            steps[step].act();
            step_frame = input->frame_number;
            return;
        }
        bool done = steps[step].done();
        // About three seconds at the 5 ms the main pass sleeps.
        bool late = input->frame_number - step_frame > 600;
        if (done || late) {
            check(done, "step '%s': not seen", steps[step].name);
            if (done)
                report("ok: %s (%u frames)\n", steps[step].name,
                       input->frame_number - step_frame);
            if (!done) {
                for (const EventSeen& e : step_events())
                    report("  frame %u: button %u character %u %s\n", e.frame, e.event.button,
                           e.event.character, e.event.state ? "down" : "up");
                const PointerSeen& m = mouse_per_frame.back();
                report("  mouse %g %g %d\n", m.x, m.y, m.button[0]);
            }
            step++;
            step_frame = 0;
        }
    };
    kestrun_launch_main_loop();
    check(step == steps.size(), "only %zu of %zu steps ran", step, steps.size());
    return kPassed;
}

// The GL library cannot be loaded: start-up ends the process as fatal, with
// the message in the log and on the original standard error.
int scenario_fatal()
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return kFailed;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("SDL_OPENGL_LIBRARY", "/nonexistent/libGL.so.1", 1);
        kestrun_init(0, 640, 480, 16, false, "Kestrun harness");
        _exit(0); // start-up came back: reported as success, which is wrong
    }
    close(pipe_fds[1]);
    std::string told;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
        told.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == C_EXIT_FATAL, "exit status %d, wanted %d",
          WIFEXITED(status) ? WEXITSTATUS(status) : -1, C_EXIT_FATAL);
    check(told == "ERROR: KESTRUN Error: Window Creation Error.\n", "standard error got '%s'",
          told.c_str());
    std::string log = t_read_file("kestrun_stdout.txt");
    check(contains(log, "ERROR: KESTRUN Error: Window Creation Error.\n") &&
              contains(log, "KESTRUN Error: Failed to create OpenGL Context\n"),
          "log:\n%s", log.c_str());
    return kPassed;
}

// ---- Plug-ins

// The names of the plug-in interface table in the order plug-ins rely on.
const char* const kInterfaceNames[] = {
    "kestrun_plugin_callback_set_main", "kestrun_plugin_get_input_state",
    "kestrun_plugin_context_type_get", "kestrun_plugin_screen_mode_get",
    "kestrun_plugin_application_draw", "kestrun_plugin_gl_proc_address_get",
    "kestrun_plugin_clipboard_set", "kestrun_plugin_clipboard_get",
    "kestrun_plugin_callback_set_view_vantage", "kestrun_plugin_callback_set_view_direction",
    "kestrun_plugin_callback_set_event_pump", "kestrun_plugin_windows_window_handle_get",
    "kestrun_plugin_windows_device_context_handle_get", "kestrun_plugin_callback_set_image_warp",
    "kestrun_plugin_audio_unit_create", "kestrun_plugin_callback_set_audio_sound_create",
    "kestrun_plugin_callback_set_audio_sound_destroy",
    "kestrun_plugin_callback_set_audio_sound_play",
    "kestrun_plugin_callback_set_audio_sound_is_playing",
    "kestrun_plugin_callback_set_audio_sound_set", "kestrun_plugin_callback_set_audio_sound_stop",
    "kestrun_plugin_callback_set_audio_stream_create",
    "kestrun_plugin_callback_set_audio_stream_destroy",
    "kestrun_plugin_callback_set_audio_stream_feed",
    "kestrun_plugin_callback_set_audio_stream_buffer_left",
    "kestrun_plugin_callback_set_audio_stream_set", "kestrun_plugin_callback_set_audio_listener",
    "kestrun_plugin_callback_set_audio_read", "kestrun_plugin_audio_master_volume_get",
    "kestrun_plugin_user_allocate", "kestrun_plugin_input_device_allocate",
    "kestrun_plugin_input_device_free", "kestrun_plugin_button_allocate",
    "kestrun_plugin_button_set", "kestrun_plugin_button_free", "kestrun_plugin_pointer_allocate",
    "kestrun_plugin_pointer_set", "kestrun_plugin_pointer_free", "kestrun_plugin_axis_allocate",
    "kestrun_plugin_axis_set", "kestrun_plugin_axis_free", "kestrun_settings_create",
    "kestrun_settings_count", "kestrun_settings_type", "kestrun_settings_name",
    "kestrun_settings_trigger", "kestrun_settings_toggle_get", "kestrun_settings_toggle_set",
    "kestrun_settings_select_get", "kestrun_settings_select_set",
    "kestrun_settings_select_count_get", "kestrun_settings_select_name_get",
    "kestrun_settings_string_get", "kestrun_settings_string_set",
    "kestrun_settings_number_float_get", "kestrun_settings_number_float_set",
    "kestrun_settings_number_int_get", "kestrun_settings_number_int_set",
    "kestrun_settings_slider_get", "kestrun_settings_slider_set", "kestrun_settings_2d_get",
    "kestrun_settings_2d_set", "kestrun_settings_3d_get", "kestrun_settings_3d_set",
    "kestrun_settings_color_get", "kestrun_settings_color_set",
    "kestrun_settings_4x4_matrix_get", "kestrun_settings_4x4_matrix_set",
};
static_assert(sizeof(kInterfaceNames) / sizeof(kInterfaceNames[0]) == 68);

std::string working_dir()
{
    char path[4096];
    return getcwd(path, sizeof(path)) != nullptr ? std::string(path) : std::string();
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The copy is 0644 whatever the umask: the host refuses a plug-in that group
// or others may write.
void copy_file(const std::string& from, const std::string& to)
{
    std::string bytes = t_read_file(from);
    check(!bytes.empty(), "cannot read %s", from.c_str());
    t_write_file(to, bytes);
    chmod(to.c_str(), 0644);
}

// The index of the plug-in setting of that name, or KESTRUN_NONE.
uint32_t setting_find(const char* name)
{
    for (uint32_t i = 0; i < kestrun_settings_count(); i++)
        if (strcmp(kestrun_settings_name(i), name) == 0)
            return i;
    return KESTRUN_NONE;
}

// Loads the test plug-ins from a plug-in directory beside two that must
// never load (a name that only contains ".so", a library in the working
// directory) and one of another type. The warp of kplug_ok, once chosen,
// draws the program (clearing red) into its framebuffer and shows it as
// green: its own readback, the screenshot and the passes show it.
int scenario_plugins()
{
    if (!t_tools_present({"xwd", "convert"}, report_fd))
        return kFailed;
    mkdir("plugins", 0755);
    copy_file(KPLUG_OK, "plugins/kplug_ok.so");
    copy_file(KPLUG_WRONGTYPE, "plugins/kplug_wrongtype.so");
    copy_file(KPLUG_MARKER, "plugins/marker.so");
    copy_file(KPLUG_MARKER, "plugins/x.so.txt");
    copy_file(KPLUG_MARKER, "planted.so");
    mkdir("plugins/folder.so", 0755);
    setenv("KESTRUN_PLUGIN_DIR", (working_dir() + "/plugins").c_str(), 1);
    // The program clears red with a blue box: shown by the warp, green with
    // a black box.
    const float red[3] = {1.0f, 0.0f, 0.0f};
    const float blue[3] = {0.0f, 0.0f, 1.0f};
    memcpy(background, red, sizeof(red));
    memcpy(box_colour, blue, sizeof(blue));
    box[0] = 40;
    box[1] = 40;
    box[2] = 100;
    box[3] = 80;
    draw_box = true;
    start(640, 480, 0, false);

    // kplug_ok's warp context writes its GL texts between its two messages.
    std::string log = t_read_file("kestrun_stdout.txt");
    size_t ok_at = log.find("Loading: kplug_ok.so ");
    size_t ok_end = log.find("\nkplug_ok.so succeded.\n");
    size_t wrong_at = log.find("Loading: kplug_wrongtype.so Oskary ERROR: Dll ");
    size_t marker_at = log.find("Loading: marker.so marker.so succeded.\n");
    check(ok_at < ok_end && ok_end < wrong_at && wrong_at < marker_at &&
              marker_at != std::string::npos,
          "loading messages out of order or missing");
    check(contains(log, "kplug_wrongtype.so is of type Other not Kestrun.\n"
                        "kplug_wrongtype.so failed.\n"),
          "no type message for kplug_wrongtype");
    check(!contains(log, "x.so.txt") && !contains(log, "planted") && !contains(log, "folder.so"),
          "a file outside the rule was tried");
    check(exists("marker.so.loaded") && exists("marker.so.main"), "marker.so did not run");
    check(exists("kplug_wrongtype.so.loaded") && !exists("kplug_wrongtype.so.main"),
          "the plug-in of another type was started");
    check(!exists("x.so.txt.loaded"), "x.so.txt was loaded");
    check(!exists("planted.so.loaded"), "the working directory's planted.so was loaded");

    std::string wanted;
    for (const char* name : kInterfaceNames)
        wanted += std::string(name) + "\n";
    std::string names = t_read_file("kplug_ok.names");
    check(names == wanted, "the plug-in saw the names\n%s", names.c_str());

    check(kestrun_settings_count() > 0 && strcmp(kestrun_settings_name(0), "Post Plugin") == 0,
          "setting 0 is not Post Plugin");
    check(kestrun_settings_type(0) == 2 && kestrun_settings_select_count_get(0) == 2 &&
              kestrun_settings_select_get(0) == 1,
          "Post Plugin: type %u, %u options, value %u", kestrun_settings_type(0),
          kestrun_settings_select_count_get(0), kestrun_settings_select_get(0));
    const char* option0 = kestrun_settings_select_name_get(0, 0);
    const char* option1 = kestrun_settings_select_name_get(0, 1);
    check(option0 != nullptr && option1 != nullptr && strcmp(option0, "Test warp") == 0 &&
              strcmp(option1, "None") == 0,
          "Post Plugin options %s, %s", option0 ? option0 : "(null)", option1 ? option1 : "(null)");
    uint32_t button = setting_find("Button code");
    uint32_t direct = setting_find("Direct name");
    check(button != KESTRUN_NONE && kestrun_settings_number_int_get(button) == 65677,
          "the plug-in's button has code %u", kestrun_settings_number_int_get(button));
    const char* direct_name = kestrun_settings_string_get(direct);
    check(direct_name != nullptr && strcmp(direct_name, "Plug button") == 0,
          "kestrun_buttons read by the plug-in gives '%s'", direct_name ? direct_name : "(null)");

    static Shot shot;
    on_main = [](KestrunInputState* input) {
        if (input->frame_number == 3)
            kestrun_settings_select_set(0, 0); // "Test warp"
        if (input->frame_number == 8)
            shot = screenshot("kestrun_warp.png");
        if (input->frame_number == 9)
            push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();

    // Draw passes 0-2 went to the window, the rest into the warp's target.
    std::string draws;
    for (const PassSeen& p : passes)
        if (p.mode == KestrunInputMode::draw)
            draws += std::to_string(p.frame_number) + (p.framebuffer != 0 ? "t " : "w ");
    check(draws == "0w 1w 2w 3t 4t 5t 6t 7t 8t ", "draw passes: %s", draws.c_str());
    check(swaps == 9, "%u swaps", swaps);
    uint32_t calls = setting_find("Main calls");
    check(calls != KESTRUN_NONE && kestrun_settings_number_int_get(calls) == frame_now,
          "main callback ran %u times in %u frames", kestrun_settings_number_int_get(calls),
          frame_now);
    float r = -1, g = -1, b = -1;
    kestrun_settings_color_get(setting_find("Warp centre"), &r, &g, &b);
    check(r < 0.02f && g > 0.98f && b < 0.02f, "the warp read back %g %g %g", r, g, b);
    const float green[3] = {0.0f, 1.0f, 0.0f};
    check(shot.width == 640 && shot.height == 480, "screenshot %dx%d", shot.width, shot.height);
    if (shot.width == 640 && shot.height == 480) {
        const float black[3] = {0.0f, 0.0f, 0.0f};
        size_t greens = 0;
        size_t blacks = 0;
        for (int y = 0; y < shot.height; y++) {
            for (int x = 0; x < shot.width; x++) {
                greens += near(shot.pixel(x, y), green) ? 1 : 0;
                blacks += near(shot.pixel(x, y), black) ? 1 : 0;
            }
        }
        check(greens == size_t(640 * 480 - 100 * 80) && blacks == size_t(100 * 80),
              "%zu green and %zu black pixels", greens, blacks);
        // The box, 40 pixels from the bottom left (rows of the shot count
        // from the top).
        check(near(shot.pixel(90, 480 - 80), black), "the box is not black");
        check(near(shot.pixel(30, 480 - 80), green), "left of the box is not green");
    }
    return kPassed;
}

// Without $KESTRUN_PLUGIN_DIR plug-ins come from plugins/ beside the
// program, not from the working directory; a relative $KESTRUN_PLUGIN_DIR
// loads nothing. A copy of the harness starts the platform in each case.
int scenario_plugin_dir()
{
    mkdir("bin", 0755);
    mkdir("bin/plugins", 0755);
    copy_file("/proc/self/exe", "bin/kestrun_harness");
    chmod("bin/kestrun_harness", 0755);
    copy_file(KPLUG_MARKER, "bin/plugins/beside.so");
    copy_file(KPLUG_MARKER, "planted.so");
    unsetenv("KESTRUN_PLUGIN_DIR");
    check(run({"bin/kestrun_harness", "plugin_dir_child"}) == 0, "the child failed");
    check(exists("beside.so.main"), "plugins/ beside the program was not loaded");
    check(!exists("planted.so.loaded"), "the working directory was searched");
    unlink("beside.so.loaded");
    unlink("beside.so.main");

    setenv("KESTRUN_PLUGIN_DIR", ".", 1);
    check(run({"bin/kestrun_harness", "plugin_dir_child"}) == 0, "the child failed");
    check(!exists("beside.so.loaded") && !exists("planted.so.loaded"),
          "a relative plug-in directory loaded something");
    check(contains(t_read_file("kestrun_stdout.txt"),
                   "KESTRUN Error: KESTRUN_PLUGIN_DIR is not an absolute path; no plug-ins are "
                   "loaded\n"),
          "no message for the relative directory");
    return kPassed;
}

// Start-up only, with no window (context type 1): plug-ins load.
int scenario_plugin_dir_child()
{
    kestrun_init(1, 640, 480, 0, false, "child");
    return kPassed;
}

// ---- Clipboard and requesters

// A fresh X server holds no text; UTF-8 text comes back whole, both to the
// program itself and to another X client, served while the loop runs.
int scenario_clipboard()
{
    start(320, 240, 0, false);
    char* empty = kestrun_clipboard_get();
    check(empty == nullptr, "a fresh clipboard gave '%s'", empty);
    c_mem_free(empty, __FILE__, __LINE__);
    const char text[] = "h\xC3\xA9llo";
    check(kestrun_clipboard_set(text) == 1, "kestrun_clipboard_set failed");
    char* back = kestrun_clipboard_get();
    check(back != nullptr && strcmp(back, text) == 0, "the clipboard gave '%s'",
          back ? back : "(null)");
    c_mem_free(back, __FILE__, __LINE__);

    static pid_t reader = -1;
    static int reader_status = -1;
    on_main = [](KestrunInputState* input) {
        if (input->frame_number == 2)
            reader = spawn({"/proc/self/exe", "clipboard_print"});
        if (reader > 0) {
            int status = 0;
            if (waitpid(reader, &status, WNOHANG) == reader) {
                reader_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                reader = -1;
                push_window_event(SDL_WINDOWEVENT_CLOSE);
            }
        }
        if (input->frame_number > 2000)
            push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();
    check(reader_status == 0, "the reader ended with %d", reader_status);
    check(t_read_file("clipboard.txt") == text, "another client read '%s'",
          t_read_file("clipboard.txt").c_str());
    return kPassed;
}

// Another X client: writes the clipboard's text to clipboard.txt.
int scenario_clipboard_print()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return kFailed;
    char* text = SDL_GetClipboardText();
    t_write_file("clipboard.txt", text != nullptr ? text : "");
    SDL_free(text);
    SDL_Quit();
    return kPassed;
}

// A save dialog (the fake zenity of the tests, held open until six frames
// have run) while the loop runs: it belongs to the window, the path waits
// for its owner, and the single extension is appended.
int scenario_requester()
{
    static OMutex allocator_lock;
    o_mutex_init(&allocator_lock);
    c_mem_lock_handle = &allocator_lock;
    c_mem_lock_func = o_mutex_lock;
    c_mem_unlock_func = o_mutex_unlock;
    setenv("PATH", (std::string(FAKE_BIN) + ":" + getenv("PATH")).c_str(), 1);
    setenv("FAKE_LOG", (working_dir() + "/dialog.log").c_str(), 1);
    setenv("FAKE_DIALOG_PATH", "/tmp/kestrun mesh", 1);
    setenv("FAKE_GATE", (working_dir() + "/gate").c_str(), 1);
    start(640, 480, 0, false);

    static uint32_t asked_at = 0;
    static uint32_t answered_at = 0;
    static std::string path;
    on_main = [](KestrunInputState* input) {
        static const char* extensions[] = {"obj"};
        if (input->frame_number == 2) {
            check(kestrun_requester_save(extensions, 1, 7), "the dialog did not start");
            asked_at = input->frame_number;
        }
        if (asked_at != 0 && input->frame_number == asked_at + 6)
            t_write_file("gate", "");
        if (asked_at != 0 && answered_at == 0) {
            char* other = kestrun_requester_save_get(8);
            check(other == nullptr, "another owner got '%s'", other);
            c_mem_free(other, __FILE__, __LINE__);
            if (char* got = kestrun_requester_save_get(7)) {
                path = got;
                c_mem_free(got, __FILE__, __LINE__);
                answered_at = input->frame_number;
                push_window_event(SDL_WINDOWEVENT_CLOSE);
            }
        }
        if (input->frame_number > 3000)
            push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();
    check(path == "/tmp/kestrun mesh.obj", "the path is '%s'", path.c_str());
    check(answered_at > asked_at + 5, "the loop stood still while the dialog was open");
    std::string wanted = "zenity [--file-selection] [--save] [--confirm-overwrite] [--attach=" +
                         std::to_string(x11_window_id()) +
                         "] [--file-filter=Obj | *.obj] [--file-filter=All files | *]\n";
    std::string logged = t_read_file("dialog.log");
    check(logged == wanted, "the dialog got\n%s", logged.c_str());
    return kPassed;
}

struct Scenario {
    const char* name;
    int (*run)();
};

constexpr Scenario kScenarios[] = {
    {"passes", scenario_passes},         {"size", scenario_size},
    {"fullscreen", scenario_fullscreen}, {"minimise", scenario_minimise},
    {"sigterm", scenario_sigterm},       {"multisample", scenario_multisample},
    {"screenshot", scenario_screenshot}, {"input", scenario_input},
    {"fatal", scenario_fatal},           {"plugins", scenario_plugins},
    {"plugin_dir", scenario_plugin_dir}, {"plugin_dir_child", scenario_plugin_dir_child},
    {"clipboard", scenario_clipboard},   {"clipboard_print", scenario_clipboard_print},
    {"requester", scenario_requester},
};

} // namespace

// Every swap of the loop passes through here (linked with --wrap).
extern "C" void __real_SDL_GL_SwapWindow(SDL_Window* window);
extern "C" void __wrap_SDL_GL_SwapWindow(SDL_Window* window)
{
    swaps++;
    __real_SDL_GL_SwapWindow(window);
}

int main(int argc, char** argv)
{
    const Scenario* scenario = t_scenario_find(argc, argv, kScenarios);
    if (scenario == nullptr)
        return 2;
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) {
        fprintf(stderr, "SKIP: no display\n");
        return kSkipped;
    }
    // The verdict's own channel: start-up takes standard error for its log.
    report_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int result = scenario->run();
    if (result == kPassed && failures > 0)
        result = kFailed;
    report("%s %s\n", result == kPassed ? "PASS" : (result == kSkipped ? "SKIP" : "FAIL"),
           scenario->name);
    return result;
}
