#include "src/display/toolkit/access.h"

#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

AccessRecord& AccessLog::report(const Response& response, AccessRole role, std::string_view label) {
    AccessRecord record;
    record.id = response.id;
    record.role = role;
    record.label = std::string(label);
    record.enabled = response.enabled;
    record.rect = response.rect;
    if (response.double_clicked) {
        record.event = AccessEvent::DoubleClicked;
    } else if (response.clicked) {
        record.event = AccessEvent::Clicked;
    } else if (response.gained_focus) {
        record.event = AccessEvent::FocusGained;
    } else if (response.changed) {
        record.event = AccessEvent::ValueChanged;
    }
    records_.push_back(std::move(record));
    return records_.back();
}

const AccessRecord* AccessLog::find(Id id) const {
    for (const auto& r : records_) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

}  // namespace vellumary::toolkit
