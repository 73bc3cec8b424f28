// A clipboard for tests of the paste road: what the reader hands out is set by the test, every
// read is counted, a read can be held until the test lets it go, and a read can fail the way no
// real reader does (an exception that ends the reading thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "src/platform/clipboard.h"

namespace vellumary::test {

class PasteClipboard {
public:
    void set(ClipboardContent content) {
        std::lock_guard lock(mutex_);
        content_ = std::move(content);
    }
    void set_files(std::vector<std::filesystem::path> files) {
        std::lock_guard lock(mutex_);
        files_ = std::move(files);
    }
    // While held, reads wait; a release lets them all go.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void fail_reads(bool fail) {
        std::lock_guard lock(mutex_);
        failing_ = fail;
    }
    [[nodiscard]] int content_reads() const {
        std::lock_guard lock(mutex_);
        return content_reads_;
    }
    [[nodiscard]] int file_reads() const {
        std::lock_guard lock(mutex_);
        return file_reads_;
    }

    ClipboardContent read_content() {
        std::unique_lock lock(mutex_);
        ++content_reads_;
        changed_.wait(lock, [this] { return !held_; });
        if (failing_) throw std::runtime_error("clipboard library fault");
        return content_;
    }
    std::vector<std::filesystem::path> read_files() {
        std::unique_lock lock(mutex_);
        ++file_reads_;
        changed_.wait(lock, [this] { return !held_; });
        if (failing_) throw std::runtime_error("clipboard library fault");
        return files_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ClipboardContent content_{ClipboardContent::Nothing{}};
    std::vector<std::filesystem::path> files_;
    bool held_ = false;
    bool failing_ = false;
    int content_reads_ = 0;
    int file_reads_ = 0;
};

class PasteClipboardReader final : public ClipboardReader {
public:
    explicit PasteClipboardReader(std::shared_ptr<PasteClipboard> clipboard) : clipboard_(std::move(clipboard)) {}
    std::vector<std::filesystem::path> read_files() override { return clipboard_->read_files(); }
    ClipboardContent read_content() override { return clipboard_->read_content(); }

private:
    std::shared_ptr<PasteClipboard> clipboard_;
};

}  // namespace vellumary::test
