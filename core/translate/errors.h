// The failed translation as the user sees it: the climb JobError -> TranslateError -> text,
// over the provider errors of the dialects.
#pragma once

#include "core/providers/provider_error.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary {

// The payload of TranslateError::Setting: which provider setting is wrong.
struct ProviderSetting {
    enum class Kind : uint8_t { Address, KeyHttp, Client };
    Kind kind;
    std::string host;  // KeyHttp only
    bool operator==(const ProviderSetting&) const = default;
};

// Each variant names one interface-text key; `name` is the provider's shown name.
struct TranslateError {
    struct NoProvider { bool operator==(const NoProvider&) const = default; };
    struct NoModel { std::string name; bool operator==(const NoModel&) const = default; };
    struct SourceTooLong {
        uint64_t characters;
        uint64_t limit;
        bool operator==(const SourceTooLong&) const = default;
    };
    struct TranslationTruncated { std::string name; bool operator==(const TranslationTruncated&) const = default; };
    struct TranslationInterrupted {
        uint64_t part;  // counted from 1
        uint64_t parts;
        bool operator==(const TranslationInterrupted&) const = default;
    };
    struct SourceEchoed { bool operator==(const SourceEchoed&) const = default; };
    struct Network { std::string name; bool operator==(const Network&) const = default; };
    struct OllamaUnreachable { std::string address; bool operator==(const OllamaUnreachable&) const = default; };
    struct KeyRejected { std::string name; bool operator==(const KeyRejected&) const = default; };
    struct AccessDenied { std::string name; bool operator==(const AccessDenied&) const = default; };
    struct Quota { std::string name; bool operator==(const Quota&) const = default; };
    struct NoKey { std::string name; bool operator==(const NoKey&) const = default; };
    struct Setting {
        std::string name;
        ProviderSetting setting;
        bool operator==(const Setting&) const = default;
    };
    struct Timeout { std::string name; bool operator==(const Timeout&) const = default; };
    struct RateLimited {
        std::optional<uint64_t> seconds;
        std::string name;
        bool operator==(const RateLimited&) const = default;
    };
    struct ProviderFailed {
        std::string name;
        std::optional<uint16_t> status;
        bool operator==(const ProviderFailed&) const = default;
    };
    struct AnswerBlocked { std::string name; bool operator==(const AnswerBlocked&) const = default; };
    struct AnswerEmpty { std::string name; bool operator==(const AnswerEmpty&) const = default; };
    struct AnswerInterrupted { std::string name; bool operator==(const AnswerInterrupted&) const = default; };
    struct NetworkUnavailable { bool operator==(const NetworkUnavailable&) const = default; };
    // A ready text; a blank one is shown as ErrTranslationFailed.
    struct Message { std::string text; bool operator==(const Message&) const = default; };

    using Value = std::variant<NoProvider, NoModel, SourceTooLong, TranslationTruncated, TranslationInterrupted,
                               SourceEchoed, Network, OllamaUnreachable, KeyRejected, AccessDenied, Quota, NoKey,
                               Setting, Timeout, RateLimited, ProviderFailed, AnswerBlocked, AnswerEmpty,
                               AnswerInterrupted, NetworkUnavailable, Message>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    TranslateError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const {
        return std::get_if<Variant>(&value);
    }
    bool operator==(const TranslateError&) const = default;

    Value value;
};

struct ImageError {
    struct NoProvider { bool operator==(const NoProvider&) const = default; };
    struct ModelNoVision {
        std::string provider_id;
        std::string model_id;
        bool operator==(const ModelNoVision&) const = default;
    };
    struct NoText { bool operator==(const NoText&) const = default; };
    struct EmptyAnswer { std::string name; bool operator==(const EmptyAnswer&) const = default; };
    struct Unreadable { bool operator==(const Unreadable&) const = default; };
    struct TooLarge { std::string name; bool operator==(const TooLarge&) const = default; };

    using Value = std::variant<NoProvider, ModelNoVision, NoText, EmptyAnswer, Unreadable, TooLarge>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    ImageError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    bool operator==(const ImageError&) const = default;

    Value value;
};

// The failure of one translation job of the engine.
struct JobError {
    struct Provider { ProviderError error; bool operator==(const Provider&) const = default; };
    // The provider's reason is logged, never shown.
    struct AnswerBlocked { std::string reason; bool operator==(const AnswerBlocked&) const = default; };
    struct AnswerEmpty { bool operator==(const AnswerEmpty&) const = default; };
    struct AnswerInterrupted { bool operator==(const AnswerInterrupted&) const = default; };
    struct InterruptedAtPart {
        uint64_t part;  // counted from 1
        uint64_t parts;
        bool operator==(const InterruptedAtPart&) const = default;
    };
    // A text split into parts without a rule for the follow-up requests: an internal fault.
    struct MissingFollowUpRule { bool operator==(const MissingFollowUpRule&) const = default; };
    struct Image { ImageError error; bool operator==(const Image&) const = default; };
    struct RuntimeUnavailable { std::string text; bool operator==(const RuntimeUnavailable&) const = default; };

    using Value = std::variant<Provider, AnswerBlocked, AnswerEmpty, AnswerInterrupted, InterruptedAtPart,
                               MissingFollowUpRule, Image, RuntimeUnavailable>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    JobError(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    bool operator==(const JobError&) const = default;

    Value value;
};

namespace errors {

inline constexpr std::string_view log_target = "vellumary_core::translate::errors";

// The interface texts the user's error texts are made of (the interface-text lookup's tr and
// tr_args), passed in so that these rules work with any catalogue and language.
class TextLookup {
public:
    virtual ~TextLookup() = default;
    [[nodiscard]] virtual std::string tr(std::string_view key) const = 0;
    [[nodiscard]] virtual std::string tr_args(std::string_view key, const std::vector<std::string>& args) const = 0;
};


// The provider's shown name, or the id itself when the catalogue does not know it.
[[nodiscard]] std::string provider_name(std::string_view provider_id);

// Writes the warning of the error's kind to the log on the way.
[[nodiscard]] TranslateError to_translate_error(std::string_view provider_id, const ProviderError& error,
                                                const TextLookup& texts);

// None for a cancelled job: the caller then shows nothing.
[[nodiscard]] std::optional<TranslateError> job_error_to_translate_error(std::string_view provider_id,
                                                                         const JobError& error,
                                                                         const TextLookup& texts);

[[nodiscard]] std::string translate_error_text(const TranslateError& error, const TextLookup& texts);
[[nodiscard]] std::string image_error_text(const ImageError& error, const TextLookup& texts);

// Fills "{0}" and "{1}" (optionally ":N0") with the numbers in plain digits; other markers stay.
[[nodiscard]] std::string fill_numbers(std::string_view text, uint64_t first, uint64_t second);

}  // namespace errors

}  // namespace vellumary
