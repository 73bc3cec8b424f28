/*
 * Pulls the plain text out of one XML part of a zip archive. read_office_text opens the part, and
 * walk_entry streams it through a CappedReader into DocxWalk or OdtWalk. The walk turns tags and
 * character data into pushes on one OfficeText, which counts UTF-16 units as it grows. A push that
 * passes the limit returns false, the walk answers Stop, and the whole text is given up as too
 * long.
 */
#include "core/documents/office.h"

#include "core/documents/extract.h"
#include "core/documents/xml_events.h"
#include "core/translate/sanitize.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace vellumary {

std::expected<std::size_t, IoError> CappedReader::read(std::span<char> buffer) {
    // A budget of 10 bytes and a buffer of 8 allow reads of 8 and then 2 bytes; after that only
    // the probe below is left.
    if (remaining_ > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(remaining_, buffer.size()));
        auto count = entry_.read(buffer.first(wanted));
        if (count) remaining_ -= *count;
        return count;
    }
    // A spent budget is no error by itself, since the entry may end exactly here. Asking for one
    // more byte tells the two cases apart, and 0 reports the normal end.
    char probe = 0;
    const auto beyond = entry_.read(std::span<char>(&probe, 1));
    if (!beyond) return beyond;
    if (*beyond == 0) return std::size_t{0};
    return std::unexpected(IoError::other("archive part above its cap"));
}

bool OfficeText::push_char(char32_t c) {
    utf8_walk::append(text_, c);
    units_ += c > 0xFFFF ? 2 : 1;
    return within();
}

bool OfficeText::push_spaces(uint64_t count) {
    const uint64_t appended = std::min(count, limit_);
    text_.append(appended, ' ');
    units_ += appended;
    return within();
}

// Appends first and tests after, so text_ can pass the limit by one piece; on false the caller
// must stop and drop the text.
bool OfficeText::push_text(std::string_view utf8) {
    text_.append(utf8);
    units_ += sanitize::utf16_length(utf8);
    return within();
}

std::string OfficeText::finish() && {
    // White space at the ends has already counted toward the limit by now. The trimmed view points
    // into text_, so text_ is moved out only when nothing was cut off.
    const std::string_view trimmed = unicode::trim(text_);
    if (trimmed.size() == text_.size()) return std::move(text_);
    return std::string(trimmed);
}

}  // namespace vellumary

namespace vellumary::extract {

namespace {

using xml_events::Element;
using xml_events::Reply;
using xml_events::TextKind;

constexpr std::string_view word_namespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view word_strict_namespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view compatibility_namespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view odf_text_namespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view odf_office_namespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// The signed 32-bit count of a text:s element; 1 when missing, unparsable or below 2.
[[nodiscard]] uint64_t space_count(std::string_view attribute) {
    std::string_view digits = unicode::trim(attribute);
    // from_chars takes no leading plus sign, so it goes first. "+3" gives 3; "3x" stops before the
    // end and gives 1, as does a number too large for int32_t.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return 1;
    return value >= 2 ? static_cast<uint64_t>(value) : 1;
}

// Transitional and strict OOXML put the same elements in different namespaces, and either is
// accepted. NamespaceTest keeps only a span, so these arrays must outlive it.
constexpr std::array<std::string_view, 2> word_namespaces{word_namespace, word_strict_namespace};
constexpr std::array<std::string_view, 1> odf_text_namespaces{odf_text_namespace};

// Whether a namespace is one of the wanted ones, remembered for the last one seen: nearly every
// tag repeats the namespace before it, whose view keeps its address for the whole walk.
class NamespaceTest {
public:
    explicit NamespaceTest(std::span<const std::string_view> wanted) : wanted_(wanted) {}

    [[nodiscard]] bool operator()(std::string_view space) {
        // Compares address and length, not characters. Equal text at another address only costs a
        // new search, but memory reused for a different namespace of the same length would get the
        // old answer.
        if (space.data() != last_.data() || space.size() != last_.size()) {
            last_ = space;
            matches_ = std::ranges::find(wanted_, space) != wanted_.end();
        }
        return matches_;
    }

private:
    std::span<const std::string_view> wanted_;
    std::string_view last_;
    bool matches_ = false;
};

// An empty-element tag arrives as a start and an end, which the rules treat alike.
class DocxWalk final : public xml_events::Sink {
public:
    explicit DocxWalk(OfficeText& text) : text_(text) {}

    [[nodiscard]] Reply start(const Element& element, const xml_events::Attributes&) override {
        // Fallback repeats the content of its sibling Choice in a simpler form; taking both would
        // double the text.
        if (element.space == compatibility_namespace && element.local == "Fallback") return Reply::Skip;
        if (!is_word(element)) return Reply::Go;
        if (element.local == "t") in_text_ = true;
        // Inside tabs, a tab element defines a tab stop of the paragraph and is no character.
        if (element.local == "tab" && !in_tabs_) return push('\t');
        if (element.local == "tabs") in_tabs_ = true;
        if (element.local == "br" || element.local == "cr") return push('\n');
        return Reply::Go;
    }

    [[nodiscard]] Reply end(const Element& element) override {
        if (!is_word(element)) return Reply::Go;
        if (element.local == "t") in_text_ = false;
        if (element.local == "tabs") in_tabs_ = false;
        if (element.local == "p") return push('\n');
        return Reply::Go;
    }

    [[nodiscard]] Reply text(std::string_view value, TextKind) override {
        // Drops character data outside t elements, such as field codes (instrText), deleted text
        // (delText) and indentation between tags.
        if (!in_text_) return Reply::Go;
        return text_.push_text(value) ? Reply::Go : Reply::Stop;
    }

private:
    [[nodiscard]] bool is_word(const Element& element) { return is_word_(element.space); }

    [[nodiscard]] Reply push(char32_t c) { return text_.push_char(c) ? Reply::Go : Reply::Stop; }

    OfficeText& text_;
    NamespaceTest is_word_{word_namespaces};
    bool in_text_ = false;
    bool in_tabs_ = false;
};

class OdtWalk final : public xml_events::Sink {
public:
    explicit OdtWalk(OfficeText& text) : text_(text) {}

    [[nodiscard]] Reply start(const Element& element, const xml_events::Attributes& attributes) override {
        // A comment has paragraphs of its own, which would otherwise land in the middle of the
        // commented sentence.
        if (element.space == odf_office_namespace && element.local == "annotation") return Reply::Skip;
        if (!is_text(element)) return Reply::Go;
        // Holds the content of tracked deletions, which is no longer part of the document's text.
        if (element.local == "tracked-changes") return Reply::Skip;
        // A depth and not a flag, since a text box inside a paragraph has paragraphs of its own:
        // closing the inner one goes from 2 to 1, and the rest of the outer one is still read.
        if (element.local == "p" || element.local == "h") ++para_depth_;
        if (element.local == "line-break") return push('\n');
        if (element.local == "tab") return push('\t');
        if (element.local != "s") return Reply::Go;
        const auto count = attributes.find(odf_text_namespace, "c");
        return text_.push_spaces(space_count(count.value_or(""))) ? Reply::Go : Reply::Stop;
    }

    [[nodiscard]] Reply end(const Element& element) override {
        if (!is_text(element) || (element.local != "p" && element.local != "h")) return Reply::Go;
        const Reply reply = push('\n');
        if (para_depth_ >= 1) --para_depth_;
        return reply;
    }

    [[nodiscard]] Reply text(std::string_view value, TextKind kind) override {
        if (para_depth_ < 1) return Reply::Go;
        // ODF collapses white space, so a white-only piece counts as one space; longer runs come
        // as s elements.
        if (kind == TextKind::WhiteOnly) return push(' ');
        return text_.push_text(value) ? Reply::Go : Reply::Stop;
    }

private:
    [[nodiscard]] bool is_text(const Element& element) { return is_text_(element.space); }

    [[nodiscard]] Reply push(char32_t c) { return text_.push_char(c) ? Reply::Go : Reply::Stop; }

    OfficeText& text_;
    NamespaceTest is_text_{odf_text_namespaces};
    int32_t para_depth_ = 0;
};

[[nodiscard]] xml_events::End walk_entry(ZipEntry& entry, DocumentKind kind, OfficeText& text,
                                         const OfficeLimits& limits) {
    CappedReader capped(entry, limits.part_bytes);
    if (kind == DocumentKind::Docx) {
        DocxWalk walk(text);
        return xml_events::stream(capped, walk, limits.units);
    }
    OdtWalk walk(text);
    return xml_events::stream(capped, walk, limits.units);
}

}  // namespace

ImportedText read_office_text(std::string_view bytes, DocumentKind kind, std::string_view part, OfficeLimits limits) {
    const auto archive = ZipArchive::open(bytes);
    if (!archive) return import_failure(ImportOutcome::Unreadable, kind);
    auto entry = archive->open_entry(part);
    if (!entry) return import_failure(ImportOutcome::Unreadable, kind);
    OfficeText text(limits.units);
    switch (walk_entry(*entry, kind, text, limits)) {
        // The only stop a walk asks for is the text passing its limit.
        case xml_events::End::Stopped: {
            ImportedText record = import_failure(ImportOutcome::TooLong, kind);
            record.text_too_long = true;
            return record;
        }
        case xml_events::End::Unreadable: return import_failure(ImportOutcome::Unreadable, kind);
        case xml_events::End::Done: break;
    }
    // Only a walk that reached its end gets here; the other outcomes drop what was collected.
    // finish() may move the string out, so the collected text is not used after it.
    return finish_text(std::move(text).finish(), kind, false);
}

}  // namespace vellumary::extract
