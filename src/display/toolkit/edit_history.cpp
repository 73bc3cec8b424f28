/*
 * Two stacks of edit steps, newest at the back, share one byte count that grows on a push and
 * shrinks when a step is taken or dropped.
 */
#include "src/display/toolkit/edit_history.h"

namespace vellumary::toolkit {

void EditHistory::record(EditStep step) {
    // Their costs come off before the clear, or later trims would drop undo steps too early.
    for (const EditStep& undone : redo_) bytes_ -= cost(undone);
    redo_.clear();
    push(undo_, std::move(step));
}

std::optional<EditStep> EditHistory::take(std::deque<EditStep>& from) {
    if (from.empty()) return std::nullopt;
    EditStep step = std::move(from.back());
    from.pop_back();
    bytes_ -= cost(step);
    return step;
}

void EditHistory::push(std::deque<EditStep>& onto, EditStep step) {
    // Counted before the move below empties the step.
    bytes_ += cost(step);
    onto.push_back(std::move(step));
    trim(onto);
}

void EditHistory::trim(const std::deque<EditStep>& newest_in) {
    auto drop_oldest = [&](std::deque<EditStep>& records) {
        bytes_ -= cost(records.front());
        records.pop_front();
    };
    // With a cap of 100, pushing 50 onto undo steps of 60 and 30 drops the 60 and stops at 80.
    while (bytes_ > cap_) {
        // The record just pushed is the back of its stack: a stack holding only it is left alone.
        if (undo_.size() > (&newest_in == &undo_ ? 1u : 0u)) {
            drop_oldest(undo_);
        } else if (redo_.size() > (&newest_in == &redo_ ? 1u : 0u)) {
            drop_oldest(redo_);
        } else {
            break;
        }
    }
}

void EditHistory::clear() {
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
}

}  // namespace vellumary::toolkit
