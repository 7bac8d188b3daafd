#include "services/o_services.h"

#include "base/c_base.h"

#include "tests/services/t_work_dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string load_output(const char* path, void* host_interface, OLibrary** out)
{
    CaptureStdout();
    *out = o_library_load(path, host_interface);
    return GetCapturedStdout();
}

TEST(OLibrary, RefusesWhatCannotBeLoaded)
{
    OLibrary* library = nullptr;
    std::string text = load_output("/nonexistent/plugin.so", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    const std::string missing =
        "Oskary ERROR: library /nonexistent/plugin.so not found. Windows error code: ";
    EXPECT_EQ(text.substr(0, missing.size()), missing) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("plugin.so"), std::string::npos);

    // A bare name would be searched for; it is refused even though the
    // system's loader would find this one.
    text = load_output("libm.so.6", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text, "Oskary ERROR: library libm.so.6 not found. Windows error code: not an "
                    "absolute path\n");
    text = load_output("./plugin.so", nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text.rfind("Oskary ERROR: library ./plugin.so not found.", 0), 0u) << text;
}

TEST(OLibrary, RefusesALibraryWithoutTheNameEntry)
{
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    if (libm == nullptr)
        GTEST_SKIP() << "libm.so.6 is not loadable here";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &map), 0);
    std::string path = map->l_name;
    dlclose(libm);
    ASSERT_EQ(path[0], '/') << path;

    OLibrary* library = nullptr;
    std::string text = load_output(path.c_str(), nullptr, &library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(text, "Oskary ERROR: oskary_lib_name not found in " + path + ".\n");
}

// Plug-ins are built by the system's C compiler at test time; where there is
// none the test is skipped.
class OLibraryPluginTest : public TWorkDirTest {
protected:
    // The path of a plug-in built from the source, or "" when it cannot be built.
    std::string build(const char* name, const std::string& source)
    {
        std::string c_path = dir_ + "/" + name + ".c";
        std::string so_path = dir_ + "/" + name + ".so";
        std::ofstream(c_path) << "#include <stdint.h>\n" << source;
        std::string command =
            "cc -shared -fPIC -o '" + so_path + "' '" + c_path + "' >/dev/null 2>&1";
        if (system(command.c_str()) != 0)
            return "";
        return so_path;
    }
};

TEST_F(OLibraryPluginTest, ChecksTheHostNameAndCallsMainOnce)
{
    // oskary_lib_main counts its calls in the int that the interface points to.
    const std::string main_entry =
        "intptr_t oskary_lib_main(void* host) { ++*(int*)host; return 77; }\n";
    struct Case {
        const char* name;
        std::string source;
        bool loads;
        std::string message; // with %s for the path
    };
    const Case cases[] = {
        {"good", "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n" + main_entry,
         true, ""},
        {"other", "const char* oskary_lib_name(void) { return \"Kestrel\"; }\n" + main_entry,
         false, "Oskary ERROR: Dll %s is of type Kestrel not Kestrun.\n"},
        {"prefix", "const char* oskary_lib_name(void) { return \"Kestrun2\"; }\n" + main_entry,
         false, "Oskary ERROR: Dll %s is of type Kestrun2 not Kestrun.\n"},
        {"null_name", "const char* oskary_lib_name(void) { return 0; }\n" + main_entry, false,
         "Oskary ERROR: Dll %s is of type (null) not Kestrun.\n"},
        {"no_main", "const char* oskary_lib_name(void) { return \"Kestrun\"; }\n", false,
         "Oskary ERROR: oskary_lib_main not found in %s.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = build(c.name, c.source);
        if (path.empty())
            GTEST_SKIP() << "no C compiler to build test plug-ins";
        int calls = 0;
        uint64_t live = c_mem_total();
        OLibrary* library = nullptr;
        std::string text = load_output(path.c_str(), &calls, &library);
        if (c.loads) {
            ASSERT_NE(library, nullptr);
            EXPECT_EQ(text, "");
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(library->main_result, 77);
            EXPECT_EQ(library->host_interface, &calls);
            EXPECT_NE(library->module, nullptr);
            // The record is the caller's for good; released here only to
            // keep the test's books balanced.
            dlclose(library->module);
            c_mem_free(library, __FILE__, __LINE__);
        } else {
            EXPECT_EQ(library, nullptr);
            std::string expected = c.message;
            expected.replace(expected.find("%s"), 2, path);
            EXPECT_EQ(text, expected);
            EXPECT_EQ(calls, 0);
            // Nothing of a refused library stays loaded.
            EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        }
        EXPECT_EQ(c_mem_total(), live);
    }
}

} // namespace
