// The parts of start-up and the main loop that need no display: the window
// size rule, the timer's arithmetic, the pointer steps around the passes,
// the pass protocol and the screen mode; and start-up's fatal end when no
// window can be had. The loop with a real window runs in kestrun_harness.
#include "platform/k_internal.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"
#include "tests/services/t_work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(KMain, WindowSizeRule)
{
    struct Case {
        uint32_t desktop_w, desktop_h, w, h;
        bool fullscreen;
        uint32_t out_w, out_h;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, false, 1820, 980},
        {1920, 1080, 1000, 1200, false, 1000, 980},
        {1920, 1080, 1820, 980, false, 1820, 980},  // exactly 100 left free
        {1920, 1080, 1821, 981, false, 1820, 980},
        {1920, 1080, 0, 0, true, 1920, 1080},
        {1920, 1080, 1000, 1200, true, 1000, 1080},
        {1920, 1080, 1920, 1080, true, 1920, 1080},
        {80, 60, 0, 500, false, 80, 60}, // a desktop smaller than the margin
        {0, 0, 640, 480, false, 640, 480}, // no desktop known: the request stands
    };
    for (const Case& c : cases) {
        uint32_t w = 0;
        uint32_t h = 0;
        k_window_size_choose(c.desktop_w, c.desktop_h, c.w, c.h, c.fullscreen, &w, &h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h << " fullscreen " << c.fullscreen;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h << " fullscreen " << c.fullscreen;
    }
}

TEST(KMain, TimerSplitsSecondsAndFractions)
{
    uint32_t whole = 0;
    uint32_t fraction = 0;
    k_time_split(2500000000ull, 1000000000ull, &whole, &fraction);
    EXPECT_EQ(whole, 2u);
    EXPECT_EQ(fraction, 2147483647u); // half of 4294967295
    // A counter faster than 2^32 per second must not overflow.
    k_time_split(30000000000ull + 7500000000ull, 10000000000ull, &whole, &fraction);
    EXPECT_EQ(whole, 3u);
    EXPECT_EQ(fraction, 3221225471u);
    // Across a whole second the fraction falls: the difference is still 0.2 s.
    uint32_t w0 = 0, f0 = 0, w1 = 0, f1 = 0;
    k_time_split(4900000000ull, 1000000000ull, &w0, &f0);
    k_time_split(5100000000ull, 1000000000ull, &w1, &f1);
    EXPECT_NEAR(k_time_between(w1, f1, w0, f0), 0.2, 1e-9);
    EXPECT_NEAR(k_time_between(w0, f0, w1, f1), -0.2, 1e-9);
}

class KFrame : public testing::Test {
protected:
    void SetUp() override
    {
        k_button_table_init();
        k_input_setup();
        k_window = {};
        k_window.client_width = 800;
        k_window.client_height = 400;
        input = kestrun_get_input_state();
    }

    KestrunInputState* input = nullptr;
};

TEST_F(KFrame, PointersAreClampedAndClickedBeforeThePasses)
{
    uint32_t pen = kestrun_plugin_pointer_allocate(0, 5, 2, 0.0f, 0.0f, 0.0f, nullptr, "pen",
                                                   false);
    input->pointers[0].button_count = 1;
    input->pointers[0].x = 1.3f;
    input->pointers[0].y = -2.0f;
    input->pointers[0].button[0] = true;
    KestrunPointer& p = input->pointers[pen];
    p.x = -0.25f;
    p.y = 0.9f;
    p.button[1] = true;
    p.last_button[0] = true;
    p.button[0] = true; // down before: no new click
    k_frame_pointers_begin(input);

    const KestrunPointer& m = input->pointers[0];
    EXPECT_EQ(m.button_count, 3u);
    EXPECT_EQ(m.x, 1.0f);
    EXPECT_EQ(m.y, -0.5f); // h/w
    EXPECT_EQ(m.click_x[0], 1.0f);
    EXPECT_EQ(m.click_y[0], -0.5f);
    EXPECT_EQ(m.delta_x, 1.0f); // -x at the last frame end, + x now
    // Every pointer is clamped in its own record.
    EXPECT_EQ(p.y, 0.5f);
    EXPECT_EQ(p.click_x[1], -0.25f);
    EXPECT_EQ(p.click_y[1], 0.5f);
    EXPECT_EQ(p.click_x[0], 0.0f);

    k_frame_pointers_end(input);
    EXPECT_EQ(m.delta_x, -1.0f);
    EXPECT_EQ(m.delta_y, 0.5f);
    EXPECT_TRUE(m.last_button[0]);
    EXPECT_TRUE(p.last_button[1]);

    // A freed pointer whose button is still down stays counted until both
    // its button and last button are up.
    kestrun_plugin_pointer_free(pen);
    EXPECT_EQ(input->pointer_count, 1u);
    input->pointer_count = 2;
    k_frame_pointers_end(input);
    EXPECT_EQ(input->pointer_count, 2u);
    p.button[0] = false;
    k_frame_pointers_end(input);
    EXPECT_EQ(input->pointer_count, 2u); // last_button was still set
    k_frame_pointers_end(input);
    EXPECT_EQ(input->pointer_count, 1u);
}

struct Pass {
    KestrunInputMode mode;
    uint32_t draw_id;
    void* user;
};
std::vector<Pass> passes;

void record_pass(KestrunInputState* input, void* user)
{
    passes.push_back({input->mode, input->draw_id, user});
}

TEST_F(KFrame, PassesCallTheActionFunctionWithItsUser)
{
    int user = 0;
    passes.clear();
    k_action_call(KestrunInputMode::event); // none registered: nothing happens
    kestrun_action_func_set(record_pass, &user);
    input->draw_id = 9;
    k_action_call(KestrunInputMode::event);
    k_action_call(KestrunInputMode::draw);
    k_action_call(KestrunInputMode::main);
    kestrun_action_func_set(nullptr, nullptr);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].mode, KestrunInputMode::event);
    EXPECT_EQ(passes[1].mode, KestrunInputMode::draw);
    EXPECT_EQ(passes[1].draw_id, 0u);
    EXPECT_EQ(passes[2].mode, KestrunInputMode::main);
    EXPECT_EQ(passes[2].user, &user);
    // The draw pass draws into the window.
    EXPECT_EQ(k_draw_target.framebuffer, 0u);
    EXPECT_TRUE(k_draw_target.fixed);
}

int updates = 0;
void count_update()
{
    updates++;
}

TEST_F(KFrame, ScreenMode)
{
    k_window.desktop_width = 1920;
    k_window.desktop_height = 1080;
    k_window.window_width = 1000;
    k_window.window_height = 500;
    k_draw_target = {1000, 500, 0, nullptr, nullptr, true};
    EXPECT_EQ(kestrun_screen_mode_get(nullptr, nullptr, nullptr), 0.5);

    updates = 0;
    kestrun_gl_context_update_func_set(count_update);
    EXPECT_TRUE(kestrun_screen_mode_set(1000, 500, false));
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(kestrun_screen_mode_set(0, 700, true));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(k_window.window_width, 1920u);
    EXPECT_EQ(k_window.window_height, 1080u);
    int w = 0;
    int h = 0;
    bool fullscreen = false;
    kestrun_screen_mode_get(&w, &h, &fullscreen);
    EXPECT_EQ(w, 1000); // the draw target, not the stored window size
    EXPECT_TRUE(fullscreen);
    kestrun_gl_context_update_func_set(nullptr);
}

class KStartDeath : public TWorkDirTest {};

TEST_F(KStartDeath, NoDisplayEndsStartUpAsFatal)
{
    // The message a user must see goes to the original standard error as
    // well as to the log, instead of a box that would wait for a click.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            kestrun_init(0, 640, 480, 16, false, "Brisvel");
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "ERROR: KESTRUN Error: Window Creation Error.");
    std::string log = t_read_file("kestrun_stdout.txt");
    EXPECT_NE(log.find("ERROR: KESTRUN Error: Window Creation Error.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("KESTRUN Error: Failed to create OpenGL Context\n"), std::string::npos)
        << log;
    EXPECT_EQ(t_read_file("kestrun_stderr.txt"), "");
}

TEST_F(KStartDeath, ContextTypesWithoutWindowOpenNothing)
{
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            kestrun_init(1, 640, 480, 0, false, "Brisvel");
            const KestrunInputState* input = kestrun_get_input_state();
            bool ok = k_window.window == nullptr && input->user_count == 1 &&
                      input->pointer_count == 1 && kestrun_buttons != nullptr &&
                      k_draw_target.width == 640;
            _Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A log is only ever a regular file of its own: a link (whatever it leads
// to), a FIFO or a directory of that name is left as it is, the stream keeps
// the target it had, and the original standard error says why.
TEST_F(KStartDeath, LogsNeverWriteThroughWhatIsNoFile)
{
    struct Kind {
        const char* name;
        void (*make)(const char* path);
        const char* reason;
    };
    const Kind kinds[] = {
        {"link to a file", [](const char* p) { ASSERT_EQ(symlink("victim.txt", p), 0); },
         "it is a symbolic link"},
        {"dangling link", [](const char* p) { ASSERT_EQ(symlink("nowhere.txt", p), 0); },
         "it is a symbolic link"},
        // Without a reader a FIFO would hold the open for ever.
        {"FIFO", [](const char* p) { ASSERT_EQ(mkfifo(p, 0600), 0); },
         "it is no regular file"},
        {"directory", [](const char* p) { ASSERT_EQ(mkdir(p, 0700), 0); },
         "it is no regular file"},
    };
    for (const Kind& kind : kinds) {
        for (const char* log : {"kestrun_stdout.txt", "kestrun_stderr.txt"}) {
            SCOPED_TRACE(std::string(kind.name) + " " + log);
            t_write_file("victim.txt", "precious data\n");
            struct stat before;
            ASSERT_EQ(stat("victim.txt", &before), 0);
            kind.make(log);
            const std::string message =
                std::string("KESTRUN Error: log file ") + log + " not opened: " + kind.reason;
            EXPECT_EXIT(
                {
                    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
                    kestrun_init(1, 640, 480, 0, false, "Brisvel");
                    printf("to the log\n");
                    fprintf(stderr, "to the log\n");
                    _Exit(0);
                },
                testing::ExitedWithCode(0), message);
            EXPECT_EQ(t_read_file("victim.txt"), "precious data\n");
            struct stat after;
            ASSERT_EQ(stat("victim.txt", &after), 0);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            struct stat left;
            ASSERT_EQ(lstat(log, &left), 0);
            EXPECT_FALSE(S_ISREG(left.st_mode));
            EXPECT_FALSE(std::filesystem::exists("nowhere.txt"));
            // The other log is the program's as always.
            const char* other = strcmp(log, "kestrun_stdout.txt") == 0 ? "kestrun_stderr.txt"
                                                                      : "kestrun_stdout.txt";
            const std::string text = t_read_file(other);
            const std::string last = "to the log\n";
            EXPECT_TRUE(text.size() >= last.size() &&
                        text.compare(text.size() - last.size(), last.size(), last) == 0)
                << text;
            std::filesystem::remove_all(log);
            std::filesystem::remove_all(other);
        }
    }
}

} // namespace
