// Fonts without a display: the range tree's shape and lookups against the
// character maps (synthetic ones and those of the five built-in fonts), the
// .pff parser on a round trip and on a corpus of damaged images, and the
// file loader's refusals.
#include "tests/ui/w_test_font.h"
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A font record with only what the tree and the lookup read: the ranges and
// one glyph record per character.
struct TreeFont {
    WenlowFont font = {};
    std::vector<WenlowGlyph> glyphs;

    explicit TreeFont(const std::vector<uint32_t>& map)
    {
        glyphs.resize(map.size() / 2);
        font.glyphs = glyphs.data();
        font.character_count = uint32_t(glyphs.size());
        wenlow_font_ranges_build(&font, map.data(), uint32_t(map.size() / 2));
    }
    ~TreeFont() { c_mem_free(font.ranges, __FILE__, __LINE__); }
    TreeFont(const TreeFont&) = delete;
    TreeFont& operator=(const TreeFont&) = delete;
};

// (code point, glyph) pairs with glyph = position in the map.
std::vector<uint32_t> map_of(const std::vector<uint32_t>& code_points)
{
    std::vector<uint32_t> map;
    for (uint32_t i = 0; i < code_points.size(); i++)
        map.insert(map.end(), {code_points[i], i});
    return map;
}

std::vector<uint32_t> span(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> v;
    for (uint32_t c = first; c <= last; c++)
        v.push_back(c);
    return v;
}

std::vector<uint32_t> join(std::vector<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

struct CodeRun {
    uint32_t first;
    uint32_t last;
    uint32_t first_character;
};

// The runs of a sorted map, worked out independently of the tree.
std::vector<CodeRun> runs_of(const std::vector<uint32_t>& map)
{
    std::vector<CodeRun> runs;
    for (uint32_t i = 0; i < map.size() / 2; i++) {
        if (!runs.empty() && map[2 * i] == runs.back().last + 1)
            runs.back().last = map[2 * i];
        else
            runs.push_back({map[2 * i], map[2 * i], i});
    }
    return runs;
}

uint32_t tree_size(size_t runs)
{
    uint32_t b = 1;
    while (b <= runs)
        b *= 2;
    return 2 * b - 1;
}

// Every code point that can matter for the map: 0 to 40, each code point
// of the map and its neighbours, and the ends of the u32 range.
void expect_lookups(const TreeFont& t, const std::vector<uint32_t>& map)
{
    std::set<uint32_t> points = {0xFFFFFFFFu, 0xFFFFFFFEu};
    for (uint32_t c = 0; c <= 40; c++)
        points.insert(c);
    for (size_t i = 0; i < map.size(); i += 2) {
        points.insert(map[i]);
        points.insert(map[i] + 1);
        if (map[i] > 0)
            points.insert(map[i] - 1);
    }
    for (uint32_t c : points) {
        const WenlowGlyph* expected = nullptr;
        for (size_t i = 0; i < map.size(); i += 2) {
            if (map[i] == c && c >= 33)
                expected = &t.glyphs[i / 2];
        }
        EXPECT_EQ(wenlow_font_glyph_find(&t.font, c), expected) << "code point " << c;
    }
}

TEST(FontRanges, TreeShape)
{
    std::vector<uint32_t> alternate;
    for (uint32_t i = 0; i < 289; i++)
        alternate.push_back(33 + 2 * i);
    struct Case {
        const char* name;
        std::vector<uint32_t> code_points;
        uint32_t nodes;
    };
    const Case cases[] = {
        {"one run", span('A', 'Z'), 3},  {"two runs", join({span('A', 'Z'), span('a', 'z')}), 7},
        {"three runs", {40, 50, 60}, 7}, {"four runs", {40, 50, 60, 70}, 15},
        {"289 runs", alternate, 1023},   {"one character", {'x'}, 3},
        {"no characters", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> map = map_of(c.code_points);
        TreeFont t(map);
        ASSERT_EQ(t.font.range_count, c.nodes);
        const WenlowGlyphRange* nodes = t.font.ranges;
        uint32_t leaves = (c.nodes + 1) / 2;
        std::vector<CodeRun> runs = runs_of(map);
        uint32_t past_last = c.code_points.empty() ? 0 : c.code_points.back() + 1;
        for (uint32_t k = 0; k < leaves; k++) {
            const WenlowGlyphRange& leaf = nodes[leaves - 1 + k];
            if (leaves == 1)
                break; // the root alone, checked below
            if (k < runs.size()) {
                EXPECT_EQ(leaf.first, runs[k].first);
                EXPECT_EQ(leaf.end, runs[k].last + 1);
                EXPECT_EQ(leaf.first_character, runs[k].first_character);
            } else {
                EXPECT_EQ(leaf.first, past_last);
                EXPECT_EQ(leaf.end, past_last);
                EXPECT_EQ(leaf.first_character, 0u);
            }
        }
        for (uint32_t n = 0; n + 1 < leaves; n++) {
            EXPECT_EQ(nodes[n].first_character, WENLOW_GLYPH_INNER);
            EXPECT_EQ(nodes[n].end, nodes[2 * n + 2].end);
            if (n > 0) {
                EXPECT_EQ(nodes[n].first, nodes[2 * n + 1].first);
            }
        }
        if (!runs.empty())
            EXPECT_EQ(nodes[0].first, std::max(33u, runs[0].first));
        else
            EXPECT_LE(nodes[0].end, nodes[0].first); // spans nothing
        expect_lookups(t, map);
    }
}

TEST(FontRanges, LookupsFollowTheMap)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> code_points;
    };
    const Case cases[] = {
        {"controls and space listed", span(0, 40)},
        {"starts at the space", join({span(32, 126), span(160, 255)})},
        {"runs of one", {33, 35, 37, 39, 1000, 1002}},
        {"long and short runs", join({span(65, 90), {100}, span(0x391, 0x3A9), {0x2219}})},
        {"below 33 only", span(1, 20)},
        {"last code point of Unicode", {'a', 'b', 0x10FFFE, 0x10FFFF}},
        {"first point at 33", join({{33}, span(50, 52)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> map = map_of(c.code_points);
        TreeFont t(map);
        expect_lookups(t, map);
    }
}

std::vector<uint32_t> image_map(const WFontImage& image)
{
    uint32_t* m = w_font_image_map(image);
    std::vector<uint32_t> map(m, m + 2 * image.character_count);
    c_mem_free(m, __FILE__, __LINE__);
    return map;
}

TEST(FontBuiltin, MapsFindTheEndsOfEveryRun)
{
    for (const WTestBuiltin& b : w_test_builtins) {
        SCOPED_TRACE(b.name);
        WFontImage image;
        WFontBytes bytes = b.bytes();
        ASSERT_EQ(w_font_image_parse(bytes.data, bytes.size, &image), WFontError::none);
        EXPECT_STREQ(image.name, b.name);
        std::vector<uint32_t> map = image_map(image);
        TreeFont t(map);
        std::vector<CodeRun> runs = runs_of(map);
        EXPECT_EQ(t.font.range_count, tree_size(runs.size()));
        for (uint32_t c = 0; c <= 32; c++)
            EXPECT_EQ(wenlow_font_glyph_find(&t.font, c), nullptr) << c;
        for (const CodeRun& r : runs) {
            const WenlowGlyph* first = r.first >= 33 ? &t.glyphs[r.first_character] : nullptr;
            const WenlowGlyph* last = &t.glyphs[r.first_character + (r.last - r.first)];
            EXPECT_EQ(wenlow_font_glyph_find(&t.font, r.first), first) << r.first;
            EXPECT_EQ(wenlow_font_glyph_find(&t.font, r.last), r.last >= 33 ? last : nullptr)
                << r.last;
            // Runs are maximal, so the points just outside are in no run.
            if (r.first > 33) {
                EXPECT_EQ(wenlow_font_glyph_find(&t.font, r.first - 1), nullptr) << r.first - 1;
            }
            EXPECT_EQ(wenlow_font_glyph_find(&t.font, r.last + 1), nullptr) << r.last + 1;
        }
        // Every font draws the printable ASCII characters.
        for (uint32_t c = '!'; c <= '~'; c++)
            EXPECT_NE(wenlow_font_glyph_find(&t.font, c), nullptr) << c;
    }
    // The default font reaches the bullet operator, its very last run.
    WFontImage eurasia;
    ASSERT_EQ(
        w_font_image_parse(w_font_eurasia_bytes().data, w_font_eurasia_bytes().size, &eurasia),
        WFontError::none);
    std::vector<uint32_t> map = image_map(eurasia);
    EXPECT_EQ(map[map.size() - 2], 0x2219u);
}

// The glyph's points, as (x, y) pairs.
std::vector<std::pair<float, float>> glyph_points(const WFontImage& image, uint32_t glyph)
{
    std::vector<float> t = w_test_glyph_triangles(image, glyph);
    std::vector<std::pair<float, float>> points;
    for (size_t i = 0; i < t.size(); i += 2)
        points.push_back({t[i], t[i + 1]});
    return points;
}

TEST(FontBuiltin, UnitsAndBands)
{
    for (const WTestBuiltin& b : w_test_builtins) {
        SCOPED_TRACE(b.name);
        WFontImage image;
        ASSERT_EQ(w_font_image_parse(b.bytes().data, b.bytes().size, &image), WFontError::none);
        auto glyph_of = [&](uint32_t c) { return w_test_glyph_of(image, c); };
        // A lower-case x stands on the baseline and is 1 high.
        float low = INFINITY, high = -INFINITY;
        for (auto [x, y] : glyph_points(image, glyph_of('x'))) {
            low = std::min(low, y);
            high = std::max(high, y);
        }
        EXPECT_NEAR(low, 0.0f, 1e-5f);
        EXPECT_NEAR(high, 1.0f, 1e-5f);
        // Capitals reach about 1.3 to 1.4.
        float cap = -INFINITY;
        for (auto [x, y] : glyph_points(image, glyph_of('H')))
            cap = std::max(cap, y);
        EXPECT_GT(cap, 1.2f);
        EXPECT_LT(cap, 1.5f);

        // The bands of every glyph hold its ink: together they reach from
        // its leftmost to its rightmost point, and an empty band is (0, 0).
        for (uint32_t g = 0; g < image.glyph_count; g++) {
            std::vector<std::pair<float, float>> points = glyph_points(image, g);
            float bands[8];
            for (int k = 0; k < 8; k++)
                bands[k] = w_font_f32(image.bands + 32ull * g + 4 * k);
            if (points.empty()) {
                for (float v : bands)
                    EXPECT_EQ(v, 0.0f) << "glyph " << g;
                continue;
            }
            float left = INFINITY, right = -INFINITY;
            for (auto [x, y] : points) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
            float band_left = INFINITY, band_right = -INFINITY;
            for (int k = 0; k < 4; k++) {
                if (bands[2 * k] == 0.0f && bands[2 * k + 1] == 0.0f)
                    continue;
                EXPECT_LE(bands[2 * k], bands[2 * k + 1]) << "glyph " << g;
                band_left = std::min(band_left, bands[2 * k]);
                band_right = std::max(band_right, bands[2 * k + 1]);
            }
            EXPECT_NEAR(band_left, left, 1e-4f) << "glyph " << g;
            EXPECT_NEAR(band_right, right, 1e-4f) << "glyph " << g;
        }
        // x has no ink above the x-height, g below the baseline.
        uint32_t x = glyph_of('x'), gee = glyph_of('g');
        EXPECT_EQ(w_font_f32(image.bands + 32ull * x), 0.0f);
        EXPECT_EQ(w_font_f32(image.bands + 32ull * x + 4), 0.0f);
        EXPECT_LT(w_font_f32(image.bands + 32ull * gee + 24),
                  w_font_f32(image.bands + 32ull * gee + 28));
    }
}

// The parser on an exactly sized copy, so that a read past the end is
// caught by the sanitizer build.
WFontError parse_copy(const std::vector<uint8_t>& bytes, WFontImage* image)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    return w_font_image_parse(copy.get(), bytes.size(), image);
}

TEST(FontPff, RoundTrip)
{
    WTestFont font = w_test_font_small();
    // A full 32-byte name keeps 31 characters.
    font.name = "abcdefghijklmnopqrstuvwxyz012345";
    std::vector<uint8_t> bytes = w_test_font_image(font);
    WFontImage image;
    ASSERT_EQ(w_font_image_parse(bytes.data(), bytes.size(), &image), WFontError::none);
    EXPECT_STREQ(image.name, "abcdefghijklmnopqrstuvwxyz01234");
    ASSERT_EQ(image.glyph_count, font.glyphs.size());
    ASSERT_EQ(image.character_count, font.map.size());
    EXPECT_EQ(image.vertex_count, 7u);
    EXPECT_EQ(image.index_count, 9u);
    EXPECT_EQ(image.largest_count, 6u);
    std::vector<uint32_t> map = image_map(image);
    for (size_t i = 0; i < font.map.size(); i++) {
        EXPECT_EQ(map[2 * i], font.map[i].first);
        EXPECT_EQ(map[2 * i + 1], font.map[i].second);
    }
    uint32_t vertex = 0, index = 0;
    for (uint32_t g = 0; g < image.glyph_count; g++) {
        const WTestGlyph& tg = font.glyphs[g];
        EXPECT_EQ(w_font_u32(image.counts + 4 * g), tg.indices.size());
        for (size_t i = 0; i < tg.indices.size(); i++)
            EXPECT_EQ(w_font_u32(image.indices + 4 * (index + i)), vertex + tg.indices[i]);
        for (size_t i = 0; i < tg.vertices.size(); i++)
            EXPECT_EQ(w_font_f32(image.vertices + 8 * vertex + 4 * i), tg.vertices[i]);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(w_font_f32(image.bands + 32 * g + 4 * k), tg.bands[k]);
        vertex += uint32_t(tg.vertices.size() / 2);
        index += uint32_t(tg.indices.size());
    }
    // Bytes after the terminator are not part of the name.
    font.name = std::string("short\0junk", 10);
    bytes = w_test_font_image(font);
    ASSERT_EQ(w_font_image_parse(bytes.data(), bytes.size(), &image), WFontError::none);
    EXPECT_STREQ(image.name, "short");
}

void put_at(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        bytes[at + k] = uint8_t(v >> (24 - 8 * k));
}

uint32_t get_at(const std::vector<uint8_t>& bytes, size_t at)
{
    return w_font_u32(bytes.data() + at);
}

// The parser on an image of `size` bytes that starts with `bytes` and is
// zero after them: an anonymous mapping that reserves no memory, so only
// the pages written take any. False when the mapping cannot be made (an
// address-space limit, overcommit turned off).
bool parse_mapped(const std::vector<uint8_t>& bytes, uint64_t size, WFontImage* image,
                  WFontError* error)
{
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
        return false;
    memcpy(at, bytes.data(), bytes.size());
    *error = w_font_image_parse(static_cast<const uint8_t*>(at), size, image);
    munmap(at, size);
    return true;
}

TEST(FontPff, DamagedImagesAreRefused)
{
    // Offsets in the small font's image (C = 4, G = 3, V = 7, I = 9).
    constexpr size_t kG = 32, kC = 36, kV = 40, kCounts = 44 + 8 * 4;
    // The small font's size with I indices in all.
    auto size_with = [](uint64_t indices) { return kCounts + 4 * 3 + 8 * 7 + 4 * indices + 32 * 3; };
    using Font = std::function<void(WTestFont&)>;
    using Bytes = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* name;
        Font font;   // applied to the description
        Bytes bytes; // then to the written image
        WFontError error;
        // 0: the image as written; else an image of this size that starts
        // with it, zero to its end (every table fits, however large I is).
        uint64_t size = 0;
    };
    const float nan = std::nanf("");
    auto add_at = [](size_t at, uint32_t add) -> Bytes {
        return [=](std::vector<uint8_t>& b) { put_at(b, at, get_at(b, at) + add); };
    };
    auto counts = [=](uint32_t a, uint32_t b, uint32_t c) -> Bytes {
        return [=](std::vector<uint8_t>& image) {
            put_at(image, kCounts, a);
            put_at(image, kCounts + 4, b);
            put_at(image, kCounts + 8, c);
        };
    };
    const Case cases[] = {
        {"no glyphs", [](WTestFont& f) { f.glyphs.clear(); }, nullptr, WFontError::no_glyphs},
        {"no characters", [](WTestFont& f) { f.map.clear(); }, nullptr, WFontError::no_characters},
        {"map descending", [](WTestFont& f) { std::swap(f.map[0], f.map[1]); }, nullptr,
         WFontError::map_order},
        {"code point twice", [](WTestFont& f) { f.map[1].first = f.map[0].first; }, nullptr,
         WFontError::map_order},
        {"glyph index G", [](WTestFont& f) { f.map[2].second = 3; }, nullptr,
         WFontError::glyph_index},
        {"glyph index 2^32 - 1", [](WTestFont& f) { f.map[3].second = 0xFFFFFFFF; }, nullptr,
         WFontError::glyph_index},
        {"triangle index V", [](WTestFont& f) { f.glyphs[1].indices[2] = 3; }, nullptr,
         WFontError::vertex_index},
        {"index counts 4 and 2",
         [](WTestFont& f) {
             f.glyphs[0].indices = {0, 1, 2, 3};
             f.glyphs[1].indices = {0, 1};
         },
         nullptr, WFontError::index_count},
        {"code point beyond Unicode", [](WTestFont& f) { f.map[3].first = 0x110000; }, nullptr,
         WFontError::code_point},
        {"code point 2^32 - 1", [](WTestFont& f) { f.map[3].first = 0xFFFFFFFF; }, nullptr,
         WFontError::code_point},
        {"vertex NaN", [&](WTestFont& f) { f.glyphs[0].vertices[3] = nan; }, nullptr,
         WFontError::not_finite},
        {"band infinite", [](WTestFont& f) { f.glyphs[2].bands[5] = INFINITY; }, nullptr,
         WFontError::not_finite},
        {"header only", nullptr, [](std::vector<uint8_t>& b) { b.resize(44); },
         WFontError::too_short},
        // Counts whose tables, worked out in 32 bits, would wrap round to
        // the true size of the image.
        {"C plus 2^29", nullptr, add_at(kC, 0x20000000), WFontError::too_short},
        {"G plus 2^30", nullptr, add_at(kG, 0x40000000), WFontError::too_short},
        {"V plus 2^29", nullptr, add_at(kV, 0x20000000), WFontError::too_short},
        {"index count plus 3 * 2^30", nullptr, add_at(kCounts, 0xC0000000), WFontError::too_short},
        {"every index count 2^32 - 1", nullptr,
         [=](std::vector<uint8_t>& b) {
             for (size_t g = 0; g < 3; g++)
                 put_at(b, kCounts + 4 * g, 0xFFFFFFFF);
         },
         WFontError::too_short},
        {"every count 2^32 - 1", nullptr,
         [=](std::vector<uint8_t>& b) {
             for (size_t at : {kG, kC, kV})
                 put_at(b, at, 0xFFFFFFFF);
         },
         WFontError::too_short},
        // Counts whose sum does not fit the record's 32 bits, in an image
        // long enough for all the tables (16 GiB); the most that fits gets
        // past that check, to the code point after it.
        {"indices 2^32 + 2 in all", nullptr, counts(0xFFFFFFFF, 3, 0),
         WFontError::too_many_indices, size_with(0x100000002ull)},
        {"indices 2^32 - 1 in all", [](WTestFont& f) { f.map[3].first = 0x110000; },
         counts(0xFFFFFFFF, 0, 0), WFontError::code_point, size_with(0xFFFFFFFFull)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTestFont font = w_test_font_small();
        if (c.font)
            c.font(font);
        std::vector<uint8_t> bytes = w_test_font_image(font);
        if (c.bytes)
            c.bytes(bytes);
        // A refused image leaves the record as it was.
        WFontImage image;
        memset(&image, 0xA5, sizeof(image));
        WFontImage before = image;
        WFontError error = WFontError::none;
        if (c.size == 0) {
            error = parse_copy(bytes, &image);
        } else if (!parse_mapped(bytes, c.size, &image, &error)) {
            printf("skipped \"%s\": no mapping of %llu bytes: %s\n", c.name,
                   static_cast<unsigned long long>(c.size), strerror(errno));
            continue;
        }
        EXPECT_EQ(error, c.error) << w_font_error_text(c.error);
        EXPECT_EQ(memcmp(&image, &before, sizeof(image)), 0);
    }

    // Every image cut short.
    std::vector<uint8_t> whole = w_test_font_image(w_test_font_small());
    for (size_t n = 0; n < whole.size(); n++) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        WFontImage image;
        EXPECT_EQ(parse_copy(cut, &image), WFontError::too_short) << n << " bytes";
    }
    WFontImage image;
    EXPECT_EQ(parse_copy(whole, &image), WFontError::none);
    EXPECT_EQ(w_font_image_parse(nullptr, 0, &image), WFontError::too_short);
}

// Bytes after the last table are not part of the font: the image reads as
// the one without them, whatever the tail holds.
TEST(FontPff, BytesAfterTheLastTableAreNotRead)
{
    const std::vector<uint8_t> whole = w_test_font_image(w_test_font_small());
    WFontImage expected;
    ASSERT_EQ(w_font_image_parse(whole.data(), whole.size(), &expected), WFontError::none);
    for (size_t tail : {size_t(1), size_t(3), size_t(4096)}) {
        SCOPED_TRACE(tail);
        std::vector<uint8_t> longer = whole;
        longer.resize(whole.size() + tail, 0xFF);
        WFontImage image;
        ASSERT_EQ(w_font_image_parse(longer.data(), longer.size(), &image), WFontError::none);
        EXPECT_STREQ(image.name, expected.name);
        EXPECT_EQ(image.glyph_count, expected.glyph_count);
        EXPECT_EQ(image.character_count, expected.character_count);
        EXPECT_EQ(image.vertex_count, expected.vertex_count);
        EXPECT_EQ(image.index_count, expected.index_count);
        EXPECT_EQ(image.largest_count, expected.largest_count);
        // The same offsets into the image: the bands end where the file
        // without a tail ends.
        const uint8_t* tables[5] = {image.map, image.counts, image.vertices, image.indices,
                                    image.bands};
        const uint8_t* expected_tables[5] = {expected.map, expected.counts, expected.vertices,
                                             expected.indices, expected.bands};
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(tables[k] - longer.data(), expected_tables[k] - whole.data()) << k;
        EXPECT_EQ(image.bands + 32ull * image.glyph_count - longer.data(), long(whole.size()));
    }
}

std::string scratch_path(const char* name)
{
    return testing::TempDir() + "w_font_" + std::to_string(getpid()) + "_" + name;
}

// A name that leads to no readable file is passed over without a word; a
// file that was read and refused says so in one line.
TEST(FontPff, FilesThatDoNotLoad)
{
    std::vector<uint8_t> whole = w_test_font_image(w_test_font_small());
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
    std::string missing = scratch_path("missing.pff");
    std::string folder = scratch_path("folder.pff");
    std::string fifo = scratch_path("fifo.pff");
    std::string empty = scratch_path("empty.pff");
    std::string damaged = scratch_path("damaged.pff");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(w_test_file_write(empty, {}));
    ASSERT_TRUE(w_test_file_write(damaged, cut));
    // A whole font, made longer than the limit set below by a sparse tail.
    constexpr uint64_t kLimit = 1 << 16;
    ASSERT_LT(whole.size(), kLimit);
    std::string large = scratch_path("large.pff");
    ASSERT_TRUE(w_test_file_write(large, whole));
    ASSERT_EQ(truncate(large.c_str(), off_t(kLimit + 1)), 0);
    struct Case {
        std::string path;
        const char* reason; // NULL: nothing is printed
    };
    const Case cases[] = {
        {missing, nullptr},
        {folder, nullptr},
        {fifo, nullptr},
        {empty, w_font_error_text(WFontError::too_short)},
        {damaged, w_font_error_text(WFontError::too_short)},
        {large, c_load_failure_text(CLoadFailure::too_large)},
    };
    c_text_load_limit_set(kLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WenlowFont font;
        memset(&font, 0x5A, sizeof(font));
        WenlowFont before = font;
        testing::internal::CaptureStdout();
        EXPECT_EQ(wenlow_font_load_pff(&font, c.path.c_str()), nullptr);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.reason == nullptr) {
            EXPECT_EQ(out, "");
        } else {
            // One line that names the file and the reason.
            EXPECT_NE(out.find(c.path), std::string::npos) << out;
            EXPECT_NE(out.find(c.reason), std::string::npos) << out;
            EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        }
        EXPECT_EQ(memcmp(&font, &before, sizeof(font)), 0);
    }
    c_text_load_limit_set(0);
    rmdir(folder.c_str());
    for (const std::string& p : {fifo, empty, damaged, large})
        unlink(p.c_str());
}

} // namespace
