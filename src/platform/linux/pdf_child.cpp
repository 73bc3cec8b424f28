#include "src/platform/pdf_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/files.h"
#include "core/base/threads.h"
#include "src/base/main.h"
#include "src/platform/child_process.h"

namespace vellumary::pdf_text {

namespace {

constexpr const char* own_program_path = "/proc/self/exe";

// The single message from the reader thread to the waiting caller.
class Handover {
public:
    void send(std::optional<std::string> output) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            message_ = std::move(output);
            done_ = true;
        }
        ready_.notify_all();
    }

    // Ends the sending side; a receiver that had no message sees the channel closed.
    void close() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
    }

    [[nodiscard]] Received receive_until(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, until, [this] { return done_; })) return SliceEnded{};
        if (!message_) return ChannelClosed{};
        return ReaderMessage{std::exchange(message_, std::nullopt).value()};
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<std::optional<std::string>> message_;
    bool done_ = false;
};

// The sending end: closes the hand-over however the reader thread ends.
class HandoverSender {
public:
    explicit HandoverSender(std::shared_ptr<Handover> handover) : handover_(std::move(handover)) {}
    ~HandoverSender() {
        if (handover_) handover_->close();
    }
    HandoverSender(HandoverSender&&) noexcept = default;
    HandoverSender& operator=(HandoverSender&&) = delete;
    HandoverSender(const HandoverSender&) = delete;
    HandoverSender& operator=(const HandoverSender&) = delete;

    void send(std::optional<std::string> output) { handover_->send(std::move(output)); }

private:
    std::shared_ptr<Handover> handover_;
};

// Our own child: killed unless it has ended, and always reaped, before it goes.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() { kill_and_wait(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] ChildState look() {
        if (reaped_) return Exited{code_};
        int status = 0;
        pid_t found = 0;
        do {
            found = ::waitpid(pid_, &status, WNOHANG);
        } while (found < 0 && errno == EINTR);
        if (found == 0) return StillRunning{};
        if (found != pid_) return StateUnknown{};
        reap(status);
        return Exited{code_};
    }

    std::optional<int> kill_and_wait() {
        if (reaped_) return code_;
        const auto status = platform::kill_and_reap(pid_);
        if (!status) {
            reaped_ = true;  // not ours to wait for any more
            return std::nullopt;
        }
        reap(*status);
        return code_;
    }

private:
    void reap(int status) {
        reaped_ = true;
        // A child ended by a signal has no exit code of its own; it counts as a failure.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_;
    bool reaped_ = false;
    int code_ = 0;
};

// The child with the pipes as its standard input and output, /dev/null as its standard error
// and no other descriptor of ours. The calling thread may block signals; the child starts with
// none blocked.
[[nodiscard]] std::optional<pid_t> spawn_child(const ChildCommand& command, int input, int output) {
    std::vector<std::string> argv{command.program.string()};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    const auto pid = platform::start_child(argv, platform::ChildOptions{
                                                     .input = platform::DescriptorStream{input},
                                                     .output = platform::DescriptorStream{output},
                                                     .error = platform::NullStream{},
                                                     .lookup = platform::ProgramLookup::AsGiven,
                                                     .close_other_descriptors = true,
                                                     .clear_signal_mask = true,
                                                 });
    if (!pid) return std::nullopt;
    return *pid;
}

// The body of "pdf-write": all of the PDF, then the end of the child's input. A child that
// stops reading ends the writing; SIGPIPE stays blocked on this thread so it cannot end the program.
void write_pdf(FileHandle input, std::string pdf) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t written = 0;
    while (written < pdf.size()) {
        const ssize_t n = ::write(input.fd(), pdf.data() + written, pdf.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    input.close();
    std::string().swap(pdf);
}

// The body of "pdf-read": the child's whole output, or nothing after a failed read or once the
// output passes the cap.
void read_pipe(FileHandle output, HandoverSender& sender, std::size_t cap) {
    std::string buffer;
    std::array<char, read_piece> piece{};
    while (true) {
        const ssize_t n = ::read(output.fd(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || buffer.size() + static_cast<std::size_t>(n) > cap) {
            output.close();
            sender.send(std::nullopt);
            return;
        }
        if (n == 0) break;
        buffer.append(piece.data(), static_cast<std::size_t>(n));
    }
    output.close();
    sender.send(std::move(buffer));
}

// What one thread body owns; shared so that the body fits a copyable function.
struct WriteJob {
    FileHandle input;
    std::string pdf;
};

struct ReadJob {
    FileHandle output;
    HandoverSender sender;
    std::size_t cap;
};

class ProcessSession final : public ChildSession {
public:
    ProcessSession(pid_t pid, std::shared_ptr<Handover> handover) : child_(pid), handover_(std::move(handover)) {}

    ~ProcessSession() override {
        child_.kill_and_wait();
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
    }

    ProcessSession(const ProcessSession&) = delete;
    ProcessSession& operator=(const ProcessSession&) = delete;

    // A reader that aborted closes the hand-over without a message.
    void start_writer(std::shared_ptr<WriteJob> job) {
        writer_ = threads::spawn("pdf-write", [job = std::move(job)] { write_pdf(std::move(job->input), std::move(job->pdf)); });
    }

    void start_reader(std::shared_ptr<ReadJob> job) {
        reader_ = threads::spawn("pdf-read", [job = std::move(job)] { read_pipe(std::move(job->output), job->sender, job->cap); });
    }

    Received receive_until(Clock::time_point until) override { return handover_->receive_until(until); }
    ChildState look() override { return child_.look(); }
    std::optional<int> kill_and_wait() override { return child_.kill_and_wait(); }

private:
    ChildProcess child_;
    std::shared_ptr<Handover> handover_;
    std::thread writer_;
    std::thread reader_;
};

class ProcessLauncher final : public ChildLauncher {
public:
    std::unique_ptr<ChildSession> start(const ChildCommand& command, std::string pdf, std::size_t report_cap) override {
        auto input = platform::make_pipe();
        auto output = platform::make_pipe();
        if (!input || !output) return nullptr;
        const auto pid = spawn_child(command, input->read.fd(), output->write.fd());
        input->read.close();
        output->write.close();
        if (!pid) return nullptr;

        auto handover = std::make_shared<Handover>();
        auto session = std::make_unique<ProcessSession>(*pid, handover);
        try {
            session->start_writer(std::make_shared<WriteJob>(WriteJob{std::move(input->write), std::move(pdf)}));
            session->start_reader(
                std::make_shared<ReadJob>(ReadJob{std::move(output->read), HandoverSender(handover), report_cap}));
        } catch (const std::system_error&) {
            return nullptr;  // the session kills and reaps the child and joins what did start
        }
        return session;
    }
};

}  // namespace

ChildLauncher& process_launcher() {
    static ProcessLauncher launcher;
    return launcher;
}

std::optional<ChildCommand> own_program_command() {
    if (::access(own_program_path, X_OK) != 0) return std::nullopt;
    return child_command(own_program_path);
}

ChildCommand child_command(std::filesystem::path program) {
    return ChildCommand{std::move(program), {std::string(main::extract_pdf_option)}};
}

ChildPdfReader::ChildPdfReader(DocumentReaders& readers, std::optional<ChildCommand> command, ExtractionLimits limits)
    : readers_(readers), command_(std::move(command)), limits_(limits) {}

ImportedText ChildPdfReader::read(std::string_view pdf) {
    ImportedText record;
    extract(record, pdf, readers_, command_, Extraction{process_launcher(), system_wait_clock(), limits_});
    return record;
}

}  // namespace vellumary::pdf_text
