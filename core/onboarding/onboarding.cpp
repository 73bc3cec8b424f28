/*
 * Turns a provider failure from the key test into a translated sentence: the error's kind selects
 * a text key, whose text is then filled with the provider's name.
 */
#include "core/onboarding/onboarding.h"

#include "core/i18n/i18n.h"

namespace vellumary::onboarding {

std::optional<std::string_view> key_test_key(ProviderError::Kind kind) {
    switch (kind) {
        case ProviderError::Kind::KeyRejected: return "OnboardingTestKeyRejected";
        case ProviderError::Kind::AccessDenied: return "ErrProviderAccessDenied";
        case ProviderError::Kind::NoKey: return "ErrProviderNoKey";
        case ProviderError::Kind::RateLimited: return "ErrProviderRateLimited";
        case ProviderError::Kind::QuotaExhausted: return "OnboardingTestQuota";
        // A kind newly added to the enum lands here silently and yields no text until it gets a
        // case.
        default: return std::nullopt;
    }
}

std::optional<std::string> key_test_text(const ProviderError& error, std::string_view name) {
    const auto key = key_test_key(error.kind());
    if (!key) return std::nullopt;
    return i18n::tr_args(*key, {name});
}

}  // namespace vellumary::onboarding
