/*
 * Helpers the wire dialects share: some prepare values and URLs for a request, some act on a
 * stream's finish or a model list, and the rest read JSON. The strict readers fill an optional
 * owned by the caller and return a Mismatch on a wrong JSON type, leaving the target untouched, so
 * a dialect can use them inside the handler it gives to read_members. member and string_member are
 * the lenient side: a wrong type or a missing name is just null, which suits error bodies whose
 * shape is not certain.
 */
#include "core/providers/dialect_rules.h"

#include "core/base/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellumary::providers::rules {

// Widening the float directly would carry its binary error into the request: 0.7f would become
// 0.699999988079071. Its shortest text is "0.7", which reads back as the double 0.7. The shortest
// form of a finite float fits easily in the 64 characters.
std::optional<double> temperature_number(std::optional<float> temperature) {
    if (!temperature || !std::isfinite(*temperature)) return std::nullopt;
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), *temperature);
    double value = 0;
    std::from_chars(text.data(), written.ptr, value);
    return value;
}

std::expected<std::optional<size_t>, ProviderError> image_carrier(const ChatRequest& request) {
    if (!request.image) return std::optional<size_t>();
    // Counts down from size() and looks at index - 1, because an unsigned index cannot drop below
    // zero to end the loop.
    for (size_t index = request.messages.size(); index > 0; --index) {
        if (request.messages[index - 1].role == ChatRole::User) return std::optional<size_t>(index - 1);
    }
    return std::unexpected(unreadable("an image without a user message to carry it"));
}

std::expected<url::Url, ProviderError> append_path(const url::Url& base, std::string_view tail) {
    std::string text(catalog::trim_trailing_slashes(base.text()));
    text += '/';
    text += tail;
    auto parsed = url::parse(text);
    if (!parsed) return std::unexpected(ProviderError::Net{NetError::InvalidUrl{}});
    return std::move(*parsed);
}

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

void emit_finish(StreamState& state, FinishReason reason, StreamItems& items) {
    if (state.finish) return;
    // The state takes its copy before the item moves the reason away; in the other order it would
    // store a moved-from value.
    state.finish = reason;
    items.emplace_back(StreamItem::Finish{std::move(reason)});
}

HttpRequest get_request(url::Url url) { return HttpRequest(HttpMethod::Get, std::move(url)); }

bool keeps_id(std::string_view id, const ModelFilter& filter) {
    return !unicode::trim(id).empty() && filter.keeps(id);
}

void sort_by_id(std::vector<ListedModel>& models) {
    std::ranges::stable_sort(models, [](const ListedModel& a, const ListedModel& b) { return a.id < b.id; });
}

std::optional<std::string> shown_name(std::optional<std::string> name) {
    if (name && unicode::trim(*name).empty()) return std::nullopt;
    return name;
}

// The form is checked by hand because from_chars alone would accept "inf" and "nan" and stop
// quietly before the x of "1.5x". The mantissa counts digits on both sides of the point, so "5."
// and ".5" pass while "." and "-" fail.
std::optional<double> decimal_number(std::string_view text) {
    size_t at = 0;
    const auto digits = [&] {
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // from_chars accepts a leading minus but no plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    // Out of range (beyond the largest double) reads as no number, as an infinite one would.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
    return value;
}

// Only ASCII letters are folded; other bytes must match exactly. An empty word gives false,
// because the search then returns an empty range.
bool contains_ascii_case_insensitive(std::string_view text, std::string_view word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return !std::ranges::search(text, word, [&](char a, char b) { return lower(a) == lower(b); }).empty();
}

Read read_text(const json::Value& value, std::optional<std::string>& into) {
    const std::string* text = value.string();
    if (text == nullptr) return std::unexpected(Mismatch{});
    into = *text;
    return {};
}

Read read_count(const json::Value& value, std::optional<uint64_t>& into) {
    const uint64_t* count = value.unsigned_integer();
    if (count == nullptr) return std::unexpected(Mismatch{});
    into = *count;
    return {};
}

Read read_flag(const json::Value& value, std::optional<bool>& into) {
    const bool* flag = value.boolean();
    if (flag == nullptr) return std::unexpected(Mismatch{});
    into = *flag;
    return {};
}

// The result points into the tree of `object` and must not outlive it.
const json::Value* member(const json::Value& object, std::string_view name) {
    const json::Object* members = object.object();
    if (members == nullptr) return nullptr;
    const json::Value* found = nullptr;
    for (const json::Member& entry : *members) {
        if (entry.name == name) found = &entry.value;
    }
    return found;
}

const std::string* string_member(const json::Value& object, std::string_view name) {
    const json::Value* value = member(object, name);
    return value != nullptr ? value->string() : nullptr;
}

}  // namespace vellumary::providers::rules
