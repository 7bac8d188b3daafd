// Popup menus: the layout, drawing and hit testing of one menu round the
// anchor (the origin of the current model-view, where the popup opened).
// Items are pie sectors about the anchor, rows of trapezoid panels above or
// below it (each row a slice of a ring seen from the anchor, widening with
// its distance), or diamond cells of a grid under it whose rows grow by one
// cell each. The panels go into a background that is built, drawn and freed
// within the draw pass; while the menu fades in they close their gaps and
// fly in from depths that differ per item.
//
// The layout is a pure step (w_popup_layout) that the draw pass and the
// tests share. The event pass only reads the registry: the item a pointer
// pressed is the part of the pointer's hover, the item a gamepad user
// chose is the one under that user's stick.
//
// What holds: item i takes hits under the menu's id with part i, sectors
// as soon as they are drawn, cells and rows once the fade passes 0.7 (the
// background's rule); a sector's hit area runs from radius 0.06 to 1 over
// its whole angle however wide it is; every laid out number is finite for
// finite angles (items whose angles are not finite are not shown), and an
// empty menu draws no panel and answers a press as one outside it; the
// texts stay the caller's.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>

namespace {

constexpr float kNormal[4] = {0.0f, 0.0f, 0.0f, 0.9f};
constexpr float kHighlight[4] = {0.2f, 0.6f, 1.0f, 0.9f};
constexpr float kGapOpen = 0.02f;  // between panels at fade 0, on top of the closed gap
constexpr float kGapClosed = 0.002f;
constexpr float kFlyDepth = 0.2f;
constexpr float kDegree = 3.14159265358979323846f / 180.0f;

// Sectors: radii of the outline and of the hit area.
constexpr float kSectorInner = 0.07f;
constexpr float kSectorShoulder = 0.19f;
constexpr float kSectorOuter = 0.25f;
constexpr float kTipNarrow = 0.06f;
constexpr float kTipWide = 0.09f;
constexpr float kHitInner = 0.06f;
constexpr float kHitOuter = 1.0f;

// Rows: the first row's distance, the step between rows, a panel's height,
// the narrowest width a panel of a shared row may have.
constexpr float kRowFirst = 0.07f;
constexpr float kRowStep = 0.03f;
constexpr float kRowExtent = 0.03f;
constexpr float kRowPanelWidth = 0.06f;
constexpr float kRowOuterHalf = 0.05f;

// Labels: size, letter spacing, the lift that centres them on their panel.
constexpr float kLabelSize = 0.007f;
constexpr float kLabelSpacing = 0.2f;
constexpr float kLabelDrop = 0.00525f;
constexpr float kLabelRadius = 0.2f;

constexpr uint32_t kTypes = 5;
constexpr WenlowPopupItemType kRowTypes[2] = {WenlowPopupItemType::row_above,
                                              WenlowPopupItemType::row_below};

uint32_t type_index(WenlowPopupItemType type)
{
    return static_cast<uint32_t>(type);
}

// The direction of an angle in degrees clockwise from straight up.
void direction(float degrees, float* out)
{
    double a = double(degrees) * double(kDegree);
    out[0] = float(std::sin(a));
    out[1] = float(std::cos(a));
}

float bezier(float t, float p0, float p1, float p2, float p3)
{
    float s = 1.0f - t;
    return s * s * s * p0 + 3.0f * s * s * t * p1 + 3.0f * s * t * t * p2 + t * t * t * p3;
}

// A sector from a0 to a1 (degrees) at the gap K.
void sector_layout(float a0, float a1, float gap, WPopupPlace& place)
{
    float m = (a0 + a1) * 0.5f;
    float d0[2], d1[2], dm[2];
    direction(a0, d0);
    direction(a1, d1);
    direction(m, dm);
    // side(x) = (cos x, -sin x): the direction turned a quarter clockwise.
    const float s0[2] = {d0[1], -d0[0]};
    const float s1[2] = {d1[1], -d1[0]};
    float k = gap * 0.5f;
    place.tip = a1 - a0 > W_POPUP_WIDE_SECTOR ? kTipWide : kTipNarrow;
    const float outline[12] = {
        kSectorInner * d0[0] + k * s0[0],    kSectorInner * d0[1] + k * s0[1],
        kSectorShoulder * d0[0] + k * s0[0], kSectorShoulder * d0[1] + k * s0[1],
        kSectorOuter * dm[0],                kSectorOuter * dm[1],
        kSectorShoulder * d1[0] - k * s1[0], kSectorShoulder * d1[1] - k * s1[1],
        kSectorInner * d1[0] - k * s1[0],    kSectorInner * d1[1] - k * s1[1],
        place.tip * dm[0],                   place.tip * dm[1]};
    for (uint32_t c = 0; c < 12; c++)
        place.outline[c] = outline[c];
    // The hit area from radius 0.06 to 1 between the angles, in equal
    // pieces of at most 120 degrees: a single quad of a sector of half a
    // turn or more would fold flat or cover the turn's other side. Beyond
    // a whole turn nothing more is covered.
    float width = a1 - a0;
    float span = std::fabs(width) < 360.0f ? width : std::copysign(360.0f, width);
    uint32_t pieces = uint32_t(std::ceil(std::fabs(span) / W_POPUP_HIT_PIECE_MAX));
    pieces = pieces < 1 ? 1 : (pieces > W_POPUP_HIT_PIECES ? W_POPUP_HIT_PIECES : pieces);
    place.hit_count = pieces;
    for (uint32_t p = 0; p < pieces; p++) {
        float b0[2], b1[2];
        direction(a0 + span * float(p) / float(pieces), b0);
        direction(p + 1 == pieces ? a0 + span : a0 + span * float(p + 1) / float(pieces), b1);
        const float quad[8] = {kHitOuter * b0[0], kHitOuter * b0[1], kHitInner * b0[0],
                               kHitInner * b0[1], kHitInner * b1[0], kHitInner * b1[1],
                               kHitOuter * b1[0], kHitOuter * b1[1]};
        for (uint32_t c = 0; c < 8; c++)
            place.hit[p][c] = quad[c];
    }
}

// The length of the first grid row: the shortest, from 2, for which rows
// of that length, one more, one more again ... leave a last row whose
// cells can be centred in it (their count and its length are both even or
// both odd).
uint32_t grid_row_length(uint32_t cells)
{
    for (uint32_t m = 2;; m++) {
        uint64_t used = 0;
        uint64_t r = m;
        while (used + r < cells) {
            used += r;
            r++;
        }
        if ((cells - used) % 2 == r % 2)
            return m;
    }
}

void grid_layout(const WenlowPopupItem* items, const WPopupLayout& layout, float fade_out,
                 WPopupPlace* places)
{
    uint32_t cells = layout.counts[type_index(WenlowPopupItemType::grid)];
    float f = layout.pitch;
    float g = f > 0.0f ? f - 0.7f * layout.gap : f + 0.7f * layout.gap;
    uint32_t next = 0; // the item scan
    uint32_t placed = 0;
    for (uint32_t n = layout.grid_row; placed < cells; n++) {
        uint32_t remaining = cells - placed;
        uint32_t first = remaining < n ? (n - remaining) / 2 : 0;
        for (uint32_t k = first; k < n && placed < cells; k++) {
            while (items[next].type != WenlowPopupItemType::grid)
                next++;
            WPopupPlace& place = places[next++];
            place.shown = true;
            place.center[0] = float(int64_t(n) - 1 - 2 * int64_t(k)) * f;
            place.center[1] = -float(n) * f;
            place.half = g;
            place.depth = w_popup_depth_hash(int32_t(placed)) * fade_out * kFlyDepth;
            placed++;
        }
    }
}

// The rows of one kind: sign 1 above the anchor, -1 below.
void rows_layout(const WenlowPopupItem* items, WenlowPopupItemType type, uint32_t n_items,
                 float sign, float depth, WPopupPlace* places)
{
    float n = float(n_items);
    float e = (0.007f * n < 0.2f ? 0.007f * n : 0.2f) + 0.1f;
    float f = 0.003f * n + 0.04f;
    uint32_t next = 0;
    uint32_t placed = 0;
    for (uint32_t row = 0; placed < n_items; row++) {
        float distance = kRowFirst + kRowStep * float(row);
        float t = 4.0f * distance / (kRowStep * n + 1.0f);
        float u = t > 1.0f ? kRowOuterHalf : bezier(t, 0.1f, e, f, 0.06f);
        float hw = distance < u ? distance : u;
        uint32_t c = uint32_t(hw / kRowPanelWidth);
        c = c < 1 ? 1 : c;
        for (uint32_t k = 0; k < c && placed < n_items; k++) {
            while (items[next].type != type)
                next++;
            WPopupPlace& place = places[next++];
            place.shown = true;
            place.center[0] = (float(k) + 0.5f) * 2.0f / float(c) * hw - hw;
            place.center[1] = sign * distance;
            place.half = hw / float(c);
            place.depth = depth;
            placed++;
        }
    }
}

// The item the menu's pointer hovers, or failing that the one the first
// user who selected the menu has selected; false for none.
bool highlighted_part(const KestrunInputState* input, const void* id, uint32_t state_base,
                      uint32_t* part)
{
    uint32_t pointers = input->pointer_count;
    for (uint32_t i = 0; i < pointers && state_base + i < KESTRUN_POINTER_MAX; i++) {
        const WenlowPointerState& s = wenlow_pointer_states[state_base + i];
        if (s.hover == id) {
            *part = s.part;
            return true;
        }
    }
    uint32_t users = input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
    for (uint32_t u = 0; u < users; u++) {
        if (wenlow_user_selections[u].id == id) {
            *part = wenlow_user_selections[u].part;
            return true;
        }
    }
    return false;
}

float label_width(const char* text, float size)
{
    uint32_t all = 0xFFFFFFFF;
    return wenlow_text_line_length(nullptr, size, kLabelSpacing, 0.0f, text, &all, 10000000.0f);
}

void label_draw(const char* text, float x, float y)
{
    wenlow_text_line_draw_default(x, y, kLabelSize, kLabelSpacing, text, 1.0f, 1.0f, 1.0f, 1.0f,
                                  0xFFFFFFFF);
}

// A sector's label runs along its middle towards the rim, turned so that
// it reads from left to right (the right half) or ends at the rim (the
// left half) and never stands upside down.
void sector_label_draw(const WenlowPopupItem& item)
{
    float m = (item.start + item.end) * 0.5f;
    d_matrix_push(nullptr);
    if (m < 180.0f) {
        d_matrix_rotate(nullptr, 90.0f - m, 0.0f, 0.0f, 1.0f);
        label_draw(item.text, kLabelRadius - label_width(item.text, kLabelSize), -kLabelDrop);
    } else {
        d_matrix_rotate(nullptr, 270.0f - m, 0.0f, 0.0f, 1.0f);
        label_draw(item.text, -kLabelRadius, -kLabelDrop);
    }
    d_matrix_pop(nullptr);
}

void menu_draw(KestrunInputState* input, const void* id, const WenlowPopupItem* items,
               uint32_t count, float fade, uint32_t state_base)
{
    CScratch<WPopupPlace> places(count);
    WPopupLayout layout = w_popup_layout(items, count, fade, places.get());
    uint32_t lit = 0;
    bool any_lit = highlighted_part(input, id, state_base, &lit);
    auto color = [&](uint32_t i) { return any_lit && lit == i ? kHighlight : kNormal; };
    WenlowBackground* background = wenlow_background_create();
    const float gap = layout.gap;
    // Sectors, then cells, then the rows above and below, each in item
    // order.
    for (uint32_t i = 0; i < count; i++) {
        const WPopupPlace& p = places[i];
        if (!p.shown || items[i].type != WenlowPopupItemType::pie)
            continue;
        const float* o = p.outline;
        const float* c = color(i);
        const float z = p.depth;
        wenlow_background_shadow_add(background, o, 6, 4.0f * gap);
        wenlow_background_quad_add(background, nullptr, 0, o[0], o[1], z, o[2], o[3], z, o[4],
                                   o[5], z, o[10], o[11], z, c[0], c[1], c[2], c[3]);
        wenlow_background_quad_add(background, nullptr, 0, o[10], o[11], z, o[4], o[5], z, o[6],
                                   o[7], z, o[8], o[9], z, c[0], c[1], c[2], c[3]);
        for (uint32_t h = 0; h < p.hit_count; h++) {
            const float* q = p.hit[h];
            const float a[3] = {q[0], q[1], 0.0f}, b[3] = {q[2], q[3], 0.0f},
                        d[3] = {q[4], q[5], 0.0f}, e[3] = {q[6], q[7], 0.0f};
            wenlow_element_add_quad(input, id, i, a, b, d, e);
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        const WPopupPlace& p = places[i];
        if (!p.shown || items[i].type != WenlowPopupItemType::grid)
            continue;
        const float* c = color(i);
        const float x = p.center[0], y = p.center[1], g = p.half, z = p.depth;
        wenlow_background_quad_add(background, id, i, x + g, y, z, x, y + g, z, x - g, y, z, x,
                                   y - g, z, c[0], c[1], c[2], c[3]);
    }
    for (WenlowPopupItemType type : kRowTypes) {
        for (uint32_t i = 0; i < count; i++) {
            const WPopupPlace& p = places[i];
            if (!p.shown || items[i].type != type)
                continue;
            wenlow_background_panel_add(background, id, i, p.center[1], p.center[0], gap,
                                        kRowExtent, p.half, p.depth, color(i));
        }
    }
    wenlow_background_draw(input, background, fade);
    wenlow_background_free(background);
    for (uint32_t i = 0; i < count; i++) {
        const WPopupPlace& p = places[i];
        const WenlowPopupItem& item = items[i];
        if (!p.shown || item.text == nullptr)
            continue;
        if (item.type == WenlowPopupItemType::pie) {
            sector_label_draw(item);
        } else if (item.type == WenlowPopupItemType::grid) {
            label_draw(item.text, p.center[0] - label_width(item.text, kLabelSize) * 0.5f,
                       p.center[1] - kLabelDrop);
        } else {
            // Measured at half the size: half the drawn width.
            label_draw(item.text, p.center[0] - label_width(item.text, kLabelSize * 0.5f),
                       p.center[1] - kLabelDrop);
        }
    }
}

bool just_pressed(const KestrunPointer& p)
{
    return p.button[0] && !p.last_button[0];
}

int32_t menu_event(KestrunInputState* input, const void* id, uint32_t state_base)
{
    int32_t result = WENLOW_POPUP_NO_CHOICE;
    uint32_t pointers = input->pointer_count;
    for (uint32_t i = 0; i < pointers && state_base + i < KESTRUN_POINTER_MAX; i++) {
        const KestrunPointer& p = input->pointers[i];
        if (!just_pressed(p))
            continue;
        result = WENLOW_POPUP_OUTSIDE;
        const WenlowPointerState& s = wenlow_pointer_states[state_base + i];
        if (s.hover == id) {
            wenlow_background_highlight_start(p.x, p.y, 1.0f, 1.0f, 1.0f, 1.0f, nullptr, 0);
            return int32_t(s.part);
        }
    }
    // A gamepad user chooses the item under the stick.
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    const uint32_t yes = kestrun_button_code(KestrunEntry::yes);
    uint32_t events = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                    : KESTRUN_EVENT_MAX;
    for (uint32_t i = 0; i < events; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        if (!e.state || (e.button != face_a && e.button != yes))
            continue;
        const KestrunAxis* stick = w_element_user_stick(input, e.user_id);
        if (stick == nullptr)
            continue;
        uint32_t part = 0;
        if (wenlow_element_pick(stick->axis, &part, e.user_id) == id)
            return int32_t(part);
    }
    return result;
}

} // namespace

float w_popup_depth_hash(int32_t n)
{
    uint32_t u = uint32_t(n);
    uint32_t h = u ^ (u << 13);
    uint32_t v = (h * (h * h * 15731u + 789221u) + 0xD208DD0Du) & 0x7FFFFFFFu;
    return float(double(v) / 1073741824.0 - 1.0);
}

WPopupLayout w_popup_layout(const WenlowPopupItem* items, uint32_t count, float fade,
                            WPopupPlace* places)
{
    WPopupLayout layout = {};
    if (!(fade > 0.0f))
        fade = 0.0f; // also a fade that is not a number
    fade = fade < 1.0f ? fade : 1.0f;
    const float fade_out = 1.0f - fade;
    layout.gap = kGapOpen * fade_out + kGapClosed;
    for (uint32_t i = 0; i < count; i++) {
        places[i] = {};
        uint32_t t = type_index(items[i].type);
        if (t < kTypes)
            layout.counts[t]++;
    }
    // Sectors.
    for (uint32_t i = 0; i < count; i++) {
        const WenlowPopupItem& item = items[i];
        if (item.type != WenlowPopupItemType::pie || !std::isfinite(item.start) ||
            !std::isfinite(item.end))
            continue;
        WPopupPlace& place = places[i];
        place.shown = true;
        place.depth = w_popup_depth_hash(int32_t(i)) * fade_out * kFlyDepth;
        sector_layout(item.start, item.end, layout.gap, place);
    }
    // Cells; the grid moves above the anchor when rows lie below it.
    uint32_t cells = layout.counts[type_index(WenlowPopupItemType::grid)];
    if (cells > 0) {
        layout.grid_row = grid_row_length(cells);
        layout.pitch = 0.02f + 0.15f / (float(cells) + 6.0f);
        if (layout.counts[type_index(WenlowPopupItemType::row_below)] > 0)
            layout.pitch = -layout.pitch;
        grid_layout(items, layout, fade_out, places);
    }
    // Rows, all at the depth of the item after the last cell.
    float row_depth = w_popup_depth_hash(int32_t(cells)) * fade_out * kFlyDepth;
    rows_layout(items, WenlowPopupItemType::row_above,
                layout.counts[type_index(WenlowPopupItemType::row_above)], 1.0f, row_depth,
                places);
    rows_layout(items, WenlowPopupItemType::row_below,
                layout.counts[type_index(WenlowPopupItemType::row_below)], -1.0f, row_depth,
                places);
    return layout;
}

int32_t w_popup_menu(KestrunInputState* input, const void* id, const WenlowPopupItem* items,
                     uint32_t count, float fade, uint32_t state_base)
{
    if (items == nullptr)
        count = 0;
    if (wenlow_pointer_states == nullptr)
        return WENLOW_POPUP_NO_CHOICE;
    if (input->mode == KestrunInputMode::draw) {
        menu_draw(input, id, items, count, fade, state_base);
        return WENLOW_POPUP_NO_CHOICE;
    }
    if (input->mode == KestrunInputMode::event)
        return menu_event(input, id, state_base);
    return WENLOW_POPUP_NO_CHOICE;
}

int32_t wenlow_background_popup_draw(KestrunInputState* input, const void* id,
                                     const WenlowPopupItem* items, uint32_t count, float fade)
{
    return w_popup_menu(input, id, items, count, fade, 0);
}
