// Readers of the former version's settings file and key file.
#include <map>
#include <mutex>
#include <string>

#include "core/base/unicode.h"
#include "core/legacy/legacy.h"
#include "core/legacy/legacy_secrets.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

constexpr std::string_view envelope_prefix = "VLM-TEST-ENVELOPE:";

// The tests' envelope: "VLM-TEST-ENVELOPE:" followed by the plaintext.
class Envelope final : public legacy_secrets::Unprotector {
public:
    // A blob without the prefix counts as one that cannot be decrypted. "VLM-TEST-ENVELOPE:abc"
    // gives "abc", and the bare prefix gives an empty secret rather than a failure.
    [[nodiscard]] std::optional<SecretBytes> unprotect(std::span<const char> blob) const override {
        const std::string_view text(blob.data(), blob.size());
        if (!text.starts_with(envelope_prefix)) return std::nullopt;
        return SecretBytes(text.begin() + static_cast<std::ptrdiff_t>(envelope_prefix.size()), text.end());
    }
};

// A keyring that never fails: a missing id is answered with nullopt, set replaces an earlier key,
// and removing an unknown id succeeds. The entries are public so that the body can compare them
// with the reported outcome.
class MemoryKeyring final : public KeyringBackend {
public:
    [[nodiscard]] KeyAnswer get(std::string_view id) override {
        const auto found = entries.find(std::string(id));
        if (found == entries.end()) return std::nullopt;
        return SecretString(found->second);
    }
    [[nodiscard]] KeyResult set(std::string_view id, std::string_view key) override {
        entries.insert_or_assign(std::string(id), std::string(key));
        return {};
    }
    [[nodiscard]] KeyResult remove(std::string_view id) override {
        entries.erase(std::string(id));
        return {};
    }
    std::map<std::string, std::string> entries;
};

// The input stands for the key file, whatever path is asked for.
struct InputFile final : files::FileSystemCalls {
    // Only a view is kept, so the input must outlive this object.
    explicit InputFile(std::string_view text) : text(text) {}
    // Gives up to one byte more than asked, which lets a caller tell a file over the limit from
    // one exactly at it. With a limit of 4, a ten-byte input yields five bytes and a four-byte
    // input yields four.
    std::expected<std::string, IoError> read_at_most(const std::filesystem::path&, uint64_t max_bytes) override {
        return std::string(text.substr(0, static_cast<size_t>(max_bytes) + 1));
    }
    std::string_view text;
};

bool is_trimmed_id(const std::string& id) { return !id.empty() && unicode::trim(id) == id; }

}  // namespace

void legacy_settings(Bytes bytes) {
    const auto settings = legacy::import_settings(text_of(bytes));
    if (!settings) {
        static_cast<void>(settings.error().text());
        return;
    }
    require(settings->bidirectional_secondary_language.has_value(), "an imported second language is null");
    // The round trip is judged by Settings::eq on the values, not by comparing the written text.
    const std::string written = Settings::serialize(*settings);
    const auto again = Settings::deserialize(written);
    require(again.has_value(), "imported settings do not read back");
    require(Settings::eq(*again, *settings), "imported settings read back different");
}

void legacy_key_file(Bytes bytes) {
    // Shared with the key store, so that the stored entries can still be inspected after the
    // import.
    auto backend = std::make_shared<MemoryKeyring>();
    KeyStore keys{backend};
    // Each run starts with a new store that has no file and with an empty keyring. No state passes
    // from one input to the next, which is why AlreadyImported is ruled out below.
    auto store = SettingsStore::without_file();
    InputFile file{text_of(bytes)};
    const Envelope envelope;
    const auto outcome = legacy_secrets::import(keys, *store, std::filesystem::path("secure.dat"), envelope, file);
    // Taken after the import, because the checks below need the flags and providers that it
    // recorded.
    const Settings settings = store->snapshot();
    require(!std::holds_alternative<KeyImportOutcome::AlreadyImported>(outcome.value), "a fresh store was imported");
    require(!std::holds_alternative<KeyImportOutcome::NoFormerFile>(outcome.value), "a file that is there was missed");
    if (const auto* imported = std::get_if<KeyImportOutcome::Imported>(&outcome.value)) {
        require(settings.legacy_secrets_imported, "an import was not recorded as done");
        // Each key in the keyring must be accounted for. Three entries with two stored and none
        // already present would abort; more ids reported than entries is accepted.
        require(imported->already_present.size() + imported->stored.size() >= backend->entries.size(),
                "more keys in the keyring than were handled");
        for (const auto& id : imported->stored) {
            require(is_trimmed_id(id), "a stored id is empty or untrimmed");
            const auto found = backend->entries.find(id);
            require(found != backend->entries.end(), "a stored key is not in the keyring");
            require(!found->second.empty() && unicode::trim(found->second) == found->second, "a key stored untrimmed");
            // contains is tested first, so at cannot throw for a provider that was not recorded.
            require(settings.providers.contains(id) && settings.providers.at(id).has_api_key,
                    "a stored key is not recorded");
        }
        for (const auto& id : imported->undecryptable) require(is_trimmed_id(id), "an undecryptable id is untrimmed");
    } else {
        // Nothing here fails but a key the store refuses as too long; a refused id is passed over.
        if (const auto* postponed = std::get_if<KeyImportOutcome::Postponed>(&outcome.value)) {
            require(postponed->reason == legacy_secrets::key_refused_reason, "postponed for a failure that cannot be");
        }
        const bool given_up = std::holds_alternative<KeyImportOutcome::GivenUp>(outcome.value);
        // The equality works both ways: giving up must set the flag so that the import is not
        // tried again, and a postponed run must leave it unset.
        require(settings.legacy_secrets_imported == given_up, "done recorded for a run that will be retried");
    }
}

}  // namespace vellumary::fuzz
