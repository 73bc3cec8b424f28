/*
 * Logs a fatal signal's time, thread and stack, then hands the signal to whatever handled it
 * before. Installing prepares what the handler cannot work out for itself, such as the time zone
 * offset, and leaves it in globals that the handler only reads. The handler formats into fixed
 * buffers on its stack and sends them out with plain write calls. The log descriptor is set
 * separately; while it is -1 the report is skipped, but the signal still moves on.
 */
#include "core/base/fatal_signals.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vellumary::fatal_signals {

namespace {

constexpr std::array<int, 4> fatal_signal_numbers{SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int max_frames = 64;
// Room for the handler itself when the fault was a stack overflow of the main thread.
constexpr std::size_t alternate_stack_bytes = 64 * 1024;

std::atomic<int> log_fd{-1};
std::atomic<bool> installed{false};
// The local time's offset from UTC, taken at installation: localtime is not async-signal-safe.
long utc_offset_seconds = 0;
char process_name[17] = {};
// Entry i holds the former action for entry i of fatal_signal_numbers; both loops rely on the
// shared index.
std::array<struct sigaction, fatal_signal_numbers.size()> previous_actions{};
alignas(16) char alternate_stack[alternate_stack_bytes];

// A fixed buffer that a signal handler can fill without allocating.
struct LineBuffer {
    // Text beyond the buffer is cut off, and there is no terminating zero: `size` alone says how
    // much to write.
    char bytes[512] = {};
    std::size_t size = 0;

    void text(const char* part) {
        for (; *part != '\0' && size < sizeof bytes; ++part) bytes[size++] = *part;
    }
    void number(uint64_t value, int width) {
        // Twenty digits hold the largest 64-bit value. They are produced last digit first, so they
        // are copied out backwards after the zero padding.
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = count; pad < width && size < sizeof bytes; ++pad) bytes[size++] = '0';
        while (count > 0 && size < sizeof bytes) bytes[size++] = digits[--count];
    }
};

void write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const auto written = ::write(fd, bytes, size);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0, so that a leap day falls at the end of its year, in eras of
    // 400 years or 146097 days. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306
    // of that year, shifted month 10. That gives day 1, month 1, and year 369 + 1600 + 1 = 1970,
    // the 1 being added because January and February belong to the next calendar year.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

void append_stamp(LineBuffer& line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = now.tv_sec + utc_offset_seconds;
    // Rounds down before the epoch too: local second -1 gives day -1 and second 86399, where plain
    // division would give day 0 and a negative time.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int64_t second_of_day = local - days * 86400;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    line.number(static_cast<uint64_t>(year), 4);
    line.text("-");
    line.number(month, 2);
    line.text("-");
    line.number(day, 2);
    line.text(" ");
    line.number(static_cast<uint64_t>(second_of_day / 3600), 2);
    line.text(":");
    line.number(static_cast<uint64_t>(second_of_day / 60 % 60), 2);
    line.text(":");
    line.number(static_cast<uint64_t>(second_of_day % 60), 2);
    line.text(".");
    line.number(static_cast<uint64_t>(now.tv_nsec / 1'000'000), 3);
}

const char* signal_name(int number) {
    switch (number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return "signal";
    }
}

void append_thread_name(LineBuffer& line) {
    if (::gettid() == ::getpid()) {
        line.text("main");
        return;
    }
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    // A new thread inherits its creator's name, so one that still bears the process's name was
    // never given its own.
    line.text(name[0] == '\0' || std::strcmp(name, process_name) == 0 ? "<unnamed>" : name);
}

void write_report(int fd, int number) {
    LineBuffer line;
    append_stamp(line);
    line.text(" PANIC thread '");
    append_thread_name(line);
    line.text("' at <unknown>: fatal signal ");
    line.text(signal_name(number));
    line.text("\n");
    write_all(fd, line.bytes, line.size);
    void* frames[max_frames];
    const int count = ::backtrace(frames, max_frames);
    for (int i = 0; i < count; ++i) {
        LineBuffer entry;
        // One space less from frame 10 on keeps the numbers aligned on the right. The prefix must
        // be written out before the symbol call, which writes to the descriptor directly and
        // bypasses the buffer.
        entry.text(i < 10 ? "   " : "  ");
        entry.number(static_cast<uint64_t>(i), 1);
        entry.text(": ");
        write_all(fd, entry.bytes, entry.size);
        ::backtrace_symbols_fd(&frames[i], 1, fd);
    }
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
    const int fd = log_fd.load();
    if (fd >= 0) write_report(fd, number);
    for (std::size_t i = 0; i < fatal_signal_numbers.size(); ++i) {
        // Restored before the handler returns, or the recurring fault would come back here without
        // end. The signal is blocked while its handler runs, so the raise below takes effect only
        // after the return.
        if (fatal_signal_numbers[i] == number) ::sigaction(number, &previous_actions[i], nullptr);
    }
    // A fault of the kernel recurs when the handler returns, now meeting the former handler; a
    // signal sent by a process is sent again.
    if (info == nullptr || info->si_code <= 0) ::raise(number);
}

}  // namespace

void set_log_fd(int fd) { log_fd.store(fd); }

void install() {
    // A second pass would save this handler as the former action, and a fault would then never get
    // past it.
    if (installed.exchange(true)) return;
    const time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local) != nullptr) utc_offset_seconds = local.tm_gmtoff;
    ::prctl(PR_GET_NAME, process_name, 0, 0, 0);
    // The first backtrace may load the unwinder, which allocates: do it here, not in the handler.
    void* frame = nullptr;
    (void)::backtrace(&frame, 1);

    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    stack_t existing{};
    // An alternate stack that is already set up is kept. The setting belongs to the calling thread
    // alone, so other threads without one run the handler on their ordinary stack.
    if (::sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) != 0) {
        ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatal_signal_numbers.size(); ++i) {
        ::sigaction(fatal_signal_numbers[i], &action, &previous_actions[i]);
    }
}

}  // namespace vellumary::fatal_signals
