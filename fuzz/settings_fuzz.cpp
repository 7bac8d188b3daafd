// Feeds arbitrary bytes to the settings reader as the text of uv_config.cfg,
// asks every kind of getter for a few short names (so loaded texts and typed
// values are converted in every direction) and releases the table.
#include "services/o_services.h"

#include "base/c_base.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t live = c_mem_total();
    o_settings_load_text(reinterpret_cast<const char*>(data), size);
    const char* names[] = {"a", "b", "c", "", "ROOT"};
    for (const char* name : names) {
        o_settings_boolean(name, true, nullptr);
        o_settings_int(name, 1000, nullptr);
        o_settings_float(name, 0.5, "comment");
        o_settings_boolean(name, false, nullptr);
    }
    // Loading over typed entries turns them back into texts.
    o_settings_load_text(reinterpret_cast<const char*>(data), size);
    o_settings_clear();
    if (c_mem_total() != live)
        __builtin_trap();
    return 0;
}
