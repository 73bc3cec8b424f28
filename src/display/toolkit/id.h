// Widget ids: stable 64-bit hashes of texts and indices, independent of any window or pointer.
#pragma once
#include <cstdint>
#include <string_view>

namespace vellumary::toolkit {

class Id {
public:
    constexpr Id() = default;
    [[nodiscard]] static Id make(std::string_view source);
    [[nodiscard]] static constexpr Id from_value(std::uint64_t v) { return Id{v}; }
    // A child id: the same parent and salt always give the same child, different salts differ.
    [[nodiscard]] Id with(std::string_view salt) const;
    [[nodiscard]] Id with(std::uint64_t salt) const;
    [[nodiscard]] constexpr std::uint64_t value() const { return value_; }
    // The 32-bit form handed to the GUI library (never 0, which it reserves).
    [[nodiscard]] std::uint32_t short_form() const;
    friend constexpr bool operator==(Id, Id) = default;

private:
    constexpr explicit Id(std::uint64_t v) : value_(v) {}
    std::uint64_t value_ = 0;
};

struct IdHash {
    std::size_t operator()(Id id) const noexcept { return static_cast<std::size_t>(id.value()); }
};

}  // namespace vellumary::toolkit
