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

namespace {

// Components this close to zero count as zero: the vector names no point.
constexpr double kZero = 0.001;

bool off_zero(double c) { return c > kZero || c < -kZero; }

bool any_off_zero(const double (&v)[3])
{
    return off_zero(v[0]) || off_zero(v[1]) || off_zero(v[2]);
}

} // namespace

void uv_settings_entry_from_setting(UVSettingEntry* entry, const MvSetting* table,
                                    uint32_t index)
{
    const MvSetting& s = table[index];
    entry->name = s.display_name;
    entry->description = s.description;
    switch (s.type) {
    case MvSettingType::boolean:
        entry->type = UVSettingEntryType::toggle;
        entry->toggle = s.value.boolean != 0;
        break;
    case MvSettingType::integer:
        entry->type = UVSettingEntryType::integer;
        // Every legal value fits the signed field; a larger one shows as its top.
        entry->integer = s.value.integer > uint32_t(INT32_MAX) ? INT32_MAX
                                                                : int32_t(s.value.integer);
        break;
    case MvSettingType::real:
        entry->type = UVSettingEntryType::dial;
        entry->real = s.value.real;
        break;
    case MvSettingType::vec3:
        entry->type = UVSettingEntryType::toggle;
        entry->toggle = any_off_zero(s.value.vec3);
        break;
    }
}

void uv_settings_entry_to_setting(MvSetting* table, uint32_t index,
                                  const UVSettingEntry* entry)
{
    MvSetting& s = table[index];
    switch (s.type) {
    case MvSettingType::boolean:
        s.value.boolean = entry->toggle ? 1 : 0;
        break;
    case MvSettingType::integer:
        // Through the clamp as a signed number, before it meets the u32.
        s.value.integer = uv_setting_integer(index, entry->integer);
        return;
    case MvSettingType::real:
        s.value.real = entry->real;
        break;
    case MvSettingType::vec3: {
        double (&v)[3] = s.value.vec3;
        bool set = any_off_zero(v);
        // Turned on from no point: seams run downwards.
        if (entry->toggle && !set)
            v[1] = -1.0;
        else if (!entry->toggle && set)
            v[0] = v[1] = v[2] = 0.0;
        break;
    }
    }
    uv_setting_clamp(&s, index);
}
