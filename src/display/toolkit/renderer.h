// What draws the GUI library's frames into the window and holds their textures: OpenGL where the
// display renders it directly, the toolkit's own rasteriser where GL would be drawn in software.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "src/display/toolkit/frame_damage.h"
#include "src/display/toolkit/texture.h"

struct SDL_Window;
struct ImDrawData;

namespace vellumary::toolkit {

// A drawn frame's pixels: 8-bit RGBA rows, top row first.
struct FramePixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class Renderer {
public:
    virtual ~Renderer() = default;
    [[nodiscard]] virtual std::shared_ptr<TextureStore> textures() const = 0;
    // Uploads the library's font atlas, again after each rebuild.
    virtual void upload_font_atlas() = 0;
    // Clears to `clear` and draws the frame where `damage` says it changed (a renderer may draw
    // more); `pixels`, when given, receive the whole picture.
    virtual void draw(const ImDrawData& frame, std::array<float, 4> clear, const Damage& damage, FramePixels* pixels) = 0;
    // Shows what was drawn, the damaged part at least.
    virtual void present(const Damage& damage) = 0;
};

enum class RendererKind : std::uint8_t { OpenGL, Software };
// Automatic: OpenGL where the display renders it directly, else the software renderer.
enum class RendererChoice : std::uint8_t { Automatic, OpenGL, Software };

// The GUI library's context must be current while a renderer is made, used and destroyed.
// The window was made with SDL_WINDOW_OPENGL and the GL attributes set (`prepare_gl_window`).
[[nodiscard]] std::expected<std::unique_ptr<Renderer>, std::string> make_gl_renderer(SDL_Window* window);
[[nodiscard]] std::expected<std::unique_ptr<Renderer>, std::string> make_software_renderer(SDL_Window* window);

// Sets the context attributes that a GL window must have before it is made.
void prepare_gl_window();

}  // namespace vellumary::toolkit
