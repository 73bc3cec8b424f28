// The fuzz targets: one body per reader of outside input. Each body takes raw bytes, must survive
// any of them, and stops the process when a property that should hold does not. The libFuzzer
// entry (fuzz/entry.cpp) and the corpus replay of the unit tests call the same bodies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vellumary::fuzz {

using Bytes = std::span<const uint8_t>;
using Body = void (*)(Bytes bytes);

struct Target {
    std::string_view name;  // also the folder of its corpus: fuzz/corpus/<name>/
    Body body;
};

[[nodiscard]] std::span<const Target> targets();
[[nodiscard]] const Target* find(std::string_view name);

// Reports the broken property and aborts, so that the fuzzer keeps the input as a finding.
[[noreturn]] void broken(std::string_view what);
inline void require(bool holds, std::string_view what) {
    if (!holds) broken(what);
}

[[nodiscard]] inline std::string_view text_of(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Cuts a stream into pieces whose lengths the input itself chooses: the first byte tells how many
// length bytes follow (0-15), the lengths cycle over the rest. Without lengths, one byte per piece.
class Pieces {
public:
    explicit Pieces(Bytes bytes);
    [[nodiscard]] std::string_view stream() const { return stream_; }
    // The next piece, empty at the end.
    [[nodiscard]] std::string_view next();

private:
    Bytes lengths_;
    std::string_view stream_;
    std::size_t offset_ = 0;
    std::size_t turn_ = 0;
};

void json_strict(Bytes bytes);
void settings(Bytes bytes);
void sse_decoder(Bytes bytes);
void url_parser(Bytes bytes);
void hosts(Bytes bytes);
void dialect_openai(Bytes bytes);
void dialect_anthropic(Bytes bytes);
void dialect_gemini(Bytes bytes);
void vision_answer(Bytes bytes);
void ollama_tags(Bytes bytes);
void ollama_pull(Bytes bytes);
void base64(Bytes bytes);
void key_map(Bytes bytes);
void clipboard_files(Bytes bytes);
void clipboard_png(Bytes bytes);
void hotkey(Bytes bytes);
void usage_ledger(Bytes bytes);
void cache_entry(Bytes bytes);
void listed_prices(Bytes bytes);
void image_header(Bytes bytes);
void image_decode(Bytes bytes);
void speech_answers(Bytes bytes);
void audio_base64(Bytes bytes);
void wav_audio(Bytes bytes);
void tts_stream(Bytes bytes);
void decode_text(Bytes bytes);
void html_reader(Bytes bytes);
void office_archive(Bytes bytes);
void office_xml(Bytes bytes);
void document_sniff(Bytes bytes);
void history_file(Bytes bytes);
void legacy_history(Bytes bytes);
void legacy_settings(Bytes bytes);
void legacy_key_file(Bytes bytes);
void saved_name(Bytes bytes);
void backup_folder(Bytes bytes);
void pdf_child_report(Bytes bytes);
void pdf_child_document(Bytes bytes);
void key_test_error_body(Bytes bytes);
void palette_query(Bytes bytes);
void picker_match(Bytes bytes);
void text_layout(Bytes bytes);
void text_edit_input(Bytes bytes);

}  // namespace vellumary::fuzz
