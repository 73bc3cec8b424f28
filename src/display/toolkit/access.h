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
    // The revision of a value its owner counts the changes of; 0 when the value was set as it is.
    std::uint64_t value_revision = 0;
};

class AccessLog {
public:
    // Empties the log; the records and their strings stay allocated for the next frame, so that
    // a steady frame reports without allocating. Values given with a revision are set aside for
    // their widgets' next reports.
    void clear();
    // Records a widget, taking the announced event from its interaction result.
    AccessRecord& report(const Response& response, AccessRole role, std::string_view label);
    // Sets the value of this frame's record of a widget to a text whose changes its owner counts:
    // the text is copied only when its revision or size differs from the value given in the frame
    // before, so that a long document does not cost its length every frame.
    void set_value(Id id, std::string_view text, std::uint64_t revision);
    // The same for a value its owner writes: `make(value, previous)` is given the value of the
    // frame before with its revision (empty and 0 when there is none) to bring up to date.
    template <typename Make>
    void update_value(Id id, std::uint64_t revision, Make&& make) {
        if (AccessRecord* record = own(id)) {
            make(record->value, take_kept(*record));
            record->value_revision = revision;
        }
    }
    [[nodiscard]] std::span<const AccessRecord> records() const { return {records_.data(), used_}; }
    [[nodiscard]] const AccessRecord* find(Id id) const;

private:
    [[nodiscard]] AccessRecord* own(Id id);
    // Gives the record the value set aside for its widget in the frame before; its revision, 0 when none.
    std::uint64_t take_kept(AccessRecord& record);

    struct Kept {
        Id id;
        std::uint64_t revision = 0;
        std::string value;
    };
    std::vector<AccessRecord> records_;
    std::size_t used_ = 0;
    std::vector<Kept> kept_;
    std::size_t kept_used_ = 0;
};

}  // namespace vellumary::toolkit
