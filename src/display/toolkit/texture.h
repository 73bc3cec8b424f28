// Textures made from RGBA pixels. The context hands them out; the window's renderer uploads them,
// and without a window (widget tests, measurements) they keep their pixels in memory.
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

// Unmultiplied 8-bit RGBA rows, top row first.
struct RgbaPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Where textures live: the GPU behind a window, or memory.
class TextureStore {
public:
    virtual ~TextureStore() = default;
    [[nodiscard]] virtual TextureHandle create(const RgbaPixels& pixels, const TextureOptions& options) = 0;
    virtual void destroy(TextureHandle handle) = 0;
    // Writes pixels into a texture with their top-left corner at (x, y); they must fit inside it.
    virtual void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const RgbaPixels& pixels) = 0;
};

// The store used without a window: a copy of the pixels under a counted handle.
class MemoryTextureStore : public TextureStore {
public:
    [[nodiscard]] TextureHandle create(const RgbaPixels& pixels, const TextureOptions& options) override;
    void destroy(TextureHandle handle) override;
    void update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const RgbaPixels& pixels) override;
    [[nodiscard]] const RgbaPixels* pixels_of(TextureHandle handle) const;
    [[nodiscard]] std::size_t size() const { return stored_.size(); }

private:
    std::map<std::uintptr_t, RgbaPixels> stored_;
    std::uintptr_t next_ = 1;
};

// One loaded texture; released from its store when the last holder lets go.
class Texture {
public:
    Texture(std::shared_ptr<TextureStore> store, TextureHandle handle, std::string name, RgbaPixels size_only,
            TextureOptions options);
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
                                                         const RgbaPixels& pixels, const TextureOptions& options);

}  // namespace vellumary::toolkit
