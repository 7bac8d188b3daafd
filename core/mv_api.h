// The unwrap core's interface for the programs: the settings table that
// steers a run, the abort hook, the unwrap call itself, and the polygon
// triangulation the interactive program draws with.
#ifndef MV_API_H
#define MV_API_H

#include <cstdint>

// ---------------------------------------------------------------------------
// Settings table (mv_settings.cpp)
//
// The table's order is part of the interface: the core reads every value by
// its index, except the input dump's switch, found by the display name
// "Validate". The first MV_SETTINGS_BASIC entries are the basic settings that
// the front ends show first.

constexpr uint32_t MV_SETTINGS_COUNT = 44;
constexpr uint32_t MV_SETTINGS_BASIC = 10;

enum class MvSettingType : uint32_t {
    boolean = 0,
    integer = 1, // unsigned 32-bit
    real = 2,    // double
    vec3 = 3,    // three doubles
};

union MvSettingValue {
    uint8_t boolean; // 0 or 1; the core tests it for being nonzero
    uint32_t integer;
    double real;
    double vec3[3];
};

// A plain value: records may be copied as a whole. The texts are constants of
// the core and are never freed.
struct MvSetting {
    MvSettingType type;
    const char* display_name; // shown to users; also how the Jyv meta reader finds an entry
    const char* description;
    const char* key;          // upper-case key of settings files and command-line options
    MvSettingValue value;
};

// A new table of MV_SETTINGS_COUNT records with their defaults, one block
// from c_mem_malloc that the caller releases with c_mem_free. The counts are
// written where the pointers are not null.
MvSetting* mv_settings_create(uint32_t* out_basic_count, uint32_t* out_count);

// The values an entry of the table is meant to take, both ends included: an
// integer or real, each component of a vec3, 0 and 1 for a bool. A front end
// refuses any other value, except one below low when low_clamps: the entry's
// meaning has the core take low for it. The core itself takes every value it
// reads into the range, and a NaN as fallback.
struct MvSettingRange {
    double low;
    double high;
    double fallback;
    bool low_clamps;
};
// The range of entry index (below MV_SETTINGS_COUNT).
MvSettingRange mv_setting_range(uint32_t index);
// value taken into the range of entry index, as the core reads it.
double mv_setting_clamp(uint32_t index, double value);

// ---------------------------------------------------------------------------
// Abort hook (mv_settings.cpp)
//
// Asked with the run's job handle on the thread that runs the unwrap; a
// nonzero answer stops the run. Null (never asked) until a program sets it.

typedef int32_t (*MvAbortHook)(void* job);

extern MvAbortHook mv_abort_hook;
void mv_abort_hook_set(MvAbortHook hook);

// For the core's stages: true when the run of this job handle is aborted. The
// first nonzero answer of the hook replaces *job with the core's abort marker,
// so every later poll answers true without asking again.
bool mv_abort_poll(void** job);

// ---------------------------------------------------------------------------
// Hard-edge input of an unwrap (mesh import, mv_api.cpp)
//
// Polygons reach the core as one array of signed 32-bit vertex references;
// the last reference of every polygon is stored as the bitwise complement of
// its vertex index (a negative value). Optional hard-edge information comes
// beside it in an MvEdgeInput.

enum class MvEdgeInputKind : uint32_t {
    hard_flags = 0,       // data: one byte per reference, nonzero = the edge to the next
                          // reference of its polygon is hard
    smoothing_groups = 1, // data: one int32_t group per input polygon
    normals = 2,          // data: one int32_t normal index per reference
};

struct MvEdgeInput {
    MvEdgeInputKind kind;    // any other value: no edge information
    const void* data;
    uint32_t normal_type;    // normals: 1 = three doubles each, else three floats
    const void* normals;     // normals: the first normal of the caller's table
    uint32_t normal_stride;  // normals: bytes from one normal to the next
    uint32_t normal_count;   // normals: entries in the table; an index at or above it
                             // (or below 0) names no normal and hardens nothing
};

// ---------------------------------------------------------------------------
// Unwrap call, result and stage reports (mv_api.cpp, mv_main.cpp)

// What mv_unwrap answers; both arrays come from c_mem_malloc and belong to the
// caller until mv_unwrap_result_free.
struct MvUnwrapResult {
    double* uv;              // u, v per input reference, in reference order;
                             // null when the run was aborted
    int32_t* polygon_class;  // one class code per input polygon, 17 where no record
                             // covers it; null when aborted or not asked for
};

// Imports the polygons (references with the last of each polygon complemented,
// three doubles per vertex, optional hard-edge input) and runs the whole
// pipeline on the calling thread. validate_skip (null or 0: skip nothing) is a
// mask of validator stage codes whose checks are left out when VALIDATE is on:
// bit k skips the checks of stage code k. Not re-entrant: one unwrap at a
// time per process.
void mv_unwrap(MvUnwrapResult* result, bool want_classes, const int32_t* refs,
               uint32_t ref_count, const double* positions, uint32_t vertex_count,
               const MvEdgeInput* edges, const uint32_t* validate_skip,
               const MvSetting* settings);
// Releases the arrays that are present; the fields are left as they are.
void mv_unwrap_result_free(MvUnwrapResult* result);

// Called with each stage's name (a constant text) and the run's job handle,
// on the unwrapping thread, while the run is not aborted. Programs assign it
// before calling mv_unwrap; by default it does nothing.
typedef void (*MvStageReportHook)(const char* stage, void* job);
extern MvStageReportHook mv_stage_report_hook;

// ---------------------------------------------------------------------------
// Polygon triangulation (mv_triangulate.cpp)
//
// The import splits large polygons with it; the interactive program splits
// every polygon it draws.

// Ear clipping of one polygon of count references (the last one
// complemented), in 3D. Writes three plain vertex indices per triangle and,
// per triangle corner, first_source + its position in the polygon. With a
// partners array (null: none; else positioned at the polygon's first output
// corner, outer edges left for the caller to fill with the core's open-link
// mark 0xFFFFFFFF) each inner edge's two corners name each other as
// partner_base + output position. Outputs need room for 3 * (count - 2)
// entries. Answers the corners written: 0 below 3 references, 3 for a
// triangle (returned as given), else 3 per valid triangle.
uint32_t mv_triangulate_polygon(const int32_t* refs, uint32_t* triangle_refs,
                                uint32_t* triangle_sources, uint32_t first_source,
                                uint32_t* partners, uint32_t partner_base, uint32_t count,
                                const double* vertices, uint32_t vertex_count);

#endif
