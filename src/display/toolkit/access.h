// Accessibility records: what every widget reports of itself in a frame (role, label, value,
// states, rectangle and the event it announces), kept as data because no assistive bridge
// exists on this desktop; tests read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/id.h"

namespace vellumary::toolkit {

struct Response;

enum class AccessRole : std::uint8_t { Button, Link, CheckBox, TextInput, PasswordInput, MultilineTextInput, ComboBox, ListItem, Label, SpinButton, Document };
enum class AccessEvent : std::uint8_t { Clicked, DoubleClicked, FocusGained, ValueChanged };

struct AccessRecord {
    Id id;
    AccessRole role = AccessRole::Button;
    std::string label;
    std::string value;
    bool enabled = true;
    std::optional<bool> selected;  // check boxes and list rows
    Rect rect;
    std::optional<AccessEvent> event;
};

class AccessLog {
public:
    // Empties the log; the records and their strings stay allocated for the next frame, so that
    // a steady frame reports without allocating.
    void clear() { used_ = 0; }
    // Records a widget, taking the announced event from its interaction result.
    AccessRecord& report(const Response& response, AccessRole role, std::string_view label);
    [[nodiscard]] std::span<const AccessRecord> records() const { return {records_.data(), used_}; }
    [[nodiscard]] const AccessRecord* find(Id id) const;

private:
    std::vector<AccessRecord> records_;
    std::size_t used_ = 0;
};

}  // namespace vellumary::toolkit
