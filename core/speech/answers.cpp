/*
 * Turns the JSON text of a speech service's answer into typed records, or into nothing when a
 * declared part has the wrong shape. The public from_json functions go through read_top, which
 * parses the text and runs the reader of the outermost record; that reader hands nested members to
 * the readers defined above it, down to read_text. An error travels back up unchanged until
 * read_top drops its detail. The key arrays and the index tests form one contract: a reader knows
 * a member only by its key's place in the array.
 */
#include "core/speech/answers.h"

#include <array>
#include <expected>

#include "core/base/base64.h"
#include "core/base/unicode.h"

namespace vellumary::speech {

namespace {

using Done = std::expected<void, json::Error>;

// Records are objects only: the shared reader's array form (fields in order) would let a bare
// list pass for a record. Null counts as missing.
template <typename Record, typename Field>
std::expected<std::optional<Record>, json::Error> read_optional_record(const json::Value& value,
                                                                       std::span<const std::string_view> names,
                                                                       Field&& field) {
    // The outer expected carries a wrong shape and the inner optional a null, so a caller can tell
    // an absent record from an unreadable one.
    if (value.is_null()) return std::nullopt;
    if (value.object() == nullptr) return std::unexpected(json::invalid_type(value, "a record"));
    Record record;
    // The record starts with its members empty and is filled key by key, so a key that is missing
    // leaves its default. It is passed on to the field function because the readers' lambdas
    // capture nothing.
    auto done = json::read_record(value, "a record", names,
                                  [&](size_t index, const json::Value& member) { return field(record, index, member); });
    if (!done) return std::unexpected(done.error());
    return record;
}

// On a wrong type the target keeps its old value and the error goes back to the caller, which
// gives up the whole record.
Done read_text(std::optional<std::string>& into, const json::Value& value) {
    auto text = json::read_optional_string(value);
    if (!text) return std::unexpected(text.error());
    into = std::move(*text);
    return {};
}

// A list of records: every element must be a record, never null.
template <typename Record, typename ReadOne>
std::expected<std::vector<Record>, json::Error> read_list(const json::Value& value, ReadOne&& read_one) {
    auto elements = json::read_array(value);
    if (!elements) return std::unexpected(elements.error());
    std::vector<Record> records;
    records.reserve(elements->get().size());
    for (const json::Value& element : elements->get()) {
        // The record readers answer null with an empty optional, not with an error, so the list
        // has to turn null away itself. This is also what guarantees that the double dereference
        // below finds a record.
        if (element.is_null()) return std::unexpected(json::invalid_type(element, "a record"));
        auto record = read_one(element);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(**record));
    }
    return records;
}

// The order counts: read_part switches on the index, so "data" has to stay third to arrive as case
// 2. Moving a key here needs the same move there.
constexpr std::array<std::string_view, 4> PART_KEYS = {"type", "text", "data", "mime_type"};
constexpr std::array<std::string_view, 2> STEP_KEYS = {"type", "content"};
constexpr std::array<std::string_view, 2> ANSWER_KEYS = {"output_text", "steps"};
constexpr std::array<std::string_view, 1> AUDIO_KEYS = {"data"};
constexpr std::array<std::string_view, 1> DELTA_KEYS = {"audio"};
// read_choice and read_chunk test for index 1 and take any other index as the first key, so a
// third key added here would be read as a delta, and one added to CHUNK_KEYS as choices.
constexpr std::array<std::string_view, 2> CHOICE_KEYS = {"delta", "finish_reason"};
constexpr std::array<std::string_view, 2> CHUNK_KEYS = {"choices", "error"};
constexpr std::array<std::string_view, 1> JSON_ANSWER_KEYS = {"audio"};

std::expected<std::optional<Part>, json::Error> read_part(const json::Value& value) {
    return read_optional_record<Part>(value, PART_KEYS, [](Part& part, size_t index, const json::Value& member) {
        switch (index) {
            case 0: return read_text(part.type, member);
            case 1: return read_text(part.text, member);
            case 2: return read_text(part.data, member);
            // Stands for index 3, the last key. A fifth key would land here too and overwrite
            // mime_type until it had a case of its own.
            default: return read_text(part.mime_type, member);
        }
    });
}

std::expected<std::optional<Step>, json::Error> read_step(const json::Value& value) {
    return read_optional_record<Step>(value, STEP_KEYS, [](Step& step, size_t index, const json::Value& member) -> Done {
        if (index == 0) return read_text(step.type, member);
        auto parts = read_list<Part>(member, read_part);  // null is a wrong type here
        if (!parts) return std::unexpected(parts.error());
        step.content = std::move(*parts);
        return {};
    });
}

std::expected<std::optional<Answer>, json::Error> read_answer(const json::Value& value) {
    return read_optional_record<Answer>(value, ANSWER_KEYS,
                                        [](Answer& answer, size_t index, const json::Value& member) -> Done {
        if (index == 0) return read_text(answer.output_text, member);
        // A null leaves the optional empty, as a missing key does, while "steps": [] gives a list
        // that is present but empty.
        if (member.is_null()) return {};
        auto steps = read_list<Step>(member, read_step);
        if (!steps) return std::unexpected(steps.error());
        answer.steps = std::move(*steps);
        return {};
    });
}

std::expected<std::optional<Audio>, json::Error> read_audio(const json::Value& value) {
    // With a single key the index can only be 0, so the lambda leaves it unnamed.
    return read_optional_record<Audio>(value, AUDIO_KEYS, [](Audio& audio, size_t, const json::Value& member) {
        return read_text(audio.data, member);
    });
}

std::expected<std::optional<Delta>, json::Error> read_delta(const json::Value& value) {
    return read_optional_record<Delta>(value, DELTA_KEYS, [](Delta& delta, size_t, const json::Value& member) -> Done {
        auto audio = read_audio(member);
        if (!audio) return std::unexpected(audio.error());
        // {"audio": null} and {} give the same Delta, since read_audio returns an empty optional
        // for null.
        delta.audio = std::move(*audio);
        return {};
    });
}

std::expected<std::optional<Choice>, json::Error> read_choice(const json::Value& value) {
    return read_optional_record<Choice>(value, CHOICE_KEYS,
                                        [](Choice& choice, size_t index, const json::Value& member) -> Done {
        if (index == 1) return read_text(choice.finish_reason, member);
        auto delta = read_delta(member);
        if (!delta) return std::unexpected(delta.error());
        choice.delta = std::move(*delta);
        return {};
    });
}

std::expected<std::optional<Chunk>, json::Error> read_chunk(const json::Value& value) {
    return read_optional_record<Chunk>(value, CHUNK_KEYS,
                                       [](Chunk& chunk, size_t index, const json::Value& member) -> Done {
        // Needed for both members: read_list would refuse a null list, and a null error would be
        // stored as a present value that looks like a reported failure.
        if (member.is_null()) return {};
        if (index == 1) {
            // Kept as raw JSON without a check of its shape, so a string, a number or an object
            // all count as an error.
            chunk.error = member;
            return {};
        }
        auto choices = read_list<Choice>(member, read_choice);
        if (!choices) return std::unexpected(choices.error());
        chunk.choices = std::move(*choices);
        return {};
    });
}

std::expected<std::optional<JsonAnswer>, json::Error> read_json_answer(const json::Value& value) {
    return read_optional_record<JsonAnswer>(value, JSON_ANSWER_KEYS, [](JsonAnswer& answer, size_t, const json::Value& member) {
        return read_text(answer.audio, member);
    });
}

// The top level must be a record itself, not null.
template <typename Record, typename Reader>
std::optional<Record> read_top(std::string_view text, Reader&& reader) {
    auto parsed = json::parse(text);
    // The readers take null as a missing record, which suits a member but not a whole body. Text
    // that doesn't parse ends the same way.
    if (!parsed || parsed->is_null()) return std::nullopt;
    auto record = reader(*parsed);
    if (!record || !*record) return std::nullopt;
    return std::move(**record);
}

}  // namespace

std::optional<Answer> Answer::from_json(std::string_view body) { return read_top<Answer>(body, read_answer); }

std::optional<Chunk> Chunk::from_json(std::string_view data) { return read_top<Chunk>(data, read_chunk); }

std::optional<JsonAnswer> JsonAnswer::from_json(std::string_view body) {
    return read_top<JsonAnswer>(body, read_json_answer);
}

// The trimming comes first because white space is outside the base64 alphabet: a text that ends in
// a newline would be refused without it. White space inside the text is left for the decoder to
// judge.
std::optional<std::vector<unsigned char>> decode_audio_base64(std::string_view text) {
    return base64::decode(unicode::trim(text));
}

}  // namespace vellumary::speech
