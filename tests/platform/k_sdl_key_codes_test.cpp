/*
 * Checks the button table and the mapping of SDL keys onto it. The table is filled by
 * k_button_table_init and then read straight from kestrun_buttons, where each entry pairs a name
 * with a code. Entries with a system key code carry that code; every other entry carries kOwn plus
 * its own index. Plug-ins claim and free the unnamed slots from 141 on, and name lookup searches
 * the table by code, so each test calls init before it reads the table.
 */
#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Base of the codes given to entries without a key code of their own: entry 125 ("Paste") gets
// 65536 + 125 = 65661.
constexpr uint32_t kOwn = 0x10000;

// The predefined entries as runs: names either listed or made from a prefix
// and a counter, codes either listed, a run, or the entry's own.
struct EntryRun {
    // First and last entry index of the run, both inclusive.
    uint32_t first;
    uint32_t last;
    const char* names[16]; // listed names, or one prefix for a counted run
    const char* counted;   // prefix of counted names ("F" gives F1, F2 ...)
    // Number given to the first entry of a counted run: "F" with 1 names entries 81 to 104 F1 to
    // F24.
    uint32_t name_start;
    uint32_t codes[16]; // listed codes; empty when code_start is used
    // Code of the run's first entry, one more for each entry after it; 0 means the codes are
    // listed, so no run can start at code 0.
    uint32_t code_start;
};

// With a counted prefix the name is the prefix followed by name_start + i; otherwise it is the
// i-th listed name.
std::string run_name(const EntryRun& r, uint32_t i)
{
    if (r.counted != nullptr)
        return r.counted + std::to_string(r.name_start + i);
    return r.names[i];
}

// Entries 79, 80 and 141 onward are left out of the runs and checked separately below.
TEST(KButtonTable, MatchesEveryPredefinedEntry)
{
    k_button_table_init();
    const EntryRun runs[] = {
        {0, 5, {"Cancel", "Back", "Tab", "Clear", "Return", "Shift"}, nullptr, 0,
         {3, 8, 9, 12, 13, 16}, 0},
        {6, 6, {"Unnamed"}, nullptr, 0, {18}, 0},
        {7, 13, {"Control", "Menu", "Pause", "Capital", "Escape", "Space", "Previous"}, nullptr,
         0, {17, 18, 19, 20, 27, 32, 33}, 0},
        {14, 26, {"Next", "End", "Home", "Left", "Up", "Right", "Down", "Select", "Print",
                  "Execute", "Screenshot", "Insert", "Delete"}, nullptr, 0, {}, 34},
        {27, 27, {"Unnamed"}, nullptr, 0, {8}, 0},
        {28, 28, {"Help"}, nullptr, 0, {47}, 0},
        {29, 38, {}, "", 0, {}, 48},
        {65, 74, {}, "Num Pad ", 0, {}, 96},
        {75, 78, {"Multiply", "Add", "Subtract", "Divide"}, nullptr, 0, {106, 107, 109, 111},
         0},
        {81, 104, {}, "F", 1, {}, 112},
    };
    for (const EntryRun& r : runs) {
        for (uint32_t e = r.first; e <= r.last; e++) {
            SCOPED_TRACE(e);
            uint32_t i = e - r.first;
            EXPECT_EQ(kestrun_buttons[e].name, run_name(r, i));
            // Entry 81 in the F run gets 112 + 0; entry 104 gets 112 + 23 = 135.
            EXPECT_EQ(kestrun_buttons[e].code, r.code_start != 0 ? r.code_start + i : r.codes[i]);
        }
    }
    // Letters: entry 39 is "A" with code 65, entry 64 is "Z" with code 90.
    for (uint32_t e = 39; e <= 64; e++) {
        EXPECT_EQ(kestrun_buttons[e].name, std::string(1, char('A' + e - 39)));
        EXPECT_EQ(kestrun_buttons[e].code, 65 + e - 39);
    }
    const char* named[] = {
        "Volume down", "Volume up", "Next track", "Previous track", "Stop", "Play/Pause",
        "Face A", "Face B", "Face C", "Face D", "Face X", "Face Y", "Face Z", "Face W", "Yes",
        "No", "Undo", "Redo", "Cut", "Copy", "Paste", "Search", "Sholder Left 1",
        "Sholder Left 2", "Sholder Left 3", "Sholder Left 4", "Sholder Right 1",
        "Sholder Right 2", "Sholder Right 3", "Sholder Right 4", "Scroll up", "Scroll down",
        "Scroll left", "Scroll right", "Inventory next", "Inventory Previus"};
    static_assert(std::size(named) == 36);
    // These 36 named entries have no key code, so each carries kOwn plus its index.
    for (uint32_t e = 105; e <= 140; e++) {
        EXPECT_EQ(kestrun_buttons[e].name, std::string(named[e - 105]));
        EXPECT_EQ(kestrun_buttons[e].code, kOwn + e);
    }
    for (uint32_t e : {79u, 80u}) {
        EXPECT_EQ(kestrun_buttons[e].name, std::string("Unnamed"));
        EXPECT_EQ(kestrun_buttons[e].code, kOwn + e);
    }
    // The slots from 141 up to the table's end, free until a plug-in claims one.
    for (uint32_t e = 141; e < KESTRUN_BUTTON_COUNT; e++) {
        EXPECT_EQ(kestrun_buttons[e].name, std::string("Unnamed"));
        EXPECT_EQ(kestrun_buttons[e].code, kOwn + e);
    }
    // The entries other code names take their codes from.
    EXPECT_EQ(kestrun_button_code(KestrunEntry::backspace), 8u);
    // Entry 6 ("Unnamed") also has code 18, so this shows the entry behind alt carries 18
    // whichever entry it is.
    EXPECT_EQ(kestrun_button_code(KestrunEntry::alt), 18u);
    EXPECT_EQ(kestrun_button_code(KestrunEntry::l), 76u);
    EXPECT_EQ(kestrun_button_code(KestrunEntry::paste), 65661u);
    EXPECT_EQ(kestrun_button_code(KestrunEntry::scroll_right), 65674u);
}

TEST(KButtonTable, NameLookup)
{
    k_button_table_init();
    struct Case {
        uint32_t code;
        uint32_t size;
        bool found;
        const char* name;
    };
    // The first entry holding the code wins; 8 is held by entries 1 and 27. 65536 + 397 is one
    // past the last slot's own code, since 141 plus the 256 claimable slots gives 397.
    const Case cases[] = {
        {8, 32, true, "Back"},          // the first of the two entries with 8
        {18, 32, true, "Unnamed"},      // entry 6 comes before "Menu"
        {65672, 32, true, "Scroll down"},
        {65672, 7, true, "Scroll"},     // cut to size - 1
        {65672, 1, true, ""},
        {65672, 0, false, ""},          // no room even for the terminator
        {5, 32, false, ""},             // no entry has code 5
        {65536 + 397, 32, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.size);
        char out[33];
        // The filler shows what was written: a size of 7 copies 6 bytes and a terminator, leaving
        // out[7] as 'x'.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(kestrun_button_get_name(c.code, out, c.size), c.found);
        if (c.found) {
            EXPECT_EQ(std::string(out), c.name);
        }
        // Nothing is written past size.
        EXPECT_EQ(out[c.size], 'x');
    }
}

TEST(KButtonTable, ClaimAndFreeSlots)
{
    k_button_table_init();
    // Predefined entries answer their code and claim nothing.
    EXPECT_EQ(kestrun_plugin_button_allocate(5, "mine"), 16u);
    EXPECT_EQ(kestrun_plugin_button_allocate(111, "mine"), 65647u);
    EXPECT_EQ(kestrun_buttons[5].name, std::string("Shift"));

    static const char* names[] = {"Trigger", "Pedal"};
    uint32_t first = kestrun_plugin_button_allocate(141, names[0]);
    EXPECT_EQ(first, 65536u + 141);
    // The slot keeps the plug-in's text itself, not a copy.
    EXPECT_EQ(kestrun_buttons[141].name, names[0]);
    // An index past the table, or a slot already taken, gets the first free slot, here 142.
    EXPECT_EQ(kestrun_plugin_button_allocate(300, names[1]), 65536u + 142);
    EXPECT_EQ(kestrun_plugin_button_allocate(141, nullptr), KESTRUN_NONE);

    // Each further claim takes the next free slot in order, until the table's end.
    for (uint32_t i = 143; i < KESTRUN_BUTTON_COUNT; i++)
        EXPECT_EQ(kestrun_plugin_button_allocate(200, "x"), 65536u + i);
    // The 257th claim finds no free slot.
    EXPECT_EQ(kestrun_plugin_button_allocate(200, "x"), KESTRUN_NONE);

    // Freeing takes the code, not the index, and gives the slot its "Unnamed" name back.
    kestrun_plugin_button_free(first);
    EXPECT_EQ(kestrun_buttons[141].name, std::string("Unnamed"));
    // Freeing a predefined or unknown code changes nothing.
    kestrun_plugin_button_free(16);
    kestrun_plugin_button_free(12345);
    EXPECT_EQ(kestrun_buttons[5].name, std::string("Shift"));
    // The freed slot is the only free one, so it is claimed again; a second claim then finds none.
    EXPECT_EQ(kestrun_plugin_button_allocate(141, "again"), first);
    EXPECT_EQ(kestrun_plugin_button_allocate(141, "x"), KESTRUN_NONE);
}

TEST(KSdlKeyCodes, MapsKeysOntoTheTable)
{
    struct Case {
        SDL_Keycode key;
        uint32_t code;
    };
    const Case cases[] = {
        {SDLK_a, 65}, {SDLK_m, 77}, {SDLK_z, 90}, {SDLK_0, 48}, {SDLK_9, 57},
        {SDLK_KP_0, 96}, {SDLK_KP_1, 97}, {SDLK_KP_9, 105}, {SDLK_KP_MULTIPLY, 106},
        {SDLK_KP_PLUS, 107}, {SDLK_KP_MINUS, 109}, {SDLK_KP_DIVIDE, 111},
        {SDLK_F1, 112}, {SDLK_F12, 123}, {SDLK_F13, 124}, {SDLK_F24, 135},
        {SDLK_LSHIFT, 16}, {SDLK_RSHIFT, 16}, {SDLK_LCTRL, 17}, {SDLK_RCTRL, 17},
        {SDLK_LALT, 18}, {SDLK_RALT, 18}, {SDLK_PAUSE, 19}, {SDLK_CAPSLOCK, 20},
        {SDLK_ESCAPE, 27}, {SDLK_SPACE, 32}, {SDLK_PAGEUP, 33}, {SDLK_PAGEDOWN, 34},
        {SDLK_END, 35}, {SDLK_HOME, 36}, {SDLK_LEFT, 37}, {SDLK_UP, 38}, {SDLK_RIGHT, 39},
        {SDLK_DOWN, 40}, {SDLK_SELECT, 41}, {SDLK_PRINTSCREEN, 44}, {SDLK_INSERT, 45},
        {SDLK_DELETE, 46}, {SDLK_HELP, 47}, {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13},
        {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9}, {SDLK_CLEAR, 12}, {SDLK_CANCEL, 3},
        {SDLK_SEMICOLON, 186}, {SDLK_EQUALS, 187}, {SDLK_COMMA, 188}, {SDLK_MINUS, 189},
        {SDLK_PERIOD, 190}, {SDLK_SLASH, 191}, {SDLK_BACKQUOTE, 192},
        {SDLK_LEFTBRACKET, 219}, {SDLK_BACKSLASH, 220}, {SDLK_RIGHTBRACKET, 221},
        {SDLK_QUOTE, 222},
        // Keys the table has no code for are dropped.
        {SDLK_MENU, 0}, {SDLK_LGUI, 0}, {SDLK_KP_PERIOD, 0}, {SDLK_AUDIONEXT, 0},
        {SDLK_UNKNOWN, 0}, {0x10000E9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key));
        // Left and right modifiers share one code, as keypad Enter shares Return's; a 0 means the
        // key is dropped.
        EXPECT_EQ(k_sdl_key_code(c.key), c.code);
    }
    // Every key code the window procedure gives, but the punctuation, names
    // a table entry.
    k_button_table_init();
    char name[32];
    for (const Case& c : cases) {
        // Codes 186 and up, the punctuation keys, have no table entry, and 0 stands for a dropped
        // key, so both are skipped.
        if (c.code != 0 && c.code < 186) {
            EXPECT_TRUE(kestrun_button_get_name(c.code, name, sizeof(name))) << c.code;
        }
    }
}

} // namespace
