/*
 * Draws ImGui frames on the CPU into a canvas that keeps the last picture, then copies that canvas
 * to the SDL window's surface. draw() walks the command lists once for the whole canvas or once
 * per damaged rectangle, and hands each clipped command to the triangle rasteriser. present()
 * converts the same areas to the surface's format, relying on what draw() noted, so it must follow
 * the draw() of the same damage. Textures sit in a shared store that can outlive the renderer,
 * whose destructor switches it off.
 */
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "src/display/toolkit/raster.h"
#include "src/display/toolkit/renderer.h"

namespace vellumary::toolkit {

namespace {

// A handle is the texture's own address, as create() gives it out, so a cast is enough and a null
// handle stays null.
raster::Texture* as_texture(TextureHandle handle) { return static_cast<raster::Texture*>(handle); }

// Textures in memory, as the rasteriser reads them; a release waits for the frame's end, and
// after the renderer is gone it does nothing.
class SoftwareTextureStore : public TextureStore {
public:
    SoftwareTextureStore() : TextureStore(true) {}
    bool alive = true;

    [[nodiscard]] TextureHandle create(const Pixels& pixels, const TextureOptions& options) override {
        if (!alive) return nullptr;
        auto texture = std::make_unique<raster::Texture>();
        texture->width = static_cast<int>(pixels.width);
        texture->height = static_cast<int>(pixels.height);
        // One filter serves both ways: the window draws most pictures at about their own size.
        texture->linear = options.linear_magnification || options.linear_minification;
        // Widened before the product, so that the count is not computed in 32 bits.
        const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
        // Just one of the two arrays gets a size; write() later tells the format by whether rgba
        // is empty.
        if (pixels.format == PixelFormat::Coverage) {
            texture->coverage.resize(count);
        } else {
            texture->rgba.resize(count);
        }
        TextureHandle handle = texture.get();
        // The texture lives on the heap, so its address, which is the handle, holds when the map
        // grows.
        textures_.emplace(handle, std::move(texture));
        // A size without bytes is allowed: upload_font_atlas() creates its texture that way and
        // fills it afterwards.
        if (!pixels.bytes.empty()) update(handle, 0, 0, pixels);
        return handle;
    }
    void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const Pixels& pixels) override {
        if (!alive) return;
        // The format in pixels is not consulted: the rows must be in the format the texture was
        // created with.
        write(*as_texture(handle), static_cast<int>(x), static_cast<int>(y), static_cast<int>(pixels.width),
              static_cast<int>(pixels.height), pixels.bytes.data());
    }
    // Copies rows of the texture's own format (four bytes RGBA or one coverage byte a pixel) into
    // it with their top-left corner at (x, y); what falls outside is left out.
    static void write(raster::Texture& texture, int x, int y, int width, int height, const std::uint8_t* rows) {
        const bool coverage = texture.rgba.empty();
        const std::size_t size = coverage ? 1 : 4;
        // Only the copied columns are cut; the source still advances by the full width. Writing 20
        // columns at x = 90 into a texture 100 wide copies 10 a row and skips the other 10.
        const int columns = std::min(width, texture.width - x);
        // A negative corner drops the whole write instead of cutting it.
        if (x < 0 || y < 0 || columns <= 0) return;
        auto* to = coverage ? static_cast<std::uint8_t*>(texture.coverage.data())
                            : reinterpret_cast<std::uint8_t*>(texture.rgba.data());
        for (int row = 0; row < height && y + row < texture.height; ++row) {
            const std::size_t at = (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(texture.width) + x) * size;
            std::memcpy(to + at, rows + static_cast<std::size_t>(row) * width * size, columns * size);
        }
    }

protected:
    void destroy(TextureHandle handle) override {
        // Textures left at this point are freed with the map, when the last holder lets go of the
        // store.
        if (!alive) return;
        textures_.erase(handle);
    }

private:
    std::unordered_map<TextureHandle, std::unique_ptr<raster::Texture>> textures_;
};

// A command's clip rectangle in pixels, cut as a GPU's scissor box is.
raster::Clip clip_of(const ImDrawCmd& cmd, ImVec2 origin, ImVec2 scale) {
    const float left = (cmd.ClipRect.x - origin.x) * scale.x;
    const float top = (cmd.ClipRect.y - origin.y) * scale.y;
    const float right = (cmd.ClipRect.z - origin.x) * scale.x;
    const float bottom = (cmd.ClipRect.w - origin.y) * scale.y;
    const int x = static_cast<int>(left), y = static_cast<int>(top);
    // The size is truncated apart from the corner, so the right edge may differ from truncating it
    // directly: left 10.6 and right 20.4 give x = 10 and a width of 9, hence 19 and not 20.
    return {x, y, x + static_cast<int>(right - left), y + static_cast<int>(bottom - top)};
}

// Packs 0xRRGGBB with the top byte zero, the layout that present() and read() expect; the fourth
// component is dropped. {1, 0.5, 0} gives 0xFF8000, as 127.5 rounds up to 128.
std::uint32_t opaque_rgb(const std::array<float, 4>& colour) {
    const auto channel = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return (channel(colour[0]) << 16) | (channel(colour[1]) << 8) | channel(colour[2]);
}

class SoftwareRenderer : public Renderer {
public:
    explicit SoftwareRenderer(SDL_Window* window) : window_(window) {
        // An ImGui context must be current here and in the destructor, since both change its
        // settings.
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = "vellumary-software";
        // Each command names its first vertex, so a list may hold more than 16-bit indices reach.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        // Strokes as polygons with soft edges: sampling the atlas's baked lines, stretched along
        // each stroke, costs this renderer several times more for the same look.
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    }
    ~SoftwareRenderer() override {
        // The order matters: the atlas is released and the frame ended while the store is alive,
        // because destroy() ignores releases once the flag is cleared.
        release_font_atlas();
        (void)textures_->end_frame();
        textures_->alive = false;
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = nullptr;
        io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    }
    SoftwareRenderer(const SoftwareRenderer&) = delete;
    SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

    [[nodiscard]] std::shared_ptr<TextureStore> textures() const override { return textures_; }

    void upload_font_atlas() override {
        release_font_atlas();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        unsigned char* rgba = nullptr;
        int width = 0, height = 0;
        // ImGui builds the atlas here if needed and keeps ownership of the pixels, so they are
        // copied and not freed.
        atlas.GetTexDataAsRGBA32(&rgba, &width, &height);
        const Pixels size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}, PixelFormat::Rgba};
        atlas_ = textures_->create(size, TextureOptions{});
        if (atlas_) SoftwareTextureStore::write(*as_texture(atlas_), 0, 0, width, height, rgba);
        // Text commands carry this ID, and draw_list() casts it back to the texture.
        atlas.SetTexID(atlas_);
    }

    // The canvas keeps the picture shown: only the changed rectangles are cleared and drawn again,
    // with every triangle that reaches into them.
    void draw(const ImDrawData& frame, std::array<float, 4> clear, const Damage& damage, FramePixels* pixels) override {
        int width = 0, height = 0;
        SDL_GetWindowSizeInPixels(window_, &width, &height);
        // Compared before the resize, which would make the sizes equal and hide the change.
        // present() reads the flag too.
        drawn_whole_ = damage.full || width != canvas_.width || height != canvas_.height;
        canvas_.resize(width, height);
        const std::uint32_t background = opaque_rgb(clear);
        if (drawn_whole_) {
            canvas_.clear(background);
            draw_lists(frame, {0, 0, width, height});
        } else {
            for (const PixelRect& rect : damage.rects) {
                const raster::Clip area{rect.left, rect.top, rect.right, rect.bottom};
                // Each rectangle is cleared and fully redrawn before the next, so where two
                // overlap the pixels are simply painted again from the background up.
                canvas_.clear(background, area);
                draw_lists(frame, area);
            }
        }
        // Copies the whole canvas even after a partial draw, since the undamaged part still holds
        // the picture.
        if (pixels) read(*pixels);
    }

    void present(const Damage& damage) override {
        // SDL owns the surface and may replace it after a resize, so it is fetched at each present
        // and not freed here.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        // A new surface (the window was resized) holds nothing of the picture yet.
        const bool whole = drawn_whole_ || surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_;
        // Kept only for comparison. A new surface may land at the old address, which is why the
        // size is compared as well.
        surface_ = surface;
        surface_width_ = surface->w;
        surface_height_ = surface->h;
        // The window may change size between draw() and present(); the smaller extent keeps the
        // copy inside both buffers.
        const int width = std::min(surface->w, canvas_.width), height = std::min(surface->h, canvas_.height);
        rects_.clear();
        if (whole) {
            rects_.push_back({0, 0, width, height});
        } else {
            for (const PixelRect& r : damage.rects) {
                // Only the right and bottom edges are cut, so damage must come with left and top
                // at zero or more. A rectangle from 90 to 130 on a width of 100 becomes 10 wide.
                const int right = std::min(r.right, width), bottom = std::min(r.bottom, height);
                if (r.left < right && r.top < bottom) rects_.push_back({r.left, r.top, right - r.left, bottom - r.top});
            }
        }
        // Some surfaces expose their pixels only while locked, and must be unlocked before the
        // window is updated.
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const int depth = surface->format->BytesPerPixel;
        for (const SDL_Rect& r : rects_) {
            const std::uint32_t* from = canvas_.pixels.data() + static_cast<std::size_t>(r.y) * canvas_.width + r.x;
            auto* to = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(r.y) * surface->pitch +
                       static_cast<std::ptrdiff_t>(r.x) * depth;
            // SDL's RGB888 is a 32-bit format with an unused top byte, matching the canvas. Canvas
            // rows are tightly packed, while surface rows may be padded, hence the separate
            // pitches.
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, from, canvas_.width * 4, surface->format->format, to,
                              surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (whole) {
            SDL_UpdateWindowSurface(window_);
        } else if (!rects_.empty()) {
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        }
    }

private:
    void draw_lists(const ImDrawData& frame, const raster::Clip& area) {
        for (int i = 0; i < frame.CmdListsCount; ++i) {
            draw_list(*frame.CmdLists[i], frame.DisplayPos, frame.FramebufferScale, area);
        }
    }

    void draw_list(const ImDrawList& list, ImVec2 origin, ImVec2 scale, const raster::Clip& area) {
        std::span<const ImDrawVert> vertices(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size));
        if (scale.x != 1.0f || scale.y != 1.0f || origin.x != 0.0f || origin.y != 0.0f) {
            // Moved to pixels in a copy, as the frame is const; the buffer is reused between
            // lists. With origin (100, 50) and scale 2, a vertex at (110, 60) lands at (20, 20).
            // clip_of() applies the same mapping.
            scaled_.assign(vertices.begin(), vertices.end());
            for (ImDrawVert& v : scaled_) v.pos = ImVec2((v.pos.x - origin.x) * scale.x, (v.pos.y - origin.y) * scale.y);
            vertices = scaled_;
        }
        const std::span<const ImDrawIdx> indices(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                // ResetRenderState is a marker value and not a callable function. Other callbacks
                // run once per damaged rectangle, not once per frame.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
                continue;
            }
            // Taking a subspan past the end is undefined, so a command whose ranges do not fit is
            // skipped.
            if (cmd.VtxOffset > vertices.size() || cmd.IdxOffset + cmd.ElemCount > indices.size()) continue;
            raster::Clip clip = clip_of(cmd, origin, scale);
            clip = {std::max(clip.left, area.left), std::max(clip.top, area.top), std::min(clip.right, area.right),
                    std::min(clip.bottom, area.bottom)};
            if (clip.left >= clip.right || clip.top >= clip.bottom) continue;
            // Indices count from the command's first vertex, so the vertex span starts there.
            raster::draw_triangles(canvas_, clip, vertices.subspan(cmd.VtxOffset),
                                   indices.subspan(cmd.IdxOffset, cmd.ElemCount), as_texture(cmd.GetTexID()));
        }
    }

    void read(FramePixels& pixels) const {
        pixels.width = canvas_.width;
        pixels.height = canvas_.height;
        pixels.rgba.resize(canvas_.pixels.size() * 4);
        std::uint8_t* out = pixels.rgba.data();
        // Shifting gives the same byte order on any machine: 0x102030 becomes 16, 32, 48, 255.
        for (const std::uint32_t rgb : canvas_.pixels) {
            *out++ = static_cast<std::uint8_t>(rgb >> 16);
            *out++ = static_cast<std::uint8_t>(rgb >> 8);
            *out++ = static_cast<std::uint8_t>(rgb);
            *out++ = 255;
        }
    }

    void release_font_atlas() {
        if (!atlas_) return;
        textures_->release(atlas_);
        atlas_ = nullptr;
        // Leaves ImGui without an ID for a texture about to be destroyed.
        ImGui::GetIO().Fonts->SetTexID(nullptr);
    }

    SDL_Window* window_;
    std::shared_ptr<SoftwareTextureStore> textures_ = std::make_shared<SoftwareTextureStore>();
    TextureHandle atlas_ = nullptr;
    raster::Canvas canvas_;
    std::vector<ImDrawVert> scaled_;
    // Set by draw() for present(): after a whole draw the damage rectangles may not cover all that
    // changed.
    bool drawn_whole_ = true;
    // The window surface last presented to: a new one is presented whole.
    SDL_Surface* surface_ = nullptr;
    int surface_width_ = 0;
    int surface_height_ = 0;
    std::vector<SDL_Rect> rects_;
};

}  // namespace

std::expected<std::unique_ptr<Renderer>, std::string> make_software_renderer(SDL_Window* window) {
    // The window's pixels stay the window system's own; SDL would otherwise show them through a
    // GL texture and load the very driver this renderer avoids.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Fetching the surface once here turns a failure into an error for the caller; the hint has to
    // be set before this first fetch.
    if (!SDL_GetWindowSurface(window)) return std::unexpected(std::string("software renderer: ") + SDL_GetError());
    return std::make_unique<SoftwareRenderer>(window);
}

}  // namespace vellumary::toolkit
