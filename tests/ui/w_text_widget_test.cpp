// The editing machinery without a display: the key table on ASCII and UTF-8
// texts and at the capacity, typed characters of each field kind, the paste
// filter of the numeric fields, formatting and parsing numbers (a number
// its type cannot hold is refused), the slots' start and end, the 64-byte
// copy, and where a row of text buttons puts its entries (on a synthetic
// font whose glyphs are bands only).
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Four distinct addresses, so that BeginAndEnd can have three different fields take over one slot;
// apply always edits as ids[0].
int ids[4]; // addresses serve as field ids

// A key of the table: an entry of the button table, or a typed character.
struct Key {
    // Chooses which of entry and character event_of sends; the other member is not read.
    bool typed;
    KestrunEntry entry;
    uint32_t character;
};
// The character 0 is filler, because typed is false.
Key press(KestrunEntry entry)
{
    return {false, entry, 0};
}
Key type(uint32_t character)
{
    // The space entry is filler, because typed is true.
    return {true, KestrunEntry::space, character};
}

// A typed key becomes an event with no button code and the character. A pressed key becomes its
// button code with KESTRUN_NONE as the character. Both set the third member to true, and user
// defaults to 0.
KestrunButtonEvent event_of(const Key& key, uint32_t user = 0)
{
    if (key.typed)
        return {KESTRUN_NONE, key.character, true, user};
    return {kestrun_button_code(key.entry), KESTRUN_NONE, true, user};
}

// Line and masked fields take 63 bytes and number fields 255. Both are within apply's 256-byte
// buffer, so a zero byte always follows the text.
uint32_t capacity_of(WTextEditKind kind)
{
    return kind == WTextEditKind::line || kind == WTextEditKind::masked ? 63 : 255;
}

// One key on a slot editing the text with the selection (cursor, end).
struct Applied {
    std::string text;
    uint32_t cursor;
    uint32_t selection_end;
    bool commit;
};
// Copies the text into a zeroed 256-byte buffer, so every byte after it is a terminator. It builds
// a slot on ids[0] from only the given cursor and selection end, runs one key through
// w_text_edit_key, and reads the buffer back up to its first zero. The text must be at most 255
// bytes.
Applied apply(WTextEditKind kind, const std::string& text, uint32_t cursor,
              uint32_t selection_end, const Key& key)
{
    w_test_input();
    char buffer[256] = {};
    memcpy(buffer, text.data(), text.size());
    // Only the id, the cursor and the selection end come from the case; the other members are zero
    // or null.
    WenlowEditSlot slot = {&ids[0], 0, cursor, selection_end, 0, nullptr, nullptr, 0};
    // The return value is the commit flag; of all the keys here, only Return sets it.
    bool commit = w_text_edit_key(&slot, buffer, capacity_of(kind), kind, event_of(key));
    return {buffer, slot.cursor, slot.selection_end, commit};
}

// Fills a line field to its 63-byte capacity; k62 leaves exactly one byte free.
const std::string k63(63, 'x');
const std::string k62(62, 'x');
// a, e acute (2 bytes), euro sign (3 bytes), b: offsets 0, 1, 3, 6, end 7.
const char* const kMixed = "a\xC3\xA9\xE2\x82\xAC"
                           "b";

// Each case applies one key to one text and checks the text, both offsets, and that nothing
// commits.
TEST(EditKeys, KeyTable)
{
    struct Case {
        const char* name;
        WTextEditKind kind;
        std::string text;
        uint32_t cursor, selection_end;
        Key key;
        std::string result;
        uint32_t result_cursor, result_end;
    };
    const WTextEditKind L = WTextEditKind::line;
    // Some traces. A reversed selection (4, 1) removes bytes 1 to 3, so "abcdef" becomes "aef" at
    // 1. Offsets 9 and 7 on "abc" are clamped to 3, so Backspace leaves "ab" at 2. Offset 4 lies
    // inside the euro sign that starts at 3, so Right goes to 6. A comma at 1 in "12.5" removes
    // the point, giving "125", and puts it at 1: "1.25", cursor 2. A point at 4 removes the old
    // point before the cursor, so the cursor drops to 3, and the result is "125." at 4.
    const Case cases[] = {
        {"Right leaves the selection at its larger end", L, "abcdefgh", 5, 2,
         press(KestrunEntry::right), "abcdefgh", 6, 6},
        {"Left leaves the selection at its smaller end", L, "abcdefgh", 5, 2,
         press(KestrunEntry::left), "abcdefgh", 1, 1},
        {"Left at the start", L, "abc", 0, 0, press(KestrunEntry::left), "abc", 0, 0},
        {"Right at the end", L, "abc", 3, 3, press(KestrunEntry::right), "abc", 3, 3},
        {"Delete at the end changes nothing", L, "abc", 3, 3, press(KestrunEntry::delete_key),
         "abc", 3, 3},
        {"Backspace at the start changes nothing", L, "abc", 0, 0,
         press(KestrunEntry::backspace), "abc", 0, 0},
        {"Delete", L, "abc", 1, 1, press(KestrunEntry::delete_key), "ac", 1, 1},
        {"Backspace", L, "abc", 2, 2, press(KestrunEntry::backspace), "ac", 1, 1},
        {"Delete removes a reversed selection", L, "abcdef", 4, 1,
         press(KestrunEntry::delete_key), "aef", 1, 1},
        {"Backspace removes a selection", L, "abcdef", 1, 4, press(KestrunEntry::backspace),
         "aef", 1, 1},
        {"Home", L, "abc", 2, 1, press(KestrunEntry::home), "abc", 0, 0},
        {"End", L, "abc", 0, 1, press(KestrunEntry::end), "abc", 3, 3},
        {"Right over a two-byte character", L, kMixed, 1, 1, press(KestrunEntry::right), kMixed,
         3, 3},
        {"Right over a three-byte character", L, kMixed, 3, 3, press(KestrunEntry::right),
         kMixed, 6, 6},
        {"Left over a three-byte character", L, kMixed, 6, 6, press(KestrunEntry::left), kMixed,
         3, 3},
        {"Left over a two-byte character", L, kMixed, 3, 3, press(KestrunEntry::left), kMixed, 1,
         1},
        {"Delete a two-byte character", L, kMixed, 1, 1, press(KestrunEntry::delete_key),
         "a\xE2\x82\xAC"
         "b",
         1, 1},
        {"Delete a three-byte character", L, kMixed, 3, 3, press(KestrunEntry::delete_key),
         "a\xC3\xA9"
         "b",
         3, 3},
        {"Backspace a three-byte character", L, kMixed, 6, 6, press(KestrunEntry::backspace),
         "a\xC3\xA9"
         "b",
         3, 3},
        {"Backspace a two-byte character", L, kMixed, 3, 3, press(KestrunEntry::backspace),
         "a\xE2\x82\xAC"
         "b",
         1, 1},
        {"an offset inside a character counts from its start", L, kMixed, 4, 4,
         press(KestrunEntry::right), kMixed, 6, 6},
        {"offsets beyond the text end at it", L, "abc", 9, 7, press(KestrunEntry::backspace),
         "ab", 2, 2},
        {"a typed character", L, "ab", 1, 1, type('x'), "axb", 2, 2},
        {"a typed character replaces the selection", L, "abcd", 3, 1, type('x'), "axd", 2, 2},
        {"a typed Latin-1 character is two bytes", L, "ab", 1, 1, type(0xE9),
         "a\xC3\xA9"
         "b",
         3, 3},
        {"a control character is ignored", L, "ab", 1, 1, type(31), "ab", 1, 1},
        {"a character beyond Latin-1 is ignored", L, "ab", 1, 1, type(0x20AC), "ab", 1, 1},
        {"a surrogate half is ignored", L, "ab", 1, 1, type(0xD83D), "ab", 1, 1},
        {"a full field takes no more", L, k63, 63, 63, type('y'), k63, 63, 63},
        {"a character that would not fit whole", L, k62, 62, 62, type(0xE9), k62, 62, 62},
        {"the last byte fits", L, k62, 62, 62, type('y'), k62 + "y", 63, 63},
        {"the masked field types as the line field", WTextEditKind::masked, "pw", 2, 2,
         type('d'), "pwd", 3, 3},
        {"a comma moves the point to the cursor", WTextEditKind::real, "12.5", 1, 1, type(','),
         "1.25", 2, 2},
        {"a point typed just before the point keeps the number", WTextEditKind::real, "12.5", 2,
         2, type('.'), "12.5", 3, 3},
        {"a point at the end", WTextEditKind::single, "12.5", 4, 4, type('.'), "125.", 4, 4},
        {"a point into a text without one", WTextEditKind::real, "125", 1, 1, type('.'),
         "1.25", 2, 2},
        {"minus goes to the front", WTextEditKind::real, "5", 1, 1, type('-'), "-5", 2, 2},
        {"a second minus is ignored", WTextEditKind::integer, "-5", 2, 2, type('-'), "-5", 2,
         2},
        {"plus removes the minus", WTextEditKind::integer, "-5", 2, 2, type('+'), "5", 1, 1},
        {"plus keeps offsets at 0", WTextEditKind::real, "-5", 0, 0, type('+'), "5", 0, 0},
        {"digits go in at the cursor", WTextEditKind::natural, "12", 1, 1, type('7'), "172", 2,
         2},
        {"letters are no number", WTextEditKind::real, "12", 1, 1, type('e'), "12", 1, 1},
        {"an integer takes no point", WTextEditKind::integer, "12", 1, 1, type('.'), "12", 1,
         1},
        {"an unsigned number takes no minus", WTextEditKind::natural, "12", 0, 0, type('-'),
         "12", 0, 0},
        {"the numeric keys move as the text keys", WTextEditKind::real, "1.5", 1, 1,
         press(KestrunEntry::delete_key), "15", 1, 1},
    };
    // SCOPED_TRACE names the failing case in gtest's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Applied a = apply(c.kind, c.text, c.cursor, c.selection_end, c.key);
        EXPECT_EQ(a.text, c.result);
        EXPECT_EQ(a.cursor, c.result_cursor);
        EXPECT_EQ(a.selection_end, c.result_end);
        EXPECT_FALSE(a.commit);
    }
}

// Return commits and leaves both the text and the selection (1, 2) as they were.
TEST(EditKeys, ReturnCommitsAndChangesNothing)
{
    Applied a = apply(WTextEditKind::line, "abc", 1, 2, press(KestrunEntry::return_key));
    EXPECT_TRUE(a.commit);
    EXPECT_EQ(a.text, "abc");
    EXPECT_EQ(a.cursor, 1u);
    EXPECT_EQ(a.selection_end, 2u);
}

// A real field at its 255-byte capacity takes neither a digit nor a minus; the minus would need a
// 256th byte at the front.
TEST(EditKeys, NumberTypingStopsAtCapacity)
{
    const std::string full(255, '1');
    Applied a = apply(WTextEditKind::real, full, 255, 255, type('2'));
    EXPECT_EQ(a.text, full);
    a = apply(WTextEditKind::real, full, 255, 255, type('-'));
    EXPECT_EQ(a.text, full);
    EXPECT_EQ(a.cursor, 255u);
    // Moving the point never lengthens the text.
    std::string with_point = std::string(200, '1') + "." + std::string(54, '1');
    a = apply(WTextEditKind::real, with_point, 10, 10, type(','));
    EXPECT_EQ(a.text.size(), 255u);
    EXPECT_EQ(a.text.find('.'), 10u);
}

// The filter runs over the whole buffer, as after a paste. It drops the bytes the kind refuses and
// moves each offset back by the dropped bytes before it. For "-1.25.5x" at 8, a real keeps
// "-1.255": the second point and the x go, so the cursor is 6. An integer also drops the first
// point, giving 5; a natural drops the minus too, giving 4.
TEST(EditNumbers, PasteFilter)
{
    struct Case {
        const char* name;
        WTextEditKind kind;
        const char* text;
        uint32_t cursor, selection_end;
        const char* result;
        uint32_t result_cursor, result_end;
    };
    const Case cases[] = {
        {"double keeps the first point and one minus", WTextEditKind::real, "-1.25.5x", 8, 8,
         "-1.255", 6, 6},
        {"float as the double", WTextEditKind::single, "-1.25.5x", 8, 8, "-1.255", 6, 6},
        {"int keeps digits and the minus", WTextEditKind::integer, "-1.25.5x", 8, 8, "-1255", 5,
         5},
        {"uint keeps digits", WTextEditKind::natural, "-1.25.5x", 8, 8, "1255", 4, 4},
        {"a minus in the middle goes to the front", WTextEditKind::integer, "12-3", 4, 4,
         "-123", 4, 4},
        {"a minus already in front stays single", WTextEditKind::real, "-5-3", 4, 4, "-53", 3,
         3},
        {"bytes after the cursor do not move it", WTextEditKind::real, "1x2", 1, 1, "12", 1, 1},
        {"a selection moves with its bytes", WTextEditKind::natural, "a1b2c", 2, 4, "12", 1, 2},
        {"nothing left", WTextEditKind::natural, "abc", 3, 3, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is zeroed and large enough for every case text.
        char buffer[256] = {};
        strcpy(buffer, c.text);
        uint32_t cursor = c.cursor;
        uint32_t end = c.selection_end;
        w_text_number_filter(c.kind, buffer, &cursor, &end);
        EXPECT_STREQ(buffer, c.result);
        EXPECT_EQ(cursor, c.result_cursor);
        EXPECT_EQ(end, c.result_end);
    }
}

// The values table assumes that real, single, integer and natural convert to 2 through 5. Slots 0
// and 1, the text kinds, are null.
TEST(EditNumbers, Format)
{
    struct Case {
        const char* name;
        WTextEditKind kind;
        double real;
        int64_t integer;
        const char* text;
    };
    const Case cases[] = {
        {"fraction zeros go", WTextEditKind::real, 1.5, 0, "1.5"},
        {"one digit stays after the point", WTextEditKind::real, 2.0, 0, "2.0"},
        {"integer zeros stay", WTextEditKind::real, 100.0, 0, "100.0"},
        {"negative", WTextEditKind::real, -0.125, 0, "-0.125"},
        {"six digits", WTextEditKind::real, 0.1234567, 0, "0.123457"},
        {"a float prints as a double", WTextEditKind::single, 0.1, 0, "0.1"},
        {"int", WTextEditKind::integer, 0, -7, "-7"},
        {"int minimum", WTextEditKind::integer, 0, -2147483648LL, "-2147483648"},
        {"uint maximum", WTextEditKind::natural, 0, 4294967295LL, "4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[256];
        double d = c.real;
        // A float of 0.1 is not exactly 0.1. It is widened and printed with six fraction digits,
        // and the zeros are trimmed, which gives "0.1".
        float f = float(c.real);
        int32_t i = int32_t(c.integer);
        uint32_t u = uint32_t(c.integer);
        const void* values[] = {nullptr, nullptr, &d, &f, &i, &u};
        w_text_number_format(out, c.kind, values[uint32_t(c.kind)]);
        EXPECT_STREQ(out, c.text);
    }
}

// The 'z' fill shows where writing stopped: out[255] must be the terminator and out[256]
// untouched.
TEST(EditNumbers, HugeValuesAreCutTo255Bytes)
{
    char out[300];
    memset(out, 'z', sizeof(out));
    double huge = 1e300;
    w_text_number_format(out, WTextEditKind::real, &huge);
    // "%f" gives 301 digits and ".000000": the text keeps 255 digits, and
    // no zero of the integer part is taken for a fraction zero.
    ASSERT_EQ(strlen(out), 255u);
    EXPECT_EQ(strchr(out, '.'), nullptr);
    EXPECT_EQ(out[0], '1');
    EXPECT_EQ(out[256], 'z');
    // The minus takes one of the 255 bytes.
    double negative = -1e300;
    w_text_number_format(out, WTextEditKind::real, &negative);
    EXPECT_EQ(strlen(out), 255u);
    EXPECT_EQ(out[0], '-');
}

// Each case parses one text into a variable of the kind's type, chosen from the same index table
// as in Format. A value the type cannot hold is refused and leaves the variable unchanged.
TEST(EditNumbers, Parse)
{
    struct Case {
        const char* name;
        WTextEditKind kind;
        std::string text;
        bool stored;
        double value; // of whichever type
    };
    const Case cases[] = {
        {"double", WTextEditKind::real, "-1.255", true, -1.255},
        {"double without digits", WTextEditKind::real, "", true, 0.0},
        {"double of 255 digits is finite", WTextEditKind::real, "1" + std::string(254, '0'),
         true, 1e254},
        {"float", WTextEditKind::single, "0.5", true, 0.5},
        {"float beyond its range", WTextEditKind::single, "1" + std::string(40, '0'), false, 0},
        {"int", WTextEditKind::integer, "-7", true, -7},
        {"int maximum", WTextEditKind::integer, "2147483647", true, 2147483647.0},
        {"int minimum", WTextEditKind::integer, "-2147483648", true, -2147483648.0},
        {"int above its maximum", WTextEditKind::integer, "2147483648", false, 0},
        {"int below its minimum", WTextEditKind::integer, "-2147483649", false, 0},
        {"int of 255 digits", WTextEditKind::integer, std::string(255, '9'), false, 0},
        {"int without digits", WTextEditKind::integer, "-", true, 0},
        {"uint maximum", WTextEditKind::natural, "4294967295", true, 4294967295.0},
        {"uint 2^32 + 1 does not wrap", WTextEditKind::natural, "4294967297", false, 0},
        {"uint of 255 digits", WTextEditKind::natural, std::string(255, '9'), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused numbers leave the sentinel.
        double d = 42.0;
        float f = 42.0f;
        int32_t i = 42;
        uint32_t u = 42;
        void* values[] = {nullptr, nullptr, &d, &f, &i, &u};
        EXPECT_EQ(w_text_number_parse(c.kind, c.text.c_str(), values[uint32_t(c.kind)]),
                  c.stored);
        double expected = c.stored ? c.value : 42.0;
        switch (c.kind) {
        case WTextEditKind::real:
            // The tolerance is relative. For 1e254 it scales with the value, and for an expected 0
            // it is zero, so the result must be exact.
            EXPECT_NEAR(d, expected, std::fabs(expected) * 1e-12);
            break;
        case WTextEditKind::single:
            EXPECT_FLOAT_EQ(f, float(expected));
            break;
        case WTextEditKind::integer:
            // Converting through int64_t keeps the conversion from double defined, both for
            // negative values and for the uint maximum.
            EXPECT_EQ(i, int32_t(int64_t(expected)));
            break;
        default:
            EXPECT_EQ(u, uint32_t(int64_t(expected)));
        }
    }
}

// The copy writes at most 64 bytes, 63 text bytes and a zero, so target[64] keeps its 'z'.
// Sixty-two 'a' plus the two-byte e acute make 64 bytes, so the character is dropped whole;
// sixty-one plus two make 63, which fit.
TEST(EditSlots, Copy64)
{
    struct Case {
        const char* name;
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"a long text keeps 63 bytes", std::string(70, 'a'), std::string(63, 'a')},
        {"empty", "", ""},
        {"short", "abc", "abc"},
        {"a character cut at byte 63 is left out", std::string(62, 'a') + "\xC3\xA9",
         std::string(62, 'a')},
        {"a character ending at byte 63 stays", std::string(61, 'a') + "\xC3\xA9",
         std::string(61, 'a') + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char target[80];
        memset(target, 'z', sizeof(target));
        wenlow_text_copy_64(target, c.text.c_str());
        EXPECT_EQ(std::string(target), c.result);
        EXPECT_EQ(target[64], 'z');
    }
    // A null source leaves an empty string in the target.
    char target[64] = "old";
    wenlow_text_copy_64(target, nullptr);
    EXPECT_STREQ(target, "");
    wenlow_text_copy_64(nullptr, "abc"); // no target: nothing to write
}

// Drives slot 3 through begin, repeated begin, takeover by another field and end. c_mem_total must
// come back to its starting value, so every copy taken is freed.
TEST(EditSlots, BeginAndEnd)
{
    // Every slot must start empty, which the checks on slot 3 rely on.
    wenlow_text_edit_init();
    const uint64_t before = c_mem_total();
    WenlowEditSlot& s = wenlow_edit_slots[3];
    ASSERT_EQ(s.id, nullptr);
    EXPECT_EQ(s.owner, KESTRUN_NONE);
    // The arguments are the slot, the field id, the text, a byte limit, the commit function,
    // whether to keep a copy, and the owner.
    wenlow_text_edit_begin(3, &ids[0], "hello", 64, wenlow_text_copy_64, true, 5);
    EXPECT_EQ(s.id, &ids[0]);
    ASSERT_NE(s.copy, nullptr);
    EXPECT_STREQ(s.copy, "hello");
    EXPECT_EQ(s.owner, 5u);
    EXPECT_EQ(s.commit, wenlow_text_copy_64);
    // A second press keeps the edit, only the owner changes.
    s.cursor = 2;
    wenlow_text_edit_begin(3, &ids[0], "other", 64, wenlow_text_copy_64, true, 6);
    EXPECT_STREQ(s.copy, "hello");
    EXPECT_EQ(s.cursor, 2u);
    EXPECT_EQ(s.owner, 6u);
    // Another field takes the slot over: the old copy is dropped.
    wenlow_text_edit_begin(3, &ids[1], "number text", 4, nullptr, true, 7);
    EXPECT_EQ(s.id, &ids[1]);
    EXPECT_STREQ(s.copy, "num");
    EXPECT_EQ(s.cursor, 0u);
    EXPECT_EQ(s.commit, nullptr);
    // With the copy flag false, the slot holds no copy.
    wenlow_text_edit_begin(3, &ids[2], "x", 64, nullptr, false, 7);
    EXPECT_EQ(s.copy, nullptr);
    wenlow_text_edit_end(3);
    EXPECT_EQ(s.id, nullptr);
    EXPECT_EQ(s.owner, KESTRUN_NONE);
    EXPECT_EQ(s.copy, nullptr);
    EXPECT_EQ(c_mem_total(), before);
    // Slots beyond the table start and end nothing.
    wenlow_text_edit_begin(WENLOW_EDIT_SLOT_COUNT, &ids[0], "x", 64, nullptr, true, 0);
    wenlow_text_edit_begin(0xFFFFFFFF, &ids[0], "x", 64, nullptr, true, 0);
    wenlow_text_edit_end(WENLOW_EDIT_SLOT_COUNT);
    EXPECT_EQ(c_mem_total(), before);
    // All slots must be empty again after the test.
    for (uint32_t i = 0; i < WENLOW_EDIT_SLOT_COUNT; i++)
        EXPECT_EQ(wenlow_edit_slots[i].id, nullptr);
}

// A default font of one square glyph 'M' one unit wide and U+00E9 the same:
// n glyphs at spacing s measure n + (n - 1)s units.
struct SquareFont {
    // The only font while the object lives; font.ranges is allocated by wenlow_font_ranges_build.
    WenlowFont font = {};
    WenlowGlyph glyph[2] = {};
    // The saved globals are restored by the destructor, so later tests see the fonts they had
    // before.
    WenlowFont* saved_fonts;
    uint32_t saved_count;
    uint32_t saved_default;
    SquareFont()
    {
        for (WenlowGlyph& g : glyph) {
            // Each glyph gets four bands, each from 0 to 1.
            for (int b = 0; b < 4; b++) {
                g.bands[2 * b] = 0.0f;
                g.bands[2 * b + 1] = 1.0f;
            }
            g.advance = 1.0f;
        }
        // Two pairs of character and glyph index: 'M' to glyph 0 and U+00E9 to glyph 1.
        const uint32_t map[4] = {'M', 0, 0xE9, 1};
        font.glyphs = glyph;
        font.character_count = 2;
        wenlow_font_ranges_build(&font, map, 2);
        saved_fonts = wenlow_fonts;
        saved_count = wenlow_font_count;
        saved_default = wenlow_font_default;
        wenlow_fonts = &font;
        wenlow_font_count = 1;
        wenlow_font_default = 0;
    }
    // Restores the three font globals and frees the ranges that the constructor's build allocated.
    ~SquareFont()
    {
        wenlow_fonts = saved_fonts;
        wenlow_font_count = saved_count;
        wenlow_font_default = saved_default;
        c_mem_free(font.ranges, __FILE__, __LINE__);
    }
};

// A row that fits keeps whole texts and spreads its gaps so that it fills the width. A row that
// does not fit cuts each entry to its first character.
TEST(ButtonList, Layout)
{
    SquareFont square;
    // Seven glyphs at size 0.02 and spacing 0.2: 8.2 units, 0.164; three of
    // them need 0.492, and 0.492 + 2 x 4 x 0.02 = 0.652.
    const char* seven[3] = {"MMMMMMM", "\xC3\xA9MMMMMM", "MMMMMMM"};
    struct Case {
        const char* name;
        uint32_t count;
        float width;
        bool abbreviated;
        float total;
    };
    const Case cases[] = {
        {"too wide with the least gaps", 3, 0.6f, true, 0.06f},
        {"just wide enough", 3, 0.66f, false, 0.492f},
        {"a single entry is never spread", 1, 0.1f, true, 0.02f},
        {"a single entry that fits", 1, 0.2f, false, 0.164f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTextListLayout layout;
        w_text_button_list_layout(&layout, seven, c.count, -0.3f, c.width, 0.02f, 0.2f);
        EXPECT_EQ(layout.count, c.count);
        EXPECT_EQ(layout.abbreviated, c.abbreviated);
        EXPECT_NEAR(layout.total, c.total, 1e-5f);
        // The first entry starts at x; the last ends at x + width.
        EXPECT_FLOAT_EQ(layout.pens[0], -0.3f);
        if (c.count == 1) {
            EXPECT_EQ(layout.gap, 0.0f);
            continue;
        }
        uint32_t last = c.count - 1;
        // Gaps are widened so that the last entry ends exactly at the right edge.
        EXPECT_NEAR(layout.pens[last] + layout.widths[last], -0.3f + c.width, 1e-5f);
        // Abbreviated entries are their first whole character.
        EXPECT_EQ(layout.bytes[1], c.abbreviated ? 2u : 0xFFFFFFFFu);
        EXPECT_EQ(layout.bytes[0], c.abbreviated ? 1u : 0xFFFFFFFFu);
    }
}

// Only the first 64 texts are laid out. At spacing 0, each "M" is 0.02 wide, and the gaps stretch
// the 64th to end at 10.
TEST(ButtonList, AtMost64Entries)
{
    SquareFont square;
    const char* texts[65];
    for (const char*& t : texts)
        t = "M";
    texts[64] = nullptr; // never read
    WTextListLayout layout;
    w_text_button_list_layout(&layout, texts, 65, 0.0f, 10.0f, 0.02f, 0.0f);
    EXPECT_EQ(layout.count, 64u);
    EXPECT_NEAR(layout.pens[63] + layout.widths[63], 10.0f, 1e-4f);
    // A missing text is an empty entry.
    const char* holes[2] = {nullptr, "M"};
    w_text_button_list_layout(&layout, holes, 2, 0.0f, 1.0f, 0.02f, 0.0f);
    EXPECT_EQ(layout.widths[0], 0.0f);
    EXPECT_NEAR(layout.widths[1], 0.02f, 1e-6f);
}

} // namespace
