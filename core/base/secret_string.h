// A string for API keys whose memory is overwritten with zeros whenever it is released.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vellumary {

// Wipes every byte of the block it hands back, the unused capacity included.
template <typename T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        wipe(pointer, count * sizeof(T));
        std::allocator<T>{}.deallocate(pointer, count);
    }
    static void wipe(void* pointer, std::size_t bytes) noexcept;

    friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator&) noexcept { return true; }
};

void wipe_bytes(void* pointer, std::size_t bytes) noexcept;

template <typename T>
void ZeroingAllocator<T>::wipe(void* pointer, std::size_t bytes) noexcept {
    wipe_bytes(pointer, bytes);
}

// No small-string buffer: every byte lives in the zeroing allocator's blocks.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) { assign(text); }
    SecretString(const SecretString& other) : bytes_(other.bytes_) {}
    SecretString(SecretString&& other) noexcept = default;
    SecretString& operator=(const SecretString& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~SecretString() { clear(); }

    void assign(std::string_view text) {
        clear();
        bytes_.reserve(text.size());
        bytes_.assign(text.begin(), text.end());
    }
    void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

    // Wipes the content and keeps no block.
    void clear() noexcept {
        decltype(bytes_) released;
        released.swap(bytes_);
    }

    [[nodiscard]] std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.view() == b.view(); }

private:
    std::vector<char, ZeroingAllocator<char>> bytes_;
};

}  // namespace vellumary
