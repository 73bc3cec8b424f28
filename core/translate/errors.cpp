/*
 * Carries a failure up in two steps: a job or provider error first becomes a TranslateError, then
 * a text in the user's language. The first step also writes the log lines, because the technical
 * detail is dropped there and the user sees only a provider name, a number or a status. The second
 * step is a pair of visitors that pick a text key for each alternative and fill in its values.
 * Image errors skip the middle form and travel as a ready Message. No state is kept between calls;
 * the texts come from the TextLookup passed in.
 */
#include "core/translate/errors.h"

#include "core/base/log.h"
#include "core/providers/catalog.h"
#include "core/base/unicode.h"

#include <algorithm>

namespace vellumary {

namespace {

// Rounded up, at least 1, for the retry text the user sees.
[[nodiscard]] uint64_t retry_seconds(std::chrono::nanoseconds duration) {
    // A wait of 1.2 s gives 2, so the user is not told to retry too early. Zero or a negative
    // duration gives 1, and the clamp comes before the cast so that a negative count cannot wrap
    // to a huge unsigned number.
    const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(duration).count();
    return static_cast<uint64_t>(std::max<int64_t>(1, seconds));
}

void warn_failed(std::string_view id, const ProviderError& error) {
    log::warn(errors::log_target, "{} failed: {}", id, error);
}

// Logs for itself on each path, because to_translate_error returns its result before reaching its
// own warning. Address, key and client faults become a Setting the user can correct, a failed
// connection becomes Network, and the rest share one general text.
[[nodiscard]] TranslateError from_net(std::string_view id, const std::string& name, const ProviderError& error,
                                      const NetError& net, const errors::TextLookup& texts) {
    switch (net.kind()) {
        case NetError::Kind::InvalidUrl:
        case NetError::Kind::UnsupportedScheme:
        case NetError::Kind::HostNotAllowed:
            warn_failed(id, error);
            return TranslateError::Setting{name, {ProviderSetting::Kind::Address, {}}};
        case NetError::Kind::CredentialsOverHttp:
            warn_failed(id, error);
            return TranslateError::Setting{
                name, {ProviderSetting::Kind::KeyHttp, net.get_if<NetError::CredentialsOverHttp>()->host}};
        case NetError::Kind::ClientUnavailable:
            warn_failed(id, error);
            return TranslateError::Setting{name, {ProviderSetting::Kind::Client, {}}};
        case NetError::Kind::Network:
            log::warn(errors::log_target, "{} could not be reached: {}", id, error);
            return TranslateError::Network{name};
        // These kinds leave the switch for the general message below. They are listed instead of
        // covered by a default, so a compiler that checks enum switches can point out a newly
        // added kind.
        case NetError::Kind::NoAnswer:
        case NetError::Kind::Stalled:
        case NetError::Kind::Cancelled:
        case NetError::Kind::Status: break;
    }
    log::warn(errors::log_target, "{}: {}", id, error);
    return TranslateError::Message{texts.tr_args("ErrProviderUnexpected", {name})};
}

// std::visit needs a call operator for each alternative of TranslateError::Value, so a new
// alternative does not compile until it has a text here. The lookup is held by reference and must
// outlive the visit.
struct TranslateErrorText {
    const errors::TextLookup& texts;

    std::string operator()(const TranslateError::NoProvider&) const { return texts.tr("ErrNoProvider"); }
    std::string operator()(const TranslateError::NoModel& e) const { return texts.tr_args("ErrNoModel", {e.name}); }
    std::string operator()(const TranslateError::SourceTooLong& e) const {
        return errors::fill_numbers(texts.tr("ErrSourceTooLong"), e.characters, e.limit);
    }
    std::string operator()(const TranslateError::TranslationTruncated& e) const {
        return texts.tr_args("ErrTranslationTruncated", {e.name});
    }
    std::string operator()(const TranslateError::TranslationInterrupted& e) const {
        return errors::fill_numbers(texts.tr("ErrTranslationInterrupted"), e.part, e.parts);
    }
    std::string operator()(const TranslateError::SourceEchoed&) const { return texts.tr("ErrSourceEchoed"); }
    std::string operator()(const TranslateError::Network& e) const {
        return texts.tr_args("OnboardingTestNetwork", {e.name});
    }
    std::string operator()(const TranslateError::OllamaUnreachable& e) const {
        return texts.tr_args("ErrOllamaUnreachable", {e.address});
    }
    std::string operator()(const TranslateError::KeyRejected& e) const {
        return texts.tr_args("OnboardingTestKeyRejected", {e.name});
    }
    std::string operator()(const TranslateError::AccessDenied& e) const {
        return texts.tr_args("ErrProviderAccessDenied", {e.name});
    }
    std::string operator()(const TranslateError::Quota& e) const {
        return texts.tr_args("OnboardingTestQuota", {e.name});
    }
    std::string operator()(const TranslateError::NoKey& e) const { return texts.tr_args("ErrProviderNoKey", {e.name}); }
    std::string operator()(const TranslateError::Setting& e) const {
        switch (e.setting.kind) {
            case ProviderSetting::Kind::Address: return texts.tr_args("ErrProviderSettingAddress", {e.name});
            case ProviderSetting::Kind::KeyHttp:
                return texts.tr_args("ErrProviderSettingKeyHttp", {e.name, e.setting.host});
            case ProviderSetting::Kind::Client: break;
        }
        // Client is the one kind that breaks out of the switch; its text takes no provider name.
        return texts.tr("ErrProviderSettingClient");
    }
    std::string operator()(const TranslateError::Timeout& e) const {
        return texts.tr_args("ErrProviderTimeout", {e.name});
    }
    std::string operator()(const TranslateError::RateLimited& e) const {
        if (!e.seconds) return texts.tr_args("ErrProviderRateLimited", {e.name});
        return texts.tr_args("ErrProviderRateLimitedRetry", {e.name, std::to_string(*e.seconds)});
    }
    std::string operator()(const TranslateError::ProviderFailed& e) const {
        // A missing status means there is no HTTP code to show, so the text speaks of an
        // unreadable answer instead. With status 503 the second argument is "HTTP 503".
        if (!e.status) return texts.tr_args("ErrProviderUnreadable", {e.name});
        return texts.tr_args("ErrProviderFailed", {e.name, fmt::format("HTTP {}", *e.status)});
    }
    std::string operator()(const TranslateError::AnswerBlocked& e) const {
        return texts.tr_args("ErrAnswerBlocked", {e.name});
    }
    std::string operator()(const TranslateError::AnswerEmpty& e) const {
        return texts.tr_args("ErrAnswerEmpty", {e.name});
    }
    std::string operator()(const TranslateError::AnswerInterrupted& e) const {
        return texts.tr_args("ErrAnswerInterrupted", {e.name});
    }
    std::string operator()(const TranslateError::NetworkUnavailable&) const {
        return texts.tr("ErrNetworkUnavailable");
    }
    std::string operator()(const TranslateError::Message& e) const {
        // A Message made without text, as for a cancelled provider error or a missing follow-up
        // rule, ends here as the general failure text.
        if (unicode::trim(e.text).empty()) return texts.tr("ErrTranslationFailed");
        return e.text;
    }
};

struct ImageErrorText {
    const errors::TextLookup& texts;

    std::string operator()(const ImageError::NoProvider&) const { return texts.tr("ErrNoProvider"); }
    std::string operator()(const ImageError::ModelNoVision& e) const {
        return texts.tr_args("ErrImageModelNoVision", {e.model_id});
    }
    std::string operator()(const ImageError::NoText&) const { return texts.tr("ErrImageNoText"); }
    std::string operator()(const ImageError::EmptyAnswer& e) const {
        return texts.tr_args("ErrImageEmptyAnswer", {e.name});
    }
    std::string operator()(const ImageError::Unreadable&) const { return texts.tr("ErrImageUnreadable"); }
    std::string operator()(const ImageError::TooLarge& e) const { return texts.tr_args("ErrImageTooLarge", {e.name}); }
};

// A marker index: optional "+", decimal digits, value 0 or 1.
[[nodiscard]] std::optional<int> marker_index(std::string_view text) {
    // Only one sign is dropped: "+1" is read as 1, while "++1" fails at the second plus and "+"
    // alone is empty and refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at 2 keeps a long run of digits from overflowing while still marking it as too
        // large: "10" goes 1, then 2, and is refused, but "01" goes 0, then 1, and is accepted.
        value = std::min(value * 10 + (c - '0'), 2);
    }
    if (value > 1) return std::nullopt;
    return value;
}

}  // namespace

namespace errors {

std::string provider_name(std::string_view provider_id) {
    const ProviderInfo* entry = catalog::find(provider_id);
    return std::string(entry != nullptr ? entry->display_name : provider_id);
}

TranslateError to_translate_error(std::string_view id, const ProviderError& error, const TextLookup& texts) {
    const std::string name = provider_name(id);
    // The first switch takes the kinds that must not reach the shared warning below: cancelled and
    // truncated answers are not logged here, and network errors are logged by from_net.
    switch (error.kind()) {
        case ProviderError::Kind::Cancelled: return TranslateError::Message{};
        case ProviderError::Kind::Truncated: return TranslateError::TranslationTruncated{name};
        case ProviderError::Kind::Net: return from_net(id, name, error, error.get_if<ProviderError::Net>()->error, texts);
        default: break;
    }
    warn_failed(id, error);
    switch (error.kind()) {
        case ProviderError::Kind::KeyRejected: return TranslateError::KeyRejected{name};
        case ProviderError::Kind::AccessDenied: return TranslateError::AccessDenied{name};
        case ProviderError::Kind::NoKey: return TranslateError::NoKey{name};
        case ProviderError::Kind::NotFound: return TranslateError::ProviderFailed{name, 404};
        case ProviderError::Kind::RateLimited: {
            // The wait is optional. Without it the seconds stay unset, and the text shown later
            // names no time.
            const auto& delay = error.get_if<ProviderError::RateLimited>()->retry_after;
            return TranslateError::RateLimited{delay ? std::optional(retry_seconds(*delay)) : std::nullopt, name};
        }
        case ProviderError::Kind::QuotaExhausted: return TranslateError::Quota{name};
        case ProviderError::Kind::ProviderFailed:
        case ProviderError::Kind::UnexpectedStatus: return TranslateError::ProviderFailed{name, error.status()};
        case ProviderError::Kind::Timeout: return TranslateError::Timeout{name};
        // The remaining kinds carry no status into the result, which selects the "unreadable" text
        // over the one with an HTTP code.
        default: return TranslateError::ProviderFailed{name, std::nullopt};
    }
}

std::optional<TranslateError> job_error_to_translate_error(std::string_view id, const JobError& error,
                                                           const TextLookup& texts) {
    if (const auto* provider = std::get_if<JobError::Provider>(&error.value)) {
        // Caught before to_translate_error, which would turn a cancellation into a blank Message
        // and so show the user a failure they caused on purpose.
        if (provider->error.kind() == ProviderError::Kind::Cancelled) return std::nullopt;
        return to_translate_error(id, provider->error, texts);
    }
    if (const auto* blocked = std::get_if<JobError::AnswerBlocked>(&error.value)) {
        log::warn(log_target, "{} gave no translation: {}", id, blocked->reason);
        return TranslateError::AnswerBlocked{provider_name(id)};
    }
    if (std::holds_alternative<JobError::AnswerEmpty>(error.value)) return TranslateError::AnswerEmpty{provider_name(id)};
    if (std::holds_alternative<JobError::AnswerInterrupted>(error.value)) {
        return TranslateError::AnswerInterrupted{provider_name(id)};
    }
    if (const auto* at = std::get_if<JobError::InterruptedAtPart>(&error.value)) {
        return TranslateError::TranslationInterrupted{at->part, at->parts};
    }
    if (std::holds_alternative<JobError::MissingFollowUpRule>(error.value)) {
        log::error(log_target, "{}: the parts of a long text were given no follow-up request rule", id);
        // The user gets the general failure text, since the cause is internal; the log line above
        // keeps the detail.
        return TranslateError::Message{};
    }
    if (const auto* image = std::get_if<JobError::Image>(&error.value)) {
        // The image text is made now, in the language of this lookup, because TranslateError has
        // no alternative for image errors.
        return TranslateError::Message{image_error_text(image->error, texts)};
    }
    // RuntimeUnavailable is the only alternative left at this point. A new JobError alternative
    // needs its own branch above, or std::get throws std::bad_variant_access here.
    const auto& runtime = std::get<JobError::RuntimeUnavailable>(error.value);
    log::error(log_target, "{}: the network runtime is unavailable: {}", id, runtime.text);
    return TranslateError::NetworkUnavailable{};
}

std::string translate_error_text(const TranslateError& error, const TextLookup& texts) {
    return std::visit(TranslateErrorText{texts}, error.value);
}

std::string image_error_text(const ImageError& error, const TextLookup& texts) {
    return std::visit(ImageErrorText{texts}, error.value);
}

// Copies the text from left to right and replaces the markers it understands. With 7 and 9, "{0}
// of {1:N0}, {2}" gives "7 of 9, {2}". A marker may occur more than once or not at all.
std::string fill_numbers(std::string_view text, uint64_t first, uint64_t second) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, open - at);
        const std::size_t close = text.find('}', open + 1);
        if (close != std::string_view::npos) {
            const std::string_view inner = text.substr(open + 1, close - open - 1);
            const std::size_t colon = inner.find(':');
            // Without a colon the substr length is npos, so the whole inner text is taken as the
            // index.
            const auto index = marker_index(inner.substr(0, colon));
            // Accepts "{0}", "{0:}" and "{0:N0}". Another format, as in "{0:N2}", leaves the
            // marker as written.
            const bool format_ok = colon == std::string_view::npos || inner.substr(colon + 1).empty() ||
                                   inner.substr(colon + 1) == "N0";
            if (index && format_ok) {
                out += std::to_string(*index == 0 ? first : second);
                at = close + 1;
                continue;
            }
        }
        // Only the brace itself is copied, and the search resumes right behind it, so a valid
        // marker inside a broken one is still found: "{a{0}" with 5 as the first number gives
        // "{a5". It also keeps the loop moving when no closing brace follows.
        out += '{';
        at = open + 1;
    }
}

}  // namespace errors

}  // namespace vellumary
