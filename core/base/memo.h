// A value kept with the key it was built from, so that a caller asking every frame builds it
// again only when the key changed.
#pragma once

#include <optional>
#include <utility>

namespace vellumary {

template <typename Key, typename Value>
class Memo {
public:
    // The kept value when `key` equals the one it was built from, else `build()` kept under `key`.
    // A build that throws leaves the former pair as it was.
    template <typename Build>
    [[nodiscard]] const Value& get(const Key& key, Build&& build) {
        if (key_ != key) {
            value_ = std::forward<Build>(build)();
            key_ = key;
        }
        return value_;
    }

private:
    std::optional<Key> key_;
    Value value_{};
};

}  // namespace vellumary
