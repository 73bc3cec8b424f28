/*
 * Turns a PDF report into lines and length-prefixed payloads, and reads such output back. Writing
 * sends the variant through WriteVisitor to a Writer and closes with "end". Reading takes the
 * header first, then Reader consumes record after record, checking each against the header and the
 * records before it, and finish compares the totals and builds the variant. The first broken rule
 * gives no report at all, never a partial one.
 */
#include "core/documents/pdf/report.h"

#include "core/base/unicode.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace vellumary::pdf_text {

namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1A\n", 8};
constexpr std::string_view jpeg_signature{"\xFF\xD8\xFF", 3};

struct OutcomeWord {
    std::string_view word;
    PdfOutcome outcome;
};

// Used for reading only: WriteVisitor spells the same words in its format strings, so a new or
// renamed outcome has to change in both places.
constexpr std::array outcome_words = {
    OutcomeWord{"text", PdfOutcome::Text},
    OutcomeWord{"notext", PdfOutcome::NoText},
    OutcomeWord{"toomanyscans", PdfOutcome::TooManyScans},
    OutcomeWord{"toobig", PdfOutcome::TooBig},
    OutcomeWord{"protected", PdfOutcome::Protected},
    OutcomeWord{"unreadable", PdfOutcome::Unreadable},
};

[[nodiscard]] std::optional<PdfOutcome> outcome_of(std::string_view word) {
    for (const OutcomeWord& row : outcome_words) {
        if (row.word == word) return row.outcome;
    }
    return std::nullopt;
}

// The counterpart of scan_format; both must know the same two words.
[[nodiscard]] std::string_view format_word(ScanFormat format) { return format == ScanFormat::Png ? "png" : "jpeg"; }

// ---- writing

class Writer {
public:
    explicit Writer(ReportSink& sink) : sink_(sink) {}

    void line(std::string_view text) {
        // After the first refused piece ok_ stays false and later calls do nothing, so the visitor
        // can write on without checking each step.
        if (ok_) ok_ = sink_.put(fmt::format("{}\n", text));
    }
    // A payload goes in one write of its own, then its line feed.
    void payload(std::string_view bytes) {
        if (ok_ && !bytes.empty()) ok_ = sink_.put(bytes);
        // The line feed follows an empty payload too, because parse_scan expects one even after a
        // scan text of length 0.
        if (ok_) ok_ = sink_.put("\n");
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    ReportSink& sink_;
    bool ok_ = true;
};

void write_pages(Writer& out, std::span<const PdfPage> pages) {
    for (const PdfPage& page : pages) {
        // The size counts bytes, not characters: page 0 with the text "hello" becomes "page 0 5",
        // then the five bytes and a line feed.
        out.line(fmt::format("page {} {}", page.index, page.text.size()));
        out.payload(page.text);
    }
}

struct WriteVisitor {
    Writer& out;

    void operator()(const pdf_report::Text& report) const {
        // Ten pages of which two have no text give "VLMPDF 3 text 10 2", and the reader then
        // requires exactly eight page records.
        out.line(fmt::format("{} {} text {} {}", report_magic, form_indexed, report.page_count,
                             report.pages_without_text));
        write_pages(out, report.pages);
        // Left out when zero, since the reader refuses an omitted count of 0.
        if (report.scans_omitted != 0) out.line(fmt::format("omitted {}", report.scans_omitted));
    }
    void operator()(const pdf_report::TextWithScans& report) const {
        out.line(fmt::format("{} {} text {} {}", report_magic, form_scans, report.page_count,
                             report.pages_without_text));
        write_pages(out, report.pages);
        for (const ScannedPage& scan : report.scans) {
            // Both lengths stand in the line before either payload, so the reader can find the end
            // of the image whatever bytes it contains, line feeds included.
            out.line(fmt::format("scan {} {} {} {}", scan.index, format_word(scan.format), scan.image.size(),
                                 scan.text.size()));
            out.payload(scan.image);
            out.payload(scan.text);
        }
    }
    void operator()(const pdf_report::NoText& report) const {
        // The page count fills both number fields, because finish accepts "notext" only when they
        // are equal.
        out.line(fmt::format("{} {} notext {} {}", report_magic, form_plain, report.page_count, report.page_count));
    }
    void operator()(const pdf_report::TooManyScans& report) const {
        // The trailing 0 keeps the header at the five fields that parse_header demands of every
        // outcome.
        out.line(fmt::format("{} {} toomanyscans {} 0", report_magic, form_plain, report.page_count));
    }
    void operator()(const pdf_report::TooBig& report) const {
        out.line(fmt::format("{} {} toobig {} 0", report_magic, form_plain, report.page_count));
    }
    void operator()(const pdf_report::Protected&) const {
        out.line(fmt::format("{} {} protected 0 0", report_magic, form_plain));
    }
    void operator()(const pdf_report::Unreadable&) const {
        out.line(fmt::format("{} {} unreadable 0 0", report_magic, form_plain));
    }
};

// Never refuses a piece, which is why report_bytes can ignore the result of write_report.
class StringSink final : public ReportSink {
public:
    [[nodiscard]] bool put(std::string_view bytes) override {
        bytes_.append(bytes);
        return true;
    }
    [[nodiscard]] std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// ---- reading

// Unsigned decimal within 64 bits; leading zeros and one leading plus sign are accepted.
[[nodiscard]] std::optional<uint64_t> number(std::string_view field) {
    // Only one sign is removed, so "++5" fails at the second plus and "+" alone fails as empty.
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: 1844674407370955161 may still take
        // the digit 5, giving the 64-bit maximum, but not the digit 6.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The fields between single spaces; an empty field stands for a doubled, leading or trailing space.
[[nodiscard]] std::vector<std::string_view> fields_of(std::string_view line) {
    // The views point into the line, so its bytes must outlive them. "a  b" with two spaces gives
    // "a", an empty field and "b", and an empty line gives one empty field.
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) return fields;
        line.remove_prefix(space + 1);
    }
}

// Numbers only, exactly `count` of them.
[[nodiscard]] std::optional<std::vector<uint64_t>> numbers(std::string_view rest, std::size_t count) {
    const std::vector<std::string_view> fields = fields_of(rest);
    // A doubled or trailing space adds a field and so fails here.
    if (fields.size() != count) return std::nullopt;
    std::vector<uint64_t> values;
    for (const std::string_view field : fields) {
        const auto value = number(field);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// The word is a view into the report's output, so a header must not outlive that buffer.
struct Header {
    char form = 0;
    std::string_view word;
    uint64_t page_count = 0;
    uint64_t second_count = 0;
};

[[nodiscard]] std::optional<Header> parse_header(std::string_view line) {
    if (!unicode::is_valid_utf8(line)) return std::nullopt;
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() != 5 || fields[0] != report_magic) return std::nullopt;
    const std::string_view form = fields[1];
    // The form digits are consecutive characters, so a range check covers all four. The outcome
    // word is not checked here; finish does that after the records are read.
    if (form.size() != 1 || form[0] < form_plain || form[0] > form_scans) return std::nullopt;
    const auto page_count = number(fields[3]);
    const auto second_count = number(fields[4]);
    // Pages without text can never exceed all pages, whatever the outcome.
    if (!page_count || !second_count || *second_count > *page_count) return std::nullopt;
    return Header{form[0], fields[2], *page_count, *second_count};
}

// The report read so far, between the header and "end".
struct Body {
    std::vector<PdfPage> pages;
    std::vector<ScannedPage> scans;
    std::optional<uint64_t> omitted;
};

// Consumes the output from the front: rest_ starts at the first byte not yet read, and each
// accepted record moves it past its payload. The header is held by reference and must outlive the
// reader.
class Reader {
public:
    Reader(std::string_view output, const Header& header) : rest_(output), header_(header) {}

    // Reads records up to "end"; none on the first broken rule.
    [[nodiscard]] std::optional<Body> records() {
        while (true) {
            const auto line = next_line();
            if (!line) return std::nullopt;
            // Bytes after the "end" line make the whole report invalid.
            if (*line == "end") return rest_.empty() ? std::optional<Body>(std::move(body_)) : std::nullopt;
            // Only "text" may carry records; with any other word the line after the header must be
            // "end".
            if (header_.word != "text" || line->size() < 5 || !unicode::is_valid_utf8(*line)) return std::nullopt;
            if (!record(*line)) return std::nullopt;
        }
    }

    // The next line without its LF; none when no LF is left.
    [[nodiscard]] std::optional<std::string_view> next_line() {
        const std::size_t lf = rest_.find('\n');
        // An output cut off in the middle of a line ends here.
        if (lf == std::string_view::npos) return std::nullopt;
        const std::string_view line = rest_.substr(0, lf);
        rest_.remove_prefix(lf + 1);
        return line;
    }

private:
    [[nodiscard]] bool record(std::string_view line) {
        if (line.starts_with("page ")) return page(line.substr(5));
        if (line.size() >= 8 && line.starts_with("omitted ")) return omitted(line.substr(8));
        if (line.starts_with("scan ")) return scan(line.substr(5));
        return false;
    }

    [[nodiscard]] bool page(std::string_view rest) {
        const bool indexed = header_.form == form_indexed || header_.form == form_scans;
        const auto values = numbers(rest, indexed ? 2 : 1);
        if (!values) return false;
        // Forms without an index number the pages by record order, starting at 0.
        uint64_t index = body_.pages.size();
        if (indexed) {
            index = (*values)[0];
            if (index >= header_.page_count) return false;
            // Strictly rising indexes rule out duplicates as well as disorder.
            if (!body_.pages.empty() && index <= body_.pages.back().index) return false;
        }
        const uint64_t length = values->back();
        // Equality is refused too, because the line feed needs one more byte: a length of 5
        // requires at least 6 bytes left. The check comes before the narrowing cast and before any
        // access to the payload.
        if (length < 1 || length >= rest_.size()) return false;
        const auto size = static_cast<std::size_t>(length);
        const std::string_view text = rest_.substr(0, size);
        // The text is checked by itself, so a length that cuts a character in two is refused.
        if (rest_[size] != '\n' || !unicode::is_valid_utf8(text)) return false;
        body_.pages.push_back(PdfPage{index, std::string(text)});
        rest_.remove_prefix(size + 1);
        return true;
    }

    [[nodiscard]] bool omitted(std::string_view rest) {
        // At most one such record, and only in form 3.
        if (header_.form != form_indexed || body_.omitted) return false;
        const auto count = number(rest);
        if (!count || *count == 0) return false;
        body_.omitted = *count;
        return true;
    }

    [[nodiscard]] bool scan(std::string_view rest) {
        // The scans accepted so far go along, since the limit on their number and the rising order
        // depend on them.
        auto parsed = parse_scan(rest, rest_, header_.form, header_.page_count, body_.scans);
        if (!parsed || parsed->consumed > rest_.size()) return false;
        body_.scans.push_back(std::move(parsed->page));
        rest_.remove_prefix(parsed->consumed);
        return true;
    }

    std::string_view rest_;
    const Header& header_;
    Body body_;
};

[[nodiscard]] std::optional<PdfReport> text_report(const Header& header, Body body) {
    if (body.scans.empty() && body.pages.empty()) return std::nullopt;
    // Scans do not enter the sum, as a scanned page counts among the pages without text: 10 pages
    // with 7 page records need a second number of 3, however many scans there are.
    if (body.pages.size() + header.second_count != header.page_count) return std::nullopt;
    // Built before the pages are moved into the result.
    std::string joined = join_pages(body.pages);
    if (body.scans.empty()) {
        return pdf_report::Text{std::move(joined), std::move(body.pages), header.page_count, header.second_count,
                                body.omitted.value_or(0)};
    }
    return pdf_report::TextWithScans{std::move(joined), std::move(body.pages), std::move(body.scans),
                                     header.page_count, header.second_count};
}

[[nodiscard]] bool scans_fit(const Header& header, const Body& body) {
    // These two forms promise at least one scan. Since only "text" can have records, they fail
    // here with any other outcome word.
    const bool scans_required = header.form == form_scans_no_text || header.form == form_scans;
    if (scans_required && body.scans.empty()) return false;
    if (body.scans.empty()) return true;
    // Form 3 accepts omitted and scan records alike, but not both in one report.
    if (body.omitted) return false;
    // A page is either text or a scan, never both. The nested loops stay affordable because
    // parse_scan admits at most 50 scans.
    for (const ScannedPage& scan : body.scans) {
        for (const PdfPage& page : body.pages) {
            if (page.index == scan.index) return false;
        }
    }
    return true;
}

[[nodiscard]] std::optional<PdfReport> finish(const Header& header, Body body) {
    if (!scans_fit(header, body)) return std::nullopt;
    const auto outcome = outcome_of(header.word);
    if (!outcome) return std::nullopt;
    switch (*outcome) {
        case PdfOutcome::Text: return text_report(header, std::move(body));
        case PdfOutcome::NoText:
            // The header allows a smaller second number, which would contradict "notext".
            if (header.second_count != header.page_count) return std::nullopt;
            return pdf_report::NoText{header.page_count};
        case PdfOutcome::TooManyScans: return pdf_report::TooManyScans{header.page_count};
        case PdfOutcome::TooBig: return pdf_report::TooBig{header.page_count};
        case PdfOutcome::Protected: return pdf_report::Protected{};
        case PdfOutcome::Unreadable: return pdf_report::Unreadable{};
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<ScanFormat> scan_format(std::string_view word) {
    if (word == "png") return ScanFormat::Png;
    if (word == "jpeg") return ScanFormat::Jpeg;
    return std::nullopt;
}

[[nodiscard]] bool signed_image(std::string_view image, ScanFormat format) {
    // Compares the opening bytes only; the image is not decoded, so damage further on goes
    // unnoticed here.
    return image.starts_with(format == ScanFormat::Png ? png_signature : jpeg_signature);
}

}  // namespace

bool write_report(const PdfReport& report, ReportSink& sink) {
    Writer out(sink);
    std::visit(WriteVisitor{out}, report);
    // Written last, so that a reader can tell a complete report from one that broke off between
    // two records.
    out.line("end");
    return out.ok();
}

std::string report_bytes(const PdfReport& report) {
    StringSink sink;
    (void)write_report(report, sink);
    return sink.take();
}

std::optional<PdfReport> parse_report(std::string_view output) {
    const std::size_t lf = output.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    const auto header = parse_header(output.substr(0, lf));
    if (!header) return std::nullopt;
    // Reader keeps a reference to the header inside this optional, which therefore has to stay in
    // place until the records are read.
    Reader reader(output.substr(lf + 1), *header);
    auto body = reader.records();
    if (!body) return std::nullopt;
    return finish(*header, std::move(*body));
}

std::optional<ParsedScan> parse_scan(std::string_view fields, std::string_view after, char form,
                                     uint64_t page_count, std::span<const ScannedPage> accepted) {
    // Form 1 has no scan records.
    if (form != form_scans_no_text && form != form_indexed && form != form_scans) return std::nullopt;
    const bool with_text = form == form_scans;
    const std::vector<std::string_view> parts = fields_of(fields);
    if (parts.size() != (with_text ? 4U : 3U)) return std::nullopt;
    const auto index = number(parts[0]);
    const auto format = scan_format(parts[1]);
    const auto image_length = number(parts[2]);
    // Without a text field the length counts as 0, so the check below only has to catch numbers
    // that failed to parse.
    const auto text_length = with_text ? number(parts[3]) : std::optional<uint64_t>(0);
    if (!index || !format || !image_length || !text_length) return std::nullopt;
    if (accepted.size() >= pdf_report::max_scans || *index >= page_count) return std::nullopt;
    // Looking at the last accepted scan is enough, because every earlier one has a smaller index.
    if (!accepted.empty() && *index <= accepted.back().index) return std::nullopt;
    // Bounds the length before the cast and before the view is taken. An image that fills all
    // remaining bytes passes here and fails below for want of its line feed.
    if (*image_length < 1 || *image_length > pdf_report::max_scan_image_bytes || *image_length > after.size()) {
        return std::nullopt;
    }
    const auto image_size = static_cast<std::size_t>(*image_length);
    const std::string_view image = after.substr(0, image_size);
    if (!signed_image(image, *format)) return std::nullopt;
    if (image_size >= after.size() || after[image_size] != '\n') return std::nullopt;
    // Counts the line feeds too: an image of 1000 bytes and a text of 20 consume 1001 + 21 = 1022
    // bytes.
    std::size_t consumed = image_size + 1;
    std::string_view text;
    if (with_text) {
        const std::string_view left = after.substr(consumed);
        if (*text_length >= left.size()) return std::nullopt;
        const auto text_size = static_cast<std::size_t>(*text_length);
        text = left.substr(0, text_size);
        if (left[text_size] != '\n' || !unicode::is_valid_utf8(text)) return std::nullopt;
        consumed += text_size + 1;
    }
    // Image and text are copied, so the result does not depend on the output buffer.
    return ParsedScan{ScannedPage{*index, *format, std::string(image), std::string(text)}, consumed};
}

std::string join_pages(std::span<const PdfPage> pages) {
    std::string joined;
    for (const PdfPage& page : pages) {
        // Asks whether anything has been joined yet, not for the position, so empty texts at the
        // start would add no separator. "a" and "b" give "a", two line feeds, "b".
        if (!joined.empty()) joined += "\n\n";
        joined += page.text;
    }
    return joined;
}

}  // namespace vellumary::pdf_text
