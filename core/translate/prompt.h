// Every text the program puts in front of a model: the system prompts of translate, improve
// and image reading, the user message, the tone requirement, the glossary block and the
// English language names the prompts use. Pure functions.
#pragma once

#include "core/providers/adapter.h"
#include "core/settings/settings.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumary {

struct PromptParams {
    std::optional<std::string> source_language;
    std::optional<std::string> pair_language;
    std::optional<std::string> tone;  // the tone text, not its name
    std::string text;
    std::string target_language;
    std::string template_text;  // the prompt template ("template" is a keyword)
    bool improve = false;
    bool image = false;
};

namespace prompt {

inline constexpr std::string_view target_placeholder = "{TARGET_LANGUAGE}";
inline constexpr std::string_view image_user_message = "Transcribe the text of this image.";
inline constexpr std::size_t glossary_limit = 100;

// The tone text of a tone name (exact, case-sensitive); none for "Default" and anything else.
[[nodiscard]] std::optional<std::string_view> tone_text(std::string_view tone_name);

// The English name of a two-letter code (ASCII case ignored), or the code as received.
[[nodiscard]] std::string language_name(std::string_view code);

// Wraps the text in <text> tags after turning any tag of its own into look-alike brackets.
[[nodiscard]] std::string escape_text_tags(std::string_view text);

// The user message of a translate request to the local Ollama server.
[[nodiscard]] std::string user_message(const PromptParams& params);

// Empty without a usable entry (both terms non-blank); else the header and one line per entry.
[[nodiscard]] std::string glossary_block(std::span<const GlossaryEntry> entries);

// The one builder of a text or image ChatRequest: one user message, no image, no temperature.
[[nodiscard]] ChatRequest system_prompt(const PromptParams& params, std::string_view provider_id,
                                        std::string_view model);

// The fixed system prompt of image text recognition.
[[nodiscard]] std::string_view image_prompt();

}  // namespace prompt

}  // namespace vellumary
