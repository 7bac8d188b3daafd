// Generates the glyph tables of the toolkit's five built-in fonts from the
// DejaVu TrueType fonts, once, on a developer's machine; the tables are
// committed (ui/fonts/*.pff.bin) and the normal build never runs this.
//
//   w_font_generate <DejaVu font folder> <output folder> [tolerance]
//
// For every code point of a font's list that the TrueType font maps to a
// glyph, the outline is read in font design units, its quadratic and cubic
// curves are cut into straight pieces that stay within the tolerance (in
// x-heights, 0.002 by default) of the curve, and the GLU tessellator fills
// the contours under the nonzero winding rule, so counters (the holes of o,
// e, B) stay open whichever way the font winds them. Coordinates are then
// scaled so that the height of a lower-case x is 1: the baseline stays at
// y = 0 and x keeps the glyph's left side bearing, so ink starts near x = 0.
//
// Each glyph gets four bands for kerning: the left and right extent of its
// triangles clipped to the slices y >= 1, 0.5 <= y < 1, 0 <= y < 0.5 and
// y < 0 (top band first); a triangle counts in a slice only where it has
// area inside it, and a band without ink is (0, 0). Characters whose glyphs
// come out identical share one glyph record.
//
// The output is one file per font in the toolkit's .pff layout (big-endian):
// name[32], G, C, V, the character map, the index counts, the vertices, the
// triangle indices and the bands. Every triangle is wound counter-clockwise
// and no triangle has zero area.
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// The code points each font offers; those the TrueType font lacks are left
// out (the controls between U+007F and U+009F, gaps in the blocks).
constexpr CodeRange kWestern[] = {
    {0x0020, 0x00FF}, {0x0152, 0x0153}, {0x0160, 0x0161}, {0x0178, 0x0178}, {0x017D, 0x017E},
    {0x0192, 0x0192}, {0x02C6, 0x02C6}, {0x02DC, 0x02DC}, {0x2013, 0x2014}, {0x2018, 0x201A},
    {0x201C, 0x201E}, {0x2020, 0x2022}, {0x2026, 0x2026}, {0x2030, 0x2030}, {0x2039, 0x203A},
    {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0x2212, 0x2212}, {0x2219, 0x2219}};
constexpr CodeRange kLatin[] = {{0x0020, 0x017F}};
constexpr CodeRange kLatinGreekCyrillic[] = {{0x0020, 0x017F}, {0x0370, 0x03FF}, {0x0400, 0x04FF},
                                             {0x2000, 0x206F}, {0x20AC, 0x20AC}, {0x2122, 0x2122},
                                             {0x2212, 0x2212}, {0x2219, 0x2219}};
constexpr CodeRange kLatinGreekCyrillicArrows[] = {
    {0x0020, 0x017F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x2000, 0x206F}, {0x20AC, 0x20AC},
    {0x2122, 0x2122}, {0x2190, 0x21FF}, {0x2212, 0x2212}, {0x2219, 0x2219}};

struct FontSpec {
    const char* name;   // the toolkit's name for the font
    const char* source; // TrueType file in the DejaVu folder
    const CodeRange* ranges;
    uint32_t range_count;
};

template <size_t N>
constexpr FontSpec spec(const char* name, const char* source, const CodeRange (&r)[N])
{
    return {name, source, r, uint32_t(N)};
}

constexpr FontSpec kFonts[] = {
    spec("eurasia", "DejaVuSans.ttf", kWestern),
    spec("verdana", "DejaVuSansCondensed.ttf", kLatin),
    spec("times", "DejaVuSerif.ttf", kLatinGreekCyrillic),
    spec("impact", "DejaVuSansCondensed-Bold.ttf", kLatin),
    spec("arial", "DejaVuSans.ttf", kLatinGreekCyrillicArrows),
};
static_assert(sizeof(kFonts) / sizeof(kFonts[0]) == 5, "five built-in fonts");

// ---- Outline flattening

struct Point {
    double x, y;
};

struct Flattener {
    std::vector<std::vector<Point>> contours;
    Point pen;
    double tolerance; // design units
};

void point_add(Flattener* f, Point p)
{
    std::vector<Point>& c = f->contours.back();
    if (c.empty() || c.back().x != p.x || c.back().y != p.y)
        c.push_back(p);
    f->pen = p;
}

int move_to(const FT_Vector* to, void* user)
{
    Flattener* f = static_cast<Flattener*>(user);
    f->contours.emplace_back();
    point_add(f, {double(to->x), double(to->y)});
    return 0;
}

int line_to(const FT_Vector* to, void* user)
{
    point_add(static_cast<Flattener*>(user), {double(to->x), double(to->y)});
    return 0;
}

// Pieces of equal parameter length: the chord of a piece of length h strays
// at most h^2/8 times the largest second derivative from the curve.
uint32_t piece_count(double second_derivative, double tolerance)
{
    double n = std::ceil(std::sqrt(second_derivative / (8.0 * tolerance)));
    return n < 1.0 ? 1u : n > 64.0 ? 64u : uint32_t(n);
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user)
{
    Flattener* f = static_cast<Flattener*>(user);
    Point a = f->pen, b = {double(control->x), double(control->y)};
    Point c = {double(to->x), double(to->y)};
    // B'' = 2 (a - 2b + c), constant along the curve.
    double d = 2.0 * std::hypot(a.x - 2.0 * b.x + c.x, a.y - 2.0 * b.y + c.y);
    uint32_t n = piece_count(d, f->tolerance);
    for (uint32_t i = 1; i <= n; i++) {
        double t = double(i) / n, s = 1.0 - t;
        point_add(f, {s * s * a.x + 2 * s * t * b.x + t * t * c.x,
                      s * s * a.y + 2 * s * t * b.y + t * t * c.y});
    }
    return 0;
}

int cubic_to(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    Flattener* f = static_cast<Flattener*>(user);
    Point a = f->pen, b = {double(control1->x), double(control1->y)};
    Point c = {double(control2->x), double(control2->y)}, e = {double(to->x), double(to->y)};
    // B'' is linear along the curve: largest at one of its ends.
    double d = 6.0 * std::max(std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y),
                              std::hypot(b.x - 2 * c.x + e.x, b.y - 2 * c.y + e.y));
    uint32_t n = piece_count(d, f->tolerance);
    for (uint32_t i = 1; i <= n; i++) {
        double t = double(i) / n, s = 1.0 - t;
        point_add(f,
                  {s * s * s * a.x + 3 * s * s * t * b.x + 3 * s * t * t * c.x + t * t * t * e.x,
                   s * s * s * a.y + 3 * s * s * t * b.y + 3 * s * t * t * c.y + t * t * t * e.y});
    }
    return 0;
}

// ---- Tessellation

struct TessVertex {
    GLdouble xyz[3];
    uint32_t index;
};

struct Tessellation {
    std::deque<TessVertex> vertices; // stable addresses for GLU
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> primitive;
    GLenum primitive_type;
    bool failed;
};

void GLAPIENTRY tess_begin(GLenum type, void* user)
{
    Tessellation* t = static_cast<Tessellation*>(user);
    t->primitive_type = type;
    t->primitive.clear();
}

void GLAPIENTRY tess_vertex(void* vertex, void* user)
{
    static_cast<Tessellation*>(user)->primitive.push_back(static_cast<TessVertex*>(vertex)->index);
}

// Fans and strips become plain triangles (with the edge-flag callback set
// GLU sends triangles only, but nothing is lost if it ever does not).
void GLAPIENTRY tess_end(void* user)
{
    Tessellation* t = static_cast<Tessellation*>(user);
    const std::vector<uint32_t>& p = t->primitive;
    std::vector<uint32_t>& out = t->triangles;
    if (t->primitive_type == GL_TRIANGLES) {
        for (size_t i = 0; i + 2 < p.size(); i += 3)
            out.insert(out.end(), {p[i], p[i + 1], p[i + 2]});
    } else if (t->primitive_type == GL_TRIANGLE_FAN) {
        for (size_t i = 1; i + 1 < p.size(); i++)
            out.insert(out.end(), {p[0], p[i], p[i + 1]});
    } else if (t->primitive_type == GL_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < p.size(); i++) {
            if (i % 2 == 0)
                out.insert(out.end(), {p[i], p[i + 1], p[i + 2]});
            else
                out.insert(out.end(), {p[i + 1], p[i], p[i + 2]});
        }
    }
}

void GLAPIENTRY tess_edge_flag(GLboolean, void*)
{
}

// Where contours cross GLU asks for a new vertex at the crossing.
void GLAPIENTRY tess_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* user)
{
    Tessellation* t = static_cast<Tessellation*>(user);
    t->vertices.push_back({{coords[0], coords[1], 0.0}, uint32_t(t->vertices.size())});
    *out = &t->vertices.back();
}

void GLAPIENTRY tess_error(GLenum error, void* user)
{
    fprintf(stderr, "tessellator: %s\n", reinterpret_cast<const char*>(gluErrorString(error)));
    static_cast<Tessellation*>(user)->failed = true;
}

// ---- Glyphs

struct Glyph {
    std::vector<float> vertices; // x, y in x-heights
    std::vector<uint32_t> indices;
    float bands[8];
};

// The x extent of the part of triangle (a, b, c) with lo <= y <= hi, when
// the triangle has area between lo and hi.
bool triangle_slice(const Point* tri, double lo, double hi, double* left, double* right)
{
    double y0 = std::min({tri[0].y, tri[1].y, tri[2].y});
    double y1 = std::max({tri[0].y, tri[1].y, tri[2].y});
    if (!(y1 > lo && y0 < hi))
        return false;
    // Clip against y >= lo, then y <= hi (Sutherland and Hodgman).
    std::vector<Point> poly(tri, tri + 3), next;
    for (int side = 0; side < 2; side++) {
        double limit = side == 0 ? lo : hi;
        if (std::isinf(limit))
            continue;
        auto inside = [&](const Point& p) { return side == 0 ? p.y >= limit : p.y <= limit; };
        next.clear();
        for (size_t i = 0; i < poly.size(); i++) {
            const Point& p = poly[i];
            const Point& q = poly[(i + 1) % poly.size()];
            if (inside(p))
                next.push_back(p);
            if (inside(p) != inside(q)) {
                double t = (limit - p.y) / (q.y - p.y);
                next.push_back({p.x + t * (q.x - p.x), limit});
            }
        }
        poly.swap(next);
    }
    if (poly.empty())
        return false;
    for (const Point& p : poly) {
        *left = std::min(*left, p.x);
        *right = std::max(*right, p.x);
    }
    return true;
}

bool glyph_make(FT_Face face, FT_UInt index, double scale, double tolerance, Glyph* glyph)
{
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    Flattener f = {{}, {0.0, 0.0}, tolerance / scale};
    FT_Outline_Funcs funcs = {move_to, line_to, conic_to, cubic_to, 0, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &f))
        return false;

    Tessellation t = {};
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(tess_begin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(tess_vertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(tess_end));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(tess_edge_flag));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(tess_combine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(tess_error));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0.0, 0.0, 1.0);
    for (std::vector<Point>& c : f.contours) {
        // The closing point repeats the first.
        if (c.size() > 1 && c.back().x == c.front().x && c.back().y == c.front().y)
            c.pop_back();
        for (const Point& p : c)
            t.vertices.push_back({{p.x, p.y, 0.0}, uint32_t(t.vertices.size())});
    }
    gluTessBeginPolygon(tess, &t);
    size_t next = 0;
    for (const std::vector<Point>& c : f.contours) {
        if (c.size() < 3) {
            next += c.size();
            continue;
        }
        gluTessBeginContour(tess);
        for (size_t i = 0; i < c.size(); i++, next++)
            gluTessVertex(tess, t.vertices[next].xyz, &t.vertices[next]);
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (t.failed)
        return false;

    // Keep the triangles with area, wound counter-clockwise, and the
    // vertices they use in the order of first use.
    std::vector<uint32_t> remap(t.vertices.size(), 0xFFFFFFFF);
    glyph->vertices.clear();
    glyph->indices.clear();
    std::vector<Point> scaled;
    for (size_t i = 0; i + 2 < t.triangles.size(); i += 3) {
        uint32_t v[3] = {t.triangles[i], t.triangles[i + 1], t.triangles[i + 2]};
        const GLdouble* p[3] = {t.vertices[v[0]].xyz, t.vertices[v[1]].xyz, t.vertices[v[2]].xyz};
        double area =
            (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
        if (std::fabs(area) < 1e-6)
            continue;
        if (area < 0.0)
            std::swap(v[1], v[2]);
        for (uint32_t k : v) {
            if (remap[k] == 0xFFFFFFFF) {
                remap[k] = uint32_t(scaled.size());
                scaled.push_back({t.vertices[k].xyz[0] * scale, t.vertices[k].xyz[1] * scale});
            }
            glyph->indices.push_back(remap[k]);
        }
    }
    for (const Point& p : scaled) {
        glyph->vertices.push_back(float(p.x));
        glyph->vertices.push_back(float(p.y));
    }

    // Bands from the stored (float) coordinates, so they describe exactly
    // the triangles that are drawn.
    constexpr double kInf = INFINITY;
    const double slices[4][2] = {{1.0, kInf}, {0.5, 1.0}, {0.0, 0.5}, {-kInf, 0.0}};
    for (int b = 0; b < 4; b++) {
        double left = kInf, right = -kInf;
        bool any = false;
        for (size_t i = 0; i < glyph->indices.size(); i += 3) {
            Point tri[3];
            for (int k = 0; k < 3; k++) {
                uint32_t v = glyph->indices[i + k];
                tri[k] = {glyph->vertices[2 * v], glyph->vertices[2 * v + 1]};
            }
            any = triangle_slice(tri, slices[b][0], slices[b][1], &left, &right) || any;
        }
        glyph->bands[2 * b] = any ? float(left) : 0.0f;
        glyph->bands[2 * b + 1] = any ? float(right) : 0.0f;
    }
    return true;
}

// ---- Output

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void put_float(std::vector<uint8_t>& out, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    put32(out, bits);
}

std::string glyph_key(const Glyph& g)
{
    std::string key(reinterpret_cast<const char*>(g.vertices.data()), g.vertices.size() * 4);
    key.append(reinterpret_cast<const char*>(g.indices.data()), g.indices.size() * 4);
    key.append(reinterpret_cast<const char*>(g.bands), sizeof(g.bands));
    return key;
}

bool font_generate(const FontSpec& font, const std::string& folder, const std::string& output,
                   FT_Library library, double tolerance)
{
    std::string path = folder + "/" + font.source;
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), 0, &face)) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    // The scale from the top of the outline of x, in design units.
    FT_UInt x_index = FT_Get_Char_Index(face, 'x');
    FT_BBox box;
    if (x_index == 0 ||
        FT_Load_Glyph(face, x_index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) ||
        FT_Outline_Get_BBox(&face->glyph->outline, &box) || box.yMax <= 0) {
        fprintf(stderr, "%s has no usable x\n", path.c_str());
        FT_Done_Face(face);
        return false;
    }
    double scale = 1.0 / double(box.yMax);

    std::vector<Glyph> glyphs;
    std::map<std::string, uint32_t> known;
    std::vector<uint32_t> map; // code point, glyph
    for (uint32_t r = 0; r < font.range_count; r++) {
        for (uint32_t cp = font.ranges[r].first; cp <= font.ranges[r].last; cp++) {
            FT_UInt index = FT_Get_Char_Index(face, cp);
            if (index == 0)
                continue;
            Glyph g;
            if (!glyph_make(face, index, scale, tolerance, &g)) {
                fprintf(stderr, "%s: U+%04X has no usable outline, left out\n", font.name, cp);
                continue;
            }
            auto [it, added] = known.try_emplace(glyph_key(g), uint32_t(glyphs.size()));
            if (added)
                glyphs.push_back(std::move(g));
            map.push_back(cp);
            map.push_back(it->second);
        }
    }
    FT_Done_Face(face);

    std::vector<uint8_t> out;
    char name[32] = {};
    strncpy(name, font.name, 31);
    out.insert(out.end(), name, name + 32);
    uint32_t vertex_count = 0, index_count = 0;
    for (const Glyph& g : glyphs) {
        vertex_count += uint32_t(g.vertices.size() / 2);
        index_count += uint32_t(g.indices.size());
    }
    put32(out, uint32_t(glyphs.size()));
    put32(out, uint32_t(map.size() / 2));
    put32(out, vertex_count);
    for (uint32_t v : map)
        put32(out, v);
    for (const Glyph& g : glyphs)
        put32(out, uint32_t(g.indices.size()));
    for (const Glyph& g : glyphs) {
        for (float v : g.vertices)
            put_float(out, v);
    }
    uint32_t base = 0;
    for (const Glyph& g : glyphs) {
        for (uint32_t i : g.indices)
            put32(out, base + i);
        base += uint32_t(g.vertices.size() / 2);
    }
    for (const Glyph& g : glyphs) {
        for (float b : g.bands)
            put_float(out, b);
    }
    uint32_t runs = 0;
    for (size_t i = 0; i < map.size(); i += 2)
        runs += (i == 0 || map[i] != map[i - 2] + 1) ? 1 : 0;

    std::string file = output + "/" + font.name + ".pff.bin";
    FILE* f = fopen(file.c_str(), "wb");
    bool ok = f != nullptr && fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = f != nullptr && fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    printf("%-8s %-30s vertices %6u indices %7u glyphs %5zu characters %5zu runs %4u bytes %8zu\n",
           font.name, font.source, vertex_count, index_count, glyphs.size(), map.size() / 2, runs,
           out.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s <DejaVu font folder> <output folder> [tolerance]\n", argv[0]);
        return 1;
    }
    double tolerance = argc == 4 ? atof(argv[3]) : 0.002;
    if (!(tolerance > 0.0)) {
        fprintf(stderr, "tolerance must be above 0\n");
        return 1;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        fprintf(stderr, "FreeType does not start\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (const FontSpec& font : kFonts)
        ok = font_generate(font, argv[1], argv[2], library, tolerance) && ok;
    FT_Done_FreeType(library);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%.2f s\n", seconds);
    return ok ? 0 : 1;
}
