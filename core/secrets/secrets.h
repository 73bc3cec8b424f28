// The API-key store: one entry per provider in the system keyring, behind `KeyringBackend`.
// Keys are held only in `SecretString`s, which wipe their memory; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/secret_string.h"

namespace vellumary {

struct KeyStoreError {
    enum class Kind : uint8_t { KeyringLocked, KeyringRefused, NoProviderName };
    Kind kind = Kind::KeyringRefused;
    std::string detail;  // the system's error text, or the fixed reason of a refusal

    // The keyring is locked or did not answer (no service on the bus included).
    [[nodiscard]] static KeyStoreError keyring_locked(std::string system_text);
    [[nodiscard]] static KeyStoreError keyring_refused(std::string reason);
    [[nodiscard]] static KeyStoreError no_provider_name();

    [[nodiscard]] std::string text() const;
    friend bool operator==(const KeyStoreError&, const KeyStoreError&) = default;
};

// A stored key, no key, or the failure.
using KeyAnswer = std::expected<std::optional<SecretString>, KeyStoreError>;
using KeyResult = std::expected<void, KeyStoreError>;

// The system's credential store. Implementations keep no key between calls.
class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    [[nodiscard]] virtual KeyAnswer get(std::string_view id) = 0;
    // Stores `key` for `id`, replacing an earlier entry.
    [[nodiscard]] virtual KeyResult set(std::string_view id, std::string_view key) = 0;
    // Removes the entry; a missing entry is success.
    [[nodiscard]] virtual KeyResult remove(std::string_view id) = 0;
};

// Shared by the threads that use it; each call runs under the store's own lock.
class KeyStore {
public:
    explicit KeyStore(std::shared_ptr<KeyringBackend> backend) : backend_(std::move(backend)) {}

    // Serialises whole stores (a key with the bookkeeping around it) while held; separate from
    // the per-call lock, and always taken before it.
    [[nodiscard]] std::unique_lock<std::mutex> lock_stores() { return std::unique_lock(stores_mutex_); }

    // The key stored for the provider (its id trimmed), read anew from the keyring.
    [[nodiscard]] KeyAnswer get(std::string_view provider);

    // Stores the key exactly as given; a key that is empty after trimming removes the entry.
    [[nodiscard]] KeyResult set(std::string_view provider, std::string_view key);

private:
    std::shared_ptr<KeyringBackend> backend_;
    std::mutex mutex_;
    std::mutex stores_mutex_;
};

}  // namespace vellumary

namespace vellumary::secrets {

inline constexpr std::string_view service_name = "Vellumary";

// The fixed reasons of a refusal.
inline constexpr std::string_view too_long_reason = "a name or the key is too long for this keyring";
inline constexpr std::string_view not_text_reason = "the stored key is not UTF-8 text";
inline constexpr std::string_view no_such_entry_reason = "no such entry";

// Limits of the credential store, in UTF-8 bytes except the key (UTF-16 code units).
inline constexpr std::size_t max_user_name_bytes = 513;
inline constexpr std::size_t max_target_name_bytes = 32'767;
inline constexpr std::size_t max_key_utf16_units = 1'280;

// The entry's label: the provider id, a full stop and the service name ("OpenAI.Vellumary").
[[nodiscard]] std::string target_name(std::string_view id);

// The refusal when the id (or, for a write, the key) passes a limit.
[[nodiscard]] std::optional<KeyStoreError> check_limits(std::string_view id, std::optional<std::string_view> key);

// The number of UTF-16 code units of a UTF-8 text (an ill-formed sequence counts as one).
[[nodiscard]] std::size_t utf16_length(std::string_view utf8);

struct KeyMapError {
    std::string what;
    std::size_t line = 1;
    std::size_t column = 1;
    [[nodiscard]] std::string text() const;
};

// Reads one JSON object whose members are all strings into a map sorted by name (the last of
// repeated names wins). The values land directly in wiping strings.
[[nodiscard]] std::expected<std::map<std::string, SecretString>, KeyMapError> parse_key_map(std::string_view bytes);

}  // namespace vellumary::secrets
