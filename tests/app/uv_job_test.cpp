// Jobs run for real: a generated mesh written to a temporary file is loaded,
// unwrapped by the core on the compute thread and published, with the stage
// messages posted on the way. No display is needed. The allocator runs under
// a recursive lock, as in the program, since two threads allocate.
#include "tests/app/uv_test_app.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_test_folder.h"

#include "assetfile/jyv.h"
#include "base/c_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> stage_posts{0};

// The program's own hook, counted.
void counting_hook(const char* stage, void* job)
{
    stage_posts++;
    uv_stage_message_push(stage, job);
}

class AppEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        uv_test_allocator_lock();
        uv_settings_table = mv_settings_create(nullptr, &uv_settings_count);
        mv_stage_report_hook = counting_hook;
    }
};
testing::Environment* const app_environment =
    testing::AddGlobalTestEnvironment(new AppEnvironment);

// True once the condition holds under the job lock. The limit only turns a
// hang into a failure: the compute thread ends, however slow the machine.
bool wait_until(const std::function<bool()>& condition, double seconds = 300)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        o_mutex_lock(&uv_job_lock);
        bool met = condition();
        o_mutex_unlock(&uv_job_lock);
        if (met)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The compute thread has published (or dropped) its job and freed what it
// replaced.
bool wait_idle() { return wait_until([] { return !uv_computing && !uv_compute_running; }); }

// The allocator holds exactly this many bytes (the thread's start block is
// freed a moment after the thread's body returns).
bool wait_memory(uint64_t bytes)
{
    return wait_until([bytes] { return c_mem_total() == bytes; });
}

uint32_t setting_index(const char* key)
{
    for (uint32_t i = 0; i < uv_settings_count; i++)
        if (strcmp(uv_settings_table[i].key, key) == 0)
            return i;
    ADD_FAILURE() << "no setting " << key;
    return 0;
}

MvSettingValue& live(const char* key) { return uv_settings_table[setting_index(key)].value; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A setting in a Jyv file's meta data.
struct MetaSetting {
    const char* name;
    bool real;
    int64_t integer;
    double value;
};

bool jyv_write(const std::string& path, const TMesh& m, const std::vector<MetaSetting>& settings)
{
    std::vector<JyvMeta> meta(settings.size());
    std::vector<int64_t> integers(settings.size());
    std::vector<double> reals(settings.size());
    for (size_t i = 0; i < settings.size(); i++) {
        strncpy(meta[i].name, settings[i].name, JYV_NAME_SIZE - 1);
        meta[i].type = settings[i].real ? JyvMetaType::float64 : JyvMetaType::int64;
        meta[i].array_length = 1;
        integers[i] = settings[i].integer;
        reals[i] = settings[i].value;
        meta[i].value = settings[i].real ? static_cast<void*>(&reals[i]) : &integers[i];
    }
    return t_jyv_save(path, m.pos, m.refs, meta.data(), uint32_t(meta.size()));
}

class UvJob : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = t_temp_pattern("uv_job_test.");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Back to the defaults, the ring empty.
        uint32_t count = 0;
        MvSetting* defaults = mv_settings_create(nullptr, &count);
        ASSERT_EQ(count, uv_settings_count);
        memcpy(uv_settings_table, defaults, count * sizeof(MvSetting));
        c_mem_free(defaults, __FILE__, __LINE__);
        for (UVStageMessage& m : uv_stage_messages)
            m = UVStageMessage{5.0f, nullptr};
        uv_stage_message_next = 0;
        stage_posts = 0;
        mesh_path_ = path("mesh.obj");
        t_write_file(mesh_path_, t_obj_text(t_mesh_cylinder(12, 3, true)));
        memory_at_start_ = c_mem_total();
    }
    void TearDown() override
    {
        EXPECT_TRUE(wait_idle());
        mv_abort_hook_set(nullptr);
        uv_job_free(uv_current_job);
        uv_current_job = nullptr;
        uv_test_take_pending();
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // Starts the job and waits until its thread is done.
    void run(const std::string& file)
    {
        ASSERT_TRUE(uv_job_start(file.c_str()));
        ASSERT_TRUE(wait_idle()) << "the computation did not end";
    }

    std::string dir_;
    std::string mesh_path_;
    uint64_t memory_at_start_ = 0;
};

TEST_F(UvJob, StartLoadsComputesAndPublishes)
{
    o_mutex_lock(&uv_job_lock);
    uv_compute_timer = 7.0;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(uv_job_start(mesh_path_.c_str()));
    EXPECT_TRUE(uv_computing);
    EXPECT_EQ(uv_current_job, nullptr);
    o_mutex_unlock(&uv_job_lock);
    ASSERT_TRUE(wait_idle());
    // The computation lies between the start and the moment it was seen done.
    double around =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    UVJob* job = uv_current_job;
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->path, mesh_path_.c_str());
    EXPECT_GT(job->compute_time, 0.0);
    EXPECT_LE(job->compute_time, around);
    EXPECT_LT(uv_compute_timer, 7.0); // zeroed when the thread began
    ASSERT_NE(job->result.uv, nullptr);
    ASSERT_NE(job->result.polygon_class, nullptr);
    EXPECT_EQ(job->validator_skip, 0u);
    EXPECT_EQ(memcmp(job->settings, uv_settings_table, uv_settings_count * sizeof(MvSetting)), 0);
    for (uint32_t r = 0; r < job->mesh.ref_count; r++) {
        EXPECT_TRUE(std::isfinite(job->result.uv[2 * r]));
        EXPECT_TRUE(std::isfinite(job->result.uv[2 * r + 1]));
    }

    // The draw arrays wait for the draw pass: two triangles per side quad,
    // ten per 12-gon cap.
    UVTestBuilt b = uv_test_take_pending();
    ASSERT_TRUE(b.pending);
    EXPECT_EQ(b.triangles.size(), 3u * (2 * 36 + 2 * 10));
    EXPECT_GT(b.lines.size(), 0u);

    // Stage names went through the hook into the ring.
    EXPECT_GT(stage_posts.load(), 0u);
    EXPECT_EQ(uv_stage_message_next, stage_posts.load() % UV_STAGE_MESSAGE_COUNT);
    uint32_t posted = std::min<uint32_t>(stage_posts.load(), UV_STAGE_MESSAGE_COUNT);
    for (uint32_t i = 0; i < posted; i++) {
        uint32_t slot = (uv_stage_message_next + UV_STAGE_MESSAGE_COUNT - 1 - i) %
                        UV_STAGE_MESSAGE_COUNT;
        ASSERT_NE(uv_stage_messages[slot].text, nullptr) << slot;
        EXPECT_EQ(uv_stage_messages[slot].timer, 0.0f);
    }
}

TEST_F(UvJob, SecondLoadWaitsAndItsThreadFreesTheFirst)
{
    // While a job computes a start is refused: the path waits for a pass
    // after the publication.
    o_mutex_lock(&uv_job_lock);
    ASSERT_TRUE(uv_job_start(mesh_path_.c_str()));
    uint64_t one_job = c_mem_total();
    EXPECT_FALSE(uv_job_start(mesh_path_.c_str()));
    EXPECT_EQ(c_mem_total(), one_job) << "the refused start loaded its mesh";
    o_mutex_unlock(&uv_job_lock);
    ASSERT_TRUE(wait_idle());
    UVJob* first = uv_current_job;
    ASSERT_NE(first, nullptr);
    uv_test_take_pending();
    // One job and whatever the core keeps between runs.
    uint64_t first_published = c_mem_total();

    // The same file again: the new job is the same size, so once its thread
    // has freed the first the allocator holds what it held before.
    run(mesh_path_);
    EXPECT_NE(uv_current_job, nullptr);
    uv_test_take_pending();
    EXPECT_TRUE(wait_memory(first_published))
        << "held " << c_mem_total() << " bytes, expected " << first_published;
}

TEST_F(UvJob, StageMessagesWrapTheRing)
{
    static const char* const kNames[40] = {
        "s0",  "s1",  "s2",  "s3",  "s4",  "s5",  "s6",  "s7",  "s8",  "s9",
        "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19",
        "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29",
        "s30", "s31", "s32", "s33", "s34", "s35", "s36", "s37", "s38", "s39"};
    for (const char* name : kNames)
        uv_stage_message_push(name, nullptr);
    // The oldest eight slots were taken again.
    EXPECT_EQ(uv_stage_message_next, 40u % UV_STAGE_MESSAGE_COUNT);
    for (uint32_t slot = 0; slot < UV_STAGE_MESSAGE_COUNT; slot++) {
        uint32_t expected = slot < 8 ? slot + 32 : slot;
        EXPECT_EQ(uv_stage_messages[slot].text, kNames[expected]) << slot;
        EXPECT_EQ(uv_stage_messages[slot].timer, 0.0f);
    }
    // The text is kept by address, not copied.
    EXPECT_EQ(c_mem_total(), memory_at_start_);
}

TEST_F(UvJob, FailedLoadIsReportedAndTheResultStays)
{
    run(mesh_path_);
    UVJob* current = uv_current_job;
    uv_test_take_pending();
    std::vector<MvSetting> settings(uv_settings_table, uv_settings_table + uv_settings_count);

    // Every load that fails is printed with its path and cause and shown
    // with the file's name and the cause; nothing starts, the result stays
    // and no memory is kept but the texts' first entries in the translation
    // table. Names on screen lose their control bytes and are cut, at a
    // character's start, after 64 bytes.
    ASSERT_EQ(mkfifo(path("pipe.obj").c_str(), 0600), 0);
    t_write_file(path("empty.jyv"), "");
    const char binary[] = "\x7F" "ELF\x02\x01\x01\0\0\x93\xFF\xFEv";
    t_write_file(path("binary.obj"), std::string(binary, sizeof binary - 1));
    t_write_file(path("words.obj"), "this is no mesh\n");
    t_write_file(path("two_vertices.obj"), "v 0 0 0\nv 1 0 0\nf 1 2\n");
    t_write_file(path("bad_vertex.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 inf\nf 1 2 3\n");
    // Points and a setting: it would replace the result with nothing to see.
    TMesh points = t_mesh_two_triangles();
    points.refs.clear();
    ASSERT_TRUE(jyv_write(path("points.jyv"), points, {{"UDIMs", false, 4, 0}}));
    // Longer than the limit this test sets, by a sparse tail: a file too
    // large to read is never read.
    constexpr uint64_t kLimit = 4096;
    t_write_file(path("huge.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    fs::resize_file(path("huge.obj"), kLimit + 1);
    const std::string long_name = "a" + std::string(40 * 2, 'x');
    std::string accented = "a";
    for (int i = 0; i < 40; i++)
        accented += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string file;
        const char* cause;
        std::string shown; // the name on screen
    };
    const Case cases[] = {
        {"missing", path("missing.obj"), "there is no such file", "missing.obj"},
        {"directory", dir_, "it is a directory", fs::path(dir_).filename().string()},
        {"empty", path("empty.jyv"), "it is empty", "empty.jyv"},
        {"binary", path("binary.obj"), "it is neither a Jyv file nor an .obj mesh",
         "binary.obj"},
        {"pipe", path("pipe.obj"), "it is no regular file (a pipe or device)", "pipe.obj"},
        {"device", "/dev/zero", "it is no regular file (a pipe or device)", "zero"},
        {"no mesh", path("words.obj"), "it is neither a Jyv file nor an .obj mesh", "words.obj"},
        {"two vertices", path("two_vertices.obj"), "it is neither a Jyv file nor an .obj mesh",
         "two_vertices.obj"},
        {"bad vertex", path("bad_vertex.obj"), "line 3: a vertex needs three finite numbers",
         "bad_vertex.obj"},
        {"no polygons", path("points.jyv"), "it holds no polygons", "points.jyv"},
        {"too large", path("huge.obj"), "it is too large to read", "huge.obj"},
        {"line break in the name", path("a\nb.obj"), "there is no such file", "a?b.obj"},
        {"long name", path(long_name.c_str()), "there is no such file",
         long_name.substr(0, 64) + "..."},
        {"long name of two-byte letters", path(accented.c_str()), "there is no such file",
         accented.substr(0, 63) + "..."},
        {"no path", "", "there is no such file", ""},
    };
    c_text_load_limit_set(kLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; round++) {
            uv_notice_text = nullptr;
            uv_notice_detail[0] = 0;
            uv_notice_timer = 0.0f;
            uint64_t held = c_mem_total();
            testing::internal::CaptureStdout();
            EXPECT_FALSE(uv_job_start(c.file.c_str()));
            std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(printed, "UV Error: could not load " + c.file + ": " + c.cause + "\n");
            EXPECT_STREQ(uv_notice_text, "Could not load the file");
            EXPECT_EQ(std::string(uv_notice_detail), c.shown + ": " + c.cause);
            EXPECT_GT(uv_notice_timer, 1.0f);
            EXPECT_FALSE(uv_computing);
            EXPECT_EQ(uv_current_job, current);
            if (round == 1) {
                EXPECT_EQ(c_mem_total(), held);
            }
        }
    }
    c_text_load_limit_set(0);
    EXPECT_EQ(memcmp(settings.data(), uv_settings_table, settings.size() * sizeof(MvSetting)), 0);

    // No path at all, or a start refused for want of the live table (or a
    // short one), loads nothing and reports nothing.
    uv_notice_timer = 0.0f;
    uint64_t held = c_mem_total();
    EXPECT_FALSE(uv_job_start(nullptr));
    MvSetting* table = uv_settings_table;
    uv_settings_table = nullptr;
    EXPECT_FALSE(uv_job_start(mesh_path_.c_str()));
    uv_settings_table = table;
    uv_settings_count--;
    EXPECT_FALSE(uv_job_start(mesh_path_.c_str()));
    uv_settings_count++;
    EXPECT_FALSE(uv_computing);
    EXPECT_EQ(uv_notice_timer, 0.0f);
    EXPECT_EQ(c_mem_total(), held);
}

TEST_F(UvJob, JyvSettingsAreClampedAndNeverTurnValidationOn)
{
    // The file's values reach the live table and the job, each within its
    // entry's range; the two debugging switches keep their live values.
    const std::vector<MetaSetting> meta = {
        {"Validate", false, 1, 0},
        {"Extra ordenary point", false, 1, 0},
        {"Texture resolution", false, -1, 0}, // 4294967295 as a u32
        {"UDIMs", false, 0, 0},
        {"Relaxation iterations", false, 7, 0},
        {"Cone Ratio", true, 0, 9.0},
        {"Flatness", true, 0, NAN},
        {"Expand", true, 0, -3.0},
        {"Aspect", true, 0, 2.5},
    };
    ASSERT_TRUE(jyv_write(path("mesh.jyv"), t_mesh_cylinder(12, 3, true), meta));
    run(path("mesh.jyv"));
    ASSERT_NE(uv_current_job, nullptr);
    EXPECT_EQ(live("VALIDATE").boolean, 0);
    EXPECT_EQ(live("EXTRADEBUG").boolean, 0);
    EXPECT_EQ(live("RESOLUTION").integer, 65536u);
    EXPECT_EQ(live("UDIMS").integer, 1u);
    EXPECT_EQ(live("RELAX_ITERATIONS").integer, 7u);
    EXPECT_EQ(live("CONERATIO").real, 1.0);
    EXPECT_EQ(live("FLATT").real, 0.9); // a NaN takes the fallback
    EXPECT_EQ(live("EXPAND").real, 0.0);
    EXPECT_EQ(live("ASPECT").real, 2.5);
    // The job computed with the table as it stood after the load.
    EXPECT_EQ(memcmp(uv_current_job->settings, uv_settings_table,
                     uv_settings_count * sizeof(MvSetting)),
              0);

    // Switched on by the user, a file cannot switch them off either; the
    // run is stopped at once, only the table matters here.
    live("VALIDATE").boolean = 1;
    live("EXTRADEBUG").boolean = 1;
    const std::vector<MetaSetting> off = {{"Validate", false, 0, 0},
                                          {"Extra ordenary point", false, 0, 0}};
    ASSERT_TRUE(jyv_write(path("off.jyv"), t_mesh_grid(2, 2), off));
    mv_abort_hook_set([](void*) -> int32_t { return 1; });
    run(path("off.jyv"));
    EXPECT_EQ(live("VALIDATE").boolean, 1);
    EXPECT_EQ(live("EXTRADEBUG").boolean, 1);
}

TEST_F(UvJob, AbortedRunIsNeverPublished)
{
    // A run the abort hook stops has no arrays: the current job stays, and
    // the dropped one is freed.
    run(mesh_path_);
    UVJob* current = uv_current_job;
    ASSERT_NE(current, nullptr);
    uv_test_take_pending();
    uint64_t held = c_mem_total();

    mv_abort_hook_set([](void*) -> int32_t { return 1; });
    run(mesh_path_);
    EXPECT_EQ(uv_current_job, current);
    EXPECT_NE(uv_current_job->result.uv, nullptr);
    EXPECT_FALSE(uv_test_take_pending().pending);
    EXPECT_TRUE(wait_memory(held)) << "held " << c_mem_total() << ", expected " << held;

    // The same with no job before it: nothing becomes current.
    uv_job_free(uv_current_job);
    uv_current_job = nullptr;
    run(mesh_path_);
    EXPECT_EQ(uv_current_job, nullptr);
    EXPECT_FALSE(uv_test_take_pending().pending);
}

TEST_F(UvJob, SaveFollowsTheLoadedFormatAndNeverFailsQuietly)
{
    run(mesh_path_);
    UVJob* job = uv_current_job;
    ASSERT_NE(job, nullptr);
    uv_test_take_pending();
    uv_notice_text = nullptr;
    uv_notice_timer = 0.0f;

    // A Jyv name for a mesh read as .obj: written as .obj text, one "vt"
    // per corner, with no word of failure.
    ASSERT_TRUE(uv_job_save(job, path("out.jyv").c_str()));
    std::string out = t_read_file(path("out.jyv"));
    uint32_t vertices = 0;
    uint32_t texture_coordinates = 0;
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
        vertices += out.compare(at, 2, "v ") == 0 ? 1 : 0;
        texture_coordinates += out.compare(at, 3, "vt ") == 0 ? 1 : 0;
        if (out.find('\n', at) == std::string::npos)
            break;
    }
    EXPECT_EQ(vertices, job->mesh.vertex_count);
    EXPECT_EQ(texture_coordinates, job->mesh.ref_count);
    EXPECT_EQ(uv_notice_timer, 0.0f);

    // Each failure is printed with its path and cause and shown; an earlier
    // file keeps its bytes and no temporary file is left beside it. The last
    // case breaks the job's final reference, so the writer stops part-way
    // through the face lines.
    t_write_file(path("keep.obj"), "earlier contents\n");
    struct Case {
        const char* name;
        std::string target;
        bool broken;
        const char* cause;
    };
    const Case cases[] = {
        {"missing folder", path("missing/out.obj"), false, "no file can be made in its directory"},
        {"folder", dir_, false, "it is no regular file (a directory, pipe or device)"},
        {"unfinished write", path("keep.obj"), true, "the result does not fit the mesh's file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uv_notice_text = nullptr;
        uv_notice_timer = 0.0f;
        int32_t& last = job->mesh.refs[job->mesh.ref_count - 1];
        if (c.broken)
            last = ~last;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(uv_job_save(job, c.target.c_str()));
        std::string printed = testing::internal::GetCapturedStdout();
        if (c.broken)
            last = ~last;
        EXPECT_EQ(printed, "UV Error: could not save " + c.target + ": " + c.cause + "\n");
        EXPECT_STREQ(uv_notice_text, "Could not save the file");
        EXPECT_GT(uv_notice_timer, 1.0f);
    }
    EXPECT_EQ(t_read_file(path("keep.obj")), "earlier contents\n");
    EXPECT_EQ(t_dir_entries(dir_), (std::vector<std::string>{"keep.obj", "mesh.obj", "out.jyv"}));
}

// Every save logs whose result it wrote. While a newer load computes, the
// current job is still the one before it, another file or the same one
// again: that one is written, and a plain notice names it. The computation
// is held at its start by the job lock, which the test keeps around the
// save.
TEST_F(UvJob, SaveDuringANewerRunSaysWhoseResultItWrote)
{
    const std::string other_path = path("other mesh.obj");
    t_write_file(other_path, t_obj_text(t_mesh_grid(4, 3)));
    struct Case {
        const char* name;
        std::string newer; // the load that computes during the save; empty: none
    };
    const Case cases[] = {{"nothing computing", ""},
                          {"another file computing", other_path},
                          {"the same file again", mesh_path_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(mesh_path_);
        ASSERT_NE(uv_current_job, nullptr);
        uv_test_take_pending();
        const std::string out = path("out.obj");
        uv_notice_text = nullptr;
        uv_notice_detail[0] = 0;
        uv_notice_timer = 0.0f;
        uv_notice_plain = false;
        o_mutex_lock(&uv_job_lock);
        UVJob* saved = uv_current_job;
        const uint32_t vertices = saved->mesh.vertex_count;
        if (!c.newer.empty()) {
            EXPECT_TRUE(uv_job_start(c.newer.c_str()));
        }
        testing::internal::CaptureStdout();
        EXPECT_TRUE(uv_job_save(saved, out.c_str()));
        std::string printed = testing::internal::GetCapturedStdout();
        o_mutex_unlock(&uv_job_lock);
        ASSERT_TRUE(wait_idle());
        uv_test_take_pending();

        EXPECT_EQ(printed,
                  "Morvane2: saved the result of " + mesh_path_ + " as " + out + "\n");
        // The mesh of the earlier load: its vertices, not the other's.
        uint32_t written = 0;
        for (const std::string& line : lines_of(t_read_file(out)))
            written += line.rfind("v ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(written, vertices);
        if (c.newer.empty()) {
            EXPECT_EQ(uv_notice_text, nullptr);
            EXPECT_EQ(uv_notice_timer, 0.0f);
            continue;
        }
        EXPECT_STREQ(uv_notice_text, "Saved the result of the earlier load");
        EXPECT_STREQ(uv_notice_detail, "mesh.obj: the newer load is still being unwrapped");
        EXPECT_TRUE(uv_notice_plain);
        EXPECT_GT(uv_notice_timer, 1.0f);
    }
}

TEST(UvTime, ReadingsAndTheirDifference)
{
    EXPECT_DOUBLE_EQ(uv_time_between(3, 0, 2, 0), 1.0);
    EXPECT_NEAR(uv_time_between(3, 0, 2, 2147483648u), 0.5, 1e-9);
    EXPECT_NEAR(uv_time_between(2, 4294967295u, 2, 0), 1.0, 1e-9);
    EXPECT_NEAR(uv_time_between(10, 0, 12, 0), -2.0, 1e-9);

    // Twenty milliseconds at least, and no more than the same clock saw
    // around the two readings, however long the machine kept the test away.
    uint32_t w0, f0, w1, f1;
    auto before = std::chrono::steady_clock::now();
    uv_time_read(&w0, &f0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uv_time_read(&w1, &f1);
    double around =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    double elapsed = uv_time_between(w1, f1, w0, f0);
    EXPECT_GE(elapsed, 0.019);
    EXPECT_LE(elapsed, around + 1e-6);
}

} // namespace
