// The settings popup's two ways between a core setting and the panel entry
// that shows it:
//
//   setting   entry            entry from setting      setting from entry
//   bool      toggle           the bool                the toggle
//   u32       integer field    the u32                 the integer
//   double    dial (0 .. 1)    the double              the dial's value
//   vec3      toggle           any component off zero  on from zero: (x, -1, z)
//                                                      off: (0, 0, 0)
//
// What holds: every value written back lies in the core's range for its
// entry. The integer field is signed, so a typed -1 would otherwise wrap to
// 4294967295 in the u32 setting and ask, say, for a texture of four billion
// texels; it becomes the entry's lowest legal value instead.
#include "app/uv_app.h"

#include "base/c_base.h"
#include "ui/w_toolkit.h"

#include <cstring>

namespace {

// Components this close to zero count as zero: the vector names no point.
constexpr double kZero = 0.001;

bool off_zero(double c) { return c > kZero || c < -kZero; }

bool any_off_zero(const double (&v)[3])
{
    return off_zero(v[0]) || off_zero(v[1]) || off_zero(v[2]);
}

} // namespace

void uv_settings_entry_from_setting(WenlowSettingEntry* entry, const MvSetting* table,
                                    uint32_t index)
{
    const MvSetting& s = table[index];
    entry->name = s.display_name;
    entry->description = s.description;
    switch (s.type) {
    case MvSettingType::boolean:
        entry->type = WenlowSettingType::toggle;
        entry->value.flag = s.value.boolean != 0;
        break;
    case MvSettingType::integer:
        entry->type = WenlowSettingType::int_field;
        // Every legal value fits the signed field; a larger one shows as its top.
        entry->value.int_value = s.value.integer > uint32_t(INT32_MAX) ? INT32_MAX
                                                                : int32_t(s.value.integer);
        break;
    case MvSettingType::real:
        entry->type = WenlowSettingType::dial;
        entry->value.number = s.value.real;
        break;
    case MvSettingType::vec3:
        entry->type = WenlowSettingType::toggle;
        entry->value.flag = any_off_zero(s.value.vec3);
        break;
    }
}

void uv_settings_entry_to_setting(MvSetting* table, uint32_t index,
                                  const WenlowSettingEntry* entry)
{
    MvSetting& s = table[index];
    switch (s.type) {
    case MvSettingType::boolean:
        s.value.boolean = entry->value.flag ? 1 : 0;
        break;
    case MvSettingType::integer:
        // Through the clamp as a signed number, before it meets the u32.
        s.value.integer = uv_setting_integer(index, entry->value.int_value);
        return;
    case MvSettingType::real:
        s.value.real = entry->value.number;
        break;
    case MvSettingType::vec3: {
        double (&v)[3] = s.value.vec3;
        bool set = any_off_zero(v);
        // Turned on from no point: seams run downwards.
        if (entry->value.flag && !set)
            v[1] = -1.0;
        else if (!entry->value.flag && set)
            v[0] = v[1] = v[2] = 0.0;
        break;
    }
    }
    uv_setting_clamp(&s, index);
}

// ---------------------------------------------------------------------------
// The popup

float uv_settings_fade = 0.0f;
WenlowSettingEntry* uv_settings_entries = nullptr;

namespace {

constexpr float kPanelColour[4] = {0.8f, 0.9f, 0.2f, 0.5f};

const char* const kDebugName = "Debug settings";
const char* const kDebugDescription =
    "Enable additional settings. Changing any of these additional settings is likely to impact "
    "quality and compute time negativly";

// Entries: the basic settings, the debug toggle, then the rest.
uint32_t entry_of(uint32_t setting)
{
    return setting < uv_settings_basic_count ? setting : setting + 1;
}

void entries_make()
{
    uint32_t n = uv_settings_count + 1;
    uv_settings_entries = static_cast<WenlowSettingEntry*>(
        c_mem_malloc(n * sizeof(WenlowSettingEntry), __FILE__, __LINE__));
    memset(uv_settings_entries, 0, n * sizeof(WenlowSettingEntry));
    WenlowSettingEntry& debug = uv_settings_entries[uv_settings_basic_count];
    debug.name = kDebugName;
    debug.description = kDebugDescription;
    debug.type = WenlowSettingType::toggle;
    debug.value.flag = false;
}

} // namespace

bool uv_settings_popup(KestrunInputState* input)
{
    if (input->mode == KestrunInputMode::main) {
        double fade = uv_settings_fade + (uv_settings_shown ? input->delta_time
                                                            : -input->delta_time);
        uv_settings_fade = float(fade < 0.0 ? 0.0 : (fade > 1.0 ? 1.0 : fade));
    }
    if (uv_settings_fade < 0.0001f || uv_settings_table == nullptr)
        return true;
    wenlow_background_old_center_update(input, &uv_settings_fade);
    bool draw = input->mode == KestrunInputMode::draw;
    if (draw) {
        DravelMatrixStack* s = d_current_matrix_stack;
        d_matrix_push(s);
        float top[16];
        c_matrix_multiply4f(top, s->model_view[s->depth], wenlow_background_old_center_matrix);
        memcpy(s->model_view[s->depth], top, sizeof(top));
        s->mvp_valid = 0;
    }
    if (uv_settings_entries == nullptr)
        entries_make();
    // Changes made elsewhere (a Jyv file's settings) show at once.
    for (uint32_t i = 0; i < uv_settings_count; i++)
        uv_settings_entry_from_setting(&uv_settings_entries[entry_of(i)], uv_settings_table, i);
    // The basic settings and the debug toggle, or with it on every setting.
    // Which entry changed is not needed: every value goes back below.
    uint32_t shown = uv_settings_entries[uv_settings_basic_count].value.flag
                         ? uv_settings_count + 1
                         : uv_settings_basic_count + 1;
    wenlow_settings_panel(input, &uv_settings_fade, uv_settings_entries, shown, kPanelColour);
    if (input->mode == KestrunInputMode::event) {
        for (uint32_t i = 0; i < uv_settings_count; i++)
            uv_settings_entry_to_setting(uv_settings_table, i,
                                         &uv_settings_entries[entry_of(i)]);
    }
    if (draw)
        d_matrix_pop(nullptr);
    // A click on empty space closes the popup.
    return !wenlow_widget_button_invisible(input, nullptr, 2.0f, 0.0f, 0.0f, false);
}
