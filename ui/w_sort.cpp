// The element registry: the hit-test layer under every widget. In the draw
// pass widgets register the screen shapes they drew (points, triangles,
// quads) under their id and a part; in the event pass every pointer picks
// the element under it, so a widget only compares its id with the pointer's
// hover id. Hit tests therefore always read the previous draw pass's shapes.
//
// What holds: the lists belong to one frame (the first registration of a
// new frame empties them); a triangle or quad hides the points registered
// before it, so a surface covers what was drawn below it while points drawn
// over it win; pointer states beyond the pointer count read NULL.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cstring>

WenlowPointerState* wenlow_pointer_states = nullptr;
WenlowUserSelection* wenlow_user_selections = nullptr;
uint32_t wenlow_popup_layer = WENLOW_LAYER_NONE;
WenlowElement* wenlow_elements = nullptr;
uint32_t wenlow_element_count = 0;
WenlowSurfaceSnapshot* wenlow_surfaces = nullptr;
uint32_t wenlow_surface_count = 0;

namespace {

constexpr uint32_t kGrowth = 256;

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
