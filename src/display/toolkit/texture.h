// Textures made from pixels. The context hands them out; the window's renderer uploads them, and
// without a window (widget tests, measurements) they keep their pixels in memory.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/shapes.h"

namespace vellumary::toolkit {

struct TextureOptions {
    bool linear_magnification = true;
    bool linear_minification = true;
    bool clamp_to_edge = true;
    bool mipmaps = false;
    friend bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

// What a texture's bytes are: four a pixel, unmultiplied RGBA; or one a pixel, a coverage drawn as
// white with that alpha (glyph pages: a quarter of the memory, and of the clearing, of RGBA).
enum class PixelFormat : std::uint8_t { Rgba, Coverage };

[[nodiscard]] constexpr std::size_t bytes_per_pixel(PixelFormat format) {
    return format == PixelFormat::Coverage ? 1 : 4;
}

// 8-bit rows in `format`, top row first.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
    PixelFormat format = PixelFormat::Rgba;
};

// Where textures live: the GPU behind a window, or memory.
class TextureStore {
public:
    virtual ~TextureStore() = default;
    // Pixels without bytes make a texture of their size and format whose texels are not written
    // yet: what they hold until `update` writes them is the store's.
    [[nodiscard]] virtual TextureHandle create(const Pixels& pixels, const TextureOptions& options) = 0;
    // Writes pixels of the texture's format with their top-left corner at (x, y); they must fit.
    // Only texels that no drawn frame has read change (a new glyph's place): a picture that
    // changes is a new texture.
    virtual void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const Pixels& pixels) = 0;
    // Gives the texture up. A store that a renderer draws from keeps it until `end_frame`: the
    // frame being built may already have named it in its draw lists.
    void release(TextureHandle handle);
    // The frame has been drawn, or will not be: the textures released meanwhile go. True when
    // one went, so that a later texture may come back under its handle.
    bool end_frame();

protected:
    explicit TextureStore(bool defers_releases = false) : defers_releases_(defers_releases) {}
    virtual void destroy(TextureHandle handle) = 0;

private:
    bool defers_releases_;
    std::vector<TextureHandle> released_;
};

// The store used without a window: a copy of the pixels under a counted handle; texels not
// written yet are zero. Nothing draws from it, so a release is at once.
class MemoryTextureStore : public TextureStore {
public:
    [[nodiscard]] TextureHandle create(const Pixels& pixels, const TextureOptions& options) override;
    void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const Pixels& pixels) override;
    [[nodiscard]] const Pixels* pixels_of(TextureHandle handle) const;
    [[nodiscard]] std::size_t size() const { return stored_.size(); }

protected:
    void destroy(TextureHandle handle) override;

private:
    std::map<std::uintptr_t, Pixels> stored_;
    std::uintptr_t next_ = 1;
};

// One loaded texture; released from its store when the last holder lets go.
class Texture {
public:
    Texture(std::shared_ptr<TextureStore> store, TextureHandle handle, std::string name, std::uint32_t width,
            std::uint32_t height, TextureOptions options);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    [[nodiscard]] TextureHandle handle() const { return handle_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] const TextureOptions& options() const { return options_; }

private:
    std::shared_ptr<TextureStore> store_;
    TextureHandle handle_;
    std::string name_;
    std::uint32_t width_;
    std::uint32_t height_;
    TextureOptions options_;
};

// Loads pixels into the store; none when the pixel data does not match the size.
[[nodiscard]] std::shared_ptr<const Texture> load_texture(const std::shared_ptr<TextureStore>& store, std::string_view name,
                                                         const Pixels& pixels, const TextureOptions& options);
// A texture of that size and format whose texels are written later; none for an empty size.
[[nodiscard]] std::shared_ptr<const Texture> load_unwritten_texture(const std::shared_ptr<TextureStore>& store,
                                                                   std::string_view name, std::uint32_t width,
                                                                   std::uint32_t height, PixelFormat format,
                                                                   const TextureOptions& options);

}  // namespace vellumary::toolkit
