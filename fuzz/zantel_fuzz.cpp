// Feeds arbitrary bytes to the reading side of packed streams: as a file a
// peer wrote, read value by value through fills (the debug marker at its
// start switches tags on), as a memory stream in debug mode, and as a
// gateway's port-mapping reply. No input may end the process, read past what
// arrived or lose a block.
#include "network/z_zantel.h"

#include "base/c_base.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The reports of bad peer data are expected here by the thousand.
const bool g_quiet = freopen("/dev/null", "w", stdout) != nullptr;

bool read_one(ZantelStream* s, uint32_t step)
{
    static const char* const names[] = {"time", "private port", "", "n"};
    const char* name = names[step % 4];
    switch (step % 12) {
    case 0: { uint8_t v; return zantel_unpack_uint8(s, name, &v); }
    case 1: { int8_t v; return zantel_unpack_int8(s, name, &v); }
    case 2: { uint16_t v; return zantel_unpack_uint16(s, name, &v); }
    case 3: { int16_t v; return zantel_unpack_int16(s, name, &v); }
    case 4: { uint32_t v; return zantel_unpack_uint32(s, name, &v); }
    case 5: { int32_t v; return zantel_unpack_int32(s, name, &v); }
    case 6: { uint64_t v; return zantel_unpack_uint64(s, name, &v); }
    case 7: { int64_t v; return zantel_unpack_int64(s, name, &v); }
    case 8: { float v; return zantel_unpack_real32(s, name, &v); }
    case 9: { double v; return zantel_unpack_real64(s, name, &v); }
    case 10: { char v[16]; return zantel_unpack_text(s, name, v, sizeof(v)); }
    default: { uint8_t v[5]; return zantel_unpack_block(s, name, v, sizeof(v)); }
    }
}

// Reads until the stream runs dry or is found bad; refills a file stream.
void read_all(ZantelStream* s)
{
    for (uint32_t step = 0; step < 20000; step++) {
        uint32_t position = s->read_position;
        if (read_one(s, step)) {
            if (s->read_position > s->read_length || s->read_position <= position)
                __builtin_trap();
            continue;
        }
        if (s->read_position != position)
            __builtin_trap();
        if (!s->alive || !zantel_stream_buffer_fill(s))
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)g_quiet;
    uint64_t live = c_mem_total();
    if (size != 0) {
        std::vector<uint8_t> copy(data, data + size);
        ZantelStream* file = zantel_file_stream_create(fmemopen(copy.data(), size, "rb"), false);
        if (file != nullptr) {
            zantel_stream_buffer_fill(file);
            read_all(file);
            zantel_stream_free(file);
        }
    }

    ZantelStream* memory = zantel_memory_stream_create();
    zantel_pack_block(memory, "peer", data, static_cast<uint32_t>(size));
    memory->debug = true;
    read_all(memory);
    zantel_stream_free(memory);

    ZantelPortMapReply reply;
    zantel_port_map_reply_parse(data, static_cast<uint32_t>(size), &reply);
    if (c_mem_total() != live)
        __builtin_trap();
    return 0;
}
