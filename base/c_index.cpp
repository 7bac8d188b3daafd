// The hash index over a table's entries. A slot is picked from the top bits
// of the key's hash times 2^64 over the golden ratio (Fibonacci hashing), so
// keys that differ only in their high or only in their low bits still
// spread over the slots; a taken slot passes the search on to the next one,
// round the end to the start. At most half the slots are ever taken, so a
// search meets an empty slot after a few steps on average.
#include "c_base.h"

namespace {

constexpr uint32_t kFirstBits = 7;

uint64_t slot_of(const CIndex* index, uint64_t hash)
{
    return (hash * 0x9E3779B97F4A7C15ull) >> (64 - index->slot_bits);
}

} // namespace

void c_index_room(CIndex* index, uint32_t count, CIndexHash hash, const void* user)
{
    if ((uint64_t(count) + 1) * 2 <= index->slot_count)
        return;
    uint32_t bits = index->slot_count == 0 ? kFirstBits : index->slot_bits + 1;
    c_mem_free(index->slots, __FILE__, __LINE__);
    index->slot_bits = bits;
    index->slot_count = uint64_t(1) << bits;
    index->slots = static_cast<uint32_t*>(
        c_mem_malloc_unfilled(index->slot_count * sizeof(uint32_t), __FILE__, __LINE__));
    for (uint64_t i = 0; i < index->slot_count; i++)
        index->slots[i] = C_INDEX_EMPTY;
    for (uint32_t entry = 0; entry < count; entry++)
        c_index_add(index, entry, hash(entry, user));
}

void c_index_add(CIndex* index, uint32_t entry, uint64_t hash)
{
    uint64_t mask = index->slot_count - 1;
    uint64_t slot = slot_of(index, hash);
    while (index->slots[slot] != C_INDEX_EMPTY)
        slot = (slot + 1) & mask;
    index->slots[slot] = entry;
}

uint32_t c_index_find(const CIndex* index, uint64_t hash, CIndexSame same, const void* key)
{
    if (index->slot_count == 0)
        return C_INDEX_EMPTY;
    uint64_t mask = index->slot_count - 1;
    for (uint64_t slot = slot_of(index, hash); index->slots[slot] != C_INDEX_EMPTY;
         slot = (slot + 1) & mask)
        if (same(index->slots[slot], key))
            return index->slots[slot];
    return C_INDEX_EMPTY;
}

void c_index_free(CIndex* index)
{
    c_mem_free(index->slots, __FILE__, __LINE__);
    *index = {};
}

uint64_t c_index_hash_bytes(const char* bytes, size_t length)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; i++) {
        h ^= static_cast<uint8_t>(bytes[i]);
        h *= 1099511628211ull;
    }
    return h;
}
