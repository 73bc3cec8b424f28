#include "core/onboarding/onboarding.h"

#include "core/i18n/i18n.h"

namespace vellumary::onboarding {

std::optional<std::string_view> key_test_key(ProviderErrorKind kind) {
    switch (kind) {
        case ProviderErrorKind::KeyRejected: return "OnboardingTestKeyRejected";
        case ProviderErrorKind::AccessDenied: return "ErrProviderAccessDenied";
        case ProviderErrorKind::NoKey: return "ErrProviderNoKey";
        case ProviderErrorKind::RateLimited: return "ErrProviderRateLimited";
        case ProviderErrorKind::QuotaExhausted: return "OnboardingTestQuota";
        default: return std::nullopt;
    }
}

std::optional<std::string> key_test_text(ProviderErrorKind kind, std::string_view name) {
    const auto key = key_test_key(kind);
    if (!key) return std::nullopt;
    return i18n::tr_args(*key, {name});
}

}  // namespace vellumary::onboarding
