// The program's action function through whole frames: the view turns over
// on a click on empty space that does not move, or on Space, never on a
// click that moves; the menu lists SAVE only while a result exists, and
// each entry does its own thing wherever SAVE leaves it (SETTINGS opens and
// closes the settings panel, VELMARK opens the page and nothing else), also
// when the pointer arrives with the press or SAVE joins the list after the
// picture the click was aimed at; the
// idle picture (grey background, logo, menu row, version) and the matrix
// stack the draw pass leaves current; a load that fails shows in red at the
// top until its notice has run out; start-up's notice of a file left unread
// shows in the text's grey and waits for the user's first press. In every
// view, at the window shapes the program opens with, a notice stands on a
// plate that hides only what lies behind its lines and only while it
// shows; a line too long for the window is cut with "...".
#include "app/uv_app.h"
#include "platform/k_internal.h"
#include "tests/app/uv_test_app.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_test_folder.h"
#include "tests/platform/t_fake_programs.h"
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stand-ins for the desktop's programs first in PATH while it lives (a
// dialog they open answers with a cancel).
struct FakeBinFirst {
    std::string before;
    FakeBinFirst()
    {
        const char* path = getenv("PATH");
        before = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH",
               (std::string(MORVANE_SOURCE_DIR) + "/tests/platform/fake_bin:" + before).c_str(),
               1);
    }
    ~FakeBinFirst() { setenv("PATH", before.c_str(), 1); }
    FakeBinFirst(const FakeBinFirst&) = delete;
    FakeBinFirst& operator=(const FakeBinFirst&) = delete;
};

class Frame : public testing::Test {
protected:
    KestrunInputState* input = nullptr;

    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        static bool started = false;
        if (!started) {
            started = true;
            // A click on LOAD starts the file dialog's thread.
            uv_test_allocator_lock();
            uv_settings_table = mv_settings_create(&uv_settings_basic_count, &uv_settings_count);
            uv_draw_init();
        }
        w_test_input_reset();
        input = w_test_input();
        uv_show_layout = true;
        uv_settings_shown = false;
        uv_notice_text = nullptr;
        uv_notice_timer = 0.0f;
        uv_notice_plain = false;
        uv_notice_held = false;
        frames(2);
    }
    // A click on LOAD or SAVE starts a dialog: it ends with the test, so
    // that neither its path nor its notice comes in during a later one.
    void TearDown() override { t_dialogs_end(); }
    void frames(int n)
    {
        for (int i = 0; i < n; i++)
            w_test_frame([](KestrunInputState* in) { uv_main_frame(in, nullptr); });
    }
    // A press at one point and a release at another, one frame each.
    void click(float x, float y, float release_x, float release_y)
    {
        w_test_pointer(0, x, y);
        w_test_pointer_button(0, 0, true);
        frames(1);
        w_test_pointer(0, release_x, release_y);
        w_test_pointer_button(0, 0, false);
        frames(1);
    }
    // The menu's entries as its hit elements in the last draw pass.
    uint32_t menu_entries()
    {
        const char* id = wenlow_translate("LOAD", wenlow_translate_id("LOAD"));
        uint32_t n = 0;
        for (uint32_t i = 0; i < wenlow_element_count; i++)
            n += wenlow_elements[i].id == id ? 1 : 0;
        return n;
    }
    // The middle of the menu's entry `index` (its hit quad's mean corner),
    // as laid out in the last draw pass.
    void menu_middle(uint32_t index, float* x, float* y)
    {
        const char* id = wenlow_translate("LOAD", wenlow_translate_id("LOAD"));
        const WenlowElement* entry = nullptr;
        for (uint32_t i = 0; i < wenlow_element_count && entry == nullptr; i++) {
            if (wenlow_elements[i].id == id && wenlow_elements[i].part == index)
                entry = &wenlow_elements[i];
        }
        ASSERT_NE(entry, nullptr) << "no menu entry " << index;
        ASSERT_EQ(entry->kind, WenlowElementKind::quad);
        *x = entry->data[12];
        *y = entry->data[13];
    }
    // A click in the middle of the menu's entry `index`.
    void menu_click(uint32_t index)
    {
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_NO_FATAL_FAILURE(menu_middle(index, &x, &y));
        click(x, y, x, y);
    }
};

TEST_F(Frame, ClickOnEmptySpaceTurnsTheViewOver)
{
    struct Case {
        const char* name;
        float dx; // how far the release lies from the press
        bool toggles;
    };
    const Case cases[] = {{"still", 0.0f, true},
                          {"within 0.01", 0.009f, true},
                          {"moved 0.01", 0.0101f, false},
                          {"dragged", 0.2f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool before = uv_show_layout;
        click(0.1f, 0.2f, 0.1f + c.dx, 0.2f);
        EXPECT_EQ(uv_show_layout != before, c.toggles);
        frames(1);
    }
    // Space turns it over once however many pointers there are.
    w_test_pointer_add(1, 0.5f, 0.5f);
    bool before = uv_show_layout;
    w_test_event(KestrunEntry::space, true);
    frames(1);
    EXPECT_NE(uv_show_layout, before);
}

TEST_F(Frame, ClickOnTheMenuLeavesTheView)
{
    frames(1);
    ASSERT_GT(menu_entries(), 0u);
    // The first entry's hit quad: its text's left end at x -0.888.
    const WenlowElement* load = nullptr;
    const char* id = wenlow_translate("LOAD", wenlow_translate_id("LOAD"));
    for (uint32_t i = 0; i < wenlow_element_count && load == nullptr; i++) {
        if (wenlow_elements[i].id == id && wenlow_elements[i].part == 0)
            load = &wenlow_elements[i];
    }
    ASSERT_NE(load, nullptr);
    float x = load->data[12];
    float y = load->data[13];
    bool before = uv_show_layout;
    click(x, y, x, y);
    EXPECT_EQ(uv_show_layout, before);
}

TEST_F(Frame, SaveIsListedOnlyWithAResult)
{
    EXPECT_EQ(menu_entries(), 3u);
    static UVJob job = {};
    o_mutex_lock(&uv_job_lock);
    uv_current_job = &job;
    o_mutex_unlock(&uv_job_lock);
    frames(1);
    EXPECT_EQ(menu_entries(), 4u);
    o_mutex_lock(&uv_job_lock);
    uv_current_job = nullptr;
    o_mutex_unlock(&uv_job_lock);
    frames(1);
    EXPECT_EQ(menu_entries(), 3u);
}

// With nothing loaded the menu reads LOAD, SETTINGS, VELMARK: the entries
// after LOAD sit one place earlier than with SAVE among them, and each
// still does its own thing.
TEST_F(Frame, MenuEntriesBeforeALoad)
{
    frames(1);
    ASSERT_EQ(menu_entries(), 3u);
    // The page opens through the desktop's URL handler: the stand-in logs it.
    const FakeBinFirst fake_bin;
    std::string folder = t_temp_pattern("uv_frame_menu_");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string log = folder + "/fake.log";
    setenv("FAKE_LOG", log.c_str(), 1);

    menu_click(1);
    EXPECT_TRUE(uv_settings_shown) << "SETTINGS opens the panel";
    frames(1);
    menu_click(1);
    EXPECT_FALSE(uv_settings_shown) << "and closes it again";
    menu_click(2);
    EXPECT_FALSE(uv_settings_shown) << "VELMARK leaves the panel closed";
    // The handler runs from a thread of its own: wait for its whole line.
    // The bound only turns a hang into a failure.
    std::string logged;
    for (int i = 0; i < 12000 && (logged.empty() || logged.back() != '\n'); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logged = t_read_file(log);
    }
    EXPECT_EQ(logged, "xdg-open [https://morvane.example/velmark]\n");
    unsetenv("FAKE_LOG");
    std::filesystem::remove_all(folder);
}

// A click counts for the entry the last picture showed under the pointer:
// the pointer arrives there in the frame of the press (a tap, a pen, quick
// automation), press and release may come before one frame (the platform
// shows them in two), and a result may come in after that picture, so that
// the frame reading the release lists SAVE, which the picture did not.
TEST_F(Frame, MenuClickWhereThePointerArrives)
{
    enum class How : uint32_t { moved = 0, queued = 1, tap = 2, result_arrives = 3 };
    struct Case {
        const char* name;
        How how;
    };
    const Case cases[] = {{"moved and pressed in one frame", How::moved},
                          {"pressed and released before one frame", How::queued},
                          {"a touch tap", How::tap},
                          {"a result comes in before the click", How::result_arrives}};
    static UVJob job = {};
    // A click read as SAVE would open the save dialog.
    const FakeBinFirst fake_bin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer rests on empty space, the panel closed, no result.
        w_test_pointer(0, 0.5f, 0.3f);
        uv_settings_shown = false;
        frames(2);
        ASSERT_EQ(menu_entries(), 3u);
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_NO_FATAL_FAILURE(menu_middle(1, &x, &y)); // SETTINGS
        uint32_t slot = 0;
        if (c.how == How::tap) {
            slot = kestrun_plugin_pointer_allocate(0, 0, 1, x, y, -1.0f, nullptr, "Touch", false);
            ASSERT_NE(slot, KESTRUN_NONE);
        } else {
            w_test_pointer(0, x, y);
        }
        k_pointer_button_level(slot, 0, true);
        if (c.how == How::queued || c.how == How::tap) {
            k_pointer_button_level(slot, 0, false);
            if (c.how == How::tap)
                input->pointers[slot].name[0] = 0; // the finger is gone
        }
        frames(1);
        EXPECT_FALSE(uv_settings_shown) << "the press alone does nothing";
        if (c.how == How::moved || c.how == How::result_arrives)
            k_pointer_button_level(slot, 0, false);
        if (c.how == How::result_arrives) {
            o_mutex_lock(&uv_job_lock);
            uv_current_job = &job;
            o_mutex_unlock(&uv_job_lock);
        }
        frames(1);
        EXPECT_TRUE(uv_settings_shown) << "the release on SETTINGS opens the panel";
        EXPECT_EQ(menu_entries(), c.how == How::result_arrives ? 4u : 3u);
        o_mutex_lock(&uv_job_lock);
        uv_current_job = nullptr;
        o_mutex_unlock(&uv_job_lock);
        w_test_pointer(0, 0.5f, 0.3f);
        frames(2);
    }
}

TEST_F(Frame, IdlePictureAndTheStackLeftCurrent)
{
    DravelMatrixStack* before = d_current_matrix_stack;
    std::vector<uint8_t> p =
        w_test_frame_pixels([](KestrunInputState* in) { uv_main_frame(in, nullptr); });
    w_test_png_write("uv_frame_idle.png", p);
    EXPECT_EQ(d_current_matrix_stack, before);
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    // A pale background near 0.9 grey in the upper corners.
    WTestRegion corner = w_test_region_at(p, -0.95f, a - 0.3f, -0.6f, a - 0.1f);
    EXPECT_NEAR(corner.mean[0], 0.9 * 255, 20);
    EXPECT_NEAR(corner.mean[1], corner.mean[0], 4);
    // The dark logo round the centre.
    WTestRegion centre = w_test_region_at(p, -0.3f, -0.3f, 0.3f, 0.3f);
    EXPECT_LT(centre.mean[0], corner.mean[0] - 60);
    // Dark text on the menu row and in the top right corner (the version).
    auto dark = [&](float x0, float y0, float x1, float y1) {
        uint32_t n = 0;
        for (int y = w_test_row(y0); y < w_test_row(y1); y++)
            for (int x = w_test_column(x0); x < w_test_column(x1); x++) {
                const uint8_t* px = &p[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4];
                n += px[0] < 150 ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(dark(-0.9f, 0.08f - a, 0.9f, 0.14f - a), 10u);
    EXPECT_GT(dark(0.6f, a - 0.07f, 0.99f, a - 0.02f), 3u);
}

// Pixels of the band from y0 up to y1, within half_width of the middle,
// that the test picks.
uint32_t band_count(const std::vector<uint8_t>& p, float y0, float y1, float half_width,
                    bool (*pick)(const uint8_t* px))
{
    uint32_t n = 0;
    for (int y = w_test_row(y0); y < w_test_row(y1); y++)
        for (int x = w_test_column(-half_width); x < w_test_column(half_width); x++)
            n += pick(&p[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4]) ? 1 : 0;
    return n;
}

// Pixels of the band from y0 up to y1, within 0.9 of the middle, that the
// test picks in the picture and did not pick in the one before it.
uint32_t band_appeared(const std::vector<uint8_t>& p, const std::vector<uint8_t>& before,
                       float y0, float y1, bool (*pick)(const uint8_t* px))
{
    uint32_t n = 0;
    for (int y = w_test_row(y0); y < w_test_row(y1); y++)
        for (int x = w_test_column(-0.9f); x < w_test_column(0.9f); x++) {
            size_t at = (size_t(y) * W_TEST_WIDTH + size_t(x)) * 4;
            n += pick(&p[at]) && !pick(&before[at]) ? 1 : 0;
        }
    return n;
}

bool deep_red(const uint8_t* px)
{
    return px[0] > 120 && px[1] < 90 && px[2] < 90;
}

bool dark_grey(const uint8_t* px)
{
    return px[0] < 110 && std::abs(px[0] - px[1]) < 15 && std::abs(px[0] - px[2]) < 15;
}

std::vector<uint8_t> frame_pixels()
{
    return w_test_frame_pixels([](KestrunInputState* in) { uv_main_frame(in, nullptr); });
}

TEST_F(Frame, FailedLoadShowsItsNoticeInRed)
{
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    // Deep red pixels of the band from y0 up to y1, across the middle or
    // within half_width of it.
    auto red = [&](const std::vector<uint8_t>& p, float y0, float y1, float half_width = 0.9f) {
        return band_count(p, y0, y1, half_width, deep_red);
    };
    auto frame = frame_pixels;
    const float top = a - 0.15f;    // above the title
    const float middle = a - 0.215f; // between the title and the tops of the line below it
    const float bottom = a - 0.28f; // below that line
    EXPECT_EQ(red(frame(), bottom, top), 0u);

    EXPECT_FALSE(uv_job_start("/nonexistent folder/the mesh.obj"));
    EXPECT_STREQ(uv_notice_detail, "the mesh.obj: there is no such file");
    std::vector<uint8_t> shown = frame();
    w_test_png_write("uv_frame_load_failed.png", shown);
    // The title, and the name with the cause below it.
    EXPECT_GT(red(shown, middle, top), 20u);
    EXPECT_GT(red(shown, bottom, middle), 20u);
    // Over the idle logo, whichever way it has turned: its petals reach up
    // into the notice's rows, and the logo turns by 72 degrees (one petal)
    // in 72 / (36 x 22.637306) minutes. A petal in front would hide part of
    // the text.
    uint32_t least[2] = {UINT32_MAX, UINT32_MAX};
    uint32_t most[2] = {0, 0};
    for (int k = 0; k < 8; k++) {
        input->minute_time = k / 8.0 * 72.0 / (36.0 * 22.637306);
        std::vector<uint8_t> turned = frame();
        const uint32_t n[2] = {red(turned, middle, top), red(turned, bottom, middle)};
        for (int line = 0; line < 2; line++) {
            least[line] = std::min(least[line], n[line]);
            most[line] = std::max(most[line], n[line]);
        }
    }
    for (int line = 0; line < 2; line++) {
        SCOPED_TRACE(line);
        EXPECT_GT(least[line], most[line] * 9 / 10);
    }

    // Gone once its time has run out.
    uv_notice_timer = 0.0f;
    EXPECT_EQ(red(frame(), bottom, top), 0u);
}

TEST_F(Frame, UnreadFileNoticeIsGreyAndWaitsForAPress)
{
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    // Pixels of the band from y0 up to y1 across the middle that pass.
    auto count = [&](const std::vector<uint8_t>& p, float y0, float y1, auto pass) {
        uint32_t n = 0;
        for (int y = w_test_row(y0); y < w_test_row(y1); y++)
            for (int x = w_test_column(-0.9f); x < w_test_column(0.9f); x++)
                n += pass(&p[(size_t(y) * W_TEST_WIDTH + size_t(x)) * 4]) ? 1 : 0;
        return n;
    };
    auto grey = [](const uint8_t* px) {
        int spread = std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
        return px[0] < 110 && spread < 20;
    };
    auto red = [](const uint8_t* px) { return px[0] > 120 && px[1] < 90 && px[2] < 90; };
    auto frame = [] {
        return w_test_frame_pixels([](KestrunInputState* in) { uv_main_frame(in, nullptr); });
    };
    const float top = a - 0.15f;
    const float bottom = a - 0.28f;
    // The logo stands still for the pictures compared.
    const double minute = input->minute_time;
    input->minute_time = minute;
    std::vector<uint8_t> idle = frame();

    uv_files_unread_notice(CLoadFailure::utf16, CLoadFailure::none);
    EXPECT_STREQ(uv_notice_text, "Changes made in SETTINGS will not be kept");
    input->minute_time = minute;
    std::vector<uint8_t> shown = frame();
    w_test_png_write("uv_frame_unread_file.png", shown);
    const uint32_t without = count(idle, bottom, top, grey);
    EXPECT_GT(band_appeared(shown, idle, bottom, top, grey), 200u);
    EXPECT_EQ(count(shown, bottom, top, red), 0u);

    // Held however long nothing is pressed; the press lets it run out.
    const float full = uv_notice_timer;
    frames(30);
    EXPECT_EQ(uv_notice_timer, full);
    click(0.5f, 0.0f, 0.5f, 0.0f);
    EXPECT_FALSE(uv_notice_held);
    EXPECT_LT(uv_notice_timer, full);
    uv_notice_timer = 0.0f;
    input->minute_time = minute;
    // Gone (the press turned the view over, which moves a few pixels).
    EXPECT_LT(count(frame(), bottom, top, grey), without + 20);
}

// A report (a save made while a newer load computes) is no failure: its
// two lines have the menu's dark grey, not red.
TEST_F(Frame, PlainNoticeHasTheTextColour)
{
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    const float top = a - 0.15f;
    const float bottom = a - 0.28f;
    input->minute_time = 0.0;
    std::vector<uint8_t> before = frame_pixels();
    uv_notice_text = "Saved the result of the earlier load";
    snprintf(uv_notice_detail, UV_NOTICE_DETAIL_SIZE, "%s",
             "mesh.obj: the newer load is still being unwrapped");
    uv_notice_timer = 6.0f;
    uv_notice_plain = true;
    input->minute_time = 0.0;
    std::vector<uint8_t> shown = frame_pixels();
    w_test_png_write("uv_frame_plain_notice.png", shown);
    uv_notice_timer = 0.0f;
    uv_notice_plain = false;
    EXPECT_EQ(band_count(shown, bottom, top, 0.9f, deep_red), 0u);
    // Both lines, on the plate that hides whatever of the logo reaches up
    // there.
    const float middle = a - 0.215f;
    EXPECT_GT(band_appeared(shown, before, middle, top, dark_grey), 20u);
    EXPECT_GT(band_appeared(shown, before, bottom, middle, dark_grey), 20u);
}

// L with no dialog program that starts: the dialog cannot open, and the
// red notice says why: none is installed (and what to install), or zenity
// alone is and cannot be started (which program, and the cause).
TEST_F(Frame, NoDialogProgramIsShown)
{
    // An executable zenity that is no program: exec refuses it.
    std::string folder = t_temp_pattern("morvane_frame_");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string zenity = folder + "/zenity";
    t_write_file(zenity, "\x01\x02 zenity");
    std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
    const std::string refused = std::make_error_code(std::errc::executable_format_error).message();
    struct Case {
        const char* name;
        std::string path;
        const char* title;
        std::string detail;
        const char* picture;
    };
    const Case cases[] = {
        {"none installed", "/nonexistent/no dialog here", "No file dialog program was found",
         "Install zenity or kdialog", "uv_frame_no_dialog.png"},
        {"zenity no program", folder, "The file dialog could not be started",
         "zenity: " + refused, "uv_frame_dialog_not_started.png"},
    };
    const char* path = getenv("PATH");
    const std::string kept = path != nullptr ? path : "/usr/bin:/bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("PATH", c.path.c_str(), 1);
        uv_notice_text = nullptr;
        uv_notice_timer = 0.0f;
        w_test_event(KestrunEntry::l, true);
        // The dialog's thread finds no program to run; a later frame shows
        // it. The bound only turns a hang into a failure.
        for (int i = 0; i < 6000 && uv_notice_text == nullptr; i++)
            frames(1);
        setenv("PATH", kept.c_str(), 1);
        ASSERT_NE(uv_notice_text, nullptr);
        EXPECT_STREQ(uv_notice_text, c.title);
        EXPECT_EQ(std::string(uv_notice_detail), c.detail);
        EXPECT_FALSE(uv_notice_plain);
        float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
        std::vector<uint8_t> shown = frame_pixels();
        w_test_png_write(c.picture, shown);
        EXPECT_GT(band_count(shown, a - 0.28f, a - 0.15f, 0.9f, deep_red), 40u);
        uv_notice_timer = 0.0f;
    }
    std::filesystem::remove_all(folder);
}

// ---- Notices at the program's own window shapes
//
// A notice must be readable wherever it shows: within the box of its lines
// (their measured widths, with half a title line around) every pixel is a
// blend of the notice's colour and one plain colour, the background's
// grey; nothing outside that box changes, and nothing at all once the
// notice has gone. The 320 x 240 window shows none of the timer there, so
// these pictures have the shapes the program opens with.

// Pixel rectangle [x0, x1) x [y0, y1), rows from the bottom.
struct PixelBox {
    int x0, y0, x1, y1;
};

// The box of the notice's lines as drawn (the title, then the detail unless
// it is empty, each cut to fit the window): each line's measured width
// across, and from half its size below the baseline (descenders) to one and
// a half above (capitals and accents), with half a title line (one title
// size) around.
PixelBox notice_box(const WTestTarget& target, float a)
{
    const UVNoticeLayout layout = uv_notice_layout(a);
    float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
    for (uint32_t k = 0; k < layout.line_count; k++) {
        const UVNoticeLine& line = layout.lines[k];
        uint32_t position = 0xFFFFFFFF;
        float w = wenlow_text_line_length(nullptr, line.size, 0.2f, 0.0f, line.text, &position,
                                          10000000.0f);
        EXPECT_NEAR(line.x, -0.5f * w, 1e-6f) << "centred";
        left = std::min(left, -0.5f * w);
        right = std::max(right, 0.5f * w);
        bottom = std::min(bottom, line.y - 0.5f * line.size);
        top = std::max(top, line.y + 1.5f * line.size);
    }
    const float margin = 0.028f;
    return {target.column(left - margin), target.row(bottom - margin),
            target.column(right + margin) + 1, target.row(top + margin) + 1};
}

bool inside(const PixelBox& b, int x, int y, int grow)
{
    return x >= b.x0 - grow && x < b.x1 + grow && y >= b.y0 - grow && y < b.y1 + grow;
}

// How far the pixel lies from the blend of the two colours nearest to it,
// in the largest channel.
int blend_distance(const uint8_t* p, const uint8_t* plain, const uint8_t* colour)
{
    double d[3], q[3], dd = 0.0, qd = 0.0;
    for (int c = 0; c < 3; c++) {
        d[c] = double(colour[c]) - plain[c];
        q[c] = double(p[c]) - plain[c];
        dd += d[c] * d[c];
        qd += q[c] * d[c];
    }
    double t = dd > 0.0 ? std::clamp(qd / dd, 0.0, 1.0) : 0.0;
    double worst = 0.0;
    for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::fabs(q[c] - t * d[c]));
    return int(std::lround(worst));
}

// Everything the picture depends on, set again before each frame so that
// the frames compared differ only in the notice.
struct NoticeView {
    const char* name;
    int width, height; // the window's
    bool result;       // a result exists
    bool layout;       // shown as the layout, else as the mesh
    bool computing;    // a newer load is being unwrapped
    float pointer[2];  // where pointer 0 rests (the view tilts towards it)
    bool panned;       // its second button held over the layout
    bool settings;     // the settings popup open
    bool covers;       // something of the view lies where the notice goes
};

class Notice : public Frame {
protected:
    UVJob job = {};
    TMesh mesh = t_mesh_grid(4, 4);
    WenlowViewCamera camera = {};

    void SetUp() override
    {
        Frame::SetUp();
        camera = wenlow_view_camera;
    }
    void TearDown() override
    {
        NoticeView none = {};
        none.layout = true;
        pose(none);
        wenlow_view_camera = camera;
        o_mutex_lock(&uv_job_lock);
        uv_compute_timer = 0.0;
        for (UVStageMessage& m : uv_stage_messages)
            m = {0.0f, nullptr};
        o_mutex_unlock(&uv_job_lock);
        uv_notice_timer = 0.0f;
        uv_notice_held = false;
        Frame::TearDown();
    }

    // The result of the grid, its layout filling the unit square, or none:
    // without a result nothing of one is drawn.
    void result_set(bool shown)
    {
        if (shown && uv_triangle_buffer == nullptr) {
            std::vector<int32_t> classes(mesh.refs.size() / 4);
            for (size_t i = 0; i < classes.size(); i++)
                classes[i] = int32_t(i % 6);
            ASSERT_TRUE(uv_test_build(mesh, uv_test_planar(mesh, 0.25, 0.25), classes));
            job = uv_test_job(mesh);
        } else if (!shown) {
            uv_test_take_pending();
            d_buffer_free(uv_triangle_buffer);
            d_buffer_free(uv_line_buffer);
            uv_triangle_buffer = nullptr;
            uv_line_buffer = nullptr;
        }
        o_mutex_lock(&uv_job_lock);
        uv_current_job = shown ? &job : nullptr;
        o_mutex_unlock(&uv_job_lock);
    }

    void pose(const NoticeView& v)
    {
        ASSERT_NO_FATAL_FAILURE(result_set(v.result));
        o_mutex_lock(&uv_job_lock);
        uv_computing = v.computing;
        uv_compute_timer = 83.45;
        for (uint32_t i = 0; i < UV_STAGE_MESSAGE_COUNT; i++)
            uv_stage_messages[i] = {v.computing && i < 4 ? 0.3f + 0.9f * float(i) : 100.0f,
                                    v.computing && i < 4 ? "Unwrapping the islands" : nullptr};
        o_mutex_unlock(&uv_job_lock);
        uv_computing_seen = v.computing;
        uv_show_layout = v.layout;
        uv_layout_fade = v.layout ? 1.0f : 0.0f;
        uv_content_fade = v.result || v.computing ? 1.0f : 0.0f;
        uv_result_appear = v.computing ? 0.2f : 1.0f;
        uv_pan_fade = v.panned ? 1.0f : 0.0f;
        uv_pointer_smooth[0] = v.pointer[0];
        uv_pointer_smooth[1] = v.pointer[1];
        w_test_pointer(0, v.pointer[0], v.pointer[1]);
        w_test_pointer_button(0, 1, v.panned);
        uv_settings_shown = v.settings;
        uv_settings_fade = v.settings ? 1.0f : 0.0f;
        wenlow_view_camera = camera;
        for (WenlowHighlightPoint& h : wenlow_highlight_points)
            h.age = 100.0f; // long gone
        input->minute_time = 0.37;
    }

    // The view after a frame of it (a held button seen as held, not pressed).
    std::vector<uint8_t> picture(WTestTarget& target, const NoticeView& v)
    {
        const WTestAction frame = [](KestrunInputState* in) { uv_main_frame(in, nullptr); };
        pose(v);
        target.frame(frame);
        pose(v);
        return target.frame_pixels(frame);
    }

    // The notice set up by the caller, in the view: the box of its lines
    // plain but for its letters, nothing else changed, the plate fading
    // with it, the picture whole again once it has gone.
    void readable(const NoticeView& v, const std::string& picture_name)
    {
        WTestTarget target(v.width, v.height);
        ASSERT_TRUE(target.ok);
        const float a = float(v.height) / float(v.width);
        const uint8_t red[3] = {204, 26, 26};
        const uint8_t text_grey[3] = {51, 51, 51};
        const uint8_t* colour = uv_notice_plain ? text_grey : red;
        const uint8_t grey = uint8_t(std::lround(0.9 * 255));

        uv_notice_held = true;
        uv_notice_timer = 0.0f;
        std::vector<uint8_t> before = picture(target, v);
        uv_notice_timer = 6.0f;
        std::vector<uint8_t> shown = picture(target, v);
        w_test_png_write(picture_name, shown, v.width, v.height);
        const PixelBox box = notice_box(target, a);
        ASSERT_GE(box.x0, 0);
        ASSERT_LE(box.x1, v.width);
        ASSERT_LE(box.y1, v.height);

        // The box: one plain colour, the background's grey, and the
        // notice's letters on it. Its border pixels lie partly outside.
        const uint8_t* plain = target.pixel(shown, box.x0 + 1, box.y0 + 1);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(plain[c], grey, 3) << "channel " << c;
        uint32_t off = 0;
        uint32_t letters = 0;
        int worst = 0;
        for (int y = box.y0 + 1; y < box.y1 - 1; y++)
            for (int x = box.x0 + 1; x < box.x1 - 1; x++) {
                const uint8_t* p = target.pixel(shown, x, y);
                int d = blend_distance(p, plain, colour);
                worst = std::max(worst, d);
                off += d > 6 ? 1 : 0;
                letters += blend_distance(p, plain, plain) > 60 ? 1 : 0;
            }
        EXPECT_EQ(off, 0u) << "pixels of the box off the blend, the worst by " << worst;
        EXPECT_GT(letters, 200u);
        // Nothing else changes.
        uint32_t changed = 0;
        for (int y = 0; y < v.height; y++)
            for (int x = 0; x < v.width; x++)
                if (!inside(box, x, y, 1) &&
                    memcmp(target.pixel(shown, x, y), target.pixel(before, x, y), 3) != 0)
                    changed++;
        EXPECT_EQ(changed, 0u) << "pixels outside the box changed";

        // Half faded, and so is the plate: where no letter stands, halfway
        // between the picture under it and its grey.
        uv_notice_timer = 0.5f;
        std::vector<uint8_t> fading = picture(target, v);
        uint32_t hidden = 0;
        uint32_t wrong = 0;
        for (int y = box.y0 + 1; y < box.y1 - 1; y++)
            for (int x = box.x0 + 1; x < box.x1 - 1; x++) {
                const uint8_t* s = target.pixel(shown, x, y);
                const uint8_t* b = target.pixel(before, x, y);
                const uint8_t* f = target.pixel(fading, x, y);
                if (blend_distance(s, plain, plain) > 1)
                    continue; // a letter's pixel
                bool differs = false;
                for (int c = 0; c < 3; c++) {
                    differs = differs || std::abs(b[c] - plain[c]) > 40;
                    wrong += std::abs(2 * f[c] - (b[c] + plain[c])) > 6 ? 1 : 0;
                }
                hidden += differs ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0u);
        if (v.covers) {
            EXPECT_GT(hidden, 0u) << "the view put nothing under the notice";
        }

        // Gone: the picture is whole again.
        uv_notice_timer = 0.0f;
        std::vector<uint8_t> after = picture(target, v);
        EXPECT_EQ(memcmp(after.data(), before.data(), after.size()), 0);
        uv_notice_held = false;
    }
};

// The shape the program opens with (1000 x 1200) at half its size, a
// landscape and a tall window down to 640 pixels wide; every kind of
// notice, red and grey.
TEST_F(Notice, ReadableInEveryView)
{
    const NoticeView views[] = {
        {"idle", 500, 600, false, true, false, {0.0f, 0.0f}, false, false, true},
        {"unwrapping", 500, 600, false, true, true, {0.0f, 0.0f}, false, false, false},
        {"layout", 500, 600, true, true, false, {0.0f, 0.0f}, false, false, true},
        {"mesh facing the user", 500, 600, true, false, false, {0.0f, 0.0f}, false, false, true},
        {"mesh tilted to the top right edge", 500, 600, true, false, false, {1.0f, 1.2f}, false,
         false, true},
        {"layout tilted to the top left edge", 500, 600, true, true, false, {-1.0f, 1.2f},
         false, false, false},
        {"layout panned", 500, 600, true, true, false, {0.3f, -1.0f}, true, false, true},
        {"settings over the layout", 500, 600, true, true, false, {0.0f, 0.0f}, false, true,
         true},
        {"settings, landscape", 640, 480, false, true, false, {0.0f, 0.0f}, false, true, true},
        {"mesh, wide", 1280, 640, true, false, false, {0.0f, 0.0f}, false, false, false},
        {"idle, tall", 640, 1200, false, true, false, {0.0f, 0.0f}, false, false, false},
    };
    struct Kind {
        const char* title;
        const char* detail;
        bool plain;
    };
    const Kind kinds[] = {
        {"Could not load the file", "the mesh.obj: there is no such file", false},
        {"Changes made in SETTINGS will not be kept", "uv_config.cfg: it is UTF-16 text", true},
        {"No file dialog program was found", "", false},
    };
    for (const NoticeView& v : views) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message() << v.name << ", " << k.title);
            uv_notice_text = k.title;
            snprintf(uv_notice_detail, UV_NOTICE_DETAIL_SIZE, "%s", k.detail);
            uv_notice_plain = k.plain;
            std::string name = std::string("uv_notice_") + v.name + (k.plain ? "_grey" : "_red") +
                               (k.detail[0] == 0 ? "_title" : "") + ".png";
            for (char& c : name)
                c = c == ' ' || c == ',' ? '_' : c;
            readable(v, name);
        }
    }
}

// A line wider than the window is cut where a character begins, with "..."
// after it, at the longest start that fits with its margins; the notice's
// detail and the log keep the whole text.
TEST_F(Notice, TooLongLineIsCutWithDots)
{
    const float a = 480.0f / 640.0f;
    const float limit = 2.0f - 2.0f * 0.028f;
    auto width = [](const std::string& text, float size) {
        uint32_t position = 0xFFFFFFFF;
        return wenlow_text_line_length(nullptr, size, 0.2f, 0.0f, text.c_str(), &position,
                                       10000000.0f);
    };
    std::string euros;
    for (int i = 0; i < 120; i++)
        euros += "\xE2\x82\xAC"; // three bytes each
    std::string long_title = "Could not load the file";
    while (width(long_title, 0.028f) <= limit)
        long_title += " again";
    struct Case {
        const char* name;
        std::string title;
        std::string detail;
    };
    const Case cases[] = {
        {"fits", "Could not save the file", "mesh.obj: there is no such file"},
        {"detail of three-byte characters", "Could not save the file", euros},
        {"long title", long_title, "mesh.obj"},
        {"detail of one wide letter", "Could not save the file", std::string(400, 'W')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uv_notice_text = c.title.c_str();
        snprintf(uv_notice_detail, UV_NOTICE_DETAIL_SIZE, "%s", c.detail.c_str());
        const UVNoticeLayout layout = uv_notice_layout(a);
        ASSERT_EQ(layout.line_count, 2u);
        EXPECT_STREQ(uv_notice_detail, c.detail.c_str()) << "the detail itself is left whole";
        const std::string full[2] = {c.title, c.detail};
        for (uint32_t k = 0; k < 2; k++) {
            const UVNoticeLine& line = layout.lines[k];
            const std::string drawn = line.text;
            EXPECT_LE(width(drawn, line.size), limit);
            EXPECT_NEAR(line.width, width(drawn, line.size), 1e-6f);
            if (width(full[k], line.size) <= limit) {
                EXPECT_EQ(drawn, full[k]);
                continue;
            }
            ASSERT_GE(drawn.size(), 3u);
            ASSERT_EQ(drawn.substr(drawn.size() - 3), "...");
            const std::string start = drawn.substr(0, drawn.size() - 3);
            ASSERT_EQ(full[k].compare(0, start.size(), start), 0) << "a start of the text";
            ASSERT_LT(start.size(), full[k].size());
            EXPECT_NE(uint8_t(full[k][start.size()]) & 0xC0, 0x80)
                << "cut where a character begins";
            // One character more would not fit.
            size_t next = start.size() + 1;
            while (next < full[k].size() && (uint8_t(full[k][next]) & 0xC0) == 0x80)
                next++;
            EXPECT_GT(width(full[k].substr(0, next) + "...", line.size), limit);
        }
        EXPECT_GE(layout.box[0], -1.0f);
        EXPECT_LE(layout.box[2], 1.0f);
    }

    // A load that fails with a long name: the log names the whole path, the
    // screen cuts the line to the window, 640 pixels wide.
    std::string path = "/nonexistent folder/";
    for (int i = 0; i < 6; i++)
        path += "a mesh with a long name, ";
    path += "the end.obj";
    testing::internal::CaptureStdout();
    uv_job_load_failed(path.c_str(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(path), std::string::npos) << log;
    const UVNoticeLayout layout = uv_notice_layout(a);
    ASSERT_EQ(layout.line_count, 2u);
    const std::string drawn = layout.lines[1].text;
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "...");
    EXPECT_LT(drawn.size(), strlen(uv_notice_detail));
    const NoticeView v = {"cut", 640, 480, false, true, false, {0.0f, 0.0f}, false, false, true};
    readable(v, "uv_notice_cut.png");
}

// The version in the top right corner reads the same in every view of a
// result and at idle: the timer's digits move up, and the view's tilt
// towards a pointer low in the window brings them across the corner, but
// the version stands on a plate of the background's grey that they never
// cross.
TEST_F(Notice, VersionStandsClearOfTheTimer)
{
    const int width = 500;
    const int height = 600;
    const float a = float(height) / float(width);
    WTestTarget target(width, height);
    ASSERT_TRUE(target.ok);
    const UVNoticeLine version = uv_version_line(a);
    const float s = version.size;
    const PixelBox box = {target.column(version.x - s), target.row(version.y - 0.5f * s - s),
                          target.column(version.x + version.width + s) + 1,
                          target.row(version.y + 1.5f * s + s) + 1};
    ASSERT_LE(box.x1, width);
    ASSERT_LE(box.y1, height);
    const NoticeView facing = {"layout facing the user", width, height, true, true, false,
                               {0.0f, 0.0f}, false, false, false};
    const std::vector<uint8_t> reference = picture(target, facing);
    uint32_t letters = 0;
    for (int y = box.y0; y < box.y1; y++)
        for (int x = box.x0; x < box.x1; x++)
            letters += target.pixel(reference, x, y)[0] < 180 ? 1 : 0;
    EXPECT_GT(letters, 20u);
    const NoticeView views[] = {
        {"layout, pointer low", width, height, true, true, false, {0.0f, -0.8f}, false, false,
         false},
        {"mesh, pointer low", width, height, true, false, false, {0.0f, -1.2f}, false, false,
         false},
        {"mesh, pointer low right", width, height, true, false, false, {1.0f, -1.2f}, false,
         false, false},
        {"layout panned", width, height, true, true, false, {0.3f, -1.0f}, true, false, false},
        {"idle, pointer low", width, height, false, false, false, {0.5f, -1.2f}, false, false,
         false},
    };
    for (const NoticeView& v : views) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> shown = picture(target, v);
        std::string name = std::string("uv_version_") + v.name + ".png";
        for (char& c : name)
            c = c == ' ' || c == ',' ? '_' : c;
        w_test_png_write(name, shown, width, height);
        uint32_t changed = 0;
        for (int y = box.y0 + 1; y < box.y1 - 1; y++)
            for (int x = box.x0 + 1; x < box.x1 - 1; x++)
                changed += memcmp(target.pixel(shown, x, y), target.pixel(reference, x, y), 3)
                                   != 0
                               ? 1
                               : 0;
        EXPECT_EQ(changed, 0u) << "pixels of the version's box differ from the view facing";
    }
}

} // namespace
