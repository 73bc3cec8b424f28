/*
 * Translates between the program's chat types and the Messages wire format: a ChatRequest becomes
 * a POST body, while stream events, error bodies and model lists are parsed back into shared
 * types. JSON is read through read_members, which hands a callback the position of a matched name,
 * so the name arrays and the branches that use the position must keep the same order. StreamState
 * links the calls for one reply: message_start stores input counts there, and message_delta later
 * completes them with the output count and emits the usage item.
 */
#include "core/providers/anthropic.h"

#include "core/base/base64.h"
#include "core/providers/dialect_rules.h"

namespace vellumary {

namespace {

using providers::rules::Mismatch;
using providers::rules::Read;
using providers::rules::read_count;
using providers::rules::read_members;
using providers::rules::read_text;

constexpr std::string_view event_unreadable = "a stream event that is not a Messages event";
constexpr std::string_view list_unreadable = "a model list without data[]";

// The counts are optional because an absent count and a reported zero lead to different results:
// message_delta replaces a stored count when the field is present and keeps it when absent.
struct Usage {
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> cache_creation_input_tokens;
    std::optional<uint64_t> cache_read_input_tokens;
    std::optional<uint64_t> output_tokens;
};

// Holds the fields of several event kinds at once, so one reader serves them all and
// parse_stream_event picks what its type needs. start_usage and usage stay apart because one is
// nested in message and the other is at the top level.
struct Event {
    std::optional<Usage> start_usage;  // message.usage
    bool has_delta = false;
    std::optional<std::string> delta_type;
    std::optional<std::string> delta_text;
    std::optional<std::string> stop_reason;
    std::optional<Usage> usage;
    bool has_error = false;
    std::optional<std::string> error_type;
};

Read read_usage(const json::Value& value, std::optional<Usage>& into) {
    static constexpr std::array<std::string_view, 4> names{"input_tokens", "cache_creation_input_tokens",
                                                           "cache_read_input_tokens", "output_tokens"};
    // Engaged before any member is read, so a usage object without known counts still differs from
    // a missing one.
    Usage& usage = into.emplace();
    // field is the position in names; the default branch stands for position 3, output_tokens.
    // Reordering names without the cases would store counts in the wrong members.
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        switch (field) {
            case 0: return read_count(member, usage.input_tokens);
            case 1: return read_count(member, usage.cache_creation_input_tokens);
            case 2: return read_count(member, usage.cache_read_input_tokens);
            default: return read_count(member, usage.output_tokens);
        }
    });
}

Read read_error_body(const json::Value& value, std::optional<std::string>& type) {
    static constexpr std::array<std::string_view, 1> names{"type"};
    return read_members(value, names, [&](size_t, const json::Value& member) { return read_text(member, type); });
}

// Fills event in one pass, whatever the event type. A failed nested read is returned from the
// callback, and parse_stream_event then reports the event as unreadable instead of using the part
// already filled.
Read read_event(const json::Value& value, Event& event) {
    static constexpr std::array<std::string_view, 4> names{"message", "delta", "usage", "error"};
    static constexpr std::array<std::string_view, 1> message_names{"usage"};
    static constexpr std::array<std::string_view, 3> delta_names{"type", "text", "stop_reason"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        switch (field) {
            case 0:
                // message_start nests its counts as message.usage, hence a second read_members
                // with a single name and an ignored position.
                return read_members(member, message_names,
                                    [&](size_t, const json::Value& usage) { return read_usage(usage, event.start_usage); });
            case 1:
                event.has_delta = true;
                // One delta reader covers two shapes: content_block_delta supplies type and text,
                // message_delta supplies stop_reason.
                return read_members(member, delta_names, [&](size_t delta_field, const json::Value& text) {
                    return read_text(text, delta_field == 0   ? event.delta_type
                                           : delta_field == 1 ? event.delta_text
                                                              : event.stop_reason);
                });
            case 2: return read_usage(member, event.usage);
            default: event.has_error = true; return read_error_body(member, event.error_type);
        }
    });
}

// Keeps "not reported" apart from zero: two absent values give none, 10 and none give 10, 10 and
// 200 give 210.
std::optional<uint64_t> sum_of_present(std::optional<uint64_t> a, std::optional<uint64_t> b) {
    if (!a && !b) return std::nullopt;
    return a.value_or(0) + b.value_or(0);
}

// An absent or empty reason gives none, so the caller emits no finish. A reason outside the known
// three, such as "tool_use", is carried on as text in FinishReason::other.
std::optional<FinishReason> finish_of(const std::optional<std::string>& stop_reason) {
    if (!stop_reason || stop_reason->empty()) return std::nullopt;
    if (*stop_reason == "end_turn" || *stop_reason == "stop_sequence") return FinishReason::stop();
    if (*stop_reason == "max_tokens") return FinishReason::length();
    return FinishReason::other(*stop_reason);
}

// The SSE event name wins over the JSON type. "message" is the default SSE name and says nothing
// about the payload, so it is treated like a missing or empty name and the type member decides.
// When neither names a type, the caller skips the event.
std::optional<std::string> event_type(const sse::Event& event, const json::Value& data) {
    if (event.event && !event.event->empty() && *event.event != "message") return event.event;
    if (const std::string* type = providers::rules::string_member(data, "type")) return *type;
    return std::nullopt;
}

// Stores the input side of the usage without emitting an item; that waits for the output count in
// message_delta. Tokens written to the cache count as input, tokens read from it are kept apart:
// 10 input, 200 cache creation and 1000 cache read give input 210 and cached_input 1000.
void message_start(const Event& event, StreamState& state) {
    if (!event.start_usage) return;
    TokenUsage usage = state.usage.value_or(TokenUsage{});
    usage.input = sum_of_present(event.start_usage->input_tokens, event.start_usage->cache_creation_input_tokens);
    // Here an absent cache count becomes 0, whereas message_delta leaves the stored value alone
    // when the field is absent.
    usage.cached_input = event.start_usage->cache_read_input_tokens.value_or(0);
    state.usage = usage;
}

// Emits up to two items, the finish before the usage. The usage item merges this event with the
// counts stored by message_start.
void message_delta(const Event& event, StreamState& state, StreamItems& items) {
    if (auto finish = finish_of(event.stop_reason)) providers::rules::emit_finish(state, std::move(*finish), items);
    // Without an output count there is no usage item and state.usage stays as it was, but a finish
    // from the line above still stands.
    if (!event.usage || !event.usage->output_tokens) return;
    TokenUsage usage = state.usage.value_or(TokenUsage{});
    // Input counts are optional in this event. If it carries just output_tokens 42 after a start
    // that stored 210 and 1000, the item reports input 210, cached input 1000 and output 42.
    if (auto input = sum_of_present(event.usage->input_tokens, event.usage->cache_creation_input_tokens)) {
        usage.input = input;
    }
    if (event.usage->cache_read_input_tokens) usage.cached_input = event.usage->cache_read_input_tokens;
    // Assigned, not added: a later message_delta replaces the output count of an earlier one.
    usage.output = event.usage->output_tokens;
    state.usage = usage;
    items.emplace_back(StreamItem::Usage{usage});
}

// Without an image, content is a plain string; with one, it is an array holding an image block
// followed by a text block. Roles other than User are sent as "assistant".
void write_message(json::Writer& out, const ChatMessage& message, const ChatImage* image) {
    out.begin_object().key("content");
    if (image == nullptr) {
        out.string(message.text);
    } else {
        out.begin_array();
        out.begin_object().key("source").begin_object();
        // JSON cannot hold raw bytes, so the image travels as base64 text, with its media type
        // beside it.
        out.key("data").string(base64::encode(image->data));
        out.key("media_type").string(image->media_type);
        out.key("type").string("base64").end_object();
        out.key("type").string("image").end_object();
        out.begin_object().key("text").string(message.text).key("type").string("text").end_object();
        out.end_array();
    }
    out.key("role").string(message.role == ChatRole::User ? "user" : "assistant").end_object();
}

}  // namespace

namespace providers::anthropic {

// An error inside a stream arrives after the HTTP status line, so the status is chosen from the
// type: 529 for overload, 401 for a rejected key, 500 for the rest. An absent type equals none of
// the names and also ends at 500.
ProviderError stream_error(std::optional<std::string_view> type) {
    if (type == "overloaded_error") return ProviderError::ProviderFailed{529};
    if (type == "rate_limit_error") return ProviderError::RateLimited{};
    if (type == "authentication_error") return ProviderError::KeyRejected{401};
    return ProviderError::ProviderFailed{500};
}

}  // namespace providers::anthropic

// The steps that can fail, choosing the message for the image and extending the URL, come first,
// so an error returns before any JSON is written. No key header is set here; entry contributes
// just the keyless_local flag.
std::expected<HttpRequest, ProviderError> AnthropicAdapter::build_request(const ProviderInfo& entry,
                                                                          const url::Url& base,
                                                                          const ProviderConfig& /*settings*/,
                                                                          const ChatRequest& request) const {
    const auto carrier = providers::rules::image_carrier(request);
    if (!carrier) return std::unexpected(carrier.error());
    auto target = providers::rules::append_path(base, "messages");
    if (!target) return std::unexpected(target.error());

    json::Writer out(json::Layout::Compact);
    out.begin_object().key("max_tokens").unsigned_integer(providers::anthropic::max_tokens);
    out.key("messages").begin_array();
    for (size_t index = 0; index < request.messages.size(); ++index) {
        // request.image is dereferenced only at the index that image_carrier named, so a match
        // must imply that the image is present. The other messages get a null pointer and a plain
        // string.
        write_message(out, request.messages[index], *carrier == index ? &*request.image : nullptr);
    }
    out.end_array();
    out.key("model").string(request.model);
    out.key("stream").boolean(true);
    // The system prompt is a top-level member in this dialect, not an entry of messages. It is
    // written even when empty.
    out.key("system").string(request.system);
    // The key is left out entirely when temperature_number yields nothing, which leaves the choice
    // to the server.
    if (const auto temperature = providers::rules::temperature_number(request.temperature)) {
        out.key("temperature").number(*temperature);
    }
    out.end_object();

    HttpRequest result(HttpMethod::Post, std::move(*target));
    result.headers.emplace_back("content-type", "application/json");
    result.headers.emplace_back("anthropic-version", providers::anthropic::api_version);
    result.body = std::move(out).take();
    result.keyless_local = entry.keyless_local;
    return result;
}

// An empty result means the event had nothing to show, which is normal; an unexpected result means
// unreadable data or an error sent by the server. Calls must follow the order of the stream and
// share one state.
std::expected<StreamItems, ProviderError> AnthropicAdapter::parse_stream_event(const sse::Event& event,
                                                                              StreamState& state) const {
    const auto data = json::parse(event.data);
    // Checked before the type is known, so even an event that would be ignored must carry a JSON
    // object.
    if (!data || data->object() == nullptr) return std::unexpected(providers::rules::unreadable(event_unreadable));
    const auto type = event_type(event, *data);
    StreamItems items;
    if (!type) return items;
    // Needs no fields from the payload, so it is handled before read_event. It gets the same state
    // that message_delta passes to emit_finish.
    if (*type == "message_stop") {
        providers::rules::emit_finish(state, FinishReason::stop(), items);
        return items;
    }
    // Types such as "ping" leave here, before read_event, so the shape of their fields cannot fail
    // the stream.
    if (*type != "message_start" && *type != "content_block_delta" && *type != "message_delta" && *type != "error") {
        return items;
    }
    Event read;
    if (!read_event(*data, read)) return std::unexpected(providers::rules::unreadable(event_unreadable));
    if (*type == "message_start") {
        message_start(read, state);
    } else if (*type == "content_block_delta") {
        // Other delta types, such as "input_json_delta", and empty text produce no item.
        if (read.delta_type == "text_delta" && read.delta_text && !read.delta_text->empty()) {
            items.emplace_back(StreamItem::Text{*read.delta_text});
        }
    } else if (*type == "message_delta") {
        message_delta(read, state, items);
    } else {
        // The type check above leaves just "error" for this branch.
        return std::unexpected(providers::anthropic::stream_error(read.error_type));
    }
    return items;
}

// The status gives a first classification and the error type in the body refines it. A body that
// cannot be read, or a type not listed here, keeps the first result; "rate_limit_error" is such a
// type, unlike in stream_error.
ProviderError AnthropicAdapter::map_error(uint16_t status, std::string_view body) const {
    ProviderError classified = errors::classify_status(status, body);
    // An exhausted quota is final, so a more general type in the body cannot replace it.
    if (classified.kind() == ProviderError::Kind::QuotaExhausted) return classified;
    static constexpr std::array<std::string_view, 1> names{"error"};
    std::optional<std::string> type;
    const auto root = json::parse(body);
    if (!root || !read_members(*root, names, [&](size_t, const json::Value& error) {
            return read_error_body(error, type);
        })) {
        return classified;
    }
    if (type == "not_found_error") return ProviderError::NotFound{};
    // Overload is reported as 529 whatever status came in, matching stream_error; the two types
    // below keep the received status.
    if (type == "overloaded_error") return ProviderError::ProviderFailed{529};
    if (type == "permission_error") return ProviderError::AccessDenied{status};
    if (type == "authentication_error") return ProviderError::KeyRejected{status};
    return classified;
}

std::optional<HttpRequest> AnthropicAdapter::model_list_request(const ProviderInfo& /*entry*/, const url::Url& url,
                                                                const ProviderConfig& /*settings*/) const {
    // The query is set on a copy because the caller's URL is const.
    url::Url target = url;
    target.set_query("limit=100");
    HttpRequest request = providers::rules::get_request(std::move(target));
    request.headers.emplace_back("anthropic-version", providers::anthropic::api_version);
    return request;
}

std::expected<std::vector<ListedModel>, ProviderError> AnthropicAdapter::parse_model_list(std::string_view body) const {
    static constexpr std::array<std::string_view, 1> names{"data"};
    static constexpr std::array<std::string_view, 2> listed_names{"id", "display_name"};
    // Stays empty until data proves to be an array. A body of {"data":[]} therefore gives an empty
    // list, while {} gives the unreadable error.
    std::optional<std::vector<ListedModel>> listed;
    const auto root = json::parse(body);
    const bool read = root && read_members(*root, names, [&](size_t, const json::Value& data) -> Read {
                          const json::Array* elements = data.array();
                          if (elements == nullptr) return std::unexpected(Mismatch{});
                          auto& models = listed.emplace();
                          for (const json::Value& element : *elements) {
                              std::optional<std::string> id;
                              std::optional<std::string> name;
                              auto fields = read_members(element, listed_names, [&](size_t field, const json::Value& text) {
                                  return read_text(text, field == 0 ? id : name);
                              });
                              // One unreadable element fails the whole list; an element that
                              // merely lacks an id is skipped below.
                              if (!fields) return fields;
                              if (id && providers::rules::keeps_id(*id, filter_)) {
                                  models.push_back({std::move(*id), providers::rules::shown_name(std::move(name)),
                                                    std::nullopt, std::nullopt});
                              }
                          }
                          return {};
                      });
    if (!read || !listed) return std::unexpected(providers::rules::unreadable(list_unreadable));
    providers::rules::sort_by_id(*listed);
    // The move takes the vector out of the optional instead of copying it.
    return std::move(*listed);
}

}  // namespace vellumary
