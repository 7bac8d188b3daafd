// Plug-in settings: copies the list owns, the one-shot trigger, names cut
// to 63 bytes, indices and outputs checked, and the words holding a text or
// the option names written only by their own operations.
#include "platform/k_internal.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Type numbers as the settings list uses them. Type 1, passed as a bare number below, is the
// one-shot trigger.
constexpr uint32_t kToggle = 0;
constexpr uint32_t kNumber = 5;
constexpr uint32_t kSelect = 2;
constexpr uint32_t kText = 3;

// Each test begins and ends with an empty list. TearDown checks that c_mem_total is back where
// SetUp found it, so every copy the list made was freed by k_settings_clear.
class KSettings : public testing::Test {
protected:
    void SetUp() override
    {
        k_settings_clear();
        live_ = c_mem_total();
    }
    void TearDown() override
    {
        k_settings_clear();
        EXPECT_EQ(c_mem_total(), live_);
    }
    uint64_t live_ = 0;
};

TEST_F(KSettings, CreateByType)
{
    // Arrays rather than literals, so the test can change them after the setting is created.
    char low[] = "Low";
    char high[] = "High";
    const char* options[] = {low, high};
    // create returns the new setting's index, counting from 0.
    EXPECT_EQ(k_settings_create(kToggle, "Enabled", 0, nullptr), 0u);
    EXPECT_EQ(k_settings_create(kSelect, "Quality", 2, options), 1u);
    EXPECT_EQ(k_settings_create(kText, "Label", 0, nullptr), 2u);
    ASSERT_EQ(kestrun_settings_count(), 3u);

    EXPECT_FALSE(kestrun_settings_toggle_get(0));
    EXPECT_STREQ(kestrun_settings_name(1), "Quality");
    EXPECT_EQ(kestrun_settings_type(1), kSelect);
    // The options are the list's own copies.
    low[0] = 'X';
    high[0] = 'Y';
    EXPECT_EQ(kestrun_settings_select_count_get(1), 2u);
    EXPECT_STREQ(kestrun_settings_select_name_get(1, 0), "Low");
    EXPECT_STREQ(kestrun_settings_select_name_get(1, 1), "High");
    // An option index past the count gives null.
    EXPECT_EQ(kestrun_settings_select_name_get(1, 2), nullptr);
    kestrun_settings_select_set(1, 1);
    EXPECT_EQ(kestrun_settings_select_get(1), 1u);
    // A new text setting starts with an empty text, not null.
    EXPECT_STREQ(kestrun_settings_string_get(2), "");
}

TEST_F(KSettings, TextSetTwiceKeepsOneBlock)
{
    k_settings_create(kText, "Label", 0, nullptr);
    // Memory already counts the 1-byte empty text here.
    uint64_t with_empty_text = c_mem_total();
    kestrun_settings_string_set(0, "first");
    kestrun_settings_string_set(0, "héllo");
    // héllo is 6 bytes in UTF-8, 7 with its terminator. Less the 1-byte empty text the total grows
    // by 6, which also shows that "first" was freed.
    EXPECT_STREQ(kestrun_settings_string_get(0), "héllo");
    // The empty text (1 byte) was replaced by the last copy alone.
    EXPECT_EQ(c_mem_total() - with_empty_text, strlen("héllo") + 1 - 1);
    // Its own text handed back in is copied before the old one goes.
    kestrun_settings_string_set(0, kestrun_settings_string_get(0));
    EXPECT_STREQ(kestrun_settings_string_get(0), "héllo");
}

TEST_F(KSettings, TriggerIsSeenOnce)
{
    // Type 1 is the trigger.
    k_settings_create(1, "Reset", 0, nullptr);
    EXPECT_FALSE(k_settings_trigger_take(0));
    // Two triggers before a take still give a single true.
    kestrun_settings_trigger(0);
    kestrun_settings_trigger(0);
    EXPECT_TRUE(k_settings_trigger_take(0));
    EXPECT_FALSE(k_settings_trigger_take(0));
}

TEST_F(KSettings, NameIsCutTo63Bytes)
{
    // Position 62 is the last byte kept, so a cut at any other length changes the text compared.
    std::string long_name(80, 'n');
    long_name[62] = 'e';
    k_settings_create(kNumber, long_name.c_str(), 0, nullptr);
    // A null name becomes an empty one.
    k_settings_create(kNumber, nullptr, 0, nullptr);
    EXPECT_EQ(std::string(kestrun_settings_name(0)), long_name.substr(0, 63));
    EXPECT_STREQ(kestrun_settings_name(1), "");
}

TEST_F(KSettings, ValuesComeBackInOrder)
{
    // One number setting is written through every value kind. Each read gets back what the last
    // write of its own kind put in.
    k_settings_create(kNumber, "Place", 0, nullptr);
    kestrun_settings_3d_set(0, 1.0f, 2.0f, 3.0f);
    float x = 0, y = 0, z = 0;
    kestrun_settings_3d_get(0, &x, &y, &z);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
    kestrun_settings_color_set(0, 0.25f, 0.5f, 0.75f);
    kestrun_settings_color_get(0, &x, nullptr, &z); // any output may be missing
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(z, 0.75f);
    float m[16];
    for (int i = 0; i < 16; i++)
        m[i] = float(i) + 0.5f;
    kestrun_settings_4x4_matrix_set(0, m);
    float back[16] = {};
    kestrun_settings_4x4_matrix_get(0, back);
    EXPECT_EQ(memcmp(m, back, sizeof(m)), 0);
    kestrun_settings_slider_set(0, 0.125f);
    EXPECT_EQ(kestrun_settings_number_float_get(0), 0.125f);
    // The int and the selection read the same number, so 77 comes back through select_get.
    kestrun_settings_number_int_set(0, 77);
    EXPECT_EQ(kestrun_settings_select_get(0), 77u);
}

// Every accessor with the index one past the end: nothing changes, nothing
// is read, the answers are 0 or null.
TEST_F(KSettings, IndexPastTheEndDoesNothing)
{
    k_settings_create(kText, "Label", 0, nullptr);
    uint64_t live = c_mem_total();
    // The count is one past the last valid index.
    const uint32_t past = kestrun_settings_count();
    kestrun_settings_string_set(past, "x");
    kestrun_settings_toggle_set(past, true);
    kestrun_settings_trigger(past);
    kestrun_settings_number_int_set(past, 1);
    kestrun_settings_3d_set(past, 1, 2, 3);
    float m[16] = {};
    kestrun_settings_4x4_matrix_set(past, m);
    // No write past the end allocated anything.
    EXPECT_EQ(c_mem_total(), live);
    EXPECT_EQ(kestrun_settings_count(), 1u);
    EXPECT_EQ(kestrun_settings_name(past), nullptr);
    EXPECT_EQ(kestrun_settings_type(past), 0u);
    EXPECT_EQ(kestrun_settings_string_get(past), nullptr);
    EXPECT_FALSE(kestrun_settings_toggle_get(past));
    EXPECT_FALSE(k_settings_trigger_take(past));
    EXPECT_EQ(kestrun_settings_number_int_get(past), 0u);
    EXPECT_EQ(kestrun_settings_select_count_get(past), 0u);
    EXPECT_EQ(kestrun_settings_select_name_get(past, 0), nullptr);
    float x = 9, y = 9, z = 9;
    kestrun_settings_3d_get(past, &x, &y, &z);
    // Every output is overwritten even past the end, so the three 9s sum to 0.
    EXPECT_EQ(x + y + z, 0.0f);
    // A null output together with a bad index must be turned away before anything is written.
    kestrun_settings_4x4_matrix_get(past, nullptr);
}

// A text operation on a number, or a number operation on a text or on a
// choice's option words, used to free or read through a number.
TEST_F(KSettings, TextAndOptionsAreTouchedOnlyByTheirOwnOperations)
{
    const char* options[] = {"A", "B", "C"};
    // Index 0 is a number, 1 a text and 2 a choice of three options.
    k_settings_create(kNumber, "Number", 0, nullptr);
    k_settings_create(kText, "Text", 0, nullptr);
    k_settings_create(kSelect, "Choice", 3, options);
    kestrun_settings_number_int_set(0, 12345);
    // Memory once all three exist; each misuse below must leave it unchanged.
    uint64_t live = c_mem_total();

    // A text set on a number is ignored: the number keeps 12345 and no copy is made.
    kestrun_settings_string_set(0, "not a text");
    EXPECT_EQ(kestrun_settings_number_int_get(0), 12345u);
    EXPECT_EQ(kestrun_settings_string_get(0), nullptr);
    EXPECT_EQ(kestrun_settings_select_name_get(0, 0), nullptr);
    EXPECT_EQ(c_mem_total(), live);

    // Number, toggle, trigger and matrix writes on the text leave its empty text in place.
    kestrun_settings_number_int_set(1, 7);
    kestrun_settings_toggle_set(1, true);
    kestrun_settings_trigger(1);
    kestrun_settings_2d_set(1, 1.0f, 2.0f);
    float m[16] = {};
    kestrun_settings_4x4_matrix_set(1, m);
    EXPECT_STREQ(kestrun_settings_string_get(1), "");

    // Vector and matrix writes on the choice leave its option words intact.
    kestrun_settings_2d_set(2, 100.0f, 200.0f);
    kestrun_settings_3d_set(2, 1.0f, 2.0f, 3.0f);
    kestrun_settings_4x4_matrix_set(2, m);
    EXPECT_EQ(kestrun_settings_select_count_get(2), 3u);
    EXPECT_STREQ(kestrun_settings_select_name_get(2, 2), "C");
    // The selection itself is a number like any other.
    kestrun_settings_number_int_set(2, 2);
    EXPECT_EQ(kestrun_settings_select_get(2), 2u);
    EXPECT_EQ(c_mem_total(), live);
}

TEST_F(KSettings, ChoiceMadeLaterAndRemoval)
{
    // Made as a trigger, then turned into a two-option choice with selection 1 by
    // k_settings_select_make.
    k_settings_create(1, "Post Plugin", 0, nullptr);
    k_settings_create(kNumber, "Later", 0, nullptr);
    const char* names[] = {"Warp", "None"};
    k_settings_select_make(0, 2, names, 1);
    EXPECT_EQ(kestrun_settings_type(0), kSelect);
    EXPECT_EQ(kestrun_settings_select_get(0), 1u);
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 1), "None");
    // Removing index 0 moves the later setting down to index 0.
    k_settings_remove(0);
    ASSERT_EQ(kestrun_settings_count(), 1u);
    EXPECT_STREQ(kestrun_settings_name(0), "Later");
    k_settings_remove(1); // past the end: nothing
    EXPECT_EQ(kestrun_settings_count(), 1u);
}

} // namespace
