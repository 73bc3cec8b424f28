/*
 * Guards the system keyring: a provider id is trimmed and checked first, and only an accepted one
 * reaches the backend, under the store's lock. Refusals come back as KeyStoreError values, whose
 * text() words them for display. The length rules live in check_limits, which reads and writes
 * share.
 */
#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/secrets/key_ids.h"
#include "core/base/unicode.h"

namespace vellumary {

KeyStoreError KeyStoreError::keyring_locked(std::string system_text) {
    return {Kind::KeyringLocked, std::move(system_text)};
}

KeyStoreError KeyStoreError::keyring_refused(std::string reason) { return {Kind::KeyringRefused, std::move(reason)}; }

KeyStoreError KeyStoreError::no_provider_name() { return {Kind::NoProviderName, {}}; }

std::string KeyStoreError::text() const {
    switch (kind) {
        case Kind::KeyringLocked: return fmt::format("the system keyring is locked or did not answer: {}", detail);
        case Kind::KeyringRefused: return fmt::format("the system keyring refused the operation: {}", detail);
        case Kind::NoProviderName: return "no provider name";
    }
    return {};
}

KeyAnswer KeyStore::get(std::string_view provider) {
    if (auto refused = secrets::refused_id(provider)) return std::unexpected(std::move(*refused));
    std::lock_guard lock(mutex_);
    return backend_->get(unicode::trim(provider));
}

KeyResult KeyStore::set(std::string_view provider, std::string_view key) {
    if (auto refused = secrets::refused_id(provider)) return std::unexpected(std::move(*refused));
    const bool removal = unicode::trim(key).empty();
    const auto id = unicode::trim(provider);
    // A removal passes no key to the limit check, so even a very long run of blanks still removes
    // the entry.
    const auto limited_key = removal ? std::nullopt : std::optional<std::string_view>(key);
    // refused_id has checked the id alone; this second check adds the length of the key.
    if (auto refused = secrets::check_limits(id, limited_key)) return std::unexpected(std::move(*refused));
    std::lock_guard lock(mutex_);
    return removal ? backend_->remove(id) : backend_->set(id, key);
}

}  // namespace vellumary

namespace vellumary::secrets {

std::string target_name(std::string_view id) { return fmt::format("{}.{}", id, service_name); }

std::optional<KeyStoreError> refused_id(std::string_view provider) {
    const auto id = unicode::trim(provider);
    if (id.empty()) return KeyStoreError::no_provider_name();
    if (id.find('\0') != std::string_view::npos) return KeyStoreError::keyring_refused(std::string(nul_in_name_reason));
    return check_limits(id, std::nullopt);
}

// Counts without converting: "a€😀" gives 1 + 1 + 2 = 4, since a code point above U+FFFF needs a
// surrogate pair. An ill-formed sequence is read as U+FFFD, one unit.
std::size_t utf16_length(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    std::size_t units = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        units += c > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::optional<KeyStoreError> check_limits(std::string_view id, std::optional<std::string_view> key) {
    // The length target_name would produce, with 1 for the full stop: "OpenAI" gives 6 + 1 + 9 =
    // 16. A change to that format must be made here too.
    const auto target_bytes = id.size() + 1 + service_name.size();
    const bool names_fit = id.size() <= max_user_name_bytes && target_bytes <= max_target_name_bytes;
    // An absent key fits, which is how reads and removals check the id alone.
    const bool key_fits = !key || utf16_length(*key) <= max_key_utf16_units;
    if (names_fit && key_fits) return std::nullopt;
    return KeyStoreError::keyring_refused(std::string(too_long_reason));
}

}  // namespace vellumary::secrets
