// CUT: after the islands are laid out and merged, an island that fills its
// UV box poorly is divided where a cheap seam separates a lobe of it. One
// pass over the polygons; each island (a flood over the island adjacency)
// is tried once, and again after every cut, so its pieces are tried in turn.
// A try finds the island's box and a border corner at its least u, and asks
// the seam search for the cheapest seam from the border back to the border
// (a pinch) whose score clears a minimum that grows with the box's emptiness
// and squareness. The seam's edges are cut and the pieces get island ids of
// their own; the cut stands only when the seam really splits the island and
// the pieces' own boxes, each in its best orientation, together cover at
// most 80 % of the island's box. Otherwise every id and link is put back
// exactly as it was.
// UVs never change: only island ids and the island adjacency. The last
// piece keeps the island's id; the others take fresh ones, and the stage
// answers the next free id. Islands of id 0 (clones) are never tried.
// The abort hook is asked between tries, once per kPollPolygons polygons
// flooded; an aborted run leaves the islands not yet tried whole.
#include "mv_internal.h"

#include <cmath>

namespace {

// Polygons flooded between two abort polls.
constexpr uint64_t kPollPolygons = 1024;
// Pieces may cover at most this share of the island's box.
constexpr double kPieceCover = 0.8;
// Islands filling more than this share of their box are left whole.
constexpr double kFillLimit = 0.7;
// Small islands (long side below this times the length scale) need to fill
// less of their box to be tried, kFillSlope less per unit below it.
constexpr double kSmallSide = 0.2;
constexpr double kFillSlope = 8.0;
// Islands are tried only when this times the long side stays within the
// scale's square times the short side over the island's area.
constexpr double kSlenderLimit = 0.6;
// Seam score minimum per unit of fill times squareness over the long side.
constexpr double kScoreFactor = 80.0;
constexpr double kBoxEmpty = 1e14;

} // namespace

uint32_t mv_polygon_uv_box_corner(const MvMesh* mesh, const MvPolygon* polygons, uint32_t polygon,
                                  const MvIslandAdjacency* adjacency, double box[4],
                                  uint32_t corner)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t count = mv_polygon_corner_count(mesh, polygon);
    const MvPolygon& record = polygons[polygon];
    for (uint32_t i = 0; i < count; i++) {
        double u = record.uv[2 * i];
        double v = record.uv[2 * i + 1];
        if (u <= box[0]) {
            box[0] = u;
            if (adjacency[first + i] == MV_LINK_OPEN)
                corner = first + i;
        }
        box[2] = std::fmax(box[2], u);
        box[1] = std::fmin(box[1], v);
        box[3] = std::fmax(box[3], v);
    }
    return corner;
}

bool mv_cut_try(const MvMesh* mesh, MvPolygon* polygons, MvSeamContext* context,
                const double* lengths, const double* areas, const double* normals,
                const double* angles, const MvEdgeClass* edge_classes, const uint32_t* region,
                uint32_t count, MvIslandAdjacency* adjacency, MvOutlineNode* nodes,
                uint32_t node_room, double scale, uint32_t* island_counter, uint32_t* pieces,
                uint32_t* saved_links)
{
    if (count == 0)
        return false;
    int32_t island = polygons[region[0]].island;
    double area = 0;
    for (uint32_t i = 0; i < count; i++)
        area += areas[region[i]];

    double box[4] = {kBoxEmpty, kBoxEmpty, -kBoxEmpty, -kBoxEmpty};
    uint32_t start = MV_LINK_OPEN;
    for (uint32_t i = 0; i < count; i++)
        start = mv_polygon_uv_box_corner(mesh, polygons, region[i], adjacency, box, start);
    if (start == MV_LINK_OPEN)
        return false;

    double du = box[2] - box[0];
    double dv = box[3] - box[1];
    double longest = dv > du ? dv : du;
    double ratio = dv > du ? du / dv : dv / du;
    // Negated tests so that a NaN box or area is never cut.
    if (!(kSlenderLimit * longest <= scale * scale * (ratio * longest) / area))
        return false;
    double q = longest / scale - kSmallSide;
    double threshold = q > 0 ? kFillLimit : kFillLimit + kFillSlope * q;
    double fill = area / (du * dv);
    if (!(fill <= threshold))
        return false;
    double min_score = kScoreFactor * fill * ratio / longest;
    double limit = kPieceCover * du * dv;

    mv_seam_connect_reset(mesh, region, count, context);
    mv_seam_path_search(mesh, context, normals, angles, adjacency, start, start, 0, 1.0);
    uint32_t seam[MV_SEAM_LIST_MAX];
    uint32_t k = mv_seam_connect_cut(mesh, lengths, adjacency, edge_classes, region, count,
                                     context, (float)min_score, seam);
    if (k == 0)
        return false;

    // Cut the seam, keeping each edge's links to put back.
    for (uint32_t j = 0; j < k; j++) {
        uint32_t e = seam[j];
        uint32_t other = adjacency[e];
        saved_links[2 * j] = other;
        saved_links[2 * j + 1] = other != MV_LINK_OPEN ? (uint32_t)adjacency[other] : MV_LINK_OPEN;
    }
    for (uint32_t j = 0; j < k; j++)
        mv_link_cut(adjacency, mv_corner_total(mesh), seam[j]);

    // Each side of each seam edge still carrying the island's id starts a
    // piece.
    uint32_t next_id = *island_counter;
    uint32_t piece_count = 0;
    double total = 0;
    for (uint32_t j = 0; j < k; j++) {
        uint32_t sides[2] = {seam[j], mesh->neighbour[seam[j]]};
        for (uint32_t side : sides) {
            if (side == MV_LINK_OPEN)
                continue;
            uint32_t polygon = mv_corner_polygon(mesh, side);
            if (polygons[polygon].island != island)
                continue;
            pieces[0] = polygon;
            MvPolygonList list = {pieces, 1};
            mv_flood_fill(mesh, polygons, adjacency, polygon, mv_flood_collect, &list);
            next_id += 1;
            piece_count += 1;
            for (uint32_t i = 0; i < list.count; i++)
                polygons[pieces[i]].island = (int32_t)next_id;
            double dir[2];
            double piece_area = 0;
            mv_island_orientation_score(mesh, polygons, lengths, adjacency, edge_classes, pieces,
                                        list.count, nodes, node_room, dir, &piece_area);
            total += piece_area;
        }
    }

    // One piece is no division: the seam only slit the island.
    if (piece_count < 2 || !(total <= limit)) {
        for (uint32_t i = 0; i < count; i++)
            polygons[region[i]].island = island;
        for (uint32_t j = k; j-- > 0;) {
            uint32_t e = seam[j];
            uint32_t other = saved_links[2 * j];
            adjacency[e] = other;
            if (other != MV_LINK_OPEN)
                adjacency[other] = saved_links[2 * j + 1];
        }
        return false;
    }
    // The last piece keeps the island's id.
    for (uint32_t i = 0; i < count; i++)
        if (polygons[region[i]].island == (int32_t)next_id)
            polygons[region[i]].island = island;
    *island_counter = next_id;
    return true;
}

uint32_t mv_cut_stage(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                      const double* lengths, const double* normals, const double* angles,
                      MvEdgeClass* edge_classes, MvIslandAdjacency* adjacency,
                      uint32_t island_counter, double aspect)
{
    uint32_t polygon_count = mv_polygon_count(mesh);
    if (adjacency == nullptr || polygon_count == 0)
        return island_counter;
    MvSeamContext context{};
    mv_seam_connect_init(mesh, &context, lengths, edge_classes);
    CScratch<uint32_t> region(polygon_count);
    CScratch<uint8_t> visited(polygon_count);
    CScratch<uint32_t> pieces(polygon_count);
    uint32_t node_room = mv_outline_island_capacity(mesh);
    CScratch<MvOutlineNode> nodes(node_room);
    CScratch<uint32_t> saved_links(2 * (uint64_t)MV_SEAM_LIST_MAX);

    double area = 0;
    for (uint32_t p = 0; p < polygon_count; p++)
        area += areas[p];
    double scale = std::sqrt(area) * aspect;

    for (uint32_t p = 0; p < polygon_count; p++)
        visited[p] = polygons[p].island == MV_ISLAND_CLONE ? 1 : 0;
    MvAbortPace pace{mesh, kPollPolygons};
    bool stop = false;
    for (uint32_t p = 0; p < polygon_count && !stop; p++) {
        // Every successful cut leaves the island in at least two smaller
        // pieces, so the retries of one polygon end.
        while (visited[p] == 0) {
            region[0] = p;
            MvPolygonList list = {region.get(), 1};
            mv_flood_fill(mesh, polygons, adjacency, p, mv_flood_collect, &list);
            stop = pace.stop(list.count);
            if (stop)
                break;
            if (mv_cut_try(mesh, polygons, &context, lengths, areas, normals, angles,
                           edge_classes, region.get(), list.count, adjacency, nodes.get(),
                           node_room, scale, &island_counter, pieces.get(),
                           saved_links.get()))
                continue;
            for (uint32_t i = 0; i < list.count; i++)
                visited[region[i]] = 1;
        }
    }
    mv_seam_connect_free(&context);
    return island_counter;
}
