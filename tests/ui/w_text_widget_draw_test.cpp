// Text buttons and edit fields driven through whole frames: pointers and
// key events written into the input record, the widgets called in every
// pass. Buttons act on release wherever the press began; fields start an
// edit on a press, take the editing user's keys (and no one else's), use
// the clipboard, commit on Return, refuse numbers their type cannot hold,
// and give their slot up without committing when the user presses another
// field.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kSize = 0.06f;
constexpr float kFieldX = -0.8f;
constexpr float kLength = 1.2f;
constexpr float kRow[3] = {0.45f, 0.15f, -0.15f}; // field baselines

// A point inside a field's hit rectangle, a fraction along it.
float along(float fraction)
{
    return kFieldX + fraction * kLength;
}

class Widgets : public testing::Test {
protected:
    std::unique_ptr<WTestStack> stack;
    KestrunInputState* input = nullptr;
    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        w_test_input_reset();
        input = w_test_input();
        for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
            wenlow_text_edit_end(u);
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u].id = nullptr;
        stack = std::make_unique<WTestStack>();
    }
    void TearDown() override
    {
        for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
            wenlow_text_edit_end(u);
    }
    void frame(const WTestAction& action) { w_test_frame(action); }
    // Button 0 of the pointer slot goes down at (x, y), then up, each over
    // one frame.
    void press(const WTestAction& action, float x, float y, uint32_t slot = 0)
    {
        w_test_pointer(slot, x, y);
        w_test_pointer_button(slot, 0, true);
        frame(action);
    }
    void release(const WTestAction& action, uint32_t slot = 0)
    {
        w_test_pointer_button(slot, 0, false);
        frame(action);
    }
    void click(const WTestAction& action, float x, float y, uint32_t slot = 0)
    {
        press(action, x, y, slot);
        release(action, slot);
    }
    void key(const WTestAction& action, KestrunEntry entry, uint32_t user = 0)
    {
        w_test_event(entry, true, user);
        frame(action);
    }
    void type(const WTestAction& action, const char* text, uint32_t user = 0)
    {
        for (const char* p = text; *p != 0; p++)
            w_test_event(KESTRUN_NONE, true, user, uint8_t(*p));
        frame(action);
    }
};

// The answers of one widget in the three passes of the frames run since the
// last clear.
struct Answers {
    uint32_t event = 0, draw = 0, main = 0;
    void clear() { *this = {}; }
    void take(const KestrunInputState* input, uint32_t answer)
    {
        uint32_t& slot = input->mode == KestrunInputMode::event  ? event
                         : input->mode == KestrunInputMode::draw ? draw
                                                                 : main;
        slot = answer > slot ? answer : slot;
    }
};

// ---- Text buttons

TEST_F(Widgets, TextButtonActsOnReleaseOverIt)
{
    int button = 0;
    const float x = -0.5f, y = 0.0f, size = 0.08f;
    uint32_t position = 0xFFFFFFFF;
    const float width = wenlow_text_line_length(nullptr, size, 0.2f, 0.0f, "Press", &position,
                                                10000000.0f);
    Answers a;
    WTestAction action = [&](KestrunInputState* in) {
        a.take(in, wenlow_text_button(in, &button, x, y, 0.0f, size, 0.2f, "Press", 1, 1, 1, 1,
                                      1, 0.5f, 0, 1));
    };
    const float inside_x = x + 0.5f * width, inside_y = y + 0.5f * size;
    struct Case {
        const char* name;
        float down_x, down_y; // where button 0 goes down
        float up_x, up_y;     // where it goes up
        bool reported;
    };
    const Case cases[] = {
        {"press and release over it", inside_x, inside_y, inside_x, inside_y, true},
        {"press elsewhere, release over it", 0.8f, -0.5f, inside_x, inside_y, true},
        {"press over it, release elsewhere", inside_x, inside_y, 0.8f, -0.5f, false},
        {"release left of the text", inside_x, inside_y, x - 0.02f, inside_y, false},
        {"release below the quad", inside_x, inside_y, inside_x, y - 1.2f * size, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame(action);
        a.clear();
        press(action, c.down_x, c.down_y);
        EXPECT_EQ(a.event, 0u) << "a press alone reports nothing";
        w_test_pointer(0, c.up_x, c.up_y);
        frame(action);
        EXPECT_EQ(a.event, 0u);
        release(action);
        EXPECT_EQ(a.event, c.reported ? 1u : 0u);
        EXPECT_EQ(a.draw, 0u);
        EXPECT_EQ(a.main, 0u);
    }
    // A gamepad user who selected the button activates it with Face A;
    // another user's Face A does nothing.
    kestrun_plugin_user_allocate();
    wenlow_user_selections[0].id = &button;
    wenlow_user_selections[0].part = 0;
    a.clear();
    key(action, KestrunEntry::face_a, 1);
    EXPECT_EQ(a.event, 0u);
    key(action, KestrunEntry::face_a, 0);
    EXPECT_EQ(a.event, 1u);
}

TEST_F(Widgets, TextButtonAlignment)
{
    int button = 0;
    uint32_t position = 0xFFFFFFFF;
    const float size = 0.1f;
    const float width =
        wenlow_text_line_length(nullptr, size, 0.2f, 0.0f, "Right", &position, 10000000.0f);
    // Alignment 1 ends the text at x: a release just left of x hits it, one
    // just right of x misses.
    Answers a;
    WTestAction action = [&](KestrunInputState* in) {
        a.take(in, wenlow_text_button(in, &button, 0.5f, 0.0f, 1.0f, size, 0.2f, "Right", 1, 1, 1,
                                      1, 1, 1, 1, 1));
    };
    frame(action);
    click(action, 0.5f - 0.1f * width, 0.05f);
    EXPECT_EQ(a.event, 1u);
    a.clear();
    click(action, 0.5f + 0.02f, 0.05f);
    EXPECT_EQ(a.event, 0u);
}

// ---- Button lists

struct ListRun {
    const char** texts;
    uint32_t count;
    float x = -0.9f, y = -0.3f, width = 1.8f, size = 0.05f;
    int32_t reported = -1;
    int list = 0;
    void operator()(KestrunInputState* in)
    {
        int32_t r = wenlow_text_button_list(in, &list, x, y, width, size, 0.2f, 0.05f, texts,
                                            count, 0.6f, 0.6f, 0.6f, 1, 1, 1, 0, 1);
        if (in->mode == KestrunInputMode::event && r >= 0)
            reported = r;
        if (in->mode != KestrunInputMode::event) {
            EXPECT_EQ(r, -1);
        }
    }
    WTextListLayout layout() const
    {
        WTextListLayout l;
        w_text_button_list_layout(&l, texts, count, x, width, size, 0.2f);
        return l;
    }
};

TEST_F(Widgets, ButtonListReportsTheEntryReleasedOver)
{
    const char* texts[3] = {"One", "Two", "Three"};
    ListRun list{texts, 3};
    WTestAction action = [&](KestrunInputState* in) { list(in); };
    WTextListLayout l = list.layout();
    ASSERT_FALSE(l.abbreviated);
    frame(action);
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        list.reported = -1;
        click(action, l.pens[k] + 0.5f * l.widths[k], list.y + 0.5f * list.size);
        EXPECT_EQ(list.reported, int32_t(k));
    }
    // In a gap, nothing.
    list.reported = -1;
    click(action, l.pens[0] + l.widths[0] + 0.5f * l.gap, list.y + 0.5f * list.size);
    EXPECT_EQ(list.reported, -1);
    // A gamepad user's Face A reports the selected entry.
    wenlow_user_selections[0].id = &list.list;
    wenlow_user_selections[0].part = 2;
    key(action, KestrunEntry::face_a, 0);
    EXPECT_EQ(list.reported, 2);
}

TEST_F(Widgets, ButtonListOf65EntriesActsAs64)
{
    std::vector<std::string> names;
    std::vector<const char*> texts;
    for (uint32_t k = 0; k < 65; k++)
        names.push_back(std::to_string(k % 10));
    for (const std::string& n : names)
        texts.push_back(n.c_str());
    ListRun list{texts.data(), 65};
    list.size = 0.01f;
    WTestAction action = [&](KestrunInputState* in) { list(in); };
    testing::internal::CaptureStdout();
    frame(action);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Wenlow ERROR: wenlow_text_button_list called with more then 64 strings "
                       "of text (65)"),
              std::string::npos);
    // The last of the 64 ends at the row's end; a release there reports 63.
    WTextListLayout l = list.layout();
    ASSERT_EQ(l.count, 64u);
    EXPECT_NEAR(l.pens[63] + l.widths[63], list.x + list.width, 1e-4f);
    click(action, l.pens[63] + 0.5f * l.widths[63], list.y + 0.5f * list.size);
    EXPECT_EQ(list.reported, 63);
    // A selection of part 64 is never reported.
    list.reported = -1;
    wenlow_user_selections[0].id = &list.list;
    wenlow_user_selections[0].part = 64;
    key(action, KestrunEntry::face_a, 0);
    EXPECT_EQ(list.reported, -1);
}

TEST_F(Widgets, CrowdedListShowsFirstCharacters)
{
    // Three entries too wide for 0.6 with their least gaps: each shows its
    // first character (the middle one a two-byte one).
    const char* texts[3] = {"Alpha beta", "\xC3\x89toile gamma", "Delta omega"};
    ListRun list{texts, 3};
    list.x = -0.3f;
    list.width = 0.6f;
    list.size = 0.08f;
    WTextListLayout l = list.layout();
    ASSERT_TRUE(l.abbreviated);
    EXPECT_EQ(l.bytes[1], 2u);
    WTestAction action = [&](KestrunInputState* in) { list(in); };
    frame(action);
    std::vector<uint8_t> p = w_test_frame_pixels(action);
    w_test_png_write("text_widget_list_crowded.png", p);
    const float y0 = list.y, y1 = list.y + list.size;
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        // The character is drawn, and nothing of the rest of the text runs
        // on into the gap after it.
        EXPECT_GT(w_test_region_at(p, l.pens[k], y0, l.pens[k] + l.widths[k], y1).lit, 10u);
        if (k < 2) {
            float gap_from = l.pens[k] + l.widths[k] + 0.02f;
            float separator = l.pens[k] + l.widths[k] + 0.5f * l.gap;
            EXPECT_EQ(w_test_region_at(p, gap_from, y0, separator - 0.02f, y1).lit, 0u);
        }
    }
}

TEST_F(Widgets, SingleEntryListStartsAtX)
{
    const char* texts[1] = {"Only"};
    ListRun list{texts, 1};
    list.x = -0.2f;
    list.width = 1.0f;
    list.size = 0.08f;
    WTestAction action = [&](KestrunInputState* in) { list(in); };
    std::vector<uint8_t> p = w_test_frame_pixels(action);
    WTextListLayout l = list.layout();
    EXPECT_FLOAT_EQ(l.pens[0], list.x);
    EXPECT_GT(w_test_region_at(p, list.x, list.y, list.x + l.widths[0], list.y + list.size).lit,
              20u);
    EXPECT_EQ(w_test_region_at(p, -1.0f, -0.5f, list.x - 0.01f, 0.0f).lit, 0u);
    EXPECT_EQ(
        w_test_region_at(p, list.x + l.widths[0] + 0.02f, -0.5f, 1.0f, 0.0f).lit, 0u);
}

// ---- Edit fields

// A text field on row r with its own 64-byte buffer.
struct TextField {
    char text[WENLOW_EDIT_TEXT_SIZE] = {};
    uint32_t row = 0;
    bool masked = false;
    Answers answers;
    TextField(const char* initial, uint32_t r, bool m = false) : row(r), masked(m)
    {
        strcpy(text, initial);
    }
    void operator()(KestrunInputState* in)
    {
        auto field = masked ? wenlow_text_edit_masked : wenlow_text_edit_line;
        answers.take(in, field(in, this, text, kFieldX, kRow[row], kLength, kSize, text, 0.7f,
                               0.7f, 0.7f, 1, 1, 1, 1, 1));
    }
    float y() const { return kRow[row] + 0.5f * kSize; }
};

const WenlowEditSlot& slot(uint32_t user)
{
    return wenlow_edit_slots[user];
}

TEST_F(Widgets, LineFieldEditsACopyAndCommitsOnReturn)
{
    TextField f("hello", 0);
    WTestAction action = [&](KestrunInputState* in) { f(in); };
    frame(action);
    EXPECT_EQ(f.answers.draw, WENLOW_EDIT_IDLE);
    // A press beyond the text puts the cursor at its end.
    press(action, along(0.8f), f.y());
    EXPECT_EQ(slot(0).id, &f);
    ASSERT_NE(slot(0).copy, nullptr);
    EXPECT_STREQ(slot(0).copy, "hello");
    EXPECT_EQ(slot(0).cursor, 5u);
    EXPECT_EQ(slot(0).owner, 0u);
    release(action);
    EXPECT_EQ(slot(0).owner, 0u) << "the button was down at the last frame end";
    frame(action);
    EXPECT_EQ(slot(0).owner, KESTRUN_NONE);
    f.answers.clear();
    // A typed U+00E9 is two bytes; the field's own text waits for Return.
    w_test_event(KESTRUN_NONE, true, 0, 0xE9);
    frame(action);
    EXPECT_STREQ(slot(0).copy, "hello\xC3\xA9");
    EXPECT_EQ(slot(0).cursor, 7u);
    EXPECT_STREQ(f.text, "hello");
    EXPECT_EQ(f.answers.event, WENLOW_EDIT_EDITING);
    EXPECT_EQ(f.answers.draw, WENLOW_EDIT_EDITING);
    EXPECT_EQ(f.answers.main, WENLOW_EDIT_EDITING);
    key(action, KestrunEntry::left);
    EXPECT_EQ(slot(0).cursor, 5u);
    // A press elsewhere does not end the edit; there is no time-out.
    click(action, 0.9f, -0.6f);
    for (int i = 0; i < 30; i++)
        frame(action);
    EXPECT_EQ(slot(0).id, &f);
    // Return commits, and the events after it in the frame are not applied.
    f.answers.clear();
    w_test_event(KestrunEntry::return_key, true, 0);
    w_test_event(KESTRUN_NONE, true, 0, 'x');
    frame(action);
    EXPECT_EQ(f.answers.event, WENLOW_EDIT_COMMITTED);
    EXPECT_STREQ(f.text, "hello\xC3\xA9");
    EXPECT_EQ(slot(0).id, nullptr);
    EXPECT_EQ(slot(0).copy, nullptr);
    EXPECT_EQ(f.answers.draw, WENLOW_EDIT_IDLE);
}

TEST_F(Widgets, PointerDragSelects)
{
    TextField f("drag across me", 0);
    WTestAction action = [&](KestrunInputState* in) { f(in); };
    frame(action);
    press(action, kFieldX + 0.01f, f.y());
    EXPECT_EQ(slot(0).cursor, 0u);
    EXPECT_EQ(slot(0).selection_end, 0u);
    w_test_pointer(0, along(0.95f), f.y());
    frame(action);
    EXPECT_EQ(slot(0).cursor, 0u);
    EXPECT_EQ(slot(0).selection_end, 14u);
    release(action);
    frame(action);
    EXPECT_EQ(slot(0).owner, KESTRUN_NONE);
    // Once the owner let go, moving the pointer selects nothing more.
    w_test_pointer(0, along(0.3f), f.y());
    frame(action);
    EXPECT_EQ(slot(0).selection_end, 14u);
}

TEST_F(Widgets, MaskedFieldShowsStars)
{
    // Two masked texts of the same length draw the same stars, whatever
    // their letters.
    TextField narrow("iiii", 0, true);
    TextField wide("WWWW", 1, true);
    std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* in) {
        narrow(in);
        wide(in);
    });
    auto lit_width = [&](float y) {
        int first = -1, last = -1;
        for (int x = 0; x < W_TEST_WIDTH; x++) {
            if (w_test_region(p, x, w_test_row(y - 0.5f * kSize), x + 1,
                              w_test_row(y + 1.5f * kSize))
                    .lit == 0)
                continue;
            first = first < 0 ? x : first;
            last = x;
        }
        return last - first;
    };
    int a = lit_width(kRow[0]);
    EXPECT_GT(a, 5);
    EXPECT_EQ(a, lit_width(kRow[1]));
    // It edits and commits as the line field.
    WTestAction action = [&](KestrunInputState* in) { narrow(in); };
    frame(action);
    click(action, along(0.9f), narrow.y());
    type(action, "jk");
    key(action, KestrunEntry::return_key);
    EXPECT_STREQ(narrow.text, "iiiijk");
}

TEST_F(Widgets, MaskedStarsNeverSplitACharacter)
{
    // Four stars for two two-byte characters: a drag may stop between any
    // two stars, but the offsets stay on the characters' boundaries.
    TextField f("\xC3\xA9\xC3\xA9", 0, true);
    WTestAction action = [&](KestrunInputState* in) { f(in); };
    frame(action);
    press(action, kFieldX + 0.01f, f.y());
    ASSERT_EQ(slot(0).id, &f);
    uint32_t seen = 0;
    for (int i = 0; i <= 40; i++) {
        w_test_pointer(0, kFieldX + 0.008f * float(i), f.y());
        frame(action);
        EXPECT_EQ(slot(0).selection_end % 2, 0u) << i;
        seen |= 1u << slot(0).selection_end;
    }
    EXPECT_EQ(seen, 0x15u) << "offsets 0, 2 and 4 all reached";
    release(action);
}

TEST_F(Widgets, ScrollBeyondAShortenedTextIsPulledBack)
{
    TextField f("abc", 0);
    WTestAction action = [&](KestrunInputState* in) { f(in); };
    frame(action);
    click(action, along(0.9f), f.y());
    ASSERT_EQ(slot(0).id, &f);
    wenlow_edit_slots[0].scroll = 40;
    wenlow_edit_slots[0].cursor = 50;
    wenlow_edit_slots[0].selection_end = 45;
    frame(action);
    EXPECT_LE(slot(0).scroll, 3u);
    EXPECT_EQ(slot(0).cursor, 3u);
    EXPECT_EQ(slot(0).selection_end, 3u);
}

TEST_F(Widgets, TwoUsersEditTwoFields)
{
    TextField first("first", 0);
    TextField second("second", 1);
    WTestAction action = [&](KestrunInputState* in) {
        first(in);
        second(in);
    };
    ASSERT_EQ(kestrun_plugin_user_allocate(), 1u);
    uint32_t pen = w_test_pointer_add(1, 0.9f, -0.6f);
    frame(action);
    click(action, along(0.9f), first.y());
    click(action, along(0.9f), second.y(), pen);
    EXPECT_EQ(slot(0).id, &first);
    EXPECT_EQ(slot(1).id, &second);
    // Keys of user 1 reach the second field only, and the other way round.
    type(action, "X", 1);
    type(action, "Y", 0);
    EXPECT_STREQ(slot(0).copy, "firstY");
    EXPECT_STREQ(slot(1).copy, "secondX");
    // Keys of a user who edits nothing, or beyond the user count, change nothing.
    type(action, "Z", 2);
    type(action, "Z", 300);
    EXPECT_STREQ(slot(0).copy, "firstY");
    EXPECT_STREQ(slot(1).copy, "secondX");
    first.answers.clear();
    second.answers.clear();
    key(action, KestrunEntry::return_key, 1);
    EXPECT_STREQ(second.text, "secondX");
    EXPECT_STREQ(first.text, "first");
    EXPECT_EQ(second.answers.event, WENLOW_EDIT_COMMITTED);
    EXPECT_EQ(first.answers.event, WENLOW_EDIT_EDITING);
    EXPECT_EQ(slot(0).id, &first);
    key(action, KestrunEntry::return_key, 0);
    EXPECT_STREQ(first.text, "firstY");
    kestrun_plugin_pointer_free(pen);
}

TEST_F(Widgets, PressOnAnotherFieldEndsTheEditWithoutCommit)
{
    TextField first("first", 0);
    TextField second("second", 1);
    WTestAction action = [&](KestrunInputState* in) {
        first(in);
        second(in);
    };
    frame(action);
    click(action, along(0.9f), first.y());
    type(action, "!");
    EXPECT_STREQ(slot(0).copy, "first!");
    first.answers.clear();
    click(action, along(0.9f), second.y());
    EXPECT_EQ(slot(0).id, &second);
    EXPECT_STREQ(slot(0).copy, "second");
    EXPECT_STREQ(first.text, "first");
    EXPECT_EQ(first.answers.draw, WENLOW_EDIT_IDLE);
    key(action, KestrunEntry::return_key);
    EXPECT_STREQ(first.text, "first");
    EXPECT_STREQ(second.text, "second");
}

TEST_F(Widgets, ClipboardCopyCutPaste)
{
    TextField f("hello world", 0);
    WTestAction action = [&](KestrunInputState* in) { f(in); };
    frame(action);
    click(action, along(0.9f), f.y());
    ASSERT_EQ(kestrun_clipboard_set("before"), 1);
    WenlowEditSlot& s = wenlow_edit_slots[0];
    auto clipboard = [] {
        char* c = kestrun_clipboard_get();
        std::string text = c != nullptr ? c : "";
        c_mem_free(c, __FILE__, __LINE__);
        return text;
    };
    s.cursor = 5;
    s.selection_end = 0;
    key(action, KestrunEntry::copy);
    EXPECT_EQ(clipboard(), "hello");
    EXPECT_STREQ(s.copy, "hello world");
    key(action, KestrunEntry::cut);
    EXPECT_EQ(clipboard(), "hello");
    EXPECT_STREQ(s.copy, " world");
    EXPECT_EQ(s.cursor, 0u);
    EXPECT_EQ(s.selection_end, 0u);
    key(action, KestrunEntry::end);
    key(action, KestrunEntry::paste);
    EXPECT_STREQ(s.copy, " worldhello");
    EXPECT_EQ(s.cursor, 11u);
    // An empty clipboard pastes nothing, even over a selection.
    ASSERT_EQ(kestrun_clipboard_set(""), 1);
    s.cursor = 0;
    s.selection_end = 3;
    key(action, KestrunEntry::paste);
    EXPECT_STREQ(s.copy, " worldhello");
    // Pasting over a selection replaces it.
    s.cursor = 1;
    s.selection_end = 6;
    ASSERT_EQ(kestrun_clipboard_set("\xE2\x82\xAC"), 1);
    key(action, KestrunEntry::paste);
    EXPECT_STREQ(s.copy, " \xE2\x82\xAChello");
    EXPECT_EQ(s.cursor, 4u);
    EXPECT_EQ(s.selection_end, 4u);
    // A paste longer than the room left changes nothing.
    const std::string now = s.copy;
    ASSERT_EQ(kestrun_clipboard_set(std::string(64 - now.size(), 'p').c_str()), 1);
    key(action, KestrunEntry::paste);
    EXPECT_EQ(std::string(s.copy), now);
    EXPECT_EQ(s.cursor, 4u);
    // The text filled to its 63 bytes takes neither typing nor pasting.
    ASSERT_EQ(kestrun_clipboard_set(std::string(63 - now.size(), 'p').c_str()), 1);
    key(action, KestrunEntry::paste);
    EXPECT_EQ(strlen(s.copy), 63u);
    const std::string full = s.copy;
    type(action, "q");
    ASSERT_EQ(kestrun_clipboard_set("r"), 1);
    key(action, KestrunEntry::paste);
    EXPECT_EQ(std::string(s.copy), full);
    key(action, KestrunEntry::return_key);
    EXPECT_EQ(std::string(f.text), full);
}

// ---- Numeric fields

template <typename T>
struct NumberField {
    using Field = uint32_t (*)(KestrunInputState*, const void*, T*, float, float, float, float,
                               float, float, float, float, float, float, float, float);
    Field field;
    T value;
    uint32_t row = 0;
    Answers answers = {};
    void operator()(KestrunInputState* in)
    {
        answers.take(in, field(in, this, &value, kFieldX, kRow[row], kLength, kSize, 0.7f, 0.7f,
                               0.7f, 1, 1, 1, 1, 1));
    }
    float y() const { return kRow[row] + 0.5f * kSize; }
};

// Press on the field, clear its text, type the keys, Return: the answer of
// the Return frame.
template <typename T>
uint32_t retype(NumberField<T>& f, const WTestAction& action, const char* typed)
{
    f.answers.clear();
    w_test_frame(action);
    w_test_pointer(0, along(0.9f), f.y());
    w_test_pointer_button(0, 0, true);
    w_test_frame(action);
    w_test_pointer_button(0, 0, false);
    w_test_frame(action);
    EXPECT_EQ(wenlow_edit_slots[0].id, &f);
    for (int i = 0; i < 50; i++)
        w_test_event(KestrunEntry::backspace, true, 0);
    w_test_frame(action);
    EXPECT_STREQ(wenlow_edit_slots[0].copy, "");
    for (const char* p = typed; *p != 0; p++)
        w_test_event(KESTRUN_NONE, true, 0, uint8_t(*p));
    w_test_frame(action);
    f.answers.clear();
    w_test_event(KestrunEntry::return_key, true, 0);
    w_test_frame(action);
    EXPECT_EQ(wenlow_edit_slots[0].id, nullptr) << "Return always ends the edit";
    return f.answers.event;
}

TEST_F(Widgets, NumberFieldsParseOnReturn)
{
    NumberField<int32_t> i{wenlow_text_edit_int, 5};
    WTestAction int_action = [&](KestrunInputState* in) { i(in); };
    EXPECT_EQ(retype(i, int_action, "7-"), WENLOW_EDIT_COMMITTED);
    EXPECT_EQ(i.value, -7);
    EXPECT_EQ(retype(i, int_action, "2147483648"), WENLOW_EDIT_IDLE);
    EXPECT_EQ(i.value, -7);
    EXPECT_EQ(retype(i, int_action, "-2147483648"), WENLOW_EDIT_COMMITTED);
    EXPECT_EQ(i.value, INT32_MIN);

    NumberField<uint32_t> u{wenlow_text_edit_uint, 5};
    WTestAction uint_action = [&](KestrunInputState* in) { u(in); };
    EXPECT_EQ(retype(u, uint_action, "4294967297"), WENLOW_EDIT_IDLE);
    EXPECT_EQ(u.value, 5u);
    EXPECT_EQ(retype(u, uint_action, "4294967295"), WENLOW_EDIT_COMMITTED);
    EXPECT_EQ(u.value, 4294967295u);

    NumberField<float> f{wenlow_text_edit_float, 2.5f};
    WTestAction float_action = [&](KestrunInputState* in) { f(in); };
    std::string huge = "1" + std::string(40, '0');
    EXPECT_EQ(retype(f, float_action, huge.c_str()), WENLOW_EDIT_IDLE);
    EXPECT_EQ(f.value, 2.5f);
    EXPECT_EQ(retype(f, float_action, "0,75"), WENLOW_EDIT_COMMITTED);
    EXPECT_FLOAT_EQ(f.value, 0.75f);
}

TEST_F(Widgets, DoubleFieldPasteFiltersAndStores)
{
    NumberField<double> d{wenlow_text_edit_double, 0.0};
    WTestAction action = [&](KestrunInputState* in) { d(in); };
    frame(action);
    click(action, along(0.9f), d.y());
    ASSERT_EQ(slot(0).id, &d);
    EXPECT_STREQ(slot(0).copy, "0.0");
    for (int i = 0; i < 3; i++)
        w_test_event(KestrunEntry::backspace, true, 0);
    frame(action);
    ASSERT_EQ(kestrun_clipboard_set("-1.25.5x"), 1);
    key(action, KestrunEntry::paste);
    EXPECT_STREQ(slot(0).copy, "-1.255");
    EXPECT_EQ(slot(0).cursor, 6u);
    d.answers.clear();
    key(action, KestrunEntry::return_key);
    EXPECT_EQ(d.answers.event, WENLOW_EDIT_COMMITTED);
    EXPECT_DOUBLE_EQ(d.value, -1.255);
    // The shown value after the edit: "%f" with its zeros trimmed.
    frame(action);
    click(action, along(0.9f), d.y());
    EXPECT_STREQ(slot(0).copy, "-1.255");
    // A comma typed at offset 1 of "12.5" moves the point there.
    key(action, KestrunEntry::home);
    for (int i = 0; i < 8; i++)
        w_test_event(KestrunEntry::delete_key, true, 0);
    frame(action);
    type(action, "12.5");
    key(action, KestrunEntry::home);
    key(action, KestrunEntry::right);
    type(action, ",");
    EXPECT_STREQ(slot(0).copy, "1.25");
    key(action, KestrunEntry::return_key);
    EXPECT_DOUBLE_EQ(d.value, 1.25);
}

TEST_F(Widgets, EveryPointerOfTheUserDragsANumber)
{
    // A second pointer of the same user, pressed away from the fields and
    // moved over them, drags the number's selection but not the text's.
    NumberField<double> d{wenlow_text_edit_double, 123456.0};
    TextField f("123456.0", 1);
    WTestAction action = [&](KestrunInputState* in) {
        d(in);
        f(in);
    };
    for (int field = 0; field < 2; field++) {
        SCOPED_TRACE(field == 0 ? "number" : "text");
        float y = field == 0 ? d.y() : f.y();
        frame(action);
        click(action, along(0.9f), y);
        frame(action);
        ASSERT_EQ(slot(0).id, field == 0 ? static_cast<const void*>(&d) : &f);
        EXPECT_EQ(slot(0).owner, field == 0 ? 0u : KESTRUN_NONE);
        uint32_t other = w_test_pointer_add(0, 0.9f, -0.7f);
        w_test_pointer_button(other, 0, true);
        frame(action);
        w_test_pointer(other, kFieldX + 0.01f, y);
        frame(action);
        EXPECT_EQ(slot(0).selection_end, field == 0 ? 0u : 8u);
        w_test_pointer_button(other, 0, false);
        frame(action);
        kestrun_plugin_pointer_free(other);
        frame(action);
        wenlow_text_edit_end(0);
    }
}

TEST_F(Widgets, HugeDoubleIsCutToTheField)
{
    NumberField<double> d{wenlow_text_edit_double, 1e300};
    WTestAction action = [&](KestrunInputState* in) { d(in); };
    frame(action);
    std::vector<uint8_t> p = w_test_frame_pixels(action);
    // The digits fill the field and stop before its end.
    EXPECT_GT(w_test_region_at(p, kFieldX, kRow[0], kFieldX + 0.5f * kLength, kRow[0] + kSize)
                  .lit,
              50u);
    EXPECT_EQ(w_test_region_at(p, kFieldX + kLength, kRow[0] - kSize, 1.0f, kRow[0] + 2 * kSize)
                  .lit,
              0u);
    click(action, along(0.5f), d.y());
    ASSERT_NE(slot(0).copy, nullptr);
    EXPECT_EQ(strlen(slot(0).copy), 255u);
    // Return parses the 255 digits back: 1e254, not the value shown.
    key(action, KestrunEntry::return_key);
    EXPECT_NEAR(d.value, 1e254, 1e242);
}

// ---- The picture

TEST_F(Widgets, Screenshot)
{
    const char* menu[4] = {"File", "Edit", "View", "Help"};
    ListRun list{menu, 4};
    list.x = -0.9f;
    list.y = 0.55f;
    list.width = 1.8f;
    list.size = 0.06f;
    int button = 0;
    TextField f("Selected text here", 1);
    NumberField<double> d{wenlow_text_edit_double, 3.25};
    d.row = 2;
    WTestAction action = [&](KestrunInputState* in) {
        list(in);
        wenlow_text_button(in, &button, 0.0f, -0.55f, 0.5f, 0.07f, 0.2f, "Apply", 1, 1, 1, 1,
                           1, 0.8f, 0.2f, 1);
        f(in);
        d(in);
    };
    frame(action);
    click(action, along(0.95f), f.y());
    // Select "text" and hover the "Edit" entry.
    WTextListLayout l = list.layout();
    wenlow_edit_slots[0].cursor = 9;
    wenlow_edit_slots[0].selection_end = 13;
    w_test_pointer(0, l.pens[1] + 0.5f * l.widths[1], list.y + 0.5f * list.size);
    frame(action);
    std::vector<uint8_t> p = w_test_frame_pixels(action, 0.1f, 0.12f, 0.16f);
    w_test_png_write("text_widgets.png", p);
    // The hovered entry is drawn in the yellow active colour, the others grey.
    WTestRegion hovered = w_test_region_at(p, l.pens[1], list.y, l.pens[1] + l.widths[1],
                                           list.y + list.size);
    WTestRegion other = w_test_region_at(p, l.pens[2], list.y, l.pens[2] + l.widths[2],
                                         list.y + list.size);
    EXPECT_GT(hovered.max[0], 200);
    EXPECT_LT(hovered.max[2], 0.3 * hovered.max[0] + 40);
    EXPECT_NEAR(other.max[0], other.max[2], 12);
    // The selection is a lit band over "text"; the rest of the line keeps
    // the background between its letters.
    uint32_t position = 9;
    float from = kFieldX + wenlow_text_line_length(nullptr, kSize, 0.2f, 0.0f, f.text, &position,
                                                   10000000.0f);
    position = 13;
    float to = kFieldX + wenlow_text_line_length(nullptr, kSize, 0.2f, 0.0f, f.text, &position,
                                                 10000000.0f);
    WTestRegion selected = w_test_region_at(p, from, kRow[1] + 1.55f * kSize, to,
                                            kRow[1] + 1.65f * kSize, 0);
    WTestRegion plain = w_test_region_at(p, kFieldX + 0.01f, kRow[1] + 1.55f * kSize,
                                         from - 0.01f, kRow[1] + 1.65f * kSize, 0);
    EXPECT_GT(selected.mean[2], plain.mean[2] + 60);
    EXPECT_GT(selected.lit, selected.pixels * 9 / 10);
}

} // namespace
