// The element registry: what a pointer picks among points, triangles and
// quads, popup layers per user, the frame restart, and the pointer states
// the event pass leaves. Shapes are registered at z = 0 under a stack that
// maps model x, y onto pointer space, so screen radii equal model radii.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
