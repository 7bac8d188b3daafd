/*
 * Tests the settings table that mv_settings_create returns, the per-index helpers beside it
 * (range, clamp, parse and range text) and the abort hook. Each test builds its own table through
 * the Table guard, so no test sees another's edits. Entries are read by fixed index, so the
 * assertions tie every index to its key and fail if the table's order changes. The range, clamp
 * and parse helpers take only an index, not a table, so they do not depend on any table's current
 * values. The abort hook lives in global state, which AbortPoll sets and clears again before it
 * ends.
 */
#include "core/mv_api.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

// Frees the table when the test ends.
struct Table {
    // basic and count are declared before t, so their zero initializers run first and
    // mv_settings_create's writes through their addresses are not overwritten afterwards.
    Table() : t(mv_settings_create(&basic, &count)) {}
    ~Table() { c_mem_free(t, __FILE__, __LINE__); }
    uint32_t basic = 0;
    uint32_t count = 0;
    MvSetting* t;
};

TEST(MvSettings, CountsAndBasicEntries)
{
    uint64_t live = c_mem_total();
    {
        Table table;
        EXPECT_EQ(table.basic, 10u);
        EXPECT_EQ(table.count, 44u);
        const char* basic[] = {"RESOLUTION", "SEPARATE",   "ASPECT",  "NORMALS", "UDIMS",
                               "OVERLAP",    "MIRROR",     "WORLDSCALE", "DENSITY", "CENTER"};
        for (uint32_t i = 0; i < 10; i++)
            EXPECT_STREQ(table.t[i].key, basic[i]) << i;
        // Index 43 is the last of the 44 entries.
        EXPECT_STREQ(table.t[43].key, "VALIDATE");
    }
    // Both counts are optional.
    MvSetting* t = mv_settings_create(nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t[43].display_name, "Validate");
    c_mem_free(t, __FILE__, __LINE__);
    EXPECT_EQ(c_mem_total(), live);
}

TEST(MvSettings, EntriesAsShownToUsers)
{
    Table table;
    struct Case {
        uint32_t index;
        MvSettingType type;
        const char* key;
        const char* display_name;
        const char* description;
    };
    // Keys, names and descriptions are compared character for character, so any change to one of
    // these texts in the table must be copied here.
    const Case cases[] = {
        {0, MvSettingType::integer, "RESOLUTION", "Texture resolution",
         "Resolution of texture, to give right amount of island gaps to prevent bleeds."},
        {4, MvSettingType::integer, "UDIMS", "UDIMs", "Split the model in to multople UDIMs"},
        {9, MvSettingType::vec3, "CENTER", "Seam direction",
         "Sets a pointy in space that seams are directed towards. By default the center of the "
         "model."},
        {10, MvSettingType::boolean, "SUPRESS", "Supress validation errors",
         "Faulty geometry errors will not be printed to standard out."},
        {27, MvSettingType::boolean, "EXTRADEBUG", "Extra ordenary point",
         "Using vertices not sharded by 4 quads as starting points for cutting."},
        {35, MvSettingType::real, "EXPAND", "Expand",
         "Expand soft surfaces to make more use of texture space. Experimental, off by default"},
        {41, MvSettingType::integer, "PACKING_ITERATIONS", "Packing iterations",
         "How many times the packer will pack the islands in order to find the optimal island "
         "spaceing."},
        {43, MvSettingType::boolean, "VALIDATE", "Validate",
         "Validate geometry after each stage and print out any issues found (For debugging "
         "only)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const MvSetting& s = table.t[c.index];
        EXPECT_EQ(s.type, c.type);
        EXPECT_STREQ(s.key, c.key);
        EXPECT_STREQ(s.display_name, c.display_name);
        EXPECT_STREQ(s.description, c.description);
    }
}

TEST(MvSettings, Defaults)
{
    Table table;
    const MvSetting* t = table.t;
    // Defaults are read through the union member matching each entry's type; reading another
    // member would compare unrelated bytes.
    EXPECT_EQ(t[0].value.integer, 1024u);
    EXPECT_EQ(t[1].value.boolean, 0);
    EXPECT_EQ(t[2].value.real, 1.0);
    EXPECT_EQ(t[4].value.integer, 1u);
    EXPECT_EQ(t[8].value.integer, 1024u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(t[9].value.vec3[i], 0.0);
    EXPECT_EQ(t[11].value.boolean, 1);
    EXPECT_EQ(t[15].value.real, 0.5);
    EXPECT_EQ(t[20].value.real, 0.9);
    EXPECT_EQ(t[22].value.real, 0.0);
    EXPECT_EQ(t[27].value.boolean, 0);
    EXPECT_EQ(t[34].value.integer, 50u);
    EXPECT_EQ(t[35].value.real, 0.25);
    EXPECT_EQ(t[40].value.integer, 64u);
    EXPECT_EQ(t[41].value.integer, 4u);
    EXPECT_EQ(t[42].value.real, 0.5);
    EXPECT_EQ(t[43].value.boolean, 0);
    // Every bool is a 0 or 1 byte.
    for (uint32_t i = 0; i < table.count; i++) {
        // A boolean default must be 0 or 1 even though the field can hold any byte value.
        if (t[i].type == MvSettingType::boolean) {
            EXPECT_LE(t[i].value.boolean, 1) << t[i].key;
        }
    }
}

TEST(MvSettings, RangesHoldTheDefaultsAndTakeValuesIntoThem)
{
    Table table;
    // Every default lies in its entry's range, and so does the value a NaN
    // is taken as; every bool ranges over 0 and 1.
    for (uint32_t i = 0; i < table.count; i++) {
        const MvSetting& s = table.t[i];
        SCOPED_TRACE(s.key);
        // Every entry must have a range with low <= high; the loop stops at the first entry that
        // breaks this.
        MvSettingRange r = mv_setting_range(i);
        ASSERT_LE(r.low, r.high);
        // For the vec3 entry only the first component is checked against the range.
        double value = s.type == MvSettingType::boolean   ? s.value.boolean
                       : s.type == MvSettingType::integer ? s.value.integer
                       : s.type == MvSettingType::real    ? s.value.real
                                                          : s.value.vec3[0];
        EXPECT_GE(value, r.low);
        EXPECT_LE(value, r.high);
        // NaN must clamp into the range, but not by one rule: ASPECT takes NaN as its low end
        // 0.00390625, while FLATT takes it as its default 0.9.
        EXPECT_GE(mv_setting_clamp(i, NAN), r.low);
        EXPECT_LE(mv_setting_clamp(i, NAN), r.high);
        if (s.type == MvSettingType::boolean) {
            EXPECT_EQ(r.low, 0.0);
            EXPECT_EQ(r.high, 1.0);
        }
        if (s.type == MvSettingType::integer) {
            EXPECT_GE(r.low, 0.0);
            EXPECT_LE(r.high, 4294967295.0);
        }
    }
    struct Case {
        const char* key;
        uint32_t index;
        double value, taken;
    };
    // Worked clamps: RESOLUTION raises 0 to 1 and lowers 4294967295 to 65536; ASPECT, whose low
    // end also catches smaller values, takes -3 as 0.00390625; CENTER's range is all finite
    // numbers, so -infinity becomes the most negative finite double.
    const Case cases[] = {
        {"RESOLUTION", 0, 0, 1},
        {"RESOLUTION", 0, 4294967295.0, 65536},
        {"ASPECT", 2, -3, 0.00390625},
        {"ASPECT", 2, NAN, 0.00390625},
        {"ASPECT", 2, 1e300, 256},
        {"UDIMS", 4, 0, 1},
        {"UDIMS", 4, 11, 10},
        {"DENSITY", 8, 0, 1},
        {"DENSITY", 8, 2147483648.0, 2147483647},
        {"CENTER", 9, NAN, 0},
        {"CENTER", 9, -INFINITY, -1.7976931348623157e308},
        {"FLATT", 20, -0.5, 0},
        {"FLATT", 20, NAN, 0.9},
        {"FLATT", 20, 0.95, 0.95},
        {"RASTERIZATION", 40, 1e9, 4096},
        {"PACKING_ITERATIONS", 41, 4294967295.0, 100},
        {"SCALETOFIT", 42, -1, 0},
        {"SCALETOFIT", 42, 1e6, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        ASSERT_STREQ(table.t[c.index].key, c.key);
        // Exact equality: a clamped value must equal the bound itself, not a nearby value.
        EXPECT_EQ(mv_setting_clamp(c.index, c.value), c.taken);
    }
    // Only ASPECT and SCALETOFIT take smaller values as their lowest.
    for (uint32_t i = 0; i < table.count; i++)
        EXPECT_EQ(mv_setting_range(i).low_clamps, i == 2 || i == 42) << table.t[i].key;
}

// A text is a value of an entry only as a whole and of the entry's type; a
// number of the type outside the range still reads, so a caller can clamp
// it. The range in words names what the entry takes.
TEST(MvSettings, ParseReadsWholeValuesOfTheEntrysType)
{
    struct Case {
        uint32_t index;
        const char* text;
        MvSettingText result;
        double value; // when not no_value
    };
    // Three outcomes: a whole value of the right type, text that is not such a value, or a
    // well-formed number outside the range.
    const MvSettingText ok = MvSettingText::value, none = MvSettingText::no_value,
                        out = MvSettingText::out_of_range;
    // RESOLUTION takes only signed decimal digits, so "1e3" and "1.5" are rejected while "+7"
    // reads; a 20-digit number reads as out of range with value ±infinity; CENTER rejects "1e999"
    // because it overflows; "inf" and "nan" are not real values; ASPECT's "-2" is ok because
    // values below its low end count as that end.
    const Case cases[] = {
        {0, "2048", ok, 2048},        {0, "1", ok, 1},          {0, "65536", ok, 65536},
        {0, "0", out, 0},             {0, "-1", out, -1},       {0, "65537", out, 65537},
        {0, "1e3", none, 0},          {0, "1.5", none, 0},      {0, "abc", none, 0},
        {0, "", none, 0},             {0, "12abc", none, 0},    {0, "+7", ok, 7},
        {0, "99999999999999999999", out, INFINITY},
        {0, "-99999999999999999999", out, -INFINITY},
        {1, "TRUE", ok, 1},           {1, "false", ok, 0},      {1, "1", ok, 1},
        {1, "0", ok, 0},              {1, "t", none, 0},        {1, "2", none, 0},
        {2, "0.5", ok, 0.5},          {2, "-2", ok, -2}, // below ASPECT's range counts as its low end
        {2, "300", out, 300},         {2, "inf", none, 0},      {2, "nan", none, 0},
        {9, "-1e300", ok, -1e300},    {9, "1e999", none, 0},
        {20, "1", ok, 1},             {20, "1.0000001", out, 1.0000001},
        {44, "1", none, 0}, // past the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.text);
        // 77 is a sentinel: it must survive a no_value result, showing that parse does not write
        // value then.
        double value = 77;
        EXPECT_EQ(mv_setting_parse(c.index, c.text, &value), c.result);
        EXPECT_EQ(value, c.result == none ? 77 : c.value);
    }
    double value = 0;
    // Null text reads as no value.
    EXPECT_EQ(mv_setting_parse(0, nullptr, &value), none);

    const std::pair<uint32_t, const char*> texts[] = {
        {0, "a whole number from 1 to 65536"},
        {1, "TRUE or FALSE (or 1 or 0)"},
        {2, "a number up to 256 (a smaller one counts as 0.00390625)"},
        {9, "a finite number"},
        {20, "a number from 0 to 1"},
        {44, ""},
    };
    for (const auto& [index, text] : texts) {
        // The buffer starts as "x" so that the empty text expected for index 44 proves the call
        // writes a terminator rather than leaving the buffer as it was.
        char buffer[128] = "x";
        mv_setting_range_text(index, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, text) << index;
    }
}

TEST(MvSettings, KeysAndNamesAreUniqueAndComplete)
{
    Table table;
    std::set<std::string> keys, names;
    for (uint32_t i = 0; i < table.count; i++) {
        const MvSetting& s = table.t[i];
        ASSERT_NE(s.key, nullptr);
        ASSERT_NE(s.display_name, nullptr);
        ASSERT_NE(s.description, nullptr);
        EXPECT_GT(strlen(s.description), 0u) << s.key;
        // Four types fit in 0 to 3, so any larger value is not one of them.
        EXPECT_LE(static_cast<uint32_t>(s.type), 3u) << s.key;
        // set::insert reports false in .second on a duplicate, which flags a repeated key.
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_TRUE(names.insert(s.display_name).second) << s.display_name;
        // Command-line options and settings files use upper-case keys.
        for (const char* c = s.key; *c; c++)
            EXPECT_TRUE((*c >= 'A' && *c <= 'Z') || *c == '_') << s.key;
    }
    // CENTER is the only vec3.
    for (uint32_t i = 0; i < table.count; i++)
        EXPECT_EQ(table.t[i].type == MvSettingType::vec3, i == 9) << i;
}

TEST(MvSettings, TablesAreIndependentCopies)
{
    Table a;
    Table b;
    a.t[0].value.integer = 4096;
    // A record copied as a whole carries its own value.
    MvSetting copy = b.t[9];
    copy.value.vec3[1] = 2.0;
    EXPECT_EQ(b.t[0].value.integer, 1024u);
    EXPECT_EQ(b.t[9].value.vec3[1], 0.0);
    EXPECT_STREQ(copy.key, "CENTER");
    EXPECT_EQ(copy.value.vec3[1], 2.0);
}

// Records how many times the hook ran and which job it was last given.
int32_t g_hook_calls = 0;
void* g_hook_job = nullptr;
// Returns 0 on the first call and 1 from the second call on, so the second poll aborts.
int32_t stop_on_second_call(void* job)
{
    g_hook_job = job;
    return ++g_hook_calls >= 2 ? 1 : 0;
}

TEST(MvSettings, AbortPoll)
{
    int handle = 0;
    void* job = &handle;
    EXPECT_EQ(mv_abort_hook, nullptr);
    EXPECT_FALSE(mv_abort_poll(&job)); // no hook: never aborted
    EXPECT_EQ(job, &handle);

    mv_abort_hook_set(stop_on_second_call);
    EXPECT_EQ(mv_abort_hook, stop_on_second_call);
    EXPECT_FALSE(mv_abort_poll(&job));
    EXPECT_EQ(g_hook_job, &handle);
    EXPECT_TRUE(mv_abort_poll(&job));
    void* marker = job;
    EXPECT_NE(marker, nullptr);
    EXPECT_NE(marker, &handle);
    // Once aborted, the hook is not asked again.
    EXPECT_TRUE(mv_abort_poll(&job));
    // Still 2: once job holds the marker, the third poll returned true without calling the hook.
    EXPECT_EQ(g_hook_calls, 2);
    EXPECT_EQ(job, marker);

    // A null job is a handle like any other.
    void* other = nullptr;
    mv_abort_hook_set(nullptr);
    // With the hook cleared, a null job stays null and the poll reports no abort.
    EXPECT_FALSE(mv_abort_poll(&other));
    EXPECT_EQ(other, nullptr);
}

} // namespace
