/*
 * Recognises the event that ends a Messages answer by its name, and parses the data only when that
 * name is absent or generic.
 */
#include "core/translate/stream_end.h"

#include "core/json/json.h"

namespace vellumary::engine {

namespace {

constexpr std::string_view stop_name = "message_stop";

}  // namespace

bool is_stream_end(const sse::Event& event) {
    if (event.event == stop_name) return true;
    if (event.event && *event.event != "message") return false;
    // Spares ordinary events the JSON parse; a hit proves nothing yet, since answer text can
    // contain the same word.
    if (event.data.find(stop_name) == std::string::npos) return false;
    const auto value = json::parse(event.data);
    if (!value) return false;
    const auto* object = value->object();
    if (object == nullptr) return false;
    for (const auto& member : *object) {
        if (member.name == "type") {
            const auto* type = member.value.string();
            return type != nullptr && *type == stop_name;
        }
    }
    return false;
}

}  // namespace vellumary::engine
