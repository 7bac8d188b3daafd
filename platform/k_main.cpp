// Start-up and the main loop. kestrun_init sends the program's output to
// its two log files, sizes the window to the desktop, sets up the input
// record, opens the window and its context and starts the timer. The loop
// then handles one waiting window event per turn and, whenever none waits,
// runs one frame:
//
//   timer, cursor warp, pointer clamping and clicks, plug-in callbacks,
//   event pass (1), draw pass (0), swap          -- skipped while minimised
//   frame_number + 1, main pass (2),
//   frame end: only wheel presses stay (as releases), pointer deltas restart,
//              a button change that waited for this frame to pass is made
//
// Button events of a frame are seen by all three passes. The loop returns
// once the window is closed (its close button, SIGTERM, SIGINT, or SIGHUP
// from a closed terminal) and ends the file dialogs still open; nothing else
// is torn down, the window and context stay until the process ends.
#include "k_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

int k_stderr_original = -1;

namespace {

// Windowed, the window leaves this much of the desktop free in each direction.
constexpr uint32_t kWindowMargin = 100;
constexpr uint32_t kMouseButtons = 3;
constexpr double kFractionUnit = 4294967295.0;

KestrunActionFunc action_func = nullptr;
void* action_user = nullptr;
void (*context_update_func)() = nullptr;

struct Timer {
    uint64_t frequency;
    uint32_t whole;
    uint32_t fraction;
};
Timer timer = {};

// A cursor move asked for by kestrun_set_mouse_move, in pointer units.
struct WarpRequest {
    bool requested;
    float dx;
    float dy;
};
WarpRequest warp = {};

// Set by SIGHUP, on whichever thread takes it; the loop reads it every turn.
std::atomic<bool> hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");

void hangup_take(int)
{
    hangup.store(true);
}

// Points descriptor fd at the log file path, emptied. Only a regular file
// of that name is a log: a symbolic link is never followed (the file it
// leads to would be emptied and overwritten), and a FIFO, directory or
// device is left alone (a FIFO without a reader would hold the open for
// ever). Otherwise the descriptor keeps its old target and standard error,
// still the original one here, says why.
void log_redirect(int fd, const char* path)
{
    int file = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    const char* reason = nullptr;
    struct stat st;
    if (file < 0) {
        if (errno == ELOOP)
            reason = c_file_refusal_text(CFileRefusal::link);
        else if (errno == ENXIO || errno == EISDIR)
            reason = c_file_refusal_text(CFileRefusal::not_a_file);
        else
            reason = strerror(errno);
    } else if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = c_file_refusal_text(CFileRefusal::not_a_file);
    } else if (ftruncate(file, 0) != 0) {
        reason = strerror(errno);
    }
    if (reason != nullptr) {
        if (file >= 0)
            close(file);
        fprintf(stderr, "KESTRUN Error: log file %s not opened: %s; this output goes where it "
                        "went before\n",
                path, reason);
        return;
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    dup2(file, fd);
    close(file);
}

void logs_open()
{
    fflush(stdout);
    fflush(stderr);
    if (k_stderr_original < 0)
        k_stderr_original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    log_redirect(STDOUT_FILENO, "kestrun_stdout.txt");
    log_redirect(STDERR_FILENO, "kestrun_stderr.txt");
    // Unbuffered, so the logs are complete whatever way the process ends.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

uint32_t side_choose(uint32_t desktop, uint32_t request, bool fullscreen)
{
    // Without a desktop to measure against the request stands.
    if (desktop == 0)
        return request;
    if (fullscreen)
        return request == 0 || request > desktop ? desktop : request;
    if (request == 0 || uint64_t(request) + kWindowMargin > desktop)
        return desktop > kWindowMargin ? desktop - kWindowMargin : desktop;
    return request;
}

void time_read(uint32_t* whole, uint32_t* fraction)
{
    if (timer.frequency == 0)
        timer.frequency = SDL_GetPerformanceFrequency();
    k_time_split(SDL_GetPerformanceCounter(), timer.frequency, whole, fraction);
}

void time_update(KestrunInputState* input)
{
    uint32_t whole = 0;
    uint32_t fraction = 0;
    time_read(&whole, &fraction);
    input->delta_time = k_time_between(whole, fraction, timer.whole, timer.fraction);
    timer.whole = whole;
    timer.fraction = fraction;
    input->minute_time += input->delta_time / 60.0;
    if (input->minute_time >= 1.0)
        input->minute_time -= 1.0;
}

void frame_run(KestrunInputState* input)
{
    time_update(input);
    k_desktop_size_refresh();
    if (warp.requested) {
        // One pointer unit is half the client width in pixels, across and up.
        float half_width = 0.5f * static_cast<float>(k_window.client_width);
        k_cursor_move(warp.dx * half_width, warp.dy * half_width);
        warp.requested = false;
    }
    k_frame_pointers_begin(input);
    k_plugin_main_callbacks(input);
    if (!k_window.minimised) {
        k_action_call(KestrunInputMode::event);
        k_action_call(KestrunInputMode::draw);
        if (k_window.window != nullptr) {
            glFlush();
            SDL_GL_SwapWindow(k_window.window);
        }
    }
    input->frame_number++;
    k_action_call(KestrunInputMode::main);
    k_input_frame_end(input);
    k_frame_pointers_end(input);
}

} // namespace

void k_hangup_catch()
{
    // Left ignored when the program was started so (nohup).
    struct sigaction found {};
    if (sigaction(SIGHUP, nullptr, &found) != 0 || found.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = hangup_take;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
}

void k_draw_target_reset()
{
    k_draw_target = {k_window.window_width, k_window.window_height, 0, nullptr, nullptr, true};
}

bool k_action_registered()
{
    return action_func != nullptr;
}

void k_action_run(KestrunInputState* input)
{
    if (action_func != nullptr)
        action_func(input, action_user);
}

void k_message_box(const char* text, const char* caption)
{
    printf("%s: %s\n", caption, text);
    if (k_stderr_original >= 0)
        dprintf(k_stderr_original, "%s: %s\n", caption, text);
}

void k_window_size_choose(uint32_t desktop_width, uint32_t desktop_height, uint32_t width,
                          uint32_t height, bool fullscreen, uint32_t* out_width,
                          uint32_t* out_height)
{
    *out_width = side_choose(desktop_width, width, fullscreen);
    *out_height = side_choose(desktop_height, height, fullscreen);
}

void k_time_split(uint64_t counter, uint64_t frequency, uint32_t* whole, uint32_t* fraction)
{
    *whole = static_cast<uint32_t>(counter / frequency);
    // 128 bits: the remainder times 2^32 overflows 64 bits once the counter
    // runs faster than 4.29 GHz.
    unsigned __int128 scaled = static_cast<unsigned __int128>(counter % frequency) * 4294967295u;
    *fraction = static_cast<uint32_t>(scaled / frequency);
}

double k_time_between(uint32_t whole, uint32_t fraction, uint32_t previous_whole,
                      uint32_t previous_fraction)
{
    return (double(fraction) - double(previous_fraction)) / kFractionUnit +
           (double(whole) - double(previous_whole));
}

void k_frame_pointers_begin(KestrunInputState* input)
{
    input->pointers[0].button_count = kMouseButtons;
    // Without a client area there is no height to width ratio to clamp y to.
    bool clamp_y = k_window.client_width > 0;
    float y_limit = clamp_y ? float(k_window.client_height) / float(k_window.client_width) : 0.0f;
    for (uint32_t i = 0; i < input->pointer_count; i++) {
        KestrunPointer& p = input->pointers[i];
        p.x = p.x < -1.0f ? -1.0f : (p.x > 1.0f ? 1.0f : p.x);
        if (clamp_y)
            p.y = p.y < -y_limit ? -y_limit : (p.y > y_limit ? y_limit : p.y);
        p.delta_x += p.x;
        p.delta_y += p.y;
        uint32_t buttons = p.button_count < KESTRUN_POINTER_BUTTONS ? p.button_count
                                                                    : KESTRUN_POINTER_BUTTONS;
        for (uint32_t j = 0; j < buttons; j++) {
            if (p.button[j] && !p.last_button[j]) {
                p.click_x[j] = p.x;
                p.click_y[j] = p.y;
            }
        }
    }
}

void k_frame_pointers_end(KestrunInputState* input)
{
    while (input->pointer_count > 0) {
        const KestrunPointer& last = input->pointers[input->pointer_count - 1];
        if (last.name[0] != 0 || last.button[0] || last.last_button[0])
            break;
        input->pointer_count--;
    }
    for (uint32_t i = 0; i < input->pointer_count; i++) {
        KestrunPointer& p = input->pointers[i];
        p.delta_x = -p.x;
        p.delta_y = -p.y;
        uint32_t buttons = p.button_count < KESTRUN_POINTER_BUTTONS ? p.button_count
                                                                    : KESTRUN_POINTER_BUTTONS;
        for (uint32_t j = 0; j < buttons; j++)
            p.last_button[j] = p.button[j];
    }
    k_pointer_levels_advance(input);
}

void k_action_call(KestrunInputMode mode)
{
    KestrunInputState* input = kestrun_get_input_state();
    input->mode = mode;
    if (mode != KestrunInputMode::draw) {
        k_action_run(input);
        return;
    }
    input->draw_id = 0;
    uint32_t warps = k_plugin_warp_count();
    if (warps > 0 && k_plugin_warp_draw(input))
        input->draw_id++;
    k_draw_target_reset();
    k_context_make_current(nullptr);
    // A warp drew, or drew the application into its own target: the window
    // already shows this frame.
    if (input->draw_id != 0)
        return;
    if (warps > 0)
        k_gl_bind_framebuffer(0x8D40, 0); // GL_FRAMEBUFFER, the window again
    k_action_run(input);
}

void kestrun_init(uint32_t context_type, uint32_t width, uint32_t height, uint32_t samples,
                  bool fullscreen, const char* title)
{
    logs_open();
    context_update_func = nullptr;
    k_button_table_init();
    if (k_window.desktop_width == 0)
        k_desktop_size_refresh();
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    k_window_size_choose(k_window.desktop_width, k_window.desktop_height, width, height,
                         fullscreen, &window_width, &window_height);
    k_input_setup();
    if (kestrun_support_context(context_type) &&
        !k_window_create(window_width, window_height, fullscreen, samples, title)) {
        printf("KESTRUN Error: Failed to create OpenGL Context\n");
        c_fatal_exit();
    }
    time_read(&timer.whole, &timer.fraction);
    k_window.window_width = window_width;
    k_window.window_height = window_height;
    k_window.fullscreen = fullscreen;
    k_plugin_host_start();
    k_context_make_current(nullptr);
    k_plugin_host_finish();
    k_draw_target_reset();
}

uint32_t kestrun_context_type_get()
{
    return 0;
}

bool kestrun_support_context(uint32_t type)
{
    return type == 0 || type == 2;
}

void kestrun_action_func_set(KestrunActionFunc func, void* user_pointer)
{
    action_func = func;
    action_user = user_pointer;
}

void kestrun_launch_main_loop()
{
    if (k_window.window != nullptr) {
        SDL_ShowWindow(k_window.window);
        SDL_RaiseWindow(k_window.window);
        SDL_SetWindowInputFocus(k_window.window);
    }
    // No grab here: SDL captures the mouse by itself while a button is held,
    // and a grab would hold the whole desktop.
    KestrunInputState* input = kestrun_get_input_state();
    while (!k_window.close && !hangup.load()) {
        SDL_Event event;
        if (SDL_PollEvent(&event) != 0)
            k_event_handle(&event);
        else
            frame_run(input);
    }
    k_window.close = true;
    // A dialog must not outlive its window: a path chosen there would go
    // nowhere.
    k_requesters_end();
}

float kestrun_time_delta_get()
{
    return static_cast<float>(kestrun_get_input_state()->delta_time);
}

bool kestrun_screen_mode_set(uint32_t width, uint32_t height, bool fullscreen)
{
    if (width == k_window.window_width && height == k_window.window_height &&
        fullscreen == k_window.fullscreen)
        return true;
    if (width == 0 || height == 0) {
        width = k_window.desktop_width;
        height = k_window.desktop_height;
    }
    k_window.window_width = width;
    k_window.window_height = height;
    k_window.fullscreen = fullscreen;
    if (context_update_func != nullptr)
        context_update_func();
    return true;
}

double kestrun_screen_mode_get(int* width, int* height, bool* fullscreen)
{
    if (width != nullptr)
        *width = static_cast<int>(k_draw_target.width);
    if (height != nullptr)
        *height = static_cast<int>(k_draw_target.height);
    if (fullscreen != nullptr)
        *fullscreen = k_window.fullscreen;
    if (k_draw_target.width == 0)
        return 0.0;
    return double(k_draw_target.height) / double(k_draw_target.width);
}

void kestrun_gl_context_update_func_set(void (*func)())
{
    context_update_func = func;
}

void kestrun_set_mouse_move(float x, float y)
{
    const KestrunInputState* input = kestrun_get_input_state();
    if (input->pointers == nullptr)
        return;
    warp.dx = x - input->pointers[0].x;
    warp.dy = input->pointers[0].y - y;
    warp.requested = true;
}

void kestrun_set_mouse_warp() {}

void kestrun_button_keyboard() {}
