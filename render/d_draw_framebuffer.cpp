// Textures from twelve pixel formats, and framebuffers that draw into one.
//
// Without pixels a texture gets a test image: a checkerboard of 16-pixel
// squares whose two kinds carry opposite colour ramps, (u, v, 1) and
// (1 - u, 1 - v, 0), plus the square's kind as alpha in four-channel
// formats. Caller rows are read tightly packed (unpack alignment 1 for the
// upload), so an RGB or one- or two-channel image of any width is read to
// its last byte and no further. Textures and framebuffers live until the
// process ends; framebuffer binds go through the lookup, where the platform
// turns framebuffer 0 into its current draw target.
#include "d_internal.h"

#include "base/c_base.h"

#include <cstdio>

namespace {

struct TextureFormat {
    GLint internal_format;
    GLenum data_format;
    GLenum data_type;
    uint32_t channels;
};
constexpr TextureFormat kFormats[12] = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},        {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 3},       {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_R16F, GL_RED, GL_FLOAT, 1},              {GL_RG16F, GL_RG, GL_FLOAT, 2},
    {GL_RGB16F, GL_RGB, GL_FLOAT, 3},            {GL_RGBA16F, GL_RGBA, GL_FLOAT, 4},
    {GL_R32F, GL_RED, GL_FLOAT, 1},              {GL_RG32F, GL_RG, GL_FLOAT, 2},
    {GL_RGB32F, GL_RGB, GL_FLOAT, 3},            {GL_RGBA32F, GL_RGBA, GL_FLOAT, 4},
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == 12);

constexpr uint32_t kCheckerSize = 16;

// The test image as floats, as many per pixel as the format has channels:
// the first of (u, v, 1) or (1 - u, 1 - v, 0), and the kind as the fourth.
float* test_image(uint32_t width, uint32_t height, uint32_t channels)
{
    CScratch<float> image(uint64_t(width) * height * channels);
    uint64_t k = 0;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            float u = float(x) / float(width);
            float v = float(y) / float(height);
            bool c = ((x / kCheckerSize) + (y / kCheckerSize)) % 2 == 1;
            const float pixel[4] = {c ? u : 1.0f - u, c ? v : 1.0f - v, c ? 1.0f : 0.0f,
                                    c ? 1.0f : 0.0f};
            for (uint32_t i = 0; i < channels; i++)
                image[k++] = pixel[i];
        }
    }
    return image.release();
}

bool framebuffer_status_check()
{
    if (d_gl.check_framebuffer_status == nullptr)
        return false;
    GLenum status = d_gl.check_framebuffer_status(GL_FRAMEBUFFER);
    switch (status) {
    case GL_FRAMEBUFFER_COMPLETE:
        return true;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        fprintf(stderr, "Framebuffer incomplete, missing attachment\n");
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        fprintf(stderr, "Framebuffer incomplete, attached images must have same dimensions\n");
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        fprintf(stderr, "Framebuffer incomplete, attached images must have same format\n");
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
        fprintf(stderr, "Framebuffer incomplete, missing draw buffer\n");
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
        fprintf(stderr, "Framebuffer incomplete, missing read buffer\n");
        break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
        fprintf(stderr, "Unsupported framebuffer format\n");
        break;
    default:
        fprintf(stderr, "Error id %x\n", status);
        break;
    }
    return false;
}

} // namespace

bool d_framebuffer_init()
{
    if (!d_extension_test("GL_ARB_framebuffer_object")) {
        printf("Dravel Error: the OpenGL context has no framebuffer objects "
               "(GL_ARB_framebuffer_object).\n");
        return false;
    }
    d_fetch(d_gl.bind_framebuffer, "glBindFramebufferEXT");
    d_fetch(d_gl.gen_framebuffers, "glGenFramebuffersEXT");
    d_fetch(d_gl.check_framebuffer_status, "glCheckFramebufferStatusEXT");
    d_fetch(d_gl.framebuffer_texture_2d, "glFramebufferTexture2DEXT");
    d_fetch(d_gl.delete_framebuffers, "glDeleteFramebuffersEXT");
    return d_entry_points_present(
        {{(const void*)d_gl.bind_framebuffer, "glBindFramebufferEXT"},
         {(const void*)d_gl.gen_framebuffers, "glGenFramebuffersEXT"},
         {(const void*)d_gl.check_framebuffer_status, "glCheckFramebufferStatusEXT"},
         {(const void*)d_gl.framebuffer_texture_2d, "glFramebufferTexture2DEXT"}});
}

uint32_t d_texture_allocate(uint32_t format, uint32_t width, uint32_t height, bool linear,
                            bool repeat, const void* pixels)
{
    if (format >= 12) {
        printf("Dravil Error: Calling d_texture_allocate with ilegal format : %u\n", format);
        c_fatal_exit();
    }
    width = width == 0 ? 1 : width;
    height = height == 0 ? 1 : height;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0 && (width > uint32_t(largest) || height > uint32_t(largest))) {
        printf("Dravel Error: d_texture_allocate %ux%u is larger than the context's %d.\n",
               width, height, largest);
        return 0;
    }
    const TextureFormat& f = kFormats[format];
    glEnable(GL_TEXTURE_2D);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    float* image = pixels == nullptr ? test_image(width, height, f.channels) : nullptr;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal_format, GLsizei(width), GLsizei(height), 0,
                 f.data_format, image != nullptr ? GL_FLOAT : f.data_type,
                 image != nullptr ? static_cast<const void*>(image) : pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    if (image != nullptr)
        c_mem_free(image, __FILE__, __LINE__);
    GLint wrap = repeat ? GL_REPEAT : GL_CLAMP;
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return id;
}

DravelFramebuffer* d_framebuffer_create(const uint32_t* texture_id)
{
    if (texture_id == nullptr || d_gl.gen_framebuffers == nullptr)
        return nullptr;
    GLuint id = 0;
    d_gl.gen_framebuffers(1, &id);
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, id);
    d_gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture_id,
                                0);
    if (!framebuffer_status_check()) {
        d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
        if (d_gl.delete_framebuffers != nullptr)
            d_gl.delete_framebuffers(1, &id);
        return nullptr;
    }
    d_gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    DravelFramebuffer* f = static_cast<DravelFramebuffer*>(
        c_mem_malloc(sizeof(DravelFramebuffer), __FILE__, __LINE__));
    *f = {id, 1};
    return f;
}
