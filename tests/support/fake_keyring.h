#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/secrets/secrets.h"

namespace vellumary::test {

// A keyring in memory. Stored values are raw bytes, so a test can plant one that is not text;
// `failure` makes every call fail with that error; `calls` counts the calls that reached it.
class FakeKeyring final : public KeyringBackend {
public:
    [[nodiscard]] KeyAnswer get(std::string_view id) override;
    [[nodiscard]] KeyResult set(std::string_view id, std::string_view key) override;
    [[nodiscard]] KeyResult remove(std::string_view id) override;

    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<KeyStoreError> failure;
    int calls = 0;
};

}  // namespace vellumary::test
