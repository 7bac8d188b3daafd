// The core's settings table with its defaults and ranges, the reading of a
// setting's value from text that every front end shares, and the abort hook.
#include "core/mv_api.h"
#include "core/mv_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <cstdio>

namespace {

// In table order; the core reads values by index, so entries are only ever
// appended. The texts are shown to users and stored in files as they stand.
constexpr MvSetting kDefaults[] = {
    {MvSettingType::integer, "Texture resolution",
     "Resolution of texture, to give right amount of island gaps to prevent bleeds.",
     "RESOLUTION", {.integer = 1024}},
    {MvSettingType::boolean, "Separate hard edges",
     "Guarantees that all hard edges are separated. Useful for lightmapping and Normalmapping",
     "SEPARATE", {.boolean = 0}},
    {MvSettingType::real, "Aspect",
     "Aspect ratio of pixels. For non square textures.",
     "ASPECT", {.real = 1.0}},
    {MvSettingType::boolean, "Use normal",
     "Use the models normals to help classify polygons.",
     "NORMALS", {.boolean = 0}},
    {MvSettingType::integer, "UDIMs",
     "Split the model in to multople UDIMs",
     "UDIMS", {.integer = 1}},
    {MvSettingType::boolean, "Overlap Identical parts",
     "Overlap identtical parts to take up the same texture space.",
     "OVERLAP", {.boolean = 0}},
    {MvSettingType::boolean, "Overlap mirrored parts",
     "Overlap mirrored parts to take up the same texture space.",
     "MIRROR", {.boolean = 0}},
    {MvSettingType::boolean, "Scale UV space to worldspace",
     "Scales the UVs to match their real world scale going beyound the zero to one range.",
     "WORLDSCALE", {.boolean = 0}},
    {MvSettingType::integer, "Texture Density",
     "If worldspace is enabled, this value sets the number of pixels per unit.",
     "DENSITY", {.integer = 1024}},
    {MvSettingType::vec3, "Seam direction",
     "Sets a pointy in space that seams are directed towards. By default the center of the model.",
     "CENTER", {.vec3 = {0.0, 0.0, 0.0}}},
    {MvSettingType::boolean, "Supress validation errors",
     "Faulty geometry errors will not be printed to standard out.",
     "SUPRESS", {.boolean = 0}},
    {MvSettingType::boolean, "Quads",
     "Searches the model for triangle pairs that make good quads. Improves the use of patches.",
     "QUAD", {.boolean = 1}},
    {MvSettingType::boolean, "Vertex Weld",
     "Merges duplicate vertices, Does not efect the out put polygon or vertext data.",
     "WELD", {.boolean = 1}},
    {MvSettingType::boolean, "Flat Soft surface",
     "Detects flat areas of soft surfaces in order to minimize their distortion.",
     "FLAT", {.boolean = 1}},
    {MvSettingType::boolean, "Cones",
     "Searches the model for sharp Cones.",
     "CONE", {.boolean = 1}},
    {MvSettingType::real, "Cone Ratio",
     "The minimum ratio of a triangle used in a cone.",
     "CONERATIO", {.real = 0.5}},
    {MvSettingType::boolean, "Grids",
     "Searches the model for grids of quads.",
     "GRIDS", {.boolean = 1}},
    {MvSettingType::boolean, "Strips",
     "Searches the model for strips of quads.",
     "STRIP", {.boolean = 1}},
    {MvSettingType::boolean, "Patches",
     "Searches the model for grids of quads.",
     "PATCH", {.boolean = 1}},
    {MvSettingType::boolean, "Planes",
     "Detect planes.",
     "PLANES", {.boolean = 1}},
    {MvSettingType::real, "Flatness",
     "Minimum normal dot product between two flat polygons.",
     "FLATT", {.real = 0.9}},
    {MvSettingType::boolean, "Merge",
     "Merges polygons using unfolding",
     "MERGE", {.boolean = 1}},
    {MvSettingType::real, "Merge limit",
     "Limit the angle of polygons beeing merged.",
     "MERGELIMIT", {.real = 0.0}},
    {MvSettingType::boolean, "Pre-Smooth",
     "Soften the mesh before atempting to cut and project.",
     "PRESMOOTH", {.boolean = 1}},
    {MvSettingType::boolean, "Soft unfold",
     "Atempt to unfold soft surfaces.",
     "SOFTUNFOLD", {.boolean = 1}},
    {MvSettingType::boolean, "Tubes",
     "Find tube shaped geometry and unwrap it using cylindrical projection.",
     "TUBES", {.boolean = 1}},
    {MvSettingType::boolean, "Junctions",
     "Find and handle Junctions between tubes.",
     "JUNCTIONSDEBUG", {.boolean = 1}},
    {MvSettingType::boolean, "Extra ordenary point",
     "Using vertices not sharded by 4 quads as starting points for cutting.",
     "EXTRADEBUG", {.boolean = 0}},
    {MvSettingType::boolean, "Angle based flatening",
     "Using angle based flattening to handle smooth surfaces.",
     "ABF", {.boolean = 1}},
    {MvSettingType::boolean, "Smooth",
     "Cut and project smooth surfaces.",
     "SMOOTH", {.boolean = 1}},
    {MvSettingType::boolean, "Repair Smooth",
     "Attaches small islands to larger islands on smooth surfaces.",
     "REPAIRSMOOTH", {.boolean = 1}},
    {MvSettingType::boolean, "Repair",
     "Repair edges to make then straight.",
     "REPAIR", {.boolean = 1}},
    {MvSettingType::boolean, "Squares",
     "Finds various individual polygons that hare right angles.",
     "SQUARE", {.boolean = 1}},
    {MvSettingType::boolean, "Relax",
     "Relax all smooth polygons to minimize distortion.",
     "RELAX", {.boolean = 1}},
    {MvSettingType::integer, "Relaxation iterations",
     "The number of iteration loops when relaxing.",
     "RELAX_ITERATIONS", {.integer = 50}},
    {MvSettingType::real, "Expand",
     "Expand soft surfaces to make more use of texture space. Experimental, off by default",
     "EXPAND", {.real = 0.25}},
    {MvSettingType::boolean, "Cut",
     "Cut down awkward shapes in order to optimize layout coverage.",
     "CUTDEBUG", {.boolean = 1}},
    {MvSettingType::boolean, "Stretch",
     "Stretch any island that is too wide to fit in the image.",
     "STRETCH", {.boolean = 1}},
    {MvSettingType::boolean, "Match",
     "Match individual tirangles for better packing.",
     "MATCH", {.boolean = 1}},
    {MvSettingType::boolean, "Packing",
     "Pack islands in to a rectangle",
     "PACKING", {.boolean = 1}},
    {MvSettingType::integer, "Rasterization resolution",
     "Resolution of packing rasterization.",
     "RASTERIZATION", {.integer = 64}},
    {MvSettingType::integer, "Packing iterations",
     "How many times the packer will pack the islands in order to find the optimal island spaceing.",
     "PACKING_ITERATIONS", {.integer = 4}},
    {MvSettingType::real, "Scale to fit",
     "Scales islands to fit cavites.",
     "SCALETOFIT", {.real = 0.5}},
    {MvSettingType::boolean, "Validate",
     "Validate geometry after each stage and print out any issues found (For debugging only).",
     "VALIDATE", {.boolean = 0}},
};
// The settings table must hold exactly MV_SETTINGS_COUNT entries, so a new setting needs both an
// appended entry and a larger count.
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == MV_SETTINGS_COUNT);
// The first MV_SETTINGS_BASIC entries are the basic ones, so that count can never exceed the whole
// table.
static_assert(MV_SETTINGS_BASIC <= MV_SETTINGS_COUNT);

// What each entry means something for, in table order. Integers stay within
// what the stages compute with: a texture of at least two texels a side (its
// gap is counted in T - 1 texels), one row of UDIM tiles (1001 to 1010), at
// least one pixel per unit, a raster and a number of packing passes whose
// cost stays within reach. Reals by their meaning: FLATT and CONERATIO are a
// cosine and a ratio; ASPECT and SCALETOFIT say themselves how the core takes
// values below their range (1/256 and 0); beyond 256 and 10 the layout leaves
// the tile. Entries no stage reads get the range of their meaning.
constexpr double kAnyReal = 1.7976931348623157e308;
// Each range reads {low, high, fallback, low_clamps}: a boolean takes 0 or 1, and a NaN falls back
// to 0.
constexpr MvSettingRange kBool = {0, 1, 0, false};
// Entry i bounds entry i of kDefaults, so the two tables must grow together. Only ASPECT and
// SCALETOFIT set low_clamps, which makes a too-small value clamp to the low end instead of being
// refused.
constexpr MvSettingRange kRanges[] = {
    {1, 65536, 1024, false},        // RESOLUTION
    kBool,                          // SEPARATE
    {0.00390625, 256, 1.0, true},   // ASPECT
    kBool,                          // NORMALS
    {1, 10, 1, false},              // UDIMS
    kBool,                          // OVERLAP
    kBool,                          // MIRROR
    kBool,                          // WORLDSCALE
    {1, 2147483647, 1024, false},   // DENSITY
    {-kAnyReal, kAnyReal, 0, false}, // CENTER
    kBool,                          // SUPRESS
    kBool,                          // QUAD
    kBool,                          // WELD
    kBool,                          // FLAT
    kBool,                          // CONE
    {0, 1, 0.5, false},             // CONERATIO
    kBool,                          // GRIDS
    kBool,                          // STRIP
    kBool,                          // PATCH
    kBool,                          // PLANES
    {0, 1, 0.9, false},             // FLATT
    kBool,                          // MERGE
    {0, 360, 0, false},             // MERGELIMIT
    kBool,                          // PRESMOOTH
    kBool,                          // SOFTUNFOLD
    kBool,                          // TUBES
    kBool,                          // JUNCTIONSDEBUG
    kBool,                          // EXTRADEBUG
    kBool,                          // ABF
    kBool,                          // SMOOTH
    kBool,                          // REPAIRSMOOTH
    kBool,                          // REPAIR
    kBool,                          // SQUARE
    kBool,                          // RELAX
    {0, 10000, 50, false},          // RELAX_ITERATIONS
    {0, 10, 0.25, false},           // EXPAND
    kBool,                          // CUTDEBUG
    kBool,                          // STRETCH
    kBool,                          // MATCH
    kBool,                          // PACKING
    {2, 4096, 64, false},           // RASTERIZATION
    {0, 100, 4, false},             // PACKING_ITERATIONS
    {0, 10, 0.5, true},             // SCALETOFIT
    kBool,                          // VALIDATE
};
// The range table must stay the same length as the settings table.
static_assert(sizeof(kRanges) / sizeof(kRanges[0]) == MV_SETTINGS_COUNT);

// Its address is the abort marker: no handle a caller owns can equal it.
char g_abort_marker;

} // namespace

// While the hook is null, a poll only reports a job already marked as aborted.
MvAbortHook mv_abort_hook = nullptr;

// Hands back a fresh heap copy of the defaults, which the caller then edits. Either count pointer
// may be null and is then skipped.
MvSetting* mv_settings_create(uint32_t* out_basic_count, uint32_t* out_count)
{
    // The copy is as large as kDefaults, so it holds MV_SETTINGS_COUNT entries, as the first
    // assert requires.
    MvSetting* table = static_cast<MvSetting*>(
        c_mem_malloc(sizeof(kDefaults), __FILE__, __LINE__));
    memcpy(table, kDefaults, sizeof(kDefaults));
    if (out_basic_count != nullptr)
        *out_basic_count = MV_SETTINGS_BASIC;
    if (out_count != nullptr)
        *out_count = MV_SETTINGS_COUNT;
    return table;
}

// The range of an unknown index is all zeros, so clamping any value against it gives 0.
MvSettingRange mv_setting_range(uint32_t index)
{
    return index < MV_SETTINGS_COUNT ? kRanges[index] : MvSettingRange{0, 0, 0, false};
}

// Clamps a value into its setting's range. For example, RASTERIZATION 1 becomes 2, RASTERIZATION
// 5000 becomes 4096, and an infinite DENSITY becomes 2147483647.
double mv_setting_clamp(uint32_t index, double value)
{
    MvSettingRange range = mv_setting_range(index);
    // A NaN passes no comparison, so it is caught here by the self-inequality test. It becomes the
    // low end where low values clamp (ASPECT gives 0.00390625) and the fallback otherwise
    // (RELAX_ITERATIONS gives 50).
    if (value != value)
        return range.low_clamps ? range.low : range.fallback;
    if (value < range.low)
        return range.low;
    return value > range.high ? range.high : value;
}

// Reads text by the setting's type. On no_value, *out is left untouched. On out_of_range the
// number is still written, so the caller can report it or clamp it.
MvSettingText mv_setting_parse(uint32_t index, const char* text, double* out)
{
    if (index >= MV_SETTINGS_COUNT || text == nullptr)
        return MvSettingText::no_value;
    double value = 0.0;
    // A vec3 setting is read here as a single real, just like a real setting.
    switch (kDefaults[index].type) {
    case MvSettingType::boolean: {
        bool on = false;
        if (!c_text_read_boolean(text, &on))
            return MvSettingText::no_value;
        value = on ? 1.0 : 0.0;
        break;
    }
    case MvSettingType::integer: {
        // Beyond 64 bits an integer text is still a whole number, only out
        // of every range: its sign tells which end.
        int64_t integer = 0;
        // A text the integer reader rejects but the real reader accepts, with no point or
        // exponent, is taken as a whole number too long for 64 bits. It becomes plus or minus
        // infinity by its sign, and so is always out of range. A text like "1.5" for an integer
        // setting is no value at all.
        if (c_text_read_integer(text, &integer))
            value = static_cast<double>(integer);
        else if (c_text_read_real(text, &value) && strpbrk(text, ".eE") == nullptr)
            value = value < 0 ? -INFINITY : INFINITY;
        else
            return MvSettingText::no_value;
        break;
    }
    case MvSettingType::real:
    case MvSettingType::vec3:
        if (!c_text_read_real(text, &value))
            return MvSettingText::no_value;
        break;
    }
    *out = value;
    MvSettingRange range = kRanges[index];
    // With low_clamps, anything below low still counts as a value and clamping lifts it later. For
    // example, SCALETOFIT "-3" is a value while "11" is out of range. A NaN fails the high test,
    // so it is always out of range.
    bool in_range = (value >= range.low || range.low_clamps) && value <= range.high;
    return in_range ? MvSettingText::value : MvSettingText::out_of_range;
}

// Writes a readable description of the allowed values into out, truncated to size bytes. For an
// unknown index it leaves an empty string.
void mv_setting_range_text(uint32_t index, char* out, uint32_t size)
{
    // With no room at all, not even the terminator may be written.
    if (size == 0)
        return;
    out[0] = 0;
    if (index >= MV_SETTINGS_COUNT)
        return;
    MvSettingType type = kDefaults[index].type;
    MvSettingRange range = kRanges[index];
    if (type == MvSettingType::boolean) {
        snprintf(out, size, "TRUE or FALSE (or 1 or 0)");
        return;
    }
    const char* what = type == MvSettingType::integer ? "a whole number" : "a number";
    // Only a range spanning every finite double (CENTER) has this pair of ends. Printing its
    // bounds would only show the extreme doubles.
    if (range.low == -kAnyReal && range.high == kAnyReal) {
        snprintf(out, size, "%s", "a finite number");
        return;
    }
    // Integer bounds print with no fraction, while 17 significant digits print a real bound
    // without rounding it. RESOLUTION reads "a whole number from 1 to 65536".
    const char* format = type == MvSettingType::integer ? "%.0f" : "%.17g";
    char low[32], high[32];
    snprintf(low, sizeof low, format, range.low);
    snprintf(high, sizeof high, format, range.high);
    // For example, ASPECT reads "a number up to 256 (a smaller one counts as 0.00390625)".
    if (range.low_clamps)
        snprintf(out, size, "%s up to %s (a smaller one counts as %s)", what, high, low);
    else
        snprintf(out, size, "%s from %s to %s", what, low, high);
}

// Setting null turns the hook off, so polls then only see jobs already marked.
void mv_abort_hook_set(MvAbortHook hook) { mv_abort_hook = hook; }

// Reports whether the job is to stop. Once the hook answers nonzero, *job is replaced by the
// marker, so every later poll answers true without asking the hook again.
bool mv_abort_poll(void** job)
{
    // The marker's address cannot equal any caller's handle, so this match only ever means an
    // earlier poll saw an abort.
    if (*job == &g_abort_marker)
        return true;
    if (mv_abort_hook != nullptr && mv_abort_hook(*job) != 0) {
        *job = &g_abort_marker;
        return true;
    }
    return false;
}

// Polls the mesh's own job, which may afterwards hold the marker.
bool mv_abort_poll_mesh(const MvMesh* mesh) { return mv_abort_poll(&mesh->job); }

// Unlike the poll, this only reads the mark and never calls the hook.
bool mv_abort_marked(const MvMesh* mesh) { return mesh->job == &g_abort_marker; }
