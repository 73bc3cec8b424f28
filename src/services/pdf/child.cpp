#include "src/services/pdf/child.h"

#include "core/documents/pdf/child_rules.h"
#include "core/documents/pdf/report.h"
#include "core/base/threads.h"
#include "core/base/unicode.h"
#include "src/base/counting_allocator.h"
#include "src/services/pdf/mupdf.h"
#include "src/services/pdf/page_images.h"
#include "src/services/pdf/page_texts.h"
#include "src/services/pdf/render.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <variant>

namespace vellumary::pdf_text {

namespace {

// Room for the program and its libraries beside the allocation cap, for the address-space limit.
constexpr rlim_t address_space_margin = rlim_t{1} << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

class StdoutSink final : public ReportSink {
public:
    [[nodiscard]] bool put(std::string_view bytes) override {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    }
};

// The library's text as valid UTF-8, so that the report stays readable whatever the page holds.
[[nodiscard]] std::string valid_text(std::string text) {
    if (unicode::is_valid_utf8(text)) return text;
    return unicode::to_utf8(unicode::to_utf16(text));
}

[[nodiscard]] PdfReport render_scans(std::string_view pdf, const mupdf::Context& context, PageTally tally,
                                     uint64_t page_count, Deadline deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return std::move(tally).without_scans();
    const auto raster = mupdf::Document::open(context, pdf);
    if (!raster || raster->page_count() != std::optional<int>(static_cast<int>(page_count))) {
        return std::move(tally).without_scans();
    }
    std::vector<ScannedPage> scans;
    for (const uint64_t index : tally.scan_candidates()) {
        auto scan = pdf_raster::render_page(*raster, static_cast<int>(index), deadline);
        // An image for every candidate or none at all.
        if (!scan) return std::move(tally).without_scans();
        scans.push_back(std::move(*scan));
    }
    return std::move(tally).with_scans(std::move(scans));
}

// The page loop's end: the report it already gives, or the tally that goes on to the scans.
using PageLoopEnd = std::variant<PdfReport, PageTally>;

using NextText = std::function<TakenText(int index)>;

// Pages in document order, each text taken from `next_text` and each page's images looked up in
// `document`; none when `next_text` cannot give a page.
[[nodiscard]] std::optional<PageLoopEnd> read_pages(const mupdf::Document& document, int count,
                                                    const NextText& next_text) {
    PageTally tally(static_cast<uint64_t>(count));
    for (int index = 0; index < count; ++index) {
        auto text = next_text(index);
        if (!text) return std::nullopt;
        if (!*text) return pdf_report::Unreadable{};
        const std::string page_text = valid_text(std::move(**text));
        if (!tally.add_text(static_cast<uint64_t>(index), page_text)) {
            return pdf_report::TooBig{static_cast<uint64_t>(count)};
        }
        if (!has_little_text(unicode::trim(page_text))) continue;
        pdf_obj* page = document.page_object(index);
        if (page == nullptr || !shows_image(document.context(), page)) continue;
        if (images_fit(document.context(), page)) {
            tally.add_scan_candidate(static_cast<uint64_t>(index));
        } else {
            tally.mark_oversized();
        }
    }
    return tally;
}

[[nodiscard]] PageLoopEnd read_pages_alone(const mupdf::Document& document, int count) {
    return *read_pages(document, count, [&](int index) -> TakenText { return document.page_text(index); });
}

// The texts extracted by this process and copies of it. None when they cannot stand for one
// reading of the document: a copy is missing, or a repair of a document's cross-references while
// it was read may have changed the pages after it.
[[nodiscard]] std::optional<PageLoopEnd> read_pages_with_copies(std::string_view pdf, const mupdf::Document& document,
                                                                int count) {
    const int readers = page_reader_count(count);
    if (readers < 2) return read_pages_alone(document, count);
    const bool repaired_at_open = document.repaired();
    PageTexts texts(document, pdf, count, readers);
    const auto repaired = [&] { return texts.repaired() || document.repaired() != repaired_at_open; };
    // A repair seen at any page ends the reading there: the one alone starts at once.
    auto end = read_pages(document, count, [&](int index) -> TakenText {
        auto text = texts.take(index);
        if (repaired()) return std::unexpected(PagesUnavailable{});
        return text;
    });
    if (!end || repaired()) return std::nullopt;
    return end;
}

enum class Reading { WithCopies, Alone };

// None only from a reading with copies that cannot stand for one alone.
[[nodiscard]] std::optional<PdfReport> extract(std::string_view pdf, Deadline deadline, Reading reading) {
    const mupdf::Context context;
    const auto document = mupdf::Document::open(context, pdf);
    if (!document) return pdf_report::Unreadable{};
    if (document->encrypted()) return pdf_report::Protected{};
    if (!document->has_page_tree()) return pdf_report::Unreadable{};
    const auto count = document->page_count();
    if (!count) return pdf_report::Unreadable{};
    auto end = reading == Reading::WithCopies ? read_pages_with_copies(pdf, *document, *count)
                                              : read_pages_alone(*document, *count);
    if (!end) return std::nullopt;
    if (auto* report = std::get_if<PdfReport>(&*end)) return std::move(*report);
    auto& tally = std::get<PageTally>(*end);
    if (!tally.may_render()) return std::move(tally).without_rendering();
    return render_scans(pdf, context, std::move(tally), static_cast<uint64_t>(*count), deadline);
}

void limit_resources() {
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    CountingAllocator::set_cap(CountingAllocator::child_cap);
    // The sanitizers reserve far more address space than they use; their builds rely on the cap.
    if (!address_sanitizer) {
        const rlim_t bytes = CountingAllocator::child_cap + address_space_margin;
        const rlimit address_space{bytes, bytes};
        (void)setrlimit(RLIMIT_AS, &address_space);
    }
    // A parent gone while the report is written makes the write fail, not the process die.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

void start_guard() {
    try {
        threads::spawn("pdf-guard", [] { guard(); }).detach();
    } catch (...) {
        // Without its guard the child still ends by the parent's deadline.
    }
}

}  // namespace

std::expected<std::string, InputRefused> read_input(int descriptor, uint64_t limit) {
    std::string bytes;
    constexpr std::size_t piece = 1 << 16;
    while (bytes.size() <= limit) {
        const std::size_t before = bytes.size();
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(piece, limit + 1 - before));
        bytes.resize(before + want);
        const ssize_t got = ::read(descriptor, bytes.data() + before, want);
        if (got < 0 && errno == EINTR) {
            bytes.resize(before);
            continue;
        }
        if (got < 0) return std::unexpected(InputRefused::ReadFailed);
        bytes.resize(before + static_cast<std::size_t>(got));
        if (got == 0) return bytes;
    }
    return std::unexpected(InputRefused::TooLarge);
}

PdfReport extract_report(std::string_view pdf, Deadline deadline) {
    if (auto report = extract(pdf, deadline, Reading::WithCopies)) return std::move(*report);
    return extract_report_alone(pdf, deadline);
}

PdfReport extract_report_alone(std::string_view pdf, Deadline deadline) {
    return *extract(pdf, deadline, Reading::Alone);
}

bool write_to_stdout(const PdfReport& report) {
    flockfile(stdout);
    StdoutSink sink;
    bool written = write_report(report, sink);
    written = std::fflush(stdout) == 0 && written;
    funlockfile(stdout);
    return written;
}

void guard() {
    std::this_thread::sleep_for(guard_delay);
    // A report half written stays in the buffer unless the main thread holds the stream: a main
    // thread blocked in a write must not keep the guard from ending the process.
    if (ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        funlockfile(stdout);
    }
    std::_Exit(exit_no_report);
}

int run_child() {
    const Deadline deadline = std::chrono::steady_clock::now() + work_time;
    limit_resources();
    start_guard();
    const auto input = read_input(STDIN_FILENO, input_limit);
    if (!input) return exit_no_report;
    const PdfReport report = extract_report(*input, deadline);
    return write_to_stdout(report) ? exit_report : exit_no_report;
}

}  // namespace vellumary::pdf_text
