// The record of a former-key import run: done or not, which providers have a key, and whether
// every claim to a key was checked.
#include <map>

#include "core/base/log.h"
#include "core/legacy/legacy_secrets.h"
#include "core/secrets/key_ids.h"

namespace vellumary::legacy_secrets {

namespace {

struct Checks {
    std::map<std::string, bool> updates;  // provider id -> has a key
    bool all_checked = true;
};

std::vector<std::string> claimed_ids(const Settings& snapshot, const std::set<std::string>& confirmed) {
    std::vector<std::string> claimed;
    for (const auto& [id, config] : snapshot.providers) {
        if (config.has_api_key && !confirmed.contains(id)) claimed.push_back(id);
    }
    return claimed;
}

Checks check_claims(KeyStore& keys, const std::vector<std::string>& claimed, const std::set<std::string>& confirmed) {
    Checks checks;
    for (const auto& id : confirmed) checks.updates[id] = true;
    for (const auto& id : claimed) {
        // No key can be stored under an id the store refuses, so its claim is withdrawn.
        if (secrets::refused_id(id)) {
            checks.updates[id] = false;
            continue;
        }
        // A key found is wiped here, as the answer goes.
        const auto answer = keys.get(id);
        if (!answer) {
            checks.all_checked = false;
            continue;
        }
        checks.updates[id] = answer->has_value();
    }
    return checks;
}

void apply(Settings& settings, const Checks& checks, bool retry_later) {
    if (!retry_later) settings.legacy_secrets_imported = true;
    if (checks.all_checked) settings.legacy_claims_checked = true;
    for (const auto& [id, has_key] : checks.updates) {
        if (has_key) {
            settings.providers[id].has_api_key = true;
            continue;
        }
        if (const auto entry = settings.providers.find(id); entry != settings.providers.end()) {
            entry->second.has_api_key = false;
        }
    }
}

}  // namespace

void record_outcome(KeyStore& keys, SettingsStore& store, const std::set<std::string>& confirmed, bool retry_later) {
    const auto claimed = claimed_ids(store.snapshot(), confirmed);
    const Checks checks = check_claims(keys, claimed, confirmed);
    auto recorded = store.update([&](Settings& settings) { apply(settings, checks, retry_later); });
    if (!recorded) {
        log::warn(log_target, "the import of 1.15's API keys could not be recorded ({}): tried again at the next start",
                  recorded.error().text);
    }
}

}  // namespace vellumary::legacy_secrets
