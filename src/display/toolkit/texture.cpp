/*
 * Pixels become textures in two steps: a store creates them under a handle, and a shared Texture
 * wraps that handle and hands it back to the store when its last holder goes. The base store
 * either destroys a returned handle at once or queues it until end_frame. The memory store keeps a
 * copy of the pixels under a counted key that doubles as the handle. A null result means a refused
 * size or a store that gave no handle.
 */
#include "src/display/toolkit/texture.h"

#include <algorithm>
#include <utility>

namespace vellumary::toolkit {
namespace {

std::size_t byte_size(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    // Widened before the first product: 65536 x 65536 texels would already wrap to 0 in 32 bits.
    return std::size_t{width} * height * bytes_per_pixel(format);
}

}  // namespace

void TextureStore::release(TextureHandle handle) {
    if (defers_releases_) {
        released_.push_back(handle);
    } else {
        destroy(handle);
    }
}

bool TextureStore::end_frame() {
    // A store that does not defer never fills the list, so its answer here is always false.
    if (released_.empty()) return false;
    // Taken first: a store's destroy may not release more, but the list stays whole if it does.
    const std::vector<TextureHandle> going = std::exchange(released_, {});
    for (TextureHandle handle : going) destroy(handle);
    return true;
}

TextureHandle MemoryTextureStore::create(const Pixels& pixels, const TextureOptions& options) {
    (void)options;
    // Counting starts at 1 because a null handle means "no texture" to the loaders and to
    // Texture's destructor.
    const std::uintptr_t key = next_++;
    Pixels& kept = stored_.emplace(key, pixels).first->second;
    // Filled to full size, so that a later update has rows to write into.
    if (kept.bytes.empty()) kept.bytes.assign(byte_size(kept.width, kept.height, kept.format), 0);
    return reinterpret_cast<TextureHandle>(key);
}

void MemoryTextureStore::destroy(TextureHandle handle) { stored_.erase(reinterpret_cast<std::uintptr_t>(handle)); }

void MemoryTextureStore::update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const Pixels& pixels) {
    auto it = stored_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == stored_.end()) return;
    Pixels& target = it->second;
    // A patch that sticks out is dropped whole, not clipped: 4 texels wide at x = 6 in a target of
    // 8 gives 10 > 8.
    if (pixels.format != target.format || x + pixels.width > target.width || y + pixels.height > target.height) return;
    const std::size_t unit = bytes_per_pixel(target.format);
    const std::size_t row_bytes = std::size_t{pixels.width} * unit;
    for (std::uint32_t row = 0; row < pixels.height; ++row) {
        // Source rows are packed, while target rows are a full target width apart. In an 8-wide
        // Coverage target, a patch at (2, 1) starts at byte 10 and its next row at 18.
        std::copy_n(pixels.bytes.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                    target.bytes.begin() + static_cast<std::ptrdiff_t>((std::size_t{y + row} * target.width + x) * unit));
    }
}

// The pointer holds until that texture is destroyed; adding others does not move map entries.
const Pixels* MemoryTextureStore::pixels_of(TextureHandle handle) const {
    auto it = stored_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == stored_.end() ? nullptr : &it->second;
}

Texture::Texture(std::shared_ptr<TextureStore> store, TextureHandle handle, std::string name, std::uint32_t width,
                 std::uint32_t height, TextureOptions options)
    : store_(std::move(store)), handle_(handle), name_(std::move(name)), width_(width), height_(height),
      options_(options) {}

Texture::~Texture() {
    if (store_ && handle_) store_->release(handle_);
}

namespace {

std::shared_ptr<const Texture> stored(const std::shared_ptr<TextureStore>& store, std::string_view name,
                                      const Pixels& pixels, const TextureOptions& options) {
    TextureHandle handle = store->create(pixels, options);
    if (!handle) return nullptr;
    return std::make_shared<const Texture>(store, handle, std::string(name), pixels.width, pixels.height, options);
}

}  // namespace

std::shared_ptr<const Texture> load_texture(const std::shared_ptr<TextureStore>& store, std::string_view name,
                                            const Pixels& pixels, const TextureOptions& options) {
    if (!store || pixels.width == 0 || pixels.height == 0) return nullptr;
    // Empty bytes fail here too, since create would take them for a texture still to be written.
    if (pixels.bytes.size() != byte_size(pixels.width, pixels.height, pixels.format)) return nullptr;
    return stored(store, name, pixels, options);
}

std::shared_ptr<const Texture> load_unwritten_texture(const std::shared_ptr<TextureStore>& store, std::string_view name,
                                                      std::uint32_t width, std::uint32_t height, PixelFormat format,
                                                      const TextureOptions& options) {
    if (!store || width == 0 || height == 0) return nullptr;
    return stored(store, name, Pixels{width, height, {}, format}, options);
}

}  // namespace vellumary::toolkit
