// The window procedure fed with SDL events made here, without a display:
// what each event leaves in the input record and the window state.
#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The client area that SetUp gives the window. Every pointer coordinate below is derived from
// these two, with aspect = 600 / 800 = 0.75.
constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
// Button codes the tests expect for Control, Shift and Z.
constexpr uint32_t kControl = 17;
constexpr uint32_t kShift = 16;
constexpr uint32_t kZ = 90;

// One button event, cut down to what the tests compare. Its character holds a typed UTF-16 unit,
// KESTRUN_NONE, or a key's word.
struct Seen {
    uint32_t code;
    bool state;
    uint32_t character;
    bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in failure messages instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "{" << s.code << (s.state ? " down " : " up ") << s.character << "}";
}

// Copies the button events gathered since the last k_input_setup or frame end, in arrival order.
// It also checks that each event belongs to user 0.
std::vector<Seen> events()
{
    const KestrunInputState* input = kestrun_get_input_state();
    std::vector<Seen> seen;
    for (uint32_t i = 0; i < input->button_event_count; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        EXPECT_EQ(e.user_id, 0u);
        seen.push_back({e.button, e.state, e.character});
    }
    return seen;
}

// Builds a window event with only the fields the handler reads and passes it straight to
// k_event_handle, so no SDL video subsystem is needed.
void window_event(SDL_WindowEventID id, int data1 = 0, int data2 = 0)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    e.window.data1 = data1;
    e.window.data2 = data2;
    k_event_handle(&e);
}

// Sets type, state and repeat together because the handler may read any of them. The scan code
// defaults to A, so the expected key words below share one value.
void key(SDL_Keycode sym, bool down, uint16_t mod = KMOD_NONE, bool repeat = false,
         SDL_Scancode scancode = SDL_SCANCODE_A)
{
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    k_event_handle(&e);
}

// Motion and button events keep x, y and which in different union members, so the type decides
// which member is filled.
void mouse(Uint32 type, int x, int y, uint8_t button = SDL_BUTTON_LEFT, Uint32 which = 0)
{
    SDL_Event e = {};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
        e.motion.which = which;
    } else {
        e.button.x = x;
        e.button.y = y;
        e.button.button = button;
        e.button.which = which;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    }
    k_event_handle(&e);
}

// Finger coordinates are fractions of the window, from 0 to 1 on each axis.
void finger(Uint32 type, SDL_FingerID id, float x, float y)
{
    SDL_Event e = {};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    k_event_handle(&e);
}

// Each test starts from a fresh button table, an empty input record and a zeroed window state.
class KWindowProc : public testing::Test {
protected:
    void SetUp() override
    {
        k_button_table_init();
        k_input_setup();
        k_window = {};
        input = kestrun_get_input_state();
        // Gives the window an 800 by 600 client area. Before this the size is zero and pointer
        // mapping has nothing to scale by.
        window_event(SDL_WINDOWEVENT_SIZE_CHANGED, kWidth, kHeight);
    }

    // The end of a frame as the main loop has it, after the main pass.
    void frame_end()
    {
        // The input frame end runs first, then the pointer pass, which compares buttons with the
        // last frame's and lets released slots go.
        k_input_frame_end(input);
        k_frame_pointers_end(input);
    }

    KestrunInputState* input = nullptr;
};

TEST_F(KWindowProc, SizeCloseAndMinimise)
{
    EXPECT_EQ(k_window.client_width, kWidth);
    EXPECT_EQ(k_window.client_height, kHeight);
    EXPECT_EQ(k_window.window_width, kWidth);
    // A window with no area keeps its size, so no mapping divides by 0.
    window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0);
    EXPECT_EQ(k_window.client_width, kWidth);

    struct Case {
        SDL_WindowEventID event;
        bool minimised;
    };
    // Minimising and hiding both set minimised; restoring and showing both clear it.
    const Case cases[] = {{SDL_WINDOWEVENT_MINIMIZED, true}, {SDL_WINDOWEVENT_RESTORED, false},
                          {SDL_WINDOWEVENT_HIDDEN, true}, {SDL_WINDOWEVENT_SHOWN, false}};
    for (const Case& c : cases) {
        window_event(c.event);
        EXPECT_EQ(k_window.minimised, c.minimised) << int(c.event);
    }
    EXPECT_FALSE(k_window.close);
    window_event(SDL_WINDOWEVENT_CLOSE);
    EXPECT_TRUE(k_window.close);
    // Cleared so that the quit event has to set the flag on its own.
    k_window.close = false;
    SDL_Event quit = {};
    quit.type = SDL_QUIT; // SIGTERM and SIGINT arrive as this
    k_event_handle(&quit);
    EXPECT_TRUE(k_window.close);
}

TEST_F(KWindowProc, FocusLossAndHidingReleaseHeldKeys)
{
    // Shift goes down and that frame ends, so its press is no longer among the events when focus
    // leaves.
    key(SDLK_LSHIFT, true);
    k_input_frame_end(input);
    // Losing focus makes a release for every key still held, here only Shift.
    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_EQ(input->button_event_count, 1u);
    EXPECT_EQ(input->button_events[0].button, kShift);
    EXPECT_FALSE(input->button_events[0].state);

    k_input_frame_end(input);
    key(SDLK_a, true);
    // Hiding the window acts as losing focus does.
    window_event(SDL_WINDOWEVENT_HIDDEN);
    // The press of this frame is dropped, its release takes its place.
    EXPECT_EQ(events(), (std::vector<Seen>{{65, false, 1u | SDL_SCANCODE_A << 16}}));
}

TEST_F(KWindowProc, KeysAndShortcuts)
{
    // The key word has 1 in its low bits and the scan code from bit 16. A release adds bits 30 and
    // 31 (3u << 30); a repeat adds bit 30 alone.
    const uint32_t word = 1u | SDL_SCANCODE_A << 16;
    const uint32_t up_word = word | 3u << 30;
    const uint32_t none = KESTRUN_NONE;
    const uint32_t redo = kestrun_button_code(KestrunEntry::redo);
    const uint32_t undo = kestrun_button_code(KestrunEntry::undo);
    const uint32_t cut = kestrun_button_code(KestrunEntry::cut);
    const uint32_t copy = kestrun_button_code(KestrunEntry::copy);
    const uint32_t paste = kestrun_button_code(KestrunEntry::paste);
    struct Press {
        SDL_Keycode sym;
        bool down;
        uint16_t mod;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<Seen> seen;
    };
    // Each case lists the key presses fed in and every event they must leave. A shortcut adds its
    // own event before the key's, and that key then carries KESTRUN_NONE instead of its word.
    const std::vector<Case> cases = {
        {"plain key, up and down",
         {{SDLK_z, true, 0}, {SDLK_z, false, 0}},
         {{kZ, true, word}, {kZ, false, up_word}}},
        {"ctrl+shift+z is Redo then Z",
         {{SDLK_LCTRL, true, 0}, {SDLK_LSHIFT, true, 0}, {SDLK_z, true, 0}},
         {{kControl, true, word}, {kShift, true, word}, {redo, true, none}, {kZ, true, none}}},
        {"ctrl+z, ctrl+x, ctrl+c, ctrl+v",
         {{SDLK_RCTRL, true, 0}, {SDLK_z, true, 0}, {SDLK_x, true, 0}, {SDLK_c, true, 0},
          {SDLK_v, true, 0}},
         {{kControl, true, word}, {undo, true, none}, {kZ, true, none}, {cut, true, none},
          {88, true, none}, {copy, true, none}, {67, true, none}, {paste, true, none},
          {86, true, none}}},
        {"ctrl+shift+F11 is only F11",
         {{SDLK_LCTRL, true, 0}, {SDLK_LSHIFT, true, 0}, {SDLK_F11, true, 0}},
         {{kControl, true, word}, {kShift, true, word}, {122, true, word}}},
        {"Control released before Z makes a plain Z",
         {{SDLK_LCTRL, true, 0}, {SDLK_LCTRL, false, 0}, {SDLK_z, true, 0}},
         {{kControl, true, word}, {kControl, false, up_word}, {kZ, true, word}}},
        {"Shift released before Z makes Undo",
         {{SDLK_LCTRL, true, 0}, {SDLK_LSHIFT, true, 0}, {SDLK_LSHIFT, false, 0},
          {SDLK_z, true, 0}},
         {{kControl, true, word}, {kShift, true, word}, {kShift, false, up_word},
          {undo, true, none}, {kZ, true, none}}},
        {"alt+F4 is a system key: F4 only",
         {{SDLK_LALT, true, KMOD_LALT}, {SDLK_F4, true, KMOD_LALT}},
         {{18, true, word}, {115, true, word}}},
        {"with Alt held, Control is no shortcut",
         {{SDLK_LCTRL, true, KMOD_LALT}, {SDLK_z, true, KMOD_LALT | KMOD_LCTRL}},
         {{kControl, true, word}, {kZ, true, word}}},
        {"keys without a code are dropped",
         {{SDLK_LGUI, true, 0}, {SDLK_MENU, true, 0}},
         {}},
    };
    // Each case starts from an empty record with control_down and shift_down cleared, since the
    // previous case may leave Control or Shift held.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k_input_setup();
        k_window.control_down = false;
        k_window.shift_down = false;
        // Captures stdout because a paste prints a line there.
        CaptureStdout();
        for (const Press& p : c.presses)
            key(p.sym, p.down, p.mod);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(events(), c.seen);
        // Only the case whose name holds ctrl+v may print the paste line; every other case must
        // print nothing.
        bool pasted = std::string(c.name).find("ctrl+v") != std::string::npos;
        EXPECT_EQ(out, pasted ? "KESTRUN_BUTTON_PASTE\n" : "");
        EXPECT_FALSE(k_window.close);
    }
}

TEST_F(KWindowProc, KeyWordCarriesScanCodeRepeatAndRelease)
{
    // A press, an auto-repeat and a release of B, each carrying the scan code of B in its word.
    key(SDLK_b, true, 0, false, SDL_SCANCODE_B);
    key(SDLK_b, true, 0, true, SDL_SCANCODE_B);
    key(SDLK_b, false, 0, false, SDL_SCANCODE_B);
    const uint32_t word = 1u | SDL_SCANCODE_B << 16;
    EXPECT_EQ(events(), (std::vector<Seen>{{66, true, word},
                                           {66, true, word | 1u << 30},
                                           {66, false, word | 3u << 30}}));
    // Edit fields insert any event whose character is 32..255; a key's word
    // must never look like one.
    for (const Seen& s : events())
        EXPECT_GE(s.character, 65536u);
}

TEST_F(KWindowProc, TypedTextIsOneEventPerUtf16Unit)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); // a é € U+1F600
    k_event_handle(&e);
    const uint32_t none = KESTRUN_NONE;
    // é is U+00E9 and € is U+20AC, one unit each. U+1F600 lies past 16 bits and comes as the
    // surrogate pair D83D, DE00.
    EXPECT_EQ(events(), (std::vector<Seen>{{none, true, 'a'},
                                           {none, true, 0xE9},
                                           {none, true, 0x20AC},
                                           {none, true, 0xD83D},
                                           {none, true, 0xDE00}}));
    // A buffer filled to its end without a terminator stops at its end.
    k_input_setup();
    // Fills the whole buffer with q and no terminator. The handler must stop at sizeof(text) and
    // make one event per byte.
    memset(e.text.text, 'q', sizeof(e.text.text));
    k_event_handle(&e);
    EXPECT_EQ(input->button_event_count, uint32_t(sizeof(e.text.text)));
}

TEST_F(KWindowProc, WheelTurnsAreScrollPresses)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1; // away from the user
    k_event_handle(&e);
    e.wheel.y = -2;
    k_event_handle(&e);
    e.wheel.y = 1;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    k_event_handle(&e);
    e.wheel.y = 0;
    e.wheel.x = 3; // sideways turns make nothing
    k_event_handle(&e);
    const uint32_t down = kestrun_button_code(KestrunEntry::scroll_down);
    const uint32_t up = kestrun_button_code(KestrunEntry::scroll_up);
    const uint32_t none = KESTRUN_NONE;
    // Only the vertical turn counts, and only its sign. y = 1 gives scroll_down, y = -2 a single
    // scroll_up, and a flipped y = 1 gives scroll_up.
    EXPECT_EQ(events(), (std::vector<Seen>{{down, true, none}, {up, true, none}, {up, true, none}}));
}

TEST_F(KWindowProc, MouseMapsIntoPointerSpace)
{
    // The mouse is slot 0. It is taken by reference once and read after each event.
    const KestrunPointer& m = input->pointers[0];
    // y is scaled by height / width = 0.75 so that both axes share one unit.
    const float aspect = float(kHeight) / float(kWidth);
    // x = 2 * 400 / 800 - 1 = 0 and y = (1 - 2 * 150 / 600) * 0.75 = 0.375.
    mouse(SDL_MOUSEMOTION, 400, 150);
    EXPECT_FLOAT_EQ(m.x, 0.0f);
    EXPECT_FLOAT_EQ(m.y, 0.5f * aspect);
    // x = 2 * 0 / 800 - 1 = -1, and y = (1 - 2 * 599 / 600) * 0.75 lands just above -0.75.
    mouse(SDL_MOUSEMOTION, 0, 599);
    EXPECT_FLOAT_EQ(m.x, -1.0f);
    EXPECT_FLOAT_EQ(m.y, (1.0f - 599.0f / 300.0f) * aspect);
    // Outside the client area an axis keeps its value.
    mouse(SDL_MOUSEMOTION, 800, 0);
    EXPECT_FLOAT_EQ(m.x, -1.0f);
    EXPECT_FLOAT_EQ(m.y, aspect);
    // Both -1 and 600 lie outside the area, so both axes keep their values.
    mouse(SDL_MOUSEMOTION, -1, 600);
    EXPECT_FLOAT_EQ(m.x, -1.0f);
    EXPECT_FLOAT_EQ(m.y, aspect);

    struct Case {
        uint8_t sdl_button;
        int index;
    };
    for (Case c : {Case{SDL_BUTTON_LEFT, 0}, Case{SDL_BUTTON_RIGHT, 1},
                   Case{SDL_BUTTON_MIDDLE, 2}}) {
        // x = 2 * 200 / 800 - 1 = -0.5. The press moves the pointer as well as setting the button.
        mouse(SDL_MOUSEBUTTONDOWN, 200, 300, c.sdl_button);
        EXPECT_TRUE(m.button[c.index]);
        EXPECT_FLOAT_EQ(m.x, -0.5f);
        // A frame ends between press and release, so each is read at its own frame boundary.
        frame_end();
        mouse(SDL_MOUSEBUTTONUP, 200, 300, c.sdl_button);
        EXPECT_FALSE(m.button[c.index]);
        frame_end();
    }
    // A mouse event made from a touch moves the pointer and presses nothing.
    mouse(SDL_MOUSEBUTTONDOWN, 600, 300, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
    // x = 2 * 600 / 800 - 1 = 0.5.
    EXPECT_FLOAT_EQ(m.x, 0.5f);
    EXPECT_FALSE(m.button[0]);
}

TEST_F(KWindowProc, FingersBecomeTouchPointers)
{
    const float aspect = float(kHeight) / float(kWidth);
    // x = 2 * 0.75 - 1 = 0.5 and y = (1 - 2 * 0.25) * 0.75.
    finger(SDL_FINGERDOWN, 1001, 0.75f, 0.25f);
    // The touch takes a second slot, after the mouse.
    ASSERT_EQ(input->pointer_count, 2u);
    KestrunPointer& t = input->pointers[1];
    EXPECT_STREQ(t.name, "Touch");
    // Window-relative: the finger's place in the window, not on the screen.
    EXPECT_FLOAT_EQ(t.x, 0.5f);
    EXPECT_FLOAT_EQ(t.y, 0.5f * aspect);
    EXPECT_EQ(t.z, -1.0f);
    EXPECT_TRUE(t.button[0]);
    EXPECT_EQ(t.button_count, 1u);
    EXPECT_FALSE(t.draw);
    // The touch device was registered on the first touch: after Mouse and Keyboard.
    EXPECT_EQ(t.device_id, 2u);

    // A second finger takes a third slot.
    finger(SDL_FINGERDOWN, -1, 0.5f, 0.5f); // any 64-bit id, even -1
    // The point (0, 1) maps to x = -1 and y = (1 - 2) * aspect = -aspect.
    finger(SDL_FINGERMOTION, 1001, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(t.x, -1.0f);
    EXPECT_FLOAT_EQ(t.y, -aspect);
    finger(SDL_FINGERMOTION, 5555, 0.9f, 0.9f); // unknown finger: nothing
    EXPECT_FLOAT_EQ(t.x, -1.0f);
    // Ends a frame so the fingers' presses are no longer new before the fingers lift.
    frame_end();
    // Lifting a finger does not free its slot at once.
    finger(SDL_FINGERUP, -1, 0.5f, 0.5f);
    EXPECT_EQ(input->pointer_count, 3u);
    // After the release the slot's button is up and its name is cleared.
    finger(SDL_FINGERUP, 1001, 0.5f, 0.5f);
    EXPECT_FALSE(t.button[0]);
    EXPECT_EQ(t.name[0], 0);
    // Both slots stay counted until a frame has seen their release.
    EXPECT_EQ(input->pointer_count, 3u);
    frame_end();
    EXPECT_EQ(input->pointer_count, 3u);
    // The second frame end after the releases drops both touch slots, which leaves only the mouse.
    frame_end();
    EXPECT_EQ(input->pointer_count, 1u);
    // The mouse was never touched.
    EXPECT_FALSE(input->pointers[0].button[0]);
    EXPECT_STREQ(input->pointers[0].name, "mouse");

    // Every slot taken: a new touch changes nothing.
    for (uint32_t i = 1; i < KESTRUN_POINTER_MAX; i++)
        kestrun_plugin_pointer_allocate(0, 0, 1, 0, 0, 0, nullptr, "p", false);
    // A snapshot of the last slot, compared byte for byte after the touch attempt.
    KestrunPointer before = input->pointers[255];
    finger(SDL_FINGERDOWN, 7, 0.1f, 0.1f);
    EXPECT_EQ(memcmp(&before, &input->pointers[255], sizeof(before)), 0);
    EXPECT_EQ(input->pointer_count, KESTRUN_POINTER_MAX);
    // Lifting a finger that never got a slot leaves the count as it is.
    finger(SDL_FINGERUP, 7, 0.1f, 0.1f);
    EXPECT_EQ(input->pointer_count, KESTRUN_POINTER_MAX);
}

// What an event pass sees of a button: it went down, it went up.
struct Edges {
    // pressed means the button went down during the pass; released means it went up.
    bool pressed;
    bool released;
    bool operator==(const Edges&) const = default;
};

void PrintTo(const Edges& e, std::ostream* os)
{
    *os << (e.pressed ? "pressed" : "-") << "/" << (e.released ? "released" : "-");
}

// A press and its release that both come between two frames (a quick
// click on a slow frame): the event pass of the next frame sees the press,
// a later one the release. Keys carry both as events of that one frame;
// mouse and touch buttons are levels and take a frame each.
TEST_F(KWindowProc, QuickPressAndReleaseAreSeenInTurn)
{
    constexpr uint32_t kA = 65;
    struct Case {
        const char* name;
        std::function<void()> batch; // the events that come before the first frame
        uint32_t button;             // of the pointers, or the key's code
        bool key;
        std::vector<Edges> frames; // what each event pass sees
    };
    // both is a press and its release seen in one pass, which only keys give here.
    const Edges press = {true, false};
    const Edges release = {false, true};
    const Edges both = {true, true};
    const Edges none = {false, false};
    const std::vector<Case> cases = {
        {"left click",
         [] {
             mouse(SDL_MOUSEBUTTONDOWN, 200, 300);
             mouse(SDL_MOUSEBUTTONUP, 200, 300);
         },
         0, false, {press, release, none}},
        {"right click",
         [] {
             mouse(SDL_MOUSEBUTTONDOWN, 200, 300, SDL_BUTTON_RIGHT);
             mouse(SDL_MOUSEBUTTONUP, 200, 300, SDL_BUTTON_RIGHT);
         },
         1, false, {press, release, none}},
        {"double click",
         [] {
             for (int k = 0; k < 2; k++) {
                 mouse(SDL_MOUSEBUTTONDOWN, 200, 300);
                 mouse(SDL_MOUSEBUTTONUP, 200, 300);
             }
         },
         0, false, {press, release, press, release, none}},
        {"press, release and a press held",
         [] {
             mouse(SDL_MOUSEBUTTONDOWN, 200, 300);
             mouse(SDL_MOUSEBUTTONUP, 200, 300);
             mouse(SDL_MOUSEBUTTONDOWN, 200, 300);
         },
         0, false, {press, release, press, none}},
        {"touch tap",
         [] {
             finger(SDL_FINGERDOWN, 42, 0.25f, 0.5f);
             finger(SDL_FINGERUP, 42, 0.25f, 0.5f);
         },
         0, false, {press, release, none}},
        {"key",
         [] {
             key(SDLK_a, true);
             key(SDLK_a, false);
         },
         kA, true, {both, none, none}},
    };
    // Each case starts from an empty record and feeds its whole batch before any frame. It then
    // runs one event pass per expected entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k_input_setup();
        c.batch();
        std::vector<Edges> seen;
        for (size_t f = 0; f < c.frames.size(); f++) {
            // Starts the frame's pointer pass, then sets the event mode under which the buttons
            // are read.
            k_frame_pointers_begin(input);
            input->mode = KestrunInputMode::event;
            Edges e = none;
            if (c.key) {
                // For a key, button_get reports a press this frame. The up/down call then updates
                // down from the frame's events, and a press that ends up not down counts as a
                // release as well.
                e.pressed = kestrun_button_get(0, c.button);
                bool down = e.pressed;
                kestrun_button_get_up_down(0, &down, nullptr, c.button);
                e.released = e.pressed && !down;
            }
            // For pointers an edge is a change of button against last_button on any slot, so the
            // tap's touch slot counts as much as the mouse.
            for (uint32_t i = 0; i < input->pointer_count && !c.key; i++) {
                const KestrunPointer& p = input->pointers[i];
                e.pressed = e.pressed || (p.button[c.button] && !p.last_button[c.button]);
                e.released = e.released || (!p.button[c.button] && p.last_button[c.button]);
                // A press is placed where the pointer was when it came.
                if (p.button[c.button] && !p.last_button[c.button]) {
                    // The click at 200 and the tap at 0.25 both map to x = -0.5.
                    EXPECT_FLOAT_EQ(p.click_x[c.button], -0.5f);
                }
            }
            seen.push_back(e);
            frame_end();
        }
        EXPECT_EQ(seen, c.frames);
        // The tap's slot is let go once its release was seen.
        EXPECT_EQ(input->pointer_count, 1u);
    }
}

// A null version or extensions text prints as (none). The extensions go on their own line after
// one space.
TEST(KGlStrings, MissingTextsPrintAsNone)
{
    CaptureStdout();
    k_gl_strings_print("4.5 (Compatibility Profile)", nullptr);
    k_gl_strings_print(nullptr, "GL_ARB_a GL_ARB_b");
    EXPECT_EQ(GetCapturedStdout(), "OpenGL version: 4.5 (Compatibility Profile)\n"
                                   "OpenGL extensions:\n (none)\n"
                                   "OpenGL version: (none)\n"
                                   "OpenGL extensions:\n GL_ARB_a GL_ARB_b\n");
}

} // namespace
