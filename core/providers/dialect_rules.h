// Rules that every wire dialect keeps: the temperature's written form, the message that carries
// the image, the chat URL, the first-finish rule, strict reading of provider records and the
// shape of a model list.
#pragma once

#include "core/json/json.h"
#include "core/providers/adapter.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::providers::rules {

// The shortest decimal that reads back as the 32-bit value, read as a 64-bit number; none when
// not finite (the member is then left out).
[[nodiscard]] std::optional<double> temperature_number(std::optional<float> temperature);

// The index of the last user message; the failure "an image without a user message to carry
// it" when the request has an image and no user message. None when there is no image.
[[nodiscard]] std::expected<std::optional<size_t>, ProviderError> image_carrier(const ChatRequest& request);

// The base URL's text without every trailing "/", then "/" and `tail`, parsed; a text that does
// not parse gives NetError::InvalidUrl.
[[nodiscard]] std::expected<url::Url, ProviderError> append_path(const url::Url& base, std::string_view tail);

[[nodiscard]] ProviderError unreadable(std::string_view reason);

// Stores the reason and adds a Finish item only when the answer has no finish yet.
void emit_finish(StreamState& state, FinishReason reason, StreamItems& items);

// The request of a model list: GET, no headers, no body.
[[nodiscard]] HttpRequest get_request(url::Url url);

// Keeps an id that is not blank and that the filter keeps.
[[nodiscard]] bool keeps_id(std::string_view id, const ModelFilter& filter);
// Ascending byte order of ids; equal ids keep their order.
void sort_by_id(std::vector<ListedModel>& models);
// The shown name when it is not blank.
[[nodiscard]] std::optional<std::string> shown_name(std::optional<std::string> name);

// A number written as an optional sign, digits with an optional decimal point and an optional
// exponent, nothing else.
[[nodiscard]] std::optional<double> decimal_number(std::string_view text);

[[nodiscard]] bool contains_ascii_case_insensitive(std::string_view text, std::string_view word);

// ---- Strict reading ----
// A reading failure; the dialect replaces it by its own text.
struct Mismatch {};
using Read = std::expected<void, Mismatch>;

// Reads the named members of a record, which must be an object; a member given twice fails, a
// null member counts as absent and is not handed to `on_member`, other members are skipped.
template <size_t N, typename OnMember>
[[nodiscard]] Read read_members(const json::Value& value, const std::array<std::string_view, N>& names,
                                OnMember&& on_member) {
    if (value.object() == nullptr) return std::unexpected(Mismatch{});
    Read result;
    auto done = json::read_record(value, "a record", names,
                                  [&](size_t field, const json::Value& member) -> std::expected<void, json::Error> {
                                      if (member.is_null()) return {};
                                      result = on_member(field, member);
                                      if (!result) return std::unexpected(json::Error{});
                                      return {};
                                  });
    if (!done) return std::unexpected(Mismatch{});
    return {};
}

[[nodiscard]] Read read_text(const json::Value& value, std::optional<std::string>& into);
[[nodiscard]] Read read_count(const json::Value& value, std::optional<uint64_t>& into);
[[nodiscard]] Read read_flag(const json::Value& value, std::optional<bool>& into);

// A JSON object's member by name (the last of that name, as in a map), or null.
[[nodiscard]] const json::Value* member(const json::Value& object, std::string_view name);
// The member's text when the value is an object holding a string under that name.
[[nodiscard]] const std::string* string_member(const json::Value& object, std::string_view name);

}  // namespace vellumary::providers::rules
