// What the last frame drew, read back from the library's draw lists in drawing order: the colours
// of the vertices as their triangles come, and the lowest point reached.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "src/display/toolkit/context.h"
#include "src/display/toolkit/geometry.h"

namespace vellumary::test {

// One triangle corner as drawn: its list, colour and the clip its command had.
struct DrawnVertex {
    int list = 0;
    std::uint32_t colour = 0;  // straight ABGR, as the library keeps it
    toolkit::Vec2 pos;
    toolkit::Rect clip;
};

[[nodiscard]] inline std::vector<DrawnVertex> drawn_vertices(toolkit::Context& context) {
    std::vector<DrawnVertex> out;
    const ImDrawData* data = context.draw_data();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const toolkit::Rect clip{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}};
            for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
                out.push_back({l, v.col, {v.pos.x, v.pos.y}, clip});
            }
        }
    }
    return out;
}

// Where the first vertex of this exact colour is drawn, counted in drawing order; none if never.
[[nodiscard]] inline std::optional<std::size_t> first_drawn(const std::vector<DrawnVertex>& vertices, toolkit::Rgba colour) {
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (vertices[i].colour == colour.straight_abgr()) return i;
    }
    return std::nullopt;
}

// The lowest point any visible vertex reaches, within its command's clip.
[[nodiscard]] inline float lowest_drawn(const std::vector<DrawnVertex>& vertices) {
    float lowest = -std::numeric_limits<float>::infinity();
    for (const DrawnVertex& v : vertices) {
        if ((v.colour >> 24) == 0) continue;
        lowest = std::max(lowest, std::min(v.pos.y, v.clip.max.y));
    }
    return lowest;
}

}  // namespace vellumary::test
