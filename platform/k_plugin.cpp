// The plug-in host. At start-up it builds the interface table (68 named
// host operations in a fixed order), creates setting 0 "Post Plugin" and
// loads every plug-in of the plug-in directory in name order, handing each
// the table. Plug-ins then hook into the frame through five registries:
//
//   main callbacks    every frame before the passes
//   event pumps       every SDL event, before the window procedure
//   vantage providers move the eye   (kestrun_view_vantage)
//   direction providers turn the view (kestrun_view_direction)
//   image warps       draw the window in the draw pass, each in a context
//                     of its own, usually from the program drawn into a
//                     framebuffer of theirs (kestrun_plugin_application_draw)
//
// Once loading is over "Post Plugin" becomes the choice among the warps and
// "None" (selected), or is removed when there is no warp. Plug-ins are read
// only from $KESTRUN_PLUGIN_DIR or plugins/ beside the program, never from
// the working directory, where a downloaded folder could plant a library.
// Nothing is ever unloaded or unregistered. Main thread only.
#include "k_internal.h"

#include "platform/kestrun_plugin.h"

#include "base/c_base.h"
#include "services/o_services.h"

#include <GL/gl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Registries and the plug-in file list grow by this many slots at a time, so capacity runs 0, 16,
// 32 and the block moves only once every 16 additions.
constexpr uint32_t kGrowStep = 16;
constexpr uint32_t kPostPlugin = 0; // the index of "Post Plugin"
// The type "Post Plugin" is created with at start-up; k_plugin_host_finish later turns it into a
// select or removes it.
constexpr uint32_t kPostPluginCreatedType = 1;
constexpr uint32_t kFramebufferTarget = 0x8D40; // GL_FRAMEBUFFER
constexpr char kPluginSuffix[] = ".so";

// A growable array of hooks kept by value: items holds count entries in room for capacity, and a
// zeroed Registry is a valid empty one.
template <typename T>
struct Registry {
    T* items;
    uint32_t count;
    uint32_t capacity;
};

// Appends a copy of item, growing the block first when it is full; a pointer into items taken
// before a call may be stale after it, because the block can move.
template <typename T>
void registry_add(Registry<T>& r, const T& item)
{
    if (r.count == r.capacity) {
        r.capacity += kGrowStep;
        r.items = static_cast<T*>(
            c_mem_realloc(r.items, uint64_t(r.capacity) * sizeof(T), __FILE__, __LINE__));
    }
    r.items[r.count++] = item;
}

// Frees the block and zeroes the registry so it can be filled again; nothing the items point to is
// freed.
template <typename T>
void registry_clear(Registry<T>& r)
{
    c_mem_free(r.items, __FILE__, __LINE__);
    r = {nullptr, 0, 0};
}

// One registered pump; its filter and consume flag decide in k_plugin_event_offer whether it sees
// an event and what that call returns.
struct EventPump {
    KestrunEventPump callback;
    uint32_t filter; // an SDL event type, or KESTRUN_NONE for every event
    bool consume;
};

// relative decides how kestrun_view_vantage uses the provider: when the target is fixed, the first
// non-relative one writes the eye outright, and every relative one adds an offset.
struct VantageProvider {
    KestrunVantageProvider callback;
    bool relative;
};

// A registered warp; its index in image_warps is both the id handed back to the plug-in and its
// entry in the "Post Plugin" choice.
struct ImageWarp {
    KestrunImageWarp callback;
    SDL_GLContext context; // null without a window: the main context then
    const char* name;      // the plug-in's own text
};

// Each registry is appended to by its kestrun_plugin_callback_set_ function and emptied only by
// registries_clear at start-up.
Registry<KestrunMainCallback> main_callbacks = {};
Registry<EventPump> event_pumps = {};
Registry<VantageProvider> vantage_providers = {};
Registry<KestrunDirectionProvider> direction_providers = {};
Registry<ImageWarp> image_warps = {};
// Holds the name copies and function pointers that interface_table points into, so the table stays
// valid until the next interface_clear.
Registry<OskaryInterfaceEntry> interface_entries = {};
OskaryInterface interface_table = {};

// The context of the warp now running, for the way back from a draw of the
// program into its target.
SDL_GLContext warp_context = nullptr;
// Setting 0 is the finished "Post Plugin" choice.
bool post_plugin = false;

// The shape of glBindFramebuffer, looked up at run time in framebuffer_bind.
typedef void (*BindFramebuffer)(uint32_t target, uint32_t framebuffer);

// Casts any host function to the table's generic pointer type; a plug-in must cast it back to the
// right signature before calling it.
template <typename F>
OskaryFunction entry(F function)
{
    return reinterpret_cast<OskaryFunction>(function);
}

struct InterfaceEntry {
    const char* name;
    OskaryFunction function;
};

// The table plug-ins get, in the order they rely on.
const InterfaceEntry kInterface[] = {
    {"kestrun_plugin_callback_set_main", entry(kestrun_plugin_callback_set_main)},
    {"kestrun_plugin_get_input_state", entry(kestrun_get_input_state)},
    {"kestrun_plugin_context_type_get", entry(kestrun_context_type_get)},
    {"kestrun_plugin_screen_mode_get", entry(kestrun_screen_mode_get)},
    {"kestrun_plugin_application_draw", entry(kestrun_plugin_application_draw)},
    {"kestrun_plugin_gl_proc_address_get", entry(kestrun_gl_proc_address_get)},
    {"kestrun_plugin_clipboard_set", entry(kestrun_clipboard_set)},
    {"kestrun_plugin_clipboard_get", entry(kestrun_clipboard_get)},
    {"kestrun_plugin_callback_set_view_vantage", entry(kestrun_plugin_callback_set_view_vantage)},
    {"kestrun_plugin_callback_set_view_direction",
     entry(kestrun_plugin_callback_set_view_direction)},
    {"kestrun_plugin_callback_set_event_pump", entry(kestrun_plugin_callback_set_event_pump)},
    {"kestrun_plugin_windows_window_handle_get", entry(kestrun_plugin_windows_window_handle_get)},
    {"kestrun_plugin_windows_device_context_handle_get",
     entry(kestrun_plugin_windows_device_context_handle_get)},
    {"kestrun_plugin_callback_set_image_warp", entry(kestrun_plugin_callback_set_image_warp)},
    {"kestrun_plugin_audio_unit_create", entry(kestrun_plugin_audio_unit_create)},
    {"kestrun_plugin_callback_set_audio_sound_create",
     entry(kestrun_plugin_callback_set_audio_sound_create)},
    {"kestrun_plugin_callback_set_audio_sound_destroy",
     entry(kestrun_plugin_callback_set_audio_sound_destroy)},
    {"kestrun_plugin_callback_set_audio_sound_play",
     entry(kestrun_plugin_callback_set_audio_sound_play)},
    {"kestrun_plugin_callback_set_audio_sound_is_playing",
     entry(kestrun_plugin_callback_set_audio_sound_is_playing)},
    {"kestrun_plugin_callback_set_audio_sound_set",
     entry(kestrun_plugin_callback_set_audio_sound_set)},
    {"kestrun_plugin_callback_set_audio_sound_stop",
     entry(kestrun_plugin_callback_set_audio_sound_stop)},
    {"kestrun_plugin_callback_set_audio_stream_create",
     entry(kestrun_plugin_callback_set_audio_stream_create)},
    {"kestrun_plugin_callback_set_audio_stream_destroy",
     entry(kestrun_plugin_callback_set_audio_stream_destroy)},
    {"kestrun_plugin_callback_set_audio_stream_feed",
     entry(kestrun_plugin_callback_set_audio_stream_feed)},
    {"kestrun_plugin_callback_set_audio_stream_buffer_left",
     entry(kestrun_plugin_callback_set_audio_stream_buffer_left)},
    {"kestrun_plugin_callback_set_audio_stream_set",
     entry(kestrun_plugin_callback_set_audio_stream_set)},
    {"kestrun_plugin_callback_set_audio_listener",
     entry(kestrun_plugin_callback_set_audio_listener)},
    {"kestrun_plugin_callback_set_audio_read", entry(kestrun_plugin_callback_set_audio_read)},
    {"kestrun_plugin_audio_master_volume_get", entry(kestrun_audio_master_volume_get)},
    {"kestrun_plugin_user_allocate", entry(kestrun_plugin_user_allocate)},
    {"kestrun_plugin_input_device_allocate", entry(kestrun_plugin_input_device_allocate)},
    {"kestrun_plugin_input_device_free", entry(kestrun_plugin_input_device_free)},
    {"kestrun_plugin_button_allocate", entry(kestrun_plugin_button_allocate)},
    {"kestrun_plugin_button_set", entry(kestrun_plugin_button_set)},
    {"kestrun_plugin_button_free", entry(kestrun_plugin_button_free)},
    {"kestrun_plugin_pointer_allocate", entry(kestrun_plugin_pointer_allocate)},
    {"kestrun_plugin_pointer_set", entry(kestrun_plugin_pointer_set)},
    {"kestrun_plugin_pointer_free", entry(kestrun_plugin_pointer_free)},
    {"kestrun_plugin_axis_allocate", entry(kestrun_plugin_axis_allocate)},
    {"kestrun_plugin_axis_set", entry(kestrun_plugin_axis_set)},
    {"kestrun_plugin_axis_free", entry(kestrun_plugin_axis_free)},
    {"kestrun_settings_create", entry(k_settings_create)},
    {"kestrun_settings_count", entry(kestrun_settings_count)},
    {"kestrun_settings_type", entry(kestrun_settings_type)},
    {"kestrun_settings_name", entry(kestrun_settings_name)},
    // The plug-in's side of the one-shot flag: take and clear.
    {"kestrun_settings_trigger", entry(k_settings_trigger_take)},
    {"kestrun_settings_toggle_get", entry(kestrun_settings_toggle_get)},
    {"kestrun_settings_toggle_set", entry(kestrun_settings_toggle_set)},
    {"kestrun_settings_select_get", entry(kestrun_settings_select_get)},
    {"kestrun_settings_select_set", entry(kestrun_settings_select_set)},
    {"kestrun_settings_select_count_get", entry(kestrun_settings_select_count_get)},
    {"kestrun_settings_select_name_get", entry(kestrun_settings_select_name_get)},
    {"kestrun_settings_string_get", entry(kestrun_settings_string_get)},
    {"kestrun_settings_string_set", entry(kestrun_settings_string_set)},
    {"kestrun_settings_number_float_get", entry(kestrun_settings_number_float_get)},
    {"kestrun_settings_number_float_set", entry(kestrun_settings_number_float_set)},
    {"kestrun_settings_number_int_get", entry(kestrun_settings_number_int_get)},
    {"kestrun_settings_number_int_set", entry(kestrun_settings_number_int_set)},
    {"kestrun_settings_slider_get", entry(kestrun_settings_slider_get)},
    {"kestrun_settings_slider_set", entry(kestrun_settings_slider_set)},
    {"kestrun_settings_2d_get", entry(kestrun_settings_2d_get)},
    {"kestrun_settings_2d_set", entry(kestrun_settings_2d_set)},
    {"kestrun_settings_3d_get", entry(kestrun_settings_3d_get)},
    {"kestrun_settings_3d_set", entry(kestrun_settings_3d_set)},
    {"kestrun_settings_color_get", entry(kestrun_settings_color_get)},
    {"kestrun_settings_color_set", entry(kestrun_settings_color_set)},
    {"kestrun_settings_4x4_matrix_get", entry(kestrun_settings_4x4_matrix_get)},
    {"kestrun_settings_4x4_matrix_set", entry(kestrun_settings_4x4_matrix_set)},
};
// Keeps the table and the declared interface count in step: adding or dropping an entry without
// changing the other fails to compile.
static_assert(sizeof(kInterface) / sizeof(kInterface[0]) == KESTRUN_INTERFACE_COUNT);

// Frees the name copies before the block that holds them, then empties the table so it points at
// nothing.
void interface_clear()
{
    for (uint32_t i = 0; i < interface_entries.count; i++)
        c_mem_free(interface_entries.items[i].name, __FILE__, __LINE__);
    registry_clear(interface_entries);
    interface_table = {nullptr, 0};
}

// Clears first, so a second start-up does not leak the earlier copies; the table is set only after
// every add, because an add can move the block.
void interface_build()
{
    interface_clear();
    for (const InterfaceEntry& e : kInterface)
        registry_add(interface_entries, OskaryInterfaceEntry{e.function, k_text_copy(e.name)});
    interface_table = {interface_entries.items, interface_entries.count};
}

// Warp contexts are deleted before their registry is freed, and the warp state is reset so no
// context or select outlives a restart.
void registries_clear()
{
    registry_clear(main_callbacks);
    registry_clear(event_pumps);
    registry_clear(vantage_providers);
    registry_clear(direction_providers);
    for (uint32_t i = 0; i < image_warps.count; i++)
        if (image_warps.items[i].context != nullptr)
            SDL_GL_DeleteContext(image_warps.items[i].context);
    registry_clear(image_warps);
    warp_context = nullptr;
    post_plugin = false;
}

// True only for a name longer than the suffix that ends with it: "a.so" passes, while ".so" alone
// (length 3, not above 3) and "a.so.1" do not.
bool has_plugin_suffix(const char* name)
{
    size_t length = strlen(name);
    size_t suffix = sizeof(kPluginSuffix) - 1;
    return length > suffix && strcmp(name + length - suffix, kPluginSuffix) == 0;
}

// Whether the file a path leads to (through every link) lies directly in
// the directory of that real path: a link out of the plug-in directory would
// load a file whose directory nobody checked.
bool leads_inside(const char* path, const char* real_dir)
{
    char target[PATH_MAX];
    // A path that cannot be resolved, such as a dangling link, is refused.
    if (realpath(path, target) == nullptr)
        return false;
    const char* slash = strrchr(target, '/');
    // For "/opt/k/plugins/x.so" the last slash is at 14, so the parent length 14 matches a
    // real_dir "/opt/k/plugins" of length 14; a file at the root gives "/", of length 1.
    size_t parent = slash == target ? 1 : size_t(slash - target); // "/" keeps its slash
    return strlen(real_dir) == parent && strncmp(target, real_dir, parent) == 0;
}

// Chooses the plug-in directory and refuses it unless it is a directory that neither group nor
// others may write. It then loads each listed file whose path fits and resolves inside it, handing
// each one the interface table.
void plugins_load()
{
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    // A failed readlink (-1) leaves program empty, which k_plugin_dir_choose rejects unless
    // KESTRUN_PLUGIN_DIR is set.
    program[length > 0 ? length : 0] = 0;
    char dir[PATH_MAX];
    if (!k_plugin_dir_choose(getenv("KESTRUN_PLUGIN_DIR"), program, dir, sizeof(dir)))
        return;
    // Whoever may write the directory may put a library into it, or swap one.
    struct stat info;
    char real_dir[PATH_MAX];
    // real_dir is the resolved directory that every plug-in's resolved path must sit directly in.
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || realpath(dir, real_dir) == nullptr)
        return;
    // Mode 0755 passes; 0775 or 0757 refuses every plug-in.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        printf("KESTRUN Error: the plug-in directory %s is writable by group or others; no "
               "plug-ins are loaded\n",
               dir);
        return;
    }
    KPluginFiles files = k_plugin_files(dir);
    for (uint32_t i = 0; i < files.count; i++) {
        const char* name = files.names[i];
        char path[PATH_MAX];
        int written = snprintf(path, sizeof(path), "%s/%s", dir, name);
        printf("Loading: %s ", name);
        bool loaded = false;
        // snprintf returns the length it needed, so a result at or above the buffer size means the
        // path was cut, and that file is not loaded.
        if (written <= 0 || size_t(written) >= sizeof(path))
            printf("KESTRUN Error: the path of %s is too long\n", name);
        else if (!leads_inside(path, real_dir))
            printf("KESTRUN Error: %s leads out of the plug-in directory\n", name);
        else
            loaded = o_library_load(path, &interface_table) != nullptr;
        printf(loaded ? "%s succeded.\n" : "%s failed.\n", name);
    }
    k_plugin_files_free(&files);
}

// The core binder, else the extension's; nothing without either.
void framebuffer_bind(uint32_t framebuffer)
{
    // The binder is looked up once and cached; as long as neither name resolves, every call looks
    // again.
    static BindFramebuffer bind = nullptr;
    // Without a window there is no GL to bind into, so the framebuffer is ignored.
    if (k_window.window == nullptr)
        return;
    if (bind == nullptr)
        bind = reinterpret_cast<BindFramebuffer>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    if (bind == nullptr)
        bind = reinterpret_cast<BindFramebuffer>(SDL_GL_GetProcAddress("glBindFramebufferEXT"));
    if (bind != nullptr)
        bind(kFramebufferTarget, framebuffer);
}

} // namespace

// ---- Start-up

void k_plugin_host_start()
{
    // Audio and the registries are reset and the table is built before settings are cleared, so
    // "Post Plugin" is created as setting 0 before any plug-in can create a setting of its own.
    k_audio_reset();
    registries_clear();
    interface_build();
    k_settings_clear();
    k_settings_create(kPostPluginCreatedType, "Post Plugin", 0, nullptr);
    plugins_load();
}

// With two warps A and B the select gets {A, B, None}, three entries, and warps (2, the index of
// None) as its selection.
void k_plugin_host_finish()
{
    uint32_t warps = image_warps.count;
    if (warps == 0) {
        k_settings_remove(kPostPlugin);
        return;
    }
    CScratch<const char*> names(uint64_t(warps) + 1);
    for (uint32_t i = 0; i < warps; i++)
        names[i] = image_warps.items[i].name;
    names[warps] = "None";
    k_settings_select_make(kPostPlugin, warps + 1, names.get(), warps);
    // From here on k_plugin_warp_draw consults the select.
    post_plugin = true;
}

const OskaryInterface* k_plugin_interface()
{
    return &interface_table;
}

// A non-empty KESTRUN_PLUGIN_DIR must be absolute and is used as it is; otherwise the directory is
// plugins beside the program, so "/opt/k/bin/kestrun" gives "/opt/k/bin/plugins". False when no
// directory can be chosen or it does not fit in size.
bool k_plugin_dir_choose(const char* environment, const char* program, char* out, uint32_t size)
{
    if (environment != nullptr && environment[0] != 0) {
        // A relative directory would be found from the working directory.
        if (environment[0] != '/') {
            printf("KESTRUN Error: KESTRUN_PLUGIN_DIR is not an absolute path; no plug-ins are "
                   "loaded\n");
            return false;
        }
        int written = snprintf(out, size, "%s", environment);
        // written counts the bytes needed, so a value of size or more means out was cut.
        return written > 0 && uint32_t(written) < size;
    }
    const char* slash = program != nullptr ? strrchr(program, '/') : nullptr;
    // An empty or relative program path yields no directory, rather than one found from the
    // working directory.
    if (program == nullptr || program[0] != '/' || slash == nullptr)
        return false;
    int written = snprintf(out, size, "%.*s/plugins", int(slash - program), program);
    return written > 0 && uint32_t(written) < size;
}

// Lists the regular files ending in ".so", sorted by strcmp byte order, so "B.so" comes before
// "a.so"; a directory that cannot be opened gives an empty list.
KPluginFiles k_plugin_files(const char* dir)
{
    KPluginFiles files = {nullptr, 0};
    DIR* listing = opendir(dir);
    if (listing == nullptr)
        return files;
    uint32_t capacity = 0;
    for (dirent* e = readdir(listing); e != nullptr; e = readdir(listing)) {
        struct stat info;
        // fstatat follows links, so a link to a regular file is listed; leads_inside in
        // plugins_load then checks where it leads.
        if (!has_plugin_suffix(e->d_name) || fstatat(dirfd(listing), e->d_name, &info, 0) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (files.count == capacity) {
            capacity += kGrowStep;
            files.names = static_cast<char**>(c_mem_realloc(
                files.names, uint64_t(capacity) * sizeof(char*), __FILE__, __LINE__));
        }
        files.names[files.count++] = k_text_copy(e->d_name);
    }
    closedir(listing);
    // Sorting makes the load order independent of the order readdir returns.
    std::sort(files.names, files.names + files.count,
              [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    return files;
}

// Frees each name and then the array, and leaves the list empty.
void k_plugin_files_free(KPluginFiles* files)
{
    for (uint32_t i = 0; i < files->count; i++)
        c_mem_free(files->names[i], __FILE__, __LINE__);
    c_mem_free(files->names, __FILE__, __LINE__);
    *files = {nullptr, 0};
}

// ---- Frame hooks

void k_plugin_main_callbacks(KestrunInputState* input)
{
    // A callback may register another; it runs from the next frame on.
    uint32_t count = main_callbacks.count;
    // The index passed is the callback's position in registration order.
    for (uint32_t i = 0; i < count; i++)
        main_callbacks.items[i](input, i);
}

// Offers the event to the pumps in registration order. The first whose filter matches the type, or
// is KESTRUN_NONE, gets it, and no later pump does. Its consume flag is the result, whether it is
// true or false.
bool k_plugin_event_offer(const SDL_Event* event)
{
    for (uint32_t i = 0; i < event_pumps.count; i++) {
        EventPump pump = event_pumps.items[i];
        if (pump.filter != event->type && pump.filter != KESTRUN_NONE)
            continue;
        pump.callback(kestrun_get_input_state(), k_window.window, event->type,
                      reinterpret_cast<uintptr_t>(event), 0);
        return pump.consume;
    }
    return false;
}

uint32_t k_plugin_warp_count()
{
    return image_warps.count;
}

// Returns false when the select was never made or "None" is chosen: with two warps, selection 2 is
// past the end. Otherwise it runs the chosen warp in its own context and returns what the warp
// reports.
bool k_plugin_warp_draw(KestrunInputState* input)
{
    if (!post_plugin)
        return false;
    uint32_t chosen = kestrun_settings_select_get(kPostPlugin);
    if (chosen >= image_warps.count)
        return false;
    ImageWarp warp = image_warps.items[chosen];
    // Recorded so that kestrun_plugin_application_draw, called from inside the warp, can switch
    // back to this context after drawing the program.
    warp_context = warp.context;
    k_context_make_current(warp.context);
    bool drew = warp.callback(input);
    // glFinish waits for the warp's GL work to complete before returning; without a window it is
    // skipped.
    if (k_window.window != nullptr)
        glFinish();
    warp_context = nullptr;
    return drew;
}

// ---- Registration

void kestrun_plugin_callback_set_main(KestrunMainCallback callback)
{
    // A null callback is ignored; the same callback registered twice runs twice.
    if (callback != nullptr)
        registry_add(main_callbacks, callback);
}

void kestrun_plugin_callback_set_event_pump(uint32_t filter, bool consume,
                                            KestrunEventPump callback)
{
    if (callback != nullptr)
        registry_add(event_pumps, EventPump{callback, filter, consume});
}

void kestrun_plugin_callback_set_view_vantage(KestrunVantageProvider callback, bool relative)
{
    if (callback != nullptr)
        registry_add(vantage_providers, VantageProvider{callback, relative});
}

void kestrun_plugin_callback_set_view_direction(KestrunDirectionProvider callback)
{
    if (callback != nullptr)
        registry_add(direction_providers, callback);
}

// Returns the warp's index, or KESTRUN_NONE for a null callback; a null name is stored as "", so
// the select never gets a null entry.
uint32_t kestrun_plugin_callback_set_image_warp(KestrunImageWarp callback, const char* name)
{
    if (callback == nullptr)
        return KESTRUN_NONE;
    SDL_GLContext context = k_window.window != nullptr ? k_create_context() : nullptr;
    registry_add(image_warps, ImageWarp{callback, context, name != nullptr ? name : ""});
    // Leaves the new context current on return, so the GL calls the plug-in makes next go to it;
    // without a window this is the main context.
    k_context_make_current(context);
    return image_warps.count - 1;
}

// ---- Drawing the program for a warp

void kestrun_plugin_application_draw(uint32_t framebuffer, uint32_t width, uint32_t height,
                                     const float* vantage, bool fixed, const float* matrix)
{
    // Without a registered action there is nothing to draw, so the call returns at once.
    if (!k_action_registered())
        return;
    // A width or height of 0 means the window's own. The target is set before the action runs,
    // because kestrun_view_vantage and kestrun_view_direction read it during the draw.
    k_draw_target = {width != 0 ? width : k_window.window_width,
                     height != 0 ? height : k_window.window_height,
                     framebuffer,
                     vantage,
                     matrix,
                     fixed};
    // The program draws in the main context into the given framebuffer, and then the running
    // warp's context is made current again.
    k_context_make_current(nullptr);
    framebuffer_bind(framebuffer);
    KestrunInputState* input = kestrun_get_input_state();
    k_action_run(input);
    k_context_make_current(warp_context);
    // Resetting after the draw keeps this target from applying to later draws.
    k_draw_target_reset();
    // Bumped once per program draw, so each draw can be told apart from the one before.
    input->draw_id++;
}

// ---- View

void kestrun_view_vantage(float* vantage)
{
    if (vantage == nullptr)
        return;
    const KDrawTarget& target = k_draw_target;
    // A target vantage replaces the caller's eye unless the target is fixed; with no target
    // vantage the caller's values stay as the base.
    if (target.vantage != nullptr && !target.fixed)
        memcpy(vantage, target.vantage, 3 * sizeof(float));
    // An absolute provider (head tracking in place of the mouse) only
    // speaks where the target does not fix the eye itself.
    if (target.fixed) {
        for (uint32_t i = 0; i < vantage_providers.count; i++) {
            if (!vantage_providers.items[i].relative) {
                vantage_providers.items[i].callback(vantage);
                break;
            }
        }
    }
    // Relative providers each add an offset; one scratch passes along.
    float offset[3] = {0.0f, 0.0f, 1.0f};
    // Trace: from eye (0,0,0), one relative provider that leaves the scratch untouched adds
    // (0,0,1) and gives (0,0,1); a second untouched one adds the same again, giving (0,0,2).
    for (uint32_t i = 0; i < vantage_providers.count; i++) {
        if (!vantage_providers.items[i].relative)
            continue;
        vantage_providers.items[i].callback(offset);
        for (int k = 0; k < 3; k++)
            vantage[k] += offset[k];
    }
    // With a fixed target its vantage is added last, after the absolute and relative providers, so
    // the eye is placed relative to the target's own.
    if (target.vantage != nullptr && target.fixed)
        for (int k = 0; k < 3; k++)
            vantage[k] += target.vantage[k];
}

// Starts from the target's direction, or identity when there is none, then combines each
// provider's turn with the matrix so far, in registration order; null is ignored.
void kestrun_view_direction(float* matrix)
{
    if (matrix == nullptr)
        return;
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(matrix, k_draw_target.direction != nullptr ? k_draw_target.direction : kIdentity,
           16 * sizeof(float));
    for (uint32_t i = 0; i < direction_providers.count; i++) {
        float turn[16];
        // Each provider gets a fresh identity, so one that sets nothing contributes no turn.
        memcpy(turn, kIdentity, sizeof(turn));
        direction_providers.items[i](turn);
        float product[16];
        c_matrix_multiply4f(product, turn, matrix);
        memcpy(matrix, product, sizeof(product));
    }
}
