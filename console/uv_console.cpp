// MorvaneConsole: unwraps one mesh file from the command line, or, with the
// single argument -selftest, every .obj file of the working directory with a
// check that each run gives back all the memory it took.
//
//   MorvaneConsole <input path> <output path> [-KEY value ...]
//
// Every key of the core's settings table is an option; the result is saved in
// the input's format. Exit codes: 0 after a saved unwrap and for the usage
// text, 1 when the input cannot be loaded, holds no geometry or the output
// cannot be written; the self-test ends with 1, or 2 when memory was lost.
// The program runs on one thread and installs no allocator lock.
#include "base/c_base.h"
#include "core/mv_api.h"
#include "meshfile/uv_save2.h"
#include "services/o_services.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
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

// The leading decimal digits; what follows them is ignored. A number that
// does not fit 32 bits is refused rather than cut to its low bits.
bool parse_unsigned(const char* text, uint32_t* out)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX)
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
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
void read_settings(int argc, char** argv, MvSetting* settings, uint32_t count, bool silent)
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
            case MvSettingType::integer:
                if (!parse_unsigned(value, &setting.value.integer))
                    break;
                if (!silent)
                    printf("-Setting %s to %u\n", setting.display_name, setting.value.integer);
                break;
            case MvSettingType::real:
                if (!parse_real(value, &setting.value.real))
                    break;
                if (!silent)
                    printf("-setting %s to %f\n", setting.display_name, setting.value.real);
                break;
            case MvSettingType::vec3: {
                double v[3];
                if (i >= argc - 3 || !parse_real(argv[i + 1], &v[0]) ||
                    !parse_real(argv[i + 2], &v[1]) || !parse_real(argv[i + 3], &v[2]))
                    break;
                for (int k = 0; k < 3; k++)
                    setting.value.vec3[k] = v[k];
                if (!silent)
                    printf("-setting %s to %f %f %f\n", setting.display_name, v[0], v[1], v[2]);
                break;
            }
            }
        }
    }
}

// A Jyv file first, since its meta entries may set settings; else .obj.
bool load_mesh(UVMesh* mesh, const char* path, MvSetting* settings, uint32_t count)
{
    return uv_jyv_load(mesh, path, settings, count) || uv_obj_load(mesh, path);
}

// Seconds spent in the unwrap of the mesh. The core hardens edges from the
// file's normals where the file has them.
double unwrap_timed(MvUnwrapResult* result, bool want_classes, const UVMesh& mesh,
                    MvSetting* settings)
{
    MvEdgeInput edges{};
    const MvEdgeInput* edge_input = nullptr;
    if (mesh.normal_refs != nullptr) {
        edges.kind = MvEdgeInputKind::normals;
        edges.data = mesh.normal_refs;
        edges.normal_type = 1;
        edges.normals = mesh.normals;
        edges.normal_stride = 3 * sizeof(double);
        edges.normal_count = mesh.normal_count;
        edge_input = &edges;
    }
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

int unwrap_file(int argc, char** argv, MvSetting* settings, uint32_t count)
{
    const char* input = argv[1];
    const char* output = argv[2];
    bool silent = false;
    if (argc >= 5) {
        silent = read_silent(argc, argv);
        read_settings(argc, argv, settings, count, silent);
    }

    UVMesh mesh{};
    if (!load_mesh(&mesh, input, settings, count)) {
        printf("Error: Failed to load %s ... exiting.\n", input);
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
    bool placed = false;
    for (uint32_t r = 0; result.uv != nullptr && r < mesh.ref_count && !placed; r++)
        placed = result.uv[2 * (uint64_t)r] >= 0;
    if (result.uv != nullptr && !placed) {
        print_no_geometry(input);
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

} // namespace

void uv_console_stage_print(const char* stage, void* job)
{
    (void)job;
    printf("\tComputing: %s\n", stage);
    fflush(stdout);
}

int uv_console_main(int argc, char** argv)
{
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
