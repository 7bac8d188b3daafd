// A core mesh with what a pipeline run hands the late shape stages (FLAT
// SMOOTH, SMOOTH, SQUARES, SINGLE): its measures, polygon records with one
// class for all, an island adjacency that starts as the mesh's own links,
// the island counter and the flood scratch. Shared by their tests, with the
// checks every such stage must leave true.
#ifndef SOFT_SCENE_H
#define SOFT_SCENE_H

#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

struct SoftScene {
    TCoreMesh mesh;
    double* lengths;
    double* areas;
    double* normals;
    MvPolygon* records;
    std::vector<MvIslandAdjacency> adjacency;
    uint32_t counter = MV_ISLAND_FIRST;

    SoftScene(const TMesh& source, MvPolygonClass polygon_class)
        : mesh(source), lengths(mv_corner_lengths(mesh.get())),
          areas(mv_polygon_areas(mesh.get(), lengths)),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          records(mv_polygon_records_alloc(mesh.get())),
          adjacency(mesh->neighbour, mesh->neighbour + mv_corner_total(mesh.get()))
    {
        for (uint32_t p = 0; p < count(); p++)
            records[p].polygon_class = polygon_class;
        mv_utility_scratch_init(mesh.get());
    }
    ~SoftScene()
    {
        mv_utility_scratch_free();
        for (void* block : {(void*)lengths, (void*)areas, (void*)normals, (void*)records})
            c_mem_free(block, __FILE__, __LINE__);
    }
    SoftScene(const SoftScene&) = delete;
    SoftScene& operator=(const SoftScene&) = delete;

    MvMesh* m() { return mesh.get(); }
    uint32_t count() { return mv_polygon_count(mesh.get()); }
    uint32_t total() { return mv_corner_total(mesh.get()); }
    const double* normal(uint32_t polygon) { return &normals[3 * (uint64_t)polygon]; }
    // The corner of the polygon whose edge runs from vertex a to vertex b.
    uint32_t corner_of(uint32_t polygon, uint32_t a, uint32_t b)
    {
        uint32_t first = mv_polygon_first_corner(m(), polygon);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(m(), polygon); c++)
            if (mesh->corner_vertex[c] == a && mesh->corner_vertex[mv_corner_next(m(), c)] == b)
                return c;
        ADD_FAILURE() << "polygon " << polygon << " has no edge " << a << "-" << b;
        return 0;
    }
    // Opens every link of the island adjacency.
    void cut_all()
    {
        for (MvIslandAdjacency& link : adjacency)
            link = MV_LINK_OPEN;
    }
    // Polygons per island id.
    std::map<int32_t, uint32_t> islands()
    {
        std::map<int32_t, uint32_t> sizes;
        for (uint32_t p = 0; p < count(); p++)
            sizes[records[p].island]++;
        return sizes;
    }

    // What a stage that makes islands leaves true: links stay mutual, join
    // only polygons of one island and never open an inner edge of a split
    // input polygon; no temporary mark survives; ids come from the counter;
    // every polygon in an island has finite, counter-clockwise, unfolded UVs.
    void expect_sound()
    {
        for (uint32_t c = 0; c < total(); c++) {
            if (mesh->edge_flag[c] == MvEdgeFlag::split_inner && mesh->neighbour[c] != MV_LINK_OPEN) {
                EXPECT_NE(adjacency[c], MV_LINK_OPEN) << "inner edge cut at corner " << c;
            }
            uint32_t d = adjacency[c];
            if (d == MV_LINK_OPEN)
                continue;
            ASSERT_LT(d, total());
            EXPECT_EQ(adjacency[d], c) << "corner " << c;
            EXPECT_EQ(records[mv_corner_polygon(m(), c)].island,
                      records[mv_corner_polygon(m(), d)].island)
                << "corner " << c;
        }
        for (uint32_t p = 0; p < count(); p++) {
            const MvPolygon& r = records[p];
            EXPECT_TRUE(r.island == MV_ISLAND_NONE || r.island >= MV_ISLAND_FIRST) << p;
            EXPECT_LT(r.island, (int32_t)counter) << p;
            if (r.island == MV_ISLAND_NONE)
                continue;
            for (double value : r.uv)
                EXPECT_TRUE(std::isfinite(value)) << p;
            EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, mv_polygon_is_quad(m(), p)), 0) << p;
        }
    }
};

#endif
