// The settings panel: a floating panel titled "Settings" with one labelled
// row per entry, the entry's type choosing the row's widget (toggle, push
// button, number and text fields, dials, colour editors, a select menu, OK
// and CANCEL). The rows stack downwards from the panel's top along the
// spine x = 0: labels right-aligned left of it, widgets at and right of it.
//
//        Settings
//   label A  O          row of height h, then a gap of 0.02 with the
//            |          separator line down the spine
//   label B  (====)     a field's capsule
//
// While the panel fades in (s from 0 to 1) the rows' outlines are squeezed
// towards the top by s and a little larger and off the plane by a per-row
// hash, and the labels of the middle rows slide in first.
//
// What holds: the panel keeps nothing between calls (the widgets it calls
// keep their own state, keyed by the entries' addresses and by addresses up
// to nine bytes into an entry); it writes only the entries' values, and a
// change is reported in the event pass by the index of its entry, with
// later rows not handled in that call. Below a fade of 0.0001 (or a fade
// that is not a number) nothing is drawn, registered or handled. A value
// the panel stores is never made NaN or infinite by it; a select row never
// reads beyond its texts; the line set and the background of a draw pass
// are freed before the call returns, and the caller's matrix stack is as
// it was.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <iterator>

namespace {

constexpr float kFadeMin = 0.0001f;
constexpr float kRowGap = 0.02f;
constexpr float kMarginBackground = 0.0605f;
constexpr float kMarginPlain = 0.0305f;
constexpr float kBorder = 0.1f; // the background beyond the labels, widgets and rows
constexpr float kShadowSize = 0.03f;
constexpr float kSpineHalfWidth = 0.02f;
constexpr float kTextSize = 0.007f;
constexpr float kTextSpacing = 0.2f;
constexpr float kTextDrop = 0.00525f; // a text's baseline below its row's middle
constexpr float kLabelGap = 0.014f;
constexpr float kTitleSize = 0.0105f;
constexpr float kTitleSpacing = 1.2f;
constexpr float kFieldLength = 0.1f;
constexpr float kTextFieldLength = 0.2f;
constexpr float kButtonGap = 0.05f; // between the CANCEL and OK capsules
constexpr float kGrow = 0.4f;       // outlines larger by up to this while fading in
constexpr float kLift = 0.7f;       // and off the plane by up to this
constexpr float kInnerCircle = 0.3f;
constexpr float kColourWidgetSize = 0.02f;
constexpr float kColourPopupScale = 0.4f;
constexpr float kColourCapsuleHeight = 0.03f;
constexpr float kColourCapsuleLength = 0.05f;
constexpr float kPi = 3.141592653f;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr float kNoWidthLimit = 10000000.0f;

struct RowSize {
    float height;
    float width;
};
// By type code; every row is followed by a gap of kRowGap.
constexpr RowSize kRowSizes[] = {
    {0.02f, 0.02f},  {0.02f, 0.02f},  {0.03f, 0.115f}, {0.03f, 0.115f}, // 0 - 3
    {0.03f, 0.115f}, {0.03f, 0.115f}, {0.02f, 0.02f},  {0.02f, 0.02f},  // 4 - 7
    {0.02f, 0.02f},  {0.06f, 0.06f},  {0.06f, 0.06f},  {0.02f, 0.02f},  // 8 - 11
    {0.04f, 0.04f},  {0.02f, 0.02f},  {0.04f, 0.04f},  {0.02f, 0.02f},  // 12 - 15
    {0.02f, 0.02f},  {0.03f, 0.215f}, {0.03f, 0.215f}, {0.02f, 0.02f},  // 16 - 19
    {0.09f, 0.14f},  {0.12f, 0.17f},  {0.02f, 0.02f},  {0.02f, 0.02f},  // 20 - 23
    {0.02f, 0.02f},  {0.02f, 0.02f},  {0.02f, 0.02f},  {0.02f, 0.02f},  // 24 - 27
    {0.02f, 0.02f},  {0.02f, 0.02f},  {0.03f, 0.03f},                   // 28 - 30
};
static_assert(std::size(kRowSizes) == WENLOW_SETTING_TYPE_LAST + 1);

// A colour editor: its radial widgets on a circle round the row's middle
// (clockwise from the top), a number field per component to the right, each
// in a small capsule. Offsets are from the row's middle.
struct ColourPlace {
    float x;
    float o;
};
struct ColourEditor {
    uint32_t positions; // wheel, hue, three channels, (alpha dial)
    float radius;
    uint32_t components;
    uint32_t field_id; // the red field's id: the entry's address plus this
    ColourPlace fields[4];
    ColourPlace capsules[4];
};
constexpr ColourEditor kRgbEditor = {5,
                                     0.025f,
                                     3,
                                     5,
                                     {{0.055f, 0.035f}, {0.065f, 0.0f}, {0.055f, -0.035f}},
                                     {{0.06f, 0.05f}, {0.07f, 0.015f}, {0.06f, -0.02f}}};
constexpr ColourEditor kRgbaEditor = {
    6,
    0.035f,
    4,
    6,
    {{0.06f, 0.0525f}, {0.075f, 0.0175f}, {0.075f, -0.0175f}, {0.06f, -0.0525f}},
    {{0.065f, 0.0675f}, {0.08f, 0.0325f}, {0.08f, -0.0025f}, {0.065f, -0.0375f}}};
constexpr uint32_t kAlphaDialId = 5;

const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

// The whole text's width in the default font.
float text_width(const char* text, float size, float spacing)
{
    uint32_t position = kNoLimit;
    return wenlow_text_line_length(nullptr, size, spacing, 0.0f, text_or_empty(text), &position,
                                   kNoWidthLimit);
}

float text_draw(float x, float y, float size, float spacing, const char* text, const float* c)
{
    return wenlow_text_line_draw_default(x, y, size, spacing, text_or_empty(text), c[0], c[1],
                                         c[2], c[3], kNoLimit);
}

uint32_t type_code(const WenlowSettingEntry* entry)
{
    return uint32_t(entry->type);
}

// An id a few bytes into the entry, for the widgets of one row that share
// a table.
const void* id_at(const WenlowSettingEntry* entry, uint32_t bytes)
{
    return reinterpret_cast<const char*>(entry) + bytes;
}

// One call's state, shared by the rows.
struct Panel {
    KestrunInputState* input;
    bool draw;
    bool event;
    float s;        // the smoothed fade
    float color[4]; // text and outlines: black at alpha s
    float active[4];
    WSettingsLayout layout;
    WenlowLines* lines; // the outlines, draw pass only
};

// A row's place: y for labels, fields and dials, ys for the outlines and
// the widgets drawn on them (squeezed towards the top while fading in).
struct Row {
    float y;
    float ys;
    float h;
};

void circle_at(WenlowLines* lines, float cx, float cy, float cz, float radius, float texture_start,
               float texture_length, const float* c)
{
    wenlow_lines_circle_add(lines, cx, cy, cz, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, radius, 0.0f,
                            1.0f, texture_start, texture_length, c[0], c[1], c[2], c[3], c[0],
                            c[1], c[2], c[3]);
}

bool committed(uint32_t answer)
{
    return answer == WENLOW_EDIT_COMMITTED;
}

// The radial widgets and number fields of an RGB or RGBA row. In the event
// pass the first radial widget that is open ends the row with a change, as
// does a field that commits; in the other passes every widget runs.
bool colour_editor(const Panel& p, WenlowSettingEntry* e, const Row& r)
{
    const ColourEditor& k = e->type == WenlowSettingType::rgb ? kRgbEditor : kRgbaEditor;
    KestrunInputState* in = p.input;
    float* col = e->value.color;
    const float cy = r.ys - r.h * 0.5f;
    float px[6], py[6];
    for (uint32_t j = 0; j < k.positions; j++) {
        float theta = 2.0f * kPi * float(j) / float(k.positions);
        px[j] = k.radius * std::sin(theta);
        py[j] = cy + k.radius * std::cos(theta);
    }
    const float size = kColourWidgetSize, scale = kColourPopupScale;
    if (wenlow_widget_color_wheel(in, id_at(e, 0), col, px[0], py[0], size, scale, p.s) &&
        p.event)
        return true;
    if (wenlow_widget_color_hue(in, id_at(e, 1), col, px[1], py[1], size, scale, p.s) &&
        p.event)
        return true;
    for (uint32_t channel = 0; channel < 3; channel++) {
        if (wenlow_widget_color_channel(in, id_at(e, 2 + channel), col, channel, px[2 + channel],
                                        py[2 + channel], size, scale, p.s) &&
            p.event)
            return true;
    }
    if (e->type == WenlowSettingType::rgba) {
        float alpha = col[3];
        if (wenlow_widget_dial(in, id_at(e, kAlphaDialId), &alpha, px[5], py[5], size, 1.0f, p.s,
                               p.color) &&
            p.event) {
            if (std::isfinite(alpha))
                col[3] = alpha;
            return true;
        }
    }
    const float* c = p.color;
    for (uint32_t j = 0; j < k.components; j++) {
        double v = col[j];
        const ColourPlace& f = k.fields[j];
        if (committed(wenlow_text_edit_double(in, id_at(e, k.field_id + j), &v, f.x,
                                              cy + f.o - kTextDrop, kFieldLength, kTextSize, c[0],
                                              c[1], c[2], c[3], c[0], c[1], c[2], c[3]))) {
            // A typed number beyond the float range would become infinite.
            if (std::isfinite(float(v)))
                col[j] = float(v);
            return true;
        }
    }
    return false;
}

// The OK and CANCEL buttons, centred in the two capsules that share the
// panel's width. The answer lasts one call.
bool ok_cancel(const Panel& p, WenlowSettingEntry* e, const Row& r)
{
    const WSettingsLayout& l = p.layout;
    const float q = (l.widget_width + l.label_width - kButtonGap) * 0.5f - r.h;
    const float y = r.y - r.h * 0.5f - kTextDrop;
    const float* c = p.color;
    const float* a = p.active;
    e->value.answer = 0;
    if (wenlow_text_button(p.input, &e->value, r.h * 0.5f - l.label_width + q * 0.5f, y, 0.5f,
                           kTextSize, kTextSpacing, "CANCEL", c[0], c[1], c[2], c[3], a[0], a[1],
                           a[2], a[3])) {
        e->value.answer = 2;
        return true;
    }
    if (wenlow_text_button(p.input, e, l.widget_width - r.h * 0.5f - q * 0.5f, y, 0.5f,
                           kTextSize, kTextSpacing, "OK", c[0], c[1], c[2], c[3], a[0], a[1],
                           a[2], a[3])) {
        e->value.answer = 1;
        return true;
    }
    return false;
}

// The row's widgets, in every pass; true when the row reports a change.
bool row_widgets(const Panel& p, WenlowSettingEntry* e, const Row& r)
{
    KestrunInputState* in = p.input;
    const float* c = p.color;
    const float mid = r.h * 0.5f;
    const float field_y = r.y - mid - kTextDrop;
    switch (e->type) {
    case WenlowSettingType::toggle:
        if (wenlow_widget_button_invisible(in, e, 0.0f, r.ys - mid, r.h, true)) {
            e->value.flag = !e->value.flag;
            return true;
        }
        return false;
    case WenlowSettingType::push_button:
        e->value.flag = wenlow_widget_button_invisible(in, e, 0.0f, r.ys - mid, r.h, true);
        return e->value.flag;
    case WenlowSettingType::int_field:
    case WenlowSettingType::int_field_b:
        return committed(wenlow_text_edit_int(in, e, &e->value.int_value, 0.0f, field_y,
                                              kFieldLength, kTextSize, c[0], c[1], c[2], c[3],
                                              c[0], c[1], c[2], c[3]));
    case WenlowSettingType::uint_field:
        return committed(wenlow_text_edit_uint(in, e, &e->value.uint_value, 0.0f, field_y,
                                               kFieldLength, kTextSize, c[0], c[1], c[2], c[3],
                                               c[0], c[1], c[2], c[3]));
    case WenlowSettingType::double_field:
        return committed(wenlow_text_edit_double(in, e, &e->value.number, 0.0f, field_y,
                                                 kFieldLength, kTextSize, c[0], c[1], c[2], c[3],
                                                 c[0], c[1], c[2], c[3]));
    case WenlowSettingType::dial:
    case WenlowSettingType::dial_free: {
        float copy = float(e->value.number);
        bool open = e->type == WenlowSettingType::dial
                        ? wenlow_widget_dial(in, e, &copy, 0.0f, r.y - mid, r.h, 1.0f, p.s, c)
                        : wenlow_widget_dial_free(in, e, &copy, 0.0f, r.y - mid, r.h, p.s, c);
        if (!open || !p.event)
            return false;
        // A number beyond the float range comes back infinite: keep it.
        if (std::isfinite(copy))
            e->value.number = copy;
        return true;
    }
    case WenlowSettingType::text:
        return committed(wenlow_text_edit_line(in, e, e->value.text, 0.0f, field_y,
                                               kTextFieldLength, kTextSize, e->value.text, c[0],
                                               c[1], c[2], c[3], c[0], c[1], c[2], c[3]));
    case WenlowSettingType::masked_text:
        return committed(wenlow_text_edit_masked(in, e, e->value.text, 0.0f, field_y,
                                                 kTextFieldLength, kTextSize, e->value.text, c[0],
                                                 c[1], c[2], c[3], c[0], c[1], c[2], c[3]));
    case WenlowSettingType::rgb:
    case WenlowSettingType::rgba:
        return colour_editor(p, e, r);
    case WenlowSettingType::select: {
        WenlowSettingSelect& s = e->value.select;
        uint32_t answer = wenlow_widget_select_radial(in, e, &s.selected, s.texts, s.text_count,
                                                      s.item_type, 0.0f, r.ys - mid, r.h);
        // Only an index below the count names a text: any other shows none.
        if (p.draw && s.texts != nullptr && s.selected < s.text_count &&
            s.texts[s.selected] != nullptr)
            text_draw(mid + kTextSize, field_y, kTextSize, kTextSpacing, s.texts[s.selected], c);
        return answer == WENLOW_POPUP_CLOSED;
    }
    case WenlowSettingType::ok_cancel:
        return ok_cancel(p, e, r);
    default:
        return false;
    }
}

// The panel's background square (its hits under the panel's id) with its
// shadow, made and freed within the draw pass.
void background_draw(const Panel& p, const void* id, const float* color)
{
    const WSettingsLayout& l = p.layout;
    WenlowBackground* b = wenlow_background_create();
    const float outline[8] = {l.left, l.bottom, l.left, l.top, l.right, l.top, l.right, l.bottom};
    wenlow_background_shadow_add(b, outline, 4, kShadowSize);
    wenlow_background_square_add(b, id, l.left, l.bottom, 0.0f, l.right - l.left,
                                 l.top - l.bottom, color[0], color[1], color[2], color[3]);
    // One level, as a text takes for its glyphs.
    d_matrix_push(nullptr);
    wenlow_background_draw(p.input, b, p.s);
    d_matrix_pop(nullptr);
    wenlow_background_free(b);
}

// Draw pass, before the rows: line parameters, background, the panel's own
// element along the spine, the title.
void panel_start(Panel& p, const void* id, const float* background)
{
    const WSettingsLayout& l = p.layout;
    for (float& v : wenlow_lines_color_space)
        v = 0.0f;
    wenlow_lines_color_space_multiplier = 1.0f;
    wenlow_lines_appear = p.s;
    wenlow_lines_streak_speed = 0.01f;
    wenlow_lines_streak_offset = 0.0f;
    wenlow_lines_scroll_speed = 0.0f;
    wenlow_lines_distance_set(1.0f);
    if (background != nullptr)
        background_draw(p, id, background);
    const float half = l.height * 0.5f;
    const float a[3] = {-kSpineHalfWidth, -half, 0.0f}, b[3] = {kSpineHalfWidth, -half, 0.0f},
                c[3] = {kSpineHalfWidth, half, 0.0f}, d[3] = {-kSpineHalfWidth, half, 0.0f};
    wenlow_element_add_quad(p.input, id, 0, a, b, c, d);
    p.lines = wenlow_lines_create();
    const char* title = "Settings";
    float tw = text_width(title, kTitleSize, kTitleSpacing);
    float x = background != nullptr ? (l.widget_width - l.label_width - tw) * 0.5f : -tw * 0.5f;
    text_draw(x, half, kTitleSize, kTitleSpacing, title, p.color);
}

} // namespace

float wenlow_settings_row_size(const WenlowSettingEntry* entry, float* width)
{
    RowSize size = {0.0f, 0.0f};
    if (entry != nullptr && type_code(entry) <= WENLOW_SETTING_TYPE_LAST)
        size = kRowSizes[type_code(entry)];
    if (width != nullptr)
        *width = size.width;
    return size.height;
}

void wenlow_settings_draw_capsule(WenlowLines* lines, float x, float y, float c, float d,
                                  const float* color)
{
    if (color == nullptr)
        return;
    const float r = c * 0.5f;
    const float* k = color;
    // Right end from the top over the right to the bottom, left end from
    // the bottom over the left to the top.
    wenlow_lines_circle_add(lines, x + d, y - r, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, r,
                            0.0f, 0.5f, r, r, k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]);
    wenlow_lines_circle_add(lines, x, y - r, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, r, 0.5f,
                            0.5f, r, r, k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]);
    wenlow_lines_line_add(lines, x + d, y, 0.0f, x, y, 0.0f, k[0], k[1], k[2], k[3], k[0], k[1],
                          k[2], k[3]);
    wenlow_lines_line_add(lines, x + d, y - c, 0.0f, x, y - c, 0.0f, k[0], k[1], k[2], k[3], k[0],
                          k[1], k[2], k[3]);
}

WSettingsLayout w_settings_layout(const WenlowSettingEntry* entries, uint32_t count,
                                  bool background)
{
    WSettingsLayout l = {};
    for (uint32_t i = 0; entries != nullptr && i < count; i++) {
        float w = 0.0f;
        float h = wenlow_settings_row_size(&entries[i], &w);
        l.rows += h + kRowGap;
        l.widget_width = w > l.widget_width ? w : l.widget_width;
        float label = text_width(entries[i].name, kTextSize, kTextSpacing) + 0.5f * h + kLabelGap;
        l.label_width = label > l.label_width ? label : l.label_width;
    }
    l.margin = background ? kMarginBackground : kMarginPlain;
    l.height = l.rows - kRowGap + l.margin;
    l.left = -l.label_width - kBorder;
    l.right = l.widget_width + kBorder;
    l.bottom = -l.height * 0.5f - kBorder;
    l.top = l.height * 0.5f + kBorder;
    return l;
}

WSettingsNoise w_settings_row_noise(uint32_t i)
{
    return {w_lines_noise(i + 1) * 0.5f, w_lines_noise(i) - 1.0f, w_lines_noise(i + 2) - 1.0f};
}

bool w_settings_label_offset(uint32_t i, uint32_t count, float s, float* offset)
{
    float t = std::fabs(float(i) / float(count) - 0.5f);
    float o = 0.5f * (s - t) - 0.2f;
    *offset = o < 0.0f ? o : 0.0f;
    return s > t;
}

void w_settings_row_outline(WenlowLines* lines, const WenlowSettingEntry* entry, uint32_t i,
                            float ys, float s, const float* color, const WSettingsLayout& layout)
{
    const float h = wenlow_settings_row_size(entry, nullptr);
    const WSettingsNoise n = w_settings_row_noise(i);
    const float grow = kGrow * n.a * (1.0f - s);
    const float cy = ys - h * 0.5f;
    const float cz = kLift * n.b * (1.0f - s);
    const float texture_start = ys + 0.1f * s * n.e;
    const float texture_length = 5.0f * h + n.a * (1.0f - s);
    switch (entry->type) {
    case WenlowSettingType::toggle:
        circle_at(lines, 0.0f, cy, cz, h * 0.5f + grow, texture_start, texture_length, color);
        circle_at(lines, 0.0f, cy, cz, (entry->value.flag ? kInnerCircle * h : h * 0.5f) + grow,
                  texture_start, texture_length, color);
        return;
    case WenlowSettingType::int_field:
    case WenlowSettingType::uint_field:
    case WenlowSettingType::int_field_b:
    case WenlowSettingType::double_field:
        wenlow_settings_draw_capsule(lines, 0.0f, ys, h + grow, kFieldLength, color);
        return;
    case WenlowSettingType::text:
    case WenlowSettingType::masked_text:
        wenlow_settings_draw_capsule(lines, 0.0f, ys, h + grow, kTextFieldLength, color);
        return;
    case WenlowSettingType::dial:
    case WenlowSettingType::dial_free:
    case WenlowSettingType::select:
        return;
    case WenlowSettingType::rgb:
    case WenlowSettingType::rgba: {
        circle_at(lines, 0.0f, cy, cz, h * 0.5f + grow, texture_start, texture_length, color);
        const ColourEditor& k =
            entry->type == WenlowSettingType::rgb ? kRgbEditor : kRgbaEditor;
        for (uint32_t j = 0; j < k.components; j++)
            wenlow_settings_draw_capsule(lines, k.capsules[j].x, cy + k.capsules[j].o,
                                         kColourCapsuleHeight + grow, kColourCapsuleLength,
                                         color);
        return;
    }
    case WenlowSettingType::ok_cancel: {
        // At s = 1 the two fill the width from -Lw to W, kButtonGap apart.
        const float q = (layout.widget_width + layout.label_width - kButtonGap) * 0.5f - h;
        wenlow_settings_draw_capsule(lines, h * 0.5f - layout.label_width, ys, h + grow, q,
                                     color);
        wenlow_settings_draw_capsule(lines, layout.widget_width - h * 0.5f - q, ys, h + grow, q,
                                     color);
        return;
    }
    default:
        // The push button and the plain rows; a label-only type has none.
        if (type_code(entry) <= WENLOW_SETTING_TYPE_LAST)
            circle_at(lines, 0.0f, cy, cz, h * 0.5f + grow, texture_start, texture_length,
                      color);
        return;
    }
}

int32_t wenlow_settings_panel(KestrunInputState* input, const float* fade,
                              WenlowSettingEntry* entries, uint32_t count,
                              const float* background)
{
    // Also a fade that is not a number: it would spread through every
    // outline and label.
    if (input == nullptr || fade == nullptr || !(*fade >= kFadeMin))
        return -1;
    if (entries == nullptr)
        count = 0;
    Panel p = {};
    p.input = input;
    p.draw = input->mode == KestrunInputMode::draw;
    p.event = input->mode == KestrunInputMode::event;
    p.s = c_smoothstep(*fade);
    p.color[3] = p.s;
    p.active[0] = p.active[1] = p.active[2] = 1.0f;
    p.active[3] = p.s;
    p.layout = w_settings_layout(entries, count, background != nullptr);
    if (p.draw)
        panel_start(p, fade, background);
    const WSettingsLayout& l = p.layout;
    Row r = {l.height * 0.5f - l.margin, p.s * l.height * 0.5f - l.margin, 0.0f};
    int32_t result = -1;
    for (uint32_t i = 0; i < count; i++) {
        WenlowSettingEntry* e = &entries[i];
        r.h = wenlow_settings_row_size(e, nullptr);
        if (p.draw) {
            wenlow_tooltip_set(input, e, e->name, e->description);
            w_settings_row_outline(p.lines, e, i, r.ys, p.s, p.color, l);
        }
        if (row_widgets(p, e, r)) {
            result = int32_t(i);
            break;
        }
        if (!p.draw)
            continue;
        float offset = 0.0f;
        if (e->type != WenlowSettingType::ok_cancel && w_settings_label_offset(i, count, p.s,
                                                                               &offset)) {
            float x = offset - text_width(e->name, kTextSize, kTextSpacing) - r.h * 0.5f -
                      kLabelGap;
            text_draw(x, r.y - r.h * 0.5f - kTextDrop, kTextSize, kTextSpacing, e->name,
                      p.color);
        }
        r.y -= r.h;
        r.ys -= p.s * r.h;
        if (i + 1 < count && entries[i + 1].type != WenlowSettingType::ok_cancel) {
            const float* c = p.color;
            wenlow_lines_line_add(p.lines, 0.0f, r.y, 0.0f, 0.0f, r.y - kRowGap, 0.0f, c[0], c[1],
                                  c[2], c[3], c[0], c[1], c[2], c[3]);
        }
        r.y -= kRowGap;
        r.ys -= kRowGap * p.s;
    }
    if (p.lines != nullptr) {
        wenlow_lines_draw(p.lines, 1.0f, 1.0f, 1.0f, 1.0f);
        wenlow_lines_free(p.lines);
    }
    return result;
}
