// What the scroll areas of the last frame drew into their own draw lists: their bars, and the
// rows painted inside them.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string_view>

#include "src/display/toolkit/context.h"

namespace vellumary::test {

// Vertices of every draw list that belongs to a scroll area (its window name holds "##scroll").
[[nodiscard]] inline std::size_t scroll_vertices(toolkit::Context& context) {
    std::size_t n = 0;
    const ImDrawData* data = context.draw_data();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        if (list->_OwnerName != nullptr && std::string_view(list->_OwnerName).find("##scroll") != std::string_view::npos) {
            n += static_cast<std::size_t>(list->VtxBuffer.Size);
        }
    }
    return n;
}

}  // namespace vellumary::test
