// A core mesh ready for the analysis stages: polygon records with one class
// for all, unit normals and an island adjacency that starts as the mesh's
// own links. Shared by the edge-class and profile tests.
#ifndef ANALYSIS_SCENE_H
#define ANALYSIS_SCENE_H

#include "tests/fixtures/t_mesh.h"

#include <vector>

struct AnalysisScene {
    TCoreMesh mesh;
    MvPolygon* records;
    double* normals;
    std::vector<MvIslandAdjacency> adjacency;

    AnalysisScene(const TMesh& source, MvPolygonClass polygon_class)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          adjacency(mesh->neighbour, mesh->neighbour + mv_corner_total(mesh.get()))
    {
        for (uint32_t p = 0; p < mv_polygon_count(mesh.get()); p++)
            records[p].polygon_class = polygon_class;
    }
    ~AnalysisScene()
    {
        c_mem_free(records, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
    }
    AnalysisScene(const AnalysisScene&) = delete;
    AnalysisScene& operator=(const AnalysisScene&) = delete;

    uint32_t total() { return mv_corner_total(mesh.get()); }
    const double* position(uint32_t corner) { return mv_corner_position(mesh.get(), corner); }
    // Unlinks the corner's edge on both sides in the island adjacency.
    void cut(uint32_t corner)
    {
        uint32_t other = adjacency[corner];
        adjacency[corner] = MV_LINK_OPEN;
        if (other != MV_LINK_OPEN)
            adjacency[other] = MV_LINK_OPEN;
    }
    // mv_analysis_edge_classes as a vector of the codes of the first Q + T
    // entries; the room behind them must be there and clear.
    std::vector<uint8_t> classes(bool rings)
    {
        MvEdgeClass* block =
            mv_analysis_edge_classes(mesh.get(), records, adjacency.data(), normals);
        if (rings)
            mv_analysys_rings(mesh.get(), adjacency.data(), block);
        std::vector<uint8_t> out;
        for (uint32_t c = 0; c < total(); c++)
            out.push_back((uint8_t)block[c]);
        for (uint32_t c = total(); c < 2 * total(); c++)
            if (block[c] != MvEdgeClass::plain)
                out.push_back((uint8_t)block[c]); // makes a size check fail
        c_mem_free(block, __FILE__, __LINE__);
        return out;
    }
    // mv_analysis_loop from the start corner on a class array of plain edges
    // (room for 2 (Q + T) entries), as codes.
    std::vector<uint8_t> loop_classes(uint32_t start)
    {
        std::vector<MvEdgeClass> classes(2 * (uint64_t)total(), MvEdgeClass::plain);
        mv_analysis_loop(mesh.get(), records, adjacency.data(), normals, start, classes.data());
        std::vector<uint8_t> out;
        for (MvEdgeClass k : classes)
            out.push_back((uint8_t)k);
        return out;
    }
};

#endif
