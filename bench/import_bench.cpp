// Importing a 50 MiB DOCX through the import worker: the peak of live bytes while it reads stays
// below the read limit plus one read piece plus the decoded text.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/documents/extract.h"
#include "src/app/workers/import_worker.h"
#include "src/base/counting_allocator.h"

namespace {

using vellumary::CountingAllocator;

// The main part of a DOCX: paragraphs of words, about `characters` long.
std::string document_xml(std::size_t characters) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    std::size_t written = 0;
    // Counts 56 for each paragraph and leaves the markup out, so 400,000 characters take 7,143
    // paragraphs.
    while (written < characters) {
        xml += "<w:p><w:r><w:t>The quarterly report shows steady growth in every market.</w:t></w:r></w:p>";
        written += 56;
    }
    return xml + "</w:body></w:document>";
}

// A DOCX of just under the 50 MiB limit: the main part and a stored picture that does not compress.
bool write_docx(const std::filesystem::path& path, const std::string& xml) {
    // The 600,000 bytes held back leave room for the compressed main part and the archive's own
    // records, which together must keep the file under the limit.
    std::string media(vellumary::extract::binary_size_limit - 600'000, '\0');
    std::mt19937 random(5);
    for (char& byte : media) byte = static_cast<char>(random());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    zip_source_t* part = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    zip_source_t* picture = zip_source_buffer(archive, media.data(), media.size(), 0);
    const zip_int64_t part_index = zip_file_add(archive, "word/document.xml", part, 0);
    const zip_int64_t picture_index = zip_file_add(archive, "word/media/image1.png", picture, 0);
    // The picture is stored as it is, so its size in the file is known beforehand. The && stops at
    // a negative index, which therefore never reaches the cast to unsigned.
    const bool added = part_index >= 0 && picture_index >= 0 &&
                       zip_set_file_compression(archive, static_cast<zip_uint64_t>(picture_index), ZIP_CM_STORE, 0) == 0;
    // zip_close is what reads the two buffers and writes the file; if it fails, the archive is
    // still open and has to be discarded.
    if (!added || zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

// Watches the live bytes from another thread while the import runs, keeping the highest.
class PeakWatch {
public:
    // start_ is read before the thread begins, so the bytes already live then can be taken off the
    // peak.
    PeakWatch() : start_(CountingAllocator::live_bytes()), thread_([this] { watch(); }) {}
    ~PeakWatch() { stop(); }
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // The join comes before peak_ is read, because the watching thread writes it without a lock. A
    // second call, as from the destructor, finds nothing to join and gives the same answer. With
    // 100 bytes at the start and a peak of 160 the result is 60; a peak that never passed the
    // start gives 0.
    uint64_t stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        return peak_ > start_ ? peak_ - start_ : 0;
    }

private:
    // Polls without a pause, so the peak is the highest sample seen. The relaxed load is enough,
    // since the flag only ends the loop and the join orders the rest.
    void watch() {
        while (!done_.load(std::memory_order_relaxed)) peak_ = std::max(peak_, CountingAllocator::live_bytes());
    }

    uint64_t start_;
    uint64_t peak_ = 0;
    std::atomic<bool> done_{false};
    // Declared last, so that peak_ and done_ are initialised before the thread that uses them
    // starts.
    std::thread thread_;
};

// Calls the worker directly on this thread, so its answer can be taken as soon as it returns. The
// peak is the highest of all rounds, measured from after the job was built.
void BM_ImportFiftyMibDocx(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("vellumary-import-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "large.docx";
    if (!write_docx(path, document_xml(400'000))) {
        state.SkipWithError("the DOCX could not be written");
        return;
    }
    auto readers = std::make_shared<vellumary::pdf_text::DocumentReaders>();
    auto answers = std::make_shared<vellumary::app::ImportAnswers>();
    uint64_t peak = 0;
    uint64_t text_bytes = 0;
    for (auto _ : state) {
        vellumary::app::ImportJob job{path, path.string(), readers, answers, {}, 1, 0, std::nullopt};
        PeakWatch watch;
        vellumary::app::import_worker(std::move(job));
        peak = std::max(peak, watch.stop());
        auto taken = answers->take();
        const auto* text = taken.empty() ? nullptr : std::get_if<vellumary::ImportedText>(&taken.front().result);
        if (text == nullptr || text->outcome != vellumary::ImportOutcome::Ok) {
            state.SkipWithError("the DOCX was not imported");
            break;
        }
        // The capacity and not the size, because the bound is about memory held.
        text_bytes = text->text.capacity();
    }
    // The size has to be read before the folder is removed.
    const uint64_t file_bytes = std::filesystem::file_size(path);
    std::filesystem::remove_all(folder);
    const uint64_t bound = vellumary::extract::binary_size_limit + vellumary::extract::read_piece + text_bytes;
    state.counters["file_bytes"] = static_cast<double>(file_bytes);
    state.counters["peak_live_bytes"] = static_cast<double>(peak);
    state.counters["bound_bytes"] = static_cast<double>(bound);
    state.counters["peak_over_bound"] = static_cast<double>(peak) / static_cast<double>(bound);
    if (peak >= bound) state.SkipWithError("the import held more than the limit, a piece and the text");
}
BENCHMARK(BM_ImportFiftyMibDocx)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
