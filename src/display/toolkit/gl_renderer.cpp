/*
 * Draws Dear ImGui frames into an SDL window through the OpenGL 3 backend and stores the textures
 * they use. prepare_gl_window() sets attributes that SDL reads when it creates the window and the
 * context, so it must run before both. make_gl_renderer() then creates the context and hands it to
 * a GlRenderer. For each frame draw() fills the back buffer and present() shows it. The texture
 * store is shared and may outlive the renderer, so its alive flag guards each GL call path.
 */
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "src/display/toolkit/renderer.h"

namespace vellumary::toolkit {

namespace {

// How a format's bytes are handed to GL and kept there.
struct GlFormat {
    GLint internal;
    GLenum external;
};
GlFormat gl_format(PixelFormat format) {
    return format == PixelFormat::Coverage ? GlFormat{GL_R8, GL_RED} : GlFormat{GL_RGBA, GL_RGBA};
}

// A handle is the GL texture name held in a pointer, not an address to follow. A null handle is
// name 0, which glGenTextures does not give out.
GLuint texture_id(TextureHandle handle) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(handle)); }

// Textures on the GPU; a release waits for the frame's end, and after the GL context is gone it
// does nothing.
class GlTextureStore : public TextureStore {
public:
    GlTextureStore() : TextureStore(true) {}
    // Cleared by the renderer's destructor while others may still hold the store; from then on
    // create() returns null and the rest do nothing.
    bool alive = true;
    [[nodiscard]] TextureHandle create(const Pixels& pixels, const TextureOptions& options) override {
        if (!alive) return nullptr;
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        // Must be set: GL's default minification filter expects mipmaps, and only level 0 is
        // supplied here.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, options.linear_minification ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, options.linear_magnification ? GL_LINEAR : GL_NEAREST);
        const GLint wrap = options.clamp_to_edge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        if (pixels.format == PixelFormat::Coverage) {
            // Sampled as the white with alpha that RGBA coverage would be.
            const std::array<GLint, 4> white_with_alpha{GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha.data());
        }
        // Rows are tightly packed. With GL's default alignment of 4, a coverage picture 5 pixels
        // wide would be read as if each row took 8 bytes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GlFormat format = gl_format(pixels.format);
        // Empty bytes reserve storage without filling it; its pixels are undefined until update()
        // writes them.
        glTexImage2D(GL_TEXTURE_2D, 0, format.internal, static_cast<GLsizei>(pixels.width),
                     static_cast<GLsizei>(pixels.height), 0, format.external, GL_UNSIGNED_BYTE,
                     pixels.bytes.empty() ? nullptr : pixels.bytes.data());
        return reinterpret_cast<TextureHandle>(static_cast<std::uintptr_t>(id));
    }
    void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const Pixels& pixels) override {
        if (!alive) return;
        glBindTexture(GL_TEXTURE_2D, texture_id(handle));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(pixels.width),
                        static_cast<GLsizei>(pixels.height), gl_format(pixels.format).external, GL_UNSIGNED_BYTE,
                        pixels.bytes.data());
    }

protected:
    void destroy(TextureHandle handle) override {
        // The textures went with the context, so there is nothing left to delete.
        if (!alive) return;
        const GLuint id = texture_id(handle);
        glDeleteTextures(1, &id);
    }
};

// GL reads rows from the bottom up; frames are kept top row first.
void flip_rows(FramePixels& pixels) {
    const std::size_t row = static_cast<std::size_t>(pixels.width) * 4;
    std::vector<std::uint8_t> spare(row);
    // The middle row of an odd height stays in place: 5 rows swap 0 with 4 and 1 with 3. A height
    // of 0 starts with bottom at -1 and does nothing.
    for (int top = 0, bottom = pixels.height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = pixels.rgba.data() + static_cast<std::size_t>(top) * row;
        std::uint8_t* b = pixels.rgba.data() + static_cast<std::size_t>(bottom) * row;
        std::memcpy(spare.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, spare.data(), row);
    }
}

class GlRenderer : public Renderer {
public:
    // Takes over the context, which the destructor deletes, but not the window, which must outlive
    // the renderer.
    GlRenderer(SDL_Window* window, SDL_GLContext gl) : window_(window), gl_(gl) {}
    ~GlRenderer() override {
        (void)textures_->end_frame();
        // Set after the waiting releases have been carried out, which needs the flag still true,
        // and before the context goes. The backend's shutdown also deletes GL objects, so the
        // context is deleted last.
        textures_->alive = false;
        if (backend_ready_) ImGui_ImplOpenGL3_Shutdown();
        SDL_GL_DeleteContext(gl_);
    }
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    [[nodiscard]] bool start_backend() {
        if (!ImGui_ImplOpenGL3_Init("#version 330")) return false;
        backend_ready_ = true;
        // Makes the shaders and buffers now; the backend would otherwise wait for its own
        // NewFrame, which this class does not call.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        return true;
    }
    [[nodiscard]] std::shared_ptr<TextureStore> textures() const override { return textures_; }
    void upload_font_atlas() override {
        // The old texture goes first, because creating the new one overwrites the only record of
        // its name.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    // The GPU draws whole frames: the damage only decides that one is drawn at all.
    void draw(const ImDrawData& frame, std::array<float, 4> clear, const Damage&, FramePixels* pixels) override {
        int fw = 0, fh = 0;
        // Asks for pixels rather than window units, which differ on high-density displays.
        SDL_GL_GetDrawableSize(window_, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(const_cast<ImDrawData*>(&frame));
        if (!pixels) return;
        pixels->width = fw;
        pixels->height = fh;
        // Four bytes per pixel, multiplied as size_t: 1280 × 720 takes 3,686,400 bytes.
        pixels->rgba.resize(static_cast<std::size_t>(fw) * fh * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reads the back buffer before present(), since its contents are undefined after a swap.
        glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, pixels->rgba.data());
        flip_rows(*pixels);
    }
    void present(const Damage&) override { SDL_GL_SwapWindow(window_); }

private:
    SDL_Window* window_;
    SDL_GLContext gl_;
    std::shared_ptr<GlTextureStore> textures_ = std::make_shared<GlTextureStore>();
    bool backend_ready_ = false;
};

}  // namespace

void prepare_gl_window() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

std::expected<std::unique_ptr<Renderer>, std::string> make_gl_renderer(SDL_Window* window) {
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) return std::unexpected(std::string("OpenGL 3.3: ") + SDL_GetError());
    // The renderer owns the context from here, so the failure return below also deletes it;
    // backend_ready_ is then still false and the backend's shutdown is left out.
    auto renderer = std::make_unique<GlRenderer>(window, gl);
    SDL_GL_MakeCurrent(window, gl);
    // Applies to the current context, so it follows SDL_GL_MakeCurrent; 1 asks that swaps wait for
    // the display's refresh.
    SDL_GL_SetSwapInterval(1);
    if (!renderer->start_backend()) return std::unexpected(std::string("OpenGL renderer did not start"));
    return renderer;
}

}  // namespace vellumary::toolkit
