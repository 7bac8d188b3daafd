// Popup detection: when popup menus open, whom they belong to, and when
// they close. A pointer opens the popup of an id by pressing on it, a
// gamepad user by pressing "Face A" while the id is the user's selection.
// Two ways of choosing follow: press, drag onto an item and release (the
// release chooses and closes), or click in place (the popup stays, armed)
// and press again (that press chooses and closes). The menu itself runs in
// every pass while the popup shows, under a perspective whose plane z = 0
// lies on pointer space, moved to the anchor, and with an input of its
// own that holds only the owner: its pointer (with the buttons turned over
// until the popup is armed, so that the release that ends a drag reaches
// the menu as a press), its stick, and its button events (a release of
// "Face A" turned into a press).
//
// What holds: slot i belongs to pointer i and slot 256 + u to user u, and
// pointers and users beyond those tables (and pointers of users beyond the
// user table) never open or touch a slot; a pointer or user holds at most
// one open popup; a popup's elements are registered in its owner's layer;
// fades step once per frame by four times the frame's time, whatever the
// number of popup widgets, and a frame time that is negative or not a
// number moves nothing; the caller's matrix stack is current again after
// every call.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>

namespace {

constexpr float kFadeRate = 4.0f;         // per second, in and out
constexpr float kFadeVisible = 0.001f;    // the menu runs above this
constexpr float kOpenFadePointer = 0.3f;
constexpr float kOpenFadeUser = 0.1f;
constexpr float kClickMoveSquared = 0.0001f; // within 0.01 of the press: a click in place
constexpr float kStickChooseSquared = 0.01f; // a stick deflected beyond 0.1 chooses

struct Popups {
    WenlowPopupSlot slots[W_POPUP_SLOT_COUNT];
    bool faded;            // the fades have stepped in faded_frame
    uint32_t faded_frame;
};
Popups popups = {};

float frame_time(const KestrunInputState* input)
{
    double dt = input->delta_time;
    return std::isfinite(dt) && dt > 0.0 ? float(dt) : 0.0f;
}

// Main pass, once per frame: open popups fade in, closed ones out.
void fades_step(const KestrunInputState* input)
{
    if (popups.faded && popups.faded_frame == input->frame_number)
        return;
    popups.faded = true;
    popups.faded_frame = input->frame_number;
    float step = kFadeRate * frame_time(input);
    for (WenlowPopupSlot& s : popups.slots) {
        float f = s.open ? s.fade + step : s.fade - step;
        s.fade = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    }
}

void slot_open(WenlowPopupSlot& s, const void* id, float fade, float x, float y, uint32_t owner)
{
    s = {id, fade, {x, y}, owner, false, true};
}

bool just_pressed(const KestrunPointer& p)
{
    return p.button[0] && !p.last_button[0];
}

bool just_released(const KestrunPointer& p)
{
    return !p.button[0] && p.last_button[0];
}

// The menu of slot `index` with the owner's own input; its answer.
int32_t menu_run(KestrunInputState* input, uint32_t index, const WenlowPopupSlot& slot,
                 const WenlowPopupRequest* request)
{
    KestrunInputState local = *input;
    KestrunPointer pointer = {};
    local.pointers = &pointer;
    local.pointer_count = 0;
    uint32_t state_base = 0;
    if (index < KESTRUN_POINTER_MAX && input->pointers != nullptr) {
        pointer = input->pointers[index];
        if (!slot.armed) {
            uint32_t buttons = pointer.button_count < KESTRUN_POINTER_BUTTONS
                                   ? pointer.button_count
                                   : KESTRUN_POINTER_BUTTONS;
            for (uint32_t b = 0; b < buttons; b++) {
                pointer.button[b] = !pointer.button[b];
                pointer.last_button[b] = !pointer.last_button[b];
            }
        }
        local.pointer_count = 1;
        state_base = index;
    }
    // Every axis but the owner's stick rests.
    uint32_t axis_count = input->axes != nullptr ? input->axis_count : 0;
    CScratch<KestrunAxis> axes(axis_count);
    const KestrunAxis* stick = w_element_user_stick(input, slot.owner);
    for (uint32_t i = 0; i < axis_count; i++) {
        axes[i] = input->axes[i];
        if (&input->axes[i] != stick)
            axes[i].axis[0] = axes[i].axis[1] = axes[i].axis[2] = 0.0f;
    }
    local.axes = axis_count > 0 ? axes.get() : nullptr;
    local.axis_count = axis_count;
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    uint32_t events = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                    : KESTRUN_EVENT_MAX;
    local.button_event_count = 0;
    for (uint32_t i = 0; i < events; i++) {
        KestrunButtonEvent e = input->button_events[i];
        if (e.user_id != slot.owner)
            continue;
        if (e.button == face_a)
            e.state = true;
        local.button_events[local.button_event_count++] = e;
    }
    const bool draw = input->mode == KestrunInputMode::draw;
    DravelMatrixStack* remembered = d_current_matrix_stack;
    DravelMatrixStack stack;
    if (draw) {
        wenlow_widget_popup_projection(&stack);
        d_matrix_push(&stack);
        d_matrix_translate(&stack, slot.anchor[0], slot.anchor[1], 0.0f);
    }
    wenlow_popup_layer = slot.owner;
    int32_t result = w_popup_menu(&local, request->id, request->items, request->count, slot.fade,
                                  state_base);
    wenlow_popup_layer = WENLOW_LAYER_NONE;
    if (draw)
        d_current_matrix_stack = remembered;
    return result;
}

// Event pass, the pointers: a decision closes a popup at once.
bool pointers_decide(KestrunInputState* input, const void* id)
{
    if (input->pointers == nullptr)
        return false;
    uint32_t count =
        input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count : KESTRUN_POINTER_MAX;
    for (uint32_t i = 0; i < count; i++) {
        const KestrunPointer& p = input->pointers[i];
        WenlowPopupSlot& s = popups.slots[i];
        if (s.open && s.id == id) {
            if (s.armed && just_pressed(p)) {
                s.open = false;
                return true;
            }
            if (just_released(p)) {
                float dx = p.x - p.click_x[0];
                float dy = p.y - p.click_y[0];
                if (!s.armed && dx * dx + dy * dy < kClickMoveSquared) {
                    s.armed = true;
                } else {
                    s.open = false;
                    return true;
                }
            }
            continue;
        }
        // One popup per pointer; a pointer of a user beyond the tables has
        // no layer of its own to show one in.
        if (s.open || !just_pressed(p) || p.user_id >= WENLOW_USER_MAX)
            continue;
        if (wenlow_pointer_states[i].hover == id)
            slot_open(s, id, kOpenFadePointer, p.x, p.y, p.user_id);
    }
    return false;
}

// The first "Face A" event of the user, or NULL.
const KestrunButtonEvent* face_a_event(const KestrunInputState* input, uint32_t user)
{
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    uint32_t events = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                    : KESTRUN_EVENT_MAX;
    for (uint32_t i = 0; i < events; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        if (e.button == face_a && e.user_id == user)
            return &e;
    }
    return nullptr;
}

// Event pass, the gamepad users who selected the id.
bool users_decide(KestrunInputState* input, const void* id)
{
    uint32_t count = input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
    for (uint32_t u = 0; u < count; u++) {
        if (wenlow_user_selections[u].id != id)
            continue;
        const KestrunButtonEvent* e = face_a_event(input, u);
        if (e == nullptr)
            continue;
        WenlowPopupSlot& s = popups.slots[KESTRUN_POINTER_MAX + u];
        if (!e->state) {
            // A release decides only for a popup of this id that is open.
            if (!s.open || s.id != id)
                continue;
            const KestrunAxis* stick = w_element_user_stick(input, u);
            if (s.armed || stick == nullptr ||
                stick->axis[0] * stick->axis[0] + stick->axis[1] * stick->axis[1] >
                    kStickChooseSquared) {
                s.open = false;
                return true;
            }
            s.armed = true;
        } else if (!s.open) {
            // It opens where the pointer of the user's index stands.
            const KestrunPointer* p = input->pointers != nullptr ? &input->pointers[u] : nullptr;
            slot_open(s, id, kOpenFadeUser, p != nullptr ? p->x : 0.0f, p != nullptr ? p->y : 0.0f,
                      u);
        }
    }
    return false;
}

bool any_open(const void* id)
{
    for (const WenlowPopupSlot& s : popups.slots) {
        if (s.open && s.id == id)
            return true;
    }
    return false;
}

void icon_draw(KestrunInputState* input, const void* id, float x, float y, float size)
{
    float s = size * 0.5f;
    if (!(s > 0.0f) || !std::isfinite(s))
        return;
    // Three strokes in a ring: the menu sign.
    WenlowLines* lines = wenlow_lines_create();
    wenlow_lines_line_add(lines, x + 0.75f * s, y, 0, x - 0.75f * s, y, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    wenlow_lines_line_add(lines, x + 0.5f * s, y - 0.5f * s, 0, x - 0.5f * s, y - 0.5f * s, 0, 1,
                          1, 1, 1, 1, 1, 1, 1);
    wenlow_lines_line_add(lines, x + 0.5f * s, y + 0.5f * s, 0, x - 0.5f * s, y + 0.5f * s, 0, 1,
                          1, 1, 1, 1, 1, 1, 1);
    wenlow_lines_circle_add(lines, x, y, 0, 0, 1, 0, 0, 0, 1, s, 0, 1, 0, s, 1, 1, 1, 1, 1, 1, 1,
                            1);
    wenlow_lines_draw(lines, 1, 1, 1, 1);
    wenlow_lines_free(lines);
    const float position[3] = {x, y, 0.0f};
    wenlow_element_add_point(input, id, position, s);
}

} // namespace

const WenlowPopupSlot* w_popup_slot(uint32_t index)
{
    return index < W_POPUP_SLOT_COUNT ? &popups.slots[index] : nullptr;
}

void w_popup_slots_reset()
{
    popups = {};
}

void w_popup_close(const void* id)
{
    for (WenlowPopupSlot& s : popups.slots) {
        if (s.id == id)
            s.open = false;
    }
}

uint32_t wenlow_popup_detect(KestrunInputState* input, const void* id,
                             WenlowPopupRequest* request)
{
    if (id == nullptr || request == nullptr || wenlow_pointer_states == nullptr)
        return WENLOW_POPUP_NONE;
    const KestrunInputMode mode = input->mode;
    if (mode == KestrunInputMode::main)
        fades_step(input);
    // The menu and the decisions read the pointers' hover of this pass.
    if (mode == KestrunInputMode::event)
        wenlow_element_update_pointers(input);
    for (uint32_t i = 0; i < W_POPUP_SLOT_COUNT; i++) {
        const WenlowPopupSlot& s = popups.slots[i];
        if (s.fade > kFadeVisible && s.id == id)
            request->result = menu_run(input, i, s, request);
    }
    if (mode == KestrunInputMode::event &&
        (pointers_decide(input, id) || users_decide(input, id)))
        return WENLOW_POPUP_CLOSED;
    return any_open(id) ? WENLOW_POPUP_OPEN : WENLOW_POPUP_NONE;
}

uint32_t wenlow_popup_detect_icon(KestrunInputState* input, const void* id, float x, float y,
                                  float size, WenlowPopupRequest* request)
{
    if (input->mode == KestrunInputMode::draw && id != nullptr)
        icon_draw(input, id, x, y, size);
    return wenlow_popup_detect(input, id, request);
}
