// Feeds arbitrary bytes to the .obj reader; a mesh that loads is written
// back with UVs to /dev/null and released. Any crash, sanitizer report or
// block left in the allocator is a finding.
#include "base/c_base.h"
#include "meshfile/uv_save2.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t before = c_mem_total();
    UVMesh mesh{};
    if (uv_obj_load_memory(&mesh, reinterpret_cast<const char*>(data), size)) {
        // UVs with decimals to format, one pair per reference.
        CScratch<double> uv(uint64_t(mesh.ref_count) * 2);
        for (uint64_t i = 0; i < uv.size(); i++)
            uv[i] = double(i % 1000) * 0.001;
        uv_obj_save(&mesh, "/dev/null", uv.get());
        uv_mesh_free(&mesh);
    }
    if (c_mem_total() != before)
        abort();
    return 0;
}
