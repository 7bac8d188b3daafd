// What a Kestrun plug-in sees of the host.
//
// A plug-in is a shared library whose file name ends in exactly ".so", kept
// in the directory named by $KESTRUN_PLUGIN_DIR (an absolute path), or else in
// plugins/ beside the program. Files anywhere else, the working directory
// included, are never loaded. It exports, with C names and default
// visibility:
//
//   extern "C" const char* oskary_lib_name(void);        answers "Kestrun"
//   extern "C" intptr_t oskary_lib_main(void* interface); an OskaryInterface*
//
// oskary_lib_main runs once, at start-up, once the window and its OpenGL
// context exist (registering an image warp leaves the warp's own context
// current; the main one is made current again when loading ends). The
// interface table pairs each host operation with its name, in
// a fixed order (KESTRUN_INTERFACE_COUNT entries, from
// "kestrun_plugin_callback_set_main" to "kestrun_settings_4x4_matrix_set");
// find what you need by name with oskary_interface_find. Two entries differ
// from the export of the same name: "kestrun_settings_create" exists only
// here, and "kestrun_settings_trigger" takes the one-shot flag and clears
// it (the program raises it). The program also exports the
// kestrun_ API of k_platform.h and kestrun_buttons under their C names.
//
// Window and device getters: kestrun_plugin_windows_window_handle_get
// answers the SDL_Window*, kestrun_plugin_windows_device_context_handle_get
// the X11 Display* of that window (null when it has none).
//
// Event pumps get (input, SDL_Window*, SDL event type, (uintptr_t)&event,
// 0); the filter is compared with the SDL event type (KESTRUN_NONE: every
// event). The first matching pump is the only one called; when it was
// registered as consuming, the program ignores the event.
//
// OpenGL objects: only textures, buffers, shaders and programs are shared
// between the main context and a warp's own context. Framebuffers and
// vertex-array objects are not: the framebuffer a warp hands to
// kestrun_plugin_application_draw must be made while the main context is
// current, for example in the plug-in's main callback.
#ifndef KESTRUN_PLUGIN_H
#define KESTRUN_PLUGIN_H

#include "platform/k_platform.h"

#include <cstdint>
#include <cstring>

typedef void (*OskaryFunction)();

struct OskaryInterfaceEntry {
    OskaryFunction function;
    char* name; // the host's own copy
};

struct OskaryInterface {
    OskaryInterfaceEntry* entries;
    uint32_t count;
};

constexpr uint32_t KESTRUN_INTERFACE_COUNT = 68;

// The operation of that name, or null.
inline OskaryFunction oskary_interface_find(const OskaryInterface* table, const char* name)
{
    for (uint32_t i = 0; i < table->count; i++)
        if (strcmp(table->entries[i].name, name) == 0)
            return table->entries[i].function;
    return nullptr;
}

// ---- Callbacks a plug-in registers

// Every frame before the passes, with its index among the main callbacks.
typedef void (*KestrunMainCallback)(KestrunInputState* input, uint32_t index);
// window: the SDL_Window*; event: the SDL_Event*; last: 0.
typedef void (*KestrunEventPump)(KestrunInputState* input, void* window, uint32_t event_type,
                                 uintptr_t event, uintptr_t last);
typedef void (*KestrunVantageProvider)(float* vantage);
typedef void (*KestrunDirectionProvider)(float* matrix);
// Runs in the draw pass when "Post Plugin" selects it, with the warp's own
// context current. True when it drew the window.
typedef bool (*KestrunImageWarp)(KestrunInputState* input);

// Audio unit callbacks; the parameters are the ones of the kestrun_audio_
// operation of the same name, the unit's own handle in place of the slot.
typedef uint32_t (*KestrunAudioSoundCreate)(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                            uintptr_t e, uintptr_t f);
typedef void (*KestrunAudioHandleFunc)(uint32_t handle); // destroy, stop
typedef uint32_t (*KestrunAudioSoundPlay)(uint32_t sound, void* a, void* b, float c, float d,
                                          bool e, bool f, bool detached);
typedef bool (*KestrunAudioSoundIsPlaying)(uint32_t play);
typedef void (*KestrunAudioSoundSet)(uint32_t play, void* a, void* b, float c, float d, bool e,
                                     bool f);
typedef uint32_t (*KestrunAudioStreamCreate)(uint32_t a, uintptr_t b, uintptr_t c, float d,
                                             bool e);
typedef void (*KestrunAudioStreamFeed)(uint32_t stream, uint32_t a, uint32_t b, uint32_t c,
                                       uintptr_t d);
typedef uint32_t (*KestrunAudioStreamBufferLeft)(uint32_t stream);
typedef void (*KestrunAudioStreamSet)(uint32_t stream, uintptr_t a, uintptr_t b, float c, bool d);
typedef void (*KestrunAudioListener)(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d,
                                     float e, float f);
typedef uint32_t (*KestrunAudioRead)(void* buffer, uint32_t a, uint32_t b);

// First id of an audio unit; ids count up from here in creation order.
constexpr uint32_t KESTRUN_AUDIO_UNIT_ID_BASE = 11382600;

extern "C" {

// ---- Registration (k_plugin.cpp)

void kestrun_plugin_callback_set_main(KestrunMainCallback callback);
void kestrun_plugin_callback_set_view_vantage(KestrunVantageProvider callback, bool relative);
void kestrun_plugin_callback_set_view_direction(KestrunDirectionProvider callback);
void kestrun_plugin_callback_set_event_pump(uint32_t filter, bool consume,
                                            KestrunEventPump callback);
// Makes the warp's own context (sharing with the main one), leaves it
// current and answers the warp's index. The name is kept by pointer.
uint32_t kestrun_plugin_callback_set_image_warp(KestrunImageWarp callback, const char* name);
// Draws the program into the framebuffer (made in the main context; 0 is
// the window) at width x height (0: the window's), with the given eye
// position (replacing the program's own unless fixed) and view rotation
// (null: none). The warp's context is current again afterwards.
void kestrun_plugin_application_draw(uint32_t framebuffer, uint32_t width, uint32_t height,
                                     const float* vantage, bool fixed, const float* matrix);
// The X11 Display* of the window, or null.
void* kestrun_plugin_windows_device_context_handle_get();

// ---- Audio units (k_audio.cpp)

// A new unit with no callbacks, or KESTRUN_NONE (with a message) once any
// sound, play or stream slot was made.
uint32_t kestrun_plugin_audio_unit_create();
// Each stores the callback in the unit; an id that names no unit is refused
// with a message and nothing is stored.
void kestrun_plugin_callback_set_audio_sound_create(uint32_t unit, KestrunAudioSoundCreate f);
void kestrun_plugin_callback_set_audio_sound_destroy(uint32_t unit, KestrunAudioHandleFunc f);
void kestrun_plugin_callback_set_audio_sound_play(uint32_t unit, KestrunAudioSoundPlay f);
void kestrun_plugin_callback_set_audio_sound_is_playing(uint32_t unit,
                                                        KestrunAudioSoundIsPlaying f);
void kestrun_plugin_callback_set_audio_sound_set(uint32_t unit, KestrunAudioSoundSet f);
void kestrun_plugin_callback_set_audio_sound_stop(uint32_t unit, KestrunAudioHandleFunc f);
void kestrun_plugin_callback_set_audio_stream_create(uint32_t unit, KestrunAudioStreamCreate f);
void kestrun_plugin_callback_set_audio_stream_destroy(uint32_t unit, KestrunAudioHandleFunc f);
void kestrun_plugin_callback_set_audio_stream_feed(uint32_t unit, KestrunAudioStreamFeed f);
void kestrun_plugin_callback_set_audio_stream_buffer_left(uint32_t unit,
                                                          KestrunAudioStreamBufferLeft f);
void kestrun_plugin_callback_set_audio_stream_set(uint32_t unit, KestrunAudioStreamSet f);
void kestrun_plugin_callback_set_audio_listener(uint32_t unit, KestrunAudioListener f);
// Capture: the callback, the channel count and count x 3 channel
// descriptors (copied).
void kestrun_plugin_callback_set_audio_read(uint32_t unit, KestrunAudioRead f,
                                            uint32_t channel_count, const uint32_t* descriptors);

} // extern "C"

#endif
