// Loads a plug-in library and starts it. Only an absolute path is accepted:
// a bare name would make the loader search its path list and the working
// directory, where a downloaded folder could plant code. A library that fails
// any check is unloaded before its main entry could run.
#include "services/o_services.h"

#include "base/c_base.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHostName = "Kestrun";

// The system's reason in the place where the message names an error code.
const char* load_error_text()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

} // namespace

OLibrary* o_library_load(const char* path, void* host_interface)
{
    if (path == nullptr || path[0] != '/') {
        printf("Oskary ERROR: library %s not found. Windows error code: %s\n",
               path != nullptr ? path : "(null)", "not an absolute path");
        return nullptr;
    }
    dlerror();
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        printf("Oskary ERROR: library %s not found. Windows error code: %s\n", path,
               load_error_text());
        return nullptr;
    }
    OLibraryName name_func = reinterpret_cast<OLibraryName>(dlsym(module, "oskary_lib_name"));
    if (name_func == nullptr) {
        dlclose(module);
        printf("Oskary ERROR: oskary_lib_name not found in %s.\n", path);
        return nullptr;
    }
    const char* name = name_func();
    if (name == nullptr || strcmp(name, kHostName) != 0) {
        printf("Oskary ERROR: Dll %s is of type %s not %s.\n", path,
               name != nullptr ? name : "(null)", kHostName);
        dlclose(module);
        return nullptr;
    }
    OLibraryMain main_func = reinterpret_cast<OLibraryMain>(dlsym(module, "oskary_lib_main"));
    if (main_func == nullptr) {
        printf("Oskary ERROR: oskary_lib_main not found in %s.\n", path);
        dlclose(module);
        return nullptr;
    }
    OLibrary* library = static_cast<OLibrary*>(c_mem_malloc(sizeof(OLibrary), __FILE__, __LINE__));
    library->module = module;
    library->main_result = main_func(host_interface);
    library->host_interface = host_interface;
    return library;
}
