/*
 * Translates between the application's chat types and Gemini's JSON: it builds the streaming
 * request, turns stream events into items, reads the model list and sorts failures into
 * ProviderError kinds. An event is handled in two steps: read_response fills a Response strictly,
 * then parse_stream_event picks the items out of it. Errors go through map_error_body whether they
 * arrive with an HTTP status or as an error object inside a stream. The adapter holds only its
 * model filter; the finish and the usage that must last between events live in the caller's
 * StreamState.
 */
#include "core/providers/gemini.h"

#include "core/base/base64.h"
#include "core/providers/dialect_rules.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <cmath>

namespace vellumary {

namespace {

using providers::rules::member;
using providers::rules::Mismatch;
using providers::rules::Read;
using providers::rules::read_count;
using providers::rules::read_flag;
using providers::rules::read_members;
using providers::rules::read_text;
using providers::rules::string_member;

constexpr std::string_view event_unreadable = "a stream event that is not a GenerateContentResponse";
constexpr std::string_view list_unreadable = "a model list without models[]";

// In this record and the next three, an empty optional means the member was absent or null. A
// member of the wrong type does not show up here, because it fails the whole read.
struct Part {
    std::optional<std::string> text;
    std::optional<bool> thought;
};

struct Candidate {
    std::optional<std::vector<Part>> parts;
    std::optional<std::string> finish_reason;
};

struct UsageMetadata {
    std::optional<uint64_t> prompt;
    std::optional<uint64_t> cached;
    std::optional<uint64_t> candidates;
    std::optional<uint64_t> thoughts;
};

struct Response {
    std::optional<std::vector<Candidate>> candidates;
    std::optional<std::string> block_reason;
    std::optional<UsageMetadata> usage;
};

// The list is created before its elements are read, so an empty array gives an empty list and not
// an absent one. Each element is appended first and filled in place; after a failure the list
// therefore ends in a half-read element and must be discarded, as the caller of read_response
// does.
template <typename T, typename ReadOne>
Read read_array(const json::Value& value, std::optional<std::vector<T>>& into, ReadOne&& read_one) {
    const json::Array* elements = value.array();
    if (elements == nullptr) return std::unexpected(Mismatch{});
    auto& list = into.emplace();
    for (const json::Value& element : *elements) {
        if (auto read = read_one(element, list.emplace_back()); !read) return read;
    }
    return {};
}

// `field` is the position in `names`, so the names and the branches must change together. An
// object with neither member is accepted as an empty Part and later adds no text.
Read read_part(const json::Value& value, Part& part) {
    static constexpr std::array<std::string_view, 2> names{"text", "thought"};
    return read_members(value, names, [&](size_t field, const json::Value& member) {
        return field == 0 ? read_text(member, part.text) : read_flag(member, part.thought);
    });
}

Read read_candidate(const json::Value& value, Candidate& candidate) {
    static constexpr std::array<std::string_view, 2> names{"content", "finishReason"};
    static constexpr std::array<std::string_view, 1> content_names{"parts"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        if (field == 1) return read_text(member, candidate.finish_reason);
        // The parts sit one object deeper, inside content, hence the second read_members. A
        // candidate without content is valid and leaves `parts` unset, as in an event that brings
        // only a finish reason.
        return read_members(member, content_names, [&](size_t, const json::Value& parts) {
            return read_array(parts, candidate.parts, read_part);
        });
    });
}

Read read_usage(const json::Value& value, UsageMetadata& usage) {
    static constexpr std::array<std::string_view, 4> names{"promptTokenCount", "cachedContentTokenCount",
                                                           "candidatesTokenCount", "thoughtsTokenCount"};
    // The four fields have the same type, so the conditional yields a reference to the chosen one
    // and read_count writes into `usage` itself. The order follows `names`.
    return read_members(value, names, [&](size_t field, const json::Value& member) {
        return read_count(member, field == 0   ? usage.prompt
                                  : field == 1 ? usage.cached
                                  : field == 2 ? usage.candidates
                                               : usage.thoughts);
    });
}

Read read_response(const json::Value& value, Response& response) {
    static constexpr std::array<std::string_view, 3> names{"candidates", "promptFeedback", "usageMetadata"};
    static constexpr std::array<std::string_view, 1> feedback_names{"blockReason"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        switch (field) {
            case 0: return read_array(member, response.candidates, read_candidate);
            case 1:
                return read_members(member, feedback_names, [&](size_t, const json::Value& reason) {
                    return read_text(reason, response.block_reason);
                });
            // The record is created before its members are read, so an empty usageMetadata object
            // leaves a record without counts, which usage_of then treats as no usage.
            default: return read_usage(member, response.usage.emplace());
        }
    });
}

// Gives an error object found inside a stream the status that map_error_body needs. A code that is
// missing, not an unsigned integer or outside 400 to 599 counts as 500. Checking the range before
// the cast also prevents wrapping: 65965 would otherwise become 429.
uint16_t status_of_error(const json::Value& error) {
    const json::Value* code = member(error, "code");
    const uint64_t* number = code != nullptr ? code->unsigned_integer() : nullptr;
    if (number != nullptr && *number >= 400 && *number <= 599) return static_cast<uint16_t>(*number);
    return 500;
}

// None means that this event does not finish the answer. An unfamiliar word is kept as written in
// an "other" reason, so it still ends the answer.
std::optional<FinishReason> finish_of(const std::optional<std::string>& reason) {
    if (!reason || reason->empty() || *reason == "FINISH_REASON_UNSPECIFIED") return std::nullopt;
    if (*reason == "STOP") return FinishReason::stop();
    if (*reason == "MAX_TOKENS") return FinishReason::length();
    return FinishReason::other(*reason);
}

// A cached count alone is not enough to report usage; one of the other three counts must be
// present, though it may be zero.
std::optional<TokenUsage> usage_of(const std::optional<UsageMetadata>& metadata) {
    if (!metadata || (!metadata->prompt && !metadata->candidates && !metadata->thoughts)) return std::nullopt;
    TokenUsage usage;
    const uint64_t prompt = metadata->prompt.value_or(0);
    const uint64_t cached = metadata->cached.value_or(0);
    // The prompt count is taken to include the cached tokens: a prompt of 1000 with 300 cached
    // gives an input of 700 and a cached input of 300. The comparison keeps the unsigned
    // subtraction from wrapping when cached is the larger. With a prompt of zero or none, both
    // fields stay at their defaults and the cached count is ignored.
    if (prompt != 0) {
        usage.input = prompt > cached ? prompt - cached : 0;
        usage.cached_input = cached;
    }
    // Thinking tokens count as output: 50 candidate tokens and 20 thought tokens give 70. A sum of
    // zero leaves the output at its default.
    const uint64_t output = metadata->candidates.value_or(0) + metadata->thoughts.value_or(0);
    if (output != 0) usage.output = output;
    return usage;
}

// "13s", "1.5s": decimal seconds and a final "s".
std::optional<std::chrono::nanoseconds> retry_delay(std::string_view text) {
    text = unicode::trim(text);
    if (text.empty() || !text.ends_with('s')) return std::nullopt;
    // Only one number may stand before the "s": "13s" passes on "13", while "1m30s" passes on
    // "1m30" and is refused.
    const auto number = providers::rules::decimal_number(text.substr(0, text.size() - 1));
    if (!number) return std::nullopt;
    const double seconds = *number;
    // Two upper limits apply. "2e19s" is refused here and gives no delay, while "1e10s" passes,
    // becomes 1e19 nanoseconds and is cut to the longest duration below.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 18446744073709551616.0) return std::nullopt;
    const double nanoseconds = std::round(seconds * 1e9);
    // Beyond what the duration type holds (some 292 years): the longest delay it can carry.
    if (nanoseconds >= 9223372036854775807.0) return std::chrono::nanoseconds::max();
    // The cast is defined only because larger values have returned already: as a double, the limit
    // above is 2^63, the first value an int64_t cannot hold.
    return std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds));
}

// The first detail with the RetryInfo type and a string delay decides. If its text cannot be read
// the result is none, and later details are not tried.
std::optional<std::chrono::nanoseconds> first_retry_delay(const json::Array& details) {
    for (const json::Value& detail : details) {
        const std::string* type = string_member(detail, "@type");
        const std::string* delay = string_member(detail, "retryDelay");
        if (type != nullptr && *type == providers::gemini::retry_info_type && delay != nullptr) {
            return retry_delay(*delay);
        }
    }
    return std::nullopt;
}

// Looks for violations in every detail whatever its type, and skips details without such an array.
// The views point into the parsed body, so the JSON root must stay alive while they are used.
std::vector<std::string_view> quota_ids(const json::Array& details) {
    std::vector<std::string_view> ids;
    for (const json::Value& detail : details) {
        const json::Value* violations = member(detail, "violations");
        if (violations == nullptr || violations->array() == nullptr) continue;
        for (const json::Value& violation : *violations->array()) {
            if (const std::string* id = string_member(violation, "quotaId")) ids.push_back(*id);
        }
    }
    return ids;
}

// The kinds that map_error_body lets stand when the status rule has already reached them, except
// where named quotas or the leaked-key phrase decide first.
bool is_key_or_quota(const ProviderError& error) {
    const auto kind = error.kind();
    return kind == ProviderError::Kind::KeyRejected || kind == ProviderError::Kind::AccessDenied ||
           kind == ProviderError::Kind::QuotaExhausted;
}

// The text part is written even when it is empty, and the image follows it as a second part of the
// same message. Every role other than User goes out as "model".
void write_message(json::Writer& out, const ChatMessage& message, const ChatImage* image) {
    out.begin_object().key("parts").begin_array();
    out.begin_object().key("text").string(message.text).end_object();
    if (image != nullptr) {
        out.begin_object().key("inlineData").begin_object();
        out.key("data").string(base64::encode(image->data));
        out.key("mimeType").string(image->media_type);
        out.end_object().end_object();
    }
    out.end_array();
    out.key("role").string(message.role == ChatRole::User ? "user" : "model").end_object();
}

}  // namespace

namespace providers::gemini {

// Begins with the general status rule and refines it by the error object. The order of the checks
// matters: the quota branch returns in every case, the leaked-key check must come before the line
// that returns an AccessDenied unchanged, and the status words are consulted last.
ProviderError map_error_body(uint16_t status, std::string_view body) {
    ProviderError base = errors::classify_status(status, body);
    const auto root = json::parse(body);
    const json::Value* error = root ? member(*root, "error") : nullptr;
    const std::string* word = error != nullptr ? string_member(*error, "status") : nullptr;
    const auto word_is = [&](std::string_view expected) { return word != nullptr && *word == expected; };
    const json::Value* details = error != nullptr ? member(*error, "details") : nullptr;
    const json::Array* detail_list = details != nullptr ? details->array() : nullptr;

    // Either sign is enough. A stream error without a usable code arrives here as 500 and is still
    // recognised by its word.
    if (status == 429 || word_is("RESOURCE_EXHAUSTED")) {
        const auto delay = detail_list != nullptr ? first_retry_delay(*detail_list) : std::nullopt;
        const auto ids = detail_list != nullptr ? quota_ids(*detail_list) : std::vector<std::string_view>{};
        // Named quotas outrank the status rule. A single id containing "PerDay" makes the quota
        // exhausted, even beside per-minute ids, and the retry delay is then dropped.
        if (!ids.empty()) {
            if (std::ranges::any_of(ids, [](std::string_view id) { return id.find("PerDay") != std::string_view::npos; })) {
                return ProviderError::QuotaExhausted{};
            }
            return ProviderError::RateLimited{delay};
        }
        // Without quota ids a more specific finding of the status rule stands; otherwise this is a
        // rate limit, whose delay may be empty.
        if (is_key_or_quota(base)) return base;
        return ProviderError::RateLimited{delay};
    }
    // Searches the raw body and not a parsed message, so the phrase also counts in a body that is
    // not JSON.
    if (base.kind() == ProviderError::Kind::AccessDenied && providers::rules::contains_ascii_case_insensitive(body, "reported as leaked")) {
        return ProviderError::KeyRejected{status};
    }
    if (is_key_or_quota(base)) return base;
    if (word_is("NOT_FOUND")) return ProviderError::NotFound{};
    // Reached only when the status rule found no key or quota problem; the rejection carries the
    // status that was passed in.
    if (word_is("PERMISSION_DENIED")) return ProviderError::KeyRejected{status};
    return base;
}

}  // namespace providers::gemini

std::expected<HttpRequest, ProviderError> GeminiAdapter::build_request(const ProviderInfo& entry, const url::Url& base,
                                                                       const ProviderConfig& /*settings*/,
                                                                       const ChatRequest& request) const {
    if (unicode::trim(request.model).empty()) return std::unexpected(providers::rules::unreadable("an empty model name"));
    const auto carrier = providers::rules::image_carrier(request);
    if (!carrier) return std::unexpected(carrier.error());

    url::Url target = base;
    // The base's own query and fragment are dropped, so alt=sse becomes the whole query. It asks
    // for server-sent events, the form parse_stream_event reads.
    target.set_query(std::nullopt);
    target.clear_fragment();
    // The method name shares a segment with the model: for a model "m" the path ends in
    // models/m:streamGenerateContent.
    if (!target.push_segment("models") || !target.push_segment(request.model + ":streamGenerateContent")) {
        return std::unexpected(ProviderError::Net{NetError::InvalidUrl{}});
    }
    target.set_query("alt=sse");

    json::Writer out(json::Layout::Compact);
    out.begin_object().key("contents").begin_array();
    for (size_t index = 0; index < request.messages.size(); ++index) {
        // An empty optional equals no index, so without an image each message gets null, and
        // request.image is dereferenced only after image_carrier has found one.
        write_message(out, request.messages[index], *carrier == index ? &*request.image : nullptr);
    }
    out.end_array();
    if (const auto temperature = providers::rules::temperature_number(request.temperature)) {
        out.key("generationConfig").begin_object().key("temperature").number(*temperature).end_object();
    }
    out.key("systemInstruction").begin_object().key("parts").begin_array();
    out.begin_object().key("text").string(request.system).end_object();
    out.end_array().end_object();
    out.end_object();

    HttpRequest result(HttpMethod::Post, std::move(target));
    result.headers.emplace_back("content-type", "application/json");
    result.body = std::move(out).take();
    result.keyless_local = entry.keyless_local;
    return result;
}

// The items come in a fixed order: text, finish, usage. An event may yield none, for example one
// that holds only thoughts. The state changes only after the whole event has been read, so a
// failing event leaves it as it was.
std::expected<StreamItems, ProviderError> GeminiAdapter::parse_stream_event(const sse::Event& event,
                                                                           StreamState& state) const {
    const auto data = json::parse(event.data);
    if (!data || data->object() == nullptr) return std::unexpected(providers::rules::unreadable(event_unreadable));
    // Must come before the strict read, which skips members it does not know and would turn an
    // error event into an empty success.
    if (const json::Value* error = member(*data, "error")) {
        return std::unexpected(providers::gemini::map_error_body(status_of_error(*error), event.data));
    }
    Response response;
    if (!read_response(*data, response)) return std::unexpected(providers::rules::unreadable(event_unreadable));

    StreamItems items;
    // Only the first candidate is used, although the types in the others have been checked too.
    // The pointer refers into `response`.
    const Candidate* first =
        response.candidates && !response.candidates->empty() ? &response.candidates->front() : nullptr;
    if (first != nullptr && first->parts) {
        std::string text;
        for (const Part& part : *first->parts) {
            // Compares an optional with true, so an absent flag and a false one both let the text
            // through; only parts marked as thoughts are left out.
            if (part.thought != true && part.text) text += *part.text;
        }
        if (!text.empty()) items.emplace_back(StreamItem::Text{std::move(text)});
    }
    if (first != nullptr) {
        if (auto finish = finish_of(first->finish_reason)) providers::rules::emit_finish(state, std::move(*finish), items);
    }
    // Comes after the candidate's finish, so when one event has both, emit_finish keeps the
    // candidate's reason.
    if (response.block_reason && !response.block_reason->empty() && *response.block_reason != "BLOCK_REASON_UNSPECIFIED") {
        providers::rules::emit_finish(state, FinishReason::other(*response.block_reason), items);
    }
    if (const auto usage = usage_of(response.usage)) {
        // Replaces the earlier usage and does not add to it, so the latest event with counts
        // stands.
        state.usage = usage;
        items.emplace_back(StreamItem::Usage{*usage});
    }
    return items;
}

ProviderError GeminiAdapter::map_error(uint16_t status, std::string_view body) const {
    return providers::gemini::map_error_body(status, body);
}

std::optional<HttpRequest> GeminiAdapter::model_list_request(const ProviderInfo& /*entry*/, const url::Url& url,
                                                             const ProviderConfig& /*settings*/) const {
    url::Url target = url;
    const auto& query = target.query();
    // Unlike build_request, this keeps the query already in the URL: "a=b" becomes
    // "a=b&pageSize=1000". The new text is complete before set_query replaces the old one.
    target.set_query(query && !query->empty() ? *query + "&pageSize=1000" : std::string("pageSize=1000"));
    return providers::rules::get_request(std::move(target));
}

std::expected<std::vector<ListedModel>, ProviderError> GeminiAdapter::parse_model_list(std::string_view body) const {
    static constexpr std::array<std::string_view, 1> names{"models"};
    static constexpr std::array<std::string_view, 3> model_names{"name", "displayName", "supportedGenerationMethods"};
    std::optional<std::vector<ListedModel>> listed;
    const auto root = json::parse(body);
    // `listed` is set only when models is present and an array. A missing or null models therefore
    // fails below, while an empty array gives an empty list.
    const bool read = root && read_members(*root, names, [&](size_t, const json::Value& models) -> Read {
        const json::Array* elements = models.array();
        if (elements == nullptr) return std::unexpected(Mismatch{});
        auto& kept = listed.emplace();
        for (const json::Value& element : *elements) {
            std::optional<std::string> name;
            std::optional<std::string> shown;
            bool generates = false;
            auto fields = read_members(element, model_names, [&](size_t field, const json::Value& value) -> Read {
                if (field < 2) return read_text(value, field == 0 ? name : shown);
                const json::Array* methods = value.array();
                if (methods == nullptr) return std::unexpected(Mismatch{});
                // Does not stop at the first match, so a method that is not a string fails the
                // read wherever it stands.
                for (const json::Value& method : *methods) {
                    if (method.string() == nullptr) return std::unexpected(Mismatch{});
                    generates = generates || *method.string() == "generateContent";
                }
                return {};
            });
            // One malformed entry fails the whole list, whereas a well-formed entry without a name
            // or without generateContent is only skipped.
            if (!fields) return fields;
            if (!generates || !name) continue;
            // Drops the 7 characters of "models/", so "models/abc" is listed as "abc".
            // build_request adds that segment itself and would otherwise send it twice.
            std::string id = name->starts_with("models/") ? name->substr(7) : *name;
            if (!providers::rules::keeps_id(id, filter_)) continue;
            kept.push_back({std::move(id), providers::rules::shown_name(std::move(shown)), std::nullopt, std::nullopt});
        }
        return {};
    });
    if (!read || !listed) return std::unexpected(providers::rules::unreadable(list_unreadable));
    providers::rules::sort_by_id(*listed);
    return std::move(*listed);
}

}  // namespace vellumary
