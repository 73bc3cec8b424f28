/*
 * Translates between the program's chat types and the chat completions JSON: it writes the
 * streaming request, turns stream events into items, classifies errors and reads model lists. JSON
 * is read by small functions that pass a table of names to read_members and get back the index of
 * the member found; a mismatch travels up and makes the whole event or list unreadable. What must
 * last from one event to the next goes into the caller's StreamState. Errors inside a stream and
 * failed HTTP answers share the same tests for a missing model.
 */
#include "core/providers/openai_compat.h"

#include "core/base/base64.h"
#include "core/providers/dialect_rules.h"
#include "core/base/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vellumary {

namespace {

using providers::rules::Mismatch;
using providers::rules::Read;
using providers::rules::read_count;
using providers::rules::read_members;
using providers::rules::read_text;

constexpr std::string_view chunk_unreadable = "a stream event that is not a chat completion chunk";
constexpr std::string_view list_unreadable = "a model list with neither data[].id nor models[].name";

struct Choice {
    std::optional<std::string> content;
    std::optional<std::string> finish_reason;
};

// Counts are optional so that a missing one differs from a reported 0. has_details records that
// the details object was present, even if it held no cached_tokens; usage_rule needs that
// difference.
struct Usage {
    std::optional<uint64_t> prompt_tokens;
    std::optional<uint64_t> completion_tokens;
    std::optional<uint64_t> total_tokens;
    bool has_details = false;
    std::optional<uint64_t> cached_tokens;
};

// error is borrowed from the parsed JSON tree, so that tree must outlive the chunk.
struct Chunk {
    std::vector<Choice> choices;
    std::optional<Usage> usage;
    const json::Value* error = nullptr;
};

// The callback's index follows the order of names: 1 is finish_reason and 0 is delta, whose
// content is read one level deeper. Reordering the table means changing the test as well.
Read read_choice(const json::Value& value, Choice& choice) {
    static constexpr std::array<std::string_view, 2> names{"delta", "finish_reason"};
    static constexpr std::array<std::string_view, 1> delta_names{"content"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        if (field == 1) return read_text(member, choice.finish_reason);
        return read_members(member, delta_names,
                            [&](size_t, const json::Value& content) { return read_text(content, choice.content); });
    });
}

Read read_usage(const json::Value& value, Usage& usage) {
    static constexpr std::array<std::string_view, 4> names{"prompt_tokens", "completion_tokens", "total_tokens",
                                                           "prompt_tokens_details"};
    static constexpr std::array<std::string_view, 1> detail_names{"cached_tokens"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        switch (field) {
            case 0: return read_count(member, usage.prompt_tokens);
            case 1: return read_count(member, usage.completion_tokens);
            case 2: return read_count(member, usage.total_tokens);
            default:
                // Set before the details are read, so an empty details object counts as present
                // too.
                usage.has_details = true;
                return read_members(member, detail_names, [&](size_t, const json::Value& cached) {
                    return read_count(cached, usage.cached_tokens);
                });
        }
    });
}

Read read_chunk(const json::Value& value, Chunk& chunk) {
    static constexpr std::array<std::string_view, 3> names{"choices", "usage", "error"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        if (field == 2) {
            // Only remembered, not checked, because an error may be a string or an object;
            // parse_stream_event hands it on.
            chunk.error = &member;
            return {};
        }
        // The usage exists from here on even if no count follows, which is why parse_stream_event
        // looks at the counts and not just at the object.
        if (field == 1) return read_usage(member, chunk.usage.emplace());
        const json::Array* choices = member.array();
        if (choices == nullptr) return std::unexpected(Mismatch{});
        for (const json::Value& element : *choices) {
            // Every choice must be readable, although only the first is used later: one malformed
            // element fails the chunk.
            if (auto read = read_choice(element, chunk.choices.emplace_back()); !read) return read;
        }
        return {};
    });
}

// Plain unsigned subtraction would wrap to a huge count; here 3 - 5 gives 0.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Takes the larger of the reported completion count and what the total leaves after the prompt, so
// tokens counted only in the total are not lost. With prompt 10, completion 5 and total 40, output
// is max(5, 30) = 30. A missing or zero total leaves the completion count as it is.
TokenUsage usage_rule(const Usage& usage) {
    TokenUsage out;
    uint64_t output = usage.completion_tokens.value_or(0);
    if (usage.total_tokens.value_or(0) != 0) {
        output = std::max(output, saturating_sub(*usage.total_tokens, usage.prompt_tokens.value_or(0)));
    }
    out.output = output;
    if (usage.prompt_tokens.value_or(0) != 0) {
        // Cached tokens are part of the prompt count, so they are taken out to avoid counting them
        // twice: prompt 100 with 30 cached gives input 70 and cached_input 30. With a missing or
        // zero prompt count neither field is set.
        out.input = saturating_sub(*usage.prompt_tokens, usage.cached_tokens.value_or(0));
        if (usage.has_details) out.cached_input = usage.cached_tokens.value_or(0);
    }
    return out;
}

// The comparison is exact, and an unfamiliar reason keeps its text.
FinishReason finish_of(const std::string& reason) {
    if (reason == "stop") return FinishReason::stop();
    if (reason == "length") return FinishReason::length();
    return FinishReason::other(reason);
}

// Accepts an error that is itself a string as well as one with a message. Both phrases may stand
// anywhere and in any case, so "Model 'x' was not found" matches.
bool says_model_not_found(const json::Value& error) {
    const std::string* text = error.string();
    if (text == nullptr) text = providers::rules::string_member(error, "message");
    if (text == nullptr) return false;
    return providers::rules::contains_ascii_case_insensitive(*text, "model") &&
           providers::rules::contains_ascii_case_insensitive(*text, "not found");
}

bool code_is_model_not_found(const json::Value& error) {
    const std::string* code = providers::rules::string_member(error, "code");
    return code != nullptr && *code == "model_not_found";
}

// Digits only, one leading "+" allowed, leading zeros allowed, 400 to 599.
std::optional<uint16_t> status_text(std::string_view text) {
    // "+0429" becomes "0429" and then 429, while a lone "+" is left empty and gives none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The cap keeps a long digit string from wrapping round into the valid range. 100,000 x 10
        // + 9 still fits in 32 bits, and a capped value stays capped, so it ends above 599. The
        // loop goes on because a later non-digit must still be refused.
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 100'000);
    }
    if (value < 400 || value > 599) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Finds an HTTP status for an error that came without one. Text is tried as a number first and
// then as one of the known names; whatever matches nothing, such as the number 200, becomes 500.
uint16_t status_of_code(const json::Value& error) {
    const json::Value* code = providers::rules::member(error, "code");
    if (code == nullptr) return 500;
    if (const std::string* text = code->string()) {
        if (auto status = status_text(*text)) return *status;
        if (*text == "rate_limit_exceeded" || *text == "insufficient_quota") return 429;
        if (*text == "invalid_api_key") return 401;
        return 500;
    }
    if (const uint64_t* number = code->unsigned_integer()) {
        if (*number >= 400 && *number <= 599) return static_cast<uint16_t>(*number);
    }
    return 500;
}

// None means the entry does not say; false needs an actual array without "image". An empty array
// therefore gives false, a missing one gives none.
std::optional<bool> image_rule(const json::Value* architecture) {
    if (architecture == nullptr || architecture->is_null()) return std::nullopt;
    const json::Value* modalities = providers::rules::member(*architecture, "input_modalities");
    if (modalities == nullptr || modalities->array() == nullptr) return std::nullopt;
    return std::ranges::any_of(*modalities->array(), [](const json::Value& element) {
        return element.string() != nullptr && *element.string() == "image";
    });
}

struct Listed {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<ListedPrices> prices;
    std::optional<bool> accepts_images;
};

// A price that cannot be used becomes none without failing the entry; only a wrong shape of the
// pricing record does that.
Read read_pricing(const json::Value& value, std::optional<ListedPrices>& into) {
    static constexpr std::array<std::string_view, 3> names{"prompt", "completion", "input_cache_read"};
    ListedPrices prices;
    auto read = read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        // All three fields have the same type, so the conditional below yields the field itself
        // and the assignment writes straight into it.
        const auto price = providers::openai_compat::listed_price(member);
        (field == 0 ? prices.prompt : field == 1 ? prices.completion : prices.cached_input) = price;
        return {};
    });
    // A cache price alone is not worth keeping: prompt or completion must be known. After a
    // mismatch the target stays untouched.
    if (read && (prices.prompt || prices.completion)) into = prices;
    return read;
}

Read read_listed(const json::Value& value, Listed& listed) {
    static constexpr std::array<std::string_view, 4> names{"id", "name", "pricing", "architecture"};
    static constexpr std::array<std::string_view, 1> architecture_names{"input_modalities"};
    return read_members(value, names, [&](size_t field, const json::Value& member) -> Read {
        switch (field) {
            case 0: return read_text(member, listed.id);
            case 1: return read_text(member, listed.name);
            case 2: return read_pricing(member, listed.prices);
            default:
                // The answer is taken before the shape check below, and image_rule itself reads
                // odd values as unknown.
                listed.accepts_images = image_rule(&member);
                // Only the record's shape is checked; any value of input_modalities is accepted.
                return read_members(member, architecture_names, [](size_t, const json::Value&) -> Read { return {}; });
        }
    });
}

Read read_list(const json::Value& value, std::optional<std::vector<Listed>>& into) {
    const json::Array* elements = value.array();
    if (elements == nullptr) return std::unexpected(Mismatch{});
    // Created before the elements are read, so an empty array gives a present but empty list;
    // parse_model_list tells that apart from a missing member.
    auto& list = into.emplace();
    for (const json::Value& element : *elements) {
        if (auto read = read_listed(element, list.emplace_back()); !read) return read;
    }
    return {};
}

// Plain text is written as a string, and only a message with an image becomes an array of parts,
// text first. Keys are written in ascending order at each level, such as content before role and
// image_url before type; keep that when adding one.
void write_message(json::Writer& out, std::string_view role, std::string_view text, const ChatImage* image) {
    out.begin_object().key("content");
    if (image == nullptr) {
        out.string(text);
    } else {
        // The image travels inside the JSON as a data URL: for the media type image/png it starts
        // with "data:image/png;base64,".
        const std::string data_url = fmt::format("data:{};base64,{}", image->media_type, base64::encode(image->data));
        out.begin_array();
        out.begin_object().key("text").string(text).key("type").string("text").end_object();
        out.begin_object().key("image_url").begin_object().key("url").string(data_url).end_object();
        out.key("type").string("image_url").end_object();
        out.end_array();
    }
    out.key("role").string(role).end_object();
}

}  // namespace

namespace providers::openai_compat {

// An error inside a stream has no HTTP status of its own, so one is derived from its code and then
// classified like a failed answer. The missing-model tests come first because a derived status,
// often the fallback 500, would hide that cause.
ProviderError error_in_stream(const json::Value& error, std::string_view data, bool user_supplied) {
    if (code_is_model_not_found(error) || says_model_not_found(error)) return ProviderError::NotFound{};
    const uint16_t status = status_of_code(error);
    ProviderError classified = errors::classify_status(status, data);
    // When the user supplied the key, a refusal of access is reported as a problem with that key;
    // map_error does the same.
    if (user_supplied && classified.kind() == ProviderError::Kind::AccessDenied) {
        return ProviderError::KeyRejected{status};
    }
    return classified;
}

// Scales a listed price by 10^12 into a whole number, so tiny prices survive as integers:
// "0.0000025" becomes 2500000. JSON numbers and numeric strings are both accepted.
std::optional<uint64_t> listed_price(const json::Value& value) {
    std::optional<double> number = value.number();
    if (const std::string* text = value.string()) number = providers::rules::decimal_number(unicode::trim(*text));
    // Rules out NaN, infinities and negative prices such as "-1", which an unsigned integer cannot
    // hold.
    if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
    // 2^64 is exact as a double, whereas the largest uint64_t is not. Converting a double of 2^64
    // or more is undefined, so exactly 2^64 is mapped to the maximum and anything above gives
    // none; the next smaller double, 2^64 - 2048, still fits.
    constexpr double two_to_64 = 18446744073709551616.0;
    const double scaled = std::round(*number * 1e12);
    if (scaled > two_to_64) return std::nullopt;
    if (scaled == two_to_64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(scaled);
}

}  // namespace providers::openai_compat

std::expected<HttpRequest, ProviderError> OpenAiCompatAdapter::build_request(const ProviderInfo& entry,
                                                                             const url::Url& base,
                                                                             const ProviderConfig& /*settings*/,
                                                                             const ChatRequest& request) const {
    // Tells which message is to hold the image. It runs before anything is written, so a request
    // it refuses builds no body.
    const auto carrier = providers::rules::image_carrier(request);
    if (!carrier) return std::unexpected(carrier.error());
    auto target = providers::rules::append_path(base, "chat/completions");
    if (!target) return std::unexpected(target.error());

    json::Writer out(json::Layout::Compact);
    out.begin_object().key("messages").begin_array();
    // The system text goes first and is written even when empty.
    write_message(out, "system", request.system, nullptr);
    for (size_t index = 0; index < request.messages.size(); ++index) {
        const ChatMessage& message = request.messages[index];
        // Without a carrier the comparison is false for every index, so the image is dereferenced
        // only for the chosen message.
        const ChatImage* image = *carrier == index ? &*request.image : nullptr;
        write_message(out, message.role == ChatRole::User ? "user" : "assistant", message.text, image);
    }
    out.end_array();
    // The top-level keys also stay in ascending order: messages, model, stream, stream_options,
    // temperature.
    out.key("model").string(request.model);
    out.key("stream").boolean(true);
    // Asks for token counts in the stream; without this option a server may send none, and
    // parse_stream_event would have no usage to report.
    out.key("stream_options").begin_object().key("include_usage").boolean(true).end_object();
    // When there is no number to send, the member is left out and the choice stays with the
    // server.
    if (const auto temperature = providers::rules::temperature_number(request.temperature)) {
        out.key("temperature").number(*temperature);
    }
    out.end_object();

    HttpRequest result(HttpMethod::Post, std::move(*target));
    result.headers.emplace_back("content-type", "application/json");
    result.body = std::move(out).take();
    result.keyless_local = entry.keyless_local;
    return result;
}

std::expected<StreamItems, ProviderError> OpenAiCompatAdapter::parse_stream_event(const sse::Event& event,
                                                                                 StreamState& state) const {
    const auto root = json::parse(event.data);
    Chunk chunk;
    // The shape is checked before the error is looked at, so an event with malformed choices is
    // unreadable even if it also carries an error.
    if (!root || !read_chunk(*root, chunk)) return std::unexpected(providers::rules::unreadable(chunk_unreadable));
    if (chunk.error != nullptr) {
        return std::unexpected(providers::openai_compat::error_in_stream(*chunk.error, event.data, user_supplied()));
    }
    StreamItems items;
    // A chunk may have no choices and still matter, since the usage can come in an event of its
    // own.
    if (!chunk.choices.empty()) {
        const Choice& first = chunk.choices.front();
        // Empty content makes no item, and neither does an empty finish reason. Text is added
        // before the finish, so the last words of a stream keep their place.
        if (first.content && !first.content->empty()) items.emplace_back(StreamItem::Text{*first.content});
        if (first.finish_reason && !first.finish_reason->empty()) {
            providers::rules::emit_finish(state, finish_of(*first.finish_reason), items);
        }
    }
    // A usage object without any of the three counts is ignored, so it cannot overwrite counts
    // seen earlier.
    if (chunk.usage && (chunk.usage->prompt_tokens || chunk.usage->completion_tokens || chunk.usage->total_tokens)) {
        const TokenUsage usage = usage_rule(*chunk.usage);
        // Replaces the earlier usage instead of adding to it; the latest counts stand.
        state.usage = usage;
        items.emplace_back(StreamItem::Usage{usage});
    }
    return items;
}

ProviderError OpenAiCompatAdapter::map_error(uint16_t status, std::string_view body) const {
    ProviderError classified = errors::classify_status(status, body);
    // Only 4xx answers are searched for a missing model; other statuses keep their classification.
    if (status < 400 || status > 499) return classified;
    const auto root = json::parse(body);
    const json::Value* error = root ? providers::rules::member(*root, "error") : nullptr;
    const bool model_code = error != nullptr && code_is_model_not_found(*error);
    switch (classified.kind()) {
        case ProviderError::Kind::KeyRejected:
        case ProviderError::Kind::AccessDenied:
            // For refused keys or access only the exact error code turns the result into NotFound.
            // Message wording is not enough here, unlike in the default case, so a refusal that
            // merely mentions a model stays a refusal.
            if (model_code) return ProviderError::NotFound{};
            if (classified.kind() == ProviderError::Kind::AccessDenied && user_supplied()) {
                return ProviderError::KeyRejected{status};
            }
            return classified;
        // Returned as it is, so an exhausted quota is never recast as a missing model.
        case ProviderError::Kind::QuotaExhausted: return classified;
        default:
            if (model_code || (error != nullptr && says_model_not_found(*error))) return ProviderError::NotFound{};
            return classified;
    }
}

std::optional<HttpRequest> OpenAiCompatAdapter::model_list_request(const ProviderInfo& /*entry*/, const url::Url& url,
                                                                   const ProviderConfig& /*settings*/) const {
    return providers::rules::get_request(url);
}

std::expected<std::vector<ListedModel>, ProviderError> OpenAiCompatAdapter::parse_model_list(
    std::string_view body) const {
    static constexpr std::array<std::string_view, 2> names{"data", "models"};
    std::optional<std::vector<Listed>> data;
    std::optional<std::vector<Listed>> models;
    const auto root = json::parse(body);
    const bool read = root && read_members(*root, names, [&](size_t field, const json::Value& member) {
                          return read_list(member, field == 0 ? data : models);
                      });
    if (!read || (!data && !models)) return std::unexpected(providers::rules::unreadable(list_unreadable));

    // A data array wins whenever it is present, even if empty; models is then ignored. Entries of
    // data are known by id, those of models by name.
    const bool by_id = data.has_value();
    std::vector<ListedModel> kept;
    for (Listed& listed : by_id ? *data : *models) {
        std::optional<std::string>& id = by_id ? listed.id : listed.name;
        // An entry without an identifier, or with an overlong one, is skipped and the rest of the
        // list stays usable.
        if (!id || id->size() > providers::openai_compat::max_id_bytes) continue;
        if (!providers::rules::keeps_id(*id, filter_)) continue;
        // Moves the id out, so the length and filter tests must come before this.
        kept.push_back({std::move(*id), std::nullopt, listed.prices, listed.accepts_images});
    }
    providers::rules::sort_by_id(kept);
    // Cut after sorting, so which models remain depends on their ids and not on the order the
    // server sent.
    if (kept.size() > providers::openai_compat::max_models) kept.resize(providers::openai_compat::max_models);
    return kept;
}

}  // namespace vellumary
