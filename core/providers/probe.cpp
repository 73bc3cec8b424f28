/*
 * Turns the result of trying an API key into a KeyTestOutcome, and cuts server text down to one
 * line that can be logged and shown. An error gets its verdict from classify_body, and only a
 * Failed verdict then gets a detail from error_excerpt. The excerpt masks the key before it picks
 * and shortens a line, since a key cut in half would no longer match the mask. The functions share
 * no state, and usage stays unset in the outcomes built here.
 */
#include "core/providers/probe.h"

#include "core/base/unicode.h"

#include <algorithm>
#include <array>

namespace vellumary::probe {

namespace {

using Verdict = KeyTestOutcome::Verdict;

constexpr std::size_t excerpt_characters = 120;
constexpr std::string_view key_mask = "***";

[[nodiscard]] char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// One byte in gives one byte out, so an offset found in the folded text also fits the original;
// mask depends on this.
[[nodiscard]] std::string fold_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), fold);
    return out;
}

[[nodiscard]] bool mentions(std::string_view text, std::string_view word) {
    return fold_ascii(text).find(word) != std::string::npos;
}

// The words must be given in lower case, since only the text is folded.
[[nodiscard]] bool mentions_any(std::string_view text, std::initializer_list<std::string_view> words) {
    const std::string folded = fold_ascii(text);
    return std::ranges::any_of(words, [&](std::string_view w) { return folded.find(w) != std::string::npos; });
}

// Every non-overlapping occurrence, ASCII case ignored, becomes "***".
[[nodiscard]] std::string mask(std::string_view text, std::string_view key) {
    // An empty key would be found again and again without moving `at` forward, and the loop below
    // would not end.
    if (key.empty()) return std::string(text);
    const std::string folded_text = fold_ascii(text);
    const std::string folded_key = fold_ascii(key);
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = folded_text.find(folded_key); found != std::string::npos;
         found = folded_text.find(folded_key, at)) {
        out += text.substr(at, found - at);
        out += key_mask;
        at = found + key.size();
    }
    out += text.substr(at);
    return out;
}

// The key is sent trimmed, but a server may echo either form.
[[nodiscard]] std::string mask_key(std::string_view text, std::string_view key) {
    // The untrimmed form goes first: masking the trimmed one first would break the longer match
    // and leave its surrounding blanks.
    const std::string once = mask(text, key);
    const std::string_view trimmed = unicode::trim(key);
    return trimmed == key ? once : mask(once, trimmed);
}

[[nodiscard]] bool is_dropped(char16_t unit) {
    const bool c0 = unit < 0x20 && unit != u'\r' && unit != u'\n' && unit != u'\t';
    const bool c1 = unit >= 0x7F && unit <= 0x9F;
    return c0 || c1 || unit == 0x2028 || unit == 0x2029;
}

// Control characters go (a tab becomes a space) so that no server text can forge a log line;
// ill-formed bytes become U+FFFD. Line breaks stay for the line split.
[[nodiscard]] std::string drop_controls(std::string_view text) {
    std::u16string units = unicode::to_utf16(text);
    std::ranges::replace(units, u'\t', u' ');
    std::erase_if(units, is_dropped);
    return unicode::to_utf8(units);
}

// Counts code points by skipping continuation bytes (10xxxxxx), so the cut falls on a lead byte
// and no sequence is split. With count 2, "aéb" is cut at index 3, after both bytes of é.
[[nodiscard]] std::string_view first_characters(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) return utf8.substr(0, i);
    }
    return utf8;
}

[[nodiscard]] KeyTestOutcome outcome(Verdict kind, std::string model) {
    KeyTestOutcome result;
    result.kind = kind;
    result.model = std::move(model);
    return result;
}

}  // namespace

// Quota words outrank the kind: an UnexpectedStatus whose text mentions billing is Limited, not
// Failed.
Verdict classify_body(ProviderError::Kind kind, std::string_view text) {
    using Kind = ProviderError::Kind;
    if (mentions_any(text, {"insufficient_quota", "credit balance", "quota", "billing"})) return Verdict::Limited;
    switch (kind) {
        case Kind::KeyRejected:
        case Kind::NoKey: return Verdict::KeyRejected;
        case Kind::AccessDenied: return Verdict::AccessDenied;
        case Kind::NotFound: return Verdict::ModelNotFound;
        case Kind::RateLimited:
        case Kind::QuotaExhausted: return Verdict::Limited;
        default: break;
    }
    // Kinds the switch leaves open are judged by their text, so UnexpectedStatus with "Model X not
    // found" gives ModelNotFound. Net and Timeout are tested later, so such wording outranks
    // Unreachable too.
    if (mentions_any(text, {"model_not_found", "does not exist", "404"}) ||
        (mentions(text, "not found") && mentions(text, "model"))) {
        return Verdict::ModelNotFound;
    }
    if (kind == Kind::Net || kind == Kind::Timeout) return Verdict::Unreachable;
    return Verdict::Failed;
}

KeyTestOutcome outcome_from_error(ProviderError::Kind kind, uint16_t status, std::string_view detail,
                                  std::string_view api_key, std::string model) {
    KeyTestOutcome result = outcome(classify_body(kind, detail), std::move(model));
    if (result.kind != Verdict::Failed) return result;
    result.detail = error_excerpt(detail, api_key);
    // Cancelled, Truncated and Unreadable can also end as Failed, but they have no HTTP status to
    // report.
    if (kind == ProviderError::Kind::ProviderFailed || kind == ProviderError::Kind::UnexpectedStatus) {
        result.status_present = true;
        result.status = status;
    }
    return result;
}

KeyTestOutcome outcome_from_answer(std::string_view answer, std::string model) {
    const std::string_view trimmed = unicode::trim(answer);
    if (trimmed.empty()) return failed_outcome("The provider returned an empty translation.", std::move(model));
    KeyTestOutcome result = outcome(Verdict::Works, std::move(model));
    result.answer = std::string(trimmed);
    return result;
}

// The empty key turns masking off, so callers must keep the key out of the message.
KeyTestOutcome failed_outcome(std::string_view message, std::string model) {
    KeyTestOutcome result = outcome(Verdict::Failed, std::move(model));
    result.detail = error_excerpt(message, {});
    return result;
}

KeyTestOutcome unreachable_outcome(std::string model) { return outcome(Verdict::Unreachable, std::move(model)); }

std::optional<std::string> error_excerpt(std::string_view text, std::string_view api_key) {
    // Masked again after the controls are gone: a key split by a control character is whole then.
    const std::string cleaned = mask_key(drop_controls(mask_key(text, api_key)), api_key);
    std::string_view rest = cleaned;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        const std::string_view line = unicode::trim(rest.substr(0, end));
        if (!line.empty()) return std::string(first_characters(line, excerpt_characters));
        // With no line break left, `end` is the whole size, and the min keeps remove_prefix within
        // bounds.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

}  // namespace vellumary::probe
