// One copy per user: the lock on "instance.lock", the hand-over of a second start's request
// through "instance.action" and the wake channel, the listener of the running copy and "--quit".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/event_queue.h"
#include "core/base/files.h"
#include "core/hotkeys/hotkeys.h"

namespace vellumary {

// What a second start asks of the running copy.
struct InstanceMessage {
    enum class Kind : uint8_t { Show, Action, Quit };
    Kind kind = Kind::Show;
    HotkeyAction action = HotkeyAction::Translate;  // for Action

    [[nodiscard]] static InstanceMessage show() { return {}; }
    [[nodiscard]] static InstanceMessage run(HotkeyAction action) { return {Kind::Action, action}; }
    [[nodiscard]] static InstanceMessage quit() { return {Kind::Quit, HotkeyAction::Translate}; }
    // The word written into "instance.action"; none for Show.
    [[nodiscard]] std::optional<std::string_view> word() const;
};

enum class LockProbe : uint8_t { Free, HeldByAnother, Failed };
enum class QuitOutcome : uint8_t { NoRunningCopy, Quit, StillRunning };

// Why "--quit" ended as it did.
struct QuitResult {
    QuitOutcome outcome = QuitOutcome::NoRunningCopy;
    // With StillRunning: why the running copy could not be asked at all, when it could not.
    std::string not_asked;
};

// Why a hand-over failed: the word could not be written into the data folder (full or read-only,
// which no retry mends), or the running copy could not be woken.
struct SendError {
    enum class Step : uint8_t { Write, Wake };
    Step step = Step::Wake;
    std::string text;
};

// The running copy's lock: the data folder it guards and the open, locked "instance.lock".
struct InstanceLock {
    std::filesystem::path data_folder;
    FileHandle file;
};

// The running copy's listener thread `vlm-instance`.
class InstanceListener {
public:
    // Takes the word of one hand-over out of the data folder; the real one renames
    // "instance.action" to a private name first, so a word written meanwhile is kept.
    using TakeWord = std::function<std::optional<std::string>(const std::filesystem::path& data_folder)>;

    struct Shared;

    InstanceListener(std::shared_ptr<Shared> shared, std::thread thread, std::future<void> done);
    InstanceListener(InstanceListener&&) noexcept;
    InstanceListener& operator=(InstanceListener&&) noexcept;
    ~InstanceListener();

    // Sets the stop flag, wakes the thread and waits up to `wait` for it; a thread that does not
    // end in time is logged and left to end by itself. A second call does nothing.
    void stop(std::chrono::milliseconds wait = stop_wait);

    static constexpr std::chrono::milliseconds stop_wait{500};

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::future<void> done_;
};

// Shared by the start-up and the application; each slot has its own lock, never nested.
struct InstanceState {
    std::mutex listener_mutex;
    std::optional<InstanceListener> listener;
    std::mutex lock_mutex;
    std::optional<InstanceLock> lock;
};

// The timing of "--quit"; tests shorten it.
struct QuitTimes {
    std::chrono::milliseconds total{10'000};
    std::chrono::milliseconds send_pause{300};
    std::chrono::milliseconds poll{50};
    int resends = 10;
};

// A process that may be another copy of this program file.
struct ProcessCandidate {
    int pid = 0;
    std::optional<std::filesystem::path> program;
    std::optional<uid_t> user;  // its real user id
    std::string name;           // the system's short name of its program
};

}  // namespace vellumary

namespace vellumary::instance {

inline constexpr std::string_view event_prefix = "Local\\Orbenfeld.Vellumary.Show.";
inline constexpr int hand_over_tries = 10;
inline constexpr std::chrono::milliseconds hand_over_pause{300};
// A longer "instance.action" is not a request word.
inline constexpr size_t max_word_bytes = 64;

// 64-bit FNV-1a over the bytes.
[[nodiscard]] uint64_t fnv1a(std::string_view bytes);
// The prefix and the hash of the data folder's path as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string event_name(const std::filesystem::path& data_folder);
// The wake channel of a data folder: a socket named after the event of the folder itself (its
// canonical path), so that every spelling of one folder reaches the same channel.
[[nodiscard]] std::expected<std::filesystem::path, std::string> channel_path(const std::filesystem::path& data_folder,
                                                                             bool create);

// The event a word of "instance.action" asks for (trimmed, compared exactly); none for Show.
[[nodiscard]] AppEvent event_for_word(std::optional<std::string_view> word);

// Writes the word (Action, Quit) and wakes the running copy; on a failed wake the word file is
// removed again.
[[nodiscard]] std::expected<void, SendError> send(const std::filesystem::path& data_folder, InstanceMessage message);

[[nodiscard]] LockProbe probe_lock(const std::filesystem::path& data_folder);

// Locked, held by another copy (nullopt lock, held = true), or failed with the reason.
struct LockOutcome {
    std::optional<InstanceLock> lock;
    bool held_by_another = false;
    std::string error;
};
[[nodiscard]] LockOutcome take_lock(const std::filesystem::path& data_folder);

// The real word taker: renames "instance.action" aside, reads at most max_word_bytes + 1 bytes,
// deletes the private copy. None when there was no file; "" for unreadable or oversized content.
[[nodiscard]] std::optional<std::string> take_action_word(const std::filesystem::path& data_folder);

// Deletes a stale "instance.action", binds the wake channel and starts `vlm-instance`; the
// reason when second copies cannot wake this one.
[[nodiscard]] std::expected<InstanceListener, std::string> start_listener(
    const std::filesystem::path& data_folder, std::shared_ptr<EventQueue> events,
    InstanceListener::TakeWord take_word = take_action_word);

// Starts the listener for the held lock and keeps it in the state; logs why when it cannot.
void start_listener(InstanceState& state, std::shared_ptr<EventQueue> events);

// The ids of the candidates of this user that run this program file (the own id skipped).
[[nodiscard]] std::vector<int> same_image_processes(const std::vector<ProcessCandidate>& candidates, int own_pid,
                                                    const std::filesystem::path& own_program, uid_t own_user);

// "--quit": asks the running copy to quit and waits for it and for every other process of the
// same program file. `program` stands for the own program file (tests).
[[nodiscard]] QuitResult quit_running_copy(const std::filesystem::path& data_folder, QuitTimes times = {},
                                            std::optional<std::filesystem::path> program = std::nullopt);

}  // namespace vellumary::instance

namespace vellumary::app {

// Marks the program as stopping (wakes no longer redraw), stops a listener that still runs and
// closes "instance.lock"; safe to call twice.
void stop_instance_listener(InstanceState& state);

}  // namespace vellumary::app
