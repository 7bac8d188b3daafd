// Clipboard, URL launch, the capability table and the window's X11 handles,
// over SDL2.
//
// The clipboard holds UTF-8 text; what it hands out is a copy from the
// tracking allocator, and an empty clipboard answers null. A URL opens with
// the desktop's handler (xdg-open, started by SDL with an argument list) on
// a thread of its own; only http, https and mailto addresses go there, so a
// text from a file or a peer can never name a local program or file, nor
// pass itself off as an option of the handler.
#include "k_internal.h"

#include "platform/kestrun_plugin.h"

#include "base/c_base.h"
#include "services/o_services.h"

#include <SDL2/SDL_syswm.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kCapabilities[] = {256, 256, 3, 1, 1, 0, 0, 1, 1, 1};
static_assert(sizeof(kCapabilities) / sizeof(kCapabilities[0]) == 10);

constexpr const char* kUrlSchemes[] = {"http://", "https://", "mailto:"};

bool wm_info(SDL_SysWMinfo* info)
{
    if (k_window.window == nullptr)
        return false;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(k_window.window, info) == SDL_TRUE &&
           info->subsystem == SDL_SYSWM_X11;
}

void url_thread(void* data)
{
    char* url = static_cast<char*>(data);
    if (SDL_OpenURL(url) != 0)
        printf("KESTRUN Error: could not open the URL: %s\n", SDL_GetError());
    c_mem_free(url, __FILE__, __LINE__);
}

} // namespace

bool k_url_allowed(const char* url)
{
    if (url == nullptr)
        return false;
    bool scheme = false;
    for (const char* s : kUrlSchemes)
        scheme = scheme || strncasecmp(url, s, strlen(s)) == 0;
    if (!scheme)
        return false;
    // Control characters have no place in an address; a line break could
    // split it in a handler that reads lines.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(url); *c != 0; c++)
        if (*c < 0x20 || *c == 0x7F)
            return false;
    return true;
}

unsigned long k_x11_window_id()
{
    SDL_SysWMinfo info;
    return wm_info(&info) ? static_cast<unsigned long>(info.info.x11.window) : 0;
}

void* kestrun_plugin_windows_device_context_handle_get()
{
    SDL_SysWMinfo info;
    return wm_info(&info) ? static_cast<void*>(info.info.x11.display) : nullptr;
}

char* kestrun_clipboard_get()
{
    if (!k_video_start())
        return nullptr;
    char* text = SDL_GetClipboardText();
    if (text == nullptr)
        return nullptr;
    char* copy = nullptr;
    uint64_t length = strlen(text);
    if (length > 0) {
        copy = static_cast<char*>(c_mem_malloc(length + 1, __FILE__, __LINE__));
        memcpy(copy, text, length + 1);
    }
    SDL_free(text);
    return copy;
}

int kestrun_clipboard_set(const char* text)
{
    if (text == nullptr || !k_video_start())
        return 0;
    return SDL_SetClipboardText(text) == 0 ? 1 : 0;
}

bool kestrun_url_launch(const char* url)
{
    if (!k_url_allowed(url)) {
        printf("KESTRUN Error: only http, https and mailto addresses are opened\n");
        return false;
    }
    uint64_t size = strlen(url) + 1;
    char* copy = static_cast<char*>(c_mem_malloc(size, __FILE__, __LINE__));
    memcpy(copy, url, size);
    if (o_thread_start(url_thread, copy))
        return true;
    c_mem_free(copy, __FILE__, __LINE__);
    return false;
}

uint32_t kestrun_support_functionality(uint32_t index)
{
    return index < sizeof(kCapabilities) / sizeof(kCapabilities[0]) ? kCapabilities[index] : 0;
}
