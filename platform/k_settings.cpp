// Plug-in settings: one list of typed records that plug-ins create and the
// program lists and changes. A record holds its type, its name (at most 63
// bytes) and sixteen words of value, read as
//
//   toggle, trigger  bool in the first byte
//   integer, choice  u32 in word 0 (the selected option for a choice)
//   number, slider   f32 in word 0
//   2D / 3D, colour  f32 in words 0-1 / 0-2
//   matrix           f32 in words 0-15
//   text (type 3)    the setting's own text, a pointer in words 0-1
//   choice (type 2)  the option count in word 1, the array of the setting's
//                    own copies of the option names in words 2-3
//
// Every accessor checks the index, the option index and its outputs, and
// answers 0 or null or does nothing when they are out of range. The words
// that hold a pointer belong to their type: no other setter writes them
// and the text operations answer only for type 3, so a plug-in that sets a
// number on a text or a text on a number cannot make the list free or read
// through a number. Settings stay until the process ends; only setting 0,
// "Post Plugin", is removed at start-up when no image warp exists.
#include "k_internal.h"

#include "base/c_base.h"

#include <cstring>

namespace {

constexpr uint32_t kGrowStep = 16;
constexpr uint32_t kValueWords = 16;
constexpr uint32_t kNameSize = 64;

struct KestrunSetting {
    uint32_t type;
    char name[kNameSize];
    uint32_t value[kValueWords];
};

KestrunSetting* settings = nullptr;
uint32_t setting_count = 0;
uint32_t setting_capacity = 0;

bool is_text(const KestrunSetting& s)
{
    return s.type == uint32_t(KestrunSettingType::text);
}

bool is_select(const KestrunSetting& s)
{
    return s.type == uint32_t(KestrunSettingType::select);
}

KestrunSetting* setting_at(uint32_t index)
{
    return index < setting_count ? &settings[index] : nullptr;
}

// The setting when a setter may write its first `words` words: never the
// pointer of a text, and only the selection (word 0) of a choice.
KestrunSetting* writable(uint32_t index, uint32_t words)
{
    KestrunSetting* s = setting_at(index);
    if (s == nullptr || is_text(*s) || (is_select(*s) && words > 1))
        return nullptr;
    return s;
}

template <typename T>
T word_get(const KestrunSetting& s, uint32_t word)
{
    static_assert(sizeof(T) <= 8);
    T value;
    memcpy(&value, &s.value[word], sizeof(T));
    return value;
}

template <typename T>
void word_set(KestrunSetting& s, uint32_t word, T value)
{
    static_assert(sizeof(T) <= 8);
    memcpy(&s.value[word], &value, sizeof(T));
}

void floats_get(uint32_t index, float* const* out, uint32_t n)
{
    const KestrunSetting* s = setting_at(index);
    for (uint32_t k = 0; k < n; k++) {
        if (out[k] == nullptr)
            continue;
        *out[k] = s != nullptr && !is_text(*s) && (k == 0 || !is_select(*s))
                      ? word_get<float>(*s, k)
                      : 0.0f;
    }
}

void floats_set(uint32_t index, const float* values, uint32_t n)
{
    KestrunSetting* s = writable(index, n);
    if (s == nullptr)
        return;
    for (uint32_t k = 0; k < n; k++)
        word_set(*s, k, values[k]);
}

// Releases what a setting owns: its text or its option names.
void owned_free(KestrunSetting& s)
{
    if (is_text(s)) {
        c_mem_free(word_get<char*>(s, 0), __FILE__, __LINE__);
        word_set<char*>(s, 0, nullptr);
    } else if (is_select(s)) {
        char** names = word_get<char**>(s, 2);
        uint32_t count = s.value[1];
        for (uint32_t i = 0; i < count && names != nullptr; i++)
            c_mem_free(names[i], __FILE__, __LINE__);
        c_mem_free(names, __FILE__, __LINE__);
        s.value[1] = 0;
        word_set<char**>(s, 2, nullptr);
    }
}

// Makes s a choice among copies of the names (null names count as "").
void options_store(KestrunSetting& s, uint32_t count, const char* const* names)
{
    if (names == nullptr)
        count = 0;
    char** copies = static_cast<char**>(
        c_mem_malloc(uint64_t(count ? count : 1) * sizeof(char*), __FILE__, __LINE__));
    for (uint32_t i = 0; i < count; i++)
        copies[i] = k_text_copy(names[i]);
    s.type = uint32_t(KestrunSettingType::select);
    s.value[1] = count;
    word_set(s, 2, copies);
}

} // namespace

char* k_text_copy(const char* text)
{
    if (text == nullptr)
        text = "";
    uint64_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(c_mem_malloc(size, __FILE__, __LINE__));
    memcpy(copy, text, size);
    return copy;
}

uint32_t k_settings_create(uint32_t type, const char* name, uint32_t option_count,
                           const char* const* option_names)
{
    if (setting_count == setting_capacity) {
        setting_capacity += kGrowStep;
        settings = static_cast<KestrunSetting*>(c_mem_realloc(
            settings, uint64_t(setting_capacity) * sizeof(KestrunSetting), __FILE__, __LINE__));
    }
    KestrunSetting& s = settings[setting_count];
    memset(&s, 0, sizeof(s));
    s.type = type;
    if (name != nullptr) {
        size_t length = strnlen(name, kNameSize - 1);
        memcpy(s.name, name, length);
    }
    if (type == uint32_t(KestrunSettingType::select))
        options_store(s, option_count, option_names);
    else if (type == uint32_t(KestrunSettingType::text))
        word_set(s, 0, k_text_copy(""));
    return setting_count++;
}

void k_settings_select_make(uint32_t index, uint32_t option_count,
                            const char* const* option_names, uint32_t value)
{
    KestrunSetting* s = setting_at(index);
    if (s == nullptr)
        return;
    owned_free(*s);
    options_store(*s, option_count, option_names);
    s->value[0] = value;
}

void k_settings_remove(uint32_t index)
{
    KestrunSetting* s = setting_at(index);
    if (s == nullptr)
        return;
    owned_free(*s);
    memmove(&settings[index], &settings[index + 1],
            uint64_t(setting_count - index - 1) * sizeof(KestrunSetting));
    setting_count--;
}

void k_settings_clear()
{
    for (uint32_t i = 0; i < setting_count; i++)
        owned_free(settings[i]);
    c_mem_free(settings, __FILE__, __LINE__);
    settings = nullptr;
    setting_count = 0;
    setting_capacity = 0;
}

bool k_settings_trigger_take(uint32_t index)
{
    KestrunSetting* s = writable(index, 1);
    if (s == nullptr)
        return false;
    bool raised = (s->value[0] & 0xFF) != 0;
    reinterpret_cast<uint8_t*>(s->value)[0] = 0;
    return raised;
}

uint32_t kestrun_settings_count()
{
    return setting_count;
}

uint32_t kestrun_settings_type(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr ? s->type : 0;
}

const char* kestrun_settings_name(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr ? s->name : nullptr;
}

void kestrun_settings_trigger(uint32_t index)
{
    kestrun_settings_toggle_set(index, true);
}

bool kestrun_settings_toggle_get(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr && !is_text(*s) && (s->value[0] & 0xFF) != 0;
}

void kestrun_settings_toggle_set(uint32_t index, bool value)
{
    KestrunSetting* s = writable(index, 1);
    if (s != nullptr)
        reinterpret_cast<uint8_t*>(s->value)[0] = value ? 1 : 0;
}

uint32_t kestrun_settings_number_int_get(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr && !is_text(*s) ? s->value[0] : 0;
}

void kestrun_settings_number_int_set(uint32_t index, uint32_t value)
{
    KestrunSetting* s = writable(index, 1);
    if (s != nullptr)
        s->value[0] = value;
}

uint32_t kestrun_settings_select_get(uint32_t index)
{
    return kestrun_settings_number_int_get(index);
}

void kestrun_settings_select_set(uint32_t index, uint32_t value)
{
    kestrun_settings_number_int_set(index, value);
}

uint32_t kestrun_settings_select_count_get(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr && is_select(*s) ? s->value[1] : 0;
}

const char* kestrun_settings_select_name_get(uint32_t index, uint32_t option)
{
    const KestrunSetting* s = setting_at(index);
    if (s == nullptr || !is_select(*s) || option >= s->value[1])
        return nullptr;
    return word_get<char**>(*s, 2)[option];
}

const char* kestrun_settings_string_get(uint32_t index)
{
    const KestrunSetting* s = setting_at(index);
    return s != nullptr && is_text(*s) ? word_get<char*>(*s, 0) : nullptr;
}

void kestrun_settings_string_set(uint32_t index, const char* text)
{
    KestrunSetting* s = setting_at(index);
    if (s == nullptr || !is_text(*s))
        return;
    // Copy first: the new text may be the old one.
    char* copy = k_text_copy(text);
    c_mem_free(word_get<char*>(*s, 0), __FILE__, __LINE__);
    word_set(*s, 0, copy);
}

float kestrun_settings_number_float_get(uint32_t index)
{
    float value = 0.0f;
    float* out[1] = {&value};
    floats_get(index, out, 1);
    return value;
}

void kestrun_settings_number_float_set(uint32_t index, float value)
{
    floats_set(index, &value, 1);
}

float kestrun_settings_slider_get(uint32_t index)
{
    return kestrun_settings_number_float_get(index);
}

void kestrun_settings_slider_set(uint32_t index, float value)
{
    kestrun_settings_number_float_set(index, value);
}

void kestrun_settings_2d_get(uint32_t index, float* x, float* y)
{
    float* out[2] = {x, y};
    floats_get(index, out, 2);
}

void kestrun_settings_2d_set(uint32_t index, float x, float y)
{
    const float values[2] = {x, y};
    floats_set(index, values, 2);
}

void kestrun_settings_3d_get(uint32_t index, float* x, float* y, float* z)
{
    float* out[3] = {x, y, z};
    floats_get(index, out, 3);
}

void kestrun_settings_3d_set(uint32_t index, float x, float y, float z)
{
    const float values[3] = {x, y, z};
    floats_set(index, values, 3);
}

void kestrun_settings_color_get(uint32_t index, float* r, float* g, float* b)
{
    kestrun_settings_3d_get(index, r, g, b);
}

void kestrun_settings_color_set(uint32_t index, float r, float g, float b)
{
    kestrun_settings_3d_set(index, r, g, b);
}

void kestrun_settings_4x4_matrix_get(uint32_t index, float* matrix)
{
    if (matrix == nullptr)
        return;
    float* out[kValueWords];
    for (uint32_t k = 0; k < kValueWords; k++)
        out[k] = &matrix[k];
    floats_get(index, out, kValueWords);
}

void kestrun_settings_4x4_matrix_set(uint32_t index, const float* matrix)
{
    if (matrix != nullptr)
        floats_set(index, matrix, kValueWords);
}
