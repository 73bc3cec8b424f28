#include "src/display/toolkit/access.h"

#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

AccessRecord& AccessLog::report(const Response& response, AccessRole role, std::string_view label) {
    if (used_ == records_.size()) records_.emplace_back();
    AccessRecord& record = records_[used_++];
    record.id = response.id;
    record.role = role;
    // Assigned, not replaced: the strings keep their room from earlier frames.
    record.label.assign(label);
    record.value.clear();
    record.enabled = response.enabled;
    record.selected.reset();
    record.rect = response.rect;
    record.event.reset();
    if (response.double_clicked) {
        record.event = AccessEvent::DoubleClicked;
    } else if (response.clicked) {
        record.event = AccessEvent::Clicked;
    } else if (response.gained_focus) {
        record.event = AccessEvent::FocusGained;
    } else if (response.changed) {
        record.event = AccessEvent::ValueChanged;
    }
    return record;
}

const AccessRecord* AccessLog::find(Id id) const {
    for (const auto& r : records()) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

}  // namespace vellumary::toolkit
