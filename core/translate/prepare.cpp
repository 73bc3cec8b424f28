/*
 * Turns one source text and the settings into the request to send and the summary kept beside it.
 * prepare_request checks the length, cleans the text, settles the languages and the model, builds
 * the prompt, and derives from these the cache key, the fingerprint and the parts. The settled
 * Languages feed the prompt, the key, the summary and the PartPrompter, so all four agree on the
 * direction. With two or more parts, the PartPrompter later builds the request of each part from
 * its own copy of that state.
 */
#include "core/translate/prepare.h"

#include "core/providers/model_choice.h"

#include "core/translate/cache_key.h"
#include "core/translate/lang.h"
#include "core/translate/sanitize.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vellumary::translate {

namespace {

// Goes into the hash first, so a new value changes the key of every request.
constexpr std::string_view key_format_version = "1";
constexpr std::string_view auto_source = "auto";
constexpr uint64_t units_per_kb = 1024;

// Which languages a request names and where its answer goes.
struct Languages {
    std::optional<std::string> source;
    std::optional<std::string> pair;    // only in pair mode
    std::optional<std::string> output;  // settled in advance
    std::string target;
    std::string prompt_target;
};

// Example with target "en" and second language "de": source "en" settles the output as "de",
// source "fr" settles it as "en", and an "auto" source leaves it open for the model. Improve
// returns early with neither source nor pair.
[[nodiscard]] Languages settle_languages(const Settings& settings, std::string_view target, bool improve) {
    Languages languages{{}, {}, {}, std::string(target), std::string(target)};
    if (improve) return languages;
    const auto& source = settings.default_source_language;
    if (!source.empty() && source != auto_source) languages.source = source;
    const auto& pair = settings.bidirectional_secondary_language;
    // A second language equal to the target means no pair mode, but the source set above is kept.
    if (!pair || pair->empty() || lang::equal_ignoring_ascii_case(*pair, target)) return languages;
    languages.pair = *pair;
    if (languages.source) {
        languages.output = lang::equal_ignoring_ascii_case(*languages.source, target) ? *pair : std::string(target);
        languages.prompt_target = *languages.output;
    }
    return languages;
}

// An open pair reads "en>de"; once the direction is settled, the field is the output language
// alone, as in a plain translation.
[[nodiscard]] std::string language_field(const Languages& languages) {
    if (!languages.pair) return languages.target;
    if (languages.output) return *languages.output;
    return languages.target + ">" + *languages.pair;
}

[[nodiscard]] std::string temperature_bytes(const std::optional<float>& temperature) {
    std::string bytes(4, '\0');
    if (!temperature) return bytes;
    uint32_t bits = 0;
    std::memcpy(&bits, &*temperature, sizeof bits);
    // The lowest byte comes first whatever the machine's byte order: 1.0 has the bits 0x3F800000
    // and gives 00 00 80 3F.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
    return bytes;
}

// The order of the writes is part of the key: moving, adding or dropping one gives the same
// request another key.
[[nodiscard]] std::string cache_key_of(std::string_view provider_id, const ChatRequest& chat, bool improve,
                                       const Languages& languages, std::string_view prepared) {
    CacheKeyHasher hasher;
    hasher.write(key_format_version);
    hasher.write(provider_id);
    hasher.write(chat.model);
    hasher.write(improve ? "improve" : "translate");
    hasher.write(language_field(languages));
    hasher.write(languages.source ? lang::to_lower(*languages.source) : std::string());
    hasher.write(chat.system);
    // Newlines are normalized for the hash alone; the chat keeps its text as it is.
    hasher.write(sanitize::normalize_newlines(prepared));
    for (const auto& message : chat.messages) hasher.write(sanitize::normalize_newlines(message.text));
    hasher.write(temperature_bytes(chat.temperature));
    if (chat.image) {
        hasher.write(chat.image->media_type);
        const auto digest = cache_key::sha256(chat.image->data);
        hasher.write(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    } else {
        // Two empty fields take the place of the media type and the digest, so both cases write
        // the same number of fields.
        hasher.write({});
        hasher.write({});
    }
    const auto digest = hasher.finish();
    return cache_key::to_hex(digest, digest.size());
}

// The glossary joins the template for translations only; improve uses its own prompt without it.
[[nodiscard]] std::string template_of(const Settings& settings, bool improve) {
    if (improve) return settings.improve_prompt;
    return settings.system_prompt + prompt::glossary_block(settings.glossary_entries);
}

[[nodiscard]] ProviderConfig config_of(const Settings& settings, std::string_view provider_id) {
    const auto found = settings.providers.find(std::string(provider_id));
    return found == settings.providers.end() ? ProviderConfig{} : found->second;
}

[[nodiscard]] std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

std::size_t answer_cap(const Settings& settings) {
    // Eight times the longest source, each of its UTF-16 units taken as three bytes of UTF-8.
    constexpr uint64_t answer_per_source_unit = 8 * 3;
    // 1000 KB give 1000 * 1024 * 24 = 24,576,000 bytes. Up to 682 KB the product stays below the
    // 16 MiB floor, which then applies.
    const uint64_t cap = uint64_t{settings.clipboard_max_size_kb} * units_per_kb * answer_per_source_unit;
    return static_cast<std::size_t>(std::max<uint64_t>(cap, answer_cap_floor));
}

std::expected<PreparedRequest, TranslateError> prepare_request(PrepareInput input) {
    const Settings& settings = input.settings;
    const ProviderInfo& provider = input.provider;
    const uint64_t length = sanitize::utf16_length(input.source_text);
    const uint64_t limit = uint64_t{settings.clipboard_max_size_kb} * units_per_kb;
    // The raw text is measured, before any markup is stripped. A length equal to the limit passes:
    // 1 KB allows 1024 units.
    if (length > limit) return std::unexpected(TranslateError::SourceTooLong{length, limit});

    std::string prepared = sanitize::prepared_text(input.source_text, settings.strip_html_xml_tags);
    const Languages languages = settle_languages(settings, input.target_language, input.improve);
    const auto tone = owned(prompt::tone_text(settings.translation_tone));
    std::string template_text = template_of(settings, input.improve);
    std::string model = model_choice::model_for_provider(settings.providers, provider.id, input.memory);
    if (model.empty()) return std::unexpected(TranslateError::NoModel{std::string(provider.display_name)});

    // The prompt gets prompt_target, which differs from the target when a known source already is
    // the target language and the pair language becomes the output.
    PromptParams params{languages.source, languages.pair, tone, prepared, languages.prompt_target,
                        template_text,    input.improve,  false};
    ChatRequest chat = prompt::system_prompt(params, provider.id, model);
    std::string key = cache_key_of(provider.id, chat, input.improve, languages, prepared);
    std::string fingerprint = cache_key::source_fingerprint(prepared);
    std::vector<DocumentPart> parts = chunker::split(prepared, chunker::budget_for(provider.id));

    std::optional<PartPrompter> prompter;
    if (parts.size() >= 2) {
        // The model is copied here because the summary still takes it below; the template has no
        // later use and is moved.
        prompter.emplace(PartPrompter::State{std::move(template_text), model, languages.target,
                                             languages.prompt_target, tone, languages.pair, languages.output,
                                             languages.source, provider.id, input.improve});
    }
    // Both structs are filled by position, so the order here must follow their declarations. The
    // prepared text, the model and the key are moved away, so they must not be read after this.
    PreparedRequest result{
        TranslationRequest{provider, settings.ollama_server_url, std::move(chat), std::move(parts),
                           config_of(settings, provider.id), std::move(input.api_key), input.job_id,
                           std::move(prompter), input.improve, answer_cap(settings)},
        RequestSummary{std::move(prepared), std::string(provider.id), languages.target, std::move(model),
                       std::move(key), std::move(fingerprint), languages.pair, languages.output, languages.source,
                       input.job_id, input.improve},
    };
    return result;
}

}  // namespace vellumary::translate

namespace vellumary {

PromptParams PartPrompter::params(std::string_view text) const {
    return PromptParams{state_.source_language,   state_.pair_language,        state_.tone,   std::string(text),
                        state_.prompt_target,     state_.template_text,        state_.improve, false};
}

// Uses the same languages, tone and template as the whole-text chat, with the part's text in place
// of the whole.
ChatRequest PartPrompter::first_part(std::string_view text) const {
    return prompt::system_prompt(params(text), state_.provider_id, state_.model);
}

ChatRequest PartPrompter::next_part(std::string_view text, std::optional<std::string_view> detected) const {
    PromptParams next = params(text);
    // A tag from an earlier answer takes precedence over the source language of the settings.
    std::optional<std::string> known = detected ? std::optional<std::string>(std::string(*detected))
                                                : state_.source_language;
    const bool pair_mode = state_.pair_language.has_value();
    // Improve, and a pair whose source is still unknown, repeat the first part's rules, so the
    // model detects the language again.
    if (state_.improve || (pair_mode && !known)) {
        return prompt::system_prompt(next, state_.provider_id, state_.model);
    }
    next.source_language = known;
    // Without the pair language the prompt states one fixed direction instead of the either-or
    // rule.
    next.pair_language.reset();
    if (pair_mode) {
        if (state_.output_language) {
            next.target_language = *state_.output_language;
        } else {
            // With target "en" and pair "de", a detected "en" sends the remaining parts to "de"
            // and a detected "fr" sends them to "en". The check above guarantees that known has a
            // value here.
            next.target_language = lang::equal_ignoring_ascii_case(*known, state_.target_language)
                                       ? *state_.pair_language
                                       : state_.target_language;
        }
    }
    return prompt::system_prompt(next, state_.provider_id, state_.model);
}

pair::TagRead PartPrompter::read_answer(std::string_view answer) const { return pair::read_tag(answer); }

}  // namespace vellumary
