// The console program, as a user runs it, on every shared mesh (the top level
// of the mesh folder, edge-cases/ and faults/): each mesh is unwrapped N
// times as a whole process (load, unwrap, save) and the stage lines the
// console prints are timed as they arrive. Prints, per mesh, the median of
// the whole run and of every stage (the time from a stage's line to the
// next line, summed over the stage's repeats within one run), with the
// cores online.
//
// Given two or more console programs, the runs alternate between them (A B
// A B ...), so a load on the machine falls on both alike, and each stage
// gets one column per program.
//
//   mesh_bench [-repeat N] [-console PATH]... [-meshes DIR]
//              [-only NAME] [-- console options...]
//     -repeat N     runs per mesh and program (default 5)
//     -console PATH the console program (default: beside this benchmark,
//                   ../console/MorvaneConsole); repeat to compare programs
//     -meshes DIR   the mesh folder (default: the shared meshes)
//     -only NAME    only meshes whose name contains NAME
//     -- ...        options handed to every console run (-UDIMS 4, ...)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One run: seconds per stage name (in order of first appearance) and in all.
struct Run {
    std::vector<std::string> names;
    std::vector<double> seconds;
    double total = 0.0;
    int status = 0;

    void add(const std::string& name, double s)
    {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name) {
                seconds[i] += s;
                return;
            }
        names.push_back(name);
        seconds.push_back(s);
    }
};

double since(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Runs the console on one mesh and times the lines of its output. The stage
// before the first stage line is "load"; from "Computation complete" to the
// end of the process is "save".
Run run_console(const std::string& console, const std::string& mesh, const std::string& out,
                const std::vector<std::string>& options)
{
    Run run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        run.status = -1;
        return run;
    }
    std::vector<std::string> args = {console, mesh, out};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0)
            dup2(null_fd, 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        run.status = -1;
        return run;
    }

    std::string pending;
    std::string stage = "load";
    Clock::time_point stage_start = start;
    auto close_stage = [&](const std::string& next, Clock::time_point at) {
        run.add(stage, since(stage_start, at));
        stage = next;
        stage_start = at;
    };
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        Clock::time_point at = Clock::now();
        pending.append(buffer, (size_t)n);
        // Stage lines read "\tComputing: NAME"; the first follows
        // "Starting Computation:" on the same line.
        size_t line_end;
        while ((line_end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, line_end);
            pending.erase(0, line_end + 1);
            size_t k = line.find("Computing: ");
            if (k != std::string::npos)
                close_stage(line.substr(k + 11), at);
            else if (line.rfind("Computation complete", 0) == 0)
                close_stage("save", at);
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Clock::time_point end = Clock::now();
    close_stage("", end);
    run.total = since(start, end);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The .obj files of a folder, sorted by name.
std::vector<std::string> obj_files(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".obj") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string default_console(const char* self)
{
    std::string path = self;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return dir + "/../console/MorvaneConsole";
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t repeat = 5;
    std::vector<std::string> consoles;
    std::string meshes = std::string(MORVANE_SHARED_DIR) + "/meshes";
    std::string only;
    std::vector<std::string> options = {"-SILENT", "FALSE"};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "-repeat" && more)
            repeat = (uint32_t)std::max(1, atoi(argv[++i]));
        else if (a == "-console" && more)
            consoles.push_back(argv[++i]);
        else if (a == "-meshes" && more)
            meshes = argv[++i];
        else if (a == "-only" && more)
            only = argv[++i];
        else if (a == "--") {
            options.insert(options.end(), argv + i + 1, argv + argc);
            break;
        } else {
            fprintf(stderr,
                    "usage: mesh_bench [-repeat N] [-console PATH]... "
                    "[-meshes DIR] [-only NAME] [-- console options]\n");
            return 1;
        }
    }
    if (consoles.empty())
        consoles.push_back(default_console(argv[0]));
    for (const std::string& c : consoles)
        if (access(c.c_str(), X_OK) != 0) {
            fprintf(stderr, "no console program %s\n", c.c_str());
            return 1;
        }

    std::vector<std::string> mesh_names;
    for (const char* sub : {"", "edge-cases/", "faults/"})
        for (const std::string& name : obj_files(meshes + "/" + sub))
            if (only.empty() || (sub + name).find(only) != std::string::npos)
                mesh_names.push_back(sub + name);
    if (mesh_names.empty()) {
        fprintf(stderr, "no meshes in %s\n", meshes.c_str());
        return 1;
    }

    printf("mesh_bench: %u runs per mesh and program, median seconds; %ld cores online\n",
           repeat, sysconf(_SC_NPROCESSORS_ONLN));
    for (size_t k = 0; k < consoles.size(); k++)
        printf("  program %c: %s\n", (char)('A' + k), consoles[k].c_str());
    char out_dir[] = "/tmp/mesh_bench_XXXXXX";
    if (mkdtemp(out_dir) == nullptr) {
        fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string out = std::string(out_dir) + "/out.obj";

    for (const std::string& name : mesh_names) {
        // runs[k][r]: program k, repeat r, alternating between programs.
        std::vector<std::vector<Run>> runs(consoles.size());
        for (uint32_t r = 0; r < repeat; r++)
            for (size_t k = 0; k < consoles.size(); k++)
                runs[k].push_back(run_console(consoles[k], meshes + "/" + name, out, options));
        unlink(out.c_str());

        // Stages in the order the first program's first run met them.
        std::vector<std::string> stages;
        for (const auto& program : runs)
            for (const Run& run : program)
                for (const std::string& s : run.names)
                    if (std::find(stages.begin(), stages.end(), s) == stages.end())
                        stages.push_back(s);

        printf("\n%s", name.c_str());
        for (size_t k = 0; k < consoles.size(); k++) {
            std::vector<double> totals;
            for (const Run& run : runs[k])
                totals.push_back(run.total);
            printf("   %c: %.3f s (exit %d)", (char)('A' + k), median(totals),
                   runs[k].front().status);
        }
        printf("\n");
        for (const std::string& s : stages) {
            printf("  %-24s", s.c_str());
            for (size_t k = 0; k < consoles.size(); k++) {
                std::vector<double> values;
                for (const Run& run : runs[k]) {
                    double v = 0.0;
                    for (size_t i = 0; i < run.names.size(); i++)
                        if (run.names[i] == s)
                            v = run.seconds[i];
                    values.push_back(v);
                }
                printf(" %9.4f", median(values));
            }
            printf("\n");
        }
        fflush(stdout);
    }
    rmdir(out_dir);
    return 0;
}
