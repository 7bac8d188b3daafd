// UV-quality checker: measures a finished UV layout per UDIM tile (tile i
// covers u from i to i + 1, v from 0 to 1). Tests assert on its figures; the
// uv_check program prints them for an output .obj file.
//
// Islands are the connected components of faces joined across edges whose
// two ends carry the same UVs on both sides (the same texture vertices, or
// equal UV values at the same two places: vertices written twice at one
// place count as one), unless the caller names each face's island. An
// island belongs to the tile under the centre of its UV box. Faces are cut
// into triangles along diagonals inside their UV outlines where they can be.
#ifndef UVCHECK_H
#define UVCHECK_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t UV_CHECK_NONE = 0xFFFFFFFFu;

// A UV layout: polygons with a position index and a texture-vertex index per
// corner.
struct UvCheckMesh {
    std::vector<double> positions;       // x, y, z per vertex; may be empty
    std::vector<double> uvs;             // u, v per texture vertex
    std::vector<uint32_t> face_start;    // face count + 1 offsets into the corner arrays
    std::vector<uint32_t> corner_vertex; // per corner: position index, or UV_CHECK_NONE
    std::vector<uint32_t> corner_uv;     // per corner: texture vertex index
    std::vector<uint32_t> face_island;   // optional island id per face; empty: derived
};

struct UvCheckOptions {
    uint32_t resolution = 1024;     // texels along a tile's side, for the gap
    uint32_t raster = 512;          // samples along a tile's side for the overlap estimates
    double gap_limit_texels = 16.0; // gaps this wide or wider are reported as this width
    double tolerance = 1e-6;        // how far past the tile's border a UV may lie (rounding)
};

struct UvCheckTile {
    int32_t tile;                      // u from tile to tile + 1
    uint32_t islands;
    uint32_t faces;
    uint32_t corners;
    uint32_t corners_outside;          // corners whose UV lies outside the tile's square
    uint32_t overlapping_pairs;        // island pairs whose interiors intersect (exact)
    uint32_t crossing_edges;           // border edge pairs of two islands that cross (exact)
    double overlap_estimate;           // share of the tile covered by two islands or more
    uint32_t self_overlapping_islands; // islands covering part of themselves twice (two
                                       // faces, or a face whose outline crosses itself)
    double self_overlap_estimate;      // share of the tile covered twice by one island
    uint32_t flipped_faces;            // faces whose UV outline runs clockwise
    uint32_t degenerate_faces;         // faces with no UV area
    double min_gap_texels;             // smallest distance between two islands' outlines;
                                       // faces without area in 3D show no texels and
                                       // take no part
    double efficiency;                 // islands' UV area over the square of the used box
    double density_spread;             // largest over smallest texel density (UV / 3D area)
    uint32_t charts;                   // faces joined across edges with equal UVs
    uint32_t mirrored_charts;          // charts whose total signed UV area is negative
    double l2_stretch;                 // area-weighted L2 stretch, 1.0 = isometric
    double worst_l2_stretch;           // the largest L2 stretch of one triangle
    uint32_t crushed_triangles;        // triangles flat in UV but not in 3D
    double angle_error_mean;           // degrees, over all triangle corners
    double angle_error_max;            // degrees
};

struct UvCheckReport {
    std::vector<UvCheckTile> tiles; // ascending tile number, tiles with islands only
    UvCheckTile total;              // counts and estimates summed; smallest gap and
                                    // efficiency, largest spread and worst errors;
                                    // stretch and mean angle error over all tiles'
                                    // triangles; tile = number of tiles
    uint32_t islands;
    uint32_t skipped_faces;         // faces with fewer than 3 corners, indices out of
                                    // range or UVs that are not finite
};

// Reads positions, texture vertices and faces (v, v/vt, v/vt/vn, v//vn,
// negative indices counted from the end) of a Wavefront .obj file. False
// when the file cannot be read or a face index is not a number.
bool uv_check_load_obj(const char* path, UvCheckMesh* out);
UvCheckReport uv_check(const UvCheckMesh& mesh, const UvCheckOptions& options);
void uv_check_print(const UvCheckReport& report, const UvCheckOptions& options, FILE* out);

// The quality record: one row of a layout's totals under a line of column
// names. Counts are whole; ratios, texels and degrees have four significant
// digits and at most four decimals (uv_check_figure), so that a row stays
// the same from run to run of one build while any real change shows. A gap
// at the limit reads ">=" and the limit.
std::string uv_check_figure(double value);
std::string uv_check_record_header();
std::string uv_check_record_row(const UvCheckReport& report, const UvCheckOptions& options);

#endif
