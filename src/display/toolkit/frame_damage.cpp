/*
 * Finds which parts of the window a new frame changes by hashing its triangles into square tiles
 * and comparing the hashes with those of the frame before. next() stores the size and the tile
 * grid first, because mark() and changed_rects() both read them. mark() then fills marks_ from the
 * draw data, and changed_rects() compares marks_ with shown_ and joins differing tiles into
 * rectangles. Finally the two vectors are swapped, so the new marks become the reference and the
 * old buffer is refilled by the next call.
 */
#include "src/display/toolkit/frame_damage.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace vellumary::toolkit {

namespace {

// Starts each tile's and command's mark and is added in each mixing step, so folding a zero into a
// zero mark does not leave it zero.
constexpr std::uint64_t mark_seed = 0x9e3779b97f4a7c15ULL;

// The mark is shifted and multiplied between values, so order counts: triangle A then B leaves
// another mark than B then A, as it must where the two overlap and blend.
std::uint64_t mixed(std::uint64_t mark, std::uint64_t value) {
    mark ^= value + mark_seed + (mark << 6) + (mark >> 2);
    mark *= 0xff51afd7ed558ccdULL;
    return mark ^ (mark >> 32);
}

// The vertex's place, texture place and colour, word by word.
std::uint64_t mixed(std::uint64_t mark, const ImDrawVert& vertex) {
    // The copy needs exactly five 32-bit words. An ImDrawVert of another size stops the build here
    // instead of leaving part of a vertex out of the mark.
    static_assert(sizeof(ImDrawVert) == 20);
    std::array<std::uint32_t, 5> words{};
    std::memcpy(words.data(), &vertex, sizeof vertex);
    mark = mixed(mark, (std::uint64_t{words[0]} << 32) | words[1]);
    mark = mixed(mark, (std::uint64_t{words[2]} << 32) | words[3]);
    return mixed(mark, words[4]);
}

// Where the frame's points land in pixels.
struct Mapping {
    // With origin 100 and scale 2, a point at x = 110 lands on pixel 20.
    ImVec2 origin;
    ImVec2 scale;
    [[nodiscard]] float x(float v) const { return (v - origin.x) * scale.x; }
    [[nodiscard]] float y(float v) const { return (v - origin.y) * scale.y; }
};

// The pixels a command's clip lets through, within the window.
PixelRect clip_of(const ImDrawCmd& cmd, const Mapping& map, int width, int height) {
    // Low edges round down and high edges up, so a partly covered pixel counts: 10.4 to 20.2 at
    // scale 1 gives [10, 21). A clip outside the window comes out with left >= right or top >=
    // bottom, which mark() skips.
    return {std::max(0, static_cast<int>(std::floor(map.x(cmd.ClipRect.x)))),
            std::max(0, static_cast<int>(std::floor(map.y(cmd.ClipRect.y)))),
            std::min(width, static_cast<int>(std::ceil(map.x(cmd.ClipRect.z)))),
            std::min(height, static_cast<int>(std::ceil(map.y(cmd.ClipRect.w))))};
}

// The pixels whose centres a triangle may cover, a pixel wider on each side, within the clip.
PixelRect reach_of(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, const Mapping& map, const PixelRect& clip) {
    const float left = map.x(std::min({a.pos.x, b.pos.x, c.pos.x}));
    const float right = map.x(std::max({a.pos.x, b.pos.x, c.pos.x}));
    const float top = map.y(std::min({a.pos.y, b.pos.y, c.pos.y}));
    const float bottom = map.y(std::max({a.pos.y, b.pos.y, c.pos.y}));
    // The test is negated because comparisons with NaN are false: asking for left > right instead
    // would let NaN through to the integer casts below.
    if (!(left <= right && top <= bottom)) return {};  // NaN corners draw nothing
    // Clamps while still a float, since casting a float beyond the range of int is undefined.
    const auto at = [](float v, int low, int high) {
        return static_cast<int>(std::clamp(v, static_cast<float>(low), static_cast<float>(high)));
    };
    // Corners from x = 40.3 to 60.7 in a clip of [0, 50) give 39 and 62, cut to [39, 50). A
    // triangle wholly beyond the clip has both ends clamped to the same edge and comes out empty.
    return {at(std::floor(left) - 1, clip.left, clip.right), at(std::floor(top) - 1, clip.top, clip.bottom),
            at(std::ceil(right) + 1, clip.left, clip.right), at(std::ceil(bottom) + 1, clip.top, clip.bottom)};
}

}  // namespace

bool FrameDamage::mark(const ImDrawData& frame) {
    // Tiles that nothing touches keep the seed and so match from frame to frame, while a tile
    // whose last triangle has gone falls back to it and shows as changed.
    marks_.assign(static_cast<std::size_t>(columns_) * rows_, mark_seed);
    const Mapping map{frame.DisplayPos, frame.FramebufferScale};
    for (int l = 0; l < frame.CmdListsCount; ++l) {
        const ImDrawList& list = *frame.CmdLists[l];
        const std::span<const ImDrawVert> vertices(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size));
        const std::span<const ImDrawIdx> indices(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                // A render state reset draws nothing itself. Any other callback ends the work with
                // marks_ half filled; next() then clears have_shown_, so those marks are not
                // compared with the following frame's.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) return false;
                continue;
            }
            if (cmd.VtxOffset > vertices.size() || cmd.IdxOffset + cmd.ElemCount > indices.size()) continue;
            const PixelRect clip = clip_of(cmd, map, width_, height_);
            if (clip.left >= clip.right || clip.top >= clip.bottom) continue;
            // Texture and clip start the hash of each triangle of the command, so a change of
            // either alters the marks even where the vertices stay the same.
            std::uint64_t command = mixed(mark_seed, reinterpret_cast<std::uintptr_t>(cmd.GetTexID()));
            command = mixed(command, (std::uint64_t(static_cast<std::uint32_t>(clip.left)) << 32) | static_cast<std::uint32_t>(clip.top));
            command = mixed(command, (std::uint64_t(static_cast<std::uint32_t>(clip.right)) << 32) | static_cast<std::uint32_t>(clip.bottom));
            const auto from = vertices.subspan(cmd.VtxOffset);
            const auto corner = [&](std::size_t i) -> const ImDrawVert* {
                // Indices count from the command's own VtxOffset, so they are checked against the
                // vertices left after it.
                const ImDrawIdx index = indices[cmd.IdxOffset + i];
                return index < from.size() ? &from[index] : nullptr;
            };
            // Leftover indices that make no whole triangle are ignored: 7 indices give the
            // triangles at 0 and 3.
            for (std::size_t i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert* a = corner(i);
                const ImDrawVert* b = corner(i + 1);
                const ImDrawVert* c = corner(i + 2);
                if (!a || !b || !c) continue;
                const PixelRect reach = reach_of(*a, *b, *c, map, clip);
                if (reach.left >= reach.right || reach.top >= reach.bottom) continue;
                const std::uint64_t triangle = mixed(mixed(mixed(command, *a), *b), *c);
                // The right and bottom edges are exclusive, hence the - 1: a reach of [39, 64)
                // touches only column 1, not column 2.
                const int last_column = (reach.right - 1) / tile_size, last_row = (reach.bottom - 1) / tile_size;
                for (int row = reach.top / tile_size; row <= last_row; ++row) {
                    std::uint64_t* line = marks_.data() + static_cast<std::size_t>(row) * columns_;
                    for (int column = reach.left / tile_size; column <= last_column; ++column) {
                        // Each tile under the triangle's bounding box takes the mark, even one the
                        // triangle itself misses. That can cost a needless redraw but does not
                        // lose a change.
                        line[column] = mixed(line[column], triangle);
                    }
                }
            }
        }
    }
    return true;
}

std::vector<PixelRect> FrameDamage::changed_rects() const {
    // Runs of changed tiles in each row; a run below one of the same columns extends it.
    std::vector<PixelRect> rects;
    // Holds indices rather than pointers, because push_back may move the rectangles.
    std::vector<std::size_t> open;  // rects that end at the previous row
    std::vector<std::size_t> still_open;
    for (int row = 0; row < rows_; ++row) {
        still_open.clear();
        const std::size_t at = static_cast<std::size_t>(row) * columns_;
        for (int column = 0; column < columns_;) {
            if (marks_[at + column] == shown_[at + column]) {
                ++column;
                continue;
            }
            int end = column;
            while (end < columns_ && marks_[at + end] != shown_[at + end]) ++end;
            // The last column and row are cut to the window: at a width of 100 the fourth tile
            // ends at 100, not 128.
            const PixelRect run{column * tile_size, row * tile_size, std::min(end * tile_size, width_),
                                std::min((row + 1) * tile_size, height_)};
            // Only an exact match of both edges extends a rectangle. Columns 2 to 4 changed in
            // rows 0 and 1 make one 64 pixels high; columns 2 to 5 in row 2 start another.
            const auto above = std::ranges::find_if(open, [&](std::size_t r) {
                return rects[r].left == run.left && rects[r].right == run.right;
            });
            if (above != open.end()) {
                rects[*above].bottom = run.bottom;
                still_open.push_back(*above);
            } else {
                still_open.push_back(rects.size());
                rects.push_back(run);
            }
            column = end;
        }
        // Runs not continued in this row drop out here, so an unchanged row between two equal runs
        // keeps them apart.
        open.swap(still_open);
    }
    // Twelve rectangles are returned as they are; a thirteenth turns the answer into their common
    // bounds, unchanged pixels included.
    if (rects.size() <= most_rects) return rects;
    PixelRect all = rects.front();
    for (const PixelRect& r : rects) {
        all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right), std::max(all.bottom, r.bottom)};
    }
    return {all};
}

Damage FrameDamage::next(const ImDrawData& frame, int width, int height, std::array<float, 4> clear, bool everything) {
    Damage damage;
    // Compared before the new size overwrites the old one below.
    const bool resized = width != width_ || height != height_;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    columns_ = (width_ + tile_size - 1) / tile_size;
    rows_ = (height_ + tile_size - 1) / tile_size;
    // Runs even when the whole window is to be redrawn, because the next frame needs these marks
    // to compare with.
    const bool told = mark(frame);
    // The first frame and a resized one must be full: shown_ is then empty or cut to another grid,
    // and changed_rects() would index it wrongly.
    damage.full = everything || !told || !have_shown_ || resized || clear != clear_;
    if (!damage.full) damage.rects = changed_rects();
    // A frame whose pixels its data do not tell is never the same as the one shown.
    have_shown_ = told;
    clear_ = clear;
    shown_.swap(marks_);
    return damage;
}

}  // namespace vellumary::toolkit
