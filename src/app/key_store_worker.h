// The requests the UI thread hands to the `vlm-keys` worker and the answers it leaves for the App.
// Key texts travel only in `SecretString`s, which wipe their bytes when dropped.
#pragma once

#include <cstddef>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "core/base/secret_string.h"

namespace vellumary::key_store {

// Provider rows are the catalogue's positions, 0 to 8.
struct LoadKey {
    std::size_t row = 0;
};
struct VerifyKey {
    std::size_t row = 0;
};
struct StoreKey {
    SecretString key;  // an empty key (after trimming) removes the stored one
    std::string key_host;
    std::size_t row = 0;
    bool from_assistant = false;
};
// Answered on its own channel once every earlier request has been served.
struct Flush {
    std::promise<void> reply;
};

// A `LoadKey`'s result: the stored key, or none when nothing usable was read and its absence is
// not confirmed.
struct Key {
    std::size_t row = 0;
    std::optional<SecretString> key;
};
// The store holds no key (or a blank one) although the App believes one is stored.
struct Missing {
    std::size_t row = 0;
};
struct Stored {
    std::size_t row = 0;
    std::string key_host;
    bool from_assistant = false;
    // Whether a key is stored now, or the failure's text.
    std::expected<bool, std::string> result;
};

}  // namespace vellumary::key_store

namespace vellumary {

using KeyStoreRequest = std::variant<key_store::LoadKey, key_store::VerifyKey, key_store::StoreKey, key_store::Flush>;
using KeyStoreAnswer = std::variant<key_store::Key, key_store::Missing, key_store::Stored>;

}  // namespace vellumary
