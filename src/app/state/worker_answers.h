// The answers that the dialog and clipboard workers leave for the frame, and the poll of a
// one-answer channel that never waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumary {

// The single answer of the save dialog's worker.
struct SaveAnswer {
    struct Saved {
        friend bool operator==(const Saved&, const Saved&) = default;
    };
    // No file was chosen, or the dialog could not be shown.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Failed {
        std::string reason;  // the system's text
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Value = std::variant<Saved, Cancelled, Failed>;
    Value value;

    friend bool operator==(const SaveAnswer&, const SaveAnswer&) = default;
};

// What the clipboard held when a paste asked for its copied files: the pasted text and the files.
struct FileListAnswer {
    std::string text;
    std::vector<std::filesystem::path> files;
};

}  // namespace vellumary

namespace vellumary::app {

// The answer once it has arrived; `if_gone` when the worker ended without answering (or it was
// taken before); none while the worker still works.
template <typename Answer>
[[nodiscard]] std::optional<Answer> poll_answer(std::future<Answer>& answer, Answer if_gone) {
    if (!answer.valid()) return if_gone;
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The promise was dropped unanswered: its thread ended early.
        return if_gone;
    }
}

// The same for a channel kept in a slot, which is emptied once it answered.
template <typename Answer>
[[nodiscard]] std::optional<Answer> poll_answer(std::optional<std::future<Answer>>& slot, Answer if_gone) {
    if (!slot) return std::nullopt;
    std::optional<Answer> answer = poll_answer(*slot, std::move(if_gone));
    if (answer) slot.reset();
    return answer;
}

}  // namespace vellumary::app
