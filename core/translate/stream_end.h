// The end marker of the Messages dialect's stream ("message_stop"), which ends an answer even
// when the connection stays open.
#pragma once

#include "core/net/sse.h"

namespace vellumary::engine {

// True for an event named "message_stop", or an unnamed or "message" event whose data is a JSON
// object with "type" "message_stop".
[[nodiscard]] bool is_stream_end(const sse::Event& event);

}  // namespace vellumary::engine
