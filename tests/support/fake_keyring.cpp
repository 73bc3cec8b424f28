/*
 * Keeps keys in a map behind one mutex. Each operation takes the lock, counts the call and asks
 * for a planted failure before it touches the entries, so a failing call is counted but changes
 * nothing.
 */
#include "support/fake_keyring.h"

#include "core/base/unicode.h"

namespace vellumary::test {

// Takes no lock itself, because its callers already hold the mutex. The general failure wins over
// one planted for the id.
std::optional<KeyStoreError> FakeKeyring::failure_for(std::string_view id) const {
    if (failure) return failure;
    if (const auto found = failures.find(id); found != failures.end()) return found->second;
    return std::nullopt;
}

KeyAnswer FakeKeyring::get(std::string_view id) {
    std::lock_guard lock(mutex);
    ++calls;
    if (auto failed = failure_for(id)) return std::unexpected(*failed);
    const auto found = entries.find(id);
    // An absent key is a successful answer without a value, not an error.
    if (found == entries.end()) return std::nullopt;
    if (!unicode::is_valid_utf8(found->second)) {
        return std::unexpected(KeyStoreError::keyring_refused(std::string(secrets::not_text_reason)));
    }
    return SecretString(found->second);
}

KeyResult FakeKeyring::set(std::string_view id, std::string_view key) {
    if (before_set) before_set(id);
    std::lock_guard lock(mutex);
    ++calls;
    if (auto failed = failure_for(id)) return std::unexpected(*failed);
    entries.insert_or_assign(std::string(id), std::string(key));
    return {};
}

KeyResult FakeKeyring::remove(std::string_view id) {
    std::lock_guard lock(mutex);
    ++calls;
    if (auto failed = failure_for(id)) return std::unexpected(*failed);
    // Removing an id that is not there succeeds too.
    if (const auto found = entries.find(id); found != entries.end()) entries.erase(found);
    return {};
}

}  // namespace vellumary::test
