// The toolkit's start-up, and small building blocks that other widgets
// share: an invisible round button,
// the perspective under which popups are drawn in 3D, and the mapping of a
// point on a dial to a value with snapping to the dial's marks.
//
// None of them keeps state of its own: the button lives in the element
// registry (its hit circle of the last draw pass, the pointers' hover and
// pressed ids), the projection in the caller's stack, the dial's previous
// value with the caller. What holds after each call: the button reads the
// user selections of users below 256 only; the projection leaves a finite
// frustum with its near plane in front of the eye and before its far plane
// whatever the stack's aspect or the eye the view providers give; the dial
// mapping returns a number and writes its outputs only for a point it can
// give a direction.
#include "ui/w_internal.h"

#include <cmath>

namespace {

constexpr float kButtonRadiusMin = 0.00001f;
// A release counts as a click while the pointer stays within 0.1 of where
// button 0 went down.
constexpr float kClickMoveSquared = 0.01f;

// The eye the popups are seen from when no view provider moves it, or when
// the one it gives makes no frustum. The near plane lies at 0.01 of the
// eye's distance from the plane z = 0, the far plane 100 from the eye.
constexpr float kVantageDefault[3] = {0.0f, 0.0f, 1.0f};
constexpr float kNearOfDistance = 0.01f;
constexpr float kFar = 100.0f;

constexpr float kTurn = 6.283185306f;
constexpr float kPi = 3.141592653f;
constexpr float kCentre = 0.05f; // of the radius: the dead centre
// The percent ring, 0.096 to 0.104 of the radius, as squared distances.
constexpr float kRingInner = 0.009216f;
constexpr float kRingOuter = 0.010816f;
constexpr float kMarkSnapSquared = 0.0001f; // within 0.01 of a mark

struct DialMarks {
    uint32_t steps;
    float radius;
    int32_t first_code;
    bool skip_thirds; // marks whose index is a multiple of 3 do not snap
};
constexpr DialMarks kDialMarks[2] = {{24, 0.1325f, 100, true}, {16, 0.1625f, 124, false}};

// The first mark of the set within snapping distance of (x, y), radius
// units; -1 for none.
int32_t mark_find(const DialMarks& marks, float x, float y, float* mark)
{
    for (uint32_t t = 0; t < marks.steps; t++) {
        if (marks.skip_thirds && t % 3 == 0)
            continue;
        float angle = float(t) * kPi * 2.0f / float(marks.steps);
        float mx = std::sin(angle) * marks.radius;
        float my = std::cos(angle) * marks.radius;
        float dx = mx - x;
        float dy = my - y;
        if (dx * dx + dy * dy < kMarkSnapSquared) {
            mark[0] = mx;
            mark[1] = my;
            return int32_t(t);
        }
    }
    return -1;
}

bool finite_positive(float v)
{
    return v > 0.0f && std::isfinite(v);
}

// The popup frustum seen from the eye v on a stack of aspect a; false when
// the eye gives none: an eye on or behind the plane z = 0 (the near plane
// at or behind it), one so far away that the near plane is not before the
// far plane, or so far to the side that the frustum's 0.02 of width
// vanishes in single precision. Each of these divides by zero or leaves a
// frustum with no inside.
bool popup_frustum_set(DravelMatrixStack* stack, const float* v, float a)
{
    for (int k = 0; k < 3; k++) {
        if (!std::isfinite(v[k]))
            return false;
    }
    const float near_plane = kNearOfDistance * v[2];
    if (!(near_plane > 0.0f && near_plane < kFar))
        return false;
    d_matrix_reset(stack);
    d_matrix_frustum(stack, -0.01f - 0.01f * v[0], 0.01f - 0.01f * v[0],
                     -0.01f * a - 0.01f * v[1], 0.01f * a - 0.01f * v[1], near_plane, kFar);
    for (float p : stack->projection) {
        if (!std::isfinite(p))
            return false;
    }
    for (float p : stack->screen) {
        if (!std::isfinite(p))
            return false;
    }
    return std::isfinite(stack->aspect);
}

} // namespace

bool wenlow_widget_button_invisible(KestrunInputState* input, const void* id, float x, float y,
                                    float radius, bool press_mode)
{
    if (input->mode == KestrunInputMode::draw) {
        if (radius > kButtonRadiusMin) {
            const float position[3] = {x, y, 0.0f};
            wenlow_element_add_point(input, id, position, radius);
        }
        return false;
    }
    if (input->mode != KestrunInputMode::event || wenlow_pointer_states == nullptr)
        return false;
    wenlow_element_update_pointers(input);
    uint32_t pointers =
        input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count : KESTRUN_POINTER_MAX;
    for (uint32_t i = 0; i < pointers; i++) {
        const KestrunPointer& p = input->pointers[i];
        const WenlowPointerState& s = wenlow_pointer_states[i];
        if (s.hover != id)
            continue;
        if (press_mode) {
            if (p.button[0] && !p.last_button[0])
                return true;
            continue;
        }
        // Where the button itself lies plays no part: a pointer that came
        // back near its press point clicks, one that wandered off does not.
        float dx = p.click_x[0] - p.x;
        float dy = p.click_y[0] - p.y;
        if (!p.button[0] && p.last_button[0] && s.pressed == id &&
            dx * dx + dy * dy < kClickMoveSquared)
            return true;
    }
    // The selection table holds the first 256 users; later ones select nothing.
    uint32_t users = input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
    uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    for (uint32_t u = 0; u < users; u++) {
        if (wenlow_user_selections[u].id == id && kestrun_button_get(u, face_a))
            return true;
    }
    return false;
}

void wenlow_widget_popup_projection(DravelMatrixStack* stack)
{
    DravelMatrixStack* previous = d_current_matrix_stack;
    if (stack == nullptr)
        stack = previous;
    if (stack == nullptr)
        return;
    // A collapsed, mirrored or unknown aspect would give the frustum no
    // height (infinities) or NaNs: take the draw target's, else a square.
    float a = previous != nullptr ? previous->aspect : 0.0f;
    if (!finite_positive(a))
        a = float(kestrun_screen_mode_get(nullptr, nullptr, nullptr));
    if (!finite_positive(a))
        a = 1.0f;
    float v[3] = {kVantageDefault[0], kVantageDefault[1], kVantageDefault[2]};
    kestrun_view_vantage(v);
    if (!popup_frustum_set(stack, v, a)) {
        for (int k = 0; k < 3; k++)
            v[k] = kVantageDefault[k];
        // An aspect so small that the frustum has no height, or so large
        // that its slope overflows, gives none even from there.
        if (!popup_frustum_set(stack, v, a))
            popup_frustum_set(stack, v, 1.0f);
    }
    d_matrix_translate(stack, -v[0], -v[1], -v[2]);
    d_current_matrix_stack = stack;
}

float wenlow_widget_dial_hit(float x, float y, float radius, int32_t* code, float* position,
                             float previous, float center_value)
{
    // A radius of 0 (or one that is not a number) and a point that is not
    // finite give no direction: as at the centre, nothing changes.
    if (!finite_positive(radius) || !std::isfinite(x) || !std::isfinite(y))
        return center_value;
    float centre = kCentre * radius;
    if (x * x + y * y < centre * centre)
        return center_value;
    x /= radius;
    y /= radius;
    if (position != nullptr) {
        position[0] = x;
        position[1] = y;
    }
    float v = std::atan2(-x, -y) / kTurn + 0.5f;
    // Crossing the top holds the value at the end it came from.
    if (v > 0.75f && previous < 0.25f)
        v = 0.0f;
    else if (v < 0.25f && previous > 0.75f)
        v = 1.0f;
    float d = x * x + y * y;
    if (d > kRingInner && d < kRingOuter) {
        int32_t percent = int32_t((v + 0.005f) * 100.0f);
        if (code != nullptr)
            *code = percent;
        return float(percent) / 100.0f;
    }
    for (const DialMarks& marks : kDialMarks) {
        float mark[2];
        int32_t t = mark_find(marks, x, y, mark);
        if (t < 0)
            continue;
        if (code != nullptr)
            *code = marks.first_code + t;
        if (position != nullptr) {
            position[0] = mark[0];
            position[1] = mark[1];
        }
        return float(t) / float(marks.steps);
    }
    return v;
}

void wenlow_init()
{
    // The start-up runs once per process; a second call would reset the
    // view camera and the registry under the program's feet.
    static bool started = false;
    if (started)
        return;
    started = true;
    wenlow_view_init();
    wenlow_draw_3d_init();
    wenlow_font_list_init();
    wenlow_text_shader_init();
    wenlow_background_old_init();
    wenlow_element_init();
    wenlow_text_edit_init();
    wenlow_lines_init();
    d_shader_set(d_primitive_color_shader);
    wenlow_background_init();
}
