// The answers that workers leave for the UI thread: appended one at a time by any thread, taken
// whole by the frame, so that the UI thread holds the lock only for a swap.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace vellumary::app {

template <typename Answer>
class AnswerList {
public:
    void push(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    // Every answer so far, oldest first, leaving the list empty.
    [[nodiscard]] std::vector<Answer> take() {
        std::vector<Answer> taken;
        std::lock_guard lock(mutex_);
        taken.swap(answers_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
};

}  // namespace vellumary::app
