/*
 * Collects one record per reported widget in a frame and carries revision-counted values over to
 * the next. The order is clear, then report for each widget, then set_value or update_value for a
 * widget already reported. Slots below used_ and kept_used_ are live; those above just hold memory
 * for reuse.
 */
#include "src/display/toolkit/access.h"

#include <utility>

#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

void AccessLog::clear() {
    // What the frame before set aside and nobody took lets go of its room.
    for (std::size_t k = 0; k < kept_used_; ++k) {
        // A taken slot has revision 0 and keeps its buffer; swapping with a new string truly frees
        // the others.
        if (kept_[k].revision != 0) std::string().swap(kept_[k].value);
    }
    kept_used_ = 0;
    for (std::size_t r = 0; r < used_; ++r) {
        AccessRecord& record = records_[r];
        if (record.value_revision == 0) continue;
        if (kept_used_ == kept_.size()) kept_.emplace_back();
        Kept& kept = kept_[kept_used_++];
        kept.id = record.id;
        kept.revision = record.value_revision;
        // Swapped, not copied, so a long value moves at no cost for its length.
        kept.value.swap(record.value);
        record.value.clear();
        record.value_revision = 0;
    }
    used_ = 0;
}

AccessRecord* AccessLog::own(Id id) {
    // Searched from the newest, where the widget just reported usually is.
    for (std::size_t r = used_; r > 0; --r) {
        if (records_[r - 1].id == id) return &records_[r - 1];
    }
    return nullptr;
}

std::uint64_t AccessLog::take_kept(AccessRecord& record) {
    for (std::size_t k = 0; k < kept_used_; ++k) {
        Kept& kept = kept_[k];
        if (kept.revision == 0 || !(kept.id == record.id)) continue;
        record.value.swap(kept.value);
        return std::exchange(kept.revision, 0);
    }
    record.value.clear();
    return 0;
}

void AccessLog::set_value(Id id, std::string_view text, std::uint64_t revision) {
    update_value(id, revision, [&](std::string& value, std::uint64_t previous) {
        if (previous != revision || value.size() != text.size()) value.assign(text);
    });
}

// The reference holds until the next report, which may move the records.
AccessRecord& AccessLog::report(const Response& response, AccessRole role, std::string_view label) {
    if (used_ == records_.size()) records_.emplace_back();
    AccessRecord& record = records_[used_++];
    record.id = response.id;
    record.role = role;
    // Assigned, not replaced: the strings keep their room from earlier frames.
    record.label.assign(label);
    record.value.clear();
    record.value_revision = 0;
    record.enabled = response.enabled;
    record.selected.reset();
    record.rect = response.rect;
    record.event.reset();
    // A record has room for one event, so the order here is the rank: a double click hides the
    // click.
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
