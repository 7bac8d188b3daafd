// The radial dial, the distance dial and the three colour widgets (swatch,
// triangle, square): small figures in the caller's space that open a large
// figure where they were pressed, drawn in the screen plane through the
// popup projection, and let the pointer or a gamepad stick drive a value
// while it stays open.
//
// Each kind keeps a table of 512 slots (slot i for pointer i, 256 + u for
// user u), the Face A states of 256 users and the frame number of its last
// fade step, made at its first call and kept until the process ends. A slot
// opens in the event pass on a press over the widget, follows the pointer
// while button 0 stays down and closes on the release; a dial's slot stays
// open after a press that never moved (it is sticky) for as long as its
// number field edits. Fades rise and fall once per frame in the main pass,
// whichever widget of the kind runs first.
//
// What holds after every call: values and colours change in the event pass
// only and only to finite numbers (a colour holding NaN gets finite
// components the first time a widget writes it, a value that is not a
// number opens a dial at 0); the current matrix stack is the caller's again
// at the depth it had; pointers and users beyond the tables are neither
// read nor written; every retained line set draws exactly what the call put
// in it: its buffers are made at its first draw, so a set whose count
// changed (an arc too small to keep, a figure of another shape) is made
// again at the new size rather than showing records of an earlier call or
// losing some of its own.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kUserSlot = KESTRUN_POINTER_MAX; // slot of user 0
constexpr uint32_t kTableCount = 5;
constexpr uint32_t kSetCount = 6;

constexpr float kFadeRate = 2.5f;      // per second, up while open and down after
constexpr float kFadeOpened = 0.1f;    // where an opening slot starts
constexpr float kFadeShown = 0.01f;    // above it a slot's figure is drawn
constexpr float kFadeLive = 0.0001f;   // from it on the number field runs
// A dial's press stays a click while the pointer stays within 0.005 of
// where it went down (the squared distance is compared); the distance
// dial compares the distance itself with the same number.
constexpr float kDialClickSquared = 2.5e-5f;
constexpr float kFreeClickDistance = 2.5e-5f;
constexpr float kFieldLength = 2.0f;
constexpr float kFieldForward = 0.35f; // of ring radius times fade
constexpr float kDialFieldSize = 0.056f; // times scale
constexpr float kFreeFieldSize = 0.007f;

constexpr float kPi = 3.141592653f;
constexpr double kPiD = 3.141592653;
constexpr double kTurnD = 6.283185306;
constexpr float kSqrt3Half = 0.8660254037844386f;

struct Rgb {
    float r, g, b;
};
constexpr Rgb kWhite = {1.0f, 1.0f, 1.0f};
constexpr Rgb kBlack = {0.0f, 0.0f, 0.0f};
constexpr Rgb kRest = {0.2f, 0.2f, 0.2f}; // the part of a ring beyond the value
constexpr Rgb kMark = {0.1f, 0.1f, 0.1f}; // a mark not pointed at

// The large dial's marks: steps round the turn, the first code, where the
// mark's inner line ends and its tip (radius R2 units), and whether every
// third is left out (those fall on the 16-step marks' or the top's places).
struct DialMarks {
    uint32_t steps;
    int32_t first_code;
    float inner;
    float tip;
    bool skip_thirds;
};
constexpr DialMarks kDialMarks[2] = {{24, 100, 1.3f, 1.35f, true}, {16, 124, 1.6f, 1.65f, false}};

struct Table {
    WenlowDialSlot* slots; // W_RADIAL_SLOT_COUNT
    bool* held;            // Face A per user, WENLOW_USER_MAX
    bool* held_before;     // the same at the previous event pass
    uint32_t frame;        // of the last fade step
};

Table tables[kTableCount];
WenlowLines* sets[kSetCount];

// ---- Numbers that may not be numbers

bool finite_positive(float v)
{
    return v > 0.0f && std::isfinite(v);
}

float finite_or(float v, float otherwise)
{
    return std::isfinite(v) ? v : otherwise;
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// A colour component to map or draw: NaN reads as 0, an infinity as the
// nearer end of [0, 1].
float component(float v)
{
    if (std::isnan(v))
        return 0.0f;
    if (std::isinf(v))
        return v > 0.0f ? 1.0f : 0.0f;
    return v;
}

void color_read(const float* color, float* out)
{
    for (int k = 0; k < 3; k++)
        out[k] = component(color[k]);
}

Rgb rgb_of(const float* color)
{
    if (color == nullptr)
        return kWhite;
    return {component(color[0]), component(color[1]), component(color[2])};
}

// The caller's fade-in overshoots by a third before it settles: 4/3 at
// fade 2/3, 1 at fade 1.
float overshoot(float fade)
{
    return fade + 3.0f * fade * (1.0f - fade);
}

// ---- Slot tables

void slots_clear(Table& t)
{
    for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++)
        t.slots[k] = {0.0f, 0.0f, 0.0f, 0.0f, nullptr, false, false};
    memset(t.held, 0, 2 * WENLOW_USER_MAX * sizeof(bool));
}

Table& table_get(WRadialTable which)
{
    Table& t = tables[uint32_t(which)];
    if (t.slots == nullptr) {
        t.slots = static_cast<WenlowDialSlot*>(
            c_mem_malloc(W_RADIAL_SLOT_COUNT * sizeof(WenlowDialSlot), __FILE__, __LINE__));
        t.held = static_cast<bool*>(
            c_mem_malloc(2 * WENLOW_USER_MAX * sizeof(bool), __FILE__, __LINE__));
        t.held_before = t.held + WENLOW_USER_MAX;
        t.frame = 0;
        slots_clear(t);
    }
    return t;
}

uint32_t pointer_limit(const KestrunInputState* input)
{
    return input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                      : KESTRUN_POINTER_MAX;
}

uint32_t user_limit(const KestrunInputState* input)
{
    if (wenlow_user_selections == nullptr)
        return 0;
    return input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
}

const void* hover_of(uint32_t pointer)
{
    return wenlow_pointer_states != nullptr ? wenlow_pointer_states[pointer].hover : nullptr;
}

bool pressed_now(const KestrunPointer& p)
{
    return p.button[0] && !p.last_button[0];
}

// For a user who selected the widget: Face A's states brought up to this
// event pass; false (and nothing read) for a user with another selection.
bool user_step(Table& t, const void* id, uint32_t u, uint32_t face_a)
{
    if (wenlow_user_selections[u].id != id)
        return false;
    kestrun_button_get_up_down(u, &t.held[u], &t.held_before[u], face_a);
    return true;
}

void slot_open(WenlowDialSlot& s, const void* id, float start, float x, float y)
{
    s.start_value = start;
    s.anchor_x = x;
    s.anchor_y = y;
    s.open = true;
    s.id = id;
    s.fade = kFadeOpened;
}

bool any_open(const Table& t, const void* id)
{
    for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++) {
        if (t.slots[k].id == id && t.slots[k].open)
            return true;
    }
    return false;
}

// The first slot of the id that is open or still fading out; -1 for none.
int32_t first_live(const Table& t, const void* id)
{
    for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++) {
        const WenlowDialSlot& s = t.slots[k];
        if (s.id == id && (s.open || s.fade >= kFadeLive))
            return int32_t(k);
    }
    return -1;
}

// Once per frame for the whole kind, whichever of its widgets runs first.
void fades_step(Table& t, const KestrunInputState* input)
{
    if (input->frame_number == t.frame)
        return;
    t.frame = input->frame_number;
    // A frame time that is negative or not a number moves nothing.
    if (!(input->delta_time >= 0.0))
        return;
    const float step = float(kFadeRate * input->delta_time);
    for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++) {
        WenlowDialSlot& s = t.slots[k];
        if (s.open)
            s.fade = s.fade + step < 1.0f ? s.fade + step : 1.0f;
        else
            s.fade -= step;
    }
}

// ---- Line sets

WenlowLines* set_get(WRadialLines which)
{
    WenlowLines*& set = sets[uint32_t(which)];
    if (set == nullptr)
        set = wenlow_lines_create();
    return set;
}

bool pool_fits(const DravelBuffer* buffer, uint32_t count)
{
    return buffer == nullptr || buffer->vertices.capacity == count;
}

// Draws what the call put into the set. A retained set's buffers hold as
// many records as its first draw had and every draw shows all of them, so
// a call that added another number (an arc dropped for a radius below the
// batches' minimum, a ring of zero size) moves its records into a new set,
// whose first draw sizes its buffers to them.
void set_draw(WRadialLines which)
{
    WenlowLines*& set = sets[uint32_t(which)];
    if (!pool_fits(set->line_buffer, set->line_count) ||
        !pool_fits(set->circle_buffer, set->circle_count)) {
        WenlowLines* fresh = wenlow_lines_create();
        fresh->lines = set->lines;
        fresh->line_capacity = set->line_capacity;
        fresh->line_count = set->line_count;
        fresh->circles = set->circles;
        fresh->circle_capacity = set->circle_capacity;
        fresh->circle_count = set->circle_count;
        set->lines = nullptr;
        set->line_capacity = 0;
        set->line_count = 0;
        set->circles = nullptr;
        set->circle_capacity = 0;
        set->circle_count = 0;
        wenlow_lines_free(set);
        set = fresh;
    }
    wenlow_lines_draw(set, 1.0f, 1.0f, 1.0f, 1.0f);
}

// An arc round (cx, cy, 0) starting from the top, clockwise, in one colour.
void arc_add(WenlowLines* set, float cx, float cy, float radius, float start, float length,
             float texture_start, float texture_length, Rgb c)
{
    wenlow_lines_circle_add(set, cx, cy, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, radius, start,
                            length, texture_start, texture_length, c.r, c.g, c.b, 1.0f, c.r, c.g,
                            c.b, 1.0f);
}

// A whole ring starting at direction (dx, dy), its texture once round.
void ring_add(WenlowLines* set, float cx, float cy, float radius, float dx, float dy, Rgb c)
{
    wenlow_lines_circle_add(set, cx, cy, 0.0f, dx, dy, 0.0f, 0.0f, 0.0f, 1.0f, radius, 0.0f, 1.0f,
                            0.0f, 1.0f, c.r, c.g, c.b, 1.0f, c.r, c.g, c.b, 1.0f);
}

void segment_add(WenlowLines* set, float x1, float y1, float x2, float y2, Rgb a, Rgb b)
{
    wenlow_lines_line_add(set, x1, y1, 0.0f, x2, y2, 0.0f, a.r, a.g, a.b, 1.0f, b.r, b.g, b.b,
                          1.0f);
}

// A radial line at angle (turned clockwise from the top) from radius a to b.
void spoke_add(WenlowLines* set, float angle, float a, float b, Rgb c)
{
    const float sx = std::sin(angle);
    const float cy = std::cos(angle);
    segment_add(set, sx * a, cy * a, sx * b, cy * b, c, c);
}

// ---- Matrices

// The caller's top matrix moved towards the eye for a number field, and
// back. The top matrix is kept aside rather than pushed: the field costs
// the caller no level of the stack (the text it draws takes one, and a
// push on a full stack ends the process).
struct Lift {
    DravelMatrixStack* stack;
    float top[16];
};

Lift lift(DravelMatrixStack* stack, float z)
{
    Lift l = {stack, {}};
    memcpy(l.top, stack->model_view[stack->depth], sizeof(l.top));
    d_matrix_translate(stack, 0.0f, 0.0f, finite_or(z, 0.0f));
    return l;
}

void lower(const Lift& l)
{
    memcpy(l.stack->model_view[l.stack->depth], l.top, sizeof(l.top));
    l.stack->mvp_valid = 0;
}

// Where (x, y, 0) of the stack's model space shows in pointer space, seen
// through its top model-view alone; false at or behind the eye.
bool screen_point(const DravelMatrixStack* stack, float x, float y, float* out)
{
    const float* m = stack->model_view[stack->depth];
    float e[3];
    for (int k = 0; k < 3; k++)
        e[k] = m[k] * x + m[4 + k] * y + m[12 + k];
    if (!(e[2] < 0.0f))
        return false;
    out[0] = -e[0] / e[2];
    out[1] = -e[1] / e[2];
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// ---- Dials

// The number field of the first live slot of the id, drawn 0.35 radius x fade
// in front of the ring so that it comes forward as the slot opens. A sticky
// slot closes once the field stops editing.
void number_field(KestrunInputState* input, Table& t, const void* id, float* value, float x,
                  float y, float radius, float text_size, DravelMatrixStack* entry)
{
    int32_t k = first_live(t, id);
    if (k < 0)
        return;
    WenlowDialSlot& s = t.slots[k];
    const bool draw = input->mode == KestrunInputMode::draw;
    if (draw && entry == nullptr)
        return;
    const float o = s.fade;
    Lift l = {};
    if (draw)
        l = lift(entry, kFieldForward * radius * o);
    uint32_t state = wenlow_text_edit_float(input, id, value, x, y, kFieldLength, text_size, 0.0f,
                                            0.0f, 0.0f, o, 0.0f, 0.0f, 0.0f, o);
    if (state == WENLOW_EDIT_IDLE && s.sticky)
        s.open = false;
    if (draw)
        lower(l);
}

// A value to return to: one that is not a number is taken as 0.
float start_of(float value)
{
    return finite_or(value, 0.0f);
}

// Event pass, pointers: a press over the dial opens it, sticky; while
// button 0 is down the pointer drives the value (the angle round the
// anchor, or for the distance dial the distance from the press point), and
// once it leaves the press point the click has become a drag: the slot is
// no longer sticky and the pointer's user stops editing the field. The
// release closes every slot that is not sticky, whatever its id.
void dial_pointers(KestrunInputState* input, Table& t, const void* id, float* value, float scale,
                   bool distance)
{
    wenlow_element_update_pointers(input);
    for (uint32_t i = 0; i < pointer_limit(input); i++) {
        const KestrunPointer& p = input->pointers[i];
        WenlowDialSlot& s = t.slots[i];
        if (!p.button[0] && !s.sticky)
            s.open = false;
        if (s.id == id && s.open && p.button[0]) {
            const float dx = p.click_x[0] - p.x;
            const float dy = p.click_y[0] - p.y;
            const float moved = dx * dx + dy * dy;
            float v = 0.0f;
            bool dragged = false;
            if (distance) {
                v = std::sqrt(moved);
                dragged = v > kFreeClickDistance;
            } else {
                v = wenlow_widget_dial_hit(p.x - s.anchor_x, p.y - s.anchor_y, scale, nullptr,
                                           nullptr, *value, s.start_value);
                dragged = moved > kDialClickSquared;
            }
            if (std::isfinite(v))
                *value = v;
            if (dragged) {
                s.sticky = false;
                wenlow_text_edit_end(p.user_id);
            }
        } else if (!s.open && pressed_now(p) && hover_of(i) == id) {
            slot_open(s, id, start_of(*value), p.x, p.y);
            s.sticky = true;
        }
    }
}

// Event pass, gamepad users who selected the dial: Face A opens it at the
// selection, the stick drives it while Face A is held (its angle, or for
// the distance dial its length); a stick at rest, or none, gives back the
// value it opened with.
void dial_users(KestrunInputState* input, Table& t, const void* id, float* value, float scale,
                bool distance)
{
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    for (uint32_t u = 0; u < user_limit(input); u++) {
        if (!user_step(t, id, u, face_a))
            continue;
        const WenlowUserSelection& selection = wenlow_user_selections[u];
        WenlowDialSlot& s = t.slots[kUserSlot + u];
        if (!t.held[u] && !s.sticky)
            s.open = false;
        if (s.id == id && s.open) {
            const KestrunAxis* stick = w_element_user_stick(input, u);
            float v = s.start_value;
            if (stick != nullptr && distance)
                v = std::sqrt(stick->axis[0] * stick->axis[0] + stick->axis[1] * stick->axis[1]);
            else if (stick != nullptr)
                v = wenlow_widget_dial_hit(scale * stick->axis[0], scale * stick->axis[1], scale,
                                           nullptr, nullptr, *value, s.start_value);
            if (std::isfinite(v))
                *value = v;
        } else if (!s.open && t.held[u] && !t.held_before[u]) {
            const bool sticky = s.sticky;
            slot_open(s, id, start_of(*value), selection.position[0], selection.position[1]);
            s.sticky = sticky;
        }
    }
}

// The ring's highlighted code: where the slot's pointer, or its user's
// stick, points on the large dial now; -1 for none.
int32_t dial_highlight(const KestrunInputState* input, uint32_t k, const WenlowDialSlot& s,
                       float value, float scale)
{
    int32_t code = -1;
    if (k < kUserSlot) {
        if (k >= pointer_limit(input))
            return -1;
        const KestrunPointer& p = input->pointers[k];
        wenlow_widget_dial_hit(p.x - s.anchor_x, p.y - s.anchor_y, scale, &code, nullptr, value,
                               s.start_value);
        return code;
    }
    const uint32_t u = k - kUserSlot;
    const KestrunAxis* stick = u < user_limit(input) ? w_element_user_stick(input, u) : nullptr;
    if (stick == nullptr)
        return -1;
    wenlow_widget_dial_hit(scale * stick->axis[0], scale * stick->axis[1], scale, &code, nullptr,
                           value, s.start_value);
    return code;
}

// One slot's large dial in the screen plane at its anchor: the value arc
// and the rest of the turn, 100 ticks, the 24- and 16-step marks on the
// rings where the angle mapping snaps to them, and the needle. Radii grow
// with the slot's fade (the rest and the marks' outer parts with its
// square), so the dial unfolds as it opens.
void dial_large_draw(const KestrunInputState* input, uint32_t k, const WenlowDialSlot& s,
                     float value, float shown, float scale, Rgb c, DravelMatrixStack* entry)
{
    const int32_t code = dial_highlight(input, k, s, value, scale);
    DravelMatrixStack local;
    wenlow_widget_popup_projection(&local);
    d_matrix_translate(&local, s.anchor_x, s.anchor_y, 0.0f);
    WenlowLines* set = set_get(WRadialLines::dial_large);
    const float f = s.fade;
    const float r1 = f * 0.1f * scale;
    const float r2 = f * f * 0.1f * scale;
    const float around = 2.0f * kPi * r1;
    arc_add(set, 0.0f, 0.0f, 1.075f * r1, 0.0f, shown, 0.0f, around * shown, c);
    arc_add(set, 0.0f, 0.0f, 1.075f * r2, shown, 1.0f - shown, around * shown,
            around * (1.0f - shown), kRest);
    for (int32_t t = 0; t < 100; t++) {
        const float inner = t % 10 == 0 ? 0.92f : (t % 5 == 0 ? 0.94f : 0.96f);
        const float outer = t == code ? 1.075f : 1.04f;
        spoke_add(set, 2.0f * kPi * float(t) / 100.0f, inner * r1, outer * r1, c);
    }
    for (const DialMarks& m : kDialMarks) {
        for (uint32_t t = 0; t < m.steps; t++) {
            if (m.skip_thirds && t % 3 == 0)
                continue;
            const float angle = 2.0f * kPi * float(t) / float(m.steps);
            if (code == m.first_code + int32_t(t))
                spoke_add(set, angle, 1.075f * r1, m.inner * r2, c);
            else
                spoke_add(set, angle, 1.1f * r1, m.inner * r2, kMark);
            spoke_add(set, angle, m.inner * r2, m.tip * r2, c);
        }
    }
    const float needle = 2.0f * kPi * shown;
    segment_add(set, 0.0f, 0.0f, std::sin(needle), std::cos(needle), c, c);
    set_draw(WRadialLines::dial_large);
    d_current_matrix_stack = entry;
}

// ---- Colour widgets

struct ColorCall {
    WColorKind kind;
    uint32_t channel;
    float x, y;
    float size;
    float scale;
    float fade;
};

WRadialTable table_of(WColorKind kind)
{
    return WRadialTable(uint32_t(WRadialTable::hue) + uint32_t(kind));
}

WRadialLines lines_of(WColorKind kind)
{
    return WRadialLines(uint32_t(WRadialLines::hue) + uint32_t(kind));
}

// The direction of a hue: straight up for 0, turning clockwise.
void hue_direction(float hue, float* out)
{
    out[0] = float(std::sin(kTurnD * hue));
    out[1] = float(std::cos(kTurnD * hue));
}

// The hue whose direction (dx, dy) is: 0 straight up, clockwise.
float hue_at(float dx, float dy)
{
    return float((std::atan2(-double(dx), -double(dy)) + kPiD) / kTurnD);
}

// The square's two running channels.
uint32_t axis_across(uint32_t channel)
{
    return (channel + 1) % 3;
}

uint32_t axis_up(uint32_t channel)
{
    return (channel + 2) % 3;
}

// The colour with the square's running channels set to (across, up).
Rgb corner(const float* c, uint32_t channel, float across, float up)
{
    float v[3] = {c[0], c[1], c[2]};
    v[axis_across(channel)] = across;
    v[axis_up(channel)] = up;
    return {v[0], v[1], v[2]};
}

// The triangle of size T round (cx, cy): bottom corner black T below, the
// top edge 0.5 T above from white (left) to the colour's pure hue (right),
// its outline pushed out by 0.1 T with round corners.
void triangle_figure(WenlowLines* set, float cx, float cy, float size, const float* c)
{
    const float t = 0.1f * size;
    const float k = kSqrt3Half;
    float hsv[3];
    c_rgb_to_hsv(hsv, c[0], c[1], c[2]);
    float p[3];
    c_hsv_to_rgb(p, hsv[0], 1.0f, 1.0f);
    const Rgb pure = {p[0], p[1], p[2]};
    const float third = 1.0f / 3.0f;
    const float sixth = 1.0f / 6.0f;
    segment_add(set, cx - k * size, cy + 0.5f * size + t, cx + k * size, cy + 0.5f * size + t,
                kWhite, pure);
    segment_add(set, cx + k * t, cy - size - 0.5f * t, cx + k * size + k * t,
                cy + 0.5f * size - 0.5f * t, kBlack, pure);
    segment_add(set, cx - k * t, cy - size - 0.5f * t, cx - k * size - k * t,
                cy + 0.5f * size - 0.5f * t, kBlack, kWhite);
    arc_add(set, cx, cy - size, t, third, third, sixth, third, kBlack);
    arc_add(set, cx + k * size, cy + 0.5f * size, t, 0.0f, third, sixth, third, pure);
    arc_add(set, cx - k * size, cy + 0.5f * size, t, 2.0f / 3.0f, third, sixth, third, kWhite);
}

// The rounded square of size S round (cx, cy), its corners the colour with
// the running channels at 0 and 1, and the marker ring at (mx, my).
void square_figure(WenlowLines* set, float cx, float cy, float size, const float* c,
                   uint32_t channel, float mx, float my, float marker)
{
    const Rgb bl = corner(c, channel, 0.0f, 0.0f);
    const Rgb br = corner(c, channel, 1.0f, 0.0f);
    const Rgb tl = corner(c, channel, 0.0f, 1.0f);
    const Rgb tr = corner(c, channel, 1.0f, 1.0f);
    const float e = 0.5f * size; // the edges
    const float s = 0.4f * size; // where the corners round off
    segment_add(set, cx - s, cy - e, cx + s, cy - e, bl, br);
    segment_add(set, cx - s, cy + e, cx + s, cy + e, tl, tr);
    segment_add(set, cx - e, cy - s, cx - e, cy + s, bl, tl);
    segment_add(set, cx + e, cy - s, cx + e, cy + s, br, tr);
    const float r = 0.1f * size;
    arc_add(set, cx - s, cy - s, r, 0.5f, 0.25f, 0.5f, 0.25f, bl);
    arc_add(set, cx + s, cy - s, r, 0.25f, 0.25f, 0.25f, 0.25f, br);
    arc_add(set, cx - s, cy + s, r, 0.75f, 0.25f, 0.75f, 0.25f, tl);
    arc_add(set, cx + s, cy + s, r, 0.0f, 0.25f, 0.0f, 0.25f, tr);
    ring_add(set, mx, my, marker, 0.0f, 1.0f, {c[0], c[1], c[2]});
}

// The small figure at (x, y) in the caller's space. A figure of no size is
// left out: its segments would have no direction to widen along.
void color_small_draw(WenlowLines* set, const ColorCall& call, const float* c, float rho)
{
    if (!(rho > 0.0f))
        return;
    switch (call.kind) {
    case WColorKind::hue:
        wenlow_lines_hue_circle(set, call.x, call.y, 0.0f, 0.5f * rho);
        ring_add(set, call.x, call.y, 0.3f * rho, 1.0f, 0.0f, {c[0], c[1], c[2]});
        break;
    case WColorKind::wheel:
        triangle_figure(set, call.x, call.y, 0.5f * rho, c);
        break;
    case WColorKind::channel:
        square_figure(set, call.x, call.y, rho, c, call.channel, call.x, call.y, 0.4f * rho);
        break;
    }
}

// One slot's popup round C, which moves from the widget's screen point
// (from) to the anchor as the popup opens.
void color_popup_draw(WenlowLines* set, const ColorCall& call, const WenlowDialSlot& s,
                      const float* from, const float* c, float rho)
{
    const float o = s.fade;
    const float cx = o * s.anchor_x + (1.0f - o) * from[0];
    const float cy = o * s.anchor_y + (1.0f - o) * from[1];
    switch (call.kind) {
    case WColorKind::hue: {
        wenlow_lines_hue_circle(set, cx, cy, 0.0f, 0.5f * o * call.scale + 0.75f * rho);
        float hsv[3];
        c_rgb_to_hsv(hsv, c[0], c[1], c[2]);
        float d[2];
        hue_direction(hsv[0], d);
        const float reach = 0.5f * call.scale * hsv[1];
        const float mx = o * (s.anchor_x + reach * d[0]) + (1.0f - o) * from[0];
        const float my = o * (s.anchor_y + reach * d[1]) + (1.0f - o) * from[1];
        ring_add(set, mx, my, rho * (0.3f + 0.2f * o), 1.0f, 0.0f, {c[0], c[1], c[2]});
        break;
    }
    case WColorKind::wheel:
        triangle_figure(set, cx, cy, 0.8f * (o * call.scale + (1.0f - o) * rho), c);
        break;
    case WColorKind::channel: {
        const float size = o * call.scale + (1.0f - o) * rho;
        const float mx = cx + (c[axis_across(call.channel)] - 0.5f) * 0.8f * size;
        const float my = cy + (c[axis_up(call.channel)] - 0.5f) * 0.8f * size;
        square_figure(set, cx, cy, size, c, call.channel, mx, my, 0.4f * rho);
        break;
    }
    }
}

// Draw pass: the hit circle, then the popups of the slots of this id that
// show (the triangle only the lowest one's), each by itself under the popup
// projection, or the small figure when none shows.
void color_draw(KestrunInputState* input, const Table& t, const void* id, const float* color,
                const ColorCall& call, float rho)
{
    DravelMatrixStack* entry = d_current_matrix_stack;
    if (entry == nullptr)
        return;
    const WRadialLines which = lines_of(call.kind);
    WenlowLines* set = set_get(which);
    const float at[3] = {call.x, call.y, 0.0f};
    wenlow_element_add_point(input, id, at, 0.5f * rho);
    float sigma[2];
    const bool placed = screen_point(entry, call.x, call.y, sigma);
    float c[3];
    color_read(color, c);
    bool popup = false;
    for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++) {
        const WenlowDialSlot& s = t.slots[k];
        if (s.id != id || !(s.fade > kFadeShown))
            continue;
        popup = true;
        // A widget seen from behind has no screen point: its popups open
        // in place.
        const float anchor[2] = {s.anchor_x, s.anchor_y};
        DravelMatrixStack local;
        wenlow_widget_popup_projection(&local);
        color_popup_draw(set, call, s, placed ? sigma : anchor, c, rho);
        set_draw(which);
        d_current_matrix_stack = entry;
        if (call.kind == WColorKind::wheel)
            break;
    }
    if (!popup) {
        color_small_draw(set, call, c, rho);
        set_draw(which);
    }
}

// Event pass, pointers: a held popup follows its pointer, the release
// closes it; a press over the widget opens one for a pointer that holds no
// popup of this kind.
void color_pointers(KestrunInputState* input, Table& t, const void* id, float* color,
                    const ColorCall& call)
{
    wenlow_element_update_pointers(input);
    for (uint32_t i = 0; i < pointer_limit(input); i++) {
        const KestrunPointer& p = input->pointers[i];
        WenlowDialSlot& s = t.slots[i];
        if (s.id == id && s.open) {
            if (!p.button[0])
                s.open = false;
            else
                w_color_drag(call.kind, color, call.channel, p.x - s.anchor_x, p.y - s.anchor_y,
                             call.scale, s.start_value);
        }
        if (s.open || !pressed_now(p) || hover_of(i) != id)
            continue;
        float anchor[2];
        float start = 0.0f;
        w_color_open(call.kind, color, call.channel, p.x, p.y, call.scale, anchor, &start);
        slot_open(s, id, start, anchor[0], anchor[1]);
    }
}

// Event pass, gamepad users who selected the widget: Face A opens a popup
// at the selection, the stick steers hue and saturation while it is held.
void color_users(KestrunInputState* input, Table& t, const void* id, float* color)
{
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    for (uint32_t u = 0; u < user_limit(input); u++) {
        if (!user_step(t, id, u, face_a))
            continue;
        const WenlowUserSelection& selection = wenlow_user_selections[u];
        WenlowDialSlot& s = t.slots[kUserSlot + u];
        if (s.id == id && s.open) {
            const KestrunAxis* stick = w_element_user_stick(input, u);
            if (!t.held[u])
                s.open = false;
            else if (stick != nullptr)
                w_color_stick(color, stick->axis[0], stick->axis[1]);
        }
        if (s.open || !t.held[u] || t.held_before[u])
            continue;
        slot_open(s, id, s.start_value, selection.position[0], selection.position[1]);
    }
}

bool color_widget(KestrunInputState* input, const void* id, float* color, const ColorCall& call)
{
    if (input == nullptr || id == nullptr || color == nullptr || call.channel > 2)
        return false;
    Table& t = table_get(table_of(call.kind));
    const float rho = finite_or(overshoot(call.fade) * call.size, 0.0f);
    switch (input->mode) {
    case KestrunInputMode::draw:
        color_draw(input, t, id, color, call, rho);
        break;
    case KestrunInputMode::event:
        color_pointers(input, t, id, color, call);
        color_users(input, t, id, color);
        break;
    case KestrunInputMode::main:
        fades_step(t, input);
        break;
    }
    return any_open(t, id);
}

} // namespace

// ---------------------------------------------------------------------------
// Dials

bool wenlow_widget_dial(KestrunInputState* input, const void* id, float* value, float x, float y,
                        float size, float scale, float fade, const float* color)
{
    if (input == nullptr || id == nullptr || value == nullptr)
        return false;
    Table& t = table_get(WRadialTable::dial);
    DravelMatrixStack* entry = d_current_matrix_stack;
    const Rgb c = rgb_of(color);
    const float rho = finite_or(overshoot(fade) * 0.5f * size, 0.0f);
    // Without a current stack nothing can be placed or drawn.
    if (input->mode == KestrunInputMode::draw && entry != nullptr) {
        const float at[3] = {x, y, 0.0f};
        wenlow_element_add_point(input, id, at, size);
        // The arcs show the value within the turn; one that is not a
        // number shows as 0.
        const float shown = clamp01(finite_or(*value, 0.0f));
        for (uint32_t k = 0; k < W_RADIAL_SLOT_COUNT; k++) {
            if (t.slots[k].id == id && t.slots[k].fade > kFadeShown)
                dial_large_draw(input, k, t.slots[k], *value, shown, scale, c, entry);
        }
        const float rgb[3] = {c.r, c.g, c.b};
        w_dial_ring_add(set_get(WRadialLines::dial_ring), x, y, rho, shown, rgb);
        set_draw(WRadialLines::dial_ring);
    } else if (input->mode == KestrunInputMode::event) {
        dial_pointers(input, t, id, value, scale, false);
        dial_users(input, t, id, value, scale, false);
    } else if (input->mode == KestrunInputMode::main) {
        fades_step(t, input);
    }
    number_field(input, t, id, value, x, y, rho, kDialFieldSize * scale, entry);
    return any_open(t, id);
}

bool wenlow_widget_dial_free(KestrunInputState* input, const void* id, float* value, float x,
                             float y, float size, float fade, const float* color)
{
    if (input == nullptr || id == nullptr || value == nullptr)
        return false;
    Table& t = table_get(WRadialTable::dial_free);
    DravelMatrixStack* entry = d_current_matrix_stack;
    const float rho = finite_or(overshoot(fade) * 0.5f * size, 0.0f);
    // While open the ring shows the value itself.
    float r = rho;
    if (input->mode == KestrunInputMode::draw && entry != nullptr) {
        const float at[3] = {x, y, 0.0f};
        wenlow_element_add_point(input, id, at, rho);
        if (any_open(t, id))
            r = finite_or(*value, rho);
        WenlowLines* ring = set_get(WRadialLines::dial_free_ring);
        arc_add(ring, x, y, r, 0.0f, 1.0f, 0.0f, 2.0f * kPi * r, rgb_of(color));
        set_draw(WRadialLines::dial_free_ring);
    } else if (input->mode == KestrunInputMode::event) {
        dial_pointers(input, t, id, value, 0.0f, true);
        dial_users(input, t, id, value, 0.0f, true);
    } else if (input->mode == KestrunInputMode::main) {
        fades_step(t, input);
    }
    number_field(input, t, id, value, x, y, r, kFreeFieldSize, entry);
    return any_open(t, id);
}

// ---------------------------------------------------------------------------
// Colour widgets

bool wenlow_widget_color_hue(KestrunInputState* input, const void* id, float* color, float x,
                             float y, float size, float scale, float fade)
{
    return color_widget(input, id, color, {WColorKind::hue, 0, x, y, size, scale, fade});
}

bool wenlow_widget_color_wheel(KestrunInputState* input, const void* id, float* color, float x,
                               float y, float size, float scale, float fade)
{
    return color_widget(input, id, color, {WColorKind::wheel, 0, x, y, size, scale, fade});
}

bool wenlow_widget_color_channel(KestrunInputState* input, const void* id, float* color,
                                 uint32_t channel, float x, float y, float size, float scale,
                                 float fade)
{
    return color_widget(input, id, color, {WColorKind::channel, channel, x, y, size, scale, fade});
}

bool w_color_drag(WColorKind kind, float* color, uint32_t channel, float dx, float dy,
                  float scale, float start)
{
    if (!std::isfinite(dx) || !std::isfinite(dy) || !finite_positive(scale) || channel > 2)
        return false;
    float c[3];
    color_read(color, c);
    start = component(start);
    float out[3] = {c[0], c[1], c[2]};
    switch (kind) {
    case WColorKind::hue: {
        // A disc of radius scale / 2 round the anchor: hue by the angle,
        // saturation by the distance, the value kept.
        const float d = std::sqrt(dx * dx + dy * dy);
        const float s = 2.0f * d / scale;
        c_hsv_to_rgb(out, hue_at(dx, dy), s < 1.0f ? s : 1.0f, start);
        break;
    }
    case WColorKind::wheel: {
        // The bottom corner (value 0) lies 0.8 scale below the anchor, the
        // top edge (value 1) 0.4 scale above; the triangle's width at v is
        // 2 (0.8 scale) k v, from saturation 0 at its left to 1 at its right.
        float v = (dy + 0.8f * scale) / (1.2f * scale);
        if (!(v > 0.0f)) {
            out[0] = out[1] = out[2] = 0.0f;
            break;
        }
        v = v < 1.0f ? v : 1.0f;
        float s = dx / (2.0f * scale * 0.8f * kSqrt3Half * v) + 0.5f;
        // Only a width lost to underflow gives no number: the middle then.
        s = std::isnan(s) ? 0.5f : clamp01(s);
        c_hsv_to_rgb(out, start, s, v);
        break;
    }
    case WColorKind::channel:
        out[axis_across(channel)] = clamp01((dx + 0.4f * scale) / (0.8f * scale));
        out[axis_up(channel)] = clamp01((dy + 0.4f * scale) / (0.8f * scale));
        break;
    }
    for (int k = 0; k < 3; k++)
        color[k] = out[k];
    return true;
}

void w_color_open(WColorKind kind, const float* color, uint32_t channel, float px, float py,
                  float scale, float* anchor, float* start)
{
    float c[3];
    color_read(color, c);
    float hsv[3];
    c_rgb_to_hsv(hsv, c[0], c[1], c[2]);
    const float h = hsv[0], s = hsv[1], v = hsv[2];
    anchor[0] = px;
    anchor[1] = py;
    *start = 0.0f;
    // Each placement inverts its drag mapping, so the pointer starts on the
    // current colour.
    switch (kind) {
    case WColorKind::hue: {
        float d[2];
        hue_direction(h, d);
        anchor[0] = px - 0.5f * scale * s * d[0];
        anchor[1] = py - 0.5f * scale * s * d[1];
        // A colour too dark to carry a hue turns fully bright on the
        // first drag.
        *start = v >= 0.01f ? v : 1.0f;
        break;
    }
    case WColorKind::wheel:
        anchor[0] = px - (s - 0.5f) * 2.0f * 0.8f * kSqrt3Half * scale * v;
        anchor[1] = py + 0.8f * scale - 1.2f * scale * v;
        *start = v >= 0.01f ? h : 1.0f;
        break;
    case WColorKind::channel:
        if (channel > 2)
            break;
        anchor[0] = px + (0.5f - c[axis_across(channel)]) * 0.8f * scale;
        anchor[1] = py + (0.5f - c[axis_up(channel)]) * 0.8f * scale;
        break;
    }
}

bool w_color_stick(float* color, float ax, float ay)
{
    if (!std::isfinite(ax) || !std::isfinite(ay))
        return false;
    // The stick's direction picks the hue ((0, 1) red, (1, 0) a quarter
    // on), its deflection the saturation, full at half deflection.
    float out[3];
    c_hsv_to_rgb(out, hue_at(ax, ay), 2.0f * std::sqrt(ax * ax + ay * ay), 1.0f);
    for (int k = 0; k < 3; k++)
        color[k] = out[k];
    return true;
}

void w_dial_ring_add(WenlowLines* set, float x, float y, float radius, float shown,
                     const float* rgb)
{
    // The value's arc carries the texture span of the whole ring (0 to
    // 2 pi r), drawn into its own length; the rest carries the span of the
    // part of the turn it covers, from where the value ends.
    const float around = 2.0f * kPi * radius;
    arc_add(set, x, y, radius, 0.0f, shown, 0.0f, around, {rgb[0], rgb[1], rgb[2]});
    arc_add(set, x, y, radius, shown, 1.0f - shown, around * shown, around * (1.0f - shown),
            kRest);
}

// ---------------------------------------------------------------------------
// Test hooks

const WenlowDialSlot* w_radial_slots(WRadialTable table)
{
    return uint32_t(table) < kTableCount ? tables[uint32_t(table)].slots : nullptr;
}

const WenlowLines* w_radial_lines(WRadialLines set)
{
    return uint32_t(set) < kSetCount ? sets[uint32_t(set)] : nullptr;
}

void w_radial_reset()
{
    for (Table& t : tables) {
        if (t.slots != nullptr)
            slots_clear(t);
    }
}
