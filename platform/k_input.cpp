// The input record of the process: pointers, axes, users, input devices and
// the button events of the current frame, with the list of buttons held down.
// The window procedure, the main loop and input plug-ins write it; every pass
// and the toolkit read it.
//
// A frame holds at most 64 events; the 65th is lost. Every press also leaves
// a record in the held list (at most 64), so that losing the focus can turn
// what is still down into releases. Between frames only the wheel's presses
// survive, turned into releases, so a wheel turn shows as a press in its
// frame and a release in the next. Out-of-range slots and full lists make
// the operations do nothing; nothing here prints or fails.
//
// Buttons of the mouse and touch pointers are levels, read by comparing
// button with last_button. A press and its release that both come between
// two frames would leave nothing for a frame to see, so a change of level
// that comes while an earlier one still waits for its first frame waits
// itself: each frame end applies at most one waiting change per button, and
// a quick click shows as a press in one frame and a release in the next.
#include "k_internal.h"

#include "base/c_base.h"

#include <cstring>
#include <span>

namespace {

KestrunInputState input_state = {};

KestrunButtonEvent held[KESTRUN_EVENT_MAX];
uint32_t held_count = 0;

struct KestrunInputDevice {
    uint32_t id;
    uint32_t user_id;
    char name[64];
};
KestrunInputDevice* devices = nullptr;
uint32_t device_count = 0;
uint32_t device_capacity = 0;

uint32_t axis_capacity = 0;

// Per pointer slot and button, the changes of level that wait for a frame.
// Levels alternate, so a count is the whole queue.
uint8_t level_changes[KESTRUN_POINTER_MAX][KESTRUN_POINTER_BUTTONS];
// Four clicks; beyond that the last waiting press and release are merged.
constexpr uint8_t kLevelChangesMax = 8;

constexpr uint32_t kGrowStep = 16;
constexpr uint32_t kMouseButtons = 3;

// Copies at most size - 1 bytes of text and a terminator.
void name_copy(char* out, uint32_t size, const char* text)
{
    uint32_t n = 0;
    if (text != nullptr) {
        while (n + 1 < size && text[n] != 0) {
            out[n] = text[n];
            n++;
        }
    }
    out[n] = 0;
}

void held_remove(uint32_t index)
{
    held[index] = held[--held_count];
}

// Removes the held record of this user and code, when there is one.
void held_release(uint32_t user_id, uint32_t code)
{
    for (uint32_t i = 0; i < held_count; i++) {
        if (held[i].user_id == user_id && held[i].button == code) {
            held_remove(i);
            return;
        }
    }
}

bool is_scroll(uint32_t code)
{
    for (uint32_t e = static_cast<uint32_t>(KestrunEntry::scroll_up);
         e <= static_cast<uint32_t>(KestrunEntry::scroll_right); e++) {
        if (kestrun_buttons[e].code == code)
            return true;
    }
    return false;
}

bool user_matches(uint32_t wanted, uint32_t user_id)
{
    return wanted == KESTRUN_NONE || wanted == user_id;
}

// Empty named slots past the last named one are no longer counted.
void pointer_count_lower(KestrunInputState* input)
{
    while (input->pointer_count > 0 && input->pointers[input->pointer_count - 1].name[0] == 0)
        input->pointer_count--;
}

void axis_count_lower(KestrunInputState* input)
{
    while (input->axis_count > 0 && input->axes[input->axis_count - 1].name[0] == 0)
        input->axis_count--;
}

} // namespace

KestrunInputState* kestrun_get_input_state()
{
    return &input_state;
}

bool kestrun_button_get(uint32_t user_id, uint32_t code)
{
    const KestrunInputState& in = input_state;
    for (uint32_t i = 0; i < in.button_event_count; i++) {
        const KestrunButtonEvent& e = in.button_events[i];
        if (e.button == code && e.state && user_matches(user_id, e.user_id))
            return true;
    }
    return false;
}

void kestrun_button_get_up_down(uint32_t user_id, bool* state, bool* previous, uint32_t code)
{
    const KestrunInputState& in = input_state;
    if (in.mode != KestrunInputMode::event)
        return;
    if (previous != nullptr)
        *previous = *state;
    for (uint32_t i = 0; i < in.button_event_count; i++) {
        const KestrunButtonEvent& e = in.button_events[i];
        if (e.button == code && user_matches(user_id, e.user_id))
            *state = e.state;
    }
}

uint32_t kestrun_plugin_user_allocate()
{
    // Every user id handed out indexes the toolkit's per-user tables.
    if (input_state.user_count >= KESTRUN_USER_MAX)
        return KESTRUN_NONE;
    return input_state.user_count++;
}

uint32_t kestrun_plugin_input_device_allocate(uint32_t user_id, const char* name)
{
    uint32_t id = 0;
    for (uint32_t i = 0; i < device_count; i++) {
        if (devices[i].id >= id)
            id = devices[i].id + 1;
    }
    if (device_count == device_capacity) {
        device_capacity += kGrowStep;
        devices = static_cast<KestrunInputDevice*>(c_mem_realloc(
            devices, uint64_t(device_capacity) * sizeof(KestrunInputDevice), __FILE__, __LINE__));
    }
    KestrunInputDevice& d = devices[device_count++];
    d.id = id;
    d.user_id = user_id;
    name_copy(d.name, sizeof(d.name), name);
    return id;
}

void kestrun_plugin_input_device_free(uint32_t id)
{
    for (uint32_t i = 0; i < device_count; i++) {
        if (devices[i].id == id) {
            devices[i] = devices[--device_count];
            return;
        }
    }
}

void kestrun_plugin_button_set(uint32_t user_id, uint32_t code, bool state, uint32_t character)
{
    KestrunInputState& in = input_state;
    held_release(user_id, code);
    if (state && held_count == KESTRUN_EVENT_MAX)
        return;
    if (in.button_event_count == KESTRUN_EVENT_MAX)
        return;
    KestrunButtonEvent event = {code, character, state, user_id};
    in.button_events[in.button_event_count++] = event;
    if (state) {
        // Kept as a release, ready to be replayed when the focus goes.
        event.state = false;
        held[held_count++] = event;
    }
}

void k_buttons_release_held(KestrunInputState* input)
{
    // Presses of this frame are dropped; releases already in it need no
    // second release.
    uint32_t i = 0;
    while (i < input->button_event_count) {
        const KestrunButtonEvent e = input->button_events[i];
        if (e.state) {
            input->button_events[i] = input->button_events[--input->button_event_count];
            continue;
        }
        for (uint32_t h = 0; h < held_count;) {
            if (held[h].user_id == e.user_id && held[h].button == e.button)
                held_remove(h);
            else
                h++;
        }
        i++;
    }
    for (uint32_t h = 0; h < held_count && input->button_event_count < KESTRUN_EVENT_MAX; h++)
        input->button_events[input->button_event_count++] = held[h];
    held_count = 0;
}

void k_pointer_button_level(uint32_t index, uint32_t button, bool down)
{
    if (index >= KESTRUN_POINTER_MAX || button >= KESTRUN_POINTER_BUTTONS)
        return;
    KestrunPointer& p = input_state.pointers[index];
    uint8_t& waiting = level_changes[index][button];
    // The level once every waiting change has been applied.
    bool level = p.button[button] != ((waiting & 1) != 0);
    if (level == down)
        return;
    if (waiting == 0 && p.button[button] == p.last_button[button]) {
        p.button[button] = down; // the next frame sees the change
        return;
    }
    // Dropping the last waiting change ends on the same level as adding one.
    if (waiting < kLevelChangesMax)
        waiting++;
    else
        waiting--;
}

void k_pointer_levels_advance(KestrunInputState* input)
{
    for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++) {
        for (uint32_t j = 0; j < KESTRUN_POINTER_BUTTONS; j++) {
            if (level_changes[i][j] == 0)
                continue;
            input->pointers[i].button[j] = !input->pointers[i].button[j];
            level_changes[i][j]--;
        }
    }
}

void k_input_frame_end(KestrunInputState* input)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < input->button_event_count; i++) {
        KestrunButtonEvent e = input->button_events[i];
        if (e.state && is_scroll(e.button)) {
            e.state = false;
            input->button_events[kept++] = e;
        }
    }
    input->button_event_count = kept;
}

uint32_t kestrun_plugin_pointer_allocate(uint32_t user_id, uint32_t device_id,
                                         uint32_t button_count, float x, float y, float z,
                                         const float* origin, const char* name, bool draw)
{
    KestrunInputState& in = input_state;
    // A free slot is taken again only while its first button is still held
    // from before it was freed; other free slots wait until they are the
    // last ones and the count drops past them.
    uint32_t slot = in.pointer_count;
    for (uint32_t i = 0; i < in.pointer_count; i++) {
        const KestrunPointer& p = in.pointers[i];
        if (p.name[0] == 0 && p.button[0] && p.last_button[0]) {
            slot = i;
            break;
        }
    }
    if (slot >= KESTRUN_POINTER_MAX)
        return KESTRUN_NONE;
    memset(level_changes[slot], 0, sizeof(level_changes[slot]));
    KestrunPointer& p = in.pointers[slot];
    p.user_id = user_id;
    p.device_id = device_id;
    p.x = x;
    p.y = y;
    p.z = z;
    p.draw = draw;
    for (int k = 0; k < 3; k++)
        p.origin[k] = origin != nullptr ? origin[k] : 0.0f;
    p.delta_x = -x;
    p.delta_y = -y;
    p.delta_z = -z;
    for (uint32_t b = 0; b < KESTRUN_POINTER_BUTTONS; b++) {
        p.click_x[b] = x;
        p.click_y[b] = y;
        p.click_z[b] = z;
        p.button[b] = false;
        p.last_button[b] = false;
    }
    p.button_count = button_count < KESTRUN_POINTER_BUTTONS ? button_count : KESTRUN_POINTER_BUTTONS;
    name_copy(p.name, sizeof(p.name), name);
    if (in.pointer_count < slot + 1)
        in.pointer_count = slot + 1;
    return slot;
}

void kestrun_plugin_pointer_set(uint32_t index, float x, float y, float z, const float* origin,
                                const bool* buttons)
{
    if (index >= KESTRUN_POINTER_MAX)
        return;
    KestrunPointer& p = input_state.pointers[index];
    p.x = x;
    p.y = y;
    p.z = z;
    if (origin != nullptr)
        memcpy(p.origin, origin, sizeof(p.origin));
    if (buttons == nullptr)
        return;
    // The plug-in's levels win: a change that waited for a later frame
    // would undo them.
    memcpy(p.button, buttons, p.button_count * sizeof(bool));
    memset(level_changes[index], 0, p.button_count * sizeof(level_changes[index][0]));
}

void kestrun_plugin_pointer_free(uint32_t index)
{
    if (index >= KESTRUN_POINTER_MAX)
        return;
    input_state.pointers[index].name[0] = 0;
    pointer_count_lower(&input_state);
}

uint32_t kestrun_plugin_axis_allocate(uint32_t user_id, uint32_t device_id, const char* name,
                                      uint32_t axis_type, uint32_t component_count)
{
    KestrunInputState& in = input_state;
    uint32_t slot = in.axis_count;
    for (uint32_t i = 0; i < in.axis_count; i++) {
        if (in.axes[i].name[0] == 0) {
            slot = i;
            break;
        }
    }
    if (slot == axis_capacity) {
        axis_capacity += kGrowStep;
        in.axes = static_cast<KestrunAxis*>(c_mem_realloc(
            in.axes, uint64_t(axis_capacity) * sizeof(KestrunAxis), __FILE__, __LINE__));
    }
    KestrunAxis& a = in.axes[slot];
    a.axis[0] = a.axis[1] = a.axis[2] = 0.0f;
    a.axis_type = axis_type;
    a.component_count = component_count;
    a.user_id = user_id;
    a.device_id = device_id;
    name_copy(a.name, sizeof(a.name), name);
    if (in.axis_count < slot + 1)
        in.axis_count = slot + 1;
    return slot;
}

void kestrun_plugin_axis_set(uint32_t index, float x, float y, float z)
{
    if (index >= input_state.axis_count)
        return;
    float* a = input_state.axes[index].axis;
    a[0] = x;
    a[1] = y;
    a[2] = z;
}

void kestrun_plugin_axis_free(uint32_t index)
{
    if (index >= input_state.axis_count)
        return;
    input_state.axes[index].name[0] = 0;
    axis_count_lower(&input_state);
}

void k_input_setup()
{
    KestrunInputState& in = input_state;
    device_count = 0;
    held_count = 0;
    memset(level_changes, 0, sizeof(level_changes));
    if (in.pointers == nullptr)
        in.pointers = static_cast<KestrunPointer*>(
            c_mem_malloc(KESTRUN_POINTER_MAX * sizeof(KestrunPointer), __FILE__, __LINE__));
    std::span<KestrunPointer> pointers(in.pointers, KESTRUN_POINTER_MAX);
    for (KestrunPointer& p : pointers) {
        memset(&p, 0, sizeof(p));
        p.z = -1.0f;
        p.button_count = 1;
    }
    // Axes keep their block for a later allocation; none is counted.
    in.pointer_count = 0;
    in.axis_count = 0;
    in.button_event_count = 0;
    in.minute_time = 0.0;
    in.user_count = 1;
    in.frame_number = 0;
    uint32_t mouse = kestrun_plugin_input_device_allocate(0, "Mouse");
    kestrun_plugin_input_device_allocate(0, "Keyboard");
    kestrun_plugin_pointer_allocate(0, mouse, kMouseButtons, 0.0f, 0.0f, -1.0f, nullptr, "mouse",
                                    false);
}
