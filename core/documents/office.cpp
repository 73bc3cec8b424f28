#include "core/documents/office.h"

#include "core/documents/extract.h"
#include "core/translate/sanitize.h"
#include "core/translate/utf8_walk.h"
#include "core/base/unicode.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace vellumary {

std::expected<std::size_t, IoError> CappedReader::read(std::span<char> buffer) {
    if (remaining_ > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(remaining_, buffer.size()));
        auto count = entry_.read(buffer.first(wanted));
        if (count) remaining_ -= *count;
        return count;
    }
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

bool OfficeText::push_text(std::string_view utf8) {
    text_.append(utf8);
    units_ += sanitize::utf16_length(utf8);
    return within();
}

std::string OfficeText::finish() && {
    const std::string_view trimmed = unicode::trim(text_);
    if (trimmed.size() == text_.size()) return std::move(text_);
    return std::string(trimmed);
}

}  // namespace vellumary

namespace vellumary::extract {

namespace {

constexpr std::string_view word_namespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view word_strict_namespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view compatibility_namespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view odf_text_namespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view odf_office_namespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// Only what well-formedness needs: no network, no external entities or DTDs loaded, no entity
// substitution (a reference to a declared entity arrives as a node of its own and is refused).
constexpr int xml_options = XML_PARSE_NONET;

[[nodiscard]] std::string_view view(const xmlChar* text) {
    if (text == nullptr) return {};
    const auto* chars = reinterpret_cast<const char*>(text);
    return {chars, std::strlen(chars)};
}

struct Element {
    std::string_view space;  // the resolved namespace, empty when there is none
    std::string_view local;
};

enum class Step : uint8_t { Go, Skip, TooLong };

[[nodiscard]] bool only_xml_white_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The signed 32-bit count of a text:s element; 1 when missing, unparsable or below 2.
[[nodiscard]] uint64_t space_count(std::string_view attribute) {
    std::string_view digits = unicode::trim(attribute);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return 1;
    return value >= 2 ? static_cast<uint64_t>(value) : 1;
}

class DocxWalk {
public:
    explicit DocxWalk(OfficeText& text) : text_(text) {}

    [[nodiscard]] Step start(const Element& element, xmlTextReaderPtr) {
        if (element.space == compatibility_namespace && element.local == "Fallback") return Step::Skip;
        if (!is_word(element)) return Step::Go;
        if (element.local == "t") in_text_ = true;
        if (element.local == "tab" && !in_tabs_) return push('\t');
        if (element.local == "tabs") in_tabs_ = true;
        if (element.local == "br" || element.local == "cr") return push('\n');
        return Step::Go;
    }

    [[nodiscard]] Step empty(const Element& element, xmlTextReaderPtr) {
        if (!is_word(element)) return Step::Go;
        if (element.local == "br" || element.local == "cr" || element.local == "p") return push('\n');
        if (element.local == "tab" && !in_tabs_) return push('\t');
        if (element.local == "tabs") in_tabs_ = false;
        if (element.local == "t") in_text_ = false;
        return Step::Go;
    }

    [[nodiscard]] Step end(const Element& element) {
        if (!is_word(element)) return Step::Go;
        if (element.local == "t") in_text_ = false;
        if (element.local == "tabs") in_tabs_ = false;
        if (element.local == "p") return push('\n');
        return Step::Go;
    }

    [[nodiscard]] Step text(std::string_view value, bool) {
        if (!in_text_) return Step::Go;
        return text_.push_text(value) ? Step::Go : Step::TooLong;
    }

private:
    [[nodiscard]] static bool is_word(const Element& element) {
        return element.space == word_namespace || element.space == word_strict_namespace;
    }

    [[nodiscard]] Step push(char32_t c) { return text_.push_char(c) ? Step::Go : Step::TooLong; }

    OfficeText& text_;
    bool in_text_ = false;
    bool in_tabs_ = false;
};

class OdtWalk {
public:
    explicit OdtWalk(OfficeText& text) : text_(text) {}

    [[nodiscard]] Step start(const Element& element, xmlTextReaderPtr reader) {
        if (element.space == odf_office_namespace && element.local == "annotation") return Step::Skip;
        if (!is_text(element)) return Step::Go;
        if (element.local == "tracked-changes") return Step::Skip;
        if (element.local == "p" || element.local == "h") ++para_depth_;
        return inline_content(element, reader);
    }

    [[nodiscard]] Step empty(const Element& element, xmlTextReaderPtr reader) {
        if (!is_text(element)) return Step::Go;
        if (element.local == "p" || element.local == "h") return push('\n');
        return inline_content(element, reader);
    }

    [[nodiscard]] Step end(const Element& element) {
        if (!is_text(element) || (element.local != "p" && element.local != "h")) return Step::Go;
        const Step step = push('\n');
        if (para_depth_ >= 1) --para_depth_;
        return step;
    }

    [[nodiscard]] Step text(std::string_view value, bool cdata) {
        if (para_depth_ < 1) return Step::Go;
        if (!cdata && only_xml_white_space(value)) return push(' ');
        return text_.push_text(value) ? Step::Go : Step::TooLong;
    }

private:
    [[nodiscard]] static bool is_text(const Element& element) { return element.space == odf_text_namespace; }

    [[nodiscard]] Step inline_content(const Element& element, xmlTextReaderPtr reader) {
        if (element.local == "line-break") return push('\n');
        if (element.local == "tab") return push('\t');
        if (element.local != "s") return Step::Go;
        std::unique_ptr<xmlChar, decltype(xmlFree)> count(
            xmlTextReaderGetAttributeNs(reader, BAD_CAST "c", BAD_CAST odf_text_namespace.data()), xmlFree);
        return text_.push_spaces(space_count(view(count.get()))) ? Step::Go : Step::TooLong;
    }

    [[nodiscard]] Step push(char32_t c) { return text_.push_char(c) ? Step::Go : Step::TooLong; }

    OfficeText& text_;
    int32_t para_depth_ = 0;
};

enum class WalkEnd : uint8_t { Done, TooLong, Unreadable };

struct Input {
    CappedReader* reader;
    bool failed = false;
};

int read_input(void* context, char* buffer, int length) {
    auto& input = *static_cast<Input*>(context);
    const auto count = input.reader->read(std::span<char>(buffer, static_cast<std::size_t>(length)));
    if (!count) {
        input.failed = true;
        return -1;
    }
    return static_cast<int>(*count);
}

// Parse errors are the walk's outcome, not lines on standard error.
void quiet(void*, xmlErrorPtr) {}

struct FreeReader {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

[[nodiscard]] Element element_at(xmlTextReaderPtr reader) {
    return {view(xmlTextReaderConstNamespaceUri(reader)), view(xmlTextReaderConstLocalName(reader))};
}

template <class Walk>
[[nodiscard]] WalkEnd walk_part(xmlTextReaderPtr reader, Walk& walk) {
    int skipped_depth = -1;  // the depth of the element whose content is skipped
    uint64_t depth = 0;
    bool seen_element = false;
    int status = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ENTITY_REFERENCE) return WalkEnd::Unreadable;
        if (skipped_depth >= 0) {
            if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == skipped_depth) {
                skipped_depth = -1;
                --depth;
            }
            continue;
        }
        Step step = Step::Go;
        switch (type) {
            case XML_READER_TYPE_ELEMENT:
                seen_element = true;
                if (xmlTextReaderIsEmptyElement(reader) == 1) {
                    step = walk.empty(element_at(reader), reader);
                    break;
                }
                ++depth;
                step = walk.start(element_at(reader), reader);
                if (step == Step::Skip) skipped_depth = xmlTextReaderDepth(reader);
                break;
            case XML_READER_TYPE_END_ELEMENT:
                if (depth > 0) --depth;
                step = walk.end(element_at(reader));
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                step = walk.text(view(xmlTextReaderConstValue(reader)), false);
                break;
            case XML_READER_TYPE_CDATA: step = walk.text(view(xmlTextReaderConstValue(reader)), true); break;
            default: break;
        }
        if (step == Step::TooLong) return WalkEnd::TooLong;
    }
    if (status != 0 || depth != 0 || !seen_element) return WalkEnd::Unreadable;
    return WalkEnd::Done;
}

[[nodiscard]] WalkEnd walk_entry(ZipEntry& entry, DocumentKind kind, OfficeText& text, const OfficeLimits& limits) {
    static const bool parser_ready = [] {
        xmlInitParser();
        return true;
    }();
    (void)parser_ready;
    CappedReader capped(entry, limits.part_bytes);
    Input input{&capped};
    std::unique_ptr<xmlTextReader, FreeReader> reader(
        xmlReaderForIO(&read_input, nullptr, &input, nullptr, nullptr, xml_options));
    if (!reader) return WalkEnd::Unreadable;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), &quiet, nullptr);
    WalkEnd end = WalkEnd::Unreadable;
    if (kind == DocumentKind::Docx) {
        DocxWalk walk(text);
        end = walk_part(reader.get(), walk);
    } else {
        OdtWalk walk(text);
        end = walk_part(reader.get(), walk);
    }
    return input.failed && end == WalkEnd::Done ? WalkEnd::Unreadable : end;
}

}  // namespace

ImportedText read_office_text(std::string_view bytes, DocumentKind kind, std::string_view part, OfficeLimits limits) {
    const auto archive = ZipArchive::open(bytes);
    if (!archive) return import_failure(ImportOutcome::Unreadable, kind);
    auto entry = archive->open_entry(part);
    if (!entry) return import_failure(ImportOutcome::Unreadable, kind);
    OfficeText text(limits.units);
    switch (walk_entry(*entry, kind, text, limits)) {
        case WalkEnd::TooLong: {
            ImportedText record = import_failure(ImportOutcome::TooLong, kind);
            record.text_too_long = true;
            return record;
        }
        case WalkEnd::Unreadable: return import_failure(ImportOutcome::Unreadable, kind);
        case WalkEnd::Done: break;
    }
    return finish_text(std::move(text).finish(), kind, false);
}

}  // namespace vellumary::extract
