// The pipeline driver: one fixed sequence of measures, shape stages,
// flattening and packing over one imported mesh. It owns the run's shared
// arrays (measures, island adjacency, edge classes, clone map, stage copy,
// island records), names every stage to the stage-report hook, polls the
// abort hook between stages (the stages that run long poll it inside their
// loops too) and runs the validator after them when VALIDATE is on.
//
// After an abort every gated step and every report is skipped, but the run
// still goes to the end so that everything it made is released; a step whose
// input was never made is skipped too.
#include "mv_internal.h"
#include "mv_api.h"

#include <cassert>
#include <cmath>

namespace {

void report_nothing(const char*, void*) {}

// Indices into the settings table; its order is part of the interface.
enum Setting : uint32_t {
    kResolution = 0,
    kSeparate = 1,
    kAspect = 2,
    kNormals = 3,
    kUdims = 4,
    kOverlap = 5,
    kMirror = 6,
    kWorldScale = 7,
    kDensity = 8,
    kWeld = 12,
    kFlat = 13,
    kCone = 14,
    kGrids = 16,
    kStrip = 17,
    kPatch = 18,
    kPlanes = 19,
    kFlatness = 20,
    kMerge = 21,
    kPreSmooth = 23,
    kTubes = 25,
    kExtraDebug = 27,
    kAbf = 28,
    kSmooth = 29,
    kSquare = 32,
    kExpand = 35,
    kCutDebug = 36,
    kStretch = 37,
    kMatch = 38,
    kPacking = 39,
    kRasterization = 40,
    kPackingIterations = 41,
    kScaleToFit = 42,
    kValidate = 43,
};
static_assert(kValidate + 1 == MV_SETTINGS_COUNT);

// MATCH's first spacing, as a share of the pipeline's (the layout's first
// pass starts there too), how much wider than the layout's need the next
// round matches, and the rounds with MATCH before the islands are packed
// without it.
constexpr double kMatchSpacing = 1.5;
constexpr double kMatchWiden = 1.1;
constexpr uint32_t kMatchRounds = 3;

// What one run carries from step to step.
struct Run {
    MvMesh* mesh;
    const MvSetting* settings;
    uint32_t validate_skip;

    // Every value as the core takes it: within the entry's range.
    bool on(Setting s) const { return settings[s].value.boolean != 0; }
    uint32_t integer(Setting s) const
    {
        return (uint32_t)mv_setting_clamp(s, (double)settings[s].value.integer);
    }
    double real(Setting s) const { return mv_setting_clamp(s, settings[s].value.real); }

    // Asks the abort hook unless the run is already aborted. The answer is
    // kept in the job itself, where the stages that poll inside their loops
    // leave it too.
    bool poll() { return mv_abort_poll(&mesh->job); }
    bool aborted() const { return mv_abort_marked(mesh); }
    // A gated step runs when the poll before it leaves the run going.
    bool gate(bool holds) { return !poll() && holds; }
    void report(const char* stage) const
    {
        if (!aborted() && mv_stage_report_hook != nullptr)
            mv_stage_report_hook(stage, mesh->job);
    }
    // VALIDATE is on and the stage's checks are not skipped.
    bool validating(MvStage stage) const
    {
        uint32_t code = (uint32_t)stage;
        return settings[kValidate].value.boolean != 0 && (validate_skip >> code & 1u) == 0;
    }
    void check(MvStage stage, const MvPolygon* records, const MvIsland* islands,
               uint32_t island_count, MvLinks links) const
    {
        if (validating(stage))
            mv_validate(mesh, records, islands, island_count, links, (uint32_t)stage);
    }
};

// Copies the first count links of one kind of link array into another.
template <typename To, typename From>
void links_copy(To* to, const From* from, uint32_t count)
{
    for (uint32_t c = 0; c < count; c++)
        to[c] = from[c];
}

template <typename T>
void release(T*& block)
{
    c_mem_free(block, __FILE__, __LINE__);
    block = nullptr;
}

} // namespace

MvStageReportHook mv_stage_report_hook = report_nothing;

// After ABF PREP: a link of the stage copy survives only where it still
// agrees with the mesh's own links, which also keeps it inside the corners
// that remain once the hole-fill triangles are gone; a disagreeing corner
// loses its link on both sides, so the links stay mutual.
void mv_stage_adjacency_reconcile(const MvMesh* mesh, MvStageAdjacency* stage_copy,
                                  uint64_t room)
{
    uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t own = mesh->neighbour[c];
        if (own == MV_LINK_OPEN) {
            stage_copy[c] = MV_LINK_OPEN;
        } else if (stage_copy[c] != own) {
            stage_copy[c] = MV_LINK_OPEN;
            if (own < room)
                stage_copy[own] = MV_LINK_OPEN;
        }
    }
}

MvPolygon* mv_unwrap_pipeline(MvMesh* mesh, const MvSetting* settings, uint32_t validate_skip)
{
    assert(mesh != nullptr && settings != nullptr);
    Run run{mesh, settings, validate_skip};
    uint32_t counter = 0;
    const uint32_t q = mesh->quad_corners;
    // Until the ring layout, pieces of split input polygons may stand apart.
    mv_validate_pieces_waiting(true);
    // The stages free and ask for blocks of the mesh's size over and over.
    c_mem_keep_released(true);

    // The flood scratch, the records and the measures every stage shares.
    run.report("VALIDATE");
    mv_utility_scratch_init(mesh);
    MvPolygon* records = mv_polygon_records_alloc(mesh);
    run.report("LENGTH");
    double* lengths = mv_corner_lengths(mesh);
    run.report("AREA");
    double* areas = mv_polygon_areas(mesh, lengths);
    run.report("NORMAL");
    double* normals = mv_polygon_normals(mesh, mesh->vertex);
    run.report("CORNER ANGLES");
    double* angles = mv_corner_angles(mesh);

    // The checks after each stage; most name the island counter and the
    // island adjacency.
    MvIslandAdjacency* adjacency = nullptr;
    auto check = [&](MvStage stage) { run.check(stage, records, nullptr, counter, adjacency); };

    // WELD closes seams by pointing coinciding border vertices at one
    // representative; the mesh's own corner vertices wait aside.
    uint32_t* own_corner_vertex = nullptr;
    if (run.gate(run.on(kWeld))) {
        run.report("WELD");
        uint32_t* welded = mv_weld_run(mesh, lengths);
        own_corner_vertex = mesh->corner_vertex;
        mesh->corner_vertex = welded;
    }

    // NEIGHBOR links in the mesh's own links what is still open (the seams
    // WELD closed), SEPARATE cuts hard edges when asked, and links that are
    // not mutual are dropped.
    if (!run.poll()) {
        run.report("NEIGHBOR");
        mv_neighbour_build(mesh->corner_vertex, q, mesh->triangle_corners, mesh->vertex_count,
                           mesh->neighbour);
        run.check(MvStage::validate, records, nullptr, counter, mesh->neighbour);
        if (run.on(kSeparate)) {
            uint32_t total = mv_corner_total(mesh);
            for (uint32_t c = 0; c < total; c++) {
                uint32_t d = mesh->neighbour[c];
                if (d != MV_LINK_OPEN && mesh->edge_flag[c] == MvEdgeFlag::hard) {
                    if (d < total)
                        mesh->neighbour[d] = MV_LINK_OPEN;
                    mesh->neighbour[c] = MV_LINK_OPEN;
                }
            }
        }
        run.check(MvStage::validate, records, nullptr, counter, mesh->neighbour);
        mv_adjacency_cut_double_links(mesh);
    }
    run.check(MvStage::validate, records, nullptr, counter, mesh->neighbour);

    // CLASSIFY decides the seams and the soft regions and makes the island
    // adjacency.
    if (!run.poll()) {
        run.report("CLASSIFY");
        if (run.on(kNormals))
            adjacency = mv_classify_with_normals(mesh, records, normals, angles);
        else
            adjacency = mv_classify(mesh, records, normals, areas, lengths, angles);
        counter = MV_ISLAND_FIRST;
    }
    if (adjacency != nullptr)
        mv_analysys_surface_score(mesh, records, lengths, normals, adjacency);
    check(MvStage::classify);

    // Flat areas of soft surfaces.
    if (run.gate(run.on(kFlat))) {
        run.report("FLAT SMOOTH");
        mv_soft_flat_run(mesh, records, areas, normals, lengths, adjacency);
    }

    // The edge classes and the analyses that refine them. An abort inside
    // ANALYSIS leaves the classes unfinished: nothing refines them then.
    MvEdgeClass* edge_classes = nullptr;
    if (!run.poll()) {
        run.report("ANALYSIS");
        edge_classes = mv_analysis_edge_classes(mesh, records, adjacency, normals);
        if (!run.aborted()) {
            run.report("MIRROR");
            mv_analysys_mirror_pass(mesh, records, adjacency, lengths, areas, normals,
                                    edge_classes);
            mv_analysys_rings(mesh, adjacency, edge_classes);
            mv_analysys_bevel_pass(mesh, records, adjacency, lengths, normals, edge_classes);
        }
    }
    if (edge_classes != nullptr && adjacency != nullptr && !run.aborted())
        mv_analysys_hard_cut_pass(mesh, records, adjacency, angles, normals, edge_classes);

    // Identical or mirrored parts, laid out once.
    uint32_t* clone_map = nullptr;
    if (run.gate(run.on(kOverlap) || run.on(kMirror))) {
        run.report("DETECT CLONES");
        clone_map = mv_clones_detect(mesh, records, lengths, normals, areas, adjacency,
                                     run.on(kOverlap), run.on(kMirror));
    }
    check(MvStage::classify);

    // The shape stages that recognise regular geometry.
    if (run.gate(run.on(kGrids))) {
        run.report("GRID");
        mv_hard_grid(mesh, records, adjacency, normals, lengths, edge_classes, &counter);
        check(MvStage::strips);
    }
    if (run.gate(run.on(kStrip))) {
        run.report("STRIPS");
        mv_strips_run(mesh, records, lengths, adjacency, &counter);
        check(MvStage::strips);
    }
    if (run.gate(run.on(kPlanes))) {
        run.report("PLANES");
        mv_planes(mesh, records, normals, adjacency, &counter, run.real(kFlatness));
        check(MvStage::planes);
    }
    if (run.gate(run.on(kCone))) {
        run.report("CONES");
        mv_cones_detect(mesh, lengths, records, adjacency, &counter);
        run.check(MvStage::cones, records, nullptr, counter, nullptr);
    }
    if (run.gate(run.on(kPatch))) {
        run.report("PATCHES");
        mv_patches(mesh, records, normals, adjacency, &counter);
        check(MvStage::patches);
    }

    // Positions smoothed for the projections of SMOOTH.
    double* smoothed = mesh->vertex;
    if (run.gate(run.on(kPreSmooth))) {
        run.report("PRE-SMOOTH");
        smoothed = mv_vertices_smooth(mesh, adjacency, lengths);
        check(MvStage::presmooth);
    }

    // Edge classes extended along the cuts so far and reduced again.
    if (adjacency != nullptr && edge_classes != nullptr) {
        run.report("Analysis extend");
        mv_analysys_cut_extend(mesh, adjacency, lengths, edge_classes);
        run.report("Analysis reduce");
        mv_analysys_reduce_pass(mesh, adjacency, normals, edge_classes);
    }

    // The copy of the adjacency that TUBES, EXTRA ORDENARY POINT and ABF
    // PREP cut; room for two entries per corner for the hole-fill triangles.
    MvStageAdjacency* stage_copy = nullptr;
    uint64_t stage_room = 2 * (uint64_t)mv_corner_total(mesh);
    if (adjacency != nullptr) {
        CScratch<MvStageAdjacency> copy(stage_room, MV_LINK_OPEN);
        links_copy(copy.get(), adjacency, mv_corner_total(mesh));
        stage_copy = copy.release();
    }

    // Tubes and seam patterns, on the stage copy; their cuts are carried over
    // to the island adjacency.
    if (run.gate(run.on(kTubes))) {
        run.report("TUBES");
        mv_tube2_run(mesh, records, lengths, areas, normals, mesh->vertex, angles, adjacency,
                     stage_copy, edge_classes, &counter);
        run.check(MvStage::tubes, records, nullptr, counter, stage_copy);
        mv_adjacency_sync_cuts(mesh, records, adjacency, stage_copy);
    }
    if (run.gate(run.on(kExtraDebug))) {
        run.report("EXTRA ORDENARY POINT");
        if (mv_seam_quads_cut(mesh, records, stage_copy))
            mv_patches(mesh, records, normals, stage_copy, &counter);
        mv_adjacency_sync_cuts(mesh, records, adjacency, stage_copy);
        mv_seam_pattern_run(mesh, records, lengths, areas, normals, stage_copy, &counter);
        run.check(MvStage::smooth, records, nullptr, counter, nullptr);
    }

    // Angle-based flattening of the soft regions. Hole filling appends
    // temporary triangles behind the triangles and raises T; the count comes
    // back down here, and the links the stage changed are reconciled with the
    // mesh's own before they replace the island adjacency.
    if (run.gate(run.on(kAbf))) {
        assert(stage_copy != nullptr && adjacency != nullptr);
        links_copy(stage_copy, adjacency, mv_corner_total(mesh));
        run.check(MvStage::relax, records, nullptr, 0, adjacency);
        run.report("ABF PREP");
        uint32_t filled = mv_abf_prep(mesh, records, normals, areas, lengths, angles, stage_copy,
                                      &counter, edge_classes);
        if (filled > mesh->triangle_corners)
            filled = mesh->triangle_corners;
        mesh->triangle_corners -= filled;
        mv_stage_adjacency_reconcile(mesh, stage_copy, stage_room);
        links_copy(adjacency, stage_copy, mv_corner_total(mesh));
        run.check(MvStage::relax, records, nullptr, 0, adjacency);
        release(stage_copy);
    }

    // Smooth regions; without SMOOTH their polygons are unclassified.
    bool smooth_ran = false;
    if (run.gate(run.on(kSmooth))) {
        run.report("SMOOTH");
        mv_smooth5_run(mesh, records, lengths, smoothed, adjacency, &counter);
        check(MvStage::smooth);
        smooth_ran = true;
    }
    if (!smooth_ran) {
        uint32_t count = mv_polygon_count(mesh);
        for (uint32_t p = 0; p < count; p++)
            if (records[p].polygon_class == MvPolygonClass::soft &&
                records[p].island == MV_ISLAND_NONE)
                records[p].polygon_class = MvPolygonClass::unclassified;
    }
    if (smoothed != mesh->vertex)
        c_mem_free(smoothed, __FILE__, __LINE__);
    smoothed = nullptr;

    // Squares; then the pieces of split input polygons opened inside leave
    // their islands, and every polygon still without an island is laid out
    // alone.
    if (run.gate(run.on(kSquare))) {
        run.report("SQUARES");
        mv_squares_run(mesh, records, lengths, adjacency, &counter);
        check(MvStage::squares);
    }
    check(MvStage::singles);
    if (adjacency != nullptr)
        mv_islands_split_open(mesh, records, adjacency, &counter);
    check(MvStage::singles);
    if (adjacency != nullptr) {
        run.report("SINGLE");
        mv_single(mesh, normals, records, adjacency, &counter);
        check(MvStage::singles);
    }

    // Single polygons and plane islands turned along their best seam direction.
    if (!run.poll())
        check(MvStage::merge);
    if (adjacency != nullptr) {
        mv_islands_rotate(mesh, records, lengths, adjacency, MvPolygonClass::single, 0.0);
        check(MvStage::merge);
        mv_islands_rotate(mesh, records, lengths, adjacency, MvPolygonClass::plane, 0.3);
        check(MvStage::merge);
    }

    // The gap between islands, about two texels of the texture.
    run.report("SPACING");
    const uint32_t resolution = run.integer(kResolution);
    // A texture of no texels has no texel size: it counts as one texel.
    const double texels = resolution > 0 ? (double)resolution : 1.0;
    double area_sum = 0.0;
    {
        uint32_t count = mv_polygon_count(mesh);
        for (uint32_t p = 0; p < count; p++)
            area_sum += areas[p];
    }
    double spacing = 2.0 * std::sqrt(area_sum) / texels;
    check(MvStage::merge);

    // MERGE joins polygons and islands to their neighbours.
    if (run.gate(run.on(kMerge))) {
        run.report("MERGE");
        mv_merge(mesh, records, areas, lengths, normals, adjacency);
        check(MvStage::merge);
    }

    // The layout's aspect, kept above 1/256 (the range of ASPECT).
    double aspect = run.real(kAspect);

    // CUT divides islands that fill their box poorly; world scale keeps
    // islands whole.
    if (run.gate(run.on(kCutDebug) && !run.on(kWorldScale))) {
        run.report("CUT");
        counter = mv_cut_stage(mesh, records, areas, lengths, normals, angles, edge_classes,
                               adjacency, counter, aspect);
        check(MvStage::cut);
    }

    // Orientation, scale and collision repair.
    if (!run.poll())
        mv_bounding_box_stage(mesh, records, lengths, adjacency, edge_classes);
    if (!run.poll()) {
        run.report("SCALE");
        mv_scale(mesh, records, lengths);
        check(MvStage::scale);
    }
    if (!run.poll()) {
        run.report("COLLIDE");
        uint32_t folds = mv_collide(mesh, records, normals, lengths, angles, adjacency,
                                    edge_classes, &counter);
        run.check(MvStage::collide, records, nullptr, 0, adjacency);
        if (run.validating(MvStage::collide))
            mv_validate_folds(folds, (uint32_t)MvStage::collide);
    }

    // The edge classes are done with; n-gons still open inside get
    // their ring layout; then one record per island.
    release(edge_classes);
    run.check(MvStage::collide, records, nullptr, 0, adjacency);
    if (!run.poll())
        mv_ngon_ring_layout(mesh, records, adjacency, lengths, &counter);
    mv_validate_pieces_waiting(false);
    run.check(MvStage::collide, records, nullptr, 0, adjacency);
    MvIsland* islands = nullptr;
    if (!run.poll())
        islands = mv_island_records_build(mesh, records, areas, &counter, adjacency);

    // Expansion, stretch and matching of small pieces.
    bool world_scale = run.on(kWorldScale);
    if (run.gate(run.real(kExpand) > 0.01 && !world_scale)) {
        run.report("EXPAND");
        mv_expand(mesh, records, islands, counter, adjacency, run.real(kExpand));
        run.check(MvStage::expand, records, islands, counter, adjacency);
    }
    if (run.gate(run.on(kStretch) && !world_scale)) {
        run.report("STRETCH");
        mv_stretch(mesh, records, areas, islands, counter, adjacency);
        run.check(MvStage::stretch, records, islands, counter, adjacency);
    }

    // Packing into the unit square or UDIM tiles, or world scale. MATCH
    // first puts small islands into the empty corners of larger islands'
    // boxes, a match spacing apart; LAYOUT keeps its gap between boxes only,
    // and when that gap comes out wider than a match kept, it moves nothing
    // and names the spacing the matches need. They are then taken back and
    // made again with that spacing, for a few rounds, and after those the
    // islands are packed without MATCH.
    uint32_t rasterization = run.integer(kRasterization);
    uint32_t udims = run.integer(kUdims);
    MvMatchLog moves = {};
    double match_spacing = kMatchSpacing * spacing;
    for (uint32_t round = 0;; round++) {
        bool matched = false;
        if (round < kMatchRounds && run.gate(run.on(kMatch))) {
            run.report("MATCH");
            mv_match_islands(mesh, records, islands, counter, match_spacing, adjacency, &moves);
            run.check(MvStage::match, records, islands, counter, nullptr);
            matched = true;
        }
        double need = 0.0;
        if (!world_scale) {
            if (!run.poll()) {
                run.report("LAYOUT");
                need = mv_layout(mesh, records, islands, counter, rasterization, spacing, aspect,
                                 resolution, run.integer(kPackingIterations), udims,
                                 run.real(kScaleToFit), true);
            }
        } else if (run.on(kPacking) && !run.aborted()) {
            run.report("LAYOUT");
            need = mv_layout(mesh, records, islands, counter, rasterization, spacing, aspect,
                             resolution, 1, 1, 0.0, false);
        }
        assert(matched || need == 0.0);
        if (!matched || need == 0.0)
            break;
        mv_match_undo(records, islands, &moves);
        match_spacing = kMatchWiden * (need > match_spacing ? need : match_spacing);
    }
    mv_match_log_free(&moves);
    if (world_scale && !run.poll()) {
        run.report("WORLD SCALE");
        // Pixels per unit over texels per tile, in the input's units.
        double factor = (double)(int32_t)run.integer(kDensity) * mesh->scale /
                        (resolution > 0 ? (double)(int32_t)resolution : texels);
        uint32_t count = mv_polygon_count(mesh);
        for (uint32_t p = 0; p < count; p++)
            for (double& uv : records[p].uv)
                uv *= factor;
    }

    // Clones take their masters' UVs; everything but the records goes.
    if (!run.poll())
        mv_clones_apply(mesh, records, clone_map);
    if (own_corner_vertex != nullptr) {
        c_mem_free(mesh->corner_vertex, __FILE__, __LINE__);
        mesh->corner_vertex = own_corner_vertex;
    }
    release(adjacency);
    release(angles);
    release(lengths);
    release(areas);
    release(normals);
    release(islands);
    release(clone_map);
    release(stage_copy);
    run.poll();
    run.report("DONE");
    mv_validate_pieces_waiting(false);
    mv_utility_scratch_free();
    c_mem_keep_released(false);
    return records;
}
