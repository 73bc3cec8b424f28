/*
 * Ties target names to the functions that run them and holds helpers for those functions. The fuzz
 * entry finds its target by name once, then hands each input to that target's body. Pieces cuts
 * one input into chunks whose sizes come from the input itself, so the fuzzer can vary the cuts
 * along with the content.
 */
#include "fuzz/targets.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vellumary::fuzz {

namespace {

constexpr std::array table = {
    Target{"json_strict", json_strict},
    Target{"settings", settings},
    Target{"sse_decoder", sse_decoder},
    Target{"url_parser", url_parser},
    Target{"hosts", hosts},
    Target{"dialect_openai", dialect_openai},
    Target{"dialect_anthropic", dialect_anthropic},
    Target{"dialect_gemini", dialect_gemini},
    Target{"vision_answer", vision_answer},
    Target{"ollama_tags", ollama_tags},
    Target{"ollama_pull", ollama_pull},
    Target{"base64", base64},
    Target{"key_map", key_map},
    Target{"clipboard_files", clipboard_files},
    Target{"clipboard_png", clipboard_png},
    Target{"hotkey", hotkey},
    Target{"usage_ledger", usage_ledger},
    Target{"cache_entry", cache_entry},
    Target{"listed_prices", listed_prices},
    Target{"image_header", image_header},
    Target{"image_decode", image_decode},
    Target{"speech_answers", speech_answers},
    Target{"audio_base64", audio_base64},
    Target{"wav_audio", wav_audio},
    Target{"tts_stream", tts_stream},
    Target{"decode_text", decode_text},
    Target{"html_reader", html_reader},
    Target{"office_archive", office_archive},
    Target{"office_xml", office_xml},
    Target{"document_sniff", document_sniff},
    Target{"history_file", history_file},
    Target{"legacy_history", legacy_history},
    Target{"saved_name", saved_name},
    Target{"backup_folder", backup_folder},
    Target{"pdf_child_report", pdf_child_report},
    Target{"pdf_child_document", pdf_child_document},
    Target{"key_test_error_body", key_test_error_body},
    Target{"palette_query", palette_query},
    Target{"picker_match", picker_match},
    Target{"text_layout", text_layout},
    Target{"text_edit_input", text_edit_input},
    Target{"legacy_settings", legacy_settings},
    Target{"legacy_key_file", legacy_key_file},
};

}  // namespace

std::span<const Target> targets() { return table; }

// The result points into the constant table, so the entry can keep it for the whole run.
const Target* find(std::string_view name) {
    for (const Target& target : table) {
        if (target.name == name) return &target;
    }
    return nullptr;
}

// Aborting is what makes libFuzzer count the input as a crash. The length is passed to the format
// because a string_view need not end in a null.
void broken(std::string_view what) {
    std::fprintf(stderr, "fuzz: property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// The first byte modulo 16 gives the number of length bytes, and the rest is the stream. Bytes 18,
// 3, 0 and then "abcdef" give two lengths, 3 and 0, and next returns "abcd", "e" and "f".
Pieces::Pieces(Bytes bytes) {
    std::size_t count = bytes.empty() ? 0 : bytes[0] % 16;
    const Bytes rest = bytes.empty() ? bytes : bytes.subspan(1);
    // A short input may promise more lengths than it has; first(count) needs them present.
    count = std::min(count, rest.size());
    lengths_ = rest.first(count);
    stream_ = text_of(rest.subspan(count));
}

std::string_view Pieces::next() {
    if (offset_ >= stream_.size()) return {};
    // Lengths are reused in turn, and the added 1 keeps each piece non-empty until the stream
    // ends, so a loop over next finishes. Without lengths the stream goes out byte by byte.
    std::size_t length = lengths_.empty() ? 1 : std::size_t{lengths_[turn_++ % lengths_.size()]} + 1;
    length = std::min(length, stream_.size() - offset_);
    const std::string_view piece = stream_.substr(offset_, length);
    offset_ += length;
    return piece;
}

}  // namespace vellumary::fuzz
