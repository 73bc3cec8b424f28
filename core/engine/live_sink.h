// How a streamed answer reports into the live record: the first byte, each visible piece (with
// a JobProgress after the lock is released) and the usage so far; or, for a document page, nowhere.
#pragma once

#include "core/engine/live_job.h"
#include "core/engine/event_queue.h"
#include "core/translate/answer_filter.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vellumary {

// The three operations a streamed answer reports through; a document page's sink does nothing.
class PartSink : public AnswerSink {
public:
    virtual void set_usage(const std::optional<engine::TokenUsage>& usage) = 0;
};

class NoLiveSink final : public PartSink {
public:
    void mark_first_byte() override {}
    void push_text(std::string_view) override {}
    void set_usage(const std::optional<engine::TokenUsage>&) override {}
};

class LiveSink final : public PartSink {
public:
    LiveSink(const JobScope& scope, std::shared_ptr<EventQueue> events) : scope_(scope), events_(std::move(events)) {}

    void mark_first_byte() override;
    void push_text(std::string_view text) override;
    // An absent usage leaves the record's as it is; the token is not consulted.
    void set_usage(const std::optional<engine::TokenUsage>& usage) override;

    [[nodiscard]] const JobScope& scope() const { return scope_; }
    // JobProgress of the scope's job, whether or not the record is still its own.
    void post_progress();

private:
    const JobScope& scope_;
    std::shared_ptr<EventQueue> events_;
};

}  // namespace vellumary
