// uv_check <file.obj> [-resolution N] [-raster N] [-gap-limit TEXELS] [-row | -record]
// uv_check -record-header
// Prints the UV-quality figures of an unwrapped .obj file per UDIM tile.
// -row prints only the totals that scripts/quality.sh tabulates, on one
// line: charts, mirrored charts, flipped faces, overlapping island pairs,
// efficiency, L2 stretch and mean angle error in degrees. -record prints
// the totals as a row of the quality record, -record-header its column names.
// Exit code 0 when the file was read, 1 when it could not be read or the
// arguments are wrong.
#include "tests/uvcheck/uvcheck.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    UvCheckOptions options;
    const char* path = nullptr;
    bool row = false, record = false;
    if (argc == 2 && strcmp(argv[1], "-record-header") == 0) {
        printf("%s\n", uv_check_record_header().c_str());
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        if (i + 1 < argc && strcmp(argv[i], "-resolution") == 0)
            options.resolution = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else if (i + 1 < argc && strcmp(argv[i], "-raster") == 0)
            options.raster = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else if (i + 1 < argc && strcmp(argv[i], "-gap-limit") == 0)
            options.gap_limit_texels = strtod(argv[++i], nullptr);
        else if (strcmp(argv[i], "-row") == 0)
            row = true;
        else if (strcmp(argv[i], "-record") == 0)
            record = true;
        else if (path == nullptr && argv[i][0] != '-')
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (path == nullptr || options.raster > 16384) {
        printf("usage: uv_check <file.obj> [-resolution N] [-raster N] [-gap-limit TEXELS] "
               "[-row | -record]\n       uv_check -record-header\n");
        return 1;
    }
    UvCheckMesh mesh;
    if (!uv_check_load_obj(path, &mesh)) {
        printf("uv_check Error: cannot read %s\n", path);
        return 1;
    }
    UvCheckReport report = uv_check(mesh, options);
    if (row) {
        const UvCheckTile& t = report.total;
        printf("%u %u %u %u %.4f %.4f %.3f\n", t.charts, t.mirrored_charts, t.flipped_faces,
               t.overlapping_pairs, t.efficiency, t.l2_stretch, t.angle_error_mean);
        return 0;
    }
    if (record) {
        printf("%s\n", uv_check_record_row(report, options).c_str());
        return 0;
    }
    uv_check_print(report, options, stdout);
    return 0;
}
