/*
 * Runs the toolkit through whole frames for tests: the platform's input record is set up once, an
 * action is run through the event, draw and main passes, and the draw pass's pixels are read back
 * from the window or from an offscreen framebuffer. The file-scope flags hold the one-time set-up,
 * and WTestTarget swaps the platform's draw target while it lives. w_test_ui_start must succeed
 * before any drawing, and a target needs the context it opens. Readbacks can be measured by region
 * in pointer space or written out as PNG files built by hand with stored deflate blocks.
 */
#include "tests/ui/w_test_ui.h"

#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The rendering tests' window, at the toolkit's size; set before the
// test environment opens it.
struct WindowSize {
    WindowSize()
    {
        d_test_window_width = W_TEST_WIDTH;
        d_test_window_height = W_TEST_HEIGHT;
    }
} window_size;

// Guards the one-time set-up in w_test_input; w_test_input_reset clears it so the next call runs
// k_input_setup again.
bool input_ready = false;
// A start that failed is not retried: later calls see ui_tried and return the cached false.
bool ui_tried = false;
bool ui_ok = false;

void frame_begin(KestrunInputState* input)
{
    input->delta_time = W_TEST_DT;
    // Each frame adds 1/3600; after 3600 frames the value reaches 1.0 and is wrapped back, keeping
    // it in [0, 1).
    input->minute_time += W_TEST_DT / 60.0;
    if (input->minute_time >= 1.0)
        input->minute_time -= 1.0;
    k_frame_pointers_begin(input);
}

void frame_end(KestrunInputState* input)
{
    k_input_frame_end(input);
    k_frame_pointers_end(input);
}

// ---- PNG writing: stored deflate blocks, enough for test pictures.

uint32_t crc_table[256];

// The reflected CRC-32 (polynomial 0xEDB88320) that PNG chunks use. The table is built on first
// use, detected by entry 1 still being zero (entry 0 is zero even when built). The caller inverts
// the result.
uint32_t crc(const uint8_t* data, size_t n, uint32_t c = 0xFFFFFFFFu)
{
    if (crc_table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i;
            for (int k = 0; k < 8; k++)
                v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
            crc_table[i] = v;
        }
    }
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c;
}

// Big-endian, as PNG and zlib store their integers.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so it starts after the length
    // field.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

} // namespace

KestrunInputState* w_test_input()
{
    KestrunInputState* input = kestrun_get_input_state();
    if (!input_ready) {
        input_ready = true;
        k_button_table_init();
        k_input_setup();
        input->delta_time = W_TEST_DT;
        input->frame_number = 1;
    }
    return input;
}

void w_test_input_reset()
{
    // Frame numbers go on from where they were: the element list restarts
    // at the next draw, as it does in a running program.
    uint32_t frame = kestrun_get_input_state()->frame_number;
    input_ready = false;
    // For example, frame 5 goes on as frame 1005.
    w_test_input()->frame_number = frame + 1000;
}

bool w_test_ui_start()
{
    if (ui_tried)
        return ui_ok;
    ui_tried = true;
    // On failure ui_ok stays false, and because ui_tried is set, every later call returns false.
    if (!d_test_dravel_start())
        return false;
    w_test_input();
    k_draw_target_reset();
    wenlow_init();
    ui_ok = true;
    return ui_ok;
}

void w_test_stack(DravelMatrixStack* stack)
{
    // For 320 x 240, a is 0.75. The near plane at 0.05 is 0.1 wide, so at distance 1 (after the
    // translate) the plane z = 0 spans x from -1 to 1 and y from -a to a.
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    d_matrix_reset(stack);
    d_matrix_frustum(stack, -0.05f, 0.05f, -0.05f * a, 0.05f * a, 0.05f, 100.0f);
    d_matrix_translate(stack, 0.0f, 0.0f, -1.0f);
}

void w_test_pointer(uint32_t slot, float x, float y)
{
    KestrunInputState* input = w_test_input();
    input->pointers[slot].x = x;
    input->pointers[slot].y = y;
}

void w_test_pointer_button(uint32_t slot, uint32_t button, bool down)
{
    w_test_input()->pointers[slot].button[button] = down;
}

uint32_t w_test_pointer_add(uint32_t user_id, float x, float y)
{
    w_test_input();
    uint32_t slot = kestrun_plugin_pointer_allocate(user_id, 0, 3, x, y, -1.0f, nullptr,
                                                    "test pointer", false);
    return slot;
}

void w_test_event(uint32_t code, bool state, uint32_t user_id, uint32_t character)
{
    KestrunInputState* input = w_test_input();
    // Events beyond KESTRUN_EVENT_MAX are dropped without a report.
    if (input->button_event_count >= KESTRUN_EVENT_MAX)
        return;
    input->button_events[input->button_event_count++] = {code, character, state, user_id};
}

void w_test_event(KestrunEntry entry, bool state, uint32_t user_id)
{
    w_test_event(kestrun_button_code(entry), state, user_id, KESTRUN_NONE);
}

void w_test_pass(KestrunInputMode mode, const WTestAction& action)
{
    KestrunInputState* input = w_test_input();
    input->mode = mode;
    action(input);
}

void w_test_frame(const WTestAction& action)
{
    KestrunInputState* input = w_test_input();
    frame_begin(input);
    w_test_pass(KestrunInputMode::event, action);
    w_test_pass(KestrunInputMode::draw, action);
    // The main pass sees the frame number already advanced, while the event and draw passes see
    // the old one.
    input->frame_number++;
    w_test_pass(KestrunInputMode::main, action);
    frame_end(input);
}

std::vector<uint8_t> w_test_frame_pixels(const WTestAction& action, float clear_r, float clear_g,
                                         float clear_b)
{
    KestrunInputState* input = w_test_input();
    std::vector<uint8_t> pixels;
    frame_begin(input);
    w_test_pass(KestrunInputMode::event, action);
    // Clearing comes after the event pass and right before the draw pass; glFinish lets drawing
    // complete before d_test_pixels reads it.
    d_test_clear(clear_r, clear_g, clear_b);
    w_test_pass(KestrunInputMode::draw, action);
    glFinish();
    pixels = d_test_pixels();
    input->frame_number++;
    w_test_pass(KestrunInputMode::main, action);
    frame_end(input);
    return pixels;
}

int w_test_column(float x)
{
    // x = -1 gives column 0, x = 0 gives 160, x = 1 gives 320, one past the last column, so it
    // fits as an exclusive end.
    return int(std::floor((x + 1.0f) * 0.5f * float(W_TEST_WIDTH)));
}

int w_test_row(float y)
{
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    // With a = 0.75, y = -0.75 gives row 0, y = 0 gives 120 and y = 0.75 gives 240.
    return int(std::floor((y + a) / (2.0f * a) * float(W_TEST_HEIGHT)));
}

WTestRegion w_test_region(const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1,
                          int threshold)
{
    WTestRegion r = {};
    double sum[3] = {};
    // The rectangle is clipped to the window, so one lying partly outside shrinks. One lying
    // wholly outside counts no pixels and gets means of 0.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > d_test_window_width ? d_test_window_width : x1;
    y1 = y1 > d_test_window_height ? d_test_window_height : y1;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &pixels[(size_t(y) * size_t(d_test_window_width) + size_t(x)) * 4];
            r.pixels++;
            bool lit = false;
            for (int c = 0; c < 3; c++) {
                sum[c] += p[c];
                r.max[c] = p[c] > r.max[c] ? p[c] : r.max[c];
                // A pixel is lit when any of red, green or blue is strictly above the threshold;
                // alpha is never read.
                lit = lit || p[c] > threshold;
            }
            r.lit += lit ? 1 : 0;
        }
    }
    for (int c = 0; c < 3; c++)
        r.mean[c] = r.pixels > 0 ? sum[c] / r.pixels : 0.0;
    return r;
}

WTestRegion w_test_region_at(const std::vector<uint8_t>& pixels, float x0, float y0, float x1,
                             float y1, int threshold)
{
    // Both corners are floored the same way, so the region covers columns from w_test_column(x0)
    // up to but not including w_test_column(x1).
    return w_test_region(pixels, w_test_column(x0), w_test_row(y0), w_test_column(x1),
                         w_test_row(y1), threshold);
}

const WenlowElement* w_test_element(const void* id)
{
    // Searches in registration order, so the first element with a duplicate id wins.
    for (uint32_t i = 0; i < wenlow_element_count; i++) {
        if (wenlow_elements[i].id == id)
            return &wenlow_elements[i];
    }
    return nullptr;
}

WTestPlace w_test_element_place(const void* id)
{
    const WenlowElement* e = w_test_element(id);
    if (e == nullptr) {
        ADD_FAILURE() << "no element of the id";
        // Pointer x only spans -1 to 1, so (10, 10) falls off the window.
        return {10.0f, 10.0f};
    }
    // After the corners (x, y, depth each) comes their mean.
    uint32_t at = 0;
    // A triangle's three corners take 9 floats and a quad's four take 12. Any other kind reads its
    // first two floats.
    if (e->kind == WenlowElementKind::triangle)
        at = 9;
    else if (e->kind == WenlowElementKind::quad)
        at = 12;
    return {e->data[at], e->data[at + 1]};
}

bool w_test_png_write(const std::string& name, const std::vector<uint8_t>& pixels, int width,
                      int height)
{
    // A width or height of zero or less falls back to the window's.
    const uint32_t w = uint32_t(width > 0 ? width : d_test_window_width);
    const uint32_t h = uint32_t(height > 0 ? height : d_test_window_height);
    if (pixels.size() < size_t(w) * h * 4)
        return false;
    // Rows top first, each behind a filter byte of 0, as RGB.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; y++) {
        raw.push_back(0);
        // Readback rows run from the bottom and PNG rows from the top, so output row y takes
        // source row h - 1 - y. Only the first 3 of each 4 bytes are copied, which drops alpha.
        const uint8_t* row = &pixels[size_t(h - 1 - y) * w * 4];
        for (uint32_t x = 0; x < w; x++)
            raw.insert(raw.end(), row + x * 4, row + x * 4 + 3);
    }
    // The zlib header for deflate with a 32K window.
    std::vector<uint8_t> z = {0x78, 0x01};
    // The Adler-32 of the uncompressed bytes, stored big-endian after the last block as (b << 16)
    // | a.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. Each starts with a byte whose low bit marks the
    // last block, then LEN and its complement, both little-endian. For 320 x 240, rows of 961
    // bytes make 230640 bytes: three full blocks and one of 34035.
    for (size_t p = 0; p < raw.size(); p += 65535) {
        size_t n = raw.size() - p < 65535 ? raw.size() - p : 65535;
        z.push_back(p + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(p), raw.begin() + long(p + n));
    }
    put32(z, (b << 16) | a);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, w);
    put32(header, h);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    FILE* f = fopen(name.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

// ---- A target of another shape

WTestTarget::WTestTarget(int target_width, int target_height)
    : width(target_width), height(target_height)
{
    // Colour is RGBA8 and depth-stencil is 24/8, both with nearest filtering and no initial data.
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    d_gl.gen_framebuffers(1, &framebuffer);
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
    d_gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0],
                                0);
    d_gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                                textures[1], 0);
    // Completeness is only recorded; the constructor goes on either way, and tests read ok.
    ok = d_gl.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    // Hands the platform the target's size and framebuffer until the destructor resets it.
    k_draw_target = {uint32_t(width), uint32_t(height), framebuffer, nullptr, nullptr, true};
}

WTestTarget::~WTestTarget()
{
    // The draw target is reset before the framebuffer it names is deleted.
    k_draw_target_reset();
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    d_gl.delete_framebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
}

namespace {

std::vector<uint8_t> target_frame(const WTestTarget& target, const WTestAction& action,
                                  bool read)
{
    KestrunInputState* input = w_test_input();
    std::vector<uint8_t> pixels;
    frame_begin(input);
    w_test_pass(KestrunInputMode::event, action);
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Masks are opened so the clear reaches every colour channel and the depth buffer; colour
    // clears to transparent black.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    w_test_pass(KestrunInputMode::draw, action);
    if (read) {
        glFinish();
        pixels.resize(size_t(target.width) * size_t(target.height) * 4);
        // Rows are read with no padding, matching the buffer's width * height * 4 bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
    }
    // The default framebuffer is bound again before the main pass.
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    input->frame_number++;
    w_test_pass(KestrunInputMode::main, action);
    frame_end(input);
    return pixels;
}

} // namespace

void WTestTarget::frame(const WTestAction& action)
{
    target_frame(*this, action, false);
}

std::vector<uint8_t> WTestTarget::frame_pixels(const WTestAction& action)
{
    return target_frame(*this, action, true);
}

int WTestTarget::column(float x) const
{
    return int(std::floor((x + 1.0f) * 0.5f * float(width)));
}

int WTestTarget::row(float y) const
{
    // The window's mapping, with the target's own width and height.
    float a = float(height) / float(width);
    return int(std::floor((y + a) / (2.0f * a) * float(height)));
}
