// Reading a large DOCX beside inflating its main part with unzip: the ratio shows what the XML
// reading costs over the inflating alone.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zip.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/documents/extract.h"
#include "peer_program.h"

namespace {

// The words mix characters of one, two and three bytes in UTF-8, so the reader meets more than
// ASCII.
constexpr std::array<const char*, 12> words{"report", "quarter", "growth", "the", "of", "market", "sales",
                                            "translation", "année", "разработка", "市場", "and"};

// About 1.9 million characters in runs with formatting, as a word processor writes them.
std::string document_xml() {
    // The seed is fixed, so that each run reads the same text.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    // Counts the UTF-8 bytes of the words with their spaces, and none of the markup: "市場 " adds 7.
    // The limit is tested once a paragraph, so the text runs over it by less than one paragraph of
    // 48 words.
    std::size_t characters = 0;
    while (characters < 1'900'000) {
        xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>";
        for (int run = 0; run < 4; ++run) {
            // Each run ends in a space, which xml:space="preserve" marks as part of the text.
            xml += "<w:r><w:rPr><w:b/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
            for (int w = 0; w < 12; ++w) {
                const std::string word = std::string(words[pick(random)]) + ' ';
                xml += word;
                characters += word.size();
            }
            xml += "</w:t></w:r>";
        }
        xml += "</w:p>";
    }
    return xml + "</w:body></w:document>";
}

// A DOCX of about 5 MB: the main part and a picture that does not compress.
bool write_docx(const std::filesystem::path& path, const std::string& xml, const std::string& media) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    // The last argument, 0, leaves the buffers with the caller. libzip reads them only in
    // zip_close, so xml and media must stay alive and unchanged until then.
    zip_source_t* part = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    zip_source_t* picture = zip_source_buffer(archive, media.data(), media.size(), 0);
    const bool added = zip_file_add(archive, "word/document.xml", part, 0) >= 0 &&
                       zip_file_add(archive, "word/media/image1.png", picture, 0) >= 0;
    // A failed zip_close leaves the archive open, so both kinds of failure end in zip_discard,
    // which frees it without writing.
    if (!added || zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

// unzip -p file word/document.xml with its output thrown away.
bool inflate_with_unzip(const std::filesystem::path& docx) {
    return vellumary::bench::run({"unzip", "-p", docx.string(), "word/document.xml"},
                                 vellumary::bench::PeerOutput::Discarded);
}

// Each round does both jobs one after the other, so that they run under much the same load: start
// to middle is our reading, middle to end is unzip. UseManualTime takes the loop's own clock out
// of the result, so the time points go to timing together with the state.
void BM_ReadLargeDocxAgainstUnzip(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("vellumary-docx-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "large.docx";
    std::string media(4'750'000, '\0');
    std::mt19937 random(11);
    // Random bytes give deflate nothing to shrink, so the picture keeps its 4.75 MB in the
    // archive.
    for (char& byte : media) byte = static_cast<char>(random());
    if (!write_docx(path, document_xml(), media)) {
        state.SkipWithError("the DOCX could not be written");
        return;
    }
    // The file is read into memory before the loop, so our time holds no disk reading, while
    // unzip's holds its process start and its own reading of the file.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    vellumary::bench::PeerTiming timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto record = vellumary::extract::read_office_text(bytes, vellumary::DocumentKind::Docx,
                                                           vellumary::extract::docx_part);
        const auto middle = std::chrono::steady_clock::now();
        if (record.outcome != vellumary::ImportOutcome::Ok) {
            state.SkipWithError("the DOCX was not read");
            break;
        }
        benchmark::DoNotOptimize(record);
        if (!inflate_with_unzip(path)) {
            state.SkipWithError("unzip did not run");
            break;
        }
        // Taken while the record is still alive, so freeing the text falls outside both spans.
        const auto end = std::chrono::steady_clock::now();
        timing.add(state, start, middle, end);
    }
    std::filesystem::remove_all(folder);
    if (state.iterations() == 0) return;
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    timing.report(state, "unzip");
}
BENCHMARK(BM_ReadLargeDocxAgainstUnzip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
