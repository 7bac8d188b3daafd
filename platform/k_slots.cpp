// Stand-ins for the plug-in host, which is not built yet. Start-up, the
// main loop and the window procedure call these at the points where plug-ins
// come in; until the host exists there are no registries, no interface table,
// no "Post Plugin" setting and no audio units, and no plug-in is loaded.
//
// Building the host means deleting its stand-in here.
#include "k_internal.h"

// Master volume, registries, interface table, "Post Plugin" setting and
// plug-in loading: nothing to start and nothing loaded yet.
void k_plugin_host_start() {}

// No "Post Plugin" setting to complete.
void k_plugin_host_finish() {}

// No main callbacks registered.
void k_plugin_main_callbacks(KestrunInputState*) {}

// No event pumps: the window procedure handles every event itself.
bool k_plugin_event_offer(const SDL_Event*)
{
    return false;
}

// No image warps.
uint32_t k_plugin_warp_count()
{
    return 0;
}

bool k_plugin_warp_draw(KestrunInputState*)
{
    return false;
}
