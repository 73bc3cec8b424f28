/*
 * Lets later copies of the program reach the running one through a lock file, a word file and a
 * wake socket. A sender writes its request word into the data folder and then signals the socket;
 * the listener thread wakes, takes the word, turns it into an AppEvent and posts it to the event
 * queue. The listener belongs to the copy that holds the lock, so the lock is taken first and
 * given up last. Quitting sends a word in the same way, then waits for the lock and after that for
 * the processes to go.
 */
#include "src/services/instance/instance.h"
#include "src/services/window_wake.h"

#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/threads.h"
#include "core/base/unicode.h"
#include "src/platform/single_instance.h"

namespace vellumary {

namespace fs = std::filesystem;

std::optional<std::string_view> InstanceMessage::word() const {
    switch (kind) {
        case Kind::Show: return std::nullopt;
        case Kind::Action: return hotkeys::action_word(action);
        case Kind::Quit: return "quit";
    }
    return std::nullopt;
}

// Owned jointly by the listener object and its thread, so the descriptors that poll watches stay
// open until the thread has returned too.
struct InstanceListener::Shared {
    std::atomic<bool> stop{false};
    FileHandle socket;
    FileHandle wake;  // set by stop() so that the waiting thread looks at the flag
};

InstanceListener::InstanceListener(std::shared_ptr<Shared> shared, std::thread thread, std::future<void> done)
    : shared_(std::move(shared)), thread_(std::move(thread)), done_(std::move(done)) {}

InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
    if (this != &other) {
        // The old thread has to be joined or detached first: assigning to a std::thread that is
        // still joinable ends the program.
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
        done_ = std::move(other.done_);
    }
    return *this;
}

InstanceListener::~InstanceListener() { stop(); }

void InstanceListener::stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return;
    // The flag goes up before the event, so that the thread, once woken by it, finds the flag set
    // and returns.
    shared_->stop.exchange(true);
    platform::set_event(shared_->wake.fd());
    // std::thread has no join with a time limit. The future becomes ready as the thread's function
    // ends, so the join after it is short.
    if (done_.wait_for(wait) == std::future_status::ready) {
        thread_.join();
    } else {
        log::warn("Vellumary::instance", "instance thread still running after {}ms, left behind", wait.count());
        // The thread holds its own share of the state and ends by itself.
        thread_.detach();
    }
    shared_.reset();
}

}  // namespace vellumary

namespace vellumary::instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "Vellumary::instance";

fs::path action_path(const fs::path& data_folder) { return data_folder / paths::instance_action_file; }

// Blocks until the channel or the stop event is readable; false when the wait itself failed.
bool wait_for_wake(const InstanceListener::Shared& shared) {
    std::array<pollfd, 2> watched{{{shared.socket.fd(), POLLIN, 0}, {shared.wake.fd(), POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) >= 0) return true;
        // A signal can cut the wait short without any event, so poll is called again; another
        // error makes listen return and ends the thread.
        if (errno != EINTR) return false;
    }
}

void listen(std::shared_ptr<InstanceListener::Shared> shared, fs::path data_folder, std::shared_ptr<EventQueue> events,
            InstanceListener::TakeWord take_word) {
    for (;;) {
        if (!wait_for_wake(*shared)) return;
        if (shared->stop.load()) return;
        // Several hand-overs before this wake-up count as one: the last word written wins.
        if (!platform::drain_wake_socket(shared->socket.fd())) continue;
        const std::optional<std::string> word = take_word(data_folder);
        AppEvent event = event_for_word(word);
        if (word && event.get_if<AppEvent::ShowWindow>() != nullptr) {
            log::warn(target, "instance.action held no request word ({} bytes), showing the window", word->size());
        }
        events->post(std::move(event));
    }
}

void sleep_for(std::chrono::milliseconds duration) {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

using SteadyClock = std::chrono::steady_clock;

// The cast drops fractions, so 1.9 ms left gives 1 ms; a deadline 5 ms in the past gives 0 and not
// a negative wait.
std::chrono::milliseconds left_until(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Sends Quit: once, then (after a warning) again at once and with pauses; the last failure when
// none succeeded. A word that cannot be written is not tried again.
std::expected<void, SendError> send_quit(const fs::path& data_folder, const QuitTimes& times) {
    auto sent = send(data_folder, InstanceMessage::quit());
    if (sent) return {};
    log::warn(target, "the running copy could not be asked to quit ({})", sent.error().text);
    // These come on top of the send above: with resends = 3 there are up to four sends, the second
    // at once, the third and fourth each after a pause.
    for (int resend = 0; resend < times.resends && sent.error().step != SendError::Step::Write; ++resend) {
        if (resend > 0) sleep_for(times.send_pause);
        sent = send(data_folder, InstanceMessage::quit());
        if (sent) return {};
    }
    return sent;
}

bool wait_for_lock(const fs::path& data_folder, const QuitTimes& times) {
    const auto limit = SteadyClock::now() + times.total;
    for (;;) {
        // Probing comes before the clock, so even a total of zero gets one look. A probe that
        // fails also ends the wait as if the lock were free.
        if (probe_lock(data_folder) != LockProbe::HeldByAnother) return true;
        if (SteadyClock::now() >= limit) return false;
        sleep_for(std::min(times.poll, left_until(limit)));
    }
}

// Lists the processes anew in each round, so a copy that could not be opened is found again if it
// still runs. Quit needs a list without copies; when listing keeps failing, the deadline ends the
// wait as StillRunning.
QuitOutcome wait_for_copies(const fs::path& program, SteadyClock::time_point deadline, const QuitTimes& times) {
    for (;;) {
        auto processes = platform::list_processes();
        if (!processes) {
            log::warn("Vellumary::instance::windows", "the processes running cannot be listed ({})",
                      processes.error());
        } else {
            std::vector<ProcessCandidate> candidates;
            for (auto& process : *processes) {
                candidates.push_back({process.pid, process.program, process.user, std::move(process.name)});
            }
            const auto copies = same_image_processes(candidates, ::getpid(), program, ::getuid());
            if (copies.empty()) return QuitOutcome::Quit;
            for (int pid : copies) {
                if (SteadyClock::now() >= deadline) return QuitOutcome::StillRunning;
                if (auto handle = platform::open_process(pid)) platform::wait_for_exit(*handle, left_until(deadline));
            }
        }
        if (SteadyClock::now() >= deadline) return QuitOutcome::StillRunning;
        sleep_for(std::min(times.poll, left_until(deadline)));
    }
}

// The system keeps the first 15 bytes of a program's file name as its short name.
std::string short_name(const fs::path& program) { return program.filename().string().substr(0, 15); }

}  // namespace

// The 64-bit FNV-1a hash, wrapping modulo 2^64. Sender and listener compute it in separate
// processes and must get the same value, which std::hash does not promise. Empty input gives the
// start value.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // Where char is signed, the byte 0xC3 would widen to 0xFFFFFFFFFFFFFFC3 and flip the upper
        // bits too; the cast keeps it at 0xC3.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string event_name(const fs::path& data_folder) {
    return fmt::format("{}{:016x}", event_prefix, fnv1a(data_folder.native()));
}

std::expected<fs::path, std::string> channel_path(const fs::path& data_folder, bool create) {
    auto folder = platform::wake_folder(data_folder, create);
    if (!folder) return std::unexpected(folder.error());
    // "a/./b", "a/x/../b" and a link to the folder all name one folder, which one copy holds.
    std::error_code error;
    // Fails when the folder does not exist; the path is then hashed as given. In the cut below, a
    // prefix without a backslash makes find return npos, and npos + 1 wraps to 0, so the whole
    // name stays.
    const fs::path canonical = fs::canonical(data_folder, error);
    // The name without the Windows namespace prefix.
    return *folder / event_name(error ? data_folder : canonical).substr(event_prefix.find('\\') + 1);
}

AppEvent event_for_word(std::optional<std::string_view> word) {
    if (!word) return AppEvent::ShowWindow{};
    const std::string_view trimmed = unicode::trim(*word);
    if (trimmed == "quit") return AppEvent::Quit{};
    if (auto action = hotkeys::action_from_word(trimmed)) return AppEvent::RunAction{*action};
    return AppEvent::ShowWindow{};
}

// The word has to be in place before the wake, or the listener would find no file and show the
// window instead. After a failed wake the word is removed, so that a later wake does not run an
// old request. The step in SendError tells callers whether another try makes sense.
std::expected<void, SendError> send(const fs::path& data_folder, InstanceMessage message) {
    if (auto word = message.word()) {
        static files::SequenceCounter counter;
        // Written aside and renamed, so the listener never reads half a word.
        auto written = files::replace_file(action_path(data_folder), *word, counter);
        if (!written) return std::unexpected(SendError{SendError::Step::Write, written.error().text});
    }
    auto channel = channel_path(data_folder, false);
    auto woken = channel ? platform::signal_wake_socket(*channel)
                         : std::expected<void, std::string>(std::unexpected(channel.error()));
    if (!woken) {
        std::error_code ignored;
        fs::remove(action_path(data_folder), ignored);
        return std::unexpected(SendError{SendError::Step::Wake, woken.error()});
    }
    return {};
}

// A lock gained here belongs to a local and goes with it, so Free describes this moment only;
// take_lock is the call that keeps the lock.
LockProbe probe_lock(const fs::path& data_folder) {
    const auto attempt = platform::lock_file(data_folder / paths::instance_lock_file, false);
    switch (attempt.state) {
        case platform::LockState::Locked: return LockProbe::Free;
        case platform::LockState::HeldByAnother: return LockProbe::HeldByAnother;
        case platform::LockState::Failed: return LockProbe::Failed;
    }
    return LockProbe::Failed;
}

LockOutcome take_lock(const fs::path& data_folder) {
    LockOutcome outcome;
    std::error_code error;
    fs::create_directories(data_folder, error);
    if (error) {
        outcome.error = error.message();
        return outcome;
    }
    // The moved file handle is what keeps the lock, so InstanceLock carries it together with the
    // folder that start_listener later reads.
    auto attempt = platform::lock_file(data_folder / paths::instance_lock_file, true);
    if (attempt.state == platform::LockState::Locked) {
        outcome.lock = InstanceLock{data_folder, std::move(attempt.file)};
    } else {
        outcome.held_by_another = attempt.state == platform::LockState::HeldByAnother;
        outcome.error = std::move(attempt.error);
    }
    return outcome;
}

// None means that no file could be claimed; an empty string means that one was, but it was
// unreadable, empty, too long or not valid UTF-8. Renaming claims the file in one step, so a word
// sent afterwards lands in a new file and is not deleted with this one.
std::optional<std::string> take_action_word(const fs::path& data_folder) {
    const fs::path taken = data_folder / fmt::format("{}.{}.taken", paths::instance_action_file, ::getpid());
    if (::rename(action_path(data_folder).c_str(), taken.c_str()) != 0) return std::nullopt;
    std::string word;
    const int fd = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        FileHandle file(fd);
        // The extra byte tells a word that is too long from one that just fits: a read of
        // max_word_bytes + 1 leaves the word empty.
        std::array<char, max_word_bytes + 1> buffer{};
        const ssize_t length = ::read(fd, buffer.data(), buffer.size());
        if (length > 0 && static_cast<size_t>(length) <= max_word_bytes) word.assign(buffer.data(), length);
    }
    ::unlink(taken.c_str());
    if (!unicode::is_valid_utf8(word)) word.clear();
    return word;
}

std::expected<InstanceListener, std::string> start_listener(const fs::path& data_folder,
                                                            std::shared_ptr<EventQueue> events,
                                                            InstanceListener::TakeWord take_word) {
    std::error_code ignored;
    // Clears a word left from before. This comes ahead of binding: once the socket exists, a
    // sender can write and wake with success, and its word must not be deleted.
    fs::remove(action_path(data_folder), ignored);
    auto shared = std::make_shared<InstanceListener::Shared>();
    auto path = channel_path(data_folder, true);
    if (!path) return std::unexpected(path.error());
    auto socket = platform::bind_wake_socket(*path);
    if (!socket) return std::unexpected(socket.error());
    auto wake = platform::make_event();
    if (!wake) return std::unexpected(wake.error());
    shared->socket = std::move(*socket);
    shared->wake = std::move(*wake);

    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    try {
        std::thread thread = threads::spawn(
            "vlm-instance",
            [shared, data_folder, events = std::move(events), take_word = std::move(take_word), finished] {
                // Signals from a destructor, so the future becomes ready whichever way listen is
                // left; without it stop() would wait its full time and detach.
                struct Done {
                    std::shared_ptr<std::promise<void>> signal;
                    ~Done() { signal->set_value(); }
                } done_on_exit{finished};
                listen(shared, data_folder, events, take_word);
            });
        return InstanceListener(std::move(shared), std::move(thread), std::move(done));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

void start_listener(InstanceState& state, std::shared_ptr<EventQueue> events) {
    std::optional<fs::path> folder;
    {
        // Held just to copy the folder, so the mutex is free again while the files, the socket and
        // the thread are set up.
        std::lock_guard guard(state.lock_mutex);
        if (state.lock) folder = state.lock->data_folder;
    }
    if (!folder) return;
    auto listener = start_listener(*folder, std::move(events));
    if (!listener) {
        log::warn("Vellumary::app", "second copies cannot wake this one ({})", listener.error());
        return;
    }
    std::lock_guard guard(state.listener_mutex);
    state.listener = std::move(*listener);
}

// Compares whole program paths where they are known, otherwise short names. For a program file
// called vellumary-settings, a process without a readable path counts when its name is
// vellumary-setti, the first 15 bytes.
std::vector<int> same_image_processes(const std::vector<ProcessCandidate>& candidates, int own_pid,
                                      const fs::path& own_program, uid_t own_user) {
    std::vector<int> copies;
    for (const auto& candidate : candidates) {
        if (candidate.pid == own_pid || candidate.pid <= 0) continue;
        // Another user's copy has a copy of its own to quit: never waited for, even where its
        // program can be read (as the administrator can). An unknown user is not this one.
        if (candidate.user != own_user) continue;
        if (candidate.program) {
            if (*candidate.program == own_program) copies.push_back(candidate.pid);
        } else if (!candidate.name.empty() && candidate.name == short_name(own_program)) {
            // A copy keeps its program's path from the other processes of its user.
            copies.push_back(candidate.pid);
        }
    }
    return copies;
}

QuitResult quit_running_copy(const fs::path& data_folder, QuitTimes times, std::optional<fs::path> program) {
    if (probe_lock(data_folder) != LockProbe::HeldByAnother) return {QuitOutcome::NoRunningCopy, {}};
    const auto start = SteadyClock::now();
    // A failed send matters only while the lock is still held: the copy may have ended by itself
    // in the meantime, and then the waits below go on as usual.
    if (auto sent = send_quit(data_folder, times); !sent && probe_lock(data_folder) == LockProbe::HeldByAnother) {
        const bool written = sent.error().step != SendError::Step::Write;
        return {QuitOutcome::StillRunning, written ? std::string() : std::move(sent.error().text)};
    }
    if (!wait_for_lock(data_folder, times)) return {QuitOutcome::StillRunning, {}};
    if (!program) program = platform::own_program();
    if (!program) {
        log::warn(target, "the program's own path is unknown, other copies of it are not waited for ({})",
                  std::strerror(ENOENT));
        return {QuitOutcome::Quit, {}};
    }
    // Counted from before the first send, while wait_for_lock counts from its own start, so this
    // may have passed already: with a total of 10 s, 1 s of sending and 9.5 s for the lock make
    // 10.5 s. wait_for_copies still lists once then and gives Quit if no copy is left.
    const auto deadline = start + times.total;
    return {wait_for_copies(*program, std::max(deadline, SteadyClock::now()), times), {}};
}

}  // namespace vellumary::instance

namespace vellumary::app {

// The listener is stopped before the lock is let go, so that the next copy does not set up its
// channel while this one is still taking words. Both are swapped out under their mutexes, so the
// wait for the thread holds neither; the lock itself goes as the function returns.
void stop_instance_listener(InstanceState& state) {
    window::STOPPING.store(true);
    std::optional<InstanceListener> listener;
    {
        std::lock_guard guard(state.listener_mutex);
        listener.swap(state.listener);
    }
    if (listener) listener->stop();
    std::optional<InstanceLock> lock;
    {
        std::lock_guard guard(state.lock_mutex);
        lock.swap(state.lock);
    }
}

}  // namespace vellumary::app
