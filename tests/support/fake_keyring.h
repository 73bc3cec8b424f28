#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/secrets/secrets.h"

namespace vellumary::test {

// A keyring in memory. Stored values are raw bytes, so a test can plant one that is not text;
// `failure` makes every call fail with that error, `failures` every call for one id; `before_set`
// runs at the start of each `set`, outside the keyring's lock (a test may hold a store there);
// `calls` counts the calls that reached it.
class FakeKeyring final : public KeyringBackend {
public:
    [[nodiscard]] KeyAnswer get(std::string_view id) override;
    [[nodiscard]] KeyResult set(std::string_view id, std::string_view key) override;
    [[nodiscard]] KeyResult remove(std::string_view id) override;

    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<KeyStoreError> failure;
    std::map<std::string, KeyStoreError, std::less<>> failures;
    std::function<void(std::string_view id)> before_set;
    int calls = 0;

private:
    [[nodiscard]] std::optional<KeyStoreError> failure_for(std::string_view id) const;
};

}  // namespace vellumary::test
