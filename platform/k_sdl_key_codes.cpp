// The table of named buttons and the keyboard's codes in it. Keys carry the
// Windows virtual-key codes that stored bindings and plug-ins already use, so
// SDL's key symbols are mapped onto those here; a key without a code in the
// table is dropped by the window procedure.
//
// Entries 0..140 are predefined, 141..396 are free slots named "Unnamed"
// that plug-ins claim. Two codes appear twice (8: "Back" and the backspace
// entry 27; 18: entry 6 and "Menu"): a lookup by code finds the first.
#include "k_internal.h"

#include "base/c_base.h"

#include <span>

namespace {

// Every free slot points at this one text; a slot is free while it does.
const char kUnnamed[] = "Unnamed";
// The entry's code is its index + 65536.
constexpr uint32_t kOwnCode = 0;
constexpr uint32_t kOwnCodeBase = 0x10000;

struct Predefined {
    const char* name;
    uint32_t code;
};

constexpr Predefined kPredefined[] = {
    {"Cancel", 3}, {"Back", 8}, {"Tab", 9}, {"Clear", 12}, {"Return", 13}, {"Shift", 16},
    {nullptr, 18}, // the Alt key has no name of its own
    {"Control", 17}, {"Menu", 18}, {"Pause", 19}, {"Capital", 20}, {"Escape", 27},
    {"Space", 32}, {"Previous", 33}, {"Next", 34}, {"End", 35}, {"Home", 36}, {"Left", 37},
    {"Up", 38}, {"Right", 39}, {"Down", 40}, {"Select", 41}, {"Print", 42}, {"Execute", 43},
    {"Screenshot", 44}, {"Insert", 45}, {"Delete", 46},
    {nullptr, 8}, // backspace, named by "Back" before it
    {"Help", 47},
    {"0", 48}, {"1", 49}, {"2", 50}, {"3", 51}, {"4", 52}, {"5", 53}, {"6", 54}, {"7", 55},
    {"8", 56}, {"9", 57},
    {"A", 65}, {"B", 66}, {"C", 67}, {"D", 68}, {"E", 69}, {"F", 70}, {"G", 71}, {"H", 72},
    {"I", 73}, {"J", 74}, {"K", 75}, {"L", 76}, {"M", 77}, {"N", 78}, {"O", 79}, {"P", 80},
    {"Q", 81}, {"R", 82}, {"S", 83}, {"T", 84}, {"U", 85}, {"V", 86}, {"W", 87}, {"X", 88},
    {"Y", 89}, {"Z", 90},
    {"Num Pad 0", 96}, {"Num Pad 1", 97}, {"Num Pad 2", 98}, {"Num Pad 3", 99},
    {"Num Pad 4", 100}, {"Num Pad 5", 101}, {"Num Pad 6", 102}, {"Num Pad 7", 103},
    {"Num Pad 8", 104}, {"Num Pad 9", 105},
    {"Multiply", 106}, {"Add", 107}, {"Subtract", 109}, {"Divide", 111},
    {nullptr, kOwnCode}, {nullptr, kOwnCode},
    {"F1", 112}, {"F2", 113}, {"F3", 114}, {"F4", 115}, {"F5", 116}, {"F6", 117},
    {"F7", 118}, {"F8", 119}, {"F9", 120}, {"F10", 121}, {"F11", 122}, {"F12", 123},
    {"F13", 124}, {"F14", 125}, {"F15", 126}, {"F16", 127}, {"F17", 128}, {"F18", 129},
    {"F19", 130}, {"F20", 131}, {"F21", 132}, {"F22", 133}, {"F23", 134}, {"F24", 135},
    {"Volume down", kOwnCode}, {"Volume up", kOwnCode}, {"Next track", kOwnCode},
    {"Previous track", kOwnCode}, {"Stop", kOwnCode}, {"Play/Pause", kOwnCode},
    {"Face A", kOwnCode}, {"Face B", kOwnCode}, {"Face C", kOwnCode}, {"Face D", kOwnCode},
    {"Face X", kOwnCode}, {"Face Y", kOwnCode}, {"Face Z", kOwnCode}, {"Face W", kOwnCode},
    {"Yes", kOwnCode}, {"No", kOwnCode}, {"Undo", kOwnCode}, {"Redo", kOwnCode},
    {"Cut", kOwnCode}, {"Copy", kOwnCode}, {"Paste", kOwnCode}, {"Search", kOwnCode},
    {"Sholder Left 1", kOwnCode}, {"Sholder Left 2", kOwnCode}, {"Sholder Left 3", kOwnCode},
    {"Sholder Left 4", kOwnCode}, {"Sholder Right 1", kOwnCode},
    {"Sholder Right 2", kOwnCode}, {"Sholder Right 3", kOwnCode},
    {"Sholder Right 4", kOwnCode}, {"Scroll up", kOwnCode}, {"Scroll down", kOwnCode},
    {"Scroll left", kOwnCode}, {"Scroll right", kOwnCode}, {"Inventory next", kOwnCode},
    {"Inventory Previus", kOwnCode},
};
static_assert(std::size(kPredefined) == KESTRUN_BUTTON_PREDEFINED);

// SDL keys whose codes follow no run of the key symbols.
struct KeyCode {
    SDL_Keycode key;
    uint32_t code;
};

constexpr KeyCode kKeys[] = {
    {SDLK_CANCEL, 3}, {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9}, {SDLK_CLEAR, 12},
    {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13},
    {SDLK_LSHIFT, 16}, {SDLK_RSHIFT, 16}, {SDLK_LCTRL, 17}, {SDLK_RCTRL, 17},
    {SDLK_LALT, 18}, {SDLK_RALT, 18}, {SDLK_PAUSE, 19}, {SDLK_CAPSLOCK, 20},
    {SDLK_ESCAPE, 27}, {SDLK_SPACE, 32}, {SDLK_PAGEUP, 33}, {SDLK_PAGEDOWN, 34},
    {SDLK_END, 35}, {SDLK_HOME, 36}, {SDLK_LEFT, 37}, {SDLK_UP, 38}, {SDLK_RIGHT, 39},
    {SDLK_DOWN, 40}, {SDLK_SELECT, 41}, {SDLK_PRINTSCREEN, 44}, {SDLK_INSERT, 45},
    {SDLK_DELETE, 46}, {SDLK_HELP, 47},
    // The keypad's digits are not a run among SDL's symbols (0 follows 9).
    {SDLK_KP_0, 96}, {SDLK_KP_1, 97}, {SDLK_KP_2, 98}, {SDLK_KP_3, 99}, {SDLK_KP_4, 100},
    {SDLK_KP_5, 101}, {SDLK_KP_6, 102}, {SDLK_KP_7, 103}, {SDLK_KP_8, 104},
    {SDLK_KP_9, 105}, {SDLK_KP_MULTIPLY, 106}, {SDLK_KP_PLUS, 107}, {SDLK_KP_MINUS, 109},
    {SDLK_KP_DIVIDE, 111},
    // Punctuation where a US keyboard has it.
    {SDLK_SEMICOLON, 186}, {SDLK_EQUALS, 187}, {SDLK_COMMA, 188}, {SDLK_MINUS, 189},
    {SDLK_PERIOD, 190}, {SDLK_SLASH, 191}, {SDLK_BACKQUOTE, 192}, {SDLK_LEFTBRACKET, 219},
    {SDLK_BACKSLASH, 220}, {SDLK_RIGHTBRACKET, 221}, {SDLK_QUOTE, 222},
};

} // namespace

KestrunButtonEntry* kestrun_buttons = nullptr;

void k_button_table_init()
{
    if (kestrun_buttons == nullptr)
        kestrun_buttons = static_cast<KestrunButtonEntry*>(
            c_mem_malloc(KESTRUN_BUTTON_COUNT * sizeof(KestrunButtonEntry), __FILE__, __LINE__));
    std::span<KestrunButtonEntry> table(kestrun_buttons, KESTRUN_BUTTON_COUNT);
    for (uint32_t i = 0; i < table.size(); i++)
        table[i] = {kUnnamed, kOwnCodeBase + i};
    for (uint32_t i = 0; i < KESTRUN_BUTTON_PREDEFINED; i++) {
        if (kPredefined[i].name != nullptr)
            table[i].name = kPredefined[i].name;
        if (kPredefined[i].code != kOwnCode)
            table[i].code = kPredefined[i].code;
    }
}

bool kestrun_button_get_name(uint32_t code, char* out, uint32_t size)
{
    if (size == 0 || kestrun_buttons == nullptr)
        return false;
    for (uint32_t i = 0; i < KESTRUN_BUTTON_COUNT; i++) {
        if (kestrun_buttons[i].code != code)
            continue;
        const char* name = kestrun_buttons[i].name;
        uint32_t n = 0;
        while (n + 1 < size && name[n] != 0) {
            out[n] = name[n];
            n++;
        }
        out[n] = 0;
        return true;
    }
    return false;
}

uint32_t kestrun_plugin_button_allocate(uint32_t index, const char* name)
{
    if (index < KESTRUN_BUTTON_PREDEFINED)
        return kestrun_buttons[index].code;
    // A claim without a name would leave the slot looking free.
    if (name == nullptr)
        return KESTRUN_NONE;
    for (uint32_t i = KESTRUN_BUTTON_PREDEFINED; i < KESTRUN_BUTTON_COUNT; i++) {
        if (kestrun_buttons[i].name == kUnnamed) {
            // The plug-in keeps its text alive for as long as it holds the slot.
            kestrun_buttons[i].name = name;
            return kestrun_buttons[i].code;
        }
    }
    return KESTRUN_NONE;
}

void kestrun_plugin_button_free(uint32_t code)
{
    for (uint32_t i = KESTRUN_BUTTON_PREDEFINED; i < KESTRUN_BUTTON_COUNT; i++) {
        if (kestrun_buttons[i].code == code) {
            kestrun_buttons[i].name = kUnnamed;
            return;
        }
    }
}

uint32_t k_sdl_key_code(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return 65 + static_cast<uint32_t>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return 48 + static_cast<uint32_t>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return 112 + static_cast<uint32_t>(key - SDLK_F1);
    if (key >= SDLK_F13 && key <= SDLK_F24)
        return 124 + static_cast<uint32_t>(key - SDLK_F13);
    for (const KeyCode& k : kKeys) {
        if (k.key == key)
            return k.code;
    }
    return 0;
}
