// MorvaneConsole: unwraps one mesh file from the command line, or, with the
// single argument -selftest, every .obj file of the working directory with a
// check that each run gives back all the memory it took.
//
//   MorvaneConsole <input path> <output path> [-KEY value ...]
//
// Every key of the core's settings table is an option, with the range of
// values the table gives it; the result is saved in the input's format.
// Exit codes: 0 after a saved unwrap and for the usage text, 1 for an option
// value out of its range, an output that cannot be written (refused before
// the work starts where it can be told), an input that cannot be loaded or
// holds no geometry, and a result that is no layout in its tiles; the
// self-test ends with 1, or 2 when memory was lost. Neither a closed standard
// output nor an interrupt changes a saved file: the first is ignored, the
// second removes the save's temporary file before the program ends.
// The program runs on one thread and installs no allocator lock.
#include "base/c_base.h"
#include "core/mv_api.h"
#include "meshfile/uv_save2.h"
#include "services/o_services.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>

// Prints each stage the core enters; installed as the stage-report hook.
void uv_console_stage_print(const char* stage, void* job);
int uv_console_main(int argc, char** argv);

namespace {

void print_no_geometry(const char* input)
{
    printf("Error: File %s doesnt contained valid geometry. Only wavefront .obj files are "
           "supported ... exiting.\n",
           input);
}

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSelftestClean = 1;
constexpr int kExitSelftestLeaked = 2;

// The self-test lists names into a buffer of this size and joins them to the
// working directory in a path buffer of the next one.
constexpr uint32_t kSelftestName = 256;
constexpr uint32_t kSelftestPath = 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// An argument names an option only when it is a dash followed by the whole
// key, in either case: "-REPAIRSMOOTH" must not also set REPAIR.
bool option_matches(const char* argument, const char* key)
{
    if (argument[0] != '-')
        return false;
    const char* a = argument + 1;
    for (; *key != 0; a++, key++)
        if (ascii_lower(*a) != ascii_lower(*key))
            return false;
    return *a == 0;
}

// 'T' or 't' is true, 'F' or 'f' false; anything else leaves *out alone.
bool parse_bool(const char* text, bool* out)
{
    if (text[0] == 'T' || text[0] == 't') {
        *out = true;
        return true;
    }
    if (text[0] == 'F' || text[0] == 'f') {
        *out = false;
        return true;
    }
    return false;
}

// The leading decimal digits; what follows them is ignored. A number too
// large for 64 bits stays at the largest one, outside every range.
bool parse_unsigned(const char* text, uint64_t* out)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    *out = value;
    return true;
}

// A value within the range of the table's entry index; otherwise prints the
// usage error, which names the option, its range and the value as given.
bool in_range(uint32_t index, const MvSetting& setting, double value, const char* given)
{
    MvSettingRange range = mv_setting_range(index);
    if ((value >= range.low || range.low_clamps) && value <= range.high)
        return true;
    const char* format = setting.type == MvSettingType::integer ? "%.0f" : "%.17g";
    char low[32], high[32];
    snprintf(low, sizeof low, format, range.low);
    snprintf(high, sizeof high, format, range.high);
    if (range.low_clamps)
        printf("Error: -%s takes a value up to %s (a smaller one counts as %s), not %s ... "
               "exiting.\n",
               setting.key, high, low, given);
    else
        printf("Error: -%s takes a value from %s to %s, not %s ... exiting.\n", setting.key, low,
               high, given);
    return false;
}

// A number as the foundation reads it; an infinity (from a huge exponent)
// would poison every setting computed from it and counts as no number.
bool parse_real(const char* text, double* out)
{
    int64_t integer = 0;
    double real = 0.0;
    bool is_real = false;
    if (c_text_parse_number(text, &integer, &real, &is_real) == 0 || !std::isfinite(real))
        return false;
    *out = real;
    return true;
}

void print_usage(const char* program, const MvSetting* settings, uint32_t count)
{
    printf("------------------------------------------ -----------------\n\n");
    printf("Usage:\n");
    printf("\t%s <input path> <output path> <Options>\n\n", program);
    printf("Options:\n\n");
    printf("\tSilent:\n\t\tusage: -SILENT TRUE/FALSE \n\t\tDo not output any text to "
           "console.\n\t\tdefault value: FALSE\n\n");
    for (uint32_t i = 0; i < count; i++) {
        const MvSetting& s = settings[i];
        // The whole key, lower-cased, since an option must spell it all out.
        printf("\t%s:\n\t\tusage: -", s.display_name);
        for (const char* k = s.key; *k != 0; k++)
            putchar(ascii_lower(*k));
        switch (s.type) {
        case MvSettingType::boolean:
            printf(" TRUE/FALSE \n\t\t%s\n\t\tdefault value: %s\n\n", s.description,
                   s.value.boolean ? "TRUE" : "FALSE");
            break;
        case MvSettingType::integer:
            printf(" <VALUE> \n\t\t%s\n\t\tdefault value: %u\n\n", s.description,
                   s.value.integer);
            break;
        case MvSettingType::real:
            printf(" <VALUE> \n\t\t%s\n\t\tdefault value: %f\n\n", s.description, s.value.real);
            break;
        case MvSettingType::vec3:
            printf(" <X VALUE> <Y VALUE> <Z VALUE> \n\t\t%s\n\t\tdefault value: %f %f %f\n\n",
                   s.description, s.value.vec3[0], s.value.vec3[1], s.value.vec3[2]);
            break;
        }
    }
}

// Option names stand from argv[3] to the last but one argument, each followed
// by its value; value arguments are looked at as names too.
bool read_silent(int argc, char** argv)
{
    bool silent = false;
    for (int i = 3; i < argc - 1; i++) {
        if (!option_matches(argv[i], "SILENT"))
            continue;
        bool value = false;
        if (!parse_bool(argv[i + 1], &value))
            continue;
        silent = value;
        if (!value)
            printf("-Dissabeling silent\n");
    }
    return silent;
}

// Messages come in table order; a setting given twice takes the later value.
// False after a value outside its setting's range (the error is printed).
bool read_settings(int argc, char** argv, MvSetting* settings, uint32_t count, bool silent)
{
    for (uint32_t s = 0; s < count; s++) {
        MvSetting& setting = settings[s];
        for (int i = 3; i < argc - 1; i++) {
            if (!option_matches(argv[i], setting.key))
                continue;
            const char* value = argv[i + 1];
            switch (setting.type) {
            case MvSettingType::boolean: {
                bool on = false;
                if (!parse_bool(value, &on))
                    break;
                setting.value.boolean = on ? 1 : 0;
                if (!silent)
                    printf(on ? "-Enabeling %s\n" : "-Dissabeling %s\n", setting.display_name);
                break;
            }
            case MvSettingType::integer: {
                uint64_t number = 0;
                if (!parse_unsigned(value, &number))
                    break;
                if (!in_range(s, setting, static_cast<double>(number), value))
                    return false;
                setting.value.integer = static_cast<uint32_t>(number);
                if (!silent)
                    printf("-Setting %s to %u\n", setting.display_name, setting.value.integer);
                break;
            }
            case MvSettingType::real: {
                double number = 0;
                if (!parse_real(value, &number))
                    break;
                if (!in_range(s, setting, number, value))
                    return false;
                setting.value.real = number;
                if (!silent)
                    printf("-setting %s to %f\n", setting.display_name, setting.value.real);
                break;
            }
            case MvSettingType::vec3: {
                double v[3];
                if (i >= argc - 3 || !parse_real(argv[i + 1], &v[0]) ||
                    !parse_real(argv[i + 2], &v[1]) || !parse_real(argv[i + 3], &v[2]))
                    break;
                for (int k = 0; k < 3; k++)
                    if (!in_range(s, setting, v[k], argv[i + 1 + k]))
                        return false;
                for (int k = 0; k < 3; k++)
                    setting.value.vec3[k] = v[k];
                if (!silent)
                    printf("-setting %s to %f %f %f\n", setting.display_name, v[0], v[1], v[2]);
                break;
            }
            }
        }
    }
    return true;
}

// A Jyv file first, since its meta entries may set settings; else .obj. A
// Jyv file refused for a fault of its own is not read again as .obj.
// *report (when given) says why the file did not load.
bool load_mesh(UVMesh* mesh, const char* path, MvSetting* settings, uint32_t count,
               UVLoadReport* report = nullptr)
{
    UVLoadReport jyv{};
    if (uv_jyv_load_report(mesh, path, settings, count, &jyv))
        return true;
    if (jyv.fault != UVLoadFault::unreadable) {
        if (report != nullptr)
            *report = jyv;
        return false;
    }
    return uv_obj_load_report(mesh, path, report);
}

void print_load_error(const char* input, const UVLoadReport& report)
{
    switch (report.fault) {
    case UVLoadFault::vertex_line:
        printf("Error: %s line %" PRIu64 ": a vertex needs three finite numbers ... exiting.\n",
               input, report.where);
        break;
    case UVLoadFault::position:
        printf("Error: %s vertex %" PRIu64 ": a position needs three finite numbers ... "
               "exiting.\n",
               input, report.where);
        break;
    case UVLoadFault::reference:
        printf("Error: %s corner %" PRIu64 ": a reference names no vertex of its node ... "
               "exiting.\n",
               input, report.where);
        break;
    case UVLoadFault::oversized:
        printf("Error: %s holds more layers, meta entries or nodes than a file of its size "
               "can use ... exiting.\n",
               input);
        break;
    default:
        printf("Error: Failed to load %s ... exiting.\n", input);
        break;
    }
}

// Seconds spent in the unwrap of the mesh. The core hardens edges from the
// file's normals where the file has them.
double unwrap_timed(MvUnwrapResult* result, bool want_classes, const UVMesh& mesh,
                    MvSetting* settings)
{
    MvEdgeInput edges{};
    const MvEdgeInput* edge_input = uv_mesh_edge_input(&mesh, &edges);
    auto start = std::chrono::steady_clock::now();
    mv_unwrap(result, want_classes, mesh.refs, mesh.ref_count, mesh.vertices, mesh.vertex_count,
              edge_input, nullptr, settings);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

int selftest(MvSetting* settings, uint32_t count)
{
    printf("Initializing Selftest:\n");
    printf("----------------------\n");
    for (uint32_t i = 0; i < count; i++)
        if (c_text_equal(settings[i].key, "SUPRESS"))
            settings[i].value.boolean = 1;

    // Every file is measured against the total before the first, so a leak
    // shows again after every later file.
    const uint64_t before = c_mem_total();
    bool lost = false;
    char name[kSelftestName];
    char path[kSelftestPath];
    for (int32_t n = 0; o_path_search(".obj", n, name, sizeof name); n++) {
        snprintf(path, sizeof path, "./%s", name);
        UVMesh mesh{};
        if (!load_mesh(&mesh, path, settings, count))
            continue;
        printf("Testing: %s ...", name);
        fflush(stdout);
        MvUnwrapResult result{};
        double seconds = unwrap_timed(&result, false, mesh, settings);
        printf(" Compute time: %.3f seconds.\n", seconds);
        uv_mesh_free(&mesh);
        mv_unwrap_result_free(&result);
        uint64_t now = c_mem_total();
        if (now != before) {
            lost = true;
            printf("Error: Memory lost %" PRId64 " bytes\n", static_cast<int64_t>(now - before));
            c_mem_print(0);
        }
    }
    printf("----------------------\n");
    printf("Selftest completed\n");
    return lost ? kExitSelftestLeaked : kExitSelftestClean;
}

uint32_t setting_index(const MvSetting* settings, uint32_t count, const char* key)
{
    uint32_t i = 0;
    while (i + 1 < count && !c_text_equal(settings[i].key, key))
        i++;
    return i;
}

// Input polygons no record covers (class 17): the core could not use them,
// and their references took the UVs of their neighbours.
uint32_t unused_polygons(const MvUnwrapResult& result, const UVMesh& mesh)
{
    uint32_t polygons = 0, unused = 0;
    for (uint32_t r = 0; r < mesh.ref_count; r++)
        polygons += mesh.refs[r] < 0 ? 1 : 0;
    for (uint32_t p = 0; result.polygon_class != nullptr && p < polygons; p++)
        unused += result.polygon_class[p] == 17 ? 1 : 0;
    return unused;
}

// Polygons whose UVs do not lie in one UDIM tile (u from t to t + 1 with t
// below the number of tiles, v from 0 to 1), or that have a UV that is no
// number. At world scale UVs go past the tiles by design; only numbers count.
uint32_t polygons_outside(const UVMesh& mesh, const double* uv, uint32_t tiles, bool world)
{
    constexpr double kRounding = 1e-9;
    uint32_t outside = 0;
    for (uint32_t start = 0, r = 0; r < mesh.ref_count; r++) {
        if (mesh.refs[r] >= 0)
            continue;
        double low_u = INFINITY, high_u = -INFINITY, low_v = INFINITY, high_v = -INFINITY;
        bool numbers = true;
        for (uint32_t k = start; k <= r; k++) {
            double u = uv[2 * (uint64_t)k], v = uv[2 * (uint64_t)k + 1];
            numbers = numbers && std::isfinite(u) && std::isfinite(v);
            low_u = std::fmin(low_u, u);
            high_u = std::fmax(high_u, u);
            low_v = std::fmin(low_v, v);
            high_v = std::fmax(high_v, v);
        }
        start = r + 1;
        if (!numbers) {
            outside++;
            continue;
        }
        if (world)
            continue;
        double tile = std::floor(low_u + kRounding);
        if (tile < 0 || tile >= tiles || high_u > tile + 1 + kRounding || low_v < -kRounding ||
            high_v > 1 + kRounding)
            outside++;
    }
    return outside;
}

int unwrap_file(int argc, char** argv, MvSetting* settings, uint32_t count)
{
    const char* input = argv[1];
    const char* output = argv[2];
    bool silent = false;
    if (argc >= 5) {
        silent = read_silent(argc, argv);
        if (!read_settings(argc, argv, settings, count, silent))
            return kExitFailed;
    }
    // An output that cannot take the result is refused before the work: a
    // pipe without reader would only block once everything is computed.
    if (!uv_save_path_usable(output)) {
        printf("Error: Failed to save %s ... exiting.\n", output);
        return kExitFailed;
    }

    UVMesh mesh{};
    UVLoadReport report{};
    if (!load_mesh(&mesh, input, settings, count, &report)) {
        print_load_error(input, report);
        return kExitFailed;
    }
    if (mesh.ref_count == 0 || mesh.vertex_count == 0) {
        print_no_geometry(input);
        uv_mesh_free(&mesh);
        return kExitFailed;
    }
    if (!silent) {
        printf("File %s loaded.\n", input);
        printf("%u Vertices, %u references found.\n", mesh.vertex_count, mesh.ref_count);
        if (mesh.dropped_faces > 0)
            printf("Warning: %u polygons name a vertex the file does not have and are left out; "
                   "the saved file keeps them as comments.\n",
                   mesh.dropped_faces);
        printf("Starting Computation:");
        fflush(stdout);
        mv_stage_report_hook = uv_console_stage_print;
    }

    MvUnwrapResult result{};
    double seconds = unwrap_timed(&result, true, mesh, settings);
    if (!silent)
        printf("Computation complete. \nCompute time: %.3f seconds.\nSaving to %s\n", seconds,
               output);

    // Every polygon of the input may have been dropped as degenerate: then no
    // reference has a UV, and a file full of (-1, -1) is no result to save.
    // Otherwise every reference has one, dropped polygons their neighbours'.
    bool placed = result.uv != nullptr;
    for (uint32_t r = 0; placed && r < mesh.ref_count; r++)
        placed = result.uv[2 * (uint64_t)r] >= 0;
    if (result.uv != nullptr && !placed) {
        print_no_geometry(input);
        uv_mesh_free(&mesh);
        mv_unwrap_result_free(&result);
        return kExitFailed;
    }
    uint32_t unused = unused_polygons(result, mesh);
    if (unused > 0 && !silent)
        printf("Warning: %u polygons could not be unwrapped (no area, or a vertex they come back "
               "to) and take the UVs of their neighbours.\n",
               unused);
    // No layout is saved as one that its tiles do not hold.
    uint32_t udims = setting_index(settings, count, "UDIMS");
    uint32_t tiles = static_cast<uint32_t>(mv_setting_clamp(udims, settings[udims].value.integer));
    bool world = settings[setting_index(settings, count, "WORLDSCALE")].value.boolean != 0;
    uint32_t outside = result.uv != nullptr ? polygons_outside(mesh, result.uv, tiles, world) : 0;
    if (outside > 0) {
        printf("Error: %u polygons of %s have UVs outside their tile ... exiting.\n", outside,
               input);
        uv_mesh_free(&mesh);
        mv_unwrap_result_free(&result);
        return kExitFailed;
    }
    // Both savers write beside the target and rename into place, so a failed
    // save leaves whatever stood at the output path as it was.
    bool saved = result.uv != nullptr &&
                 (mesh.text != nullptr ? uv_obj_save(&mesh, output, result.uv)
                                       : uv_jyv_save(&mesh, output, result.uv));
    uv_mesh_free(&mesh);
    mv_unwrap_result_free(&result);
    if (!saved) {
        printf("Error: Failed to save %s ... exiting.\n", output);
        return kExitFailed;
    }
    if (!silent)
        printf("Saving complete ... exiting.\n");
    // Only sites holding more than one block are listed: the settings table
    // is the one block still in use here.
    c_mem_print(1);
    return kExitDone;
}

// An interrupt or termination during a save takes its temporary file along;
// then the signal ends the program as it would have.
void end_on_signal(int signal_number)
{
    uv_save_abandon();
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void signals_install()
{
    // A closed standard output (the reader of a pipe gone) must not end the
    // program: its messages are lost, its result is not.
    ::signal(SIGPIPE, SIG_IGN);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = end_on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

} // namespace

void uv_console_stage_print(const char* stage, void* job)
{
    (void)job;
    printf("\tComputing: %s\n", stage);
    fflush(stdout);
}

int uv_console_main(int argc, char** argv)
{
    signals_install();
    uint32_t count = 0;
    MvSetting* settings = mv_settings_create(nullptr, &count);
    int code;
    if (argc == 2 && c_text_equal(argv[1], "-selftest"))
        code = selftest(settings, count);
    else if (argc < 3) {
        print_usage(argc > 0 ? argv[0] : "MorvaneConsole", settings, count);
        code = kExitDone;
    } else
        code = unwrap_file(argc, argv, settings, count);
    c_mem_free(settings, __FILE__, __LINE__);
    return code;
}

int main(int argc, char** argv) { return uv_console_main(argc, argv); }
