#include "src/display/toolkit/texture.h"

#include <algorithm>

namespace vellumary::toolkit {

TextureHandle MemoryTextureStore::create(const RgbaPixels& pixels, const TextureOptions& options) {
    (void)options;
    const std::uintptr_t key = next_++;
    stored_.emplace(key, pixels);
    return reinterpret_cast<TextureHandle>(key);
}

void MemoryTextureStore::destroy(TextureHandle handle) { stored_.erase(reinterpret_cast<std::uintptr_t>(handle)); }

void MemoryTextureStore::update(TextureHandle handle, std::uint32_t x, std::uint32_t y, const RgbaPixels& pixels) {
    auto it = stored_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == stored_.end()) return;
    RgbaPixels& target = it->second;
    if (x + pixels.width > target.width || y + pixels.height > target.height) return;
    for (std::uint32_t row = 0; row < pixels.height; ++row) {
        std::copy_n(pixels.rgba.begin() + std::ptrdiff_t{row} * pixels.width * 4, std::size_t{pixels.width} * 4,
                    target.rgba.begin() + (std::ptrdiff_t{y + row} * target.width + x) * 4);
    }
}

const RgbaPixels* MemoryTextureStore::pixels_of(TextureHandle handle) const {
    auto it = stored_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == stored_.end() ? nullptr : &it->second;
}

Texture::Texture(std::shared_ptr<TextureStore> store, TextureHandle handle, std::string name, RgbaPixels size_only,
                 TextureOptions options)
    : store_(std::move(store)), handle_(handle), name_(std::move(name)), width_(size_only.width),
      height_(size_only.height), options_(options) {}

Texture::~Texture() {
    if (store_ && handle_) store_->destroy(handle_);
}

std::shared_ptr<const Texture> load_texture(const std::shared_ptr<TextureStore>& store, std::string_view name,
                                            const RgbaPixels& pixels, const TextureOptions& options) {
    const auto expected = static_cast<std::uint64_t>(pixels.width) * pixels.height * 4;
    if (!store || pixels.width == 0 || pixels.height == 0 || pixels.rgba.size() != expected) return nullptr;
    TextureHandle handle = store->create(pixels, options);
    if (!handle) return nullptr;
    return std::make_shared<const Texture>(store, handle, std::string(name), RgbaPixels{pixels.width, pixels.height, {}},
                                           options);
}

}  // namespace vellumary::toolkit
