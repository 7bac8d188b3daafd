// A test plug-in that only leaves marks in the working directory: "<file
// name>.loaded" when the library is loaded at all (its constructor runs
// before any check of the host), "<file name>.main" when the host starts it.
// Built once answering "Kestrun" and once (kplug_wrongtype) answering
// another type name.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef KPLUG_TYPE
#define KPLUG_TYPE "Kestrun"
#endif

namespace {

void mark(const char* suffix)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&mark), &info) == 0 || info.dli_fname == nullptr)
        return;
    const char* slash = strrchr(info.dli_fname, '/');
    const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
    char path[512];
    snprintf(path, sizeof(path), "%s.%s", name, suffix);
    if (FILE* f = fopen(path, "w"))
        fclose(f);
}

__attribute__((constructor)) void loaded()
{
    mark("loaded");
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* oskary_lib_name()
{
    return KPLUG_TYPE;
}

extern "C" __attribute__((visibility("default"))) intptr_t oskary_lib_main(void*)
{
    mark("main");
    return 1;
}
