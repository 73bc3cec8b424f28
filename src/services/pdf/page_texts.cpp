#include "src/services/pdf/page_texts.h"

#include "src/base/counting_allocator.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <thread>

namespace vellumary::pdf_text {

namespace {

// The child and at most four copies.
constexpr int most_readers = 5;
// Below this many pages a copy's own opening of the document costs more than it saves.
constexpr int pages_per_reader = 8;

// A page's record on a copy's pipe: whether it has a text, whether the copy's document has been
// repaired, the text's size in bytes, then the text.
constexpr std::size_t header_size = 2 + sizeof(uint64_t);

[[nodiscard]] bool read_fully(int fd, std::span<char> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

[[nodiscard]] bool write_page(int fd, const std::optional<std::string>& text, bool repaired) {
    std::array<char, header_size> header{};
    header[0] = text ? 1 : 0;
    header[1] = repaired ? 1 : 0;
    const uint64_t size = text ? text->size() : 0;
    std::memcpy(header.data() + 2, &size, sizeof size);
    files::FileSystemCalls& calls = files::real_calls();
    return calls.write_all(fd, std::as_bytes(std::span(header))) &&
           (!text || calls.write_all(fd, std::as_bytes(std::span(*text))));
}

// A copy's work: pages `first`, `first + step`, ... written to `output` in that order.
[[nodiscard]] int read_every_nth(std::string_view pdf, int page_count, int first, int step, int output) {
    const mupdf::Context context;
    const auto document = mupdf::Document::open(context, pdf);
    // Counted, as the child's own document was before its first page.
    if (!document || document->page_count() != page_count) return 1;
    const bool repaired_at_open = document->repaired();
    for (int index = first; index < page_count; index += step) {
        const auto text = document->page_text(index);
        if (!write_page(output, text, document->repaired() != repaired_at_open)) return 1;
    }
    return 0;
}

}  // namespace

int page_reader_count(int page_count) {
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    return std::min({most_readers, cores, page_count / pages_per_reader});
}

PageTexts::PageTexts(const mupdf::Document& document, std::string_view pdf, int page_count, int readers)
    : document_(document) {
    started_ = readers > 1 && start(pdf, page_count, readers);
}

bool PageTexts::start(std::string_view pdf, int page_count, int readers) {
    readers_.reserve(static_cast<std::size_t>(readers - 1));
    // Each copy may use a share of the child's cap, so that the copies together stay within it.
    const uint64_t allowance = CountingAllocator::child_cap / static_cast<uint64_t>(readers);
    for (int first = 1; first < readers; ++first) {
        auto pipe = platform::make_pipe();
        if (!pipe) return false;
        auto copy = platform::ForkedCopy::start([&] {
            // The parent's standard streams stay the parent's: its reader sees their end when it ends.
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            for (Reader& earlier : readers_) (void)earlier.pages.close();
            (void)pipe->read.close();
            CountingAllocator::set_cap(CountingAllocator::live_bytes() + allowance);
            return read_every_nth(pdf, page_count, first, readers, pipe->write.fd());
        });
        if (!copy) return false;
        // The write end here closes with `pipe`: the copy's is then the only one, and its end is seen.
        readers_.push_back(Reader{std::move(pipe->read), std::move(*copy)});
    }
    return true;
}

TakenText PageTexts::take(int index) {
    if (!started_ || index < 0) return std::unexpected(PagesUnavailable{});
    const auto stripe = static_cast<std::size_t>(index) % (readers_.size() + 1);
    if (stripe == 0) return document_.page_text(index);
    const int fd = readers_[stripe - 1].pages.fd();
    std::array<char, header_size> header{};
    if (!read_fully(fd, header)) return std::unexpected(PagesUnavailable{});
    repaired_ = repaired_ || header[1] != 0;
    if (header[0] == 0) return std::optional<std::string>{};
    uint64_t size = 0;
    std::memcpy(&size, header.data() + 2, sizeof size);
    std::string text(size, '\0');
    if (!read_fully(fd, text)) return std::unexpected(PagesUnavailable{});
    return text;
}

}  // namespace vellumary::pdf_text
