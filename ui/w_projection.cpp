// The orbit camera of the 3D view. The camera is a look-at from a view point
// towards an orbit point, kept as a view matrix the application multiplies
// into its model-view. Pointer input turns into orbit (a spin with optional
// inertia), pan and zoom in the event pass: the right mouse button, the Alt
// key with any button, and two or three fingers with a pinch. Once per main
// pass wenlow_view_update animates the camera by its mode: the spin, steady
// rotate, pan and zoom at speeds a caller writes, and eased or fast moves to
// a goal view.
//
// What holds after every operation: the view matrix, target, position and
// distance are finite, the view point is at least W_VIEW_DISTANCE_MIN from
// the target, and the axes are orthonormal. Input that would break this
// (values that are not numbers, a view point on the target, an up vector
// along the view, a zoom factor of zero or below, a zero frame time, a zero
// pinch) is clamped or skipped instead. User ids beyond the per-user tables
// and pointer ids beyond the pointer array are ignored.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <cstring>

WenlowViewCamera wenlow_view_camera = {};

namespace {

constexpr float kUp[3] = {0.0f, 1.0f, 0.0f};
// A step this long takes any eased move with a positive speed to its end:
// the navigation completes a running move with it before taking over.
constexpr float kCompleteTime = 10000.0f;
// A fast move's progress per second: it lasts 0.125 s.
constexpr float kFastMoveRate = 8.0f;
// The three-finger pan takes this share of the sum of the deltas.
constexpr float kTouchPanShare = 0.333f;
// Two touches closer than this give no direction for a pinch.
constexpr float kPinchMin = 0.000001f;
// An up vector closer to the view direction than this (sine of the angle)
// gives no usable horizontal axis.
constexpr double kParallelSine = 1e-9;

struct Navigation {
    bool mouse;                     // a right-button drag navigates
    WenlowViewTouch* touches;       // WENLOW_USER_MAX records, made on first use
    WenlowViewModifiers* modifiers; // grown to the input's user count
    uint32_t modifier_count;
};
Navigation navigation = {};

WenlowViewCamera* resolve(WenlowViewCamera* camera)
{
    return camera != nullptr ? camera : &wenlow_view_camera;
}

bool finite3(const float* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double length3(const double* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void cross3(double* out, const double* a, const double* b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Row r of the view matrix (first three columns): the camera's axis r.
void axis_get(const WenlowViewCamera* c, uint32_t r, float* out)
{
    for (uint32_t k = 0; k < 3; k++)
        out[k] = c->view_matrix[4 * k + r];
}

// The axes across the view, x and y (what pans and orbit steps move along).
void axes_across(const WenlowViewCamera* c, float* x, float* y)
{
    axis_get(c, 0, x);
    axis_get(c, 1, y);
}

// The camera's axis r as a unit vector, false when the matrix does not hold
// one (before the first look-at, or written over by a caller).
bool axis_unit(const WenlowViewCamera* c, uint32_t r, double* out)
{
    float a[3];
    axis_get(c, r, a);
    if (!finite3(a))
        return false;
    for (uint32_t k = 0; k < 3; k++)
        out[k] = a[k];
    double length = length3(out);
    if (!(length > 0.5 && length < 2.0))
        return false;
    for (uint32_t k = 0; k < 3; k++)
        out[k] /= length;
    return true;
}

// The horizontal axis up x z, normalised; false when up runs along z.
bool horizontal(double* x, const double* up, const double* z)
{
    cross3(x, up, z);
    double length = length3(x);
    if (!(length > kParallelSine * length3(up)) || !std::isfinite(length))
        return false;
    for (uint32_t k = 0; k < 3; k++)
        x[k] /= length;
    return true;
}

// The look-at. The frame is z = normalize(target - position), x =
// normalize(up x z), y = z x x, and the rows of the view matrix are the
// axes with their dot products with the position as translation. Nothing
// is stored unless the whole result is finite.
void look_at(WenlowViewCamera* c, const float* target_in, const float* position_in,
             const float* up_in)
{
    float target[3];
    float position[3];
    float up_f[3];
    memcpy(target, target_in, sizeof(target));
    memcpy(position, position_in, sizeof(position));
    memcpy(up_f, up_in, sizeof(up_f));
    if (!finite3(target) || !finite3(position))
        return;

    double z[3];
    for (uint32_t k = 0; k < 3; k++)
        z[k] = double(target[k]) - double(position[k]);
    double length = length3(z);
    if (!(length >= W_VIEW_DISTANCE_MIN)) {
        // The view point on (or nearly on) the target has no direction to
        // look along: keep the one it had, at the minimum distance.
        double direction[3] = {0.0, 0.0, 1.0};
        if (length > 0.0) {
            for (uint32_t k = 0; k < 3; k++)
                direction[k] = z[k] / length;
        } else {
            double previous[3];
            if (axis_unit(c, 2, previous))
                memcpy(direction, previous, sizeof(direction));
        }
        for (uint32_t k = 0; k < 3; k++) {
            position[k] = float(double(target[k]) - direction[k] * W_VIEW_DISTANCE_MIN);
            z[k] = double(target[k]) - double(position[k]);
        }
        length = length3(z);
        // So far from the origin that the minimum rounds away.
        if (!(length >= W_VIEW_DISTANCE_MIN * 0.5))
            return;
    }
    for (uint32_t k = 0; k < 3; k++)
        z[k] /= length;

    // An up vector along the view direction gives way to the camera's own
    // up axis, and that to the world axis least along the view.
    double up[3] = {0.0, 0.0, 0.0};
    if (finite3(up_f)) {
        for (uint32_t k = 0; k < 3; k++)
            up[k] = up_f[k];
    }
    double x[3];
    if (!horizontal(x, up, z)) {
        bool found = axis_unit(c, 1, up) && horizontal(x, up, z);
        if (!found) {
            uint32_t least = 0;
            for (uint32_t k = 1; k < 3; k++)
                least = std::fabs(z[k]) < std::fabs(z[least]) ? k : least;
            up[0] = up[1] = up[2] = 0.0;
            up[least] = 1.0;
            horizontal(x, up, z);
        }
    }
    double y[3];
    cross3(y, z, x);
    double y_length = length3(y);
    for (uint32_t k = 0; k < 3; k++)
        y[k] /= y_length;

    float m[16] = {};
    const double* axes[3] = {x, y, z};
    for (uint32_t r = 0; r < 3; r++) {
        double translation = 0.0;
        for (uint32_t k = 0; k < 3; k++) {
            m[4 * k + r] = float(axes[r][k]);
            translation += axes[r][k] * double(position[k]);
        }
        m[12 + r] = float(translation);
    }
    m[15] = 1.0f;
    for (float v : m) {
        if (!std::isfinite(v))
            return;
    }
    memcpy(c->view_matrix, m, sizeof(m));
    memcpy(c->target, target, sizeof(target));
    memcpy(c->position, position, sizeof(position));
    c->distance = float(length);
}

// The distance the operations scale by: the field as the last look-at left
// it, or, when a caller wrote something unusable there (0, below 0, not a
// number), the real distance from the target to the view point.
double view_distance(const WenlowViewCamera* c)
{
    double d = c->distance;
    if (d >= W_VIEW_DISTANCE_MIN && std::isfinite(d))
        return d;
    double v[3];
    for (uint32_t k = 0; k < 3; k++)
        v[k] = double(c->position[k]) - double(c->target[k]);
    d = length3(v);
    return d >= W_VIEW_DISTANCE_MIN && std::isfinite(d) ? d : W_VIEW_DISTANCE_MIN;
}

// Multiplies the distance by 2 amount + 1. A fast pointer jump can make
// the factor 0 or negative, which would put the view point on the target or
// mirror it through: the factor is held at a small positive minimum.
void zoom(WenlowViewCamera* c, double amount)
{
    double factor = amount * 2.0 + 1.0;
    if (std::isnan(factor))
        return;
    if (factor < W_VIEW_ZOOM_FACTOR_MIN)
        factor = W_VIEW_ZOOM_FACTOR_MIN;
    wenlow_view_distance_set(c, float(factor * view_distance(c)));
}

// A pan by a pointer delta: the view follows the pointer at the orbit
// point's depth.
void pan_scaled(WenlowViewCamera* camera, float dx, float dy)
{
    WenlowViewCamera* c = resolve(camera);
    float d = float(view_distance(c));
    wenlow_view_pan(c, -(dx * d), -(dy * d));
}

// Yaw and pitch of the view point about the target, the start of a spin.
void angles_from_view(WenlowViewCamera* c)
{
    float v[3];
    for (uint32_t k = 0; k < 3; k++)
        v[k] = c->position[k] - c->target[k];
    float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Inverse square root guessed from the bit pattern, then two Newton steps.
    uint32_t bits;
    memcpy(&bits, &d, sizeof(bits));
    bits = 0x5F3759DFu - (bits >> 1);
    float e;
    memcpy(&e, &bits, sizeof(e));
    e = e * (1.5f - 0.5f * d * e * e);
    e = e * (1.5f - 0.5f * d * e * e);
    // The estimate can put the sine a hair beyond 1, where asin has no
    // value; an empty offset has no pitch.
    float sine = v[1] * e;
    sine = std::isnan(sine) ? 0.0f : (sine > 1.0f ? 1.0f : (sine < -1.0f ? -1.0f : sine));
    c->yaw = float(std::atan2(double(v[2]), double(v[0])));
    c->pitch = float(std::asin(double(sine)));
}

// Modes 0 and 5: one step of a move towards the goal view. Each step moves
// the share of the remaining way that takes the curve from e to e + s, so a
// change made by other code during the move is blended into the rest of it.
void move_step(WenlowViewCamera* c, float delta, WenlowViewCurve curve, bool finish)
{
    float p = c->progress;
    if (!(p < 1.0f) || !std::isfinite(p)) {
        // A progress that is not a number would keep the move from ever
        // ending; it counts as ended.
        if (!std::isfinite(p))
            c->progress = 1.0f;
        return;
    }
    float e;
    float s;
    switch (finish ? WenlowViewCurve(-1) : curve) {
    case WenlowViewCurve::linear:
        e = p;
        s = delta;
        break;
    case WenlowViewCurve::quadratic_in:
        e = p * p;
        s = (p + delta) * (p + delta) - e;
        break;
    case WenlowViewCurve::quadratic_out: {
        double q = double(p) + double(delta) < 1.0 ? double(p) + double(delta) : 1.0;
        e = float(1.0 - (1.0 - double(p)) * (1.0 - double(p)));
        s = float((1.0 - (1.0 - q) * (1.0 - q)) - double(e));
        break;
    }
    case WenlowViewCurve::smooth:
        e = c_smoothstep(p);
        s = c_smoothstep(p + delta) - e;
        break;
    default:
        e = 0.0f;
        s = 1.0f;
        break;
    }
    bool last = e + s >= 1.0f;
    if (last)
        s = 1.0f - e;
    float b = float(double(s) / (1.0 - double(e)));
    if (last || b > 1.0f || e > 0.99f)
        b = 1.0f;

    float target[3];
    float position[3];
    for (uint32_t k = 0; k < 3; k++) {
        // The last step lands on the goal exactly.
        target[k] = b == 1.0f ? c->goal_target[k]
                              : c->target[k] + (c->goal_target[k] - c->target[k]) * b;
        position[k] = b == 1.0f ? c->goal_position[k]
                                : c->position[k] + (c->goal_position[k] - c->position[k]) * b;
    }
    c->progress = finish ? 1.0f : p + delta;
    look_at(c, target, position, kUp);
}

// Mode 2: the spin. Without inertia the speeds last one step; at the pitch
// limit the spin stops there, or with inertia bounces back.
void spin_step(WenlowViewCamera* c, float dt)
{
    float pitch = c->pitch + dt * c->pitch_speed;
    float yaw = c->yaw + dt * c->yaw_speed;
    if (!c->inertia) {
        c->yaw_speed = 0.0f;
        c->pitch_speed = 0.0f;
    }
    if (!std::isfinite(pitch) || !std::isfinite(yaw)) {
        // Speeds a caller wrote (or a spin run to infinity) left no angle:
        // start again from where the view stands, still.
        angles_from_view(c);
        c->yaw_speed = 0.0f;
        c->pitch_speed = 0.0f;
        pitch = c->pitch;
        yaw = c->yaw;
    }
    if (pitch > W_VIEW_PITCH_LIMIT) {
        pitch = W_VIEW_PITCH_LIMIT;
        if (c->inertia)
            c->pitch_speed = -c->pitch_speed;
    } else if (pitch < -W_VIEW_PITCH_LIMIT) {
        pitch = -W_VIEW_PITCH_LIMIT;
        if (c->inertia)
            c->pitch_speed = -c->pitch_speed;
    }
    c->pitch = pitch;
    c->yaw = yaw;
    wenlow_view_angles_set(c, yaw, pitch);
}

uint32_t pointer_total(const KestrunInputState* input)
{
    return input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                      : KESTRUN_POINTER_MAX;
}

bool held(const KestrunPointer& p, uint32_t button)
{
    return p.button[button] || p.last_button[button];
}

bool went_down(const KestrunPointer& p, uint32_t button)
{
    return p.button[button] && !p.last_button[button];
}

// The one pointer that holds the button now or held it at the end of the
// last frame; NULL when none or several do.
const KestrunPointer* single_pointer(const KestrunInputState* input, uint32_t button)
{
    const KestrunPointer* found = nullptr;
    uint32_t count = 0;
    for (uint32_t i = 0; i < pointer_total(input); i++) {
        if (held(input->pointers[i], button)) {
            found = &input->pointers[i];
            count++;
        }
    }
    return count == 1 ? found : nullptr;
}

// Over no element of the last draw pass (the event pass picked them).
bool over_nothing(KestrunInputState* input, uint32_t i)
{
    wenlow_element_update_pointers(input);
    return wenlow_pointer_states == nullptr || wenlow_pointer_states[i].hover == nullptr;
}

void touch_clear(WenlowViewTouch* t)
{
    t->pointers[0] = t->pointers[1] = t->pointers[2] = KESTRUN_NONE;
    t->count = 0;
    t->pinch = W_VIEW_PINCH_NONE;
}

void modifiers_clear(WenlowViewModifiers* m)
{
    *m = {false, false, false, -1};
}

// One modifier record per user of the input, existing ones kept.
void modifiers_grow(const KestrunInputState* input)
{
    uint32_t users = input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
    if (users <= navigation.modifier_count)
        return;
    navigation.modifiers = static_cast<WenlowViewModifiers*>(c_mem_realloc(
        navigation.modifiers, uint64_t(users) * sizeof(WenlowViewModifiers), __FILE__, __LINE__));
    for (uint32_t u = navigation.modifier_count; u < users; u++)
        modifiers_clear(&navigation.modifiers[u]);
    navigation.modifier_count = users;
}

// One user's touches: lifted fingers leave, then two orbit, three pan, and
// both pinch. False when the user has no two or three fingers down.
bool touch_user(KestrunInputState* input, uint32_t user, WenlowViewTouch* t)
{
    if (t->count > 3) {
        // A fourth finger stops the navigation until all are lifted.
        for (uint32_t i = 0; i < pointer_total(input); i++) {
            const KestrunPointer& p = input->pointers[i];
            if (p.user_id == user && p.button[0])
                return false;
        }
        touch_clear(t);
        return false;
    }
    // A lifted finger's slot takes the last one, which is looked at next frame.
    for (uint32_t k = 0; k < t->count; k++) {
        uint32_t index = t->pointers[k];
        if (index < KESTRUN_POINTER_MAX && input->pointers[index].button[0])
            continue;
        t->count--;
        t->pointers[k] = t->pointers[t->count];
        t->pointers[t->count] = KESTRUN_NONE;
        t->pinch = W_VIEW_PINCH_NONE;
    }
    if (t->count != 2 && t->count != 3)
        return false;
    const KestrunPointer& a = input->pointers[t->pointers[0]];
    const KestrunPointer& b = input->pointers[t->pointers[1]];
    if (t->count == 2) {
        wenlow_view_drag_start(nullptr, input, (a.delta_x + b.delta_x) * 0.5f,
                               (a.delta_y + b.delta_y) * 0.5f);
    } else {
        const KestrunPointer& c = input->pointers[t->pointers[2]];
        pan_scaled(nullptr, (a.delta_x + b.delta_x + c.delta_x) * kTouchPanShare,
                   (a.delta_y + b.delta_y + c.delta_y) * kTouchPanShare);
    }
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    float d = std::sqrt(dx * dx + dy * dy);
    if (!(d >= kPinchMin) || !std::isfinite(d)) {
        // Two touches on one spot have no distance to scale by: the pinch
        // starts afresh once they part.
        t->pinch = W_VIEW_PINCH_NONE;
        return true;
    }
    if (t->pinch < 100.0f)
        wenlow_view_distance_set(nullptr,
                                 float(view_distance(&wenlow_view_camera) * t->pinch / d));
    t->pinch = d;
    return true;
}

} // namespace

void wenlow_view_set(WenlowViewCamera* camera, const float* target, const float* position,
                     const float* up)
{
    if (target == nullptr || position == nullptr)
        return;
    look_at(resolve(camera), target, position, up != nullptr ? up : kUp);
}

void wenlow_view_init()
{
    WenlowViewCamera& c = wenlow_view_camera;
    c = {};
    const float target[3] = {0.0f, 0.0f, 0.0f};
    const float position[3] = {0.0f, 0.0f, -1.0f};
    look_at(&c, target, position, kUp);
    c.mode = WenlowViewMode::idle;
    c.move_speed = 1.0f;
    c.curve = WenlowViewCurve::smooth;
}

void wenlow_view_pan(WenlowViewCamera* camera, float a, float b)
{
    WenlowViewCamera* c = resolve(camera);
    float x[3];
    float y[3];
    axes_across(c, x, y);
    float target[3];
    float position[3];
    for (uint32_t k = 0; k < 3; k++) {
        float offset = a * x[k] + b * y[k];
        target[k] = c->target[k] - offset;
        position[k] = c->position[k] - offset;
    }
    look_at(c, target, position, y);
}

void wenlow_view_distance_set(WenlowViewCamera* camera, float distance)
{
    WenlowViewCamera* c = resolve(camera);
    if (std::isnan(distance))
        return;
    double d = distance < W_VIEW_DISTANCE_MIN
                   ? W_VIEW_DISTANCE_MIN
                   : (distance > W_VIEW_DISTANCE_MAX ? W_VIEW_DISTANCE_MAX : distance);
    double offset[3];
    for (uint32_t k = 0; k < 3; k++)
        offset[k] = double(c->position[k]) - double(c->target[k]);
    double length = length3(offset);
    if (!(length > 0.0) || !std::isfinite(length)) {
        // No line to move along: the view point goes back along the view.
        double z[3] = {0.0, 0.0, 1.0};
        axis_unit(c, 2, z);
        for (uint32_t k = 0; k < 3; k++)
            offset[k] = -z[k];
        length = 1.0;
    }
    float position[3];
    for (uint32_t k = 0; k < 3; k++)
        position[k] = float(double(c->target[k]) + offset[k] / length * d);
    float y[3];
    axis_get(c, 1, y);
    look_at(c, c->target, position, y);
}

void wenlow_view_angles_set(WenlowViewCamera* camera, float yaw, float pitch)
{
    WenlowViewCamera* c = resolve(camera);
    double cp = float(std::cos(double(pitch)));
    double d = view_distance(c);
    float position[3] = {
        float(double(c->target[0]) + std::cos(double(yaw)) * cp * d),
        float(double(c->target[1]) + std::sin(double(pitch)) * d),
        float(double(c->target[2]) + std::sin(double(yaw)) * cp * d),
    };
    look_at(c, c->target, position, kUp);
}

void wenlow_view_rotate(WenlowViewCamera* camera, float a, float b)
{
    WenlowViewCamera* c = resolve(camera);
    float x[3];
    float y[3];
    axes_across(c, x, y);
    // Five times the offset, brought back to the distance: the view point
    // moves on its sphere about the target.
    float v[3];
    double vd[3];
    for (uint32_t k = 0; k < 3; k++) {
        double offset = double(a) * x[k] + double(b) * y[k];
        v[k] = float(double(c->position[k]) - (double(c->target[k]) + 5.0 * offset));
        vd[k] = v[k];
    }
    float f = float(length3(vd) / view_distance(c));
    // An offset that lands on the target has no direction to keep.
    if (!(f > 0.0f) || !std::isfinite(f))
        return;
    float position[3];
    for (uint32_t k = 0; k < 3; k++)
        position[k] = c->target[k] + v[k] / f;
    look_at(c, c->target, position, y);
}

void wenlow_view_update(WenlowViewCamera* camera, float delta_time)
{
    WenlowViewCamera* c = resolve(camera);
    if (!(delta_time >= 0.0f) || !std::isfinite(delta_time))
        return;
    switch (c->mode) {
    case WenlowViewMode::move: {
        // A speed of 0 or below would never end the move (and no
        // completion could end it): such a move ends at once on the goal.
        float delta = delta_time * c->move_speed;
        bool finish = !(c->move_speed > 0.0f) || !std::isfinite(delta);
        move_step(c, delta, c->curve, finish);
        break;
    }
    case WenlowViewMode::rotate:
        wenlow_view_rotate(c, delta_time * c->speed_x, delta_time * c->speed_y);
        break;
    case WenlowViewMode::spin:
        spin_step(c, delta_time);
        break;
    case WenlowViewMode::pan:
        wenlow_view_pan(c, delta_time * c->speed_x, delta_time * c->speed_y);
        break;
    case WenlowViewMode::zoom:
        zoom(c, double(delta_time * c->speed_x));
        break;
    case WenlowViewMode::fast_move:
        move_step(c, delta_time * kFastMoveRate, WenlowViewCurve::linear, false);
        break;
    default:
        break;
    }
}

void wenlow_view_drag_start(WenlowViewCamera* camera, KestrunInputState* input, float dx,
                            float dy)
{
    WenlowViewCamera* c = resolve(camera);
    if (c->mode == WenlowViewMode::move)
        wenlow_view_update(c, kCompleteTime);
    if (c->mode != WenlowViewMode::spin) {
        angles_from_view(c);
        c->yaw_speed = 0.0f;
        c->pitch_speed = 0.0f;
        c->mode = WenlowViewMode::spin;
    }
    // The turn happens in the next update, at the speed that covers the
    // movement in one frame. Without a frame time (or with a movement that
    // is not a number) there is no speed to set.
    if (input == nullptr)
        return;
    double dt = input->delta_time;
    if (!(dt > 0.0) || !std::isfinite(dt))
        return;
    float yaw_speed = float(double(dx) / dt);
    float pitch_speed = float(double(dy) / dt);
    if (!std::isfinite(yaw_speed) || !std::isfinite(pitch_speed))
        return;
    c->yaw_speed = yaw_speed;
    c->pitch_speed = pitch_speed;
}

void wenlow_view_pointer_rotate(WenlowViewCamera* camera, KestrunInputState* input)
{
    const KestrunPointer* p = single_pointer(input, 1);
    if (p != nullptr)
        wenlow_view_drag_start(camera, input, p->delta_x, p->delta_y);
}

void wenlow_view_pointer_pan(WenlowViewCamera* camera, KestrunInputState* input)
{
    const KestrunPointer* p = single_pointer(input, 2);
    if (p == nullptr)
        return;
    WenlowViewCamera* c = resolve(camera);
    if (c->mode == WenlowViewMode::move)
        wenlow_view_update(c, kCompleteTime);
    c->mode = WenlowViewMode::pan;
    pan_scaled(c, p->delta_x, p->delta_y);
    // A pan by hand stays where the hand left it.
    c->speed_x = 0.0f;
    c->speed_y = 0.0f;
}

void wenlow_view_pointer_zoom(WenlowViewCamera* camera, KestrunInputState* input)
{
    const KestrunPointer* p = single_pointer(input, 0);
    if (p != nullptr)
        zoom(resolve(camera), double(p->delta_x) + double(p->delta_y));
}

bool wenlow_view_modifier_navigate(KestrunInputState* input)
{
    if (input->mode != KestrunInputMode::event)
        return false;
    modifiers_grow(input);
    const uint32_t alt = kestrun_button_code(KestrunEntry::alt);
    const uint32_t control = kestrun_button_code(KestrunEntry::control);
    const uint32_t shift = kestrun_button_code(KestrunEntry::shift);
    uint32_t events = input->button_event_count < KESTRUN_EVENT_MAX ? input->button_event_count
                                                                    : KESTRUN_EVENT_MAX;
    for (uint32_t i = 0; i < events; i++) {
        const KestrunButtonEvent& e = input->button_events[i];
        if (e.user_id >= navigation.modifier_count)
            continue;
        WenlowViewModifiers& m = navigation.modifiers[e.user_id];
        if (e.button == alt)
            m.alt = e.state;
        else if (e.button == control)
            m.control = e.state;
        else if (e.button == shift)
            m.shift = e.state;
    }
    bool used = false;
    for (uint32_t i = 0; i < pointer_total(input); i++) {
        const KestrunPointer& p = input->pointers[i];
        if (p.user_id >= navigation.modifier_count)
            continue;
        WenlowViewModifiers& m = navigation.modifiers[p.user_id];
        if (!m.alt) {
            m.pointer = -1;
            continue;
        }
        // With Alt held, a press over empty space takes the view; a press
        // over a widget does not, but the input is still the view's.
        if (over_nothing(input, i) && (went_down(p, 0) || went_down(p, 1) || went_down(p, 2)))
            m.pointer = int32_t(i);
        if (m.pointer == int32_t(i)) {
            if (p.button[0]) {
                if (m.control)
                    pan_scaled(nullptr, p.delta_x, p.delta_y);
                else if (m.shift)
                    zoom(&wenlow_view_camera, double(p.delta_x) + double(p.delta_y));
                else
                    wenlow_view_drag_start(nullptr, input, p.delta_x, p.delta_y);
            } else if (p.button[2]) {
                pan_scaled(nullptr, p.delta_x, p.delta_y);
            } else if (p.button[1]) {
                zoom(&wenlow_view_camera, double(p.delta_x) + double(p.delta_y));
            }
        }
        used = true;
    }
    return used;
}

bool wenlow_view_mouse_navigate(KestrunInputState* input)
{
    if (input->mode != KestrunInputMode::event)
        return false;
    const KestrunPointer* p = single_pointer(input, 1);
    if (p == nullptr || !p->button[1]) {
        navigation.mouse = false;
        return false;
    }
    // A right press navigates only when no other button of the pointer is
    // down with it.
    if (!p->last_button[1]) {
        uint32_t buttons = p->button_count < KESTRUN_POINTER_BUTTONS ? p->button_count
                                                                     : KESTRUN_POINTER_BUTTONS;
        navigation.mouse = true;
        for (uint32_t j = 0; j < buttons; j++)
            navigation.mouse = navigation.mouse && p->button[j] == (j == 1);
    }
    if (!navigation.mouse)
        return false;
    if (held(*p, 0) || held(*p, 2)) {
        wenlow_view_pointer_zoom(nullptr, input);
        wenlow_view_pointer_pan(nullptr, input);
    } else {
        wenlow_view_pointer_rotate(nullptr, input);
    }
    return true;
}

bool wenlow_view_touch_navigate(KestrunInputState* input)
{
    if (input->mode != KestrunInputMode::event)
        return false;
    if (navigation.touches == nullptr) {
        navigation.touches = static_cast<WenlowViewTouch*>(
            c_mem_malloc(uint64_t(WENLOW_USER_MAX) * sizeof(WenlowViewTouch), __FILE__, __LINE__));
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            touch_clear(&navigation.touches[u]);
    }
    for (uint32_t i = 0; i < pointer_total(input); i++) {
        const KestrunPointer& p = input->pointers[i];
        if (!went_down(p, 0) || p.user_id >= WENLOW_USER_MAX || !over_nothing(input, i))
            continue;
        WenlowViewTouch& t = navigation.touches[p.user_id];
        if (t.count < 3)
            t.pointers[t.count] = i;
        t.count++;
        t.pinch = W_VIEW_PINCH_NONE;
    }
    for (uint32_t u = 0; u < WENLOW_USER_MAX; u++) {
        if (touch_user(input, u, &navigation.touches[u]))
            return true;
    }
    return false;
}

const WenlowViewTouch* w_view_touch(uint32_t user)
{
    return navigation.touches != nullptr && user < WENLOW_USER_MAX ? &navigation.touches[user]
                                                                    : nullptr;
}

const WenlowViewModifiers* w_view_modifiers(uint32_t user)
{
    return user < navigation.modifier_count ? &navigation.modifiers[user] : nullptr;
}

bool w_view_mouse_navigating()
{
    return navigation.mouse;
}

void w_view_navigation_reset()
{
    navigation.mouse = false;
    for (uint32_t u = 0; navigation.touches != nullptr && u < WENLOW_USER_MAX; u++)
        touch_clear(&navigation.touches[u]);
    for (uint32_t u = 0; u < navigation.modifier_count; u++)
        modifiers_clear(&navigation.modifiers[u]);
}
