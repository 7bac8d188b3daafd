// The plug-in host without a display: the interface table, where plug-ins
// are looked for and which files count, the loading messages, "Post Plugin",
// the event pumps, the view providers and the draw of the program into a
// plug-in's target. Real plug-ins in a real window: kestrun_harness plugins.
#include "platform/k_internal.h"
#include "platform/kestrun_plugin.h"

#include "base/c_base.h"
#include "tests/fixtures/t_files.h"
#include "services/o_services.h"
#include "tests/services/t_work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test starts the host with an empty plug-in directory of its own.
// The host's table and lists stay; starting it again at the end must bring
// the allocator back to where the test began.
class KPlugin : public TWorkDirTest {
protected:
    void SetUp() override
    {
        TWorkDirTest::SetUp();
        mkdir("plugins", 0755);
        setenv("KESTRUN_PLUGIN_DIR", (dir_ + "/plugins").c_str(), 1);
        k_window = {};
        k_window.window_width = 800;
        k_window.window_height = 600;
        k_draw_target_reset();
        kestrun_action_func_set(nullptr, nullptr);
        k_plugin_host_start();
        live_ = c_mem_total();
    }
    void TearDown() override
    {
        remove_plugins();
        k_plugin_host_start();
        unsetenv("KESTRUN_PLUGIN_DIR");
        TWorkDirTest::TearDown();
    }
    void remove_plugins()
    {
        for (const std::string& name : t_dir_entries(dir_ + "/plugins"))
            unlink((dir_ + "/plugins/" + name).c_str());
    }
};

TEST_F(KPlugin, InterfaceTableNamesItsOperations)
{
    const OskaryInterface* table = k_plugin_interface();
    ASSERT_EQ(table->count, 68u);
    EXPECT_STREQ(table->entries[0].name, "kestrun_plugin_callback_set_main");
    EXPECT_STREQ(table->entries[67].name, "kestrun_settings_4x4_matrix_set");
    for (uint32_t i = 0; i < table->count; i++)
        for (uint32_t j = i + 1; j < table->count; j++)
            EXPECT_STRNE(table->entries[i].name, table->entries[j].name);
    struct Case {
        const char* name;
        OskaryFunction function;
    };
    const Case cases[] = {
        {"kestrun_plugin_get_input_state", OskaryFunction(kestrun_get_input_state)},
        {"kestrun_plugin_clipboard_get", OskaryFunction(kestrun_clipboard_get)},
        {"kestrun_plugin_audio_master_volume_get", OskaryFunction(kestrun_audio_master_volume_get)},
        {"kestrun_plugin_axis_free", OskaryFunction(kestrun_plugin_axis_free)},
        {"kestrun_settings_create", OskaryFunction(k_settings_create)},
        // The plug-in's trigger takes and clears; the export only raises it.
        {"kestrun_settings_trigger", OskaryFunction(k_settings_trigger_take)},
        {"kestrun_settings_color_set", OskaryFunction(kestrun_settings_color_set)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oskary_interface_find(table, c.name), c.function) << c.name;
    EXPECT_EQ(oskary_interface_find(table, "kestrun_plugin_nothing"), nullptr);
}

TEST_F(KPlugin, DirectoryChoice)
{
    char out[64] = "untouched";
    EXPECT_TRUE(k_plugin_dir_choose("/opt/plugins", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/opt/plugins");
    EXPECT_TRUE(k_plugin_dir_choose(nullptr, "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/usr/bin/plugins");
    EXPECT_TRUE(k_plugin_dir_choose("", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_STREQ(out, "/usr/bin/plugins");
    // A relative setting would be found from the working directory.
    CaptureStdout();
    EXPECT_FALSE(k_plugin_dir_choose("plugins", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_FALSE(k_plugin_dir_choose(".", "/usr/bin/morvane", out, sizeof(out)));
    EXPECT_NE(GetCapturedStdout().find("KESTRUN_PLUGIN_DIR is not an absolute path"),
              std::string::npos);
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, "morvane", out, sizeof(out)));
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, "", out, sizeof(out)));
    std::string deep = "/" + std::string(80, 'd') + "/morvane";
    EXPECT_FALSE(k_plugin_dir_choose(nullptr, deep.c_str(), out, sizeof(out)));
}

TEST_F(KPlugin, OnlyRegularFilesWithTheExactSuffix)
{
    for (const char* name : {"b.so", "B.so", "a.so.txt", "c.so.1", ".so", "x.dll", "d.SO",
                             "eso", "a.so"})
        t_write_file("plugins/" + std::string(name), "x");
    mkdir("plugins/folder.so", 0755);
    ASSERT_EQ(symlink("b.so", "plugins/link.so"), 0);
    ASSERT_EQ(symlink("missing", "plugins/dangling.so"), 0);
    KPluginFiles files = k_plugin_files((dir_ + "/plugins").c_str());
    std::vector<std::string> names(files.names, files.names + files.count);
    k_plugin_files_free(&files);
    EXPECT_EQ(names, (std::vector<std::string>{"B.so", "a.so", "b.so", "link.so"}));
    files = k_plugin_files((dir_ + "/missing").c_str());
    EXPECT_EQ(files.count, 0u);
}

// Files that are no libraries are reported and loading goes on; the
// working directory is never looked at.
TEST_F(KPlugin, LoadingReportsEveryFile)
{
    t_write_file("plugins/a.so", "not a library");
    t_write_file("plugins/b.so", "not one either");
    t_write_file("planted.so", "x");
    CaptureStdout();
    k_plugin_host_start();
    std::string out = GetCapturedStdout();
    std::string a_path = dir_ + "/plugins/a.so";
    EXPECT_EQ(out.rfind("Loading: a.so Oskary ERROR: library " + a_path + " not found.", 0), 0u)
        << out;
    EXPECT_NE(out.find("a.so failed.\nLoading: b.so Oskary ERROR: library "), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 14), "\nb.so failed.\n") << out;
    EXPECT_EQ(out.find("planted"), std::string::npos) << out;
}

// Copies the marker plug-in (which leaves "<file name>.loaded" in the
// working directory when loaded and "<file name>.main" when started) with
// the given mode, cut to length bytes when that is given.
void marker_copy(const std::string& path, mode_t mode, size_t length = std::string::npos)
{
    std::string bytes = t_read_file(KPLUG_MARKER);
    ASSERT_GT(bytes.size(), 20000u);
    t_write_file(path, bytes.substr(0, length));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A directory that group or others may write is refused as a whole.
TEST_F(KPlugin, PluginDirectoryOthersMayWriteLoadsNothing)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool loads;
    };
    const Case cases[] = {
        {"0777", 0777, false}, {"1777", 01777, false}, {"0775", 0775, false},
        {"0757", 0757, false}, {"0700", 0700, true},   {"0755", 0755, true},
    };
    std::string dir = dir_ + "/plugins";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_plugins();
        // A name of its own each time: a file loaded once stays loaded.
        std::string name = std::string("dir_") + c.name + ".so";
        marker_copy("plugins/" + name, 0644);
        ASSERT_EQ(chmod("plugins", c.mode), 0);
        CaptureStdout();
        k_plugin_host_start();
        std::string out = GetCapturedStdout();
        if (c.loads) {
            EXPECT_EQ(out, "Loading: " + name + " " + name + " succeded.\n");
            EXPECT_TRUE(exists(name + ".main"));
            live_ += sizeof(OLibrary); // the record of a loaded plug-in stays
        } else {
            EXPECT_EQ(out, "KESTRUN Error: the plug-in directory " + dir +
                               " is writable by group or others; no plug-ins are loaded\n");
            EXPECT_FALSE(exists(name + ".loaded"));
        }
    }
    chmod("plugins", 0755);
}

// A half-copied plug-in, one that others may change and a link that leads
// out of the directory are each refused with a word in the log, and loading
// goes on with the next file; only the files loaded ran any of their code.
TEST_F(KPlugin, RefusesDamagedWritableAndOutsidePlugins)
{
    mkdir("elsewhere", 0755);
    mkdir("plugins/sub", 0755);
    marker_copy("elsewhere/x.so", 0644);
    marker_copy("plugins/sub/x.bin", 0644);
    marker_copy("plugins/good.so", 0644);
    marker_copy("plugins/owner_only.so", 0600);
    marker_copy("plugins/target1.bin", 0644);
    marker_copy("plugins/target2.bin", 0644);
    marker_copy("plugins/target3.bin", 0644);
    marker_copy("plugins/open.so", 0666);
    marker_copy("plugins/group.so", 0664);
    marker_copy("plugins/open.bin", 0666);
    ASSERT_EQ(symlink("target1.bin", "plugins/inside.so"), 0);
    ASSERT_EQ(symlink((dir_ + "/plugins/target2.bin").c_str(), "plugins/absolute.so"), 0);
    ASSERT_EQ(symlink("../plugins/target3.bin", "plugins/updown.so"), 0);
    ASSERT_EQ(symlink("open.bin", "plugins/link_to_open.so"), 0);
    ASSERT_EQ(symlink("../elsewhere/x.so", "plugins/outside.so"), 0);
    ASSERT_EQ(symlink("sub/x.bin", "plugins/deeper.so"), 0);
    ASSERT_EQ(symlink("hop.lnk", "plugins/chain.so"), 0);
    ASSERT_EQ(symlink("../elsewhere/x.so", "plugins/hop.lnk"), 0);
    std::vector<std::string> cuts;
    size_t size = t_read_file(KPLUG_MARKER).size();
    for (size_t cut = 1000; cut < size; cut += 1000) {
        char name[32];
        snprintf(name, sizeof(name), "cut_%05zu.so", cut);
        cuts.push_back(name);
        marker_copy("plugins/" + cuts.back(), 0644, cut);
    }

    CaptureStdout();
    k_plugin_host_start();
    std::string out = GetCapturedStdout();
    std::string dir = dir_ + "/plugins/";
    auto refused_by_loader = [&](const std::string& name, const std::string& reason) {
        return "Loading: " + name + " Oskary ERROR: library " + dir + name +
               " not found. Windows error code: " + reason;
    };
    struct Case {
        std::string name;
        std::string report; // the text between "Loading: <name> " and the result line
        bool loads;
    };
    std::vector<Case> cases = {
        {"good.so", "", true},
        {"owner_only.so", "", true},
        {"inside.so", "", true},
        {"absolute.so", "", true},
        {"updown.so", "", true},
        {"open.so", refused_by_loader("open.so", "writable by group or others, refused\n"), false},
        {"group.so", refused_by_loader("group.so", "writable by group or others, refused\n"), false},
        {"link_to_open.so",
         refused_by_loader("link_to_open.so", "writable by group or others, refused\n"), false},
        {"outside.so",
         "Loading: outside.so KESTRUN Error: outside.so leads out of the plug-in directory\n", false},
        {"deeper.so",
         "Loading: deeper.so KESTRUN Error: deeper.so leads out of the plug-in directory\n", false},
        {"chain.so",
         "Loading: chain.so KESTRUN Error: chain.so leads out of the plug-in directory\n", false},
    };
    for (const std::string& cut : cuts)
        cases.push_back({cut, refused_by_loader(cut, ""), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result = c.name + (c.loads ? " succeded.\n" : " failed.\n");
        std::string block = c.loads ? "Loading: " + c.name + " " + result : c.report;
        size_t at = out.find(block);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(result, at), std::string::npos) << out;
        if (c.loads) {
            EXPECT_TRUE(exists(c.name + ".loaded"));
            EXPECT_TRUE(exists(c.name + ".main"));
            live_ += sizeof(OLibrary);
        } else {
            EXPECT_FALSE(exists(c.name + ".loaded"));
            // A cut copy: the end of the file is missing.
            if (c.name.rfind("cut_", 0) == 0) {
                EXPECT_NE(out.find("(cut short?)\n" + result, at), std::string::npos) << out;
            }
        }
    }
    EXPECT_FALSE(exists("x.so.loaded"));
    EXPECT_FALSE(exists("x.bin.loaded"));
    EXPECT_FALSE(exists("open.bin.loaded"));
    // Every file of the listing was reported, one result line each.
    size_t results = 0;
    for (size_t at = out.find("\n"); at != std::string::npos; at = out.find("\n", at + 1))
        results += out.compare(at - 7, 7, "failed.") == 0 || out.compare(at - 9, 9, "succeded.") == 0;
    EXPECT_EQ(results, cases.size());
    unlink("plugins/sub/x.bin");
    rmdir("plugins/sub");
}

TEST_F(KPlugin, PostPluginWithoutWarpsIsRemoved)
{
    ASSERT_EQ(kestrun_settings_count(), 1u);
    EXPECT_STREQ(kestrun_settings_name(0), "Post Plugin");
    EXPECT_EQ(kestrun_settings_type(0), 1u);
    k_settings_create(5, "A plug-in's own", 0, nullptr);
    k_plugin_host_finish();
    ASSERT_EQ(kestrun_settings_count(), 1u);
    EXPECT_STREQ(kestrun_settings_name(0), "A plug-in's own");
    EXPECT_EQ(k_plugin_warp_count(), 0u);
    EXPECT_FALSE(k_plugin_warp_draw(kestrun_get_input_state()));
}

uint32_t warp_runs[2];
bool warp_answer = true;
bool warp_first(KestrunInputState*)
{
    warp_runs[0]++;
    return warp_answer;
}
bool warp_second(KestrunInputState*)
{
    warp_runs[1]++;
    return warp_answer;
}

TEST_F(KPlugin, PostPluginChoosesTheWarp)
{
    warp_runs[0] = warp_runs[1] = 0;
    EXPECT_EQ(kestrun_plugin_callback_set_image_warp(warp_first, "First"), 0u);
    EXPECT_EQ(kestrun_plugin_callback_set_image_warp(warp_second, "Second"), 1u);
    k_plugin_host_finish();
    ASSERT_EQ(kestrun_settings_type(0), 2u);
    ASSERT_EQ(kestrun_settings_select_count_get(0), 3u);
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 0), "First");
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 1), "Second");
    EXPECT_STREQ(kestrun_settings_select_name_get(0, 2), "None");
    EXPECT_EQ(kestrun_settings_select_get(0), 2u);
    KestrunInputState* input = kestrun_get_input_state();
    EXPECT_FALSE(k_plugin_warp_draw(input)); // "None"
    kestrun_settings_select_set(0, 1);
    EXPECT_TRUE(k_plugin_warp_draw(input));
    warp_answer = false;
    EXPECT_FALSE(k_plugin_warp_draw(input));
    warp_answer = true;
    EXPECT_EQ(warp_runs[0], 0u);
    EXPECT_EQ(warp_runs[1], 2u);
}

std::vector<std::string> pumped;
void pump(const char* who, uint32_t type, uintptr_t event, uintptr_t last)
{
    const SDL_Event* e = reinterpret_cast<const SDL_Event*>(event);
    pumped.push_back(std::string(who) + " " + std::to_string(type) + " " +
                     std::to_string(e->type == type) + " " + std::to_string(last));
}
void pump_keys(KestrunInputState*, void*, uint32_t type, uintptr_t event, uintptr_t last)
{
    pump("keys", type, event, last);
}
void pump_all(KestrunInputState*, void*, uint32_t type, uintptr_t event, uintptr_t last)
{
    pump("all", type, event, last);
}

// The filter is the event's type: the first matching pump alone gets it.
TEST_F(KPlugin, EventPumps)
{
    pumped.clear();
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(k_plugin_event_offer(&key));
    kestrun_plugin_callback_set_event_pump(SDL_KEYDOWN, true, pump_keys);
    kestrun_plugin_callback_set_event_pump(KESTRUN_NONE, false, pump_all);
    EXPECT_TRUE(k_plugin_event_offer(&key));
    EXPECT_FALSE(k_plugin_event_offer(&motion));
    std::string k = std::to_string(SDL_KEYDOWN);
    std::string m = std::to_string(SDL_MOUSEMOTION);
    EXPECT_EQ(pumped, (std::vector<std::string>{"keys " + k + " 1 0", "all " + m + " 1 0"}));

    // A pump for every event registered first takes them all.
    k_plugin_host_start();
    pumped.clear();
    kestrun_plugin_callback_set_event_pump(KESTRUN_NONE, true, pump_all);
    kestrun_plugin_callback_set_event_pump(SDL_KEYDOWN, false, pump_keys);
    EXPECT_TRUE(k_plugin_event_offer(&key));
    EXPECT_EQ(pumped, (std::vector<std::string>{"all " + k + " 1 0"}));
}

std::vector<uint32_t> main_indices;
void main_a(KestrunInputState*, uint32_t index) { main_indices.push_back(index); }
void main_b(KestrunInputState*, uint32_t index) { main_indices.push_back(10 + index); }

TEST_F(KPlugin, MainCallbacksInOrderWithTheirIndex)
{
    main_indices.clear();
    kestrun_plugin_callback_set_main(main_a);
    kestrun_plugin_callback_set_main(main_b);
    k_plugin_main_callbacks(kestrun_get_input_state());
    EXPECT_EQ(main_indices, (std::vector<uint32_t>{0, 11}));
}

// A quarter turn about x, then one about z.
void turn_x(float* m)
{
    const float r[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    memcpy(m, r, sizeof(r));
}
void turn_z(float* m)
{
    const float r[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(m, r, sizeof(r));
}

TEST_F(KPlugin, DirectionProvidersTurnInOrder)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m[16];
    kestrun_view_direction(m);
    EXPECT_EQ(memcmp(m, identity, sizeof(m)), 0);

    kestrun_plugin_callback_set_view_direction(turn_x);
    kestrun_plugin_callback_set_view_direction(turn_z);
    float a[16], b[16], wanted[16];
    turn_x(a);
    turn_z(b);
    c_matrix_multiply4f(wanted, b, a); // B x A
    kestrun_view_direction(m);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], wanted[i]) << i;

    // Inside a plug-in's draw its matrix is the base: B x (A x target).
    const float target[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    k_draw_target.direction = target;
    float at[16];
    c_matrix_multiply4f(at, a, target);
    c_matrix_multiply4f(wanted, b, at);
    kestrun_view_direction(m);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], wanted[i]) << i;
}

void vantage_absolute(float* v)
{
    v[0] = 5;
    v[1] = 5;
    v[2] = 5;
}
// Each relative provider sees the scratch as the one before left it.
void vantage_offset(float* v)
{
    v[0] += 1;
}

TEST_F(KPlugin, VantageProviders)
{
    float v[3] = {1, 2, 3};
    kestrun_view_vantage(v);
    EXPECT_EQ(v[0] + v[1] + v[2], 6.0f);

    kestrun_plugin_callback_set_view_vantage(vantage_offset, true);
    kestrun_plugin_callback_set_view_vantage(vantage_absolute, false);
    kestrun_plugin_callback_set_view_vantage(vantage_offset, true);
    // Absolute (5,5,5), then offsets (1,0,1) and (2,0,1).
    float w[3] = {1, 2, 3};
    kestrun_view_vantage(w);
    EXPECT_EQ(w[0], 8.0f);
    EXPECT_EQ(w[1], 5.0f);
    EXPECT_EQ(w[2], 7.0f);

    // A target that fixes the eye: absolute provider, offsets, then the
    // target's vantage added.
    const float eye[3] = {10, 20, 30};
    k_draw_target.vantage = eye;
    float x[3] = {0, 0, 0};
    kestrun_view_vantage(x);
    EXPECT_EQ(x[0], 18.0f);
    EXPECT_EQ(x[1], 25.0f);
    EXPECT_EQ(x[2], 37.0f);
    // A target that does not fix it replaces the caller's eye, and the
    // absolute provider is not asked.
    k_draw_target.fixed = false;
    float y[3] = {0, 0, 0};
    kestrun_view_vantage(y);
    EXPECT_EQ(y[0], 13.0f);
    EXPECT_EQ(y[1], 20.0f);
    EXPECT_EQ(y[2], 32.0f);
}

struct DrawSeen {
    KDrawTarget target;
    uint32_t calls;
};
DrawSeen draw_seen;
void action_record(KestrunInputState*, void*)
{
    draw_seen.target = k_draw_target;
    draw_seen.calls++;
}

TEST_F(KPlugin, ApplicationDrawIntoATarget)
{
    KestrunInputState* input = kestrun_get_input_state();
    input->draw_id = 0;
    draw_seen = {};
    kestrun_plugin_application_draw(5, 0, 0, nullptr, true, nullptr);
    EXPECT_EQ(input->draw_id, 0u); // no action function: nothing happens
    kestrun_action_func_set(action_record, nullptr);
    const float eye[3] = {1, 2, 3};
    kestrun_plugin_application_draw(5, 0, 240, eye, false, nullptr);
    EXPECT_EQ(draw_seen.calls, 1u);
    EXPECT_EQ(draw_seen.target.framebuffer, 5u);
    EXPECT_EQ(draw_seen.target.width, 800u); // 0: the window's
    EXPECT_EQ(draw_seen.target.height, 240u);
    EXPECT_EQ(draw_seen.target.vantage, eye);
    EXPECT_FALSE(draw_seen.target.fixed);
    EXPECT_EQ(input->draw_id, 1u);
    // Afterwards the window is the target again.
    EXPECT_EQ(k_draw_target.framebuffer, 0u);
    EXPECT_EQ(k_draw_target.vantage, nullptr);
    EXPECT_TRUE(k_draw_target.fixed);
    int w = 0;
    int h = 0;
    kestrun_screen_mode_get(&w, &h, nullptr);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

} // namespace
