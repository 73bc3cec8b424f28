/*
 * Maps transport errors and HTTP statuses to ProviderError values and words them for people.
 * from_net_error is the entry for a failed exchange: an error status goes through classify_status,
 * which reads the body where the status alone is ambiguous, and then through with_retry_after,
 * which can add a delay to a rate limit. provider_error_text visits the resulting variant. Kind is
 * the variant's index cast to the enum, so both lists in the header must keep the same order.
 */
#include "core/providers/provider_error.h"

#include "core/net/retry_after.h"

#include <algorithm>
#include <array>

namespace vellumary {

namespace {

[[nodiscard]] bool contains_ascii_case_insensitive(std::string_view text, std::string_view word) {
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    const auto found = std::ranges::search(text, word, [&](char a, char b) { return fold(a) == fold(b); });
    return !found.empty() || word.empty();
}

// Rounds down and clamps at zero: 1.9 s gives 1, and -0.5 s floors to -1 and gives 0. Without the
// clamp, a negative count would wrap to a huge number in the unsigned cast.
[[nodiscard]] uint64_t whole_seconds(std::chrono::nanoseconds duration) {
    return static_cast<uint64_t>(std::max<int64_t>(0, std::chrono::floor<std::chrono::seconds>(duration).count()));
}

// One overload per variant alternative; std::visit does not compile if a new alternative has none.
// NotFound and RateLimited store no status, so their texts spell out 404 and 429.
struct ProviderErrorText {
    std::string operator()(const ProviderError::KeyRejected& e) const {
        return fmt::format("the API key was refused (HTTP {})", e.status);
    }
    std::string operator()(const ProviderError::AccessDenied& e) const {
        return fmt::format("the API key is recognized but has no access to this model or service (HTTP {})", e.status);
    }
    std::string operator()(const ProviderError::NoKey&) const { return "no API key is configured"; }
    std::string operator()(const ProviderError::NotFound&) const { return "model or endpoint not found (HTTP 404)"; }
    std::string operator()(const ProviderError::RateLimited& e) const {
        if (!e.retry_after) return "rate limited (HTTP 429)";
        return fmt::format("rate limited (HTTP 429), retry in {} s", whole_seconds(*e.retry_after));
    }
    std::string operator()(const ProviderError::QuotaExhausted&) const {
        return "the account's quota or credit is exhausted";
    }
    std::string operator()(const ProviderError::ProviderFailed& e) const {
        return fmt::format("the provider failed (HTTP {})", e.status);
    }
    std::string operator()(const ProviderError::UnexpectedStatus& e) const {
        return fmt::format("unexpected HTTP status {}", e.status);
    }
    std::string operator()(const ProviderError::Net& e) const { return errors::net_error_text(e.error); }
    std::string operator()(const ProviderError::Timeout&) const { return "the provider did not answer in time"; }
    std::string operator()(const ProviderError::Cancelled&) const { return "cancelled"; }
    std::string operator()(const ProviderError::Truncated&) const {
        return "the translation was cut at the model's length limit";
    }
    std::string operator()(const ProviderError::Unreadable& e) const {
        return fmt::format("unreadable answer: {}", e.reason);
    }
};

}  // namespace

// A result of 0 does not mean that no HTTP answer came: NotFound, RateLimited and QuotaExhausted
// can stem from one and still give 0.
uint16_t ProviderError::status() const {
    if (const auto* e = get_if<KeyRejected>()) return e->status;
    if (const auto* e = get_if<AccessDenied>()) return e->status;
    if (const auto* e = get_if<ProviderFailed>()) return e->status;
    if (const auto* e = get_if<UnexpectedStatus>()) return e->status;
    return 0;
}

namespace errors {

// A bare "quota" is not enough here, unlike in probe::classify_body: a 429 that says only "quota
// exceeded" stays RateLimited and can still carry a retry delay.
bool mentions_quota(std::string_view body) {
    return std::ranges::any_of(std::array<std::string_view, 3>{"insufficient_quota", "credit balance", "billing"},
                               [&](std::string_view word) { return contains_ascii_case_insensitive(body, word); });
}

ProviderError classify_status(uint16_t status, std::string_view body) {
    // For statuses that can hide another cause. Quota wording is tested before the key marker, so
    // a body with both is QuotaExhausted; a 400 with only "API_KEY_INVALID" becomes KeyRejected
    // with status 400.
    const auto quota_or = [&](ProviderError otherwise) -> ProviderError {
        if (mentions_quota(body)) return ProviderError::QuotaExhausted{};
        if (contains_ascii_case_insensitive(body, "api_key_invalid")) return ProviderError::KeyRejected{status};
        return otherwise;
    };
    switch (status) {
        case 400: return quota_or(ProviderError::UnexpectedStatus{status});
        case 401: return ProviderError::KeyRejected{status};
        case 402: return ProviderError::QuotaExhausted{};
        case 403: return quota_or(ProviderError::AccessDenied{status});
        case 404: return ProviderError::NotFound{};
        case 429:
            if (mentions_quota(body)) return ProviderError::QuotaExhausted{};
            return ProviderError::RateLimited{};
        default: break;
    }
    // The switch has handled the statuses with a meaning of their own, so 503 ends as
    // ProviderFailed, while 418 or 600 falls through to UnexpectedStatus.
    if (status >= 500 && status <= 599) return ProviderError::ProviderFailed{status};
    return ProviderError::UnexpectedStatus{status};
}

// Taken by value so that the default case can move the whole error into Net, which keeps its
// details for the text.
ProviderError from_net_error(NetError error) {
    switch (error.kind()) {
        case NetError::Kind::NoAnswer:
        case NetError::Kind::Stalled: return ProviderError::Timeout{};
        case NetError::Kind::Cancelled: return ProviderError::Cancelled{};
        case NetError::Kind::Status: {
            const auto* status = error.get_if<NetError::Status>();
            return with_retry_after(classify_status(status->status, status->body), *status);
        }
        default: return ProviderError::Net{std::move(error)};
    }
}

ProviderError with_retry_after(ProviderError error, const NetError::Status& status) {
    auto* limited = std::get_if<ProviderError::RateLimited>(&error.value);
    // Errors other than a rate limit pass through unchanged, as does a rate limit without the
    // header. If the header yields no delay, retry_after stays empty and the text names no waiting
    // time.
    if (limited == nullptr || !status.retry_after) return error;
    if (auto delay = client::retry_after_delay(*status.retry_after, std::chrono::system_clock::now())) {
        limited->retry_after = *delay;
    }
    return error;
}

std::string provider_error_text(const ProviderError& error) { return std::visit(ProviderErrorText{}, error.value); }


}  // namespace errors

}  // namespace vellumary
