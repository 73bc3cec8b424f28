// What changed between the frame last shown and the next one. The window is cut into tiles; a
// tile's mark folds, in drawing order, every triangle that may touch it (its corners, texture and
// clip), so two frames whose marks agree draw the same pixels there. A frame without a changed
// tile need not be drawn, and the software renderer redraws only the changed rectangles.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace vellumary::toolkit {

// Pixel columns [left, right) and rows [top, bottom).
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Damage {
    bool full = false;             // the whole window
    std::vector<PixelRect> rects;  // else these; none at all: the frame is the one shown
    [[nodiscard]] bool none() const { return !full && rects.empty(); }
};

class FrameDamage {
public:
    static constexpr int tile_size = 32;
    // More changed rectangles than this are drawn as the one that holds them all.
    static constexpr std::size_t most_rects = 12;

    // Compares the frame, drawn `width` × `height` pixels large over `clear`, with the one given
    // before, and keeps its marks for the next. `everything`: the whole window counts as changed
    // (a new surface, a texture that may have come back under an old handle).
    [[nodiscard]] Damage next(const ImDrawData& frame, int width, int height, std::array<float, 4> clear,
                              bool everything);

private:
    // False when the frame holds something whose pixels its draw data do not tell (a callback).
    [[nodiscard]] bool mark(const ImDrawData& frame);
    [[nodiscard]] std::vector<PixelRect> changed_rects() const;

    std::vector<std::uint64_t> marks_;
    std::vector<std::uint64_t> shown_;
    int width_ = 0;
    int height_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    std::array<float, 4> clear_{};
    bool have_shown_ = false;
};

}  // namespace vellumary::toolkit
