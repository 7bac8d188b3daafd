// Throughput of the .obj exchange in MB/s of file text, each way: the
// largest shared mesh (skipped when the shared folder is absent) and a
// generated grid of about a million triangles. Each figure is the best of
// several runs, so a cold cache or a busy moment does not decide it.
#include "base/c_base.h"
#include "meshfile/uv_save2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int kRuns = 5;

double seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint64_t file_size(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Loads and saves path kRuns times each; the saved file goes to out_path.
bool measure(const char* name, const char* path, const char* out_path)
{
    uint64_t in_bytes = file_size(path);
    double best_load = 1e30;
    UVMesh mesh{};
    for (int run = 0; run < kRuns; run++) {
        uv_mesh_free(&mesh);
        double t0 = seconds();
        if (!uv_obj_load(&mesh, path)) {
            printf("%s: failed to load %s\n", name, path);
            return false;
        }
        double t = seconds() - t0;
        best_load = t < best_load ? t : best_load;
    }
    CScratch<double> uv(uint64_t(mesh.ref_count) * 2);
    for (uint64_t i = 0; i < uv.size(); i++)
        uv[i] = double((i * 7919) % 100003) / 100003.0;
    double best_save = 1e30;
    for (int run = 0; run < kRuns; run++) {
        double t0 = seconds();
        if (!uv_obj_save(&mesh, out_path, uv.get())) {
            printf("%s: failed to save %s\n", name, out_path);
            uv_mesh_free(&mesh);
            return false;
        }
        double t = seconds() - t0;
        best_save = t < best_save ? t : best_save;
    }
    uint64_t out_bytes = file_size(out_path);
    printf("%-20s %8u vertices %8u corners | load %7.1f MB/s (%6.2f MB in %6.4f s) | save %7.1f "
           "MB/s (%6.2f MB in %6.4f s)\n",
           name, mesh.vertex_count, mesh.ref_count, double(in_bytes) / 1e6 / best_load,
           double(in_bytes) / 1e6, best_load, double(out_bytes) / 1e6 / best_save,
           double(out_bytes) / 1e6, best_save);
    uv_mesh_free(&mesh);
    unlink(out_path);
    return true;
}

// A gently waved grid of n x n vertices, two triangles per cell.
bool write_grid(const char* path, uint32_t n)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
        return false;
    fprintf(f, "# generated grid %u x %u\no grid\n", n, n);
    for (uint32_t y = 0; y < n; y++)
        for (uint32_t x = 0; x < n; x++)
            fprintf(f, "v %.6f %.6f %.6f\n", x / double(n), y / double(n),
                    0.05 * std::sin(x * 0.1) * std::cos(y * 0.13));
    for (uint32_t y = 0; y + 1 < n; y++)
        for (uint32_t x = 0; x + 1 < n; x++) {
            uint32_t a = y * n + x + 1;
            fprintf(f, "f %u %u %u\nf %u %u %u\n", a, a + 1, a + n + 1, a, a + n + 1, a + n);
        }
    return fclose(f) == 0;
}

} // namespace

int main()
{
    char dir[] = "/tmp/obj_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        printf("cannot make a temporary folder\n");
        return 1;
    }
    char out_path[256];
    char grid_path[256];
    snprintf(out_path, sizeof out_path, "%s/out.obj", dir);
    snprintf(grid_path, sizeof grid_path, "%s/grid.obj", dir);
    bool ok = true;

    const char* bunny = MORVANE_SHARED_DIR "/meshes/stanford-bunny.obj";
    if (access(bunny, R_OK) == 0)
        ok = measure("stanford-bunny.obj", bunny, out_path) && ok;
    else
        printf("stanford-bunny.obj   skipped: %s not found\n", bunny);

    // 709 x 709 vertices: 708 x 708 cells, 1002528 triangles.
    if (write_grid(grid_path, 709))
        ok = measure("grid 1M triangles", grid_path, out_path) && ok;
    else
        ok = false;
    unlink(grid_path);
    rmdir(dir);
    return ok ? 0 : 1;
}
