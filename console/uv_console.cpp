// MorvaneConsole: unwraps one mesh file from the command line, or, with the
// single argument -selftest, every .obj file of the working directory with a
// check that each run gives back all the memory it took.
//
//   MorvaneConsole <input path> <output path> [-KEY value ...]
//
// Every key of the core's settings table is an option, with the range of
// values the table gives it; an option is refused unless its whole value is
// one of its type within that range, and so is an unknown key (the nearest
// known one is named) or a key without its value. The result is saved in
// the input's format. Exit codes: 0 after a saved unwrap and for the usage
// text, 1 for a refused option, an output that cannot be written (refused
// before the work starts where it can be told), an input that cannot be
// loaded or holds no geometry, and a result that is no layout in its tiles
// or has a polygon turned over; the self-test ends with 1, or 2 when memory
// was lost. Neither a closed standard output nor a signal changes a saved
// file: the first is ignored, any signal that ends the program removes the
// save's temporary file first, and a file-size limit fails the save.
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

// The file loaded, as .obj or Jyv, but gives nothing to unwrap.
void print_no_geometry(const char* input, const char* cause)
{
    printf("Error: File %s doesnt contained valid geometry: %s ... exiting.\n", input, cause);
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

uint32_t setting_index(const MvSetting* settings, uint32_t count, const char* key)
{
    uint32_t i = 0;
    while (i + 1 < count && !c_text_equal(settings[i].key, key))
        i++;
    return i;
}

// The settings index that stands for -SILENT, which is no entry of the table.
constexpr uint32_t kSilent = UINT32_MAX;

// One option of the command line: its entry (or kSilent) and its first value.
struct Option {
    uint32_t setting;
    int value;
};

// Edits (insertions, removals, changes) between a and b, ignoring the case of
// ASCII letters; both are short keys or what a user typed for one.
uint32_t key_distance(const char* a, const char* b)
{
    constexpr uint32_t kRoom = 64;
    uint32_t la = static_cast<uint32_t>(strnlen(a, kRoom - 1));
    uint32_t lb = static_cast<uint32_t>(strnlen(b, kRoom - 1));
    uint32_t row[kRoom];
    for (uint32_t j = 0; j <= lb; j++)
        row[j] = j;
    for (uint32_t i = 1; i <= la; i++) {
        uint32_t diagonal = row[0];
        row[0] = i;
        for (uint32_t j = 1; j <= lb; j++) {
            uint32_t above = row[j];
            uint32_t change = diagonal + (ascii_lower(a[i - 1]) != ascii_lower(b[j - 1]) ? 1 : 0);
            uint32_t best = above + 1 < row[j - 1] + 1 ? above + 1 : row[j - 1] + 1;
            row[j] = change < best ? change : best;
            diagonal = above;
        }
    }
    return row[lb];
}

// The known key nearest to an unknown option (its dash left out), the first
// in table order among equals; SILENT counts as a key.
const char* nearest_key(const char* argument, const MvSetting* settings, uint32_t count)
{
    const char* word = argument[0] == '-' ? argument + 1 : argument;
    const char* nearest = "SILENT";
    uint32_t best = key_distance(word, nearest);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t d = key_distance(word, settings[i].key);
        if (d < best) {
            best = d;
            nearest = settings[i].key;
        }
    }
    return nearest;
}

uint32_t option_setting(const char* argument, const MvSetting* settings, uint32_t count)
{
    if (option_matches(argument, "SILENT"))
        return kSilent;
    for (uint32_t i = 0; i < count; i++)
        if (option_matches(argument, settings[i].key))
            return i;
    return count;
}

// SILENT's values are those of any boolean entry; "VALIDATE" is one.
MvSettingText option_value(uint32_t setting, const MvSetting* settings, uint32_t count,
                           const char* text, double* value)
{
    uint32_t index = setting != kSilent ? setting : setting_index(settings, count, "VALIDATE");
    return mv_setting_parse(index, text, value);
}

// Reads the options from argv[3] on, in order: a key, then its value (three
// for a vec3). Anything else is refused with a message that names the option
// and what it takes: an unknown key (with the nearest known one as a hint), a
// key without its values, and a value that is not wholly one of the key's
// type within its range. False after the first refusal.
bool options_read(int argc, char** argv, const MvSetting* settings, uint32_t count,
                  Option* options, uint32_t* option_count)
{
    *option_count = 0;
    for (int i = 3; i < argc;) {
        const char* argument = argv[i];
        uint32_t setting = option_setting(argument, settings, count);
        if (setting == count) {
            printf("Error: %s is no option; did you mean -%s? ... exiting.\n", argument,
                   nearest_key(argument, settings, count));
            return false;
        }
        const char* key = setting == kSilent ? "SILENT" : settings[setting].key;
        uint32_t index = setting != kSilent ? setting : setting_index(settings, count, "VALIDATE");
        char range[128];
        mv_setting_range_text(index, range, sizeof range);
        int values = setting != kSilent && settings[setting].type == MvSettingType::vec3 ? 3 : 1;
        if (i + values >= argc) {
            if (values == 3)
                printf("Error: -%s needs three values, each %s ... exiting.\n", key, range);
            else
                printf("Error: -%s needs a value: %s ... exiting.\n", key, range);
            return false;
        }
        for (int k = 1; k <= values; k++) {
            double value = 0.0;
            if (option_value(setting, settings, count, argv[i + k], &value) !=
                MvSettingText::value) {
                printf("Error: -%s takes %s, not \"%s\" ... exiting.\n", key, range, argv[i + k]);
                return false;
            }
        }
        options[(*option_count)++] = {setting, i + 1};
        i += 1 + values;
    }
    return true;
}

// The last -SILENT given decides; "-Dissabeling silent" answers each FALSE.
bool silent_apply(char** argv, const Option* options, uint32_t option_count,
                  const MvSetting* settings, uint32_t count)
{
    bool silent = false;
    for (uint32_t o = 0; o < option_count; o++) {
        if (options[o].setting != kSilent)
            continue;
        double value = 0.0;
        option_value(kSilent, settings, count, argv[options[o].value], &value);
        silent = value != 0.0;
        if (!silent)
            printf("-Dissabeling silent\n");
    }
    return silent;
}

// Puts the read values into the table. Messages come in table order; a
// setting given twice takes the later value and prints both.
void settings_apply(char** argv, const Option* options, uint32_t option_count,
                    MvSetting* settings, uint32_t count, bool silent)
{
    for (uint32_t s = 0; s < count; s++) {
        MvSetting& setting = settings[s];
        for (uint32_t o = 0; o < option_count; o++) {
            if (options[o].setting != s)
                continue;
            double v[3] = {0.0, 0.0, 0.0};
            int values = setting.type == MvSettingType::vec3 ? 3 : 1;
            for (int k = 0; k < values; k++)
                mv_setting_parse(s, argv[options[o].value + k], &v[k]);
            switch (setting.type) {
            case MvSettingType::boolean:
                setting.value.boolean = v[0] != 0.0 ? 1 : 0;
                if (!silent)
                    printf(v[0] != 0.0 ? "-Enabeling %s\n" : "-Dissabeling %s\n",
                           setting.display_name);
                break;
            case MvSettingType::integer:
                setting.value.integer = static_cast<uint32_t>(v[0]);
                if (!silent)
                    printf("-Setting %s to %u\n", setting.display_name, setting.value.integer);
                break;
            case MvSettingType::real:
                setting.value.real = v[0];
                if (!silent)
                    printf("-setting %s to %f\n", setting.display_name, setting.value.real);
                break;
            case MvSettingType::vec3:
                for (int k = 0; k < 3; k++)
                    setting.value.vec3[k] = v[k];
                if (!silent)
                    printf("-setting %s to %f %f %f\n", setting.display_name, v[0], v[1], v[2]);
                break;
            }
        }
    }
}

void print_load_error(const char* input, const UVLoadReport& report)
{
    switch (report.fault) {
    case UVLoadFault::vertex_line:
    case UVLoadFault::position:
    case UVLoadFault::reference: {
        char cause[256];
        uv_load_report_describe(&report, cause, sizeof cause, nullptr);
        printf("Error: %s %s ... exiting.\n", input, cause);
        break;
    }
    case UVLoadFault::no_polygons:
        print_no_geometry(input, uv_load_fault_text(report.fault));
        break;
    case UVLoadFault::oversized:
        printf("Error: %s holds more layers, meta entries or nodes than a file of its size "
               "can use ... exiting.\n",
               input);
        break;
    case UVLoadFault::too_large:
        printf("Error: %s is too large to read ... exiting.\n", input);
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
        if (!uv_mesh_load_report(&mesh, path, settings, count, nullptr))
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

// What the layout check finds in a result.
struct LayoutFaults {
    uint32_t outside;   // polygons not in one tile, or with a UV that is no number
    uint32_t flipped;   // polygons whose UV outline runs clockwise
    uint32_t crushed;   // fan triangles flat in UV but not in space
    uint32_t triangles; // fan triangles of the polygons looked at
};

// A triangle is flat when its area is a vanishing share of the square of its
// longest edge: one angle is 180 degrees, or all corners meet.
constexpr double kFlat = 1e-10;
// A polygon whose UVs all lie closer together than this is a point: an .obj
// file writes it as one (six decimals), and its way round means nothing.
constexpr double kPoint = 1e-7;
// One texel of the largest texture (RESOLUTION 65536): a triangle whose
// edges are all shorter has no texels of its own at any resolution.
constexpr double kTexel = 1.0 / 65536;

double longest_edge2(const double* const* corner, int dimensions)
{
    double most = 0.0;
    for (int e = 0; e < 3; e++) {
        const double* a = corner[e];
        const double* b = corner[(e + 1) % 3];
        double l2 = 0.0;
        for (int k = 0; k < dimensions; k++)
            l2 += (b[k] - a[k]) * (b[k] - a[k]);
        most = std::fmax(most, l2);
    }
    return most;
}

// Flat in UV (uv: three UV corners), or smaller there than a texel of the
// largest texture, but not flat in space (xyz: the same corners' positions):
// the triangle's texels are lost.
bool triangle_crushed(const double* const* uv, const double* const* xyz)
{
    double twice_uv = (uv[1][0] - uv[0][0]) * (uv[2][1] - uv[0][1]) -
                      (uv[2][0] - uv[0][0]) * (uv[1][1] - uv[0][1]);
    double e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = xyz[1][k] - xyz[0][k];
        e2[k] = xyz[2][k] - xyz[0][k];
    }
    double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
           z = e1[0] * e2[1] - e1[1] * e2[0];
    double area3d = 0.5 * std::sqrt(x * x + y * y + z * z);
    double longest_uv2 = longest_edge2(uv, 2);
    bool flat_uv = 0.5 * std::fabs(twice_uv) <= kFlat * longest_uv2 || longest_uv2 < kTexel * kTexel;
    bool flat_3d = !(area3d > kFlat * longest_edge2(xyz, 3));
    return flat_uv && !flat_3d;
}

// Looks at every polygon of the result: its UVs must lie in one UDIM tile (u
// from t to t + 1 with t below the number of tiles, v from 0 to 1) and be
// numbers, and its outline must run counter-clockwise unless it is flat or a
// point; its fan triangles that are flat in UV but not in space are counted. At world scale UVs go
// past the tiles by design; only numbers count there. With MIRROR a mirrored
// part shares the UVs of its master and runs clockwise by design. Polygons
// the core could not use (class 17) take their neighbours' UVs and are left
// out of the flip and crush counts.
LayoutFaults layout_check(const UVMesh& mesh, const MvUnwrapResult& result, uint32_t tiles,
                          bool world, bool mirror)
{
    constexpr double kRounding = 1e-9;
    const double* uv = result.uv;
    LayoutFaults faults{};
    auto corner_uv = [uv](uint32_t k) { return &uv[2 * (uint64_t)k]; };
    auto corner_xyz = [&mesh](uint32_t k) {
        int32_t ref = mesh.refs[k];
        return &mesh.vertices[3 * (uint64_t)(ref < 0 ? ~ref : ref)];
    };
    for (uint32_t start = 0, r = 0, p = 0; r < mesh.ref_count; r++) {
        if (mesh.refs[r] >= 0)
            continue;
        double low_u = INFINITY, high_u = -INFINITY, low_v = INFINITY, high_v = -INFINITY;
        bool numbers = true;
        double twice_area = 0.0;
        for (uint32_t k = start; k <= r; k++) {
            const double* a = corner_uv(k);
            const double* b = corner_uv(k < r ? k + 1 : start);
            numbers = numbers && std::isfinite(a[0]) && std::isfinite(a[1]);
            low_u = std::fmin(low_u, a[0]);
            high_u = std::fmax(high_u, a[0]);
            low_v = std::fmin(low_v, a[1]);
            high_v = std::fmax(high_v, a[1]);
            twice_area += a[0] * b[1] - b[0] * a[1];
        }
        uint32_t first = start;
        start = r + 1;
        bool used = result.polygon_class == nullptr || result.polygon_class[p++] != 17;
        if (!numbers) {
            faults.outside++;
            continue;
        }
        double tile = std::floor(low_u + kRounding);
        if (!world && (tile < 0 || tile >= tiles || high_u > tile + 1 + kRounding ||
                       low_v < -kRounding || high_v > 1 + kRounding))
            faults.outside++;
        if (!used)
            continue;
        // Clockwise beyond rounding: a polygon crushed flat or to a point is
        // counted below.
        double extent2 = (high_u - low_u) * (high_u - low_u) + (high_v - low_v) * (high_v - low_v);
        if (!mirror && extent2 >= kPoint * kPoint && 0.5 * twice_area < -kFlat * extent2)
            faults.flipped++;
        for (uint32_t k = first + 1; k + 1 <= r; k++) {
            const double* t_uv[3] = {corner_uv(first), corner_uv(k), corner_uv(k + 1)};
            const double* t_xyz[3] = {corner_xyz(first), corner_xyz(k), corner_xyz(k + 1)};
            faults.triangles++;
            faults.crushed += triangle_crushed(t_uv, t_xyz) ? 1 : 0;
        }
    }
    return faults;
}

int unwrap_file(int argc, char** argv, MvSetting* settings, uint32_t count)
{
    const char* input = argv[1];
    const char* output = argv[2];
    CScratch<Option> options(static_cast<uint64_t>(argc));
    uint32_t option_count = 0;
    if (!options_read(argc, argv, settings, count, options.get(), &option_count))
        return kExitFailed;
    bool silent = silent_apply(argv, options.get(), option_count, settings, count);
    settings_apply(argv, options.get(), option_count, settings, count, silent);
    // An output that cannot take the result is refused before the work: a
    // pipe without reader would only block once everything is computed, and
    // a name too long or a directory that takes no files (under /proc or
    // /sys) would only fail then.
    if (!uv_save_path_usable(output)) {
        printf("Error: Failed to save %s ... exiting.\n", output);
        return kExitFailed;
    }

    UVMesh mesh{};
    UVLoadReport report{};
    // A Jyv file first, since its meta entries may set settings; else .obj.
    if (!uv_mesh_load_report(&mesh, input, settings, count, &report)) {
        print_load_error(input, report);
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
        print_no_geometry(input, "every polygon has no area");
        uv_mesh_free(&mesh);
        mv_unwrap_result_free(&result);
        return kExitFailed;
    }
    uint32_t unused = unused_polygons(result, mesh);
    if (unused > 0 && !silent)
        printf("Warning: %u polygons could not be unwrapped (no area, or a vertex they come back "
               "to) and take the UVs of their neighbours.\n",
               unused);
    // No layout is saved as one that its tiles do not hold, nor one with a
    // polygon turned over; one that crushes triangles to nothing is saved
    // with a warning: the model's proportions leave them no texels.
    uint32_t udims = setting_index(settings, count, "UDIMS");
    uint32_t tiles = static_cast<uint32_t>(mv_setting_clamp(udims, settings[udims].value.integer));
    bool world = settings[setting_index(settings, count, "WORLDSCALE")].value.boolean != 0;
    bool mirror = settings[setting_index(settings, count, "MIRROR")].value.boolean != 0;
    // Judged as the file will hold them.
    uv_save_round(&mesh, result.uv);
    LayoutFaults faults{};
    if (result.uv != nullptr)
        faults = layout_check(mesh, result, tiles, world, mirror);
    if (faults.outside > 0 || faults.flipped > 0) {
        if (faults.outside > 0)
            printf("Error: %u polygons of %s have UVs outside their tile ... exiting.\n",
                   faults.outside, input);
        else
            printf("Error: %u polygons of %s are flipped in UV (their corners run clockwise) "
                   "... exiting.\n",
                   faults.flipped, input);
        uv_mesh_free(&mesh);
        mv_unwrap_result_free(&result);
        return kExitFailed;
    }
    if (faults.crushed > 0 && !silent)
        printf("Warning: %u of %u triangles are crushed to nothing in UV (no area, or less than "
               "a texel at the largest resolution): the model's proportions leave them no "
               "texels.\n",
               faults.crushed, faults.triangles);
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
    if (silent)
        return kExitDone;
    printf("Saving complete ... exiting.\n");
    // Only sites holding more than one block are listed: the settings table
    // is the one block still in use here.
    c_mem_print(1);
    return kExitDone;
}

void signals_install()
{
    // A closed standard output (the reader of a pipe gone) must not end the
    // program: its messages are lost, its result is not. A file-size limit
    // (ulimit -f) makes the write fail instead of ending the program, so the
    // save reports it and removes its temporary file.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // Every other signal whose default ends the process takes the temporary
    // file of a save under way along first; one the program was started
    // with ignored (nohup) stays ignored.
    c_file_signals_catch(nullptr, 0);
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
