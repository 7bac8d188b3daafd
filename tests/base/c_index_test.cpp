// The hash index: every entry found by its key through growth, keys that
// share their high or low bits, a missing key, and the same slots for the
// same entries.
#include "base/c_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys live in a vector whose position is the entry number; the index holds only entry numbers,
// and both callbacks read a key back from keys through the pointer they are given.
struct Table {
    std::vector<uint64_t> keys;
    CIndex index = {};
    ~Table() { c_index_free(&index); }

    // The stored key itself serves as its hash, so each test key is exactly the hash the index
    // sees.
    static uint64_t hash(uint32_t entry, const void* user)
    {
        return static_cast<const Table*>(user)->keys[entry];
    }
    // key points at a pair of this table and the wanted key, since the entry number alone does not
    // give the callback the table.
    static bool same(uint32_t entry, const void* key)
    {
        const auto* k = static_cast<const std::pair<const Table*, uint64_t>*>(key);
        return k->first->keys[entry] == k->second;
    }
    void add(uint64_t key)
    {
        // Room is asked for with the current entry count, before push_back, and with hash and this
        // so the index can reach the key of any entry already in it.
        c_index_room(&index, uint32_t(keys.size()), hash, this);
        keys.push_back(key);
        // The key goes in as its own hash, matching what hash() returns for this entry.
        c_index_add(&index, uint32_t(keys.size() - 1), key);
    }
    uint32_t find(uint64_t key) const
    {
        std::pair<const Table*, uint64_t> k(this, key);
        return c_index_find(&index, key, same, &k);
    }
};

TEST(CIndex, FindsEveryEntryThroughGrowth)
{
    // Each case maps an entry number to its key, so a key can be found again later without being
    // stored.
    struct Case {
        const char* name;
        uint64_t (*key)(uint32_t i);
    };
    const Case cases[] = {
        {"consecutive", [](uint32_t i) { return uint64_t(i); }},
        {"same low bits", [](uint32_t i) { return uint64_t(i) << 40; }},
        {"same high bits",
         [](uint32_t i) { return (uint64_t(0xABCD) << 48) | (uint64_t(i) << 3); }},
        {"text hashes", [](uint32_t i) {
             std::string name = "KEY_" + std::to_string(i);
             return c_index_hash_bytes(name.data(), name.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        // An empty table must report C_INDEX_EMPTY rather than touch slots it does not have.
        EXPECT_EQ(t.find(c.key(0)), C_INDEX_EMPTY); // before the first entry
        for (uint32_t i = 0; i < 20000; i++)
            t.add(c.key(i));
        // After 20000 entries the slot count is at least 40000, so no more than half the slots are
        // in use.
        EXPECT_LE(t.keys.size() * 2, t.index.slot_count);
        for (uint32_t i = 0; i < 20000; i++)
            ASSERT_EQ(t.find(c.key(i)), i);
        EXPECT_EQ(t.find(c.key(20000)), C_INDEX_EMPTY);
    }
}

TEST(CIndex, TheFirstEntryOfAKeyIsFound)
{
    Table t;
    t.add(7);
    t.add(9);
    // The duplicate 7 becomes entry 2; find still answers 0, the earlier entry.
    t.add(7);
    EXPECT_EQ(t.find(7), 0u);
    EXPECT_EQ(t.find(9), 1u);
}

TEST(CIndex, SameEntriesSameSlots)
{
    Table a;
    Table b;
    // Both tables get identical keys 0, 7919, 15838, and so on in identical order, so their slot
    // arrays must come out identical.
    for (uint32_t i = 0; i < 1000; i++) {
        a.add(uint64_t(i) * 7919);
        b.add(uint64_t(i) * 7919);
    }
    ASSERT_EQ(a.index.slot_count, b.index.slot_count);
    EXPECT_EQ(std::vector<uint32_t>(a.index.slots, a.index.slots + a.index.slot_count),
              std::vector<uint32_t>(b.index.slots, b.index.slots + b.index.slot_count));
    EXPECT_EQ(c_index_hash_bytes("", 0), 14695981039346656037ull);
}

} // namespace
