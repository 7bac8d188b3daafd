// Feeds arbitrary bytes to the Jyv reader. Whatever loads is searched and
// released again; a block still live afterwards is a leak and stops the run.
#include "assetfile/jyv.h"

#include "base/c_base.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t before = c_mem_total();
    JyvFile* file = jyv_load_memory(data, size);
    if (file != nullptr) {
        for (uint32_t i = 0; i < file->node_count; i++) {
            const JyvNode* node = &file->nodes[i];
            uint32_t length = 0;
            // A name no entry has walks every nested list.
            if (jyv_meta_find(node->meta, node->meta_count, "\x01missing", JyvMetaType::int64,
                              &length) != nullptr)
                abort();
            if (node->meta_count != 0)
                jyv_meta_find(node->meta, node->meta_count, node->meta[0].name, node->meta[0].type,
                              &length);
        }
        jyv_file_free(file);
    }
    if (c_mem_total() != before) {
        printf("Jyv reader leaked %llu bytes\n", (unsigned long long)(c_mem_total() - before));
        abort();
    }
    return 0;
}
