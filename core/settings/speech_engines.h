// The speech engine catalogue and the user's engine choice of each direction.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace vellumary {

// The direction of a speech call.
enum class SpeechKind : uint8_t { Dictation = 0, ReadAloud = 1 };

// Paid: a provider's speech engine; free: the local engine. Written "paid" or "free".
enum class VoiceTier : uint8_t { Paid, Free };

// How the requests of an engine are formed (the path below the provider's base URL).
enum class RequestStyle : uint8_t {
    Transcriptions = 0,   // dictation: multipart upload to "audio/transcriptions"
    Stt = 1,              // dictation: multipart upload to "stt", the model field first
    Speech = 2,           // read-aloud: "audio/speech"
    ChatCompletions = 3,  // read-aloud: "chat/completions" with audio output
    Tts = 4,              // read-aloud: "tts"
    Interactions = 5,     // both: JSON to "interactions"
};

// One row of the catalogue.
struct SpeechEngine {
    std::string_view provider;  // the provider catalogue's id
    std::string_view id;        // as stored in `VoiceChoice::engine`
    std::string_view label;     // shown in the preferences
    std::span<const std::string_view> models;  // the first is the fallback
    std::span<const std::string_view> voices;
    RequestStyle style;
    SpeechKind kind;
    uint8_t paid;       // 1: a cloud provider with a key; 0: the local Ollama server
    uint8_t any_model;  // 1: the model is free text, not checked against `models`
};

// The engine choice of dictation (`stt`) or read-aloud (`tts`). Start from `default_for`.
struct VoiceChoice {
    VoiceTier tier = VoiceTier::Paid;
    std::string engine;
    std::string model;
    std::optional<std::string> voice;  // none: the engine's own choice

    // Paid, "openai", "gpt-transcribe" (dictation) or "gpt-audio-1.5" (read-aloud), no voice.
    [[nodiscard]] static VoiceChoice default_for(SpeechKind kind);

    // The choice that starts with this catalogue row: its engine, its first model (empty when it
    // lists none), no voice, and the row's tier.
    [[nodiscard]] static VoiceChoice for_engine(const SpeechEngine& row);

    // The chosen voice when it is one of `voices` (exact, case-sensitive); none otherwise.
    [[nodiscard]] std::optional<std::string_view> listed_voice(std::span<const std::string_view> voices) const;

    // Writes the choice as the member `name`: "tier", "engine", "model", and "voice" when present.
    static void serialize(json::Writer& writer, std::string_view name, const VoiceChoice& choice);

    // Reads a choice leniently from an object or array ("struct VoiceChoice" otherwise): only the
    // text "free" gives the free tier; a non-string engine or model gives the empty text and a
    // non-string voice no voice; missing members come from `default_for(kind)`.
    [[nodiscard]] static std::expected<VoiceChoice, json::Error> deserialize(const json::Value& value, SpeechKind kind);

    friend bool operator==(const VoiceChoice&, const VoiceChoice&) = default;
};

}  // namespace vellumary

namespace vellumary::engines {

namespace models {
inline constexpr std::array<std::string_view, 4> openai_dictation = {"gpt-transcribe", "gpt-4o-transcribe",
                                                                     "gpt-4o-mini-transcribe", "whisper-1"};
inline constexpr std::array<std::string_view, 1> grok_dictation = {"grok-voice-transcribe-2.0"};
inline constexpr std::array<std::string_view, 3> openrouter_dictation = {
    "openai/whisper-large-v3", "openai/gpt-4o-transcribe", "openai/whisper-1"};
inline constexpr std::array<std::string_view, 1> gemini_dictation = {"gemini-3.5-transcribe"};
inline constexpr std::array<std::string_view, 1> openai_read_aloud = {"gpt-audio-1.5"};
inline constexpr std::array<std::string_view, 3> openrouter_read_aloud = {
    "google/gemini-3.8-flash-tts", "mistralai/voxtral-mini-tts-2603", "x-ai/grok-voice-tts-1.0"};
inline constexpr std::array<std::string_view, 1> grok_read_aloud = {"grok-voice-tts-1.0"};
inline constexpr std::array<std::string_view, 2> gemini_read_aloud = {"gemini-3.8-flash-tts",
                                                                      "gemini-3.8-flash-lite-tts"};
inline constexpr std::array<std::string_view, 1> ollama_read_aloud = {"phonon"};
}  // namespace models

namespace voices {
inline constexpr std::array<std::string_view, 12> openai = {"alloy", "ash",  "ballad", "coral", "echo",  "fable",
                                                            "nova",  "onyx", "sage",   "shimmer", "marin", "cedar"};
inline constexpr std::array<std::string_view, 5> grok = {"eve", "ara", "leo", "rex", "sal"};
inline constexpr std::array<std::string_view, 8> gemini = {"Kore", "Puck", "Charon", "Fenrir",
                                                           "Aoede", "Leda", "Orus", "Zephyr"};
inline constexpr std::array<std::string_view, 4> ollama = {"default", "Zoey", "Easton", "Freya"};
}  // namespace voices

// Five dictation rows, then five read-aloud rows. Rows 4 and 9 are the free tier of their
// direction; rows 0 and 5 (OpenAI) are the fallback of the paid tier.
inline constexpr std::array<SpeechEngine, 10> ENGINES = {{
    {"OpenAI", "openai", "OpenAI", models::openai_dictation, {}, RequestStyle::Transcriptions, SpeechKind::Dictation, 1, 0},
    {"Grok", "grok", "Grok", models::grok_dictation, {}, RequestStyle::Stt, SpeechKind::Dictation, 1, 0},
    {"OpenRouter", "openrouter", "OpenRouter", models::openrouter_dictation, {}, RequestStyle::Transcriptions,
     SpeechKind::Dictation, 1, 0},
    {"Gemini", "gemini", "Gemini", models::gemini_dictation, {}, RequestStyle::Interactions, SpeechKind::Dictation, 1, 0},
    {"Ollama", "ollama", "Ollama", {}, {}, RequestStyle::Transcriptions, SpeechKind::Dictation, 0, 1},
    {"OpenAI", "openai", "OpenAI", models::openai_read_aloud, voices::openai, RequestStyle::ChatCompletions,
     SpeechKind::ReadAloud, 1, 0},
    {"OpenRouter", "openrouter", "OpenRouter", models::openrouter_read_aloud, {}, RequestStyle::Speech,
     SpeechKind::ReadAloud, 1, 0},
    {"Grok", "grok", "Grok", models::grok_read_aloud, voices::grok, RequestStyle::Tts, SpeechKind::ReadAloud, 1, 0},
    {"Gemini", "gemini", "Gemini", models::gemini_read_aloud, voices::gemini, RequestStyle::Interactions,
     SpeechKind::ReadAloud, 1, 0},
    {"Ollama", "ollama", "Ollama", models::ollama_read_aloud, voices::ollama, RequestStyle::Speech, SpeechKind::ReadAloud,
     0, 0},
}};

// A catalogue row and the model to use; `model` borrows from the choice or from the row.
struct Resolved {
    const SpeechEngine& engine;
    std::string_view model;
};

// Turns any stored choice into a row of `ENGINES` and a model; never fails, allocates nothing.
[[nodiscard]] Resolved resolve(const VoiceChoice& choice, SpeechKind kind);

}  // namespace vellumary::engines
