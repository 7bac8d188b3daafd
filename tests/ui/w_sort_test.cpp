// The element registry: what a pointer picks among points, triangles and
// quads, popup layers per user, the frame restart, and the pointer states
// the event pass leaves. Shapes are registered at z = 0 under a stack that
// maps model x, y onto pointer space, so screen radii equal model radii.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

int ids[8]; // addresses serve as element ids

class Registry : public testing::Test {
public:
    WTestStack stack;
    KestrunInputState* input = nullptr;
    void SetUp() override
    {
        input = w_test_input();
        wenlow_element_init();
        wenlow_popup_layer = WENLOW_LAYER_NONE;
        next_frame();
    }
    // Registrations after this start a new list.
    void next_frame()
    {
        input->frame_number++;
        input->mode = KestrunInputMode::draw;
    }
    void point(const void* id, float x, float y, float r)
    {
        const float p[3] = {x, y, 0.0f};
        wenlow_element_add_point(input, id, p, r);
    }
    const void* pick(float x, float y, uint32_t layer = WENLOW_LAYER_NONE,
                     uint32_t* part = nullptr)
    {
        const float p[2] = {x, y};
        return wenlow_element_pick(p, part, layer);
    }
};

TEST_F(Registry, PickTable)
{
    struct Case {
        const char* name;
        void (*build)(Registry* r);
        float x, y;
        const void* expected;
    };
    const Case cases[] = {
        {"point inside its radius", [](Registry* r) { r->point(&ids[0], 0, 0, 0.25f); },
         0.2499f, 0, &ids[0]},
        {"point exactly on its radius misses", [](Registry* r) { r->point(&ids[0], 0, 0, 0.25f); },
         0.25f, 0, nullptr},
        {"nearer in its own radius wins, registered first",
         [](Registry* r) {
             r->point(&ids[1], 0.1f, 0, 0.05f);
             r->point(&ids[0], 0, 0, 0.2f);
         },
         0.09f, 0, &ids[1]},
        {"nearer in its own radius wins, registered last",
         [](Registry* r) {
             r->point(&ids[0], 0, 0, 0.2f);
             r->point(&ids[1], 0.1f, 0, 0.05f);
         },
         0.09f, 0, &ids[1]},
        {"point under a later quad is hidden",
         [](Registry* r) {
             r->point(&ids[0], 0, 0, 0.1f);
             wenlow_element_add_rect(r->input, &ids[2], 0, -0.5f, -0.5f, 1, 1);
         },
         0, 0, &ids[2]},
        {"point over an earlier quad wins",
         [](Registry* r) {
             wenlow_element_add_rect(r->input, &ids[2], 0, -0.5f, -0.5f, 1, 1);
             r->point(&ids[0], 0, 0, 0.1f);
         },
         0, 0, &ids[0]},
        {"a quad hides the quad below it",
         [](Registry* r) {
             wenlow_element_add_rect(r->input, &ids[2], 0, -0.5f, -0.5f, 1, 1);
             wenlow_element_add_rect(r->input, &ids[3], 0, -0.2f, -0.2f, 0.4f, 0.4f);
         },
         0, 0, &ids[3]},
        {"point on a quad edge misses",
         [](Registry* r) { wenlow_element_add_rect(r->input, &ids[2], 0, 0, 0, 0.5f, 0.5f); },
         0, 0.25f, nullptr},
        {"point on a triangle edge misses, either winding",
         [](Registry* r) {
             const float a[3] = {0, 0, 0}, b[3] = {0.5f, 0, 0}, c[3] = {0, 0.5f, 0};
             wenlow_element_add_triangle(r->input, &ids[4], 0, a, b, c);
             wenlow_element_add_triangle(r->input, &ids[5], 0, c, b, a);
         },
         0.25f, 0, nullptr},
        {"inside a clockwise triangle",
         [](Registry* r) {
             const float a[3] = {0, 0, 0}, b[3] = {0.5f, 0, 0}, c[3] = {0, 0.5f, 0};
             wenlow_element_add_triangle(r->input, &ids[5], 0, c, b, a);
         },
         0.1f, 0.1f, &ids[5]},
        {"NULL id registers nothing",
         [](Registry* r) { wenlow_element_add_rect(r->input, nullptr, 0, -1, -1, 2, 2); }, 0, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_frame();
        c.build(this);
        EXPECT_EQ(pick(c.x, c.y), c.expected);
    }
}

TEST_F(Registry, OcclusionRemovesEarlierPointsOnly)
{
    point(&ids[0], 0, 0, 0.1f);      // under the quad
    point(&ids[1], 0.9f, 0, 0.1f);   // beside it
    point(&ids[3], -0.1f, 0.1f, 0.1f); // under it too: the swap-remove retests the slot
    wenlow_element_add_rect(input, &ids[2], 7, -0.5f, -0.5f, 1, 1);
    point(&ids[4], 0.2f, 0.2f, 0.1f);
    ASSERT_EQ(wenlow_element_count, 3u);
    EXPECT_EQ(pick(0.9f, 0), &ids[1]);
    uint32_t part = 99;
    EXPECT_EQ(pick(-0.3f, -0.3f, WENLOW_LAYER_NONE, &part), &ids[2]);
    EXPECT_EQ(part, 7u);
}

TEST_F(Registry, PopupLayerBelongsToItsUser)
{
    wenlow_element_add_rect(input, &ids[0], 0, -1, -1, 2, 2); // the screen behind
    wenlow_popup_layer = 2;
    point(&ids[1], 0.5f, 0, 0.2f);
    wenlow_popup_layer = WENLOW_LAYER_NONE;
    EXPECT_EQ(pick(0.5f, 0, 2), &ids[1]);
    EXPECT_EQ(pick(-0.5f, 0, 2), nullptr); // only the popup's own elements
    EXPECT_EQ(pick(0.5f, 0, 0), &ids[0]);  // user 0 never sees user 2's popup
}

TEST_F(Registry, RegistrationBehindTheEyeIsSkipped)
{
    // In front, the radius shrinks with the distance.
    const float far_point[3] = {0, 0, -1.0f};
    wenlow_element_add_point(input, &ids[2], far_point, 0.2f);
    ASSERT_EQ(wenlow_element_count, 1u);
    EXPECT_FLOAT_EQ(wenlow_elements[0].data[3], 0.1f);
    // The stack's eye sits at z = 1: a point there has depth 0, one beyond
    // it a positive depth. Neither may divide its radius into the list.
    const float at_eye[3] = {0, 0, 1.0f};
    const float behind[3] = {0, 0, 2.0f};
    wenlow_element_add_point(input, &ids[0], at_eye, 0.1f);
    wenlow_element_add_point(input, &ids[1], behind, 0.1f);
    EXPECT_EQ(wenlow_element_count, 1u);
}

TEST_F(Registry, NewFrameRestartsTheLists)
{
    point(&ids[0], 0, 0, 0.1f);
    wenlow_element_add_surface(input, &ids[0]);
    EXPECT_EQ(wenlow_element_count, 1u);
    ASSERT_NE(wenlow_element_surface_find(&ids[0]), nullptr);
    EXPECT_EQ(wenlow_element_surface_find(&ids[1]), nullptr);
    // The snapshot is the stack with its model-view-projection valid.
    EXPECT_EQ(wenlow_element_surface_find(&ids[0])->stack.mvp_valid, 1);
    next_frame();
    point(&ids[1], 0, 0, 0.1f);
    EXPECT_EQ(wenlow_element_count, 1u);
    EXPECT_EQ(wenlow_surface_count, 0u);
    EXPECT_EQ(pick(0, 0), &ids[1]);
}

TEST_F(Registry, SelectionFollowsItsElement)
{
    input->user_count = 2;
    wenlow_user_selections[1].id = &ids[3];
    wenlow_user_selections[1].part = 4;
    wenlow_element_add_rect(input, &ids[3], 4, 0.2f, 0.2f, 0.2f, 0.4f);
    EXPECT_FLOAT_EQ(wenlow_user_selections[1].position[0], 0.3f);
    EXPECT_FLOAT_EQ(wenlow_user_selections[1].position[1], 0.4f);
    // Another part of the same id leaves it.
    wenlow_element_add_rect(input, &ids[3], 5, -0.8f, -0.8f, 0.2f, 0.2f);
    EXPECT_FLOAT_EQ(wenlow_user_selections[1].position[0], 0.3f);
    wenlow_user_selections[1].id = nullptr;
    input->user_count = 1;
}

TEST_F(Registry, PointerStatesOfTheEventPass)
{
    w_test_input_reset();
    input = w_test_input();
    wenlow_element_add_rect(input, &ids[0], 3, -0.5f, -0.5f, 1, 1);
    w_test_pointer(0, 0.1f, 0.1f);
    w_test_pointer_button(0, 0, true);
    // Another pass does nothing.
    input->mode = KestrunInputMode::main;
    wenlow_element_update_pointers(input);
    EXPECT_EQ(wenlow_pointer_states[0].hover, nullptr);
    input->mode = KestrunInputMode::event;
    wenlow_element_update_pointers(input);
    EXPECT_EQ(wenlow_pointer_states[0].hover, &ids[0]);
    EXPECT_EQ(wenlow_pointer_states[0].part, 3u);
    EXPECT_EQ(wenlow_pointer_states[0].pressed, &ids[0]);
    // Once per event pass: a moved pointer is not picked again.
    w_test_pointer(0, 0.9f, 0.1f);
    wenlow_element_update_pointers(input);
    EXPECT_EQ(wenlow_pointer_states[0].hover, &ids[0]);
    w_element_pointers_updated_clear();
    w_test_pointer_button(0, 0, false);
    wenlow_element_update_pointers(input);
    EXPECT_EQ(wenlow_pointer_states[0].hover, nullptr);
    EXPECT_EQ(wenlow_pointer_states[0].pressed, &ids[0]); // kept until the next press
    // Slots at or beyond the pointer count read NULL.
    wenlow_pointer_states[5].hover = &ids[1];
    wenlow_pointer_states[255].pressed = &ids[1];
    w_element_pointers_updated_clear();
    wenlow_element_update_pointers(input);
    EXPECT_EQ(wenlow_pointer_states[5].hover, nullptr);
    EXPECT_EQ(wenlow_pointer_states[255].pressed, nullptr);
}

// ---- The overlay: tooltips, ripples and the stick's target

// A user with (or without) a stick, frames that run the frame update in
// the event and main passes (its draw pass needs a display), and the
// registry's tables back at rest.
class Overlay : public Registry {
public:
    void SetUp() override
    {
        w_test_input_reset();
        Registry::SetUp();
        for (WenlowRipple& r : wenlow_ripples)
            r = {{0, 0, 0}, 1000.0f, {0, 0, 0}};
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
            wenlow_pointer_states[i] = {};
        input->user_count = 2;
    }
    void TearDown() override
    {
        for (uint32_t a = 0; a < input->axis_count; a++)
            kestrun_plugin_axis_free(a);
        input->axis_count = 0;
        input->user_count = 1;
        w_test_input_reset();
    }
    uint32_t stick(uint32_t user, float x, float y, uint32_t type = 1, uint32_t components = 2)
    {
        uint32_t a = kestrun_plugin_axis_allocate(user, 0, "stick", type, components);
        kestrun_plugin_axis_set(a, x, y, 0);
        return a;
    }
    void select(uint32_t user, float x, float y, const void* id = nullptr, uint32_t part = 0)
    {
        WenlowUserSelection& s = wenlow_user_selections[user];
        s.position[0] = x;
        s.position[1] = y;
        s.id = id;
        s.part = part;
    }
    // One frame: the draw action registers, the frame update runs in the
    // other passes.
    void frame(const std::function<void()>& draw = [] {})
    {
        w_test_frame([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw)
                draw();
            else
                wenlow_element_frame_update(in);
        });
    }
};

TEST_F(Overlay, InitSetsTheTooltipStyle)
{
    // The tables as the toolkit starts them (this process started them
    // before the fixture touched them).
    EXPECT_EQ(wenlow_tooltip_style.size, 0.014f);
    EXPECT_EQ(wenlow_tooltip_style.r, 0.1f);
    EXPECT_EQ(wenlow_tooltip_style.g, 0.1f);
    EXPECT_EQ(wenlow_tooltip_style.b, 0.5f);
    EXPECT_EQ(wenlow_tooltip_style.a, 0.0f);
}

TEST_F(Overlay, TooltipPlacement)
{
    const float aspect = 0.75f;
    // A bubble 0.5 wide and 0.125 high with an arrow of 1/32 (numbers
    // that add up exactly, so that the corner cases meet exactly).
    const WTooltipBox box = {0.5f, 0.125f, 0.125f, 0.03125f, 0.0078125f, 0.375f, 0.0f, 1.0f};
    enum class Side { above, below, left_of, right_of };
    struct Case {
        const char* name;
        float x, y;
        Side side;
        uint32_t points;
    };
    const Case cases[] = {
        {"centred above", 0.0f, 0.0f, Side::above, 7},
        {"centred above at the bottom", 0.3f, -0.74f, Side::above, 7},
        {"near the top opens below", -0.2f, 0.7f, Side::below, 7},
        {"near the right edge opens left", 0.85f, 0.0f, Side::left_of, 7},
        {"near the left edge opens right", -0.85f, 0.0f, Side::right_of, 7},
        // Pushed into the corner, the rectangle's top meets the arrow's
        // base: no corner point there.
        {"right edge at the top corner", 0.875f, 0.74f, Side::left_of, 6},
        {"left edge at the bottom corner", -0.875f, -0.74f, Side::right_of, 6},
        // Just above the height where the arrow's base would reach the
        // corner: the arrow stays where the anchor is and the rectangle
        // keeps its corner point below it.
        {"left edge just above the corner", -0.875f, -0.685f, Side::right_of, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTooltipPlacement p = w_tooltip_place(c.x, c.y, box, aspect);
        ASSERT_EQ(p.outline_count, c.points);
        // The arrow's tip is the anchor, the outline is wound clockwise.
        EXPECT_EQ(p.outline[2], c.x);
        EXPECT_EQ(p.outline[3], c.y);
        float area = 0.0f;
        for (uint32_t i = 0; i < p.outline_count; i++) {
            uint32_t j = (i + 1) % p.outline_count;
            area += p.outline[2 * i] * p.outline[2 * j + 1] - p.outline[2 * j] * p.outline[2 * i + 1];
        }
        EXPECT_LT(area, 0.0f);
        EXPECT_NEAR(p.top - p.bottom, box.height, 1e-6f);
        float right = p.left + box.width;
        switch (c.side) {
        case Side::above:
            EXPECT_NEAR(p.left, c.x - 0.25f, 1e-6f);
            EXPECT_NEAR(p.bottom, c.y + box.arrow, 1e-6f);
            break;
        case Side::below:
            EXPECT_NEAR(p.left, c.x - 0.25f, 1e-6f);
            EXPECT_NEAR(p.top, c.y - box.arrow, 1e-6f);
            break;
        case Side::left_of:
            EXPECT_NEAR(right, c.x - box.arrow, 1e-6f);
            break;
        case Side::right_of:
            EXPECT_NEAR(p.left, c.x + box.arrow, 1e-6f);
            break;
        }
        if (c.side == Side::left_of || c.side == Side::right_of) {
            // Beside the anchor the bubble stays on the target.
            EXPECT_LE(p.top, aspect - box.arrow + 1e-6f);
            EXPECT_GE(p.bottom, box.arrow - aspect - 1e-6f);
        }
        // The title starts inside the rectangle's upper left corner.
        EXPECT_NEAR(p.title[0], p.left + 2 * box.size, 1e-6f);
        EXPECT_NEAR(p.title[1], p.top - 2 * box.size, 1e-6f);
    }
}

TEST_F(Overlay, TooltipBoxGrowsTheDescription)
{
    const float s = 0.01f, title = 0.2f, dh = 0.3f;
    struct Case {
        const char* name;
        float time;
        bool described;
        float fade, grow, width, height;
    };
    const Case cases[] = {
        {"just attached", 0.1f, true, 0.4f, 0.0f, title, 3 * s},
        {"faded in", 0.5f, true, 1.0f, 0.0f, title, 3 * s},
        {"description growing", 0.8f, true, 1.0f, 0.2f, title, 0.2f * dh + 3 * s},
        {"grown, wider than the title", 0.95f, true, 1.0f, 0.8f, 0.8f * 48 * s, 0.8f * dh + 3 * s},
        {"grown", 2.0f, true, 1.0f, 1.0f, 48 * s, dh + 3 * s},
        {"no description", 2.0f, false, 1.0f, 0.0f, title, 3 * s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTooltipBox b = w_tooltip_box(s, c.time, title, c.described, c.described ? dh : 0.0f);
        EXPECT_NEAR(b.fade, c.fade, 1e-6f);
        EXPECT_NEAR(b.grow, c.grow, 1e-5f);
        EXPECT_NEAR(b.width, c.width, 1e-6f);
        EXPECT_NEAR(b.height, c.height, 1e-6f);
        EXPECT_NEAR(b.full_height, c.described ? dh + 3 * s : 3 * s, 1e-6f);
        EXPECT_NEAR(b.arrow, (1.5f * c.grow + 1.5f) * s, 1e-6f);
    }
}

TEST_F(Overlay, TooltipAttachesAfterATenthOfASecond)
{
    w_test_pointer(0, 0.1f, 0.1f);
    const char* title = "Title";
    const char* description = "What it does";
    float attached_after = -1.0f;
    for (int f = 0; f < 20 && attached_after < 0.0f; f++) {
        float hovered = wenlow_pointer_states[0].hover_time;
        frame([&] {
            wenlow_element_add_rect(input, &ids[0], 0, -0.5f, -0.5f, 1, 1);
            wenlow_tooltip_set(input, &ids[0], title, description);
        });
        if (wenlow_pointer_states[0].title != nullptr)
            attached_after = hovered;
    }
    EXPECT_EQ(wenlow_pointer_states[0].hover, &ids[0]);
    EXPECT_GT(attached_after, 0.1f);
    EXPECT_LT(attached_after, 0.1f + 1.5f * W_TEST_DT);
    EXPECT_EQ(wenlow_pointer_states[0].title, title);
    EXPECT_EQ(wenlow_pointer_states[0].description, description);
    // A user who selected the id for long enough gets it too; one who
    // selected it just now does not.
    select(1, 0, 0, &ids[0]);
    wenlow_user_selections[1].selection_time = 0.2f;
    select(0, 0, 0, &ids[0]);
    wenlow_user_selections[0].selection_time = 0.05f;
    w_test_pass(KestrunInputMode::draw,
                [&](KestrunInputState* in) { wenlow_tooltip_set(in, &ids[0], title, nullptr); });
    EXPECT_EQ(wenlow_user_selections[1].title, title);
    EXPECT_EQ(wenlow_user_selections[0].title, nullptr);
    // Moving off the element drops the texts.
    w_test_pointer(0, 0.9f, 0.1f);
    frame();
    EXPECT_EQ(wenlow_pointer_states[0].title, nullptr);
}

TEST_F(Overlay, TooltipSetOutsideTheDrawPassIsIgnored)
{
    wenlow_pointer_states[0].hover = &ids[1];
    wenlow_pointer_states[0].hover_time = 1.0f;
    select(1, 0, 0, &ids[1]);
    wenlow_user_selections[1].selection_time = 1.0f;
    for (KestrunInputMode mode : {KestrunInputMode::event, KestrunInputMode::main}) {
        w_test_pass(mode, [&](KestrunInputState* in) { wenlow_tooltip_set(in, &ids[1], "t", "d"); });
        EXPECT_EQ(wenlow_pointer_states[0].title, nullptr);
        EXPECT_EQ(wenlow_user_selections[1].title, nullptr);
    }
    // No id attaches nothing to the pointers that hover nothing.
    wenlow_pointer_states[2].hover_time = 1.0f;
    w_test_pass(KestrunInputMode::draw,
                [&](KestrunInputState* in) { wenlow_tooltip_set(in, nullptr, "t", "d"); });
    EXPECT_EQ(wenlow_pointer_states[2].title, nullptr);
    w_test_pass(KestrunInputMode::draw,
                [&](KestrunInputState* in) { wenlow_tooltip_set(in, &ids[1], "t", "d"); });
    EXPECT_NE(wenlow_pointer_states[0].title, nullptr);
    EXPECT_NE(wenlow_user_selections[1].title, nullptr);
}

TEST_F(Overlay, FaceAPressesReuseTheOldestRipples)
{
    stick(0, 0, 0);
    select(0, 0.25f, -0.5f);
    wenlow_user_selections[0].position[2] = -1.0f;
    // Rings of several ages; the oldest go first, the first of equals
    // before the others.
    const float ages[WENLOW_RIPPLE_COUNT] = {0.5f, 3, 3, 0.2f, 9, 1, 9, 0.1f,
                                             2,    2, 2, 2,    2, 2, 2, 1.5f};
    for (uint32_t i = 0; i < WENLOW_RIPPLE_COUNT; i++)
        wenlow_ripples[i].age = ages[i];
    const uint32_t taken[6] = {4, 6, 1, 2, 8, 9};
    for (uint32_t press = 0; press < 6; press++) {
        w_test_event(KestrunEntry::face_a, true, 0);
        // A user without a stick starts no ring.
        w_test_event(KestrunEntry::face_a, true, 1);
        frame();
        SCOPED_TRACE(press);
        const WenlowRipple& r = wenlow_ripples[taken[press]];
        EXPECT_NEAR(r.age, W_TEST_DT, 1e-6f); // started in the event pass, aged in the main
        EXPECT_EQ(r.position[0], 0.25f);
        EXPECT_EQ(r.position[1], -0.5f);
        EXPECT_EQ(r.position[2], -1.0f);
        EXPECT_EQ(r.color[1], 1.0f);
    }
    uint32_t young = 0;
    for (const WenlowRipple& r : wenlow_ripples)
        young += r.age < 0.15f ? 1 : 0;
    EXPECT_EQ(young, 6u);
    // A release starts nothing.
    w_test_event(KestrunEntry::face_a, false, 0);
    frame();
    EXPECT_GT(wenlow_ripples[10].age, 2.0f);
}

TEST_F(Overlay, StickAtRestNeitherMarksNorSelects)
{
    select(0, 0, 0, &ids[0]);
    uint32_t a = stick(0, 0.01f, -0.01f);
    auto elements = [&] {
        point(&ids[1], 0.3f, 0, 0.05f);
        point(&ids[2], 0, 0.3f, 0.05f);
    };
    frame(elements);
    ASSERT_NE(w_element_user_stick(input, 0), nullptr);
    EXPECT_EQ(w_element_stick_target(wenlow_user_selections[0], input->axes[a].axis), nullptr);
    w_test_event(KestrunEntry::face_b, true, 0);
    frame(elements);
    EXPECT_EQ(wenlow_user_selections[0].id, &ids[0]);
    // Deflected, "Face B" of the user (or of no user) moves the selection.
    kestrun_plugin_axis_set(a, 0.02f, 0, 0);
    EXPECT_EQ(w_element_stick_target(wenlow_user_selections[0], input->axes[a].axis),
              &wenlow_elements[0]);
    w_test_event(KestrunEntry::face_b, true, 1); // another user's press
    frame(elements);
    EXPECT_EQ(wenlow_user_selections[0].id, &ids[0]);
    w_test_event(KestrunEntry::face_b, true, KESTRUN_NONE);
    frame(elements);
    EXPECT_EQ(wenlow_user_selections[0].id, &ids[1]);
    EXPECT_FLOAT_EQ(wenlow_user_selections[0].position[0], 0.3f);
    EXPECT_EQ(wenlow_user_selections[0].selection_time, float(W_TEST_DT));
}

TEST_F(Overlay, StickTarget)
{
    // The selection at the origin looks right; its goal is (0.2, 0).
    const float right[2] = {1.0f, 0.0f};
    struct Case {
        const char* name;
        void (*build)(Overlay* o);
        const void* expected;
    };
    const Case cases[] = {
        {"nearest to the goal, not to the selection",
         [](Overlay* o) {
             o->point(&ids[1], 0.05f, 0, 0.01f);
             wenlow_element_add_rect(o->input, &ids[2], 0, 0.2f, 0.05f, 0.1f, 0.1f); // centre (0.25, 0.1)
             o->point(&ids[3], 0.6f, 0, 0.01f);
         },
         &ids[2]},
        {"nothing ahead",
         [](Overlay* o) {
             o->point(&ids[1], -0.3f, 0, 0.01f);
             o->point(&ids[2], 0.0005f, 0.5f, 0.01f); // ahead by less than 0.001
         },
         nullptr},
        {"the selection's own element is passed over",
         [](Overlay* o) {
             o->point(&ids[0], 0.2f, 0, 0.01f);
             o->point(&ids[3], 0.5f, 0, 0.01f);
         },
         &ids[3]},
        {"another part of the selected id counts",
         [](Overlay* o) {
             wenlow_element_add_rect(o->input, &ids[0], 5, 0.15f, -0.05f, 0.1f, 0.1f);
             o->point(&ids[3], 0.5f, 0, 0.01f);
         },
         &ids[0]},
        {"the first of equal distances",
         [](Overlay* o) {
             o->point(&ids[1], 0.2f, 0.1f, 0.01f);
             o->point(&ids[2], 0.2f, -0.1f, 0.01f);
         },
         &ids[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_frame();
        select(0, 0, 0, &ids[0], 0);
        c.build(this);
        const WenlowElement* e = w_element_stick_target(wenlow_user_selections[0], right);
        EXPECT_EQ(e != nullptr ? e->id : nullptr, c.expected);
    }
}

TEST_F(Overlay, UserStickIsTheFirstTwoComponentAxis)
{
    stick(1, 0.5f, 0, 1, 2); // another user's
    stick(0, 0.5f, 0, 1, 1); // one component only
    uint32_t second = stick(0, 0.5f, 0, 2, 2);
    EXPECT_EQ(w_element_user_stick(input, 0), &input->axes[second]);
    uint32_t first = stick(0, 0.5f, 0, 1, 3);
    EXPECT_EQ(w_element_user_stick(input, 0), &input->axes[first]);
    kestrun_plugin_axis_free(first);
    EXPECT_EQ(w_element_user_stick(input, 0), &input->axes[second]);
    EXPECT_EQ(w_element_user_stick(input, 2), nullptr);
    EXPECT_EQ(w_element_user_stick(input, WENLOW_USER_MAX), nullptr);
}

TEST_F(Overlay, UserSelect)
{
    const float quad[15] = {0, 0, -1, 1, 0, -1, 1, 1, -1, 0, 1, -1, 0.5f, 0.5f, -1};
    wenlow_user_selections[1].title = "old";
    wenlow_user_selections[1].selection_time = 3.0f;
    wenlow_element_user_select(1, &ids[2], 4, WenlowElementKind::quad, quad);
    EXPECT_EQ(wenlow_user_selections[1].id, &ids[2]);
    EXPECT_EQ(wenlow_user_selections[1].part, 4u);
    EXPECT_EQ(wenlow_user_selections[1].position[0], 0.5f);
    EXPECT_EQ(wenlow_user_selections[1].title, nullptr);
    EXPECT_EQ(wenlow_user_selections[1].selection_time, 0.0f);
    // The same id keeps its tooltip and timer; a triangle's centre follows
    // its corners.
    wenlow_user_selections[1].title = "kept";
    wenlow_user_selections[1].selection_time = 2.0f;
    const float triangle[15] = {0, 0, -1, 3, 0, -1, 0, 3, -1, 1, 1, -1};
    wenlow_element_user_select(1, &ids[2], 0, WenlowElementKind::triangle, triangle);
    EXPECT_STREQ(wenlow_user_selections[1].title, "kept");
    EXPECT_EQ(wenlow_user_selections[1].selection_time, 2.0f);
    EXPECT_EQ(wenlow_user_selections[1].position[1], 1.0f);
    EXPECT_EQ(wenlow_user_selections[1].part, 0u);
    const float point[15] = {0.25f, 0.75f, -2, 0.1f};
    wenlow_element_user_select(1, &ids[3], 0, WenlowElementKind::point, point);
    EXPECT_EQ(wenlow_user_selections[1].position[1], 0.75f);
    EXPECT_EQ(wenlow_user_selections[1].position[2], -2.0f);
}

TEST_F(Overlay, IdsBeyondTheTablesAreIgnored)
{
    // Users and pointers past the 256 records are never read or written
    // (the sanitizer build reports any access beyond the tables).
    const float at[15] = {0.5f, 0.5f, -1, 0.1f};
    wenlow_element_user_select(WENLOW_USER_MAX, &ids[1], 0, WenlowElementKind::point, at);
    wenlow_element_user_select(0xFFFFFFFF, &ids[1], 0, WenlowElementKind::point, at);
    for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
        ASSERT_EQ(wenlow_user_selections[u].id, nullptr);
    input->user_count = WENLOW_USER_MAX + 100;
    uint32_t count = input->pointer_count;
    input->pointer_count = KESTRUN_POINTER_MAX + 100;
    stick(WENLOW_USER_MAX + 5, 1, 0);
    w_test_event(KestrunEntry::face_a, true, WENLOW_USER_MAX + 5);
    w_test_event(KestrunEntry::face_b, true, WENLOW_USER_MAX + 5);
    // The passes alone: the platform's own frame bookkeeping walks the
    // pointer count as it is.
    input->frame_number++;
    w_test_pass(KestrunInputMode::draw, [&](KestrunInputState*) { point(&ids[1], 0.5f, 0, 0.1f); });
    w_test_pass(KestrunInputMode::event, wenlow_element_frame_update);
    w_test_pass(KestrunInputMode::main, wenlow_element_frame_update);
    input->pointer_count = count;
    for (const WenlowRipple& r : wenlow_ripples)
        EXPECT_GT(r.age, 100.0f);
    EXPECT_EQ(wenlow_pointer_states[KESTRUN_POINTER_MAX - 1].hover_time, float(W_TEST_DT));
}

TEST_F(Overlay, TimersAndSmoothing)
{
    select(1, 0.5f, -0.25f, &ids[0]);
    wenlow_highlight_points[2].age = 0.0f;
    float highlight = wenlow_highlight_points[2].age;
    frame();
    // Timers advance once per frame, in the main pass.
    EXPECT_FLOAT_EQ(wenlow_user_selections[1].selection_time, float(W_TEST_DT));
    EXPECT_FLOAT_EQ(wenlow_pointer_states[0].hover_time, float(W_TEST_DT));
    EXPECT_FLOAT_EQ(wenlow_highlight_points[2].age, highlight + float(W_TEST_DT));
    // The smoothed position follows at 10 per second in both passes run.
    float k = 1.0f - 10.0f * float(W_TEST_DT);
    EXPECT_NEAR(wenlow_user_selections[1].smoothed[0], 0.5f * (1.0f - k * k), 1e-6f);
    EXPECT_NEAR(wenlow_user_selections[1].smoothed[1], -0.25f * (1.0f - k * k), 1e-6f);
    // A long frame lands on the position instead of overshooting it; a
    // frame time that is not a number or negative moves no timer.
    for (double dt : {0.5, double(NAN), -1.0}) {
        SCOPED_TRACE(dt);
        w_test_pass(KestrunInputMode::main, [&](KestrunInputState* in) {
            in->delta_time = dt;
            wenlow_element_frame_update(in);
        });
        EXPECT_EQ(wenlow_user_selections[1].smoothed[0], 0.5f);
        EXPECT_TRUE(std::isfinite(wenlow_user_selections[1].selection_time));
        EXPECT_TRUE(std::isfinite(wenlow_ripples[0].age));
        EXPECT_FLOAT_EQ(wenlow_user_selections[1].selection_time, float(W_TEST_DT) + 0.5f);
    }
}

} // namespace
