// The settings popup's mapping between the core's settings and the panel's
// entries, on a fresh core table.
#include "app/uv_app.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Checks, on a fresh core table in each test, how a core setting becomes a panel entry and how an
// edited entry is written back. Each test builds an entry with entry(), changes its value as the
// panel would, and passes it to uv_settings_entry_to_setting. It then reads the table and often
// builds a new entry to see the stored value shown again. The table is created in SetUp and freed
// in TearDown, so no test's writes reach the next.
class UVSettingsPopupTest : public testing::Test {
protected:
    void SetUp() override { table_ = mv_settings_create(nullptr, nullptr); }
    void TearDown() override { c_mem_free(table_, __FILE__, __LINE__); }

    // Searches the table by key, one entry after another. A missing key records a failure and
    // falls back to index 0, so the test runs on instead of reading past the table.
    uint32_t index_of(const char* key) const
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (strcmp(table_[i].key, key) == 0)
                return i;
        ADD_FAILURE() << key;
        return 0;
    }
    // Starts from a zeroed entry and returns a copy, so a test can edit it freely; only
    // uv_settings_entry_to_setting reaches the table.
    WenlowSettingEntry entry(uint32_t i) const
    {
        WenlowSettingEntry e{};
        uv_settings_entry_from_setting(&e, table_, i);
        return e;
    }

    MvSetting* table_ = nullptr;
};

TEST_F(UVSettingsPopupTest, EntryTypesAndTexts)
{
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        SCOPED_TRACE(table_[i].key);
        WenlowSettingEntry e = entry(i);
        // EXPECT_EQ compares the text pointers here, so the entry must point at the table's own
        // strings, not at equal copies.
        EXPECT_EQ(e.name, table_[i].display_name);
        EXPECT_EQ(e.description, table_[i].description);
        switch (table_[i].type) {
        case MvSettingType::boolean:
        // A vec3 has no editor of its own and shows as an on/off toggle, as CenterToggle checks
        // case by case.
        case MvSettingType::vec3:
            EXPECT_EQ(e.type, WenlowSettingType::toggle);
            break;
        case MvSettingType::integer:
            EXPECT_EQ(e.type, WenlowSettingType::int_field);
            EXPECT_EQ(uint32_t(e.value.int_value), table_[i].value.integer);
            break;
        case MvSettingType::real:
            EXPECT_EQ(e.type, WenlowSettingType::dial);
            EXPECT_EQ(e.value.number, table_[i].value.real);
            break;
        }
    }
    // The panel's own codes.
    EXPECT_EQ(uint32_t(WenlowSettingType::toggle), 0u);
    EXPECT_EQ(uint32_t(WenlowSettingType::int_field), 2u);
    EXPECT_EQ(uint32_t(WenlowSettingType::dial), 6u);
}

TEST_F(UVSettingsPopupTest, CenterToggle)
{
    struct Case {
        const char* name;
        double before[3];
        bool shown;  // the toggle as the entry shows it
        bool turned; // the toggle as the user leaves it
        double after[3];
    };
    // Components near zero count as zero: {0.0005, 0.0009, -0.0009} shows off, while a lone -0.002
    // shows on. Turning the toggle on writes -1 to y and keeps x and z. Turning it off zeros all
    // three. A flag left as shown leaves the vector exactly as it was.
    const Case cases[] = {
        {"on from zero", {0, 0, 0}, false, true, {0, -1, 0}},
        {"on from nearly zero", {0.0005, 0.0009, -0.0009}, false, true, {0.0005, -1, -0.0009}},
        {"off", {0, -1, 0}, true, false, {0, 0, 0}},
        {"off from a point", {1.5, 2, -0.25}, true, false, {0, 0, 0}},
        {"off by one component", {0, 0, -0.002}, true, false, {0, 0, 0}},
        {"left on", {1.5, 2, -0.25}, true, true, {1.5, 2, -0.25}},
        {"left off", {0.0005, 0, 0}, false, false, {0.0005, 0, 0}},
    };
    uint32_t center = index_of("CENTER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(table_[center].value.vec3, c.before, sizeof(c.before));
        WenlowSettingEntry e = entry(center);
        EXPECT_EQ(e.value.flag, c.shown);
        e.value.flag = c.turned;
        uv_settings_entry_to_setting(table_, center, &e);
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(table_[center].value.vec3[k], c.after[k]) << k;
        // Rebuilding the entry from the stored vector must show the flag just set.
        EXPECT_EQ(entry(center).value.flag, c.turned);
    }
}

TEST_F(UVSettingsPopupTest, IntegersStayInTheirRange)
{
    uint32_t resolution = index_of("RESOLUTION");
    WenlowSettingEntry e = entry(resolution);
    EXPECT_EQ(e.value.int_value, 1024);
    e.value.int_value = 2048;
    uv_settings_entry_to_setting(table_, resolution, &e);
    EXPECT_EQ(table_[resolution].value.integer, 2048u);
    uint32_t integers = 0;
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        if (table_[i].type != MvSettingType::integer)
            continue;
        SCOPED_TRACE(table_[i].key);
        integers++;
        MvSettingRange range = mv_setting_range(i);
        WenlowSettingEntry e = entry(i);
        // A typed -1 is the lowest legal value, never 4294967295.
        e.value.int_value = -1;
        uv_settings_entry_to_setting(table_, i, &e);
        EXPECT_EQ(double(table_[i].value.integer), range.low);
        // The int32 extremes must land on the range's ends: INT_MIN on low, as -1 does, and
        // INT_MAX on high.
        e.value.int_value = std::numeric_limits<int32_t>::min();
        uv_settings_entry_to_setting(table_, i, &e);
        EXPECT_EQ(double(table_[i].value.integer), range.low);
        e.value.int_value = std::numeric_limits<int32_t>::max();
        uv_settings_entry_to_setting(table_, i, &e);
        EXPECT_EQ(double(table_[i].value.integer), range.high);
        // A legal value goes through as typed and shows as itself.
        e.value.int_value = int32_t(range.low) + 1;
        uv_settings_entry_to_setting(table_, i, &e);
        EXPECT_EQ(table_[i].value.integer, uint32_t(range.low) + 1);
        EXPECT_EQ(entry(i).value.int_value, e.value.int_value);
    }
    // Guards against a table with no integer settings, where the loop would pass without checking
    // anything.
    EXPECT_GT(integers, 0u);
}

TEST_F(UVSettingsPopupTest, BoolsAndRealsRoundTrip)
{
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        SCOPED_TRACE(table_[i].key);
        MvSettingRange range = mv_setting_range(i);
        WenlowSettingEntry e = entry(i);
        if (table_[i].type == MvSettingType::boolean) {
            bool was = table_[i].value.boolean != 0;
            EXPECT_EQ(e.value.flag, was);
            e.value.flag = !was;
            uv_settings_entry_to_setting(table_, i, &e);
            // A flipped boolean is stored as exactly 0 or 1.
            EXPECT_EQ(table_[i].value.boolean, was ? 0 : 1);
            EXPECT_EQ(entry(i).value.flag, !was);
        } else if (table_[i].type == MvSettingType::real) {
            // A dial value inside every real's range is stored as it is.
            e.value.number = 0.37;
            uv_settings_entry_to_setting(table_, i, &e);
            EXPECT_EQ(table_[i].value.real, 0.37);
            EXPECT_EQ(entry(i).value.number, 0.37);
            // Beyond the range, or no number at all, it is taken into it.
            e.value.number = -5.0;
            uv_settings_entry_to_setting(table_, i, &e);
            EXPECT_EQ(table_[i].value.real, range.low);
            // NaN has no place in the range, so the test asks only that the stored value lands
            // somewhere inside it.
            e.value.number = std::nan("");
            uv_settings_entry_to_setting(table_, i, &e);
            EXPECT_GE(table_[i].value.real, range.low);
            EXPECT_LE(table_[i].value.real, range.high);
        }
    }
}

} // namespace
