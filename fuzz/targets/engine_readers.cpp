// Readers of the engine's own: the message of a refused chat's error body as the key test shows it.
#include <string>

#include "core/engine/key_test.h"
#include "core/providers/probe.h"
#include "core/base/unicode.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

constexpr std::string_view sent_key = "sk-Fuzz-Key-0123";

[[nodiscard]] bool has_control(std::string_view text) {
    for (const char16_t unit : unicode::to_utf16(text)) {
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029) return true;
    }
    return false;
}

[[nodiscard]] std::size_t characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

// The body may echo the key in any case; the detail the user sees must not.
void key_test_error_body(Bytes bytes) {
    const std::string_view body = text_of(bytes);
    const std::string message = engine::error_body_message(body);
    require(unicode::is_valid_utf8(message), "an error body's message is not UTF-8");
    const auto detail = probe::error_excerpt(engine::chat_failure_text(500, body), sent_key);
    require(detail.has_value(), "a refused chat has no detail");
    require(unicode::is_valid_utf8(*detail), "a detail is not UTF-8");
    require(characters(*detail) <= 120, "a detail is longer than 120 characters");
    require(!has_control(*detail), "a detail holds a control character");
    std::string folded = *detail;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    require(folded.find("sk-fuzz-key-0123") == std::string::npos, "a detail shows the key");
}

}  // namespace vellumary::fuzz
