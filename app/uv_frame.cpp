// The program's action function: the main loop runs it three times a frame
// (event, draw, main pass) and it does, immediate-mode, everything the user
// sees: the fades between the UV layout and the 3D mesh, the orbit camera,
// the paths chosen in the file dialogs (load, save), the menu, the settings
// popup, and in the draw pass the whole picture (background, mesh or layout,
// idle logo, stage messages, the timer, the frame of corner marks with one
// circle per recent stage, the version text) and, last, over all of it and
// the menu and the popup, a notice on a plate of the background's grey.
//
// What holds: the draw pass leaves Dravel's default matrix stack current
// (it draws through a stack of its own); the job lock is held only around
// reading and writing what the compute thread shares, in the order job lock,
// requester lock, allocator lock; a save that fails is reported in the log
// and on screen, and so is a dialog that cannot open for want of a program
// or because none could be started; a notice's plate shows only while the
// notice does and covers only the box of its lines, which fits the window.
// Every save is logged with the mesh file its result came from: a save
// made while a newer load computes writes the result before it (the one
// still current), and the screen says so. A click on the menu counts for
// the entry the last picture showed under the pointer, even when SAVE came
// into the list since.
#include "app/uv_app.h"

#include "base/c_base.h"
#include "ui/w_toolkit.h"

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

bool uv_show_layout = true;
float uv_pan_fade = 0.0f;
float uv_pointer_smooth[2] = {0.0f, 0.0f};
bool uv_computing_seen = false;
bool uv_settings_shown = false;
const char* uv_notice_text = nullptr;
char uv_notice_detail[UV_NOTICE_DETAIL_SIZE] = {};
float uv_notice_timer = 0.0f;
bool uv_notice_plain = false;
bool uv_notice_held = false;

namespace {

constexpr const char* kVersion = "3.7.3";
// The brand entry's page.
constexpr const char* kBrandUrl = "https://morvane.example/velmark";
constexpr float kNoticeSeconds = 6.0f;
// Stage messages and their circles are drawn while younger than this.
constexpr float kStageShownSeconds = 20.0f;

constexpr uint32_t kLoadId = wenlow_translate_id("LOAD");
constexpr uint32_t kSaveId = wenlow_translate_id("SAVE");
constexpr uint32_t kSettingsId = wenlow_translate_id("SETTINGS");
constexpr uint32_t kBrandId = wenlow_translate_id("VELMARK");
constexpr uint32_t kVersionId = wenlow_translate_id("VERSION");
constexpr uint32_t kMinutesId = wenlow_translate_id("Minutes");
constexpr uint32_t kSecondsId = wenlow_translate_id("Seconds");
constexpr uint32_t kHundredsId = wenlow_translate_id("Hundreds");
constexpr uint32_t kSaveFailedId = wenlow_translate_id("Could not save the file");
constexpr uint32_t kLoadFailedId = wenlow_translate_id("Could not load the file");
constexpr uint32_t kSettingsUnreadId =
    wenlow_translate_id("Changes made in SETTINGS will not be kept");
constexpr uint32_t kTranslationsUnreadId =
    wenlow_translate_id("The translation file is left as it is");
constexpr uint32_t kSavedEarlierId = wenlow_translate_id("Saved the result of the earlier load");
constexpr uint32_t kStillComputingId =
    wenlow_translate_id("the newer load is still being unwrapped");
constexpr uint32_t kNoDialogId = wenlow_translate_id("No file dialog program was found");
constexpr uint32_t kNoDialogDetailId = wenlow_translate_id("Install zenity or kdialog");
constexpr uint32_t kDialogFailedId = wenlow_translate_id("The file dialog could not be started");
// A file's name on screen is cut to this many bytes.
constexpr size_t kNoticeNameBytes = 64;
// The notice's title and detail: letter sizes, and their baselines below
// the window's top edge (y = a).
constexpr float kNoticeSizes[2] = {0.028f, 0.021f};
constexpr float kNoticeDrops[2] = {0.2f, 0.245f};
constexpr float kNoticeSpacing = 0.2f;
// A line's letters reach from half its size below the baseline (the
// descenders) to one and a half above it (capitals and their accents; a
// lower-case x is one size high): a line of two sizes.
constexpr float kLetterBelow = 0.5f;
constexpr float kLetterAbove = 1.5f;
// Half a title line around the notice's lines.
constexpr float kNoticeMargin = kNoticeSizes[0];
// The background's grey, and the plate's under a notice.
constexpr float kBackgroundGrey = 0.9f;
constexpr uint32_t kTextureRgba8 = 3;

const char* const kExtensions[2] = {"obj", "jyv"};

// The pass's own stacks: the scene S and the layout M (a copy with the
// pointer's pan), kept from the first block of the draw pass to the second,
// and the stack that was current before the pass (Dravel's default).
DravelMatrixStack scene_stack;
DravelMatrixStack layout_stack;
DravelMatrixStack* stack_before = nullptr;

// The toolkit's integer hash: a value in [0, 2^31).
uint32_t hash(uint32_t n)
{
    uint32_t m = n ^ (n << 13);
    return (m * (m * m * 15731u + 789221u) + 0xD208DD0Du) & 0x7FFFFFFFu;
}

float hash_unit(uint32_t n)
{
    return float(hash(n)) * (1.0f / 1073741824.0f);
}

// The identity of a stage's text: its bytes, so that a stage keeps one
// colour from run to run whatever address the text has.
uint32_t text_key(const char* text)
{
    uint32_t k = 2166136261u;
    for (const char* c = text; *c != 0; c++)
        k = (k ^ uint8_t(*c)) * 16777619u;
    return k;
}

float clamp01(double v)
{
    return float(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
}

// A press of the entry's button in this frame, by any user.
bool pressed(KestrunEntry entry)
{
    return kestrun_button_get(KESTRUN_NONE, kestrun_button_code(entry));
}

float aspect()
{
    int width = 0;
    int height = 0;
    kestrun_screen_mode_get(&width, &height, nullptr);
    return width > 0 ? float(height) / float(width) : 1.0f;
}

// Main pass: the fades, the pointer's smoothed position, the camera, the
// compute timer and the stage messages' timers.
void main_pass(KestrunInputState* input, bool seen, bool has_job)
{
    double dt = input->delta_time;
    uv_layout_fade = clamp01(uv_layout_fade + (uv_show_layout ? dt : -dt) * 0.5);
    bool panning = input->pointer_count > 0 && input->pointers[0].button[1] && uv_show_layout &&
                   has_job;
    uv_pan_fade = clamp01(uv_pan_fade + (panning ? dt : -dt) * 4.0);
    uv_content_fade = clamp01(uv_content_fade + (seen || has_job ? dt : -dt));
    if (input->pointer_count > 0) {
        for (int k = 0; k < 2; k++) {
            double p = k == 0 ? input->pointers[0].x : input->pointers[0].y;
            uv_pointer_smooth[k] = uv_pointer_follow(uv_pointer_smooth[k], p, dt);
        }
    }
    wenlow_view_update(nullptr, float(dt));
    // A notice held from start-up runs out from the user's first press on.
    if (input->pointer_count > 0 && input->pointers[0].button[0])
        uv_notice_held = false;
    if (!uv_notice_held)
        uv_notice_timer = uv_notice_timer > 0.0f ? uv_notice_timer - float(dt) : 0.0f;
    o_mutex_lock(&uv_job_lock);
    if (!seen) {
        if (has_job)
            uv_result_appear = float(std::fmin(double(uv_result_appear) + dt * 0.7, 1.0));
    } else {
        uv_compute_timer += dt;
        uv_result_appear = float(std::fmax(double(uv_result_appear) - dt, 0.0));
    }
    // A new message rises fast for 0.6 s, then slowly; each newer one
    // pushes the older ones on while they are younger than 2 s.
    for (uint32_t i = 0; i < UV_STAGE_MESSAGE_COUNT; i++) {
        double t = uv_stage_messages[i].timer;
        double step = t < 0.6 ? dt * 0.8 : dt * 0.1;
        if (t < 2.0) {
            for (uint32_t j = 0; j < UV_STAGE_MESSAGE_COUNT; j++) {
                if (j != i && uv_stage_messages[j].timer < t)
                    step += dt * 0.2;
            }
        }
        uv_stage_messages[i].timer = float(t + step);
    }
    o_mutex_unlock(&uv_job_lock);
    usleep(10000);
}

// Event pass: a click on empty space without movement, or Space, turns the
// view over; camera navigation may take the whole pass (true).
bool event_pass(KestrunInputState* input)
{
    if (input->pointer_count > 0) {
        wenlow_element_update_pointers(input);
        bool toggle = pressed(KestrunEntry::space);
        uint32_t count = input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                                    : KESTRUN_POINTER_MAX;
        for (uint32_t i = 0; i < count && !toggle; i++) {
            const KestrunPointer& p = input->pointers[i];
            float dx = p.x - p.click_x[0];
            float dy = p.y - p.click_y[0];
            toggle = wenlow_pointer_states[i].hover == nullptr && !p.button[0] &&
                     p.last_button[0] && dx * dx + dy * dy < 0.0001f;
        }
        if (toggle)
            uv_show_layout = !uv_show_layout;
    } else if (pressed(KestrunEntry::space)) {
        uv_show_layout = !uv_show_layout;
    }
    return wenlow_view_modifier_navigate(input) || wenlow_view_mouse_navigate(input) ||
           wenlow_view_touch_navigate(input);
}

// First block of the draw pass: the scene stack S, seen from the vantage,
// and the layout stack M that follows the pointer while it pans.
void scene_begin(KestrunInputState* input)
{
    int width = 0;
    int height = 0;
    kestrun_screen_mode_get(&width, &height, nullptr);
    float a = aspect();
    glClearColor(0, 0, 0, 0);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glViewport(0, 0, width, height);
    DravelMatrixStack* s = &scene_stack;
    d_matrix_reset(s);
    float v[3] = {0.0f, 0.0f, 1.0f};
    kestrun_view_vantage(v);
    d_matrix_frustum(s, (-1.0f - v[0]) * 0.001f, (1.0f - v[0]) * 0.001f, (-a - v[1]) * 0.001f,
                     (a - v[1]) * 0.001f, v[2] * 0.001f, 20.0f);
    d_current_matrix_stack = s;
    d_matrix_translate(s, 0.0f, 0.0f, -1.0f);
    d_matrix_push(s);
    float lean = 1.0f - uv_pan_fade;
    d_matrix_rotate(s, lean * (-20.0f * uv_pointer_smooth[1]) * 0.7f, 1, 0, 0);
    d_matrix_rotate(s, lean * (30.0f * uv_pointer_smooth[0]) * 0.7f, 0, 1, 0);
    float scale = a > 1.0f ? 3.0f : 3.0f * a;
    d_matrix_scale(s, scale, scale, scale);
    layout_stack = *s;
    float px = input->pointer_count > 0 ? input->pointers[0].x : 0.0f;
    float py = input->pointer_count > 0 ? input->pointers[0].y : 0.0f;
    d_matrix_translate(&layout_stack, -px / 6.0f * uv_pan_fade, -py / 6.0f * uv_pan_fade, 0.0f);
    c_matrix_multiply4f(layout_stack.mvp, layout_stack.projection,
                        layout_stack.model_view[layout_stack.depth]);
    layout_stack.mvp_valid = 1;
    d_matrix_pop(s);
}

void depth_clear()
{
    glClearColor(0, 0, 0, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

float text_width(const char* text, float size, float spacing)
{
    uint32_t position = 0xFFFFFFFF;
    return wenlow_text_line_length(nullptr, size, spacing, 0.0f, text, &position, 10000000.0f);
}

void stage_messages_draw()
{
    for (uint32_t i = 0; i < UV_STAGE_MESSAGE_COUNT; i++) {
        const UVStageMessage& m = uv_stage_messages[i];
        UVStageLook look = uv_stage_message_look(m.timer, i);
        if (!look.shown || m.text == nullptr || m.text[0] == 0)
            continue;
        d_matrix_push(nullptr);
        d_matrix_translate(nullptr, look.offset[0], look.offset[1], look.offset[2]);
        // Measured at half the drawn size: -w centres the text.
        float w = text_width(m.text, 0.042f, look.spacing);
        wenlow_text_line_draw_default(-w, 0.0f, 0.084f, look.spacing, m.text, look.grey,
                                      look.grey, look.grey, look.alpha, 0xFFFFFFFF);
        d_matrix_pop(nullptr);
    }
}

void timer_draw(float t)
{
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, 0.0f, 0.8f * uv_result_appear, 0.2f);
    d_matrix_translate(nullptr, 0.0f, 0.0f, -0.1f);
    UVTimerText digits = uv_timer_text(t);
    const char* numbers[3] = {digits.minutes, digits.seconds, digits.hundredths};
    const float offsets[3] = {-0.5f, 0.0f, 0.5f};
    for (int k = 0; k < 3; k++) {
        float w = text_width(numbers[k], 0.084f, 0.2f);
        wenlow_text_line_draw_default(offsets[k] - w, -0.042f, 0.168f, 0.2f, numbers[k], 0.2f,
                                      0.2f, 0.2f, 1.0f, 0xFFFFFFFF);
    }
    const char* labels[3] = {wenlow_translate("Minutes", kMinutesId),
                             wenlow_translate("Seconds", kSecondsId),
                             wenlow_translate("Hundreds", kHundredsId)};
    const float label_x[3] = {-0.68f, -0.18f, 0.32f};
    for (int k = 0; k < 3; k++)
        wenlow_text_line_draw_default(label_x[k], -0.07f, 0.014f, 0.2f, labels[k], 0.2f, 0.2f,
                                      0.2f, 1.0f, 0xFFFFFFFF);
    d_matrix_translate(nullptr, 0.0f, 0.0f, 0.05f);
    wenlow_text_line_draw_default(0.24f, -0.007f, 0.168f, 0.2f, ":", 1.0f, 0.8f, 0.2f, 1.0f,
                                  0xFFFFFFFF);
    wenlow_text_line_draw_default(-0.26f, -0.007f, 0.168f, 0.2f, ":", 1.0f, 0.8f, 0.2f, 1.0f,
                                  0xFFFFFFFF);
    d_matrix_pop(nullptr);
}

// The corner marks of the square of half-size 2/3, and one circle per
// recent stage message that recedes with it.
void frame_draw()
{
    WenlowLines* lines = wenlow_lines_create();
    const float t = 2.0f / 3.0f;
    const float marks[8][4] = {{t, 0.7f, t, 0.8f},     {0.7f, t, 0.8f, t},
                               {t, -0.7f, t, -0.8f},   {0.7f, -t, 0.8f, -t},
                               {-t, 0.7f, -t, 0.8f},   {-0.7f, t, -0.8f, t},
                               {-t, -0.7f, -t, -0.8f}, {-0.7f, -t, -0.8f, -t}};
    for (const auto& m : marks)
        wenlow_lines_line_add(lines, m[0], m[1], 0.1f, m[2], m[3], 0.1f, 0, 0, 0, 1, 0, 0, 0, 1);
    o_mutex_lock(&uv_job_lock);
    for (uint32_t i = 0; i < UV_STAGE_MESSAGE_COUNT; i++) {
        const UVStageMessage& m = uv_stage_messages[i];
        if (!uv_stage_message_shown(m.timer) || m.text == nullptr || m.text[0] == 0)
            continue;
        uint32_t k = text_key(m.text);
        float r = 0.5f * hash_unit(k);
        float g = 0.5f * hash_unit(k + 1) + 0.2f;
        float b = 0.5f * hash_unit(k + 2);
        wenlow_lines_circle_add(lines, 0, 0, 0.5f - 0.6f * m.timer, 0, 1, 0, 0, 0, 1, 0.7f, 0,
                                1, 0.27f * float(i), 2, r, g, b, 1, r, g, b, 1);
    }
    o_mutex_unlock(&uv_job_lock);
    wenlow_lines_distance_set(1.0f);
    wenlow_lines_scroll_speed = 0.06f;
    wenlow_lines_streak_speed = 2.0f;
    wenlow_lines_streak_offset = 0.0f;
    wenlow_lines_appear = 1.0f;
    wenlow_lines_color_space_multiplier = 1.0f;
    wenlow_lines_draw(lines, 1, 1, 1, 1);
    wenlow_lines_free(lines);
}

// The 1 x 1 white texture plates are drawn with; made at the first plate.
uint32_t plate_texture = 0;

// A plate of the background's grey over box (left, bottom, right, top), at
// alpha, over everything drawn so far: what comes next stands on it.
void plate_draw(const float* box, float alpha)
{
    if (plate_texture == 0) {
        const uint8_t white[4] = {255, 255, 255, 255};
        plate_texture = d_texture_allocate(kTextureRgba8, 1, 1, false, false, white);
    }
    const float g = kBackgroundGrey * alpha;
    depth_clear();
    d_primitive_image(box[0], box[1], 0.0f, box[2] - box[0], box[3] - box[1], 0.0f, 0.0f, 1.0f,
                      1.0f, plate_texture, g, g, g, alpha);
    depth_clear();
}

// The box of a line of text (left, bottom, right, top): its measured width
// across, its letters from half its size below the baseline to one and a
// half above, with margin around.
void line_box(const UVNoticeLine& line, float margin, float* box)
{
    box[0] = line.x - margin;
    box[1] = line.y - kLetterBelow * line.size - margin;
    box[2] = line.x + line.width + margin;
    box[3] = line.y + kLetterAbove * line.size + margin;
}

// Second block of the draw pass: everything in its order.
void scene_draw(KestrunInputState* input)
{
    float a = aspect();
    wenlow_lines_draw(nullptr, 1, 1, 1, 1);
    o_mutex_lock(&uv_job_lock);
    float t = float(uv_compute_timer);
    o_mutex_unlock(&uv_job_lock);
    depth_clear();
    WenlowBackground* background = wenlow_background_create();
    const float g = kBackgroundGrey;
    wenlow_background_triangle_add(background, 2, 8, -1, -2, 8, -1, -2, -8, -1, g, g, g, 1);
    wenlow_background_triangle_add(background, 2, 8, -1, -2, -8, -1, 2, -8, -1, g, g, g, 1);
    wenlow_background_draw(input, background, 1.0f);
    wenlow_background_free(background);
    d_matrix_push(nullptr);
    d_matrix_translate(nullptr, 0.0f, 0.0f, 1.0f);
    float view[16];
    memcpy(view, wenlow_view_camera.view_matrix, sizeof(view));
    float top[16];
    DravelMatrixStack* s = d_current_matrix_stack;
    c_matrix_multiply4f(top, s->model_view[s->depth], view);
    memcpy(s->model_view[s->depth], top, sizeof(top));
    s->mvp_valid = 0;
    uv_draw_mesh(layout_stack.mvp, float(input->minute_time * 30.0));
    d_matrix_pop(nullptr);
    depth_clear();
    // A highlight point where pointer 0 presses.
    if (input->pointer_count > 0 && input->pointers[0].button[0] &&
        !input->pointers[0].last_button[0]) {
        uint32_t f = input->frame_number;
        wenlow_background_highlight_start(2.0f * input->pointers[0].x, 2.0f * input->pointers[0].y,
                                          0.65f + 0.15f * hash_unit(f),
                                          0.6f + 0.125f * hash_unit(f + 1),
                                          0.65f + 0.075f * hash_unit(f + 2), 1.0f, nullptr, 0);
    }
    d_matrix_push(nullptr);
    float grow = 1.0f + uv_pan_fade;
    d_matrix_scale(nullptr, grow, grow, grow);
    d_matrix_rotate(nullptr, -20.0f * uv_pointer_smooth[1], 1, 0, 0);
    d_matrix_rotate(nullptr, 30.0f * uv_pointer_smooth[0], 0, 1, 0);
    d_matrix_push(nullptr);
    if (uv_content_fade < 0.9f) {
        float turn = float(36.0 * input->minute_time);
        uv_intro_draw(0.0f, 0.0f, 1.1f * uv_content_fade * uv_content_fade, std::sin(turn),
                      turn);
    }
    d_matrix_pop(nullptr);
    if (uv_result_appear < 0.99f) {
        o_mutex_lock(&uv_job_lock);
        stage_messages_draw();
        o_mutex_unlock(&uv_job_lock);
    }
    timer_draw(t);
    frame_draw();
    d_matrix_pop(nullptr);
    // The version in the top right corner. While the timer's digits are
    // lifted (at idle and with a result) the tilt can bring them across it:
    // it then stands on a plate, which fades with them.
    const UVNoticeLine version = uv_version_line(a);
    float box[4];
    line_box(version, version.size, box);
    plate_draw(box, std::clamp(uv_result_appear, 0.0f, 1.0f));
    wenlow_text_line_draw_default(version.x, version.y, version.size, kNoticeSpacing,
                                  version.text, 0.1f, 0.1f, 0.1f, 0.5f, 0xFFFFFFFF);
}

// The line as drawn within limit: the whole text when it fits, else the
// longest start of it that fits with "..." after it, cut where a character
// begins. out_size is at least 4.
void notice_line_fit(const char* text, float size, float limit, char* out, size_t out_size)
{
    size_t length = strlen(text);
    if (length < out_size && text_width(text, size, kNoticeSpacing) <= limit) {
        memcpy(out, text, length + 1);
        return;
    }
    // From the character nearest the limit back until the dots fit too.
    uint32_t reached = 0xFFFFFFFF;
    wenlow_text_line_length(nullptr, size, kNoticeSpacing, 0.0f, text, &reached, limit);
    size_t cut = reached < length ? reached : length;
    cut = cut + 4 <= out_size ? cut : out_size - 4;
    for (;;) {
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
            cut--;
        memcpy(out, text, cut);
        memcpy(out + cut, "...", 4);
        if (cut == 0 || text_width(out, size, kNoticeSpacing) <= limit)
            return;
        cut--;
    }
}

// Last of the draw pass, a notice the user must see (a failed save or load,
// a report) for a few seconds: red, or in the text's own dark grey for one
// that reports no failure of the user's action. It stands on a plate of the
// background's grey over everything else (the timer's digits, the logo, a
// result however it is turned, the settings popup), which fades with it.
void notice_draw()
{
    if (uv_notice_timer <= 0.0f || uv_notice_text == nullptr)
        return;
    const UVNoticeLayout layout = uv_notice_layout(aspect());
    float alpha = uv_notice_timer < 1.0f ? uv_notice_timer : 1.0f;
    plate_draw(layout.box, alpha);
    const float red[3] = {0.8f, 0.1f, 0.1f};
    const float grey[3] = {0.2f, 0.2f, 0.2f};
    const float* colour = uv_notice_plain ? grey : red;
    for (uint32_t k = 0; k < layout.line_count; k++) {
        const UVNoticeLine& line = layout.lines[k];
        wenlow_text_line_draw_default(line.x, line.y, line.size, kNoticeSpacing, line.text,
                                      colour[0] * alpha, colour[1] * alpha, colour[2] * alpha,
                                      alpha, 0xFFFFFFFF);
    }
}

void notice_show(const char* title, const char* detail, bool plain = false)
{
    uv_notice_text = title;
    snprintf(uv_notice_detail, sizeof uv_notice_detail, "%s", detail);
    uv_notice_timer = kNoticeSeconds;
    uv_notice_plain = plain;
    uv_notice_held = false;
}

const char* translated(const char* text)
{
    return wenlow_translate(text, wenlow_translate_id(text));
}

// The last part of the path as the notice shows it: control bytes (a line
// break would start a line of its own) become '?', and a long name is cut
// where a character begins, with "..." after it.
void notice_name(const char* path, char* out, size_t size)
{
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr && slash[1] != 0 ? slash + 1 : path;
    size_t length = strlen(name);
    bool cut = length > kNoticeNameBytes && size > kNoticeNameBytes + 3;
    if (cut) {
        length = kNoticeNameBytes;
        while (length > 0 && (uint8_t(name[length]) & 0xC0) == 0x80)
            length--;
    }
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < size; i++)
        out[n++] = uint8_t(name[i]) < 32 || name[i] == 127 ? '?' : name[i];
    if (cut)
        for (int k = 0; k < 3 && n + 1 < size; k++)
            out[n++] = '.';
    out[n] = 0;
}

// Saving and loading, under the job lock.
void files_take()
{
    o_mutex_lock(&uv_job_lock);
    if (uv_current_job != nullptr) {
        char* path = kestrun_requester_save_get(0);
        if (path != nullptr) {
            uv_job_save(uv_current_job, path);
            c_mem_free(path, __FILE__, __LINE__);
        }
    }
    if (kestrun_requester_missing_get(0))
        notice_show(wenlow_translate("No file dialog program was found", kNoDialogId),
                    wenlow_translate("Install zenity or kdialog", kNoDialogDetailId));
    if (char* failure = kestrun_requester_failure_get(0)) {
        // "<program>: <cause>", the cause through the translation table.
        char detail[UV_NOTICE_DETAIL_SIZE];
        const char* cause = strstr(failure, ": ");
        if (cause != nullptr)
            snprintf(detail, sizeof detail, "%.*s: %s", int(cause - failure), failure,
                     translated(cause + 2));
        else
            snprintf(detail, sizeof detail, "%s", failure);
        notice_show(wenlow_translate("The file dialog could not be started", kDialogFailedId),
                    detail);
        c_mem_free(failure, __FILE__, __LINE__);
    }
    uv_computing_seen = uv_computing;
    if (!uv_computing) {
        char* path = kestrun_requester_load_get(0);
        if (path != nullptr) {
            uv_job_start(path);
            c_mem_free(path, __FILE__, __LINE__);
        }
    }
    o_mutex_unlock(&uv_job_lock);
}

// Whether the last draw pass listed SAVE. The event pass finds the entry
// under a pointer among the hit quads that pass laid out, so it reads the
// entry's index against that same list: a result that comes in between
// (SAVE now listed, the later entries one place on) must not turn a click
// on SETTINGS into SAVE, or one on VELMARK into SETTINGS.
bool save_drawn = false;

void menu(KestrunInputState* input, bool has_job)
{
    if (input->mode == KestrunInputMode::draw)
        save_drawn = has_job;
    else if (input->mode == KestrunInputMode::event)
        has_job = save_drawn;
    const char* load = wenlow_translate("LOAD", kLoadId);
    const char* entries[4];
    uint32_t count = 0;
    entries[count++] = load;
    if (has_job)
        entries[count++] = wenlow_translate("SAVE", kSaveId);
    entries[count++] = wenlow_translate("SETTINGS", kSettingsId);
    entries[count++] = wenlow_translate("VELMARK", kBrandId);
    int32_t r = wenlow_text_button_list(input, load, -0.888f, 0.084f - aspect(), 1.776f, 0.028f,
                                        0.4f, 0.056f, entries, count, 0.2f, 0.2f, 0.2f, 1.0f,
                                        1.0f, 0.8f, 0.2f, 1.0f);
    int32_t s = has_job ? 1 : 0;
    if (r == 0 || (input->mode == KestrunInputMode::event && pressed(KestrunEntry::l)))
        kestrun_requester_load(const_cast<const char**>(kExtensions), 2, 0);
    if (s == 1 && r == 1)
        kestrun_requester_save(const_cast<const char**>(kExtensions), 2, 0);
    if (r == s + 1)
        uv_settings_shown = !uv_settings_shown;
    if (!uv_settings_popup(input))
        uv_settings_shown = false;
    if (r == s + 2)
        kestrun_url_launch(kBrandUrl);
}

} // namespace

UVTimerText uv_timer_text(float t)
{
    // Whole seconds and hundredths only where they fit 32 bits; beyond
    // 4e7 s a float holds no fraction, so the hundredths are 0 there.
    uint32_t whole = t > 0.0f && t < 4.0e9f ? uint32_t(t) : 0;
    uint32_t hundredths = t > 0.0f && t < 4.0e7f ? uint32_t(t * 100.0f) % 100 : 0;
    UVTimerText out;
    snprintf(out.minutes, sizeof(out.minutes), "%.02u", (whole / 60) % 100);
    snprintf(out.seconds, sizeof(out.seconds), "%.02u", whole % 60);
    snprintf(out.hundredths, sizeof(out.hundredths), "%.02u", hundredths);
    return out;
}

float uv_pointer_follow(float smooth, double p, double dt)
{
    double follow = dt < 1.0 ? dt : 1.0;
    return float(p * follow + smooth * (1.0 - follow));
}

bool uv_stage_message_shown(float timer)
{
    return timer < kStageShownSeconds;
}

UVStageLook uv_stage_message_look(float timer, uint32_t slot)
{
    UVStageLook look = {};
    look.shown = uv_stage_message_shown(timer);
    if (!look.shown)
        return look;
    float p = timer / 0.4f;
    if (p < 1.0f) {
        // Swells in towards the viewer.
        look.offset[2] = (p * p + p) * 0.25f - 0.1f;
        look.spacing = 0.2f;
        look.grey = 0.2f * p;
        look.alpha = p;
    } else {
        // Recedes into the depth while its letters spread and it dims,
        // drifting up or down by a factor of the slot's own.
        float q = 1.0f - p;
        look.offset[1] = (hash_unit(slot) - 1.0f) * q * q * 0.03f;
        look.offset[2] = 0.4f - (p - 1.0f) * 0.4f;
        look.spacing = 0.2f * p;
        look.grey = 0.2f / p;
        look.alpha = 1.0f / p;
    }
    return look;
}

bool uv_job_save(const UVJob* job, const char* path)
{
    // The format follows the loaded file, never the name chosen: a mesh
    // read as .obj text can only be written back as .obj text.
    const char* cause = "there is no result to save";
    bool ok = job != nullptr && path != nullptr &&
              (job->mesh.jyv != nullptr ? uv_jyv_save(&job->mesh, path, job->result.uv, &cause)
                                        : uv_obj_save(&job->mesh, path, job->result.uv, &cause));
    if (!ok) {
        printf("UV Error: could not save %s: %s\n", path != nullptr ? path : "(no path)", cause);
        notice_show(wenlow_translate("Could not save the file", kSaveFailedId), "");
        return false;
    }
    printf("Morvane2: saved the result of %s as %s\n", job->path, path);
    // The current job is the one before the load that computes, be it
    // another file or the same one with other settings.
    if (uv_computing) {
        char name[kNoticeNameBytes + 4];
        notice_name(job->path, name, sizeof name);
        char detail[UV_NOTICE_DETAIL_SIZE];
        snprintf(detail, sizeof detail, "%s: %s", name,
                 wenlow_translate("the newer load is still being unwrapped", kStillComputingId));
        notice_show(wenlow_translate("Saved the result of the earlier load", kSavedEarlierId),
                    detail, true);
    }
    return true;
}

void uv_files_unread_notice(CLoadFailure settings_found, CLoadFailure translations_found)
{
    const bool settings = uv_file_kept(settings_found);
    const bool translations = uv_file_kept(translations_found);
    if (!settings && !translations)
        return;
    // Both files for the same cause share it, so that the line fits.
    char detail[UV_NOTICE_DETAIL_SIZE];
    if (settings && translations && settings_found == translations_found)
        snprintf(detail, sizeof detail, "uv_config.cfg, uv_translation_file.txt: %s",
                 translated(c_load_failure_text(settings_found)));
    else if (settings && translations)
        snprintf(detail, sizeof detail, "uv_config.cfg: %s; uv_translation_file.txt: %s",
                 translated(c_load_failure_text(settings_found)),
                 translated(c_load_failure_text(translations_found)));
    else
        snprintf(detail, sizeof detail, "%s: %s",
                 settings ? "uv_config.cfg" : "uv_translation_file.txt",
                 translated(c_load_failure_text(settings ? settings_found : translations_found)));
    const char* title =
        settings ? wenlow_translate("Changes made in SETTINGS will not be kept", kSettingsUnreadId)
                 : wenlow_translate("The translation file is left as it is",
                                    kTranslationsUnreadId);
    notice_show(title, detail, true);
    uv_notice_held = true;
}

void uv_job_load_failed(const char* path, const UVLoadReport* report)
{
    if (path == nullptr)
        path = "(no path)";
    char cause[256];
    uv_load_report_describe(report, cause, sizeof cause, nullptr);
    printf("UV Error: could not load %s: %s\n", path, cause);
    char name[kNoticeNameBytes + 4];
    notice_name(path, name, sizeof name);
    uv_load_report_describe(report, cause, sizeof cause, translated);
    char detail[UV_NOTICE_DETAIL_SIZE];
    snprintf(detail, sizeof detail, "%s: %s", name, cause);
    notice_show(wenlow_translate("Could not load the file", kLoadFailedId), detail);
}

UVNoticeLayout uv_notice_layout(float aspect)
{
    UVNoticeLayout layout = {};
    if (uv_notice_text == nullptr)
        return layout;
    // The box, margins included, never wider than the window (x -1 to 1).
    const float limit = 2.0f - 2.0f * kNoticeMargin;
    const char* texts[2] = {uv_notice_text, uv_notice_detail};
    for (uint32_t k = 0; k < 2; k++) {
        if (k > 0 && texts[k][0] == 0)
            break;
        UVNoticeLine& line = layout.lines[layout.line_count++];
        notice_line_fit(texts[k], kNoticeSizes[k], limit, line.text, sizeof line.text);
        line.size = kNoticeSizes[k];
        line.width = text_width(line.text, line.size, kNoticeSpacing);
        line.x = -0.5f * line.width;
        line.y = aspect - kNoticeDrops[k];
        float box[4];
        line_box(line, kNoticeMargin, box);
        if (k == 0)
            memcpy(layout.box, box, sizeof box);
        layout.box[0] = std::min(layout.box[0], box[0]);
        layout.box[1] = std::min(layout.box[1], box[1]);
        layout.box[2] = std::max(layout.box[2], box[2]);
        layout.box[3] = std::max(layout.box[3], box[3]);
    }
    return layout;
}

UVNoticeLine uv_version_line(float aspect)
{
    UVNoticeLine line = {};
    // At most 127 bytes, the translation's share cut first.
    static_assert(sizeof line.text >= 128);
    snprintf(line.text, 128, "%.126s", wenlow_translate("VERSION", kVersionId));
    size_t used = strlen(line.text);
    snprintf(line.text + used, 128 - used, " %s", kVersion);
    line.size = 0.021f;
    line.width = text_width(line.text, line.size, kNoticeSpacing);
    line.x = 1.0f - line.width - 0.028f;
    line.y = aspect - 0.056f;
    return line;
}

void uv_main_frame(KestrunInputState* input, void* user)
{
    (void)user;
    o_mutex_lock(&uv_job_lock);
    bool has_job = uv_current_job != nullptr;
    o_mutex_unlock(&uv_job_lock);
    bool seen = uv_computing_seen;
    switch (input->mode) {
    case KestrunInputMode::main:
        main_pass(input, seen, has_job);
        break;
    case KestrunInputMode::event:
        if (event_pass(input))
            return;
        break;
    case KestrunInputMode::draw:
        stack_before = d_current_matrix_stack;
        scene_begin(input);
        break;
    }
    files_take();
    if (input->mode == KestrunInputMode::draw)
        scene_draw(input);
    o_mutex_lock(&uv_job_lock);
    has_job = uv_current_job != nullptr;
    o_mutex_unlock(&uv_job_lock);
    menu(input, has_job);
    wenlow_element_frame_update(input);
    if (input->mode == KestrunInputMode::draw) {
        notice_draw();
        d_current_matrix_stack = stack_before;
    }
}
