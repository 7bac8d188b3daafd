// ABF PREP: lays out, island by island, every soft region that the shape
// stages left without an island. Start polygons run in index order over the
// polygons that existed at entry; a free soft polygon (class 6 to 11, island
// -1) starts a region machine: the region is collected over the stage copy,
// its inner holes are filled, and a fixed cascade decides whether it is
// divided first (seam passes, cracks along tube rings or hard edges, a mirror
// cut, and as the last resort shredding along hard and pole edges) or seeded
// and flattened by angle-based flattening. Dividing only cuts links of the
// stage copy; the region is then collected again from the same start.
//
// Hole filling appends triangles behind the mesh's triangles (raising T);
// the answer is how many triangle corners it appended, which the pipeline
// takes off T again after the stage. A region that the cascade cannot divide
// and that does not flatten is given up: island -2 during the stage, -1 when
// it returns, free for the later stages. Each start polygon gets a bounded
// number of turns of the machine, so links that never settle (a zip that
// re-links what a cut opened, a link that does not point back) end in a
// given-up region rather than a hung run. The abort hook is asked at most
// once per 1024 collected polygons.
#include "mv_internal.h"

#include "mv_api.h"

namespace {

enum class Step {
    collect,
    prepare,
    split,
    divided,
    unwrap,
    compact,
    connected,
    cascade,
    shred,
};

// Everything one stage run carries from region to region.
struct Prep {
    MvMesh* mesh;
    MvPolygon* polygons;
    double* normals;
    double* areas;
    double* lengths;
    const double* angles;
    MvStageAdjacency* adjacency;
    uint32_t* island_counter;
    MvEdgeClass* edge_classes;
    uint32_t* list;
    uint32_t count;
    uint32_t capacity; // polygons the list (and the mesh) may reach
    double* stress;
    MvSeamContext seam;
    MvHoles holes;
    uint32_t fill;     // H
    uint32_t collected; // C
    float min_score;    // S

    // The stage stops at the first abort it sees, so a report is never made
    // for an aborted job.
    void report(const char* name) const
    {
        if (mv_stage_report_hook != nullptr)
            mv_stage_report_hook(name, mesh->job);
    }

    void tidy() { mv_hole_fill_trim(mesh, adjacency, list, count, fill); }
    void zip(bool with_classes)
    {
        mv_zip_open_edges(mesh, adjacency, list, count, fill,
                          with_classes ? edge_classes : nullptr);
    }
    // Seam passes with the given minimum score: answers the last result and
    // sets passes.
    uint32_t seam_passes(float score, uint32_t* passes)
    {
        uint32_t answer = 0;
        uint32_t n = 0;
        // Each pass that answers 2 joins two loops, so the passes end within
        // the region's corner count.
        uint64_t bound = 4 * (uint64_t)count + 8;
        do {
            mv_seam_connect_reset(mesh, list, count, &seam);
            mv_seam_connect(mesh, &seam, list, count, normals, angles, adjacency, fill);
            answer = mv_seam_connect_set(mesh, lengths, adjacency, edge_classes, list, count,
                                         &seam, fill, score);
            n++;
        } while (answer == 2 && n < bound);
        *passes = n;
        return answer;
    }
    void give_up()
    {
        for (uint32_t i = 0; i < count; i++)
            polygons[list[i]].island = MV_ISLAND_MARK;
    }
};

bool candidate(const MvPolygon& record)
{
    uint32_t code = (uint32_t)record.polygon_class;
    return record.island == MV_ISLAND_NONE && code >= 6 && code <= 11;
}

// Polygons given up on are left without an island again.
void clear_marks(const MvMesh* mesh, MvPolygon* polygons)
{
    uint32_t count = mv_polygon_count(mesh);
    for (uint32_t q = 0; q < count; q++)
        if (polygons[q].island == MV_ISLAND_MARK)
            polygons[q].island = MV_ISLAND_NONE;
}

} // namespace

bool mv_abf_prep_limit_cb(const MvMesh*, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                          void* user)
{
    return polygon < *static_cast<const uint32_t*>(user);
}

namespace {

// Polygons below this index are the mesh's own; the rest are hole-fill
// triangles.
uint32_t base_polygon_limit(const MvMesh* mesh, uint32_t fill_corners)
{
    const uint32_t kept = fill_corners <= mesh->triangle_corners
                              ? mesh->triangle_corners - fill_corners
                              : 0;
    return mesh->quad_corners / 4 + kept / 3;
}

// After a region has been cut: 2 when its own polygons fell apart, else 1.
uint32_t shred_pieces(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                      uint32_t fill_corners, const uint32_t* list, uint32_t count)
{
    if (count == 0)
        return 1;
    uint32_t limit = base_polygon_limit(mesh, fill_corners);
    uint32_t below = 0;
    for (uint32_t i = 0; i < count; i++)
        below += list[i] < limit;
    uint32_t reached = mv_flood_fill(mesh, nullptr, adjacency, list[0], mv_abf_prep_limit_cb,
                                     &limit);
    return reached < below ? 2 : 1;
}

} // namespace

uint32_t mv_abf_shred(const MvMesh* mesh, MvStageAdjacency* adjacency, uint32_t fill_corners,
                      const MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t limit = base_polygon_limit(mesh, fill_corners);
    bool cut = false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= limit)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = 0; j < k; j++) {
            uint32_t c = first + j;
            if (adjacency[c] == MV_LINK_OPEN)
                continue;
            MvEdgeClass code = edge_classes[c];
            if (code == MvEdgeClass::hard_crease_first || code == MvEdgeClass::hard_crease_second ||
                code == MvEdgeClass::pole) {
                mv_link_cut(adjacency, total, c);
                cut = true;
            }
        }
    }
    if (!cut || count == 0)
        return 0;
    return shred_pieces(mesh, adjacency, fill_corners, list, count);
}

uint32_t mv_abf_prep(MvMesh* mesh, MvPolygon* polygons, double* normals, double* areas,
                     double* lengths, const double* angles, MvStageAdjacency* adjacency,
                     uint32_t* island_counter, MvEdgeClass* edge_classes)
{
    const uint32_t start_count = mv_polygon_count(mesh);
    const uint64_t room = 2 * (uint64_t)start_count;
    if (start_count == 0 || room > 0xFFFFFFF0ull)
        return 0;
    // Without a candidate polygon there is no region, and none of the working
    // arrays (several times the corner count) is needed.
    uint32_t first = 0;
    while (first < start_count && !candidate(polygons[first]))
        first++;
    if (first == start_count) {
        clear_marks(mesh, polygons);
        return 0;
    }
    Prep prep{};
    prep.mesh = mesh;
    prep.polygons = polygons;
    prep.normals = normals;
    prep.areas = areas;
    prep.lengths = lengths;
    prep.angles = angles;
    prep.adjacency = adjacency;
    prep.island_counter = island_counter;
    prep.edge_classes = edge_classes;
    prep.capacity = (uint32_t)room;
    CScratch<uint32_t> list(room);
    CScratch<double> stress(2 * (uint64_t)mv_corner_total(mesh) + 1, 0.0);
    prep.list = list.get();
    prep.stress = stress.get();
    mv_seam_connect_init(mesh, &prep.seam, lengths, edge_classes);
    mv_holes_init(mesh, &prep.holes);

    bool stop = false;
    for (uint32_t p = first; p < start_count && !stop;) {
        if (!candidate(polygons[p])) {
            p++;
            continue;
        }
        Step step = Step::collect;
        uint64_t turns = 0;
        uint64_t budget = 0;
        while (!stop && candidate(polygons[p])) {
            turns++;
            if (budget != 0 && turns > budget) {
                // The region keeps coming back without settling.
                prep.give_up();
                polygons[p].island = MV_ISLAND_MARK;
                break;
            }
            switch (step) {
            case Step::collect: {
                // The flood reports the polygons it reaches; the start
                // leads the list.
                prep.list[0] = p;
                MvPolygonList collected{prep.list, 1};
                mv_flood_fill(mesh, polygons, adjacency, p, mv_flood_collect, &collected);
                prep.count = collected.count;
                if (budget == 0)
                    budget = 8 * (uint64_t)prep.count + 64;
                prep.collected += prep.count;
                if (prep.collected > 1024) {
                    prep.collected = 0;
                    if (mv_abort_poll(&mesh->job)) {
                        stop = true;
                        break;
                    }
                }
                step = Step::prepare;
                break;
            }
            case Step::prepare: {
                double whole = (double)mv_polygon_count(mesh);
                double score = 8.0 * whole / (double)prep.count;
                prep.min_score = (float)(score < 80.0 ? score : 80.0);
                prep.fill = mv_holes_fill(mesh, polygons, adjacency, edge_classes, areas, lengths,
                                          normals, prep.list, &prep.count, prep.fill,
                                          &prep.holes, prep.capacity);
                double k = mv_region_compactness(mesh, prep.list, prep.count, lengths, areas,
                                                 adjacency);
                step = k > 2.0 ? Step::split : Step::compact;
                break;
            }
            case Step::split: {
                uint32_t passes = 0;
                uint32_t answer = prep.seam_passes(prep.min_score, &passes);
                step = answer == 1 || passes > 1 ? Step::divided : Step::unwrap;
                break;
            }
            case Step::divided:
                prep.tidy();
                prep.zip(true);
                prep.report("DIVIDE");
                step = Step::collect;
                break;
            case Step::unwrap: {
                prep.tidy();
                prep.zip(true);
                prep.report("SELECT START");
                mv_abf_select_start(mesh, polygons, normals, areas, adjacency, island_counter,
                                    prep.list, prep.count, prep.fill);
                prep.report("UNWRAP");
                bool mirrored = mv_analysys_mirror_test(mesh, polygons, prep.list, prep.count,
                                                        adjacency, normals, areas, prep.fill,
                                                        edge_classes, true);
                uint32_t r = mv_abf_group_flatten(mesh, polygons, angles, lengths, prep.stress,
                                                  adjacency, prep.list, prep.count, prep.fill,
                                                  edge_classes, !mirrored);
                step = r == 0 ? Step::collect : Step::compact;
                break;
            }
            case Step::compact: {
                uint32_t passes = 0;
                prep.seam_passes(prep.min_score, &passes);
                step = passes > 1 ? Step::connected : Step::cascade;
                break;
            }
            case Step::connected:
                prep.report("CONNECT");
                prep.tidy();
                step = Step::collect;
                break;
            case Step::cascade: {
                auto crack = [&](MvEdgeClass code) {
                    return mv_abf_crack_region(mesh, polygons, adjacency, areas, lengths, normals,
                                               edge_classes, prep.list, prep.count, prep.fill,
                                               code);
                };
                step = Step::collect;
                if (crack(MvEdgeClass::tube_ring) || crack(MvEdgeClass::tube_ring_late)) {
                    prep.report("RING DIVIDE");
                    prep.tidy();
                } else if (mv_analysys_mirror_test(mesh, polygons, prep.list, prep.count,
                                                   adjacency, normals, areas, prep.fill,
                                                   edge_classes, false)) {
                    prep.report("MIRROR DIVIDE");
                    prep.tidy();
                } else if (crack(MvEdgeClass::hard_crease_second)) {
                    prep.report("CONCAVE DIVIDE");
                    prep.tidy();
                    prep.zip(true);
                } else if (crack(MvEdgeClass::hard_crease_first)) {
                    prep.report("CONVEX DIVIDE");
                    prep.tidy();
                    prep.zip(true);
                } else {
                    step = Step::shred;
                }
                break;
            }
            case Step::shred: {
                prep.report("COMPUTE STRESS");
                bool rings = mv_abf_stress_cut_rings(mesh, adjacency, prep.list, prep.count,
                                                     prep.fill, edge_classes);
                prep.report("SHRED");
                uint32_t x = mv_abf_shred(mesh, adjacency, prep.fill, edge_classes, prep.list,
                                          prep.count);
                // The ring cut has just opened every pole edge, so the shred
                // never finds one linked: what the ring cut opened counts as
                // shredded, or a closed region cut only at its poles would
                // be given up although it now has borders to start from.
                if (x == 0 && rings)
                    x = shred_pieces(mesh, adjacency, prep.fill, prep.list, prep.count);
                if (x == 2) {
                    prep.report("SHRED DIVIDE");
                    prep.tidy();
                    prep.zip(true);
                } else if (x == 1) {
                    uint32_t passes = 0;
                    if (prep.seam_passes(0.0f, &passes) == 1) {
                        prep.report("SHRED COLAPSE DIVIDE");
                        prep.tidy();
                        prep.zip(true);
                    } else {
                        prep.report("SHRED FAIL");
                        prep.zip(false);
                        prep.give_up();
                        prep.tidy();
                    }
                } else {
                    prep.report("SHRED FAIL");
                    prep.give_up();
                }
                step = Step::collect;
                break;
            }
            }
        }
        if (!candidate(polygons[p]))
            p++;
    }

    clear_marks(mesh, polygons);
    mv_seam_connect_free(&prep.seam);
    mv_holes_free(&prep.holes);
    return prep.fill;
}
