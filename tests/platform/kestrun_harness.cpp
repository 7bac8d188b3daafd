// kestrun_harness <scenario>: opens the platform's real window on the X
// server in DISPLAY, runs the main loop with an action function of its own,
// drives it (pushed events, xdotool, signals), and checks afterwards what the
// passes recorded, the logs and the pixels. One scenario per process, since
// start-up runs once and takes standard output and error for its logs: the
// verdict goes to the standard error the harness had before start-up.
//
// Runs in a scratch working directory (tests/platform/xvfb_run.sh makes one
// and an X server of its own). Exit status: 0 passed, 1 failed, 77 skipped
// (no display, or a tool the scenario needs is missing).
#include "platform/k_internal.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"

#include <SDL2/SDL_syswm.h>
#include <GL/gl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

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

// Runs a program from PATH with its argument list (no shell) and waits for
// it; its standard output goes to out_path when given. The exit status, or
// -1 when it could not be started.
int run(const std::vector<std::string>& args, const char* out_path = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report_fd, STDERR_FILENO);
    if (out_path != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool tool_present(const char* name)
{
    return run({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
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
};

struct EventSeen {
    uint32_t frame;
    KestrunButtonEvent event;
};

struct PointerSeen {
    float x, y;
    bool button[3];
};

std::vector<PassSeen> passes;
std::vector<EventSeen> events;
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
    passes.push_back({input->mode, input->frame_number, input->delta_time});
    if (input->mode == KestrunInputMode::draw) {
        draw(input);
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
    if (!tool_present("xwd") || !tool_present("convert")) {
        report("SKIP: xwd or ImageMagick's convert is missing\n");
        return kSkipped;
    }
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

    static std::string shot_id;
    shot_id = std::to_string(x11_window_id());
    on_main = [](KestrunInputState* input) {
        if (input->frame_number != 3)
            return;
        check(run({"xwd", "-id", shot_id, "-silent", "-out", "shot.xwd"}) == 0, "xwd failed");
        check(run({"convert", "shot.xwd", "kestrun_screenshot.png"}) == 0, "convert to png");
        check(run({"convert", "shot.xwd", "shot.ppm"}) == 0, "convert to ppm");
        push_window_event(SDL_WINDOWEVENT_CLOSE);
    };
    kestrun_launch_main_loop();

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
    check(magic == "P6" && w == 800 && h == 600 && max == 255, "screenshot %s %dx%d %d",
          magic.c_str(), w, h, max);
    if (magic != "P6" || ppm.size() < data + size_t(w) * h * 3)
        return kPassed;
    auto pixel = [&](int x, int y_from_top) {
        return reinterpret_cast<const uint8_t*>(ppm.data() + data) + (size_t(y_from_top) * w + x) * 3;
    };
    auto near = [](const uint8_t* p, const float c[3]) {
        for (int k = 0; k < 3; k++)
            if (std::abs(int(p[k]) - int(std::lround(c[k] * 255.0f))) > 2)
                return false;
        return true;
    };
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
    if (!tool_present("xdotool")) {
        report("SKIP: xdotool is missing\n");
        return kSkipped;
    }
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

struct Scenario {
    const char* name;
    int (*run)();
};

constexpr Scenario kScenarios[] = {
    {"passes", scenario_passes},         {"size", scenario_size},
    {"fullscreen", scenario_fullscreen}, {"minimise", scenario_minimise},
    {"sigterm", scenario_sigterm},       {"multisample", scenario_multisample},
    {"screenshot", scenario_screenshot}, {"input", scenario_input},
    {"fatal", scenario_fatal},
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
    const Scenario* scenario = nullptr;
    for (const Scenario& s : kScenarios)
        if (argc == 2 && strcmp(argv[1], s.name) == 0)
            scenario = &s;
    if (scenario == nullptr) {
        fprintf(stderr, "usage: kestrun_harness <scenario>; scenarios:");
        for (const Scenario& s : kScenarios)
            fprintf(stderr, " %s", s.name);
        fprintf(stderr, "\n");
        return 2;
    }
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
