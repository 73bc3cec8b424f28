// The former major version's protected key file "secure.dat": its keys carried into the key
// store once, never over a key the user already has, and the outcome kept in the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/files.h"
#include "core/base/secret_string.h"
#include "core/secrets/secrets.h"
#include "core/settings/settings_store.h"

namespace vellumary {

// Bytes that held or hold a key: wiped over their whole capacity when released.
using SecretBytes = std::vector<char, ZeroingAllocator<char>>;

// The result of one run of the former-key import.
struct KeyImportOutcome {
    struct AlreadyImported {
        friend bool operator==(const AlreadyImported&, const AlreadyImported&) = default;
    };
    struct NoFormerFile {
        friend bool operator==(const NoFormerFile&, const NoFormerFile&) = default;
    };
    // The provider ids, each list in the order the ids were met.
    struct Imported {
        std::vector<std::string> stored;
        std::vector<std::string> already_present;
        std::vector<std::string> undecryptable;
        friend bool operator==(const Imported&, const Imported&) = default;
    };
    // The former keys will never be imported; the user enters them again.
    struct GivenUp {
        std::string reason;
        friend bool operator==(const GivenUp&, const GivenUp&) = default;
    };
    // Tried again at the next start.
    struct Postponed {
        std::string reason;
        friend bool operator==(const Postponed&, const Postponed&) = default;
    };

    std::variant<AlreadyImported, NoFormerFile, Imported, GivenUp, Postponed> value;

    friend bool operator==(const KeyImportOutcome&, const KeyImportOutcome&) = default;
};

}  // namespace vellumary

namespace vellumary::legacy_secrets {

inline constexpr std::string_view log_target = "vellumary_core::legacy_secrets";
inline constexpr std::string_view key_member_prefix = "ApiKey:";
// The largest key file the former version could write.
inline constexpr uint64_t max_key_file_bytes = 65'536;
// Locked starts after which the import gives up.
inline constexpr uint32_t locked_starts_limit = 3;

inline constexpr std::string_view too_large_reason = "the file is larger than 1.15 ever wrote";
inline constexpr std::string_view not_former_format_reason = "the file is not of 1.15's format";
inline constexpr std::string_view nothing_decrypts_reason = "no key decrypts on this machine";
inline constexpr std::string_view stayed_locked_reason = "the keyring stayed locked";
inline constexpr std::string_view unreadable_file_reason = "the file cannot be read";
inline constexpr std::string_view locked_reason = "the keyring is locked";
inline constexpr std::string_view store_unreadable_reason = "the key store cannot be read";
inline constexpr std::string_view key_refused_reason = "the key store refused a key";

// Opens the former version's protected blobs: the user's own data protection, which only the
// system the blob was made on can undo.
class Unprotector {
public:
    virtual ~Unprotector() = default;
    // The plaintext (zero bytes is a plaintext), or none when the blob does not open here.
    [[nodiscard]] virtual std::optional<SecretBytes> unprotect(std::span<const char> blob) const = 0;
};

// Standard base64 with '=' padding; strict, except that the bits a padded last group leaves over
// are not checked (QR== gives the byte of QQ==). The length must be a positive multiple of 4.
[[nodiscard]] std::optional<SecretBytes> decode_base64(std::string_view text);

// One run of the import over the key file at `key_file` (none: the file does not exist). Logs
// under `log_target` and records the outcome in the settings (`record_outcome`). Blocks: runs on
// `legacy-secrets` only. Takes `KeyStore::lock_stores` for each key, before the settings lock.
[[nodiscard]] KeyImportOutcome import(KeyStore& keys, SettingsStore& store,
                                      const std::optional<std::filesystem::path>& key_file,
                                      const Unprotector& unprotector,
                                      files::FileSystemCalls& calls = files::real_calls());

// Writes a run's outcome into the settings: `legacy_secrets_imported` unless `retry_later`, the
// `confirmed` providers' key flags, each other claimed key checked against the key store, and
// `legacy_claims_checked` when every check answered. Failures are logged, not returned.
void record_outcome(KeyStore& keys, SettingsStore& store, const std::set<std::string>& confirmed, bool retry_later);

}  // namespace vellumary::legacy_secrets
