// Morvane2, the interactive unwrapper: reads the window keys of
// uv_config.cfg, opens the "Brisvel" window with its OpenGL context, starts
// the rendering layer and the toolkit, makes the allocator safe for worker
// threads, builds the settings table with the values the file keeps, loads
// the translations, installs the stage hook and the action function and
// runs the main loop. When the window closes (also by SIGTERM, SIGINT or,
// unless it was ignored at start, SIGHUP) it stops a running computation
// and waits for its thread, then writes the settings and the translations
// back (a file that stood there unread stays as it was) and ends with 0.
// Every other signal that ends a process removes the temporary file of a
// save under way and then ends it as before, writing nothing.
#include "app/uv_app.h"

#include "base/c_base.h"
#include "ui/w_toolkit.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

OMutex allocator_lock;
// Set once the loop has returned: every unwrap still running stops at its
// next poll.
std::atomic<bool> stopping{false};

int32_t abort_when_stopping(void*)
{
    return stopping ? 1 : 0;
}

// UV_TRACE_STAGES=1 in the environment also logs every stage the core
// enters as a line "UV stage: <name>": a small mesh is unwrapped faster than
// a person (or a test's screenshots) can read the stage names on screen.
void stage_trace(const char* text, void* job)
{
    printf("UV stage: %s\n", text);
    uv_stage_message_push(text, job);
}

bool stage_trace_wanted()
{
    const char* trace = getenv("UV_TRACE_STAGES");
    return trace != nullptr && strcmp(trace, "1") == 0;
}

// The compute thread ends soon after the abort hook answers; its job is
// freed by the thread itself.
void compute_wait()
{
    for (int i = 0; i < 3000; i++) {
        o_mutex_lock(&uv_job_lock);
        bool running = uv_compute_running;
        o_mutex_unlock(&uv_job_lock);
        if (!running)
            return;
        usleep(10000);
    }
    printf("UV Error: the computation did not stop; leaving it running\n");
}

} // namespace

int uv_main()
{
    // The platform closes the window on these three; every other ending
    // signal is caught before any file is written.
    constexpr int kClosing[] = {SIGHUP, SIGINT, SIGTERM};
    c_file_signals_catch(kClosing, 3);
    // Before start-up takes standard error for its log and writes any file.
    char reason[320];
    if (!kestrun_display_open(reason, sizeof(reason))) {
        fprintf(stderr, "Morvane2 needs a display (%s); MorvaneConsole unwraps without one.\n",
                reason);
        return 1;
    }
    UVWindowSettings window = uv_settings_window_load();
    kestrun_init(0, window.width, window.height, window.samples, false, "Brisvel");
    printf("Morvane2: window %u x %u, %u samples requested\n", window.width, window.height,
           window.samples);
    // The settings file was read before the logs were open.
    uv_file_unread_report("uv_config.cfg", window.file, window.file_where);
    // Every allocation takes this lock from here on; no worker thread exists yet.
    o_mutex_init(&allocator_lock);
    c_mem_lock_handle = &allocator_lock;
    c_mem_lock_func = o_mutex_lock;
    c_mem_unlock_func = o_mutex_unlock;
    if (!d_init(kestrun_gl_proc_address_get())) {
        printf("UV Error: the OpenGL context cannot draw the program (see the messages above)\n");
        c_fatal_exit();
    }
    wenlow_init();
    wenlow_tooltip_style = {0.014f, 0.8f, 0.9f, 0.2f, 0.5f};
    wenlow_view_camera.inertia = true;
    for (UVStageMessage& m : uv_stage_messages)
        m = {100000.0f, ""};
    uv_settings_table = uv_settings_register();
    char translations_where[C_FILE_WHERE];
    CLoadFailure translations = wenlow_translate_load(translations_where, sizeof translations_where);
    uv_file_unread_report("uv_translation_file.txt", translations, translations_where);
    uv_files_unread_notice(window.file, translations);
    mv_stage_report_hook = stage_trace_wanted() ? stage_trace : uv_stage_message_push;
    mv_abort_hook_set(abort_when_stopping);
    kestrun_action_func_set(uv_main_frame, nullptr);
    uv_draw_init();
    kestrun_launch_main_loop();

    // Stop and wait for a running computation before the files are written
    // and the process tears down what its thread still uses.
    stopping = true;
    compute_wait();
    uv_files_save(window.file, translations);
    return 0;
}

int main()
{
    return uv_main();
}
