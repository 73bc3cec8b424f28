// The undo and redo records of a text edit: what each step took out of the text, kept byte for
// byte however large, and what it put in, capped by the bytes held with the oldest dropped first.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>

#include "core/base/secret_string.h"

namespace vellumary::toolkit {

// One edit of the text and how to take it back: `inserted` characters now stand at `at` where the
// UTF-8 text `removed` stood before. The removed text is wiped when dropped, as it may be a
// password's.
struct EditStep {
    std::size_t at = 0;
    std::size_t inserted = 0;
    SecretString removed;
};

class EditHistory {
public:
    // Far more than any edit a user makes by hand; a paste of tens of megabytes still undoes.
    static constexpr std::size_t default_byte_cap = std::size_t{64} << 20;

    explicit EditHistory(std::size_t byte_cap = default_byte_cap) : cap_(byte_cap) {}

    // A new edit, one step to undo: what could be redone is forgotten.
    void record(EditStep step);
    // The step to take back next, taken off its stack; the caller pushes its inverse.
    [[nodiscard]] std::optional<EditStep> take_undo() { return take(undo_); }
    [[nodiscard]] std::optional<EditStep> take_redo() { return take(redo_); }
    void push_undo(EditStep inverse) { push(undo_, std::move(inverse)); }
    void push_redo(EditStep inverse) { push(redo_, std::move(inverse)); }

    void clear();

    [[nodiscard]] std::size_t undo_steps() const { return undo_.size(); }
    [[nodiscard]] std::size_t redo_steps() const { return redo_.size(); }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

private:
    [[nodiscard]] static std::size_t cost(const EditStep& step) { return sizeof(EditStep) + step.removed.size(); }
    [[nodiscard]] std::optional<EditStep> take(std::deque<EditStep>& from);
    void push(std::deque<EditStep>& onto, EditStep step);
    // Drops the oldest records (undo first, then the farthest redo) while over the cap, never the
    // record just pushed onto `newest_in`.
    void trim(const std::deque<EditStep>& newest_in);

    std::deque<EditStep> undo_;
    std::deque<EditStep> redo_;
    std::size_t bytes_ = 0;
    std::size_t cap_;
};

}  // namespace vellumary::toolkit
