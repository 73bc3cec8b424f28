/*
 * Checks when a released texture is really destroyed. A store that a renderer draws from has to
 * keep it until end_frame, since the frame being built may name its handle, while the memory store
 * can let it go at once. The first two tests drive the stores directly and count what was
 * destroyed or is left. The last one draws a real frame with the software renderer on a hidden SDL
 * window and reads the pixels back.
 */
#include "src/display/toolkit/texture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/renderer.h"

namespace vellumary::toolkit {
namespace {

// A store that a renderer would draw from, keeping count of what it really destroyed.
class CountingStore : public TextureStore {
public:
    // With true, releases wait for end_frame, as the first test below shows.
    CountingStore() : TextureStore(true) {}
    [[nodiscard]] TextureHandle create(const Pixels&, const TextureOptions&) override {
        // Counting before the conversion makes the first handle 1, so no handle is null and each
        // one is distinct.
        return reinterpret_cast<TextureHandle>(++made);
    }
    void update(TextureHandle, std::uint32_t, std::uint32_t, const Pixels&) override {}
    std::uintptr_t made = 0;
    std::vector<TextureHandle> destroyed;

protected:
    void destroy(TextureHandle handle) override { destroyed.push_back(handle); }
};

TEST(TextureStore, ADrawnStoreKeepsAReleasedTextureUntilTheFrameEnds) {
    auto store = std::make_shared<CountingStore>();
    auto texture = load_unwritten_texture(store, "picture", 4, 4, PixelFormat::Rgba, {});
    ASSERT_TRUE(texture);
    const TextureHandle handle = texture->handle();
    texture.reset();
    EXPECT_TRUE(store->destroyed.empty()) << "the frame being built may still name it";
    // The result tells whether anything was destroyed, so the second call, with nothing left
    // waiting, must return false.
    EXPECT_TRUE(store->end_frame());
    EXPECT_EQ(store->destroyed, std::vector<TextureHandle>{handle});
    EXPECT_FALSE(store->end_frame()) << "nothing more went";
    EXPECT_EQ(store->destroyed.size(), 1u);
}

TEST(TextureStore, TheMemoryStoreReleasesAtOnce) {
    auto store = std::make_shared<MemoryTextureStore>();
    auto texture = load_unwritten_texture(store, "picture", 4, 4, PixelFormat::Rgba, {});
    ASSERT_TRUE(texture);
    EXPECT_EQ(store->size(), 1u);
    texture.reset();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(store->end_frame());
}

// SDL's video layer without a display: windows whose surfaces live in memory.
class WithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL chooses its video driver during initialisation, so the hint has to be set first.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("texture test", 0, 0, 32, 32, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, and then there may be no window.
        // The window has to go before the video subsystem that made it.
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }
    SDL_Window* window = nullptr;
};

// The picture's holder lets it go after the frame named it, before the renderer drew the frame
// (removing an attached image does so): the renderer still reads its texels, which go at the end
// of the frame.
TEST_F(WithoutDisplay, ATextureReleasedBetweenDrawingAndPresentingIsStillDrawn) {
    Headless headless({}, {32, 32});
    Context& ctx = headless.context();
    // ImGui works on one current context, so the headless one is made current before the renderer
    // is created.
    ImGui::SetCurrentContext(ctx.library_context());
    auto renderer = make_software_renderer(window);
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    // The store is exchanged before the texture is loaded, so that the handle comes from the store
    // the renderer reads.
    ctx.set_texture_store((*renderer)->textures());
    ctx.on_atlas_rebuilt([&renderer] { (*renderer)->upload_font_atlas(); });

    // A single red texel stretched over the whole 32 by 32 window, so the centre must be red
    // wherever sampling falls.
    Pixels red{1, 1, {255, 0, 0, 255}, PixelFormat::Rgba};
    std::shared_ptr<const Texture> texture = ctx.load_texture("red", red, {});
    ASSERT_TRUE(texture);
    (void)headless.frame([&](Ui& ui) {
        ImageShape picture;
        picture.rect = Rect{{0, 0}, {32, 32}};
        picture.texture = texture->handle();
        ui.painter().add(picture);
        // The shape holds only the handle, not a share in the texture. This drops the last owner
        // after the frame has named the picture and before it is drawn.
        texture.reset();
    });
    FramePixels drawn;
    Damage whole;
    whole.full = true;
    (*renderer)->draw(*ctx.draw_data(), {0, 0, 1, 1}, whole, &drawn);
    (*renderer)->present(whole);
    ASSERT_EQ(drawn.width, 32);
    // Row 16, column 16, four bytes a pixel: (16 * 32 + 16) * 4 = 2112 is the red byte, and two
    // further on is the blue one.
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(drawn.rgba[centre], 255);
    EXPECT_EQ(drawn.rgba[centre + 2], 0);
    EXPECT_TRUE((*renderer)->textures()->end_frame()) << "the picture goes once its frame is drawn";
}

}  // namespace
}  // namespace vellumary::toolkit
