// Per-widget memory: values of any type kept between frames under a widget id.
#pragma once
#include <any>
#include <unordered_map>

#include "src/display/toolkit/id.h"

namespace vellumary::toolkit {

class Memory {
public:
    // The value stored under id, when one of type T is there.
    template <class T>
    [[nodiscard]] T* get(Id id) {
        auto it = values_.find(id);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    T& insert(Id id, T value) {
        auto& slot = values_[id];
        slot = std::move(value);
        return *std::any_cast<T>(&slot);
    }
    template <class T>
    T& get_or_insert(Id id, T initial) {
        if (T* found = get<T>(id)) return *found;
        return insert(id, std::move(initial));
    }
    void remove(Id id) { values_.erase(id); }
    void clear() { values_.clear(); }
    [[nodiscard]] std::size_t size() const { return values_.size(); }

private:
    std::unordered_map<Id, std::any, IdHash> values_;
};

}  // namespace vellumary::toolkit
