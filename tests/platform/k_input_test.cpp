#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kShift = 16;
constexpr uint32_t kA = 65;
constexpr uint32_t kB = 66;

uint32_t scroll_up()
{
    return kestrun_button_code(KestrunEntry::scroll_up);
}

uint32_t scroll_down()
{
    return kestrun_button_code(KestrunEntry::scroll_down);
}

class KInput : public testing::Test {
protected:
    void SetUp() override
    {
        k_button_table_init();
        k_input_setup();
        input = kestrun_get_input_state();
        input->mode = KestrunInputMode::event;
    }

    KestrunInputState* input = nullptr;
};

// One step of a frame's input: a button event, the focus going, or the end
// of the frame (after the main pass).
enum class Op { press, release, focus_lost, frame_end };
struct Step {
    Op op;
    uint32_t code;
    uint32_t user;
};
struct Seen {
    uint32_t code;
    bool state;
    uint32_t user;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> events_of(const KestrunInputState* input)
{
    std::vector<Seen> seen;
    for (uint32_t i = 0; i < input->button_event_count; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        seen.push_back({e.button, e.state, e.user_id});
    }
    return seen;
}

TEST_F(KInput, EventAlgebra)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Seen> after; // the frame's events after the last step
    };
    const uint32_t up = scroll_up();
    const uint32_t down = scroll_down();
    const std::vector<Case> cases = {
        {"press and release in one frame",
         {{Op::press, kA, 0}, {Op::release, kA, 0}},
         {{kA, true, 0}, {kA, false, 0}}},
        {"auto-repeat keeps one held record, released once on focus loss",
         {{Op::press, kA, 0}, {Op::press, kA, 0}, {Op::press, kA, 0}, {Op::frame_end, 0, 0},
          {Op::focus_lost, 0, 0}},
         {{kA, false, 0}}},
        {"focus loss: Shift held from before is released, a press of this frame dropped",
         {{Op::press, kShift, 0}, {Op::frame_end, 0, 0}, {Op::press, kA, 0},
          {Op::focus_lost, 0, 0}},
         {{kShift, false, 0}, {kA, false, 0}}},
        {"focus loss keeps a release of this frame and adds none for it",
         {{Op::press, kA, 0}, {Op::press, kB, 0}, {Op::frame_end, 0, 0},
          {Op::release, kA, 0}, {Op::focus_lost, 0, 0}},
         {{kA, false, 0}, {kB, false, 0}}},
        {"held records are per user",
         {{Op::press, kA, 1}, {Op::frame_end, 0, 0}, {Op::release, kA, 0},
          {Op::focus_lost, 0, 0}},
         {{kA, false, 0}, {kA, false, 1}}},
        {"a wheel press becomes its release in the next frame",
         {{Op::press, down, 0}, {Op::press, kA, 0}, {Op::frame_end, 0, 0}},
         {{down, false, 0}}},
        {"the wheel's release lasts one frame",
         {{Op::press, up, 0}, {Op::frame_end, 0, 0}, {Op::frame_end, 0, 0}},
         {}},
        {"a released key leaves nothing at the frame end",
         {{Op::press, kA, 0}, {Op::release, kA, 0}, {Op::frame_end, 0, 0}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k_input_setup();
        for (const Step& s : c.steps) {
            switch (s.op) {
            case Op::press:
                kestrun_plugin_button_set(s.user, s.code, true, 0);
                break;
            case Op::release:
                kestrun_plugin_button_set(s.user, s.code, false, 0);
                break;
            case Op::focus_lost:
                k_buttons_release_held(input);
                break;
            case Op::frame_end:
                k_input_frame_end(input);
                break;
            }
        }
        EXPECT_EQ(events_of(input), c.after);
    }
}

TEST_F(KInput, FullListsLoseTheNewEvent)
{
    for (uint32_t i = 0; i < KESTRUN_EVENT_MAX; i++)
        kestrun_plugin_button_set(0, 1000 + i, false, i);
    kestrun_plugin_button_set(0, 2000, false, 99);
    ASSERT_EQ(input->button_event_count, KESTRUN_EVENT_MAX);
    EXPECT_EQ(input->button_events[63].button, 1063u);

    // 64 buttons held: a 65th press is dropped even in an empty frame, but a
    // release still arrives.
    k_input_setup();
    for (uint32_t i = 0; i < KESTRUN_EVENT_MAX; i++)
        kestrun_plugin_button_set(0, 1000 + i, true, 0);
    k_input_frame_end(input);
    kestrun_plugin_button_set(0, 2000, true, 0);
    EXPECT_EQ(input->button_event_count, 0u);
    kestrun_plugin_button_set(0, 1005, false, 0);
    kestrun_plugin_button_set(0, 2000, true, 0);
    EXPECT_EQ(events_of(input), (std::vector<Seen>{{1005, false, 0}, {2000, true, 0}}));

    // Releasing 65 held buttons into a frame stops at 64 events.
    k_input_setup();
    for (uint32_t i = 0; i < KESTRUN_EVENT_MAX; i++)
        kestrun_plugin_button_set(0, 1000 + i, true, 0);
    k_input_frame_end(input);
    kestrun_plugin_button_set(0, 3000, false, 0);
    k_buttons_release_held(input);
    EXPECT_EQ(input->button_event_count, KESTRUN_EVENT_MAX);
    EXPECT_EQ(input->button_events[0].button, 3000u);
}

TEST_F(KInput, ButtonQueries)
{
    kestrun_plugin_button_set(0, kA, true, 0);
    kestrun_plugin_button_set(1, kB, true, 0);
    kestrun_plugin_button_set(0, kA, false, 0);
    EXPECT_TRUE(kestrun_button_get(0, kA));
    EXPECT_TRUE(kestrun_button_get(KESTRUN_NONE, kB));
    EXPECT_FALSE(kestrun_button_get(0, kB));
    EXPECT_FALSE(kestrun_button_get(KESTRUN_NONE, kShift));

    // Press and release in one frame: the last event wins.
    bool state = true;
    bool previous = false;
    kestrun_button_get_up_down(0, &state, &previous, kA);
    EXPECT_FALSE(state);
    EXPECT_TRUE(previous);
    kestrun_button_get_up_down(KESTRUN_NONE, &state, nullptr, kB);
    EXPECT_TRUE(state);
    state = false;
    kestrun_button_get_up_down(0, &state, &previous, kB);
    EXPECT_FALSE(state); // user 1's press is not user 0's
    EXPECT_FALSE(previous);
    // Outside the event pass nothing changes.
    for (KestrunInputMode mode : {KestrunInputMode::draw, KestrunInputMode::main}) {
        input->mode = mode;
        state = false;
        previous = true;
        kestrun_button_get_up_down(KESTRUN_NONE, &state, &previous, kB);
        EXPECT_FALSE(state);
        EXPECT_TRUE(previous);
    }
}

TEST_F(KInput, StartsWithMouseAndUserZero)
{
    EXPECT_EQ(input->user_count, 1u);
    EXPECT_EQ(input->pointer_count, 1u);
    EXPECT_EQ(input->axis_count, 0u);
    const KestrunPointer& mouse = input->pointers[0];
    EXPECT_STREQ(mouse.name, "mouse");
    EXPECT_EQ(mouse.z, -1.0f);
    EXPECT_EQ(mouse.user_id, 0u);
    EXPECT_EQ(mouse.device_id, 0u); // "Mouse"
    EXPECT_FALSE(mouse.draw);
    for (uint32_t i = 1; i < KESTRUN_POINTER_MAX; i++) {
        EXPECT_EQ(input->pointers[i].name[0], 0);
        EXPECT_EQ(input->pointers[i].z, -1.0f);
        EXPECT_EQ(input->pointers[i].button_count, 1u);
    }
    // "Mouse" and "Keyboard" take ids 0 and 1; the next device gets 2.
    EXPECT_EQ(kestrun_plugin_input_device_allocate(0, "Pad"), 2u);
}

TEST_F(KInput, UsersStopAtTheTableSize)
{
    for (uint32_t u = 1; u < KESTRUN_USER_MAX; u++)
        EXPECT_EQ(kestrun_plugin_user_allocate(), u);
    EXPECT_EQ(kestrun_plugin_user_allocate(), KESTRUN_NONE);
    EXPECT_EQ(input->user_count, KESTRUN_USER_MAX);
}

TEST_F(KInput, DevicesTakeTheNextIdAndMoveOnFree)
{
    uint32_t pad = kestrun_plugin_input_device_allocate(1, "Pad");
    uint32_t pen = kestrun_plugin_input_device_allocate(1, std::string(80, 'p').c_str());
    EXPECT_EQ(pad, 2u);
    EXPECT_EQ(pen, 3u);
    kestrun_plugin_input_device_free(pad);
    kestrun_plugin_input_device_free(77); // unknown: nothing
    // One more than the highest id still listed.
    EXPECT_EQ(kestrun_plugin_input_device_allocate(1, "Wheel"), 4u);
    kestrun_plugin_input_device_free(pen);
    kestrun_plugin_input_device_free(4);
    EXPECT_EQ(kestrun_plugin_input_device_allocate(1, "Wheel"), 2u);
    for (uint32_t i = 0; i < 40; i++) // grows past its first 16 records
        EXPECT_EQ(kestrun_plugin_input_device_allocate(2, "many"), 3u + i);
}

TEST_F(KInput, PointerAllocation)
{
    const float origin[3] = {1.0f, 2.0f, 3.0f};
    std::string long_name(40, 'n');
    uint32_t slot = kestrun_plugin_pointer_allocate(3, 7, 20, 0.25f, -0.5f, 2.0f, origin,
                                                    long_name.c_str(), true);
    ASSERT_EQ(slot, 1u);
    const KestrunPointer& p = input->pointers[slot];
    EXPECT_EQ(p.button_count, 16u);
    EXPECT_EQ(std::string(p.name), std::string(31, 'n'));
    EXPECT_EQ(p.user_id, 3u);
    EXPECT_EQ(p.device_id, 7u);
    EXPECT_TRUE(p.draw);
    EXPECT_EQ(p.origin[2], 3.0f);
    EXPECT_EQ(p.delta_x, -0.25f);
    EXPECT_EQ(p.delta_y, 0.5f);
    EXPECT_EQ(p.delta_z, -2.0f);
    for (uint32_t b = 0; b < KESTRUN_POINTER_BUTTONS; b++) {
        EXPECT_EQ(p.click_x[b], 0.25f);
        EXPECT_EQ(p.click_z[b], 2.0f);
        EXPECT_FALSE(p.button[b]);
    }
    EXPECT_EQ(input->pointer_count, 2u);

    // Fill every slot: the 257th pointer gets none.
    for (uint32_t i = 2; i < KESTRUN_POINTER_MAX; i++)
        EXPECT_EQ(kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false), i);
    EXPECT_EQ(kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false),
              KESTRUN_NONE);
    EXPECT_EQ(input->pointer_count, KESTRUN_POINTER_MAX);
}

TEST_F(KInput, PointerFreeAndReuse)
{
    for (int i = 1; i <= 4; i++)
        kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false);
    ASSERT_EQ(input->pointer_count, 5u);
    kestrun_plugin_pointer_free(2);
    EXPECT_EQ(input->pointer_count, 5u);
    // Freeing the last named pointer drops the count past every empty slot.
    kestrun_plugin_pointer_free(4);
    kestrun_plugin_pointer_free(3);
    EXPECT_EQ(input->pointer_count, 2u);

    // A freed slot inside the count is taken again only while its first
    // button is still held from before the free.
    kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false); // 2
    kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false); // 3
    kestrun_plugin_pointer_free(2);
    EXPECT_EQ(kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "q", false), 4u);
    input->pointers[2].button[0] = true;
    input->pointers[2].last_button[0] = true;
    EXPECT_EQ(kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "r", false), 2u);
    EXPECT_STREQ(input->pointers[2].name, "r");
    EXPECT_FALSE(input->pointers[2].button[0]);
}

TEST_F(KInput, PointerSetAndOutOfRangeSlots)
{
    uint32_t slot = kestrun_plugin_pointer_allocate(0, 0, 2, 0, 0, 0, nullptr, "p", false);
    const bool buttons[16] = {true, true, true, true};
    const float origin[3] = {4, 5, 6};
    kestrun_plugin_pointer_set(slot, 0.5f, 0.25f, -1.0f, origin, buttons);
    const KestrunPointer& p = input->pointers[slot];
    EXPECT_EQ(p.x, 0.5f);
    EXPECT_EQ(p.origin[1], 5.0f);
    EXPECT_TRUE(p.button[1]);
    EXPECT_FALSE(p.button[2]); // only button_count buttons are copied
    kestrun_plugin_pointer_set(slot, 0.0f, 0.0f, 0.0f, nullptr, buttons);
    EXPECT_EQ(p.origin[1], 5.0f);

    // Slots past the table change nothing and touch no memory.
    for (uint32_t index : {KESTRUN_POINTER_MAX, 1000u, KESTRUN_NONE}) {
        kestrun_plugin_pointer_set(index, 9, 9, 9, origin, buttons);
        kestrun_plugin_pointer_free(index);
    }
    EXPECT_EQ(input->pointer_count, 2u);
    EXPECT_STREQ(input->pointers[1].name, "p");
}

// A click between two frames waits: the press shows in one frame, the
// release in the next. A plug-in that sets the button meanwhile wins: the
// waiting release is dropped, for that pointer's buttons it wrote only.
TEST_F(KInput, PointerSetDropsTheQueuedChangesOfItsButtons)
{
    uint32_t set = kestrun_plugin_pointer_allocate(0, 0, 2, 0, 0, 0, nullptr, "set", false);
    uint32_t other = kestrun_plugin_pointer_allocate(0, 0, 2, 0, 0, 0, nullptr, "other", false);
    for (uint32_t slot : {set, other}) {
        k_pointer_button_level(slot, 0, true);
        k_pointer_button_level(slot, 0, false); // waits for the next frame
        k_pointer_button_level(slot, 1, true);
        k_pointer_button_level(slot, 1, false);
    }
    const bool held[2] = {true, false};
    kestrun_plugin_pointer_set(set, 0, 0, 0, nullptr, held);
    const KestrunPointer& p = input->pointers[set];
    const KestrunPointer& q = input->pointers[other];
    // The frame end applies what waited: the other pointer's frame saw
    // the press and the next one sees the release; the set pointer keeps
    // its levels.
    k_frame_pointers_end(input);
    for (uint32_t b = 0; b < 2; b++) {
        EXPECT_TRUE(q.last_button[b]) << b;
        EXPECT_FALSE(q.button[b]) << b;
    }
    for (int frame = 0; frame < 2; frame++) {
        EXPECT_TRUE(p.button[0]) << "frame " << frame;
        EXPECT_FALSE(p.button[1]) << "frame " << frame;
        k_frame_pointers_end(input);
    }
}

TEST_F(KInput, Axes)
{
    uint32_t a = kestrun_plugin_axis_allocate(1, 2, "stick", 1, 2);
    uint32_t b = kestrun_plugin_axis_allocate(1, 2, std::string(50, 's').c_str(), 2, 1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(input->axis_count, 2u);
    EXPECT_EQ(std::string(input->axes[b].name).size(), 31u);
    kestrun_plugin_axis_set(a, 0.5f, -0.5f, 1.0f);
    EXPECT_EQ(input->axes[a].axis[1], -0.5f);
    EXPECT_EQ(input->axes[a].axis_type, 1u);
    EXPECT_EQ(input->axes[a].component_count, 2u);
    kestrun_plugin_axis_set(2, 1, 1, 1);   // past axis_count: nothing
    kestrun_plugin_axis_free(2);
    kestrun_plugin_axis_free(a);
    EXPECT_EQ(input->axis_count, 2u);
    // A free slot below the count is taken first, with its values cleared.
    EXPECT_EQ(kestrun_plugin_axis_allocate(3, 4, "trigger", 2, 1), a);
    EXPECT_EQ(input->axes[a].axis[0], 0.0f);
    kestrun_plugin_axis_free(b);
    kestrun_plugin_axis_free(a);
    EXPECT_EQ(input->axis_count, 0u);

    // Grows 16 records at a time and keeps what it holds.
    for (uint32_t i = 0; i < 40; i++) {
        ASSERT_EQ(kestrun_plugin_axis_allocate(0, 0, "a", 1, 1), i);
        kestrun_plugin_axis_set(i, float(i), 0, 0);
    }
    for (uint32_t i = 0; i < 40; i++)
        EXPECT_EQ(input->axes[i].axis[0], float(i));
}

} // namespace
