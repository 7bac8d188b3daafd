// Widgets made of text: a text button, a row of text buttons that share one
// id and tell their entries apart by the element part, and six edit fields
// (a 64-byte text, the same text masked by stars, a double, a float, a
// signed and an unsigned 32-bit integer) that share one editing machinery.
//
// Buttons keep no state: hover comes from the element registry, and they
// act when button 0 goes up over them (wherever it went down) or when a
// gamepad user who selected them presses Face A. Edit fields keep one slot
// per user in wenlow_edit_slots: a press on a field starts an edit of a
// working copy, the pointer that pressed drags the selection, the user's
// keys edit the copy and Return commits it (the text fields through their
// commit function, the numeric fields by parsing it into the value). An
// edit has no time-out; a press on another field takes the slot over
// without committing.
//
// What holds: every offset a slot keeps lies inside its text and on a
// character boundary, and the keys move, delete and scroll whole UTF-8
// characters; a text never grows past its capacity (63 bytes for the text
// fields, 255 for the numbers); a typed number that its field's type cannot
// hold is refused and leaves the value as it was; events of other users
// and slots beyond the table are ignored.
#include "ui/w_internal.h"

#include "base/c_base.h"

#include <cmath>
#include <cstdio>
#include <cstring>

WenlowEditSlot* wenlow_edit_slots = nullptr;

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr float kNoWidthLimit = 10000000.0f;
constexpr float kFieldSpacing = 0.2f; // letter spacing of every edit field
constexpr uint32_t kNumberSize = 256; // a numeric field's working copy, terminator included
// Typed characters the text fields take: the UTF-16 units from the space to
// the end of Latin-1. Anything else, a lone surrogate half among them (it
// has no UTF-8 form of its own), is ignored.
constexpr uint32_t kTypedFirst = 32;
constexpr uint32_t kTypedLast = 255;
// A UTF-8 sequence carries at most five continuation bytes.
constexpr uint32_t kContinuationMax = 5;

struct Colour {
    float r, g, b, a;
};

uint32_t user_limit(const KestrunInputState* input)
{
    return input->user_count < WENLOW_USER_MAX ? input->user_count : WENLOW_USER_MAX;
}

uint32_t pointer_limit(const KestrunInputState* input)
{
    return input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                      : KESTRUN_POINTER_MAX;
}

bool is_continuation(char c)
{
    return (uint8_t(c) & 0xC0) == 0x80;
}

uint32_t min_of(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// The width of the first bytes of a line in the default font.
float text_width(const char* text, float size, float spacing, uint32_t bytes)
{
    uint32_t position = bytes;
    return wenlow_text_line_length(nullptr, size, spacing, 0.0f, text, &position, kNoWidthLimit);
}

// ---- Buttons

// The part of the first pointer whose button 0 went up in this frame over
// the id, -1 for none; parts from limit on are passed over.
int64_t pointer_release(const KestrunInputState* input, const void* id, uint32_t limit)
{
    if (wenlow_pointer_states == nullptr)
        return -1;
    for (uint32_t i = 0; i < pointer_limit(input); i++) {
        const KestrunPointer& p = input->pointers[i];
        const WenlowPointerState& s = wenlow_pointer_states[i];
        if (!p.button[0] && p.last_button[0] && s.hover == id && s.part < limit)
            return s.part;
    }
    return -1;
}

// The selected part of the first user whose selection is the id and who
// pressed Face A in this frame, -1 for none; parts from limit on are passed
// over.
int64_t gamepad_activation(const KestrunInputState* input, const void* id, uint32_t limit)
{
    if (wenlow_user_selections == nullptr)
        return -1;
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    for (uint32_t u = 0; u < user_limit(input); u++) {
        const WenlowUserSelection& s = wenlow_user_selections[u];
        if (s.id == id && s.part < limit && kestrun_button_get(u, face_a))
            return s.part;
    }
    return -1;
}

// Entry part of the widget is drawn active while a pointer hovers it, or a
// gamepad user who selected it presses Face A in this frame.
bool entry_active(const KestrunInputState* input, const void* id, uint32_t part)
{
    if (wenlow_pointer_states != nullptr) {
        for (uint32_t i = 0; i < pointer_limit(input); i++) {
            const WenlowPointerState& s = wenlow_pointer_states[i];
            if (s.hover == id && s.part == part)
                return true;
        }
    }
    if (wenlow_user_selections == nullptr)
        return false;
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    for (uint32_t u = 0; u < user_limit(input); u++) {
        const WenlowUserSelection& s = wenlow_user_selections[u];
        if (s.id == id && s.part == part && kestrun_button_get(u, face_a))
            return true;
    }
    return false;
}

// The hit quad of a text: from one size below the baseline to two above.
void text_quad_add(KestrunInputState* input, const void* id, uint32_t part, float x, float y,
                   float width, float size)
{
    const float a[3] = {x, y - size, 0.0f};
    const float b[3] = {x + width, y - size, 0.0f};
    const float c[3] = {x + width, y + 2.0f * size, 0.0f};
    const float d[3] = {x, y + 2.0f * size, 0.0f};
    wenlow_element_add_quad(input, id, part, a, b, c, d);
}

const char* list_entry(const char* const* texts, uint32_t k)
{
    return texts[k] != nullptr ? texts[k] : "";
}

// ---- Edit fields

bool is_number(WTextEditKind kind)
{
    return kind != WTextEditKind::line && kind != WTextEditKind::masked;
}

bool takes_point(WTextEditKind kind)
{
    return kind == WTextEditKind::real || kind == WTextEditKind::single;
}

bool takes_sign(WTextEditKind kind)
{
    return is_number(kind) && kind != WTextEditKind::natural;
}

// The first at most max bytes of the text, cut before a character that
// would not fit whole, and a terminator.
void prefix_copy(char* target, const char* text, uint32_t max)
{
    uint32_t n = 0;
    while (n < max && text[n] != 0)
        n++;
    for (uint32_t k = 0; k < kContinuationMax && n > 0 && is_continuation(text[n]); k++)
        n--;
    memcpy(target, text, n);
    target[n] = 0;
}

// The character boundary at or before the offset: the last offset that the
// forward walk from the start reaches (so a stray continuation byte counts
// as a character of its own, as the text drawing reads it); the text's end
// for an offset beyond it.
uint32_t boundary(const char* text, uint32_t offset)
{
    uint32_t at = 0;
    while (at < offset) {
        uint32_t next = w_text_next(text, at);
        if (next > offset || next == at)
            break;
        at = next;
    }
    return at;
}

// Keeps the slot's offsets inside the text and on character boundaries: a
// text that shrank under the scroll offset would otherwise be read past its
// terminator.
void settle(WenlowEditSlot& s, const char* text)
{
    s.scroll = boundary(text, s.scroll);
    s.cursor = boundary(text, s.cursor);
    s.selection_end = boundary(text, s.selection_end);
}

void order(WenlowEditSlot& s)
{
    if (s.cursor > s.selection_end) {
        uint32_t t = s.cursor;
        s.cursor = s.selection_end;
        s.selection_end = t;
    }
}

// Bytes [start, end) of the text to the clipboard.
void clipboard_put(const char* text, uint32_t start, uint32_t end)
{
    CScratch<char> piece(uint64_t(end - start) + 1);
    memcpy(piece.get(), text + start, end - start);
    piece[end - start] = 0;
    kestrun_clipboard_set(piece.get());
}

// Replaces the selection with the bytes; the cursor follows them. Nothing
// changes when the text would outgrow its capacity.
void insert(WenlowEditSlot& s, char* text, uint32_t capacity, const char* bytes)
{
    uint32_t start = min_of(s.cursor, s.selection_end);
    if (wenlow_text_replace(text, capacity, s.cursor, s.selection_end, bytes))
        s.cursor = s.selection_end = start + uint32_t(strlen(bytes));
}

void paste(WenlowEditSlot& s, char* text, uint32_t capacity, WTextEditKind kind)
{
    order(s);
    char* clip = kestrun_clipboard_get();
    if (clip == nullptr)
        return;
    if (wenlow_text_replace(text, capacity, s.cursor, s.selection_end, clip)) {
        s.cursor = s.selection_end = s.cursor + uint32_t(strlen(clip));
        if (is_number(kind))
            w_text_number_filter(kind, text, &s.cursor, &s.selection_end);
    }
    c_mem_free(clip, __FILE__, __LINE__);
}

// A character typed into a numeric field: digits go in like text, a minus
// sign goes to the front, a plus removes it, and a comma or point moves the
// one decimal point to the cursor.
void number_type(WenlowEditSlot& s, char* text, uint32_t capacity, WTextEditKind kind,
                 uint32_t character)
{
    if (character >= '0' && character <= '9') {
        const char digit[2] = {char(character), 0};
        insert(s, text, capacity, digit);
        return;
    }
    if (character == '-' && takes_sign(kind)) {
        if (text[0] != '-' && wenlow_text_replace(text, capacity, 0, 0, "-")) {
            s.cursor++;
            s.selection_end++;
        }
        return;
    }
    if (character == '+' && takes_sign(kind)) {
        if (text[0] == '-') {
            wenlow_text_replace(text, capacity, 0, 1, nullptr);
            s.cursor -= s.cursor > 0 ? 1 : 0;
            s.selection_end -= s.selection_end > 0 ? 1 : 0;
        }
        return;
    }
    if ((character == ',' || character == '.') && takes_point(kind)) {
        const char* point = strchr(text, '.');
        if (point != nullptr) {
            // Offsets right of the old point move left with the bytes after
            // it; an offset just before it stays where it is.
            uint32_t at = uint32_t(point - text);
            wenlow_text_replace(text, capacity, at, at + 1, nullptr);
            s.cursor -= s.cursor > at ? 1 : 0;
            s.selection_end -= s.selection_end > at ? 1 : 0;
        }
        insert(s, text, capacity, ".");
    }
}

void text_type(WenlowEditSlot& s, char* text, uint32_t capacity, uint32_t character)
{
    if (character < kTypedFirst || character > kTypedLast)
        return;
    char bytes[8] = {};
    c_text_utf8_encode(character, bytes);
    insert(s, text, capacity, bytes);
}

// The digits of a number (the fraction after the first point when the type
// has one) in the type T; false when the result is not finite.
template <typename T>
bool real_parse(const char* text, T* out)
{
    T v = 0;
    T f = T(0.1);
    bool point = false;
    for (const char* p = text; *p != 0; p++) {
        if (*p == '.' && !point) {
            point = true;
        } else if (*p >= '0' && *p <= '9') {
            T digit = T(*p - '0');
            if (point) {
                v += digit * f;
                f /= T(10);
            } else {
                v = v * T(10) + digit;
            }
        }
    }
    if (text[0] == '-')
        v = -v;
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Every digit of the text in order, in 64 bits; false as soon as the
// magnitude passes the limit.
bool digits_parse(const char* text, uint64_t limit, uint64_t* out)
{
    uint64_t v = 0;
    for (const char* p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9')
            continue;
        v = v * 10 + uint64_t(*p - '0');
        if (v > limit)
            return false;
    }
    *out = v;
    return true;
}

// One edit field's call: what it edits, where, in which colours.
struct Field {
    WTextEditKind kind;
    const void* id;
    char* text;          // the text fields' 64-byte buffer
    void* value;         // the numeric fields' value
    void* commit_target; // handed to the commit function
    float x, y, length, size;
    Colour colour;
    Colour active;
};

// The text a field draws and hit-tests: its own text, or for the masked
// field one star per byte of it (in a buffer of its own).
struct Display {
    char* stars = nullptr;
    const char* text;
    Display(WTextEditKind kind, const char* t) : text(t)
    {
        if (kind != WTextEditKind::masked)
            return;
        uint64_t n = strlen(t);
        stars = static_cast<char*>(c_mem_malloc(n + 1, __FILE__, __LINE__));
        memset(stars, '*', n);
        stars[n] = 0;
        text = stars;
    }
    ~Display() { c_mem_free(stars, __FILE__, __LINE__); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
};

// The first user's slot (users 0 to user_count - 1) that edits the id.
int64_t editing_user(const KestrunInputState* input, const void* id)
{
    for (uint32_t u = 0; u < user_limit(input); u++) {
        if (wenlow_edit_slots[u].id == id)
            return u;
    }
    return -1;
}

// What the slot's keys edit: the working copy when the slot commits through
// a function (always for numbers), else the field's own buffer; NULL when
// there is nothing to edit.
char* edit_text(const Field& f, const WenlowEditSlot& s)
{
    if (is_number(f.kind))
        return s.copy;
    return s.commit != nullptr && s.copy != nullptr ? s.copy : f.text;
}

uint32_t edit_capacity(const WenlowEditSlot& s, const char* text)
{
    if (text == s.copy)
        return s.copy_size - 1;
    return WENLOW_EDIT_TEXT_SIZE - 1;
}

void field_draw_edit(KestrunInputState* input, const Field& f, WenlowEditSlot& s, const char* t)
{
    settle(s, t);
    Display d(f.kind, t);
    uint32_t visible = kNoLimit;
    wenlow_text_line_length(nullptr, f.size, kFieldSpacing, 0.0f, d.text + s.scroll, &visible,
                            f.length - f.size);
    const Colour& c = f.active;
    wenlow_text_line_draw(nullptr, f.x, f.y, f.size, kFieldSpacing, 0.0f, d.text + s.scroll, c.r,
                          c.g, c.b, c.a, visible);
    wenlow_text_edit_cursor_draw(input, f.x, f.y, f.size, kFieldSpacing, f.length, d.text,
                                 &s.scroll, s.cursor, s.selection_end, visible);
}

// What a field shows while nobody edits it (numbers in a 256-byte buffer).
const char* idle_text(const Field& f, char* number)
{
    if (!is_number(f.kind))
        return f.text;
    w_text_number_format(number, f.kind, f.value);
    return number;
}

void field_draw_idle(KestrunInputState* input, const Field& f)
{
    char number[kNumberSize];
    Display d(f.kind, idle_text(f, number));
    uint32_t fit = kNoLimit;
    wenlow_text_line_length(nullptr, f.size, kFieldSpacing, 0.0f, d.text, &fit,
                            f.length - f.size);
    bool hovered = false;
    for (uint32_t i = 0; i < pointer_limit(input) && wenlow_pointer_states != nullptr; i++)
        hovered = hovered || wenlow_pointer_states[i].hover == f.id;
    const Colour& c = hovered ? f.active : f.colour;
    wenlow_text_line_draw(nullptr, f.x, f.y, f.size, kFieldSpacing, 0.0f, d.text, c.r, c.g, c.b,
                          c.a, fit);
}

// The pointer places the cursor (on a press) and the selection end (while
// it holds button 0), through the field's plane as it was drawn.
void field_drag(const KestrunInputState* input, const Field& f, WenlowEditSlot& s, const char* t,
                uint32_t pointer)
{
    const WenlowSurfaceSnapshot* snapshot = wenlow_element_surface_find(f.id);
    if (snapshot == nullptr)
        return;
    const KestrunPointer& p = input->pointers[pointer];
    const float plane[3] = {0.0f, 0.0f, 0.0f};
    float q[3];
    // The snapshot's model-view-projection is valid: the plane query only
    // reads it.
    DravelMatrixStack stack = snapshot->stack;
    if (!d_matrix_pointer_plane(&stack, q, plane, p.x, p.y))
        return;
    settle(s, t);
    Display d(f.kind, t);
    wenlow_text_edit_cursor_from_pointer(f.size, kFieldSpacing, f.length, d.text, &s.scroll,
                                         &s.cursor, &s.selection_end, p.button[0],
                                         p.last_button[0], q[0] - f.x);
    // The masked field's stars are one per byte, so the offsets may now lie
    // inside a character of the text: the keys and the draw settle them
    // before they read them.
}

// Return: the text fields hand the working copy to the commit function, the
// numeric fields parse it into the value. Either way the edit ends; false
// when the typed number did not fit the value's type.
bool field_commit(const Field& f, uint32_t user, char* t)
{
    WenlowEditSlot& s = wenlow_edit_slots[user];
    bool stored = true;
    if (is_number(f.kind))
        stored = w_text_number_parse(f.kind, t, f.value);
    else if (s.commit != nullptr && t == s.copy)
        s.commit(static_cast<char*>(f.commit_target), t);
    wenlow_text_edit_end(user);
    return stored;
}

uint32_t field_state(const KestrunInputState* input, const Field& f)
{
    return editing_user(input, f.id) >= 0 ? WENLOW_EDIT_EDITING : WENLOW_EDIT_IDLE;
}

uint32_t field_event(KestrunInputState* input, const Field& f)
{
    wenlow_element_update_pointers(input);
    const uint32_t pointers = pointer_limit(input);
    // Presses start (or keep) the edit of the pointer's user.
    for (uint32_t p = 0; p < pointers && wenlow_pointer_states != nullptr; p++) {
        const KestrunPointer& pointer = input->pointers[p];
        if (!pointer.button[0] || pointer.last_button[0] ||
            wenlow_pointer_states[p].hover != f.id)
            continue;
        if (is_number(f.kind)) {
            char number[kNumberSize];
            w_text_number_format(number, f.kind, f.value);
            wenlow_text_edit_begin(pointer.user_id, f.id, number, kNumberSize, nullptr, true, p);
        } else {
            wenlow_text_edit_begin(pointer.user_id, f.id, f.text, WENLOW_EDIT_TEXT_SIZE,
                                   wenlow_text_copy_64, true, p);
        }
    }
    // Drags: the pointer that started a text edit, every pointer of the
    // user for a number.
    for (uint32_t u = 0; u < user_limit(input); u++) {
        WenlowEditSlot& s = wenlow_edit_slots[u];
        char* t = s.id == f.id ? edit_text(f, s) : nullptr;
        if (t == nullptr)
            continue;
        if (is_number(f.kind)) {
            for (uint32_t p = 0; p < pointers; p++) {
                if (input->pointers[p].user_id == u)
                    field_drag(input, f, s, t, p);
            }
        } else if (s.owner < pointers) {
            field_drag(input, f, s, t, s.owner);
            const KestrunPointer& owner = input->pointers[s.owner];
            if (!owner.button[0] && !owner.last_button[0])
                s.owner = KESTRUN_NONE;
        }
    }
    // Keys: the frame's presses of each editing user, in order.
    for (uint32_t u = 0; u < user_limit(input); u++) {
        WenlowEditSlot& s = wenlow_edit_slots[u];
        char* t = s.id == f.id ? edit_text(f, s) : nullptr;
        if (t == nullptr)
            continue;
        for (uint32_t i = 0; i < input->button_event_count && i < KESTRUN_EVENT_MAX; i++) {
            const KestrunButtonEvent& e = input->button_events[i];
            if (!e.state || e.user_id != u)
                continue;
            if (w_text_edit_key(&s, t, edit_capacity(s, t), f.kind, e)) {
                // The frame's later events are not applied.
                if (field_commit(f, u, t))
                    return WENLOW_EDIT_COMMITTED;
                return field_state(input, f);
            }
        }
    }
    return field_state(input, f);
}

uint32_t field_run(KestrunInputState* input, const Field& f)
{
    wenlow_text_edit_init();
    if (f.id == nullptr || (is_number(f.kind) ? f.value == nullptr : f.text == nullptr))
        return WENLOW_EDIT_IDLE;
    if (input->mode == KestrunInputMode::event)
        return field_event(input, f);
    if (input->mode == KestrunInputMode::draw) {
        wenlow_element_add_rect(input, f.id, 0, f.x, f.y - f.size, f.length, 3.0f * f.size);
        wenlow_element_add_surface(input, f.id);
        int64_t user = editing_user(input, f.id);
        char* t = user >= 0 ? edit_text(f, wenlow_edit_slots[user]) : nullptr;
        if (t != nullptr)
            field_draw_edit(input, f, wenlow_edit_slots[user], t);
        else
            field_draw_idle(input, f);
    }
    return field_state(input, f);
}

Field text_field(WTextEditKind kind, const void* id, char* text, float x, float y, float length,
                 float size, void* commit_target, Colour colour, Colour active)
{
    return {kind, id, text, nullptr, commit_target, x, y, length, size, colour, active};
}

Field number_field(WTextEditKind kind, const void* id, void* value, float x, float y,
                   float length, float size, Colour colour, Colour active)
{
    return {kind, id, nullptr, value, nullptr, x, y, length, size, colour, active};
}

} // namespace

// ---------------------------------------------------------------------------
// Buttons

void w_text_button_list_layout(WTextListLayout* out, const char* const* texts, uint32_t count,
                               float x, float width, float size, float spacing)
{
    out->count = count < W_TEXT_LIST_MAX ? count : W_TEXT_LIST_MAX;
    out->abbreviated = false;
    out->total = 0.0f;
    out->gap = 0.0f;
    const uint32_t n = out->count;
    for (uint32_t k = 0; k < n; k++) {
        out->bytes[k] = kNoLimit;
        out->widths[k] = text_width(list_entry(texts, k), size, spacing, kNoLimit);
        out->total += out->widths[k];
    }
    // Too wide with the least gap between entries: every entry shows only
    // its first character.
    if (n > 0 && out->total + float(n - 1) * 4.0f * size > width) {
        out->abbreviated = true;
        out->total = 0.0f;
        for (uint32_t k = 0; k < n; k++) {
            const char* text = list_entry(texts, k);
            out->bytes[k] = w_text_next(text, 0);
            out->widths[k] = text_width(text, size, spacing, out->bytes[k]);
            out->total += out->widths[k];
        }
    }
    // The first entry starts at x and the last ends at x + width; a single
    // entry simply starts at x.
    if (n > 1)
        out->gap = (width - out->total) / float(n - 1);
    float pen = x;
    for (uint32_t k = 0; k < n; k++) {
        out->pens[k] = pen;
        pen += out->widths[k] + out->gap;
    }
}

bool wenlow_text_button(KestrunInputState* input, const void* id, float x, float y,
                        float alignment, float size, float spacing, const char* text, float r,
                        float g, float b, float a, float active_r, float active_g,
                        float active_b, float active_a)
{
    if (text == nullptr)
        text = "";
    if (input->mode == KestrunInputMode::draw) {
        if (alignment > 0.001f)
            x -= alignment * text_width(text, size, spacing, kNoLimit);
        bool active = entry_active(input, id, 0);
        float w = active ? wenlow_text_line_draw(nullptr, x, y, size, spacing, 0.0f, text,
                                                 active_r, active_g, active_b, active_a, kNoLimit)
                         : wenlow_text_line_draw(nullptr, x, y, size, spacing, 0.0f, text, r, g,
                                                 b, a, kNoLimit);
        text_quad_add(input, id, 0, x, y, w, size);
        return false;
    }
    if (input->mode != KestrunInputMode::event)
        return false;
    wenlow_element_update_pointers(input);
    return pointer_release(input, id, kNoLimit) >= 0 ||
           gamepad_activation(input, id, kNoLimit) >= 0;
}

int32_t wenlow_text_button_list(KestrunInputState* input, const void* id, float x, float y,
                                float width, float size, float spacing,
                                float separator_half_height, const char** texts, uint32_t count,
                                float r, float g, float b, float a, float active_r,
                                float active_g, float active_b, float active_a)
{
    if (texts == nullptr)
        count = 0;
    const uint32_t n = count < W_TEXT_LIST_MAX ? count : W_TEXT_LIST_MAX;
    if (input->mode == KestrunInputMode::event) {
        wenlow_element_update_pointers(input);
        int64_t part = pointer_release(input, id, n);
        if (part < 0)
            part = gamepad_activation(input, id, n);
        return int32_t(part);
    }
    if (input->mode != KestrunInputMode::draw)
        return -1;
    if (count > W_TEXT_LIST_MAX)
        printf("Wenlow ERROR: wenlow_text_button_list called with more then 64 strings of text "
               "(%u)\n",
               count);
    if (n == 0)
        return -1;
    WTextListLayout layout;
    w_text_button_list_layout(&layout, texts, n, x, width, size, spacing);
    for (uint32_t k = 0; k < n; k++) {
        const char* text = list_entry(texts, k);
        float pen = layout.pens[k];
        if (entry_active(input, id, k))
            wenlow_text_line_draw(nullptr, pen, y, size, spacing, 0.0f, text, active_r, active_g,
                                  active_b, active_a, layout.bytes[k]);
        else
            wenlow_text_line_draw(nullptr, pen, y, size, spacing, 0.0f, text, r, g, b, a,
                                  layout.bytes[k]);
        text_quad_add(input, id, k, pen, y, layout.widths[k], size);
    }
    // A separator stands in the middle of each gap.
    const float middle = y + 0.75f * size;
    for (uint32_t k = 0; k + 1 < n; k++) {
        float s = layout.pens[k] + layout.widths[k] + 0.5f * layout.gap;
        d_primitive_line(s, middle - separator_half_height, s, middle + separator_half_height,
                         active_r, active_g, active_b, active_a);
    }
    d_primitive_line_flush();
    return -1;
}

// ---------------------------------------------------------------------------
// Editing slots

void wenlow_text_edit_init()
{
    if (wenlow_edit_slots != nullptr)
        return;
    wenlow_edit_slots = static_cast<WenlowEditSlot*>(
        c_mem_malloc(WENLOW_EDIT_SLOT_COUNT * sizeof(WenlowEditSlot), __FILE__, __LINE__));
    for (uint32_t i = 0; i < WENLOW_EDIT_SLOT_COUNT; i++)
        wenlow_edit_slots[i] = {nullptr, 0, 0, 0, KESTRUN_NONE, nullptr, nullptr, 0};
}

void wenlow_text_edit_begin(uint32_t slot, const void* id, const char* text, uint32_t size,
                            WenlowEditCommit commit, bool make_copy, uint32_t owner)
{
    wenlow_text_edit_init();
    if (slot >= WENLOW_EDIT_SLOT_COUNT)
        return;
    WenlowEditSlot& s = wenlow_edit_slots[slot];
    s.owner = owner;
    // A second press on the field keeps the edit as it is.
    if (s.id == id)
        return;
    // The user's edit of another field is dropped without commit.
    c_mem_free(s.copy, __FILE__, __LINE__);
    s.id = id;
    s.scroll = 0;
    s.cursor = 0;
    s.selection_end = 0;
    s.commit = commit;
    s.copy = nullptr;
    s.copy_size = 0;
    if (make_copy && size > 0) {
        s.copy = static_cast<char*>(c_mem_malloc(size, __FILE__, __LINE__));
        s.copy_size = size;
        prefix_copy(s.copy, text != nullptr ? text : "", size - 1);
    }
}

void wenlow_text_edit_end(uint32_t slot)
{
    if (slot >= WENLOW_EDIT_SLOT_COUNT || wenlow_edit_slots == nullptr)
        return;
    WenlowEditSlot& s = wenlow_edit_slots[slot];
    s.id = nullptr;
    s.owner = KESTRUN_NONE;
    c_mem_free(s.copy, __FILE__, __LINE__);
    s.copy = nullptr;
    s.copy_size = 0;
}

void wenlow_text_copy_64(char* target, const char* text)
{
    if (target == nullptr)
        return;
    prefix_copy(target, text != nullptr ? text : "", WENLOW_EDIT_TEXT_SIZE - 1);
}

// ---------------------------------------------------------------------------
// The editing steps

bool w_text_edit_key(WenlowEditSlot* slot, char* text, uint32_t capacity, WTextEditKind kind,
                     const KestrunButtonEvent& event)
{
    WenlowEditSlot& s = *slot;
    settle(s, text);
    const uint32_t code = event.button;
    auto is = [code](KestrunEntry entry) { return code == kestrun_button_code(entry); };
    if (is(KestrunEntry::return_key))
        return true;
    if (is(KestrunEntry::paste)) {
        paste(s, text, capacity, kind);
    } else if (is(KestrunEntry::cut)) {
        order(s);
        clipboard_put(text, s.cursor, s.selection_end);
        wenlow_text_replace(text, capacity, s.cursor, s.selection_end, nullptr);
        s.selection_end = s.cursor;
    } else if (is(KestrunEntry::copy)) {
        order(s);
        clipboard_put(text, s.cursor, s.selection_end);
    } else if (is(KestrunEntry::left)) {
        uint32_t at = min_of(s.cursor, s.selection_end);
        s.cursor = s.selection_end = w_text_previous(text, at);
    } else if (is(KestrunEntry::right)) {
        uint32_t at = s.cursor > s.selection_end ? s.cursor : s.selection_end;
        s.cursor = s.selection_end = w_text_next(text, at);
    } else if (is(KestrunEntry::delete_key)) {
        if (s.cursor == s.selection_end)
            s.selection_end = w_text_next(text, s.selection_end);
        wenlow_text_replace(text, capacity, s.cursor, s.selection_end, nullptr);
        s.cursor = s.selection_end = min_of(s.cursor, s.selection_end);
    } else if (is(KestrunEntry::backspace)) {
        if (s.cursor == s.selection_end)
            s.selection_end = w_text_previous(text, s.cursor);
        wenlow_text_replace(text, capacity, s.cursor, s.selection_end, nullptr);
        s.cursor = s.selection_end = min_of(s.cursor, s.selection_end);
    } else if (is(KestrunEntry::home)) {
        s.cursor = s.selection_end = 0;
    } else if (is(KestrunEntry::end)) {
        s.cursor = s.selection_end = uint32_t(strlen(text));
    } else if (is_number(kind)) {
        number_type(s, text, capacity, kind, event.character);
    } else {
        text_type(s, text, capacity, event.character);
    }
    return false;
}

void w_text_number_filter(WTextEditKind kind, char* text, uint32_t* cursor,
                          uint32_t* selection_end)
{
    const uint32_t c = *cursor;
    const uint32_t e = *selection_end;
    bool point = false;
    bool minus = false;
    uint32_t kept = 0;
    for (uint32_t r = 0; text[r] != 0; r++) {
        char ch = text[r];
        bool keep = (ch >= '0' && ch <= '9') || (ch == '.' && takes_point(kind) && !point);
        point = point || (keep && ch == '.');
        if (keep) {
            text[kept++] = ch;
            continue;
        }
        minus = minus || ch == '-';
        // An offset after the removed byte moves left with the bytes after it.
        *cursor -= r < c ? 1 : 0;
        *selection_end -= r < e ? 1 : 0;
    }
    text[kept] = 0;
    if (minus && takes_sign(kind)) {
        memmove(text + 1, text, kept + 1);
        text[0] = '-';
        kept++;
        (*cursor)++;
        (*selection_end)++;
    }
    *cursor = min_of(*cursor, kept);
    *selection_end = min_of(*selection_end, kept);
}

void w_text_number_format(char* out, WTextEditKind kind, const void* value)
{
    out[0] = 0;
    switch (kind) {
    case WTextEditKind::real:
    case WTextEditKind::single: {
        double v = kind == WTextEditKind::real ? *static_cast<const double*>(value)
                                               : double(*static_cast<const float*>(value));
        // "%f" of a large value runs to hundreds of digits: the text keeps
        // the first 255 bytes. Only a text that still holds its point has
        // fraction zeros to trim, down to one digit after the point.
        w_shader_text_format(out, kNumberSize, "%f", v);
        const char* point = strchr(out, '.');
        if (point == nullptr)
            return;
        size_t keep = size_t(point - out) + 2;
        size_t n = strlen(out);
        while (n > keep && out[n - 1] == '0')
            n--;
        out[n] = 0;
        return;
    }
    case WTextEditKind::integer:
        snprintf(out, kNumberSize, "%i", *static_cast<const int32_t*>(value));
        return;
    case WTextEditKind::natural:
        snprintf(out, kNumberSize, "%u", *static_cast<const uint32_t*>(value));
        return;
    default:
        return;
    }
}

bool w_text_number_parse(WTextEditKind kind, const char* text, void* value)
{
    switch (kind) {
    case WTextEditKind::real:
        return real_parse(text, static_cast<double*>(value));
    case WTextEditKind::single:
        return real_parse(text, static_cast<float*>(value));
    case WTextEditKind::integer: {
        bool negative = text[0] == '-';
        uint64_t magnitude = 0;
        if (!digits_parse(text, negative ? 0x80000000u : 0x7FFFFFFFu, &magnitude))
            return false;
        int64_t v = negative ? -int64_t(magnitude) : int64_t(magnitude);
        *static_cast<int32_t*>(value) = int32_t(v);
        return true;
    }
    case WTextEditKind::natural: {
        uint64_t magnitude = 0;
        if (!digits_parse(text, 0xFFFFFFFFu, &magnitude))
            return false;
        *static_cast<uint32_t*>(value) = uint32_t(magnitude);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// The fields

uint32_t wenlow_text_edit_line(KestrunInputState* input, const void* id, char* text, float x,
                               float y, float length, float size, void* commit_target, float r,
                               float g, float b, float a, float active_r, float active_g,
                               float active_b, float active_a)
{
    return field_run(input, text_field(WTextEditKind::line, id, text, x, y, length, size,
                                       commit_target, {r, g, b, a},
                                       {active_r, active_g, active_b, active_a}));
}

uint32_t wenlow_text_edit_masked(KestrunInputState* input, const void* id, char* text, float x,
                                 float y, float length, float size, void* commit_target, float r,
                                 float g, float b, float a, float active_r, float active_g,
                                 float active_b, float active_a)
{
    return field_run(input, text_field(WTextEditKind::masked, id, text, x, y, length, size,
                                       commit_target, {r, g, b, a},
                                       {active_r, active_g, active_b, active_a}));
}

uint32_t wenlow_text_edit_double(KestrunInputState* input, const void* id, double* value,
                                 float x, float y, float length, float size, float r, float g,
                                 float b, float a, float active_r, float active_g,
                                 float active_b, float active_a)
{
    return field_run(input, number_field(WTextEditKind::real, id, value, x, y, length, size,
                                         {r, g, b, a}, {active_r, active_g, active_b, active_a}));
}

uint32_t wenlow_text_edit_float(KestrunInputState* input, const void* id, float* value, float x,
                                float y, float length, float size, float r, float g, float b,
                                float a, float active_r, float active_g, float active_b,
                                float active_a)
{
    return field_run(input, number_field(WTextEditKind::single, id, value, x, y, length, size,
                                         {r, g, b, a}, {active_r, active_g, active_b, active_a}));
}

uint32_t wenlow_text_edit_int(KestrunInputState* input, const void* id, int32_t* value, float x,
                              float y, float length, float size, float r, float g, float b,
                              float a, float active_r, float active_g, float active_b,
                              float active_a)
{
    return field_run(input, number_field(WTextEditKind::integer, id, value, x, y, length, size,
                                         {r, g, b, a}, {active_r, active_g, active_b, active_a}));
}

uint32_t wenlow_text_edit_uint(KestrunInputState* input, const void* id, uint32_t* value,
                               float x, float y, float length, float size, float r, float g,
                               float b, float a, float active_r, float active_g, float active_b,
                               float active_a)
{
    return field_run(input, number_field(WTextEditKind::natural, id, value, x, y, length, size,
                                         {r, g, b, a}, {active_r, active_g, active_b, active_a}));
}
