// What another program's window shows, read back from the X server as a user's eyes would see it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vellumary::test {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
};

class WindowPixels {
public:
    WindowPixels(int width, int height, std::vector<Rgb> pixels);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] Rgb at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    // Pixels within `tolerance` of the colour on every channel, inside the rectangle.
    [[nodiscard]] std::size_t count(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const;
    // The centre of the colour's pixels inside the rectangle, when there are any.
    [[nodiscard]] std::optional<PixelPoint> centre_of(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const;
    // Pixels of the rectangle brighter than `level` on every channel: light text on a dark surface.
    [[nodiscard]] std::size_t brighter(std::uint8_t level, int x0, int y0, int x1, int y1) const;

    // The picture as a binary PPM file, for a person looking into a failure.
    void write_ppm(const std::filesystem::path& path) const;

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

// The window's contents through XGetImage, none when the window cannot be read (unmapped, gone).
[[nodiscard]] std::optional<WindowPixels> read_window_pixels(std::uint64_t window);

}  // namespace vellumary::test
