#include "base/c_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kOpen = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Index sort

struct Keys {
    std::vector<int> key;
    uint64_t calls = 0;
};

bool ascending(uint32_t a, uint32_t b, void* user)
{
    Keys* k = static_cast<Keys*>(user);
    k->calls++;
    return k->key[a] > k->key[b];
}

bool descending(uint32_t a, uint32_t b, void* user)
{
    Keys* k = static_cast<Keys*>(user);
    k->calls++;
    return k->key[a] < k->key[b];
}

std::vector<uint32_t> sorted(Keys& keys, CSortCompare compare)
{
    uint32_t n = static_cast<uint32_t>(keys.key.size());
    uint32_t* order = c_sort_indices(n, compare, &keys);
    EXPECT_NE(order, nullptr);
    std::vector<uint32_t> out(order, order + n);
    c_mem_free(order, __FILE__, __LINE__);
    return out;
}

TEST(CSortIndices, EqualKeysKeepIndexOrder)
{
    Keys keys{{3, 1, 3, 2}};
    EXPECT_EQ(sorted(keys, ascending), (std::vector<uint32_t>{1, 3, 0, 2}));
    EXPECT_EQ(sorted(keys, descending), (std::vector<uint32_t>{0, 2, 3, 1}));
}

TEST(CSortIndices, ZeroOrOneNeverCompares)
{
    for (uint32_t n : {0u, 1u}) {
        SCOPED_TRACE(n);
        uint64_t before = c_mem_total();
        Keys keys{std::vector<int>(n, 5)};
        EXPECT_EQ(sorted(keys, ascending), std::vector<uint32_t>(n, 0));
        EXPECT_EQ(keys.calls, 0u);
        EXPECT_EQ(c_mem_total(), before);
    }
}

TEST(CSortIndices, MatchesAStableSortOfRandomKeys)
{
    std::mt19937 rng(7);
    // Counts around powers of two exercise the cut last run of each pass.
    for (uint32_t n : {2u, 3u, 7u, 8u, 9u, 100u, 1023u, 1025u, 5000u}) {
        SCOPED_TRACE(n);
        Keys keys;
        for (uint32_t i = 0; i < n; i++)
            keys.key.push_back(static_cast<int>(rng() % 17)); // many ties
        std::vector<uint32_t> expect(n);
        for (uint32_t i = 0; i < n; i++)
            expect[i] = i;
        std::stable_sort(expect.begin(), expect.end(),
                         [&](uint32_t a, uint32_t b) { return keys.key[a] < keys.key[b]; });
        EXPECT_EQ(sorted(keys, ascending), expect);
    }
}

// ---------------------------------------------------------------------------
// Triangle neighbours

typedef uint32_t* (*NeighbourFn)(const uint32_t*, uint32_t, uint32_t);

struct Routine {
    const char* name;
    NeighbourFn fn;
};
const Routine kRoutines[] = {{"neighbours", c_sort_triangle_neighbours},
                             {"neighbours2", c_sort_triangle_neighbours2}};

uint32_t next_of(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }

std::vector<uint32_t> run(NeighbourFn fn, const std::vector<uint32_t>& corners,
                          uint32_t vertex_count)
{
    uint32_t n = static_cast<uint32_t>(corners.size());
    uint32_t* nb = fn(corners.data(), n, vertex_count);
    EXPECT_NE(nb, nullptr);
    std::vector<uint32_t> out(nb, nb + n);
    c_mem_free(nb, __FILE__, __LINE__);
    return out;
}

// What every link must satisfy: mutual, between two different whole
// triangles with valid vertices, and across the same edge the other way round.
void expect_sound_links(const std::vector<uint32_t>& corners, uint32_t vertex_count,
                        const std::vector<uint32_t>& nb)
{
    uint32_t whole = static_cast<uint32_t>(corners.size() - corners.size() % 3);
    for (uint32_t c = 0; c < nb.size(); c++) {
        uint32_t o = nb[c];
        if (o == kOpen)
            continue;
        ASSERT_LT(c, whole) << c;
        ASSERT_LT(o, whole) << c;
        EXPECT_EQ(nb[o], c) << c;
        EXPECT_NE(c / 3, o / 3) << c;
        EXPECT_EQ(corners[c], corners[next_of(o)]) << c;
        EXPECT_EQ(corners[next_of(c)], corners[o]) << c;
        EXPECT_LT(corners[c], vertex_count) << c;
        EXPECT_LT(corners[next_of(c)], vertex_count) << c;
    }
}

// A closed, consistently wound tetrahedron.
const std::vector<uint32_t> kTetrahedron = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3};

// A w x h grid of quads, two triangles each, whose last row and column wrap
// round to the first: a closed torus on which every edge has one twin.
std::vector<uint32_t> torus(uint32_t w, uint32_t h)
{
    std::vector<uint32_t> t;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint32_t a = y * w + x, b = y * w + (x + 1) % w;
            uint32_t c = (y + 1) % h * w + x, d = (y + 1) % h * w + (x + 1) % w;
            t.insert(t.end(), {a, b, d, a, d, c});
        }
    }
    return t;
}

TEST(CSortNeighbours, SmallCases)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> corners;
        uint32_t vertex_count;
        std::vector<uint32_t> expect;
    };
    const uint32_t o = kOpen;
    const Case cases[] = {
        {"shared edge", {0, 1, 2, 2, 1, 3}, 4, {o, 3, o, 1, o, o}},
        {"same direction", {0, 1, 2, 1, 2, 3}, 4, {o, o, o, o, o, o}},
        {"trailing partial triangle", {0, 1, 2, 2, 1, 3, 1}, 4, {o, 3, o, 1, o, o, o}},
        {"fewer than three corners", {0, 1}, 2, {o, o}},
        {"no corners", {}, 0, {}},
        // The corner at 99 is outside the vertex table: its two edges stay
        // open, the valid shared edge still links.
        {"vertex past the table", {0, 1, 2, 2, 1, 99}, 3, {o, 3, o, 1, o, o}},
        {"every vertex past the table", {5, 6, 7, 7, 6, 0xFFFFFFFF}, 3, {o, o, o, o, o, o}},
        // A triangle that repeats a vertex never links to itself.
        {"repeated vertex", {0, 0, 1}, 2, {o, o, o}},
    };
    for (const Routine& r : kRoutines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            std::vector<uint32_t> nb = run(r.fn, c.corners, c.vertex_count);
            EXPECT_EQ(nb, c.expect);
            expect_sound_links(c.corners, c.vertex_count, nb);
        }
    }
}

TEST(CSortNeighbours, ClosedSurfacesLinkEveryCorner)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> corners;
        uint32_t vertex_count;
    };
    const Case cases[] = {{"tetrahedron", kTetrahedron, 4}, {"torus", torus(5, 4), 20}, {"long torus", torus(40, 3), 120}};
    for (const Routine& r : kRoutines) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            std::vector<uint32_t> nb = run(r.fn, c.corners, c.vertex_count);
            for (uint32_t i = 0; i < nb.size(); i++) {
                ASSERT_NE(nb[i], kOpen) << i;
                EXPECT_EQ(nb[nb[i]], i) << i;
            }
            expect_sound_links(c.corners, c.vertex_count, nb);
        }
    }
}

TEST(CSortNeighbours, OppositeWindingNeverLinks)
{
    // Flip one face of the tetrahedron: its edges now run the same way as
    // those of the faces beside it, so it stays open while the other three
    // faces still link among themselves.
    std::vector<uint32_t> t = kTetrahedron;
    std::swap(t[10], t[11]);
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        std::vector<uint32_t> nb = run(r.fn, t, 4);
        expect_sound_links(t, 4, nb);
        for (uint32_t c = 9; c < 12; c++)
            EXPECT_EQ(nb[c], kOpen) << c;
        uint32_t linked = 0;
        for (uint32_t c = 0; c < 9; c++)
            linked += nb[c] != kOpen;
        EXPECT_EQ(linked, 6u);
    }
}

TEST(CSortNeighbours, EdgeOfThreeTrianglesLinksOnePair)
{
    // The edge 0-1 is shared by three triangles; exactly one of the two
    // reversed ones takes corner 0, the other keeps that edge open.
    const std::vector<uint32_t> t = {0, 1, 2, 1, 0, 3, 1, 0, 4};
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        std::vector<uint32_t> nb = run(r.fn, t, 5);
        expect_sound_links(t, 5, nb);
        ASSERT_NE(nb[0], kOpen);
        EXPECT_EQ((nb[3] != kOpen) + (nb[6] != kOpen), 1);
    }
}

TEST(CSortNeighbours, RandomSoupsStaySound)
{
    // Arbitrary lists, with vertices past the table, repeats and odd corner
    // counts: every sweep ends and leaves only sound links.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; round++) {
        uint32_t vertex_count = 1 + rng() % 8;
        uint32_t corner_count = rng() % 40;
        std::vector<uint32_t> t(corner_count);
        for (uint32_t& v : t)
            v = rng() % (vertex_count + 2);
        for (const Routine& r : kRoutines) {
            SCOPED_TRACE(round);
            expect_sound_links(t, vertex_count, run(r.fn, t, vertex_count));
        }
    }
}

} // namespace
