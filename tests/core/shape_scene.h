// A core mesh with everything a pipeline run hands the analysis passes and
// the shape stages: records (optionally all of one class), the four
// measures, an island adjacency (the mesh's own links, or CLASSIFY's), edge
// classes with the room behind them for hole-fill corners, an island counter
// and the flood scratch; with the checks every such stage must leave true.
#ifndef SHAPE_SCENE_H
#define SHAPE_SCENE_H

#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

struct ShapeScene {
    TCoreMesh mesh;
    MvPolygon* records;
    double* lengths;
    double* areas;
    double* normals;
    double* angles;
    std::vector<MvIslandAdjacency> adjacency;
    std::vector<MvEdgeClass> classes;
    uint32_t counter = MV_ISLAND_FIRST;

    explicit ShapeScene(const TMesh& source)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          lengths(mv_corner_lengths(mesh.get())), areas(mv_polygon_areas(mesh.get(), lengths)),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          angles(mv_corner_angles(mesh.get())), adjacency(t_island_adjacency(mesh.get())),
          classes(2 * (size_t)total(), MvEdgeClass::plain)
    {
        mv_utility_scratch_init(mesh.get());
    }
    ShapeScene(const TMesh& source, MvPolygonClass polygon_class) : ShapeScene(source)
    {
        set_class(polygon_class);
    }
    ~ShapeScene()
    {
        mv_utility_scratch_free();
        for (void* p : {(void*)records, (void*)lengths, (void*)areas, (void*)normals,
                        (void*)angles})
            c_mem_free(p, __FILE__, __LINE__);
    }
    ShapeScene(const ShapeScene&) = delete;
    ShapeScene& operator=(const ShapeScene&) = delete;

    MvMesh* m() { return mesh.get(); }
    uint32_t total() { return mv_corner_total(mesh.get()); }
    uint32_t count() { return mv_polygon_count(mesh.get()); }
    uint32_t polygon(uint32_t corner) { return mv_corner_polygon(mesh.get(), corner); }
    const double* position(uint32_t corner) { return mv_corner_position(mesh.get(), corner); }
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
    void set_class(MvPolygonClass k)
    {
        for (uint32_t p = 0; p < count(); p++)
            records[p].polygon_class = k;
    }
    void cut(uint32_t corner)
    {
        uint32_t other = adjacency[corner];
        adjacency[corner] = MV_LINK_OPEN;
        if (other != MV_LINK_OPEN)
            adjacency[other] = MV_LINK_OPEN;
    }
    // CLASSIFY's island adjacency in place of the mesh's links, then the
    // edge classes of ANALYSIS.
    void classify()
    {
        MvIslandAdjacency* cut =
            mv_classify(m(), records, normals, areas, lengths, angles);
        adjacency.assign(cut, cut + total());
        c_mem_free(cut, __FILE__, __LINE__);
        analyse();
    }
    void analyse()
    {
        MvEdgeClass* block = mv_analysis_edge_classes(m(), records, adjacency.data(), normals);
        classes.assign(block, block + 2 * (size_t)total());
        c_mem_free(block, __FILE__, __LINE__);
    }
    uint8_t edge_class(uint32_t corner) { return (uint8_t)classes[corner]; }

    // What a stage that makes islands leaves true: links mutual and along
    // the mesh's own links, never between two islands, inner edges of split
    // input polygons never cut, no temporary mark, ids from the counter, and
    // every polygon of an island with finite, counter-clockwise, unfolded UVs.
    void expect_sound()
    {
        for (uint32_t c = 0; c < total(); c++) {
            if (m()->edge_flag[c] == MvEdgeFlag::split_inner && m()->neighbour[c] != MV_LINK_OPEN) {
                EXPECT_NE(adjacency[c], MV_LINK_OPEN) << "inner edge cut at " << c;
            }
            uint32_t d = adjacency[c];
            if (d == MV_LINK_OPEN)
                continue;
            ASSERT_LT(d, total());
            EXPECT_EQ(adjacency[d], c) << "corner " << c;
            EXPECT_EQ(d, m()->neighbour[c]) << "corner " << c;
            EXPECT_EQ(records[polygon(c)].island, records[polygon(d)].island) << "corner " << c;
        }
        for (uint32_t p = 0; p < count(); p++) {
            const MvPolygon& r = records[p];
            EXPECT_TRUE(r.island == MV_ISLAND_NONE || r.island >= MV_ISLAND_FIRST) << p;
            EXPECT_LT(r.island, (int32_t)counter) << p;
            if (r.island < MV_ISLAND_FIRST)
                continue;
            for (double x : r.uv)
                EXPECT_TRUE(std::isfinite(x)) << p;
            EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, mv_polygon_is_quad(m(), p)), 0)
                << "polygon " << p;
        }
    }
};

#endif
