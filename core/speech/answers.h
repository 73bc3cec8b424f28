// The JSON records read from the answers of the speech services, read strictly: a declared key
// twice, a wrong type or a null list element anywhere makes the whole text unreadable. Undeclared
// keys are skipped. The readers report no detail: each caller has a fixed text of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace vellumary::speech {

// One content part of an interactions step.
struct Part {
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::optional<std::string> data;       // base64 of audio bytes
    std::optional<std::string> mime_type;  // the media type of `data`
};

struct Step {
    std::optional<std::string> type;
    std::vector<Part> content;  // a missing key gives no parts; null is unreadable
};

// The whole body of an interactions answer.
struct Answer {
    std::optional<std::string> output_text;
    std::optional<std::vector<Step>> steps;

    [[nodiscard]] static std::optional<Answer> from_json(std::string_view body);
};

struct Audio {
    std::optional<std::string> data;  // base64 of 16-bit little-endian PCM
};

struct Delta {
    std::optional<Audio> audio;
};

struct Choice {
    std::optional<Delta> delta;
    std::optional<std::string> finish_reason;
};

// The data of one event of a streamed chat-completion read-aloud answer.
struct Chunk {
    std::optional<std::vector<Choice>> choices;
    std::optional<json::Value> error;  // any value but null

    [[nodiscard]] static std::optional<Chunk> from_json(std::string_view data);
};

// A whole JSON read-aloud answer.
struct JsonAnswer {
    std::optional<std::string> audio;  // base64 of 16-bit little-endian PCM
    [[nodiscard]] static std::optional<JsonAnswer> from_json(std::string_view body);
};

// Base64 audio text: trimmed of Unicode white space at both ends, then strictly decoded
// (standard alphabet, optional final padding, zero leftover bits). None when undecodable.
[[nodiscard]] std::optional<std::vector<unsigned char>> decode_audio_base64(std::string_view text);

}  // namespace vellumary::speech
