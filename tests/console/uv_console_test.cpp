// Runs the built MorvaneConsole with argument vectors (never through a shell)
// in a fresh temporary directory and checks what it prints, its exit code and
// the files it leaves behind.
#include "assetfile/jyv.h"
#include "base/c_base.h"
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"
#include "tests/fixtures/t_sanitizer.h"
#include "tests/uvcheck/uvcheck.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a run left: the exit code (128 + signal when killed) and its stdout.
struct ConsoleRun {
    int code;
    std::string out;
};

// Starts the console in dir with its standard output on out_fd (the caller
// closes it afterwards); answers the child's id, or -1. argv[0] is always
// "MorvaneConsole", so the usage text does not depend on where the build
// put the program. Every signal starts at its default (whatever the test
// runner ignores), except kept_ignored when the caller ignores it.
// extra_environment ("NAME=value") is added to the test's environment.
pid_t spawn_console(const std::string& dir, const std::vector<std::string>& args, int out_fd,
                    const char* program = MORVANE_CONSOLE, int kept_ignored = 0,
                    const char* extra_environment = nullptr)
{
    std::vector<std::string> all = {"MorvaneConsole"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    if (kept_ignored != 0)
        sigdelset(&defaults, kept_ignored);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; e++)
        environment.push_back(*e);
    std::string extra = extra_environment != nullptr ? extra_environment : "";
    if (!extra.empty())
        environment.push_back(extra.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    int spawned =
        posix_spawn(&pid, program, &actions, &attributes, argv.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The exit code of a child, or 128 + the signal that ended it.
int child_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ConsoleRun run_console(const std::string& dir, const std::vector<std::string>& args,
                       const char* program = MORVANE_CONSOLE)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {-1, "pipe failed"};
    pid_t pid = spawn_console(dir, args, pipe_fds[1], program);
    close(pipe_fds[1]);
    ConsoleRun run{-1, ""};
    if (pid < 0) {
        close(pipe_fds[0]);
        run.out = "spawn failed";
        return run;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        run.out.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    run.code = child_status(pid);
    return run;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// The memory report of a run that leaves no site with more than one block.
const char kEmptyReport[] = "Memory repport:\n"
                            "----------------------------------------------\n"
                            "----------------------------------------------\n";

// A unit cube of six quads: 8 vertices, 24 corners, outward winding.
const char kCube[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                     "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                     "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// The same cube with one normal per side, given per corner.
const char kCubeNormals[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                            "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                            "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
                            "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\n"
                            "f 2//4 3//4 7//4 6//4\nf 3//5 4//5 8//5 7//5\nf 4//6 1//6 5//6 8//6\n";

// Every "vt" line of an unwrapped .obj: one per corner, each a finite pair.
void expect_uv_lines(const std::string& obj, size_t corners)
{
    std::vector<std::string> vt = lines_starting(obj, "vt ");
    ASSERT_EQ(vt.size(), corners);
    for (const std::string& line : vt) {
        double u = NAN, v = NAN;
        ASSERT_EQ(sscanf(line.c_str(), "vt %lf %lf", &u, &v), 2) << line;
        EXPECT_TRUE(std::isfinite(u) && std::isfinite(v)) << line;
    }
}

// A Jyv file of one geometry node.
struct JyvMesh {
    std::vector<double> positions;
    std::vector<int32_t> refs;
    const JyvMeta* meta = nullptr;
    uint32_t meta_count = 0;

    bool save(const std::string& path)
    {
        return t_jyv_save(path, positions, refs, meta, meta_count);
    }
};

JyvMesh jyv_cube()
{
    JyvMesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    m.refs = {0, 3, 2, ~1, 4, 5, 6, ~7, 0, 1, 5, ~4, 1, 2, 6, ~5, 2, 3, 7, ~6, 3, 0, 4, ~7};
    return m;
}

class Console : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/morvane_console_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    ConsoleRun run(const std::vector<std::string>& args) const { return run_console(dir_, args); }
    void expect_error_or_valid_file(const char* name, const char* obj, size_t corners);
    std::vector<std::string> entries() const { return t_dir_entries(dir_); }

    std::string dir_;
};

// ---------------------------------------------------------------------------
// Layout quality of real meshes, end to end: every output UV inside the unit
// square, no two islands overlapping and no face running clockwise, judged by
// the UV checker.

TEST_F(Console, SharedMeshesPackInsideTheSquareWithoutOverlap)
{
    std::vector<std::string> meshes = t_shared_meshes();
    if (meshes.empty())
        GTEST_SKIP() << "no meshes in " << MORVANE_SHARED_DIR;
    for (const std::string& mesh : meshes) {
        SCOPED_TRACE(mesh);
        ConsoleRun r = run({mesh, "out.obj", "-SILENT", "TRUE"});
        if (r.code == 1 && r.out.find("doesnt contained valid geometry") != std::string::npos)
            continue; // nothing but degenerate polygons: refused, no file
        ASSERT_EQ(r.code, 0) << r.out;
        UvCheckMesh uv;
        ASSERT_TRUE(uv_check_load_obj(path("out.obj").c_str(), &uv));
        UvCheckOptions options;
        UvCheckReport report = uv_check(uv, options);
        ASSERT_EQ(report.tiles.size(), 1u);
        EXPECT_EQ(report.tiles[0].tile, 0);
        EXPECT_EQ(report.total.corners_outside, 0u);
        EXPECT_EQ(report.total.overlapping_pairs, 0u);
        EXPECT_EQ(report.total.crossing_edges, 0u);
        EXPECT_EQ(report.total.flipped_faces, 0u);
        EXPECT_EQ(report.skipped_faces, 0u);
        printf("%-28s islands %6u  efficiency %.3f  smallest gap %.2f texels\n",
               fs::path(mesh).filename().c_str(), report.islands, report.total.efficiency,
               report.total.min_gap_texels);
        fs::remove(path("out.obj"));
    }
}

// A closed sphere with every shape stage off is opened at its poles and
// flattened by ABF into two discs; EXPAND then pulls each disc's sides
// straight. Keeping every polygon upright is not enough there: a side
// pulled straight can carry the outline across its own far end, folding the
// island over itself. No island may overlap itself, none may be flipped.
TEST_F(Console, ExpandedSoftIslandsDoNotFoldOverThemselves)
{
    const TMesh sphere = t_triangulated(t_mesh_uv_sphere(72, 36));
    std::ostringstream obj;
    obj.precision(17);
    for (uint32_t v = 0; v < sphere.vertex_count(); v++)
        obj << "v " << sphere.pos[3 * v] << ' ' << sphere.pos[3 * v + 1] << ' '
            << sphere.pos[3 * v + 2] << '\n';
    for (const std::vector<uint32_t>& polygon : t_polygons(sphere)) {
        obj << 'f';
        for (uint32_t v : polygon)
            obj << ' ' << v + 1;
        obj << '\n';
    }
    t_write_file(path("in.obj"), obj.str());
    ConsoleRun r = run({"in.obj", "out.obj", "-SILENT", "TRUE", "-PLANES", "FALSE", "-GRIDS",
                        "FALSE", "-STRIP", "FALSE", "-PATCH", "FALSE", "-CONE", "FALSE", "-TUBES",
                        "FALSE", "-SMOOTH", "FALSE"});
    ASSERT_EQ(r.code, 0) << r.out;
    UvCheckMesh uv;
    ASSERT_TRUE(uv_check_load_obj(path("out.obj").c_str(), &uv));
    UvCheckReport report = uv_check(uv, UvCheckOptions{});
    EXPECT_EQ(report.total.self_overlapping_islands, 0u);
    EXPECT_EQ(report.total.overlapping_pairs, 0u);
    EXPECT_EQ(report.total.flipped_faces, 0u);
    EXPECT_EQ(report.skipped_faces, 0u);
}

// ---------------------------------------------------------------------------
// Usage text

TEST_F(Console, UsageTextMatchesGolden)
{
    std::string golden = t_read_file(MORVANE_SOURCE_DIR "/tests/console/usage.txt");
    ASSERT_FALSE(golden.empty());
    // Long keys are printed whole: an option must spell them out in full.
    EXPECT_NE(golden.find("usage: -packing_iterations <VALUE>"), std::string::npos);
    EXPECT_NE(golden.find("usage: -relax_iterations <VALUE>"), std::string::npos);

    // Fewer than three arguments, and -selftest only in exactly its own case.
    const std::vector<std::string> usage_runs[] = {{}, {"-SELFTEST"}, {"input.obj"}};
    for (const std::vector<std::string>& args : usage_runs) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        ConsoleRun r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, golden);
    }
    EXPECT_TRUE(entries().empty());
}

// ---------------------------------------------------------------------------
// Options

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> printed;     // in this order
    std::vector<std::string> not_printed;
};

TEST_F(Console, OptionsTable)
{
    t_write_file(path("cube.obj"), kCube);
    const OptionCase cases[] = {
        {"whole key only",
         {"-REPAIRSMOOTH", "FALSE"},
         {"-Dissabeling Repair Smooth\n"},
         {"-Dissabeling Repair\n"}},
        {"case of the key and of the word is ignored",
         {"-wElD", "fAlSe"},
         {"-Dissabeling Vertex Weld\n"},
         {}},
        {"bool true", {"-validate", "true"}, {"-Enabeling Validate\n"}, {}},
        {"bool as 1", {"-SEPARATE", "1"}, {"-Enabeling Separate hard edges\n"}, {}},
        {"bool as 0", {"-quad", "0"}, {"-Dissabeling Quads\n"}, {}},
        {"largest value of its range", {"-udims", "10"}, {"-Setting UDIMs to 10\n"}, {}},
        {"integer with a sign", {"-udims", "+3"}, {"-Setting UDIMs to 3\n"}, {}},
        {"double", {"-aspect", "0.5"}, {"-setting Aspect to 0.500000\n"}, {}},
        {"double with an exponent", {"-aspect", "2e-1"}, {"-setting Aspect to 0.200000\n"}, {}},
        {"double without a leading digit", {"-flatt", ".5"}, {"-setting Flatness to 0.500000\n"},
         {}},
        {"vec3",
         {"-center", "1", "-2.5", "3e1"},
         {"-setting Seam direction to 1.000000 -2.500000 30.000000\n"},
         {}},
        {"messages in table order",
         {"-udims", "2", "-resolution", "512"},
         {"-Setting Texture resolution to 512\n", "-Setting UDIMs to 2\n"},
         {}},
        {"a repeated option prints each value",
         {"-udims", "2", "-udims", "3"},
         {"-Setting UDIMs to 2\n", "-Setting UDIMs to 3\n"},
         {}},
        {"silent off",
         {"-silent", "false"},
         {"-Dissabeling silent\n", "File cube.obj loaded.\n"},
         {}},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"cube.obj", "out.obj"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ConsoleRun r = run(args);
        EXPECT_EQ(r.code, 0) << r.out;
        size_t at = 0;
        for (const std::string& text : c.printed) {
            size_t found = r.out.find(text, at);
            EXPECT_NE(found, std::string::npos) << "missing " << text << "in\n" << r.out;
            if (found != std::string::npos)
                at = found + text.size();
        }
        for (const std::string& text : c.not_printed)
            EXPECT_EQ(r.out.find(text), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(path("out.obj")));
    }
}

TEST_F(Console, SilentPrintsNothing)
{
    t_write_file(path("cube.obj"), kCube);
    ConsoleRun r = run({"cube.obj", "out.obj", "-SILENT", "TRUE", "-udims", "2", "-weld", "false"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    expect_uv_lines(t_read_file(path("out.obj")), 24);

    // Errors are printed all the same.
    r = run({"missing.obj", "out2.obj", "-silent", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Error: Failed to load missing.obj ... exiting.\n");
}

// ---------------------------------------------------------------------------
// Normal runs

TEST_F(Console, UnwrapsAnObjWithOneUvPerCorner)
{
    const struct {
        const char* name;
        const char* obj;
    } inputs[] = {{"cube", kCube}, {"cube with normals", kCubeNormals}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        t_write_file(path("in.obj"), input.obj);
        t_write_file(path("out.obj"), "an older file\n");
        ConsoleRun r = run({"in.obj", "out.obj"});
        EXPECT_EQ(r.code, 0);
        // Every stage line follows "Starting Computation:" and comes before
        // the time; the run ends with the memory report.
        const std::string head = "File in.obj loaded.\n8 Vertices, 24 references found.\n"
                                 "Starting Computation:\tComputing: ";
        EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
        EXPECT_NE(r.out.find("Computation complete. \nCompute time: "), std::string::npos);
        const std::string tail = "seconds.\nSaving to out.obj\nSaving complete ... exiting.\n" +
                                 std::string(kEmptyReport);
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;

        std::string out = t_read_file(path("out.obj"));
        expect_uv_lines(out, 24);
        std::vector<std::string> faces = lines_starting(out, "f ");
        EXPECT_EQ(faces.size(), 6u);
        // Every corner names its own texture coordinate: "v/t" or "v/t/n".
        for (const std::string& f : faces) {
            long slashes = std::count(f.begin(), f.end(), '/');
            EXPECT_TRUE(slashes == 4 || slashes == 8) << f;
        }
        // The old file was replaced whole, and nothing else was left behind.
        EXPECT_EQ(out.find("an older file"), std::string::npos);
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.obj", "out.obj"}));
    }
}

TEST_F(Console, UnwrapsAJyvIntoAJyv)
{
    JyvMesh cube = jyv_cube();
    ASSERT_TRUE(cube.save(path("cube.jyv")));
    ConsoleRun r = run({"cube.jyv", "out.jyv"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("8 Vertices, 24 references found.\n"), std::string::npos);

    JyvFile* saved = jyv_load(path("out.jyv").c_str());
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->node_count, 1u);
    const JyvGeometry& g = saved->nodes[0].geometry;
    const JyvLayer* uv = nullptr;
    for (uint32_t i = 0; i < g.corner_stack.layer_count; i++)
        if (strcmp(g.corner_stack.layers[i].name, "uv") == 0)
            uv = &g.corner_stack.layers[i];
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->components, 2);
    ASSERT_EQ(uv->type, JyvLayerType::float64);
    ASSERT_EQ(g.edge_corner_count, 24u);
    const double* values = static_cast<const double*>(uv->data);
    for (uint32_t i = 0; i < 48; i++)
        EXPECT_TRUE(std::isfinite(values[i]));
    jyv_file_free(saved);
}

TEST_F(Console, ProjectSampleUnwraps)
{
    const std::string sample = MORVANE_SOURCE_DIR "/samples/bevel_box.obj";
    if (!fs::exists(sample))
        GTEST_SKIP() << "no " << sample;
    fs::create_directory(path("out"));
    ConsoleRun r = run({sample, "out/bevel_box_uv.obj"});
    EXPECT_EQ(r.code, 0) << r.out;
    UVMesh in{};
    ASSERT_TRUE(uv_obj_load(&in, sample.c_str()));
    expect_uv_lines(t_read_file(path("out/bevel_box_uv.obj")), in.ref_count);
    uv_mesh_free(&in);
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Console, SaveFailuresAreReported)
{
    // Outputs that cannot take a file are refused before anything is loaded
    // or computed (no other line is printed, even without -SILENT): a pipe
    // without reader would otherwise block the run once it is done. Both
    // formats alike.
    t_write_file(path("cube.obj"), kCube);
    JyvMesh cube = jyv_cube();
    ASSERT_TRUE(cube.save(path("cube.jyv")));
    fs::create_directory(path("folder"));
    t_write_file(path("plain"), "x");
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    const std::vector<std::string> before = entries();
    // Outputs that could never be written are refused the same way: a name
    // longer than a directory can hold, a directory that takes no files
    // (under /proc or /sys) and a file there.
    const std::string targets[] = {"missing_dir/out.obj", "folder", "plain/out.obj", "pipe",
                                   "/dev/null", "/dev/full", "", std::string(300, 'n') + ".obj",
                                   "/proc/out.obj", "/sys/out.obj", "/proc/version"};
    for (const char* input : {"cube.obj", "cube.jyv"}) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::string(input) + " to " + target);
            ConsoleRun r = run({input, target});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "Error: Failed to save " + target + " ... exiting.\n");
            // No temporary file stays behind and the existing entries are as they were.
            EXPECT_EQ(entries(), before);
            EXPECT_TRUE(fs::is_empty(path("folder")));
            EXPECT_EQ(t_read_file(path("plain")), "x");
        }
    }
}

// A save that fails while it writes (a full disk: here a file size limit
// the console inherits) is reported and ends with 1; the file already at the
// output path stays as it was and no temporary file is left beside it. The
// console ignores SIGXFSZ itself, so that the limit fails the write instead
// of ending the program (with its temporary file left behind). Both formats.
TEST_F(Console, SaveThatFailsWhileWritingIsReported)
{
    t_write_file(path("cube.obj"), kCube);
    JyvMesh cube = jyv_cube();
    ASSERT_TRUE(cube.save(path("cube.jyv")));
    const char* cases[][2] = {{"cube.obj", "out.obj"}, {"cube.jyv", "out.jyv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        t_write_file(path(c[1]), "old");
        const std::vector<std::string> before = entries();
        struct rlimit usual {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
        struct rlimit small = usual;
        small.rlim_cur = 64;
        auto handler = signal(SIGXFSZ, SIG_DFL);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ConsoleRun r = run({c[0], c[1], "-SILENT", "TRUE"});
        setrlimit(RLIMIT_FSIZE, &usual);
        signal(SIGXFSZ, handler);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Error: Failed to save " + std::string(c[1]) + " ... exiting.\n");
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(t_read_file(path(c[1])), "old");
    }
}

// ---------------------------------------------------------------------------
// Option refusals

TEST_F(Console, OptionRefusals)
{
    // A value is taken only when the whole text is one value of the option's
    // type within its range: anything else is a usage error naming the
    // option, its range and the text; nothing is loaded or written. An
    // integer option takes only integer text ("1e3" and "1.5" are refused,
    // not read as 1). Below ASPECT's and SCALETOFIT's ranges the core takes
    // their lowest value, as their meaning has it: no error there. An
    // unknown option names the nearest known one; an option without its
    // value is refused, as a last argument too.
    t_write_file(path("cube.obj"), kCube);
    struct Case {
        std::vector<std::string> options;
        const char* error; // null: the run goes on
    };
    const Case cases[] = {
        {{"-RESOLUTION", "0"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"0\""},
        {{"-resolution", "65537"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"65537\""},
        {{"-resolution", "4294967296"},
         "-RESOLUTION takes a whole number from 1 to 65536, not \"4294967296\""},
        {{"-RESOLUTION", "-1"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"-1\""},
        {{"-RESOLUTION", "abc"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"abc\""},
        {{"-RESOLUTION", "1e3"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"1e3\""},
        {{"-RESOLUTION", "1.5"}, "-RESOLUTION takes a whole number from 1 to 65536, not \"1.5\""},
        {{"-RESOLUTION", " 12"}, "-RESOLUTION takes a whole number from 1 to 65536, not \" 12\""},
        {{"-RESOLUTION", "0x400"},
         "-RESOLUTION takes a whole number from 1 to 65536, not \"0x400\""},
        {{"-resolution", "2"}, nullptr},
        {{"-resolution", "65536"}, nullptr},
        {{"-UDIMS", ""}, "-UDIMS takes a whole number from 1 to 10, not \"\""},
        {{"-UDIMS", "0"}, "-UDIMS takes a whole number from 1 to 10, not \"0\""},
        {{"-udims", "11"}, "-UDIMS takes a whole number from 1 to 10, not \"11\""},
        {{"-udims", "3x"}, "-UDIMS takes a whole number from 1 to 10, not \"3x\""},
        {{"-udims", "99999999999999999999999"},
         "-UDIMS takes a whole number from 1 to 10, not \"99999999999999999999999\""},
        {{"-DENSITY", "0"}, "-DENSITY takes a whole number from 1 to 2147483647, not \"0\""},
        {{"-DENSITY", "12abc"}, "-DENSITY takes a whole number from 1 to 2147483647, not \"12abc\""},
        {{"-worldscale", "true", "-density", "0"},
         "-DENSITY takes a whole number from 1 to 2147483647, not \"0\""},
        {{"-density", "2147483648"},
         "-DENSITY takes a whole number from 1 to 2147483647, not \"2147483648\""},
        {{"-worldscale", "true", "-density", "2147483647"}, nullptr},
        {{"-RASTERIZATION", "1"}, "-RASTERIZATION takes a whole number from 2 to 4096, not \"1\""},
        {{"-PACKING_ITERATIONS", "101"},
         "-PACKING_ITERATIONS takes a whole number from 0 to 100, not \"101\""},
        {{"-RELAX_ITERATIONS", "10001"},
         "-RELAX_ITERATIONS takes a whole number from 0 to 10000, not \"10001\""},
        {{"-FLATT", "-0.5"}, "-FLATT takes a number from 0 to 1, not \"-0.5\""},
        {{"-flatt", "1.5"}, "-FLATT takes a number from 0 to 1, not \"1.5\""},
        {{"-FLATT", "nan"}, "-FLATT takes a number from 0 to 1, not \"nan\""},
        {{"-flatt", "0"}, nullptr},
        {{"-CONERATIO", "2"}, "-CONERATIO takes a number from 0 to 1, not \"2\""},
        {{"-MERGELIMIT", "-1"}, "-MERGELIMIT takes a number from 0 to 360, not \"-1\""},
        {{"-EXPAND", "11"}, "-EXPAND takes a number from 0 to 10, not \"11\""},
        {{"-ASPECT", "300"},
         "-ASPECT takes a number up to 256 (a smaller one counts as 0.00390625), not \"300\""},
        {{"-ASPECT", "inf"},
         "-ASPECT takes a number up to 256 (a smaller one counts as 0.00390625), not \"inf\""},
        {{"-aspect", "1e999"},
         "-ASPECT takes a number up to 256 (a smaller one counts as 0.00390625), not \"1e999\""},
        {{"-aspect", "0x2"},
         "-ASPECT takes a number up to 256 (a smaller one counts as 0.00390625), not \"0x2\""},
        {{"-aspect", "wide"},
         "-ASPECT takes a number up to 256 (a smaller one counts as 0.00390625), not \"wide\""},
        {{"-aspect", "0"}, nullptr},
        {{"-aspect", "-2"}, nullptr},
        {{"-SCALETOFIT", "1e6"},
         "-SCALETOFIT takes a number up to 10 (a smaller one counts as 0), not \"1e6\""},
        {{"-scaletofit", "-1"}, nullptr},
        {{"-SEPARATE", "yes"}, "-SEPARATE takes TRUE or FALSE (or 1 or 0), not \"yes\""},
        {{"-weld", "t"}, "-WELD takes TRUE or FALSE (or 1 or 0), not \"t\""},
        {{"-weld", "2"}, "-WELD takes TRUE or FALSE (or 1 or 0), not \"2\""},
        {{"-silent", "maybe"}, "-SILENT takes TRUE or FALSE (or 1 or 0), not \"maybe\""},
        {{"-center", "1", "1e999", "3"}, "-CENTER takes a finite number, not \"1e999\""},
        {{"-center", "1", "two", "3"}, "-CENTER takes a finite number, not \"two\""},
        {{"-NOSUCH", "1"}, "-NOSUCH is no option; did you mean -PATCH?"},
        {{"-RESOLUTIONX", "2048"}, "-RESOLUTIONX is no option; did you mean -RESOLUTION?"},
        {{"-Resolution2", "5"}, "-Resolution2 is no option; did you mean -RESOLUTION?"},
        {{"-sillent", "TRUE"}, "-sillent is no option; did you mean -SILENT?"},
        {{"-udims", "2", "stray"}, "stray is no option; did you mean -STRIP?"},
        {{"-RESOLUTION"}, "-RESOLUTION needs a value: a whole number from 1 to 65536"},
        {{"-udims", "2", "-weld"}, "-WELD needs a value: TRUE or FALSE (or 1 or 0)"},
        {{"-CENTER", "1", "2"}, "-CENTER needs three values, each a finite number"},
        // The first refusal in argument order decides.
        {{"-udims", "0", "-resolution", "0"}, "-UDIMS takes a whole number from 1 to 10, not \"0\""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& o : c.options)
            name += "[" + o + "] ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"cube.obj", "out.obj", "-SILENT", "TRUE"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ConsoleRun r = run(args);
        if (c.error == nullptr) {
            EXPECT_EQ(r.code, 0) << r.out;
            expect_uv_lines(t_read_file(path("out.obj")), 24);
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "Error: " + std::string(c.error) + " ... exiting.\n");
            EXPECT_FALSE(fs::exists(path("out.obj")));
        }
        fs::remove(path("out.obj"));
    }
}

// A Jyv file cut short after each of a few lengths.
std::vector<std::string> truncated_jyv(const std::string& scratch)
{
    JyvMesh cube = jyv_cube();
    if (!cube.save(scratch))
        return {};
    std::string whole = t_read_file(scratch);
    fs::remove(scratch);
    std::vector<std::string> prefixes;
    for (size_t length : {size_t(3), size_t(12), whole.size() / 2, whole.size() - 1})
        prefixes.push_back(whole.substr(0, length));
    return prefixes;
}

TEST_F(Console, InputsThatDoNotLoad)
{
    struct Bad {
        std::string name;
        std::string data;
    };
    std::vector<Bad> bad = {
        {"empty.obj", ""},
        {"binary.obj", std::string("\0\xff\x13\x7f\nv\x01\n\0f", 10)},
        {"two_vertices.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n"},
        {"no_faces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"},
        {"index_past_end.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"},
        {"index_zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"},
        {"relative_before_start.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n"},
        {"huge_index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n"},
    };
    std::vector<std::string> prefixes = truncated_jyv(path("scratch.jyv"));
    ASSERT_FALSE(prefixes.empty());
    for (size_t i = 0; i < prefixes.size(); i++)
        bad.push_back({"truncated" + std::to_string(i) + ".jyv", prefixes[i]});
    for (const Bad& b : bad)
        t_write_file(path(b.name), b.data);
    fs::create_directory(path("folder.obj"));
    ASSERT_EQ(mkfifo(path("pipe.obj").c_str(), 0600), 0);
    std::vector<std::string> names = {"missing.obj", "folder.obj", "pipe.obj", ""};
    for (const Bad& b : bad)
        names.push_back(b.name);

    const std::vector<std::string> before = entries();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ConsoleRun r = run({name, "out.obj"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Error: Failed to load " + name + " ... exiting.\n");
        EXPECT_EQ(entries(), before);
    }
}

// An input larger than the console's address-space limit (set by prlimit,
// so a sparse file of some hundred MB stands for a huge one) is refused
// before any work with a message naming it, and the console ends with 1;
// nothing is written. A smaller input still unwraps under that limit. The
// sanitizers reserve terabytes of address space and cannot run under such a
// limit.
TEST_F(Console, AnInputTooLargeToReadIsRefused)
{
    if (t_address_sanitizer)
        GTEST_SKIP() << "an address-space limit breaks the address sanitizer";
    const char* prlimit = "/usr/bin/prlimit";
    if (access(prlimit, X_OK) != 0)
        GTEST_SKIP() << "no " << prlimit;
    constexpr uint64_t kLimit = uint64_t(768) << 20;
    t_write_file(path("cube.obj"), kCube);
    t_write_file(path("huge.obj"), kCube);
    fs::resize_file(path("huge.obj"), kLimit + 1);
    ASSERT_TRUE(jyv_cube().save(path("huge.jyv")));
    fs::resize_file(path("huge.jyv"), kLimit + 1);
    const std::string limit = "--as=" + std::to_string(kLimit);
    const std::vector<std::string> before = entries();
    for (const char* name : {"huge.obj", "huge.jyv"}) {
        SCOPED_TRACE(name);
        ConsoleRun r = run_console(dir_, {limit, MORVANE_CONSOLE, name, "out.obj"}, prlimit);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Error: " + std::string(name) + " is too large to read ... exiting.\n");
        EXPECT_EQ(entries(), before);
    }
    ConsoleRun r = run_console(dir_, {limit, MORVANE_CONSOLE, "cube.obj", "out.obj"}, prlimit);
    EXPECT_EQ(r.code, 0) << r.out;
    expect_uv_lines(t_read_file(path("out.obj")), 24);
}

// A file that loads but gives nothing to unwrap: the message names the
// cause, for Jyv files as for .obj (no word of .obj files being the only
// ones supported).
TEST_F(Console, NothingToUnwrapNamesTheCause)
{
    JyvFile nothing{JYV_VERSION, 0, nullptr};
    ASSERT_TRUE(jyv_save(path("nothing.jyv").c_str(), &nothing));
    JyvMesh points;
    points.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ASSERT_TRUE(points.save(path("points.jyv")));
    JyvMesh one_point;
    one_point.positions = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    one_point.refs = {0, 1, ~2};
    ASSERT_TRUE(one_point.save(path("one_point.jyv")));
    t_write_file(path("one_point.obj"), "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n");

    const char* cases[][2] = {{"nothing.jyv", "it holds no polygons"},
                              {"points.jyv", "it holds no polygons"},
                              {"one_point.jyv", "every polygon has no area"},
                              {"one_point.obj", "every polygon has no area"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ConsoleRun r = run({c[0], "out", "-SILENT", "TRUE"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Error: File " + std::string(c[0]) +
                             " doesnt contained valid geometry: " + c[1] + " ... exiting.\n");
        EXPECT_FALSE(fs::exists(path("out")));
    }
}

// Polygons the core cannot flatten: either the geometry error and no file, or
// a complete output with a finite UV per corner. Never a crash.
void Console::expect_error_or_valid_file(const char* name, const char* obj, size_t corners)
{
    t_write_file(path(name), obj);
    ConsoleRun r = run({name, "out.obj", "-SILENT", "TRUE"});
    if (r.code == 1) {
        EXPECT_EQ(r.out, "Error: File " + std::string(name) +
                             " doesnt contained valid geometry: every polygon has no area "
                             "... exiting.\n");
        EXPECT_FALSE(fs::exists(path("out.obj")));
    } else {
        EXPECT_EQ(r.code, 0) << r.out;
        expect_uv_lines(t_read_file(path("out.obj")), corners);
    }
    fs::remove(path("out.obj"));
}

TEST_F(Console, InvalidPolygonsGiveAnErrorOrAValidFile)
{
    const struct {
        const char* name;
        const char* obj;
        size_t corners;
    } cases[] = {
        {"collinear.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", 3},
        {"one_point.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n", 3},
        {"repeated_vertex.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 2\nf 2 2 2 3\n", 7},
        {"all_at_origin.obj", "v 0 0 0\nv 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3 4\nf 4 3 2 1\n", 8},
        {"bowtie.obj", "v 0 0 0\nv 1 1 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 4\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error_or_valid_file(c.name, c.obj, c.corners);
    }

    JyvMesh not_a_number = jyv_cube();
    for (size_t i = 0; i < not_a_number.positions.size(); i += 2)
        not_a_number.positions[i] = NAN;
    ASSERT_TRUE(not_a_number.save(path("nan.jyv")));
    ConsoleRun r = run({"nan.jyv", "out.jyv", "-SILENT", "TRUE"});
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << "\n" << r.out;
    EXPECT_EQ(fs::exists(path("out.jyv")), r.code == 0);
}

TEST_F(Console, MalformedInputLines)
{
    // Lines that would make a wrong file look like a good one: a vertex line
    // without three finite numbers is a load error naming the line; a byte
    // order mark in front is no part of the first line; a polygon that
    // repeats the vertex before it loses the repeat, one that comes back to
    // a vertex later is counted as not unwrapped. Every file saved has one
    // UV per corner, inside the unit square.
    const char kSquare[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    struct Case {
        const char* name;
        std::string obj;
        const char* error;    // the whole output of a refused run
        size_t corners;       // of a saved file
        const char* warning;  // printed by a saved run, when not null
    };
    const std::string cycling = std::string(kSquare) + "f 1 2 3 4 1 2 3 4 1 2 3 4\n" +
                                "v 0 0 1\nf 1 2 5\n";
    const Case cases[] = {
        {"word.obj", "v 0 0 0\nv nan 1 0\nv 0 1 0\nf 1 2 3\n",
         "Error: word.obj line 2: a vertex needs three finite numbers ... exiting.\n", 0, nullptr},
        {"infinite.obj", "# big\nv 0 0 0\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n",
         "Error: infinite.obj line 3: a vertex needs three finite numbers ... exiting.\n", 0,
         nullptr},
        {"short.obj", "v 0 0 0\nv 1 0 0\nv 0 1\nf 1 2 3\n",
         "Error: short.obj line 3: a vertex needs three finite numbers ... exiting.\n", 0,
         nullptr},
        {"glued.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0z\nf 1 2 3\n",
         "Error: glued.obj line 3: a vertex needs three finite numbers ... exiting.\n", 0,
         nullptr},
        {"bom.obj", "\xEF\xBB\xBF" + std::string(kSquare) + "f 1 2 3 4\n", nullptr, 4, nullptr},
        {"repeat.obj", std::string(kSquare) + "f 1 2 2 3\nf 1 3 4 4 1\n", nullptr, 9, nullptr},
        {"comes_back.obj", cycling, nullptr, 15,
         "Warning: 1 polygons could not be unwrapped (no area, or a vertex they come back to) "
         "and take the UVs of their neighbours.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_write_file(path(c.name), c.obj);
        ConsoleRun r = run({c.name, "out.obj"});
        if (c.error != nullptr) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, c.error);
            EXPECT_FALSE(fs::exists(path("out.obj")));
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("Warning") != std::string::npos, c.warning != nullptr) << r.out;
        if (c.warning != nullptr) {
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
        }
        std::string out = t_read_file(path("out.obj"));
        expect_uv_lines(out, c.corners);
        for (const std::string& line : lines_starting(out, "vt ")) {
            double u = -1, v = -1;
            ASSERT_EQ(sscanf(line.c_str(), "vt %lf %lf", &u, &v), 2);
            EXPECT_TRUE(u >= 0 && u <= 1 && v >= 0 && v <= 1) << line;
        }
        UvCheckMesh uv;
        ASSERT_TRUE(uv_check_load_obj(path("out.obj").c_str(), &uv));
        UvCheckReport report = uv_check(uv, UvCheckOptions{});
        EXPECT_EQ(report.skipped_faces, 0u);
        EXPECT_EQ(report.total.flipped_faces, 0u);
        fs::remove(path("out.obj"));
    }
    // The byte order mark stays out of the saved file, and the square's
    // vertices keep their numbers.
    ConsoleRun r = run({"bom.obj", "out.obj", "-SILENT", "TRUE"});
    ASSERT_EQ(r.code, 0);
    std::string out = t_read_file(path("out.obj"));
    EXPECT_EQ(out.find("\xEF\xBB\xBF"), std::string::npos);
    EXPECT_EQ(lines_starting(out, "f "), std::vector<std::string>{"f  1/1 2/2 3/3 4/4"});
}

// ---------------------------------------------------------------------------
// Layouts that no file may hold silently

// One vertex of a small sphere moved 10^11 away: the layout scales the rest
// down until most triangles have no area left in UV. The file is written,
// with a warning that counts them; -SILENT keeps it quiet. Both formats.
TEST_F(Console, CrushedTrianglesAreReported)
{
    TMesh far = t_mesh_uv_sphere(12, 8);
    far.pos[3 * 5] = 1e11;
    far.pos[3 * 5 + 1] = 0;
    far.pos[3 * 5 + 2] = 0;
    t_write_file(path("far.obj"), t_obj_text(far));
    ASSERT_TRUE(t_jyv_save(path("far.jyv"), far.pos, far.refs));
    const TMesh plain = t_mesh_uv_sphere(12, 8);
    t_write_file(path("plain.obj"), t_obj_text(plain));
    for (const char* input : {"far.obj", "far.jyv"}) {
        SCOPED_TRACE(input);
        std::string output = std::string("out") + strrchr(input, '.');
        ConsoleRun r = run({input, output});
        EXPECT_EQ(r.code, 0) << r.out;
        std::vector<std::string> warning = lines_starting(r.out, "Warning: ");
        ASSERT_EQ(warning.size(), 1u) << r.out;
        unsigned crushed = 0, triangles = 0;
        ASSERT_EQ(sscanf(warning[0].c_str(), "Warning: %u of %u triangles are crushed to nothing in UV",
                         &crushed, &triangles),
                  2)
            << warning[0];
        EXPECT_EQ(triangles, 12u * 2 + 12u * 6 * 2);
        EXPECT_GT(crushed, triangles / 2);
        EXPECT_NE(warning[0].find("the model's proportions leave them no texels"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(path(output)));
        r = run({input, output, "-SILENT", "TRUE"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
    }
    // The same sphere in proportion: no word.
    ConsoleRun r = run({"plain.obj", "out.obj"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(lines_starting(r.out, "Warning: ").size(), 0u) << r.out;
}

// A layout with a polygon turned over is refused as one outside its tile
// is: no file, exit 1. The teapot flattened without ABF and expanded to 3
// turns one triangle over (so does the bunny with -EXPAND 10 -SCALETOFIT
// 10). With MIRROR a mirrored part runs clockwise by design (the gazebo has
// such parts), and is no error.
TEST_F(Console, FlippedPolygonsAreRefused)
{
    const std::string teapot = MORVANE_SHARED_DIR "/meshes/teapot.obj";
    const std::string gazebo = MORVANE_SHARED_DIR "/meshes/gazebo.obj";
    if (!fs::exists(teapot) || !fs::exists(gazebo))
        GTEST_SKIP() << "no shared meshes in " << MORVANE_SHARED_DIR;
    t_write_file(path("out.obj"), "earlier output\n");
    ConsoleRun r = run({teapot, "out.obj", "-SILENT", "TRUE", "-ABF", "FALSE", "-EXPAND", "3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Error: 1 polygons of " + teapot +
                         " are flipped in UV (their corners run clockwise) ... exiting.\n");
    EXPECT_EQ(t_read_file(path("out.obj")), "earlier output\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.obj"});

    r = run({gazebo, "out.obj", "-SILENT", "TRUE", "-MIRROR", "TRUE"});
    EXPECT_EQ(r.code, 0) << r.out;
    UvCheckMesh uv;
    ASSERT_TRUE(uv_check_load_obj(path("out.obj").c_str(), &uv));
    EXPECT_GT(uv_check(uv, UvCheckOptions{}).total.flipped_faces, 0u);
}

// ---------------------------------------------------------------------------
// The VALIDATE dump

// With -VALIDATE TRUE the dump debug_file.jyv is written in one step like
// the output, but never through what stands under its name: a symbolic link
// (to a file, or to nothing yet), a FIFO, a directory. Each is refused with
// a message and left as it was; the run goes on and saves its result. An
// earlier dump is replaced, with no temporary file left.
TEST_F(Console, ValidateDumpGoesOnlyWhereItShould)
{
    t_write_file(path("cube.obj"), kCube);
    t_write_file(path("precious"), "keep me\n");
    struct Case {
        const char* name;
        void (*make)(const std::string& dump);
        const char* refusal; // null: the dump is written
    };
    const Case cases[] = {
        {"link to a file",
         [](const std::string& dump) { ASSERT_EQ(symlink("precious", dump.c_str()), 0); },
         "it is a symbolic link"},
        {"link to nothing",
         [](const std::string& dump) { ASSERT_EQ(symlink("planted", dump.c_str()), 0); },
         "it is a symbolic link"},
        {"fifo", [](const std::string& dump) { ASSERT_EQ(mkfifo(dump.c_str(), 0600), 0); },
         "it is no regular file (a directory, pipe or device)"},
        {"directory", [](const std::string& dump) { ASSERT_TRUE(fs::create_directory(dump)); },
         "it is no regular file (a directory, pipe or device)"},
        {"earlier dump", [](const std::string& dump) { t_write_file(dump, "old dump"); },
         nullptr},
    };
    const std::string dump = path("debug_file.jyv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dump);
        c.make(dump);
        const std::vector<std::string> before = entries();
        ConsoleRun r = run({"cube.obj", "out.obj", "-SILENT", "TRUE", "-VALIDATE", "TRUE"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(fs::exists(path("out.obj")));
        fs::remove(path("out.obj"));
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(t_read_file(path("precious")), "keep me\n");
        EXPECT_FALSE(fs::exists(path("planted")));
        const std::string message =
            std::string("Validate: debug_file.jyv not written: ") + (c.refusal ? c.refusal : "");
        EXPECT_EQ(r.out.find(message) != std::string::npos, c.refusal != nullptr) << r.out;
        if (c.refusal == nullptr) {
            JyvFile* file = jyv_load(dump.c_str());
            EXPECT_NE(file, nullptr);
            if (file != nullptr)
                jyv_file_free(file);
        }
    }
}

// The bytes of a Jyv file with one more node behind the given file's nodes.
std::string jyv_with_node(std::string file, const std::string& node)
{
    uint32_t count = 0;
    memcpy(&count, file.data() + 8, 4);
    count++;
    memcpy(file.data() + 8, &count, 4);
    return file + node;
}

std::string le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A geometry node without vertices or corners whose face stack holds count
// layers of no data: 3 bytes each in the file.
std::string jyv_empty_layers(uint32_t count)
{
    std::string node = std::string(1, '\1') + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) +
                       le32(0) + le32(0) + le32(count);
    return node + std::string(3 * uint64_t(count), '\0');
}

// A meta node of count entries, each an empty int64 list (6 bytes), or each
// a nested list holding one (12 bytes).
std::string jyv_empty_meta(uint32_t count, bool nested)
{
    const std::string empty = std::string(2, '\0') + le32(0);
    const std::string outer = std::string(1, '\0') + std::string(1, '\5') + le32(1);
    std::string node = std::string(1, '\0') + le32(count);
    node.reserve(node.size() + count * (nested ? 12u : 6u));
    for (uint32_t i = 0; i < count; i++)
        node += nested ? outer + empty : empty;
    return node;
}

// What another reader finds in a saved .obj: every corner names a vertex and
// a UV the file holds, and this program's reader drops no face line.
void expect_indices_held(const std::string& saved)
{
    UvCheckMesh uv;
    ASSERT_TRUE(uv_check_load_obj(saved.c_str(), &uv));
    for (size_t k = 0; k < uv.corner_vertex.size(); k++) {
        EXPECT_LT(uv.corner_vertex[k], uv.positions.size() / 3) << "corner " << k;
        EXPECT_LT(uv.corner_uv[k], uv.uvs.size() / 2) << "corner " << k;
    }
    UVMesh again{};
    ASSERT_TRUE(uv_obj_load(&again, saved.c_str()));
    EXPECT_EQ(again.dropped_faces, 0u);
    uv_mesh_free(&again);
}

// The same hostile inputs in both formats, where a case has a form in each:
// a refused file names its cause (the .obj line, the Jyv vertex or corner)
// and leaves no output; a saved file warns about what it left out and holds
// only indices that name what the output has.
TEST_F(Console, ReadersAreEquallyStrict)
{
    struct Form {
        std::string data; // empty: the case has no form in this format
        int code;
        std::string message; // the whole output of a refused run; a line a saved run prints
        uint32_t faces = 0;  // of a saved .obj: the face lines another reader finds
    };
    struct Case {
        const char* name;
        Form obj;
        Form jyv;
    };
    // The cube in Jyv, changed, as the bytes of a file.
    auto jyv = [&](void (*change)(JyvMesh*)) {
        JyvMesh m = jyv_cube();
        change(&m);
        EXPECT_TRUE(m.save(path("scratch.jyv")));
        std::string bytes = t_read_file(path("scratch.jyv"));
        fs::remove(path("scratch.jyv"));
        return bytes;
    };
    const std::string cube = kCube;
    const std::string cube_jyv = jyv([](JyvMesh*) {});
    auto replace_line = [](const std::string& obj, size_t line, const std::string& text) {
        std::istringstream in(obj);
        std::string out;
        size_t n = 0;
        for (std::string l; std::getline(in, l);)
            out += (++n == line ? text : l) + "\n";
        return out;
    };
    const std::string left_out = "Warning: 1 polygons name a vertex the file does not have and are "
                                 "left out; the saved file keeps them as comments.";
    std::string indented = cube;
    for (auto [line, text] : {std::pair<size_t, const char*>{2, " v 1 0 0"}, {3, "\tv 1 1 0"},
                              {4, " \t v 0 1 0"}, {10, "  f 5 6 7 8"}})
        indented = replace_line(indented, line, text);
    const std::string oversized = "Error: in.jyv holds more layers, meta entries or nodes than a "
                                  "file of its size can use ... exiting.";
    const Case cases[] = {
        {"the cube", {cube, 0, "", 6}, {cube_jyv, 0, ""}},
        {"a position that is no number",
         {replace_line(cube, 2, "v nan 0 0"), 1,
          "Error: in.obj line 2: a vertex needs three finite numbers ... exiting."},
         {jyv([](JyvMesh* m) { m->positions[3] = NAN; }), 1,
          "Error: in.jyv vertex 1: a position needs three finite numbers ... exiting."}},
        {"an infinite position",
         {replace_line(cube, 3, "v 1 1e999 0"), 1,
          "Error: in.obj line 3: a vertex needs three finite numbers ... exiting."},
         {jyv([](JyvMesh* m) { m->positions[7] = INFINITY; }), 1,
          "Error: in.jyv vertex 2: a position needs three finite numbers ... exiting."}},
        {"an infinite position no polygon uses",
         {replace_line(cube, 8, "v 0 1 1\nv 0 0 -1e400"), 1,
          "Error: in.obj line 9: a vertex needs three finite numbers ... exiting."},
         {jyv([](JyvMesh* m) { m->positions.insert(m->positions.end(), {0, 0, -INFINITY}); }), 1,
          "Error: in.jyv vertex 8: a position needs three finite numbers ... exiting."}},
        {"an index past the vertices",
         {cube + "f 1 2 9\n", 0, left_out, 6},
         {jyv([](JyvMesh* m) { m->refs.insert(m->refs.end(), {0, 8, ~1}); }), 1,
          "Error: in.jyv corner 25: a reference names no vertex of its node ... exiting."}},
        {"an end mark past the vertices",
         {cube + "f 1 2 3 4 5 6 7 8 9\n", 0, left_out, 6},
         {jyv([](JyvMesh* m) { m->refs.back() = ~8; }), 1,
          "Error: in.jyv corner 23: a reference names no vertex of its node ... exiting."}},
        {"index 0", {cube + "f 0 1 2\n", 0, left_out, 6}, {}},
        {"a relative index before the first vertex", {cube + "f -9 -1 -2\n", 0, left_out, 6}, {}},
        {"leading blanks and tabs",
         {indented, 0, "", 6},
         {}},
        {"millions of empty layers", {},
         {jyv_with_node(cube_jyv, jyv_empty_layers(3000000)), 1, oversized}},
        {"millions of empty meta entries", {},
         {jyv_with_node(cube_jyv, jyv_empty_meta(1500000, false)), 1, oversized}},
        {"nested meta entries", {},
         {jyv_with_node(cube_jyv, jyv_empty_meta(750000, true)), 1, oversized}},
    };
    for (const Case& c : cases) {
        for (bool is_jyv : {false, true}) {
            const Form& form = is_jyv ? c.jyv : c.obj;
            if (form.data.empty())
                continue;
            const std::string input = is_jyv ? "in.jyv" : "in.obj";
            const std::string output = is_jyv ? "out.jyv" : "out.obj";
            SCOPED_TRACE(std::string(c.name) + ", " + input);
            t_write_file(path(input), form.data);
            ConsoleRun r = run({input, output});
            ASSERT_EQ(r.code, form.code) << r.out;
            if (form.code != 0) {
                EXPECT_EQ(r.out, form.message + "\n");
                EXPECT_FALSE(fs::exists(path(output)));
                continue;
            }
            EXPECT_EQ(r.out.find("Warning"), form.message.empty() ? std::string::npos
                                                                  : r.out.find(form.message))
                << r.out;
            if (is_jyv) {
                UVMesh saved{};
                EXPECT_TRUE(uv_jyv_load(&saved, path(output).c_str(), nullptr, 0));
                uv_mesh_free(&saved);
            } else {
                expect_indices_held(path(output));
                UvCheckMesh uv;
                ASSERT_TRUE(uv_check_load_obj(path(output).c_str(), &uv));
                EXPECT_EQ(uv.face_start.size() - 1, form.faces);
                EXPECT_EQ(uv_check(uv, UvCheckOptions{}).skipped_faces, 0u);
            }
            fs::remove(path(output));
        }
    }
}

// Settings a Jyv file carries never turn on VALIDATE or EXTRADEBUG: the dump
// itself holds "Validate" = 1, and opening it must not write another file.
// Given as an option, VALIDATE still dumps, with EXTRADEBUG as the user left
// it (off).
TEST_F(Console, JyvSettingsNeverTurnOnTheDebuggingSwitches)
{
    JyvMesh cube = jyv_cube();
    int64_t on = 1;
    JyvMeta meta[2] = {};
    strcpy(meta[0].name, "Validate");
    strcpy(meta[1].name, "Extra ordenary point");
    for (JyvMeta& m : meta) {
        m.type = JyvMetaType::int64;
        m.array_length = 1;
        m.value = &on;
    }
    cube.meta = meta;
    cube.meta_count = 2;
    ASSERT_TRUE(cube.save(path("cube.jyv")));
    ConsoleRun r = run({"cube.jyv", "out.jyv", "-SILENT", "TRUE"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"cube.jyv", "out.jyv"}));

    r = run({"cube.jyv", "out.jyv", "-SILENT", "TRUE", "-VALIDATE", "TRUE"});
    EXPECT_EQ(r.code, 0) << r.out;
    JyvFile* dump = jyv_load(path("debug_file.jyv").c_str());
    ASSERT_NE(dump, nullptr);
    const JyvNode& node = dump->nodes[0];
    uint32_t length = 0;
    for (const char* name : {"Validate", "Extra ordenary point"}) {
        const int64_t* value = static_cast<const int64_t*>(
            jyv_meta_find(node.meta, node.meta_count, name, JyvMetaType::int64, &length));
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(*value, c_text_equal(name, "Validate") ? 1 : 0) << name;
    }
    jyv_file_free(dump);
}

// Coordinates near the largest double: their range is wider than any double,
// yet every UV written must be a number.
TEST_F(Console, CoordinatesNearTheDoubleLimitGiveFiniteUvs)
{
    expect_error_or_valid_file(
        "huge.obj", "v 1e308 1e308 0\nv -1e308 1e308 0\nv 0 -1e308 1e308\nf 1 2 3\n", 3);
}

// ---------------------------------------------------------------------------
// A closed standard output and signals

TEST_F(Console, ClosedStandardOutputChangesNothing)
{
    // Whoever reads the output may go away (| head -1): the messages are
    // lost, the file is saved and the exit code is that of the work, also
    // with -SILENT TRUE, where nothing is written.
    t_write_file(path("cube.obj"), kCube);
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "talking");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]); // nobody reads
        std::vector<std::string> args = {"cube.obj", "out.obj"};
        if (silent)
            args.insert(args.end(), {"-SILENT", "TRUE"});
        pid_t pid = spawn_console(dir_, args, fds[1]);
        close(fds[1]);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(child_status(pid), 0);
        expect_uv_lines(t_read_file(path("out.obj")), 24);
        fs::remove(path("out.obj"));
    }
    // A failing run keeps its failure.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    pid_t pid = spawn_console(dir_, {"missing.obj", "out.obj"}, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(child_status(pid), 1);
}

// A run of MorvaneConsolePausing held in the middle of its save: its
// temporary file is complete beside the target, which it has not touched.
struct HeldSave {
    pid_t pid = -1;
    int resume = -1; // a byte written here, or its closing, lets the save go on
};

// Starts the pausing console in dir and waits until its save is held (or
// it ended before; then pid is -1). Nothing here waits on a clock.
HeldSave save_held(const std::string& dir, const std::vector<std::string>& args,
                   int kept_ignored = 0)
{
    // The console's ends are inherited; the test's own ends are not, so
    // the report pipe ends when the console does.
    int report[2];
    int resume[2];
    if (pipe(report) != 0)
        return {};
    if (pipe(resume) != 0) {
        close(report[0]);
        close(report[1]);
        return {};
    }
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    fcntl(resume[1], F_SETFD, FD_CLOEXEC);
    std::string fds =
        "T_SAVE_PAUSE_FDS=" + std::to_string(report[1]) + " " + std::to_string(resume[0]);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    HeldSave held;
    held.pid = spawn_console(dir, args, null_fd, MORVANE_CONSOLE_PAUSING, kept_ignored,
                             fds.c_str());
    close(null_fd);
    close(report[1]);
    close(resume[0]);
    held.resume = resume[1];
    char byte = 0;
    ssize_t got = -1;
    while (held.pid > 0 && (got = read(report[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got != 1) {
        close(held.resume);
        if (held.pid > 0)
            child_status(held.pid);
        return {};
    }
    return held;
}

TEST_F(Console, SignalsDuringTheSaveLeaveNothingBehind)
{
    // The run is held in the middle of its save, with its temporary file
    // complete beside the earlier output, and sent the signal: the program
    // ends by that signal, the temporary file is gone and the earlier output
    // is as it was, for both formats.
    t_write_file(path("cube.obj"), kCube);
    ASSERT_TRUE(jyv_cube().save(path("cube.jyv")));
    struct Case {
        const char* input;
        const char* output;
        int signal_number;
    };
    // Every signal whose default ends a process: the usual three, one that
    // dumps core, the user and timer signals, one of the real-time ones.
    const Case cases[] = {{"cube.obj", "out.obj", SIGINT},
                          {"cube.obj", "out.obj", SIGTERM},
                          {"cube.jyv", "out.jyv", SIGINT},
                          {"cube.jyv", "out.jyv", SIGTERM},
                          {"cube.obj", "out.obj", SIGHUP},
                          {"cube.obj", "out.obj", SIGQUIT},
                          {"cube.jyv", "out.jyv", SIGUSR1},
                          {"cube.obj", "out.obj", SIGUSR2},
                          {"cube.jyv", "out.jyv", SIGALRM},
                          {"cube.obj", "out.obj", SIGRTMIN + 2}};
    // SIGQUIT would leave a core file in the directory.
    struct rlimit no_core {0, 0};
    struct rlimit usual_core {};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &usual_core), 0);
    no_core.rlim_max = usual_core.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + strsignal(c.signal_number));
        t_write_file(path(c.output), "earlier output\n");
        const std::vector<std::string> before = entries();
        HeldSave held = save_held(dir_, {c.input, c.output, "-SILENT", "TRUE"});
        ASSERT_GT(held.pid, 0) << "the run ended before its save";
        // Held in the middle of the save: the temporary file is there.
        EXPECT_EQ(entries().size(), before.size() + 1);
        kill(held.pid, c.signal_number);
        EXPECT_EQ(child_status(held.pid), 128 + c.signal_number);
        close(held.resume);
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(t_read_file(path(c.output)), "earlier output\n");
    }
    setrlimit(RLIMIT_CORE, &usual_core);

    // A signal the console was started with ignored (nohup) stays ignored:
    // the save goes on to its end once let go.
    auto handler = signal(SIGHUP, SIG_IGN);
    HeldSave held = save_held(dir_, {"cube.obj", "out.obj", "-SILENT", "TRUE"}, SIGHUP);
    signal(SIGHUP, handler);
    ASSERT_GT(held.pid, 0) << "the run ended before its save";
    kill(held.pid, SIGHUP);
    close(held.resume);
    EXPECT_EQ(child_status(held.pid), 0);
    expect_uv_lines(t_read_file(path("out.obj")), 24);
}

// ---------------------------------------------------------------------------
// Self-test

const char kSelftestHead[] = "Initializing Selftest:\n----------------------\n";
const char kSelftestFoot[] = "----------------------\nSelftest completed\n";

TEST_F(Console, SelftestInAnEmptyDirectory)
{
    ConsoleRun r = run({"-selftest"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, std::string(kSelftestHead) + kSelftestFoot);
}

TEST_F(Console, SelftestTestsEveryMeshOnce)
{
    t_write_file(path("b_cube.obj"), kCube);
    t_write_file(path("a_normals.obj"), kCubeNormals);
    t_write_file(path("c_broken.obj"), "not a mesh\n");
    t_write_file(path("d_notes.txt"), kCube);
    fs::create_directory(path("e_folder.obj"));
    JyvMesh cube = jyv_cube();
    ASSERT_TRUE(cube.save(path("f_jyv_inside.obj")));

    ConsoleRun r = run({"-selftest"});
    EXPECT_EQ(r.code, 1) << r.out;
    ASSERT_EQ(r.out.compare(0, strlen(kSelftestHead), kSelftestHead), 0) << r.out;
    std::vector<std::string> tested = lines_starting(r.out, "Testing: ");
    const char* expected[] = {"a_normals.obj", "b_cube.obj", "f_jyv_inside.obj"};
    ASSERT_EQ(tested.size(), 3u) << r.out;
    for (size_t i = 0; i < 3; i++) {
        std::string head = std::string("Testing: ") + expected[i] + " ... Compute time: ";
        EXPECT_EQ(tested[i].compare(0, head.size(), head), 0) << tested[i];
        EXPECT_EQ(tested[i].substr(tested[i].size() - 9), " seconds.") << tested[i];
    }
    EXPECT_EQ(r.out.find("Memory lost"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - strlen(kSelftestFoot)), kSelftestFoot);
    // The self-test writes nothing.
    EXPECT_EQ(entries().size(), 6u);
}

// A console whose result free keeps the UVs (MorvaneConsoleLeaking) loses
// 16 bytes per reference with every mesh: 384 for the cube. Each file is
// measured against the total before the first, so the loss grows, the
// report names the core's allocation, and the self-test ends with 2. The
// same files through the real console end with 1.
TEST_F(Console, SelftestEndsWith2AfterALeak)
{
    t_write_file(path("a_cube.obj"), kCube);
    t_write_file(path("b_cube.obj"), kCube);
    ConsoleRun leaking = run_console(dir_, {"-selftest"}, MORVANE_CONSOLE_LEAKING);
    EXPECT_EQ(leaking.code, 2) << leaking.out;
    std::vector<std::string> lost = lines_starting(leaking.out, "Error: Memory lost ");
    EXPECT_EQ(lost, (std::vector<std::string>{"Error: Memory lost 384 bytes",
                                              "Error: Memory lost 768 bytes"}))
        << leaking.out;
    EXPECT_NE(leaking.out.find("core/mv_api.cpp line: "), std::string::npos) << leaking.out;
    EXPECT_EQ(leaking.out.substr(leaking.out.size() - strlen(kSelftestFoot)), kSelftestFoot);

    ConsoleRun clean = run({"-selftest"});
    EXPECT_EQ(clean.code, 1) << clean.out;
    EXPECT_EQ(clean.out.find("Memory lost"), std::string::npos) << clean.out;
}

TEST(ConsoleShared, SelftestOverTheEdgeCaseMeshes)
{
    const std::string dir = MORVANE_SHARED_DIR "/meshes/edge-cases";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no " << dir;
    size_t meshes = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        meshes += e.path().filename().string().find(".obj") != std::string::npos;
    ConsoleRun r = run_console(dir, {"-selftest"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(lines_starting(r.out, "Testing: ").size(), meshes) << r.out;
    EXPECT_EQ(r.out.find("Memory lost"), std::string::npos) << r.out;
}

} // namespace
