// The interactive program's side of uv_config.cfg: the window keys it reads
// at start-up, and the two ways between the core's settings table and the
// file's entries. At start-up every core setting is asked for under its key
// (a vec3 as three entries key_X, key_Y, key_Z) with the table default and
// the setting's description, so a new file lists the window keys first and
// then every core setting in table order, each with its comment. At exit
// the table's current values go back into those entries.
//
// What holds: every value the table takes from the file lies in the core's
// range for its entry (the file is outside input like any other); entries
// of the file that no one asks for keep their text and are written back.
// Neither this file nor the translation file is ever replaced at exit when
// start-up met something under its name that it could not read.
#include "app/uv_app.h"

#include "base/c_base.h"

#include <cstdio>

uint32_t uv_settings_basic_count = 0;

namespace {

constexpr uint32_t kDefaultSamples = 16;
constexpr uint32_t kDefaultHeight = 1200;
constexpr uint32_t kDefaultWidth = 1000;

constexpr const char* kComponentFormats[3] = {"%s_X", "%s_Y", "%s_Z"};
constexpr uint32_t kNameRoom = 128;

// The entry name of component c of a vec3 setting.
void component_name(char (&name)[kNameRoom], const char* key, uint32_t c)
{
    snprintf(name, sizeof(name), kComponentFormats[c], key);
}

// The settings-file entry for a value about to be stored: the existing one
// (its old text released) or a new one. A null description leaves the
// entry's comment as it was.
OSetting* entry_for(const char* name, const char* description)
{
    const OSetting* old = o_settings_entry_find(name);
    const char* comment = description;
    if (comment == nullptr && old != nullptr)
        comment = old->comment;
    return o_settings_entry_add(name, comment);
}

} // namespace

void uv_setting_clamp(MvSetting* setting, uint32_t index)
{
    MvSettingValue& v = setting->value;
    switch (setting->type) {
    case MvSettingType::boolean:
        v.boolean = mv_setting_clamp(index, v.boolean) != 0 ? 1 : 0;
        break;
    case MvSettingType::integer:
        v.integer = uv_setting_integer(index, v.integer);
        break;
    case MvSettingType::real:
        v.real = mv_setting_clamp(index, v.real);
        break;
    case MvSettingType::vec3:
        for (double& c : v.vec3)
            c = mv_setting_clamp(index, c);
        break;
    }
}

uint32_t uv_setting_integer(uint32_t index, double value)
{
    // The clamp answers a value within the entry's range, and every integer
    // range lies within 0 .. 2^32 - 1, so the conversion is exact.
    return static_cast<uint32_t>(mv_setting_clamp(index, value));
}

void uv_settings_clamp(MvSetting* settings, uint32_t count)
{
    for (uint32_t i = 0; i < count && i < MV_SETTINGS_COUNT; i++)
        uv_setting_clamp(&settings[i], i);
}

UVWindowSettings uv_settings_window_load()
{
    // A missing or unreadable file leaves every getter at its default; a
    // missing one is then created at exit.
    UVWindowSettings w;
    w.file = o_settings_load(w.file_where, sizeof w.file_where);
    w.samples = o_settings_int("AALEVEL", kDefaultSamples, "Level of UI Anti aliasing");
    w.height = o_settings_int("RESOLUTION_Y", kDefaultHeight, "Window resolution Y");
    w.width = o_settings_int("RESOLUTION_X", kDefaultWidth, "Window resolution X");
    return w;
}

MvSetting* uv_settings_register()
{
    MvSetting* table = mv_settings_create(&uv_settings_basic_count, &uv_settings_count);
    for (uint32_t i = 0; i < uv_settings_count; i++) {
        MvSetting& s = table[i];
        MvSettingValue& v = s.value;
        switch (s.type) {
        case MvSettingType::boolean:
            v.boolean = o_settings_boolean(s.key, v.boolean != 0, s.description) ? 1 : 0;
            break;
        case MvSettingType::integer:
            v.integer = o_settings_int(s.key, v.integer, s.description);
            break;
        case MvSettingType::real:
            v.real = o_settings_float(s.key, v.real, s.description);
            break;
        case MvSettingType::vec3:
            for (uint32_t c = 0; c < 3; c++) {
                char name[kNameRoom];
                component_name(name, s.key, c);
                v.vec3[c] = o_settings_float(name, v.vec3[c], s.description);
            }
            break;
        }
    }
    // A hand-edited file can hold a texture of four billion texels, a
    // negative ratio or a count of zero; the table never does.
    uv_settings_clamp(table, uv_settings_count);
    return table;
}

void uv_settings_store()
{
    if (uv_settings_table == nullptr)
        return;
    for (uint32_t i = 0; i < uv_settings_count; i++) {
        const MvSetting& s = uv_settings_table[i];
        const MvSettingValue& v = s.value;
        OSetting* entry = nullptr;
        switch (s.type) {
        case MvSettingType::boolean:
            entry = entry_for(s.key, s.description);
            entry->type = OSettingType::boolean;
            entry->value.boolean = v.boolean != 0 ? 1 : 0;
            break;
        case MvSettingType::integer:
            entry = entry_for(s.key, s.description);
            entry->type = OSettingType::integer;
            entry->value.integer = v.integer;
            break;
        case MvSettingType::real:
            entry = entry_for(s.key, s.description);
            entry->type = OSettingType::real;
            entry->value.real = v.real;
            break;
        case MvSettingType::vec3:
            for (uint32_t c = 0; c < 3; c++) {
                char name[kNameRoom];
                component_name(name, s.key, c);
                entry = entry_for(name, s.description);
                entry->type = OSettingType::real;
                entry->value.real = v.vec3[c];
            }
            break;
        }
    }
}

bool uv_file_kept(CLoadFailure found)
{
    return found != CLoadFailure::none && found != CLoadFailure::missing;
}

void uv_file_unread_report(const char* name, CLoadFailure found, const char* where)
{
    const bool placed = where != nullptr && where[0] != 0;
    if (found == CLoadFailure::unsaveable)
        printf("UV Error: %s was read, but cannot be saved where it is%s%s%s; it is left as it "
               "is\n",
               name, placed ? " (" : "", placed ? where : "", placed ? ")" : "");
    else if (uv_file_kept(found))
        printf("UV Error: %s could not be read: %s%s%s%s; the program runs with the defaults and "
               "leaves it as it is\n",
               name, c_load_failure_text(found), placed ? " (" : "", placed ? where : "",
               placed ? ")" : "");
}

void uv_files_save(CLoadFailure settings_found, CLoadFailure translations_found)
{
    const char* cause = "";
    if (!uv_file_kept(settings_found)) {
        uv_settings_store();
        if (!o_settings_save(&cause))
            printf("UV Error: could not save uv_config.cfg: %s\n", cause);
    }
    if (!uv_file_kept(translations_found) && !wenlow_translate_save(&cause))
        printf("UV Error: could not save uv_translation_file.txt: %s\n", cause);
}
