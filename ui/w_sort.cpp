// The element registry: the hit-test layer under every widget. In the draw
// pass widgets register the screen shapes they drew (points, triangles,
// quads) under their id and a part; in the event pass every pointer picks
// the element under it, so a widget only compares its id with the pointer's
// hover id. Hit tests therefore always read the previous draw pass's shapes.
//
// Over that sits the overlay the frame update draws last in every frame:
// tooltip bubbles for pointers that hovered an element (and users that
// selected one) long enough, rings spreading from gamepad presses, and the
// marker on the element a user's stick points at, which "Face B" selects.
//
// What holds: the lists belong to one frame (the first registration of a
// new frame empties them); a triangle or quad hides the points registered
// before it, so a surface covers what was drawn below it while points drawn
// over it win; pointer states beyond the pointer count read NULL; pointers
// and users beyond the tables of 256 are never read or written; the frame
// update leaves the caller's matrix stack current; timers never take a
// frame time that is negative or not a number.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

WenlowPointerState* wenlow_pointer_states = nullptr;
WenlowUserSelection* wenlow_user_selections = nullptr;
uint32_t wenlow_popup_layer = WENLOW_LAYER_NONE;
WenlowElement* wenlow_elements = nullptr;
uint32_t wenlow_element_count = 0;
WenlowSurfaceSnapshot* wenlow_surfaces = nullptr;
uint32_t wenlow_surface_count = 0;
WenlowTooltipStyle wenlow_tooltip_style = {};
WenlowRipple wenlow_ripples[WENLOW_RIPPLE_COUNT] = {};

namespace {

constexpr uint32_t kGrowth = 256;
constexpr WenlowTooltipStyle kTooltipStyleDefault = {0.014f, 0.1f, 0.1f, 0.5f, 0.0f};
constexpr float kTooltipDelay = 0.1f; // seconds of hover before a tooltip attaches
constexpr float kRippleRested = 1000.0f;
constexpr float kRippleLife = 4.0f;
constexpr float kRadiusMin = 0.00001f;
constexpr float kStickRest = 0.01f; // stick components within this count as rest
constexpr float kAhead = 0.001f;
constexpr float kLookAhead = 0.2f;
constexpr float kSearchStart = 100000.0f;
constexpr float kFollowRate = 10.0f; // per second, of the smoothed selection
constexpr float kMarkerScale = -0.1f;
constexpr uint32_t kStickTypes[2] = {1, 2};

struct Registry {
    bool started;
    uint32_t element_capacity;
    uint32_t surface_capacity;
    uint32_t frame; // the frame the lists belong to
    bool pointers_updated;
};
Registry registry = {};

// The first registration of a new frame empties both lists.
void restart(const KestrunInputState* input)
{
    if (input->frame_number == registry.frame)
        return;
    wenlow_element_count = 0;
    wenlow_surface_count = 0;
    registry.pointers_updated = false;
    registry.frame = input->frame_number;
}

WenlowElement* element_next()
{
    if (wenlow_element_count == registry.element_capacity) {
        registry.element_capacity += kGrowth;
        wenlow_elements = static_cast<WenlowElement*>(
            c_mem_realloc(wenlow_elements, uint64_t(registry.element_capacity) *
                                               sizeof(WenlowElement), __FILE__, __LINE__));
    }
    return &wenlow_elements[wenlow_element_count++];
}

// e(s->t) of the point: positive on one side of the edge, 0 on its line.
float edge(const float* p, const float* s, const float* t)
{
    return (p[0] - s[0]) * (t[1] - s[1]) + (p[1] - s[1]) * (s[0] - t[0]);
}

// Strictly inside a convex outline of n projected corners (stride 3), in
// either winding: on an edge is outside.
bool inside(const float* p, const float* corners, uint32_t n)
{
    bool positive = true;
    bool negative = true;
    for (uint32_t i = 0; i < n; i++) {
        float e = edge(p, corners + 3 * i, corners + 3 * ((i + 1) % n));
        positive = positive && e > 0.0f;
        negative = negative && e < 0.0f;
    }
    return positive || negative;
}

// Removes the point elements inside a new shape: the last element moves
// into the slot, which is then tested again.
void occlude(const float* corners, uint32_t n)
{
    for (uint32_t i = 0; i < wenlow_element_count;) {
        const WenlowElement& e = wenlow_elements[i];
        if (e.kind == WenlowElementKind::point && inside(e.data, corners, n))
            wenlow_elements[i] = wenlow_elements[--wenlow_element_count];
        else
            i++;
    }
}

uint32_t users(const KestrunInputState* input)
{
    return input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
}

// A selection follows its element as it moves.
void selections_follow(const KestrunInputState* input, const void* id, uint32_t part,
                       const float* position)
{
    for (uint32_t u = 0; u < users(input); u++) {
        WenlowUserSelection& s = wenlow_user_selections[u];
        if (s.id == id && s.part == part)
            memcpy(s.position, position, sizeof(s.position));
    }
}

// Triangles and quads: projected corners, occlusion, then the record.
void shape_add(KestrunInputState* input, const void* id, uint32_t part, const float* const* corners,
               uint32_t n)
{
    if (id == nullptr)
        return;
    float projected[12];
    float centre[3] = {};
    for (uint32_t i = 0; i < n; i++) {
        wenlow_element_project(projected + 3 * i, corners[i][0], corners[i][1], corners[i][2]);
        for (int k = 0; k < 3; k++)
            centre[k] += projected[3 * i + k] / float(n);
    }
    restart(input);
    occlude(projected, n);
    WenlowElement* e = element_next();
    e->kind = n == 3 ? WenlowElementKind::triangle : WenlowElementKind::quad;
    memset(e->data, 0, sizeof(e->data));
    memcpy(e->data, projected, 3 * n * sizeof(float));
    memcpy(e->data + 3 * n, centre, sizeof(centre));
    e->id = id;
    e->part = part;
    e->layer = wenlow_popup_layer;
    selections_follow(input, id, part, centre);
}

// ---- Overlay

float frame_time(const KestrunInputState* input)
{
    double dt = input->delta_time;
    return std::isfinite(dt) && dt > 0.0 ? float(dt) : 0.0f;
}

// Where an element stands: a point's position, a shape's centre.
const float* element_anchor(WenlowElementKind kind, const float* data)
{
    switch (kind) {
    case WenlowElementKind::triangle:
        return data + 9;
    case WenlowElementKind::quad:
        return data + 12;
    default:
        return data;
    }
}

// The first press of the button in this frame by the user, or also by no
// user in particular when `or_anyone` is set.
bool pressed(const KestrunInputState* input, KestrunEntry entry, uint32_t user, bool or_anyone)
{
    uint32_t code = kestrun_button_code(entry);
    uint32_t count = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                   : KESTRUN_EVENT_MAX;
    for (uint32_t i = 0; i < count; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        if (e.state && e.button == code &&
            (e.user_id == user || (or_anyone && e.user_id == KESTRUN_NONE)))
            return true;
    }
    return false;
}

// A ring from the position: it takes the slot that has rested longest
// (the first of equals).
void ripple_start(const float* position)
{
    uint32_t oldest = 0;
    for (uint32_t i = 1; i < WENLOW_RIPPLE_COUNT; i++) {
        if (wenlow_ripples[i].age > wenlow_ripples[oldest].age)
            oldest = i;
    }
    wenlow_ripples[oldest] = {{position[0], position[1], position[2]}, 0.0f, {1.0f, 1.0f, 1.0f}};
}

// Main pass: the rings age, and those alive go into the immediate line
// set (drawn with it).
void ripples_update(float dt)
{
    for (WenlowRipple& r : wenlow_ripples) {
        r.age += dt;
        if (!(r.age < kRippleLife))
            continue;
        float f = r.age * r.age + 0.1f * r.age;
        float radius = (10.0f * f + 1.0f) * 0.02f;
        if (radius < kRadiusMin)
            continue;
        wenlow_lines_circle_add(nullptr, r.position[0], r.position[1], r.position[2], 1, 0, 0, 0,
                                0, 1, radius, 0, 1, 0, 1, r.color[0], r.color[1], r.color[2],
                                1.0f - f, r.color[0], r.color[1], r.color[2], 1.0f - f);
    }
}

// The draw target's height over its width; 1 before there is a target.
float target_aspect(int* width, int* height)
{
    kestrun_screen_mode_get(width, height, nullptr);
    return *width > 0 && *height > 0 ? float(*height) / float(*width) : 1.0f;
}

// A 2D view over the whole target in which one unit of x spans half its
// width: pointer space at z = 0.
void overlay_begin(DravelMatrixStack* overlay)
{
    int width = 0;
    int height = 0;
    float aspect = target_aspect(&width, &height);
    d_matrix_reset(overlay);
    d_matrix_frustum(overlay, -0.05f, 0.05f, -0.05f * aspect, 0.05f * aspect, 0.05f, 10.0f);
    d_matrix_translate(overlay, 0.0f, 0.0f, -1.0f);
    d_current_matrix_stack = overlay;
    glViewport(0, 0, width, height);
}

void style_tooltip_draw(KestrunInputState* input, float x, float y, const char* title,
                        const char* description, float time)
{
    const WenlowTooltipStyle& t = wenlow_tooltip_style;
    wenlow_tooltip_draw(input, x, y, title, description, t.size, time, t.r, t.g, t.b, t.a);
}

void users_update(KestrunInputState* input, float dt)
{
    const KestrunInputMode mode = input->mode;
    // Followed at a rate of 10 per second, in every pass; a long frame
    // lands on the position instead of overshooting it.
    float follow = kFollowRate * dt < 1.0f ? kFollowRate * dt : 1.0f;
    for (uint32_t u = 0; u < users(input); u++) {
        WenlowUserSelection& s = wenlow_user_selections[u];
        for (uint32_t c = 0; c < 2; c++)
            s.smoothed[c] = s.smoothed[c] * (1.0f - follow) + s.position[c] * follow;
        if (mode == KestrunInputMode::main)
            s.selection_time += dt;
        if (mode == KestrunInputMode::draw && s.title != nullptr)
            style_tooltip_draw(input, s.smoothed[0], s.smoothed[1], s.title, s.description,
                               s.selection_time);
        const KestrunAxis* stick = w_element_user_stick(input, u);
        if (stick == nullptr)
            continue;
        if (mode == KestrunInputMode::event && pressed(input, KestrunEntry::face_a, u, false))
            ripple_start(s.position);
        const WenlowElement* target = w_element_stick_target(s, stick->axis);
        if (target == nullptr)
            continue;
        const float* at = element_anchor(target->kind, target->data);
        if (mode == KestrunInputMode::draw)
            wenlow_draw_3d_object(input, at[0], at[1], 0.0f, kMarkerScale, 1.0f);
        if (mode == KestrunInputMode::event && pressed(input, KestrunEntry::face_b, u, true))
            wenlow_element_user_select(u, target->id, target->part, target->kind, target->data);
    }
}

} // namespace

void wenlow_element_init()
{
    if (registry.started)
        return;
    registry = {};
    registry.started = true;
    wenlow_element_count = 0;
    wenlow_surface_count = 0;
    // Every field starts clear (not only the tooltip texts), so no widget
    // ever compares its id with an uninitialised hover or selection.
    wenlow_pointer_states = static_cast<WenlowPointerState*>(c_mem_malloc(
        KESTRUN_POINTER_MAX * sizeof(WenlowPointerState), __FILE__, __LINE__));
    memset(wenlow_pointer_states, 0, KESTRUN_POINTER_MAX * sizeof(WenlowPointerState));
    wenlow_user_selections = static_cast<WenlowUserSelection*>(
        c_mem_malloc(WENLOW_USER_MAX * sizeof(WenlowUserSelection), __FILE__, __LINE__));
    memset(wenlow_user_selections, 0, WENLOW_USER_MAX * sizeof(WenlowUserSelection));
    wenlow_popup_layer = WENLOW_LAYER_NONE;
    wenlow_tooltip_style = kTooltipStyleDefault;
    for (WenlowRipple& r : wenlow_ripples)
        r = {{0.0f, 0.0f, 0.0f}, kRippleRested, {0.0f, 0.0f, 0.0f}};
}

void wenlow_element_project(float* out, float x, float y, float z)
{
    // d_matrix_project makes the stack's model-view-projection valid first.
    d_matrix_project(nullptr, out, x, y, z);
}

void wenlow_element_add_point(KestrunInputState* input, const void* id, const float* position,
                              float radius)
{
    if (id == nullptr)
        return;
    float p[3];
    wenlow_element_project(p, position[0], position[1], position[2]);
    // At or behind the eye there is no screen radius (and no hit).
    if (!(p[2] < 0.0f))
        return;
    restart(input);
    WenlowElement* e = element_next();
    e->kind = WenlowElementKind::point;
    memset(e->data, 0, sizeof(e->data));
    memcpy(e->data, p, sizeof(p));
    e->data[3] = radius / -p[2];
    e->id = id;
    e->part = 0;
    e->layer = wenlow_popup_layer;
    selections_follow(input, id, 0, p);
}

void wenlow_element_add_triangle(KestrunInputState* input, const void* id, uint32_t part,
                                 const float* a, const float* b, const float* c)
{
    const float* corners[3] = {a, b, c};
    shape_add(input, id, part, corners, 3);
}

void wenlow_element_add_quad(KestrunInputState* input, const void* id, uint32_t part,
                             const float* a, const float* b, const float* c, const float* d)
{
    const float* corners[4] = {a, b, c, d};
    shape_add(input, id, part, corners, 4);
}

void wenlow_element_add_rect(KestrunInputState* input, const void* id, uint32_t part, float x,
                             float y, float width, float height)
{
    const float a[3] = {x, y, 0.0f};
    const float b[3] = {x + width, y, 0.0f};
    const float c[3] = {x + width, y + height, 0.0f};
    const float d[3] = {x, y + height, 0.0f};
    wenlow_element_add_quad(input, id, part, a, b, c, d);
}

void wenlow_element_add_surface(KestrunInputState* input, const void* id)
{
    restart(input);
    if (wenlow_surface_count == registry.surface_capacity) {
        registry.surface_capacity += kGrowth;
        wenlow_surfaces = static_cast<WenlowSurfaceSnapshot*>(
            c_mem_realloc(wenlow_surfaces, uint64_t(registry.surface_capacity) *
                                               sizeof(WenlowSurfaceSnapshot), __FILE__, __LINE__));
    }
    DravelMatrixStack* stack = d_current_matrix_stack;
    // Projecting any point makes the model-view-projection valid.
    float unused[3];
    d_matrix_project(stack, unused, 0.0f, 0.0f, -1.0f);
    WenlowSurfaceSnapshot& s = wenlow_surfaces[wenlow_surface_count++];
    s.stack = *stack;
    s.id = id;
}

const WenlowSurfaceSnapshot* wenlow_element_surface_find(const void* id)
{
    for (uint32_t i = 0; i < wenlow_surface_count; i++) {
        if (wenlow_surfaces[i].id == id)
            return &wenlow_surfaces[i];
    }
    return nullptr;
}

bool wenlow_element_point_in_quad(const float* point, const float* corners, const float* edges)
{
    bool positive = true;
    bool negative = true;
    for (uint32_t i = 0; i < 4; i++) {
        const float* s = corners + 3 * i;
        float e = (point[0] - s[0]) * edges[2 * i] + (point[1] - s[1]) * edges[2 * i + 1];
        positive = positive && e > 0.0f;
        negative = negative && e < 0.0f;
    }
    return positive || negative;
}

const void* wenlow_element_pick(const float* point, uint32_t* part, uint32_t layer)
{
    const void* result = nullptr;
    uint32_t result_part = 0;
    if (part != nullptr)
        *part = 0;
    // A layer without elements falls back to the elements outside every popup.
    bool layer_used = false;
    for (uint32_t i = 0; i < wenlow_element_count && !layer_used; i++)
        layer_used = wenlow_elements[i].layer == layer;
    if (!layer_used)
        layer = WENLOW_LAYER_NONE;
    float best = 1.0f;
    for (uint32_t i = wenlow_element_count; i-- > 0;) {
        const WenlowElement& e = wenlow_elements[i];
        if (e.layer != layer)
            continue;
        if (e.kind == WenlowElementKind::point) {
            float dx = (e.data[0] - point[0]) / e.data[3];
            float dy = (e.data[1] - point[1]) / e.data[3];
            float d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                result = e.id;
                result_part = e.part;
            }
            continue;
        }
        bool hit = false;
        if (e.kind == WenlowElementKind::triangle) {
            hit = inside(point, e.data, 3);
        } else {
            const float* c = e.data;
            const float edges[8] = {c[4] - c[1], c[0] - c[3], c[7] - c[4],  c[3] - c[6],
                                    c[10] - c[7], c[6] - c[9], c[1] - c[10], c[9] - c[0]};
            hit = wenlow_element_point_in_quad(point, c, edges);
        }
        if (hit) {
            // A surface hides everything registered before it.
            if (result == nullptr) {
                result = e.id;
                result_part = e.part;
            }
            break;
        }
    }
    if (part != nullptr)
        *part = result_part;
    return result;
}

void wenlow_element_update_pointers(KestrunInputState* input)
{
    if (input->mode != KestrunInputMode::event || registry.pointers_updated ||
        wenlow_pointer_states == nullptr)
        return;
    uint32_t count =
        input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count : KESTRUN_POINTER_MAX;
    for (uint32_t i = 0; i < count; i++) {
        const KestrunPointer& p = input->pointers[i];
        WenlowPointerState& s = wenlow_pointer_states[i];
        const float at[2] = {p.x, p.y};
        const void* id = wenlow_element_pick(at, &s.part, p.user_id);
        if (id != s.hover) {
            s.hover = id;
            s.title = nullptr;
            s.description = nullptr;
            s.hover_time = 0.0f;
        }
        if (p.button[0] && !p.last_button[0])
            s.pressed = id;
    }
    for (uint32_t i = count; i < KESTRUN_POINTER_MAX; i++) {
        WenlowPointerState& s = wenlow_pointer_states[i];
        s.hover = nullptr;
        s.pressed = nullptr;
        s.title = nullptr;
        s.description = nullptr;
        s.hover_time = 0.0f;
    }
    registry.pointers_updated = true;
}

void w_element_pointers_updated_clear()
{
    registry.pointers_updated = false;
}

const KestrunAxis* w_element_user_stick(const KestrunInputState* input, uint32_t user)
{
    if (input->axes == nullptr || user >= WENLOW_USER_MAX)
        return nullptr;
    for (uint32_t type : kStickTypes) {
        for (uint32_t i = 0; i < input->axis_count; i++) {
            const KestrunAxis& a = input->axes[i];
            if (a.name[0] != 0 && a.user_id == user && a.axis_type == type &&
                a.component_count != 1)
                return &a;
        }
    }
    return nullptr;
}

const WenlowElement* w_element_stick_target(const WenlowUserSelection& selection,
                                            const float* stick)
{
    if (!(std::fabs(stick[0]) > kStickRest || std::fabs(stick[1]) > kStickRest))
        return nullptr;
    const float* p = selection.position;
    const float goal[2] = {p[0] + kLookAhead * stick[0], p[1] + kLookAhead * stick[1]};
    const WenlowElement* best = nullptr;
    float best_distance = kSearchStart;
    for (uint32_t i = 0; i < wenlow_element_count; i++) {
        const WenlowElement& e = wenlow_elements[i];
        if (e.id == selection.id && e.part == selection.part)
            continue;
        const float* a = element_anchor(e.kind, e.data);
        float ahead = (a[0] - p[0]) * stick[0] + (a[1] - p[1]) * stick[1];
        if (!(ahead > kAhead))
            continue;
        float dx = a[0] - goal[0];
        float dy = a[1] - goal[1];
        float d = dx * dx + dy * dy;
        if (d < best_distance) {
            best_distance = d;
            best = &e;
        }
    }
    return best;
}

WTooltipBox w_tooltip_box(float size, float time, float title_width, bool described,
                          float description_height)
{
    WTooltipBox box = {};
    float s = size;
    float t4 = 4.0f * time;
    box.size = s;
    box.title_width = title_width;
    box.fade = t4 < 1.0f ? (t4 > 0.0f ? t4 : 0.0f) : 1.0f;
    // The description grows in from 0.75 s to 1 s.
    if (described && t4 > 3.0f)
        box.grow = t4 - 3.0f < 1.0f ? t4 - 3.0f : 1.0f;
    if (described) {
        float grown = box.grow * 48.0f * s;
        box.width = title_width > grown ? title_width : grown;
        box.full_height = description_height + 3.0f * s;
        box.height = box.grow * description_height + 3.0f * s;
    } else {
        box.width = title_width;
        box.height = box.full_height = 3.0f * s;
    }
    box.arrow = (1.5f * box.grow + 1.5f) * s;
    return box;
}

WTooltipPlacement w_tooltip_place(float x, float y, const WTooltipBox& box, float aspect)
{
    WTooltipPlacement p = {};
    const float w = box.width;
    const float h = box.height;
    const float a = box.arrow;
    uint32_t n = 0;
    auto add = [&](float px, float py) {
        p.outline[2 * n] = px;
        p.outline[2 * n + 1] = py;
        n++;
    };
    float margin = 0.9f - w * 0.5f;
    if (x * x <= margin * margin) {
        // Centred on the anchor, above it unless the whole bubble would
        // rise past the top.
        p.left = x - w * 0.5f;
        if (y + box.full_height < aspect) {
            p.bottom = y + a;
            p.top = y + a + h;
            add(x + a, y + a);
            add(x, y);
            add(x - a, y + a);
            add(p.left, y + a);
            add(p.left, p.top);
            add(p.left + w, p.top);
            add(p.left + w, y + a);
        } else {
            p.top = y - a;
            p.bottom = y - a - h;
            add(x - a, y - a);
            add(x, y);
            add(x + a, y - a);
            add(p.left + w, y - a);
            add(p.left + w, p.bottom);
            add(p.left, p.bottom);
            add(p.left, y - a);
        }
    } else {
        // Beside the anchor, towards the middle, kept within the target;
        // the arrow's base stays clear of the rounded-off corners.
        p.top = y + h * 0.5f;
        if (p.top > aspect - a)
            p.top = aspect - a;
        if (p.top - h < a - aspect)
            p.top = a - aspect + h;
        p.bottom = p.top - h;
        float ay = y;
        if (ay < 2.0f * a - aspect)
            ay = 2.0f * a - aspect;
        if (ay > aspect - 2.0f * a)
            ay = aspect - 2.0f * a;
        if (x > 0.0f) {
            p.left = x - a - w;
            add(x - a, ay + a);
            add(x, y);
            add(x - a, ay - a);
            if (ay - a > p.bottom)
                add(x - a, p.bottom);
            add(p.left, p.bottom);
            add(p.left, p.top);
            if (p.top > ay + a)
                add(x - a, p.top);
        } else {
            p.left = x + a;
            add(x + a, ay - a);
            add(x, y);
            add(x + a, ay + a);
            if (p.top > ay + a)
                add(x + a, p.top);
            add(p.left + w, p.top);
            add(p.left + w, p.bottom);
            if (ay - a > p.bottom)
                add(x + a, p.bottom);
        }
    }
    p.outline_count = n;
    const float s = box.size;
    p.title[0] = p.left + 2.0f * s + (w - box.title_width) * box.grow * 0.5f;
    p.title[1] = p.top - 2.0f * s - 3.0f * s * box.grow;
    p.description[0] = p.left + 6.0f * s;
    p.description[1] = p.top - 8.0f * s;
    return p;
}

void wenlow_element_user_select(uint32_t user, const void* id, uint32_t part,
                                WenlowElementKind kind, const float* data)
{
    if (wenlow_user_selections == nullptr || user >= WENLOW_USER_MAX || data == nullptr)
        return;
    WenlowUserSelection& s = wenlow_user_selections[user];
    memcpy(s.position, element_anchor(kind, data), sizeof(s.position));
    s.part = part;
    if (id != s.id) {
        s.title = nullptr;
        s.description = nullptr;
        s.selection_time = 0.0f;
        s.id = id;
    }
}

void wenlow_tooltip_set(KestrunInputState* input, const void* id, const char* title,
                        const char* description)
{
    // Tooltips are drawn by the frame update of the draw pass they were
    // set in; the other passes have nothing to attach them to.
    if (input->mode != KestrunInputMode::draw || id == nullptr ||
        wenlow_pointer_states == nullptr)
        return;
    for (uint32_t i = 0; i < WENLOW_USER_MAX; i++) {
        WenlowUserSelection& s = wenlow_user_selections[i];
        if (s.id == id && s.selection_time > kTooltipDelay) {
            s.title = title;
            s.description = description;
        }
    }
    for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++) {
        WenlowPointerState& s = wenlow_pointer_states[i];
        if (s.hover == id && s.hover_time > kTooltipDelay) {
            s.title = title;
            s.description = description;
        }
    }
}

void wenlow_tooltip_draw(KestrunInputState* input, float x, float y, const char* title,
                         const char* description, float size, float time, float r, float g,
                         float b, float a)
{
    if (input->mode != KestrunInputMode::draw || title == nullptr)
        return;
    const float s = size;
    const float text = r + g + b < 1.5f ? 1.0f : 0.0f; // white on dark, black on light
    int width = 0;
    int height = 0;
    float aspect = target_aspect(&width, &height);
    uint32_t all = 0xFFFFFFFF;
    float title_width =
        wenlow_text_line_length(nullptr, s, 0.2f, 0.0f, title, &all, 10000000.0f) + 4.0f * s;
    const WenlowTextSpan span = {0, nullptr, text, text, text, 1.0f, s, 0.2f};
    float description_height = 0.0f;
    if (description != nullptr) {
        float full = title_width > 48.0f * s ? title_width : 48.0f * s;
        float lowest[2];
        wenlow_text_block_size(lowest, 0.0f, 0.0f, full - 12.0f * s, 1e11f, 3.2f, description, 1,
                               &span, 0xFFFFFFFF);
        description_height = 10.0f * s - lowest[1];
    }
    WTooltipBox box = w_tooltip_box(s, time, title_width, description != nullptr,
                                    description_height);
    WTooltipPlacement p = w_tooltip_place(x, y, box, aspect);
    const float* o = p.outline;
    float right = p.left + box.width;
    WenlowBackground* bubble = wenlow_background_create();
    wenlow_background_triangle_add(bubble, o[0], o[1], 0, o[2], o[3], 0, o[4], o[5], 0, r, g, b,
                                   a);
    wenlow_background_quad_add(bubble, nullptr, 0, p.left, p.top, 0, right, p.top, 0, right,
                               p.bottom, 0, p.left, p.bottom, 0, r, g, b, a);
    wenlow_background_shadow_add(bubble, o, p.outline_count, 2.0f * s);
    wenlow_background_draw(input, bubble, box.fade);
    wenlow_background_free(bubble);
    wenlow_text_line_draw(nullptr, p.title[0], p.title[1], s, 0.2f, 0.0f, title, text, text, text,
                          1.0f, 0xFFFFFFFF);
    if (box.grow > 0.99f && description != nullptr)
        wenlow_text_block_draw(p.description[0], p.description[1], box.width - 12.0f * s,
                               10000.0f, 3.2f, 3, description, 1, &span);
}

void wenlow_element_frame_update(KestrunInputState* input)
{
    if (wenlow_pointer_states == nullptr)
        return;
    const KestrunInputMode mode = input->mode;
    const float dt = frame_time(input);
    DravelMatrixStack overlay;
    DravelMatrixStack* remembered = d_current_matrix_stack;
    if (mode == KestrunInputMode::draw) {
        w_element_pointers_updated_clear();
        overlay_begin(&overlay);
    }
    if (mode == KestrunInputMode::main) {
        for (WenlowHighlightPoint& h : wenlow_highlight_points)
            h.age += dt;
    }
    uint32_t count =
        input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count : KESTRUN_POINTER_MAX;
    for (uint32_t i = 0; i < count; i++) {
        WenlowPointerState& s = wenlow_pointer_states[i];
        if (mode == KestrunInputMode::main)
            s.hover_time += dt;
        if (mode == KestrunInputMode::draw && s.title != nullptr)
            style_tooltip_draw(input, input->pointers[i].x, input->pointers[i].y, s.title,
                               s.description, s.hover_time);
    }
    if (mode == KestrunInputMode::main)
        ripples_update(dt);
    users_update(input, dt);
    if (mode == KestrunInputMode::draw)
        d_current_matrix_stack = remembered;
    if (mode == KestrunInputMode::event)
        wenlow_element_update_pointers(input);
}
