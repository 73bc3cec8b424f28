// The former version's API keys carried into the key store. Every buffer that held a blob, a
// plaintext or a key wipes itself when released, on every road out of the run.
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/legacy/legacy_secrets.h"
#include "core/secrets/key_ids.h"

namespace vellumary::legacy_secrets {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct DecryptedKey {
    std::string id;
    SecretString key;  // as decrypted
};

struct Walk {
    std::vector<DecryptedKey> entries;
    std::vector<std::string> undecryptable;
};

// An id as log text: the log escapes nothing, and an id comes from the file.
std::string shown(std::string_view id) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(id.data());
    const auto length = static_cast<int32_t>(id.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, at, length, c);
        if (unicode::is_control(static_cast<char32_t>(c))) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.append(id.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        }
    }
    return out;
}

std::string shown_list(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += shown(id);
    }
    return out;
}

KeyImportOutcome given_up(std::string_view reason) { return {KeyImportOutcome::GivenUp{std::string(reason)}}; }
KeyImportOutcome postponed(std::string_view reason) { return {KeyImportOutcome::Postponed{std::string(reason)}}; }

// The file's bytes, or the outcome that ends the run before any parsing.
std::expected<std::string, KeyImportOutcome> read_key_file(const std::optional<std::filesystem::path>& key_file,
                                                           files::FileSystemCalls& calls) {
    if (!key_file) return std::unexpected(KeyImportOutcome{KeyImportOutcome::NoFormerFile{}});
    // One descriptor for the check and the read: a file that grows in between, or a pipe put in
    // its place, cannot pass the limit or hold the run.
    auto content = calls.read_at_most(*key_file, max_key_file_bytes);
    if (!content) {
        if (content.error().kind == IoErrorKind::NotFound) return std::unexpected(KeyImportOutcome{KeyImportOutcome::NoFormerFile{}});
        return std::unexpected(postponed(unreadable_file_reason));
    }
    if (content->size() > max_key_file_bytes) return std::unexpected(given_up(too_large_reason));
    return std::move(*content);
}

// The key of one member's value, or none when it does not decrypt into text here.
std::optional<SecretString> decrypt(std::string_view value, const Unprotector& unprotector) {
    const std::string_view text = unicode::trim(value);
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::optional<SecretBytes> plaintext;
    {
        const auto blob = decode_base64(text);
        if (!blob) return std::nullopt;
        // The system's call takes at most 32-bit lengths.
        if (blob->size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        plaintext = unprotector.unprotect(*blob);
    }
    if (!plaintext) return std::nullopt;
    const std::string_view plain(plaintext->data(), plaintext->size());
    if (!unicode::is_valid_utf8(plain)) return std::nullopt;
    SecretString key(plain);
    plaintext.reset();
    if (unicode::trim(key.view()).empty()) return std::nullopt;
    return key;
}

Walk walk_members(const std::map<std::string, SecretString>& members, const Unprotector& unprotector) {
    Walk walk;
    for (const auto& [name, value] : members) {
        if (!name.starts_with(key_member_prefix)) continue;
        const std::string id(unicode::trim(std::string_view(name).substr(key_member_prefix.size())));
        if (id.empty()) continue;
        if (auto key = decrypt(value.view(), unprotector)) {
            walk.entries.push_back({id, std::move(*key)});
        } else {
            walk.undecryptable.push_back(id);
        }
    }
    return walk;
}

enum class StoreStep : uint8_t { Stored, AlreadyPresent, RefusedId };

struct Stop {
    KeyStoreError error;
    bool while_reading = false;
};

// One decrypted key, handled under the store lock so that a key the user stores meanwhile is
// never replaced: the user's store takes the same lock while it adds the id to the skip set.
std::expected<StoreStep, Stop> store_one(KeyStore& keys, SettingsStore& store, const DecryptedKey& entry) {
    // No start could ever store a key under an id the store refuses: it is passed over, and the
    // walk goes on with the next key instead of stopping on it at every start.
    if (const auto refused = secrets::refused_id(entry.id)) {
        log::warn(log_target, "API key of 1.15 for {} not stored: {}", shown(entry.id), refused->text());
        return StoreStep::RefusedId;
    }
    const auto held = keys.lock_stores();
    if (store.snapshot().legacy_secrets_skip.contains(entry.id)) return StoreStep::AlreadyPresent;
    const auto present = keys.get(entry.id);
    if (!present) {
        log::warn(log_target, "API key store not readable for {}: {}", shown(entry.id), present.error().text());
        return std::unexpected(Stop{present.error(), true});
    }
    if (*present) return StoreStep::AlreadyPresent;
    // The key store keeps a key exactly as given.
    const auto stored = keys.set(entry.id, unicode::trim(entry.key.view()));
    if (!stored) {
        log::warn(log_target, "API key of 1.15 for {} not stored: {}", shown(entry.id), stored.error().text());
        return std::unexpected(Stop{stored.error(), false});
    }
    return StoreStep::Stored;
}

KeyImportOutcome count_locked_start(SettingsStore& store) {
    const uint32_t attempts = store.snapshot().legacy_secrets_attempts;
    const uint32_t count = attempts == std::numeric_limits<uint32_t>::max() ? attempts : attempts + 1;
    if (count >= locked_starts_limit) return given_up(stayed_locked_reason);
    auto counted = store.update([count](Settings& settings) { settings.legacy_secrets_attempts = count; });
    if (!counted) {
        log::warn(log_target, "the attempt to import 1.15's API keys could not be counted ({})", counted.error().text);
    }
    return postponed(locked_reason);
}

KeyImportOutcome store_all(KeyStore& keys, SettingsStore& store, Walk walk) {
    KeyImportOutcome::Imported imported;
    for (const DecryptedKey& entry : walk.entries) {
        auto step = store_one(keys, store, entry);
        if (!step) {
            // The remaining keys are wiped as `walk` goes.
            if (step.error().error.kind == KeyStoreError::Kind::KeyringLocked) return count_locked_start(store);
            return postponed(step.error().while_reading ? store_unreadable_reason : key_refused_reason);
        }
        if (*step == StoreStep::RefusedId) continue;
        (*step == StoreStep::Stored ? imported.stored : imported.already_present).push_back(entry.id);
    }
    imported.undecryptable = std::move(walk.undecryptable);
    return {std::move(imported)};
}

KeyImportOutcome run(KeyStore& keys, SettingsStore& store, const std::optional<std::filesystem::path>& key_file,
                     const Unprotector& unprotector, files::FileSystemCalls& calls) {
    auto content = read_key_file(key_file, calls);
    if (!content) return std::move(content.error());
    std::string_view bytes = *content;
    if (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());
    const auto members = secrets::parse_key_map(bytes);
    if (!members) return given_up(not_former_format_reason);
    Walk walk = walk_members(*members, unprotector);
    if (walk.entries.empty() && !walk.undecryptable.empty()) return given_up(nothing_decrypts_reason);
    return store_all(keys, store, std::move(walk));
}

std::set<std::string> confirmed_ids(KeyStore& keys, SettingsStore& store, const KeyImportOutcome::Imported& imported) {
    const auto skip = store.snapshot().legacy_secrets_skip;
    std::set<std::string> confirmed(imported.stored.begin(), imported.stored.end());
    for (const auto& id : imported.already_present) {
        if (!skip.contains(id)) {
            confirmed.insert(id);
            continue;
        }
        // The user chose this provider's key in this version; it counts only while it is there.
        const auto answer = keys.get(id);
        if (answer && *answer) confirmed.insert(id);
    }
    return confirmed;
}

void report_and_record(KeyStore& keys, SettingsStore& store, const KeyImportOutcome& outcome) {
    if (std::holds_alternative<KeyImportOutcome::NoFormerFile>(outcome.value)) {
        const Settings snapshot = store.snapshot();
        if (snapshot.legacy_claims_checked) return;
        const bool claims = std::ranges::any_of(snapshot.providers, [](const auto& entry) { return entry.second.has_api_key; });
        if (claims) record_outcome(keys, store, {}, true);
    } else if (const auto* imported = std::get_if<KeyImportOutcome::Imported>(&outcome.value)) {
        if (!imported->undecryptable.empty()) {
            log::warn(log_target, "API keys of 1.15 not imported for {}: they do not decrypt here",
                      shown_list(imported->undecryptable));
        }
        log::info(log_target, "API keys of 1.15 imported: {} stored, {} already present", imported->stored.size(),
                  imported->already_present.size());
        record_outcome(keys, store, confirmed_ids(keys, store, *imported), false);
    } else if (const auto* given_up = std::get_if<KeyImportOutcome::GivenUp>(&outcome.value)) {
        log::warn(log_target, "API keys of 1.15 not imported ({}): they are to be entered again", given_up->reason);
        record_outcome(keys, store, {}, false);
    } else if (const auto* postponed = std::get_if<KeyImportOutcome::Postponed>(&outcome.value)) {
        log::warn(log_target, "API keys of 1.15 not imported yet ({}): tried again at the next start", postponed->reason);
        record_outcome(keys, store, {}, true);
    }
}

}  // namespace

KeyImportOutcome import(KeyStore& keys, SettingsStore& store, const std::optional<std::filesystem::path>& key_file,
                        const Unprotector& unprotector, files::FileSystemCalls& calls) {
    if (store.snapshot().legacy_secrets_imported) return {KeyImportOutcome::AlreadyImported{}};
    KeyImportOutcome outcome = run(keys, store, key_file, unprotector, calls);
    report_and_record(keys, store, outcome);
    return outcome;
}

}  // namespace vellumary::legacy_secrets
