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
    std::vector<uint32_t> adjacency;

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
    // mv_analysis_edge_classes as a vector of the first Q + T entries; the
    // room behind them must be there and clear.
    std::vector<uint8_t> classes(bool rings)
    {
        uint8_t* block = mv_analysis_edge_classes(mesh.get(), records, adjacency.data(), normals);
        if (rings)
            mv_analysys_rings(mesh.get(), adjacency.data(), block);
        std::vector<uint8_t> out(block, block + total());
        for (uint32_t c = total(); c < 2 * total(); c++)
            if (block[c] != 0)
                out.push_back(block[c]); // makes a size check fail
        c_mem_free(block, __FILE__, __LINE__);
        return out;
    }
};

#endif
