// The whole pipeline on generated meshes of 10k, 100k and 1M triangles of
// six kinds: a flat regular grid, the same grid on a wave, a closed sphere,
// the same sphere as an unwelded triangle soup (every triangle with its own
// three vertices, so every vertex is a weld candidate), a planar triangle fan
// (one island whose outline has a corner per triangle) and a single convex
// n-gon of that many corners (one island with one long outline). Each run
// goes through mv_unwrap with the default settings; the stage-report hook
// times the stages. Prints, per kind, the seconds of every stage at each
// size, the total, the peak memory of the process during the run, and the
// growth per decade, time(10 n) / time(n), for each step between sizes:
// close to 10 for a stage that grows linearly, 100 for one that grows with
// the square.
//   scale_bench [kind ...]      kinds: grid wave sphere soup fan ngon
//                               (default: all six)
//   scale_bench -max N          largest size (default 1000000)
//   scale_bench -cpu            processor time of the process instead of the
//                               wall clock (for a loaded machine)
//   scale_bench -repeat N       run every size N times and print the median
//                               of each stage, of the total and of the peak
//   scale_bench -write KIND N file.obj   write the generated mesh of about N
//                               triangles as .obj (to feed the console)
//   scale_bench file.obj ...    the stages of real meshes instead
//   scale_bench -set KEY VALUE  a setting other than its default (integer or
//                               real settings, e.g. -set RASTERIZATION 1024)
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "bench/bench_input.h"
#include "meshfile/uv_save2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Input = BenchInput;

// n x n quads, each cut into two triangles: about triangles / 2 quads; flat
// or on a wave of amplitude 1 (a quad's side).
Input make_grid(uint32_t triangles, double wave)
{
    return bench_triangle_grid((uint32_t)std::lround(std::sqrt(triangles / 2.0)), wave);
}

// A latitude-longitude sphere of r rings and 2r segments, closed at the two
// poles: 4 r (r - 1) triangles. soup: every triangle gets its own vertices.
Input make_sphere(uint32_t triangles, bool soup)
{
    uint32_t r = (uint32_t)std::lround(0.5 + std::sqrt(0.25 + triangles / 4.0));
    uint32_t s = 2 * r;
    std::vector<double> p;
    auto at = [&](uint32_t ring, uint32_t seg) -> uint32_t {
        if (ring == 0)
            return 0;
        if (ring == r)
            return 1;
        return 2 + (ring - 1) * s + seg % s;
    };
    p.insert(p.end(), {0.0, 0.0, 1.0, 0.0, 0.0, -1.0});
    for (uint32_t ring = 1; ring < r; ring++) {
        double theta = kPi * ring / r;
        for (uint32_t seg = 0; seg < s; seg++) {
            double phi = 2.0 * kPi * seg / s;
            p.insert(p.end(), {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                               std::cos(theta)});
        }
    }
    Input in;
    if (!soup)
        in.pos = p;
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        if (!soup) {
            in.triangle(a, b, c);
            return;
        }
        uint32_t v[3] = {a, b, c};
        for (uint32_t& k : v)
            k = in.vertex(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
        in.triangle(v[0], v[1], v[2]);
    };
    for (uint32_t ring = 0; ring < r; ring++)
        for (uint32_t seg = 0; seg < s; seg++) {
            uint32_t a = at(ring, seg), b = at(ring + 1, seg), c = at(ring + 1, seg + 1),
                     d = at(ring, seg + 1);
            if (ring == 0)
                tri(a, b, c);
            else if (ring == r - 1)
                tri(a, b, d);
            else {
                tri(a, b, c);
                tri(a, c, d);
            }
        }
    return in;
}

// A flat disc of n triangles round a centre vertex: one island whose border
// is the n-corner rim.
Input make_fan(uint32_t triangles)
{
    Input in;
    uint32_t n = std::max(3u, triangles);
    uint32_t centre = in.vertex(0.0, 0.0, 0.0);
    for (uint32_t i = 0; i < n; i++) {
        double phi = 2.0 * kPi * i / n;
        in.vertex(std::cos(phi), std::sin(phi), 0.0);
    }
    for (uint32_t i = 0; i < n; i++)
        in.triangle(centre, 1 + i, 1 + (i + 1) % n);
    return in;
}

// One convex polygon of n corners on the unit circle; the pipeline cuts it
// into n - 2 triangles itself.
Input make_ngon(uint32_t corners)
{
    Input in;
    uint32_t n = std::max(3u, corners);
    for (uint32_t i = 0; i < n; i++) {
        double phi = 2.0 * kPi * i / n;
        in.vertex(std::cos(phi), std::sin(phi), 0.0);
        in.refs.push_back((int32_t)i);
    }
    in.refs.back() = ~in.refs.back();
    return in;
}

bool known_kind(const std::string& kind)
{
    return kind == "grid" || kind == "wave" || kind == "sphere" || kind == "soup" ||
           kind == "fan" || kind == "ngon";
}

Input make_mesh(const std::string& kind, uint32_t triangles)
{
    if (kind == "grid" || kind == "wave")
        return make_grid(triangles, kind == "wave" ? 1.0 : 0.0);
    if (kind == "fan")
        return make_fan(triangles);
    if (kind == "ngon")
        return make_ngon(triangles);
    return make_sphere(triangles, kind == "soup");
}

// Seconds on the wall clock, or (-cpu) of processor time of the whole
// process, all threads together: on a machine other work loads, the
// processor time still shows how a stage grows.
bool cpu_time = false;
double now_seconds()
{
    if (cpu_time) {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec + 1e-9 * t.tv_nsec;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct StageTime {
    std::string name;
    double seconds;
};

// What the hook collects during one run.
struct Timing {
    std::vector<StageTime> stages;
    double last;
    std::string current;
};
Timing timing;

void close_stage(double now)
{
    double seconds = now - timing.last;
    for (StageTime& s : timing.stages)
        if (s.name == timing.current) {
            s.seconds += seconds;
            timing.last = now;
            return;
        }
    timing.stages.push_back({timing.current, seconds});
    timing.last = now;
}

void on_stage(const char* stage, void*)
{
    close_stage(now_seconds());
    timing.current = stage;
}

// Peak resident memory since the last reset, in MB (Linux).
double peak_mb()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0.0;
    char line[256];
    double kb = 0.0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, "VmHWM:", 6) == 0)
            kb = atof(line + 6);
    fclose(f);
    return kb / 1024.0;
}

void reset_peak()
{
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        fputs("5", f);
        fclose(f);
    }
}

struct Run {
    uint32_t triangles;
    std::vector<StageTime> stages;
    double total;
    double peak;
};

Run run_input(const Input& in, const MvSetting* settings)
{
    Run run;
    // Triangles once every polygon is cut into corners - 2 of them.
    run.triangles = 0;
    uint32_t corners = 0;
    for (int32_t r : in.refs) {
        corners++;
        if (r < 0) {
            run.triangles += corners >= 2 ? corners - 2 : 0;
            corners = 0;
        }
    }
    reset_peak();
    timing = {};
    timing.current = "import";
    MvUnwrapResult result = {};
    double start = now_seconds();
    timing.last = start;
    mv_unwrap(&result, false, in.refs.data(), (uint32_t)in.refs.size(), in.pos.data(),
              in.vertex_count(), nullptr, nullptr, settings);
    double end = now_seconds();
    close_stage(end);
    run.total = end - start;
    run.peak = peak_mb();
    run.stages = timing.stages;
    mv_unwrap_result_free(&result);
    return run;
}

// The median of values (the mean of the two middle ones for an even count).
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (n == 0)
        return 0.0;
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double stage_seconds(const Run& run, const std::string& name)
{
    for (const StageTime& s : run.stages)
        if (s.name == name)
            return s.seconds;
    return 0.0;
}

// One run whose stage seconds, total and peak are the medians of the runs.
Run median_run(const std::vector<Run>& runs)
{
    Run out = runs.front();
    for (StageTime& s : out.stages) {
        std::vector<double> v;
        for (const Run& r : runs)
            v.push_back(stage_seconds(r, s.name));
        s.seconds = median(v);
    }
    std::vector<double> total, peak;
    for (const Run& r : runs) {
        total.push_back(r.total);
        peak.push_back(r.peak);
    }
    out.total = median(total);
    out.peak = median(peak);
    return out;
}

bool write_obj(const Input& in, const char* path)
{
    FILE* f = fopen(path, "w");
    if (f == nullptr)
        return false;
    for (uint32_t v = 0; v < in.vertex_count(); v++)
        fprintf(f, "v %.17g %.17g %.17g\n", in.pos[3 * v], in.pos[3 * v + 1], in.pos[3 * v + 2]);
    // A polygon's last reference is complemented.
    for (size_t i = 0; i < in.refs.size(); i++) {
        bool last = in.refs[i] < 0;
        fprintf(f, "%s%d%s", i == 0 || in.refs[i - 1] < 0 ? "f " : " ",
                (last ? ~in.refs[i] : in.refs[i]) + 1, last ? "\n" : "");
    }
    return fclose(f) == 0;
}

// 10000 -> "10k", 1000000 -> "1M" (to the nearest power of ten's prefix).
std::string size_label(uint32_t n)
{
    char text[32];
    if (n >= 999000)
        snprintf(text, sizeof text, "%.0fM", n / 1e6);
    else if (n >= 999)
        snprintf(text, sizeof text, "%.0fk", n / 1e3);
    else
        snprintf(text, sizeof text, "%u", n);
    return text;
}

void print_kind(const std::string& kind, const std::vector<Run>& runs)
{
    // Stages in the order they first ran, over all sizes.
    std::vector<std::string> names;
    for (const Run& r : runs)
        for (const StageTime& s : r.stages) {
            bool known = false;
            for (const std::string& n : names)
                known = known || n == s.name;
            if (!known)
                names.push_back(s.name);
        }
    printf("\n%s\n%-22s", kind.c_str(), "stage (seconds)");
    for (const Run& r : runs)
        printf(" %10u", r.triangles);
    // The growth per decade between each size and the next: sizes go up
    // tenfold, so a linear stage shows about 10 and a quadratic one 100.
    for (size_t i = 1; i < runs.size(); i++) {
        std::string label = size_label(runs[i].triangles) + "/" + size_label(runs[i - 1].triangles);
        printf(" %10s", label.c_str());
    }
    printf("\n");
    auto row = [&](const char* name, std::vector<double> values) {
        printf("%-22s", name);
        for (double v : values)
            printf(" %10.3f", v);
        // Under 50 ms at the larger size the ratio is noise (timer, page
        // faults, a loaded machine), not growth.
        for (size_t i = 1; i < values.size(); i++) {
            double a = values[i - 1], b = values[i];
            if (a > 0.0 && b >= 0.05)
                printf(" %10.1f", b / a);
            else
                printf(" %10s", "-");
        }
        printf("\n");
    };
    for (const std::string& n : names) {
        std::vector<double> v;
        double largest = 0.0;
        for (const Run& r : runs) {
            v.push_back(stage_seconds(r, n));
            largest = std::fmax(largest, v.back());
        }
        if (largest >= 0.0005)
            row(n.c_str(), v);
    }
    std::vector<double> total, peak;
    for (const Run& r : runs) {
        total.push_back(r.total);
        peak.push_back(r.peak);
    }
    row("total", total);
    row("peak MB", peak);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> kinds;
    uint32_t largest = 1000000;
    uint32_t repeat = 1;
    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-cpu") == 0) {
            cpu_time = true;
        } else if (strcmp(argv[i], "-max") == 0 && i + 1 < argc) {
            largest = (uint32_t)strtoul(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "-repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1u, (uint32_t)strtoul(argv[++i], nullptr, 10));
        } else if (strcmp(argv[i], "-write") == 0 && i + 3 < argc) {
            std::string kind = argv[++i];
            uint32_t n = (uint32_t)strtoul(argv[++i], nullptr, 10);
            const char* path = argv[++i];
            if (!known_kind(kind) || !write_obj(make_mesh(kind, n), path)) {
                fprintf(stderr, "cannot write %s %u to %s\n", kind.c_str(), n, path);
                return 1;
            }
            c_mem_free(settings, __FILE__, __LINE__);
            return 0;
        } else if (strcmp(argv[i], "-set") == 0 && i + 2 < argc) {
            const char* key = argv[++i];
            const char* value = argv[++i];
            bool known = false;
            for (uint32_t k = 0; k < count; k++) {
                if (strcmp(settings[k].key, key) != 0)
                    continue;
                known = true;
                if (settings[k].type == MvSettingType::integer)
                    settings[k].value.integer = (uint32_t)strtoul(value, nullptr, 10);
                else if (settings[k].type == MvSettingType::real)
                    settings[k].value.real = strtod(value, nullptr);
                else
                    known = false;
            }
            if (!known) {
                fprintf(stderr, "no integer or real setting %s\n", key);
                return 1;
            }
            printf("%s = %s\n", key, value);
        } else {
            kinds.push_back(argv[i]);
        }
    }
    if (kinds.empty())
        kinds = {"grid", "wave", "sphere", "soup", "fan", "ngon"};
    std::vector<uint32_t> sizes;
    for (uint32_t n = 10000; n <= largest; n *= 10)
        sizes.push_back(n);

    mv_stage_report_hook = on_stage;
    printf("mv_unwrap with the default settings but those set; stages under 0.5 ms everywhere "
           "are left out\n");
    if (repeat > 1)
        printf("median of %u runs per size\n", repeat);
    if (cpu_time)
        printf("processor seconds of the process (all threads), not wall-clock seconds\n");
    for (const std::string& kind : kinds) {
        if (kind.size() > 4 && kind.compare(kind.size() - 4, 4, ".obj") == 0) {
            UVMesh file = {};
            if (!uv_obj_load(&file, kind.c_str())) {
                fprintf(stderr, "cannot read %s\n", kind.c_str());
                return 1;
            }
            Input in;
            in.refs.assign(file.refs, file.refs + file.ref_count);
            in.pos.assign(file.vertices, file.vertices + 3 * (uint64_t)file.vertex_count);
            uv_mesh_free(&file);
            Run run = run_input(in, settings);
            run.triangles = (uint32_t)in.refs.size();
            print_kind(kind + " (references)", {run});
            continue;
        }
        if (!known_kind(kind)) {
            fprintf(stderr, "unknown kind %s (grid, wave, sphere, soup, fan, ngon)\n",
                    kind.c_str());
            return 1;
        }
        std::vector<Run> runs;
        for (uint32_t n : sizes) {
            Input in = make_mesh(kind, n);
            std::vector<Run> repeats;
            for (uint32_t k = 0; k < repeat; k++)
                repeats.push_back(run_input(in, settings));
            runs.push_back(median_run(repeats));
        }
        print_kind(kind, runs);
    }
    c_mem_free(settings, __FILE__, __LINE__);
    return 0;
}
