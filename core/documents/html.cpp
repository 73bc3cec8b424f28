/*
 * Turns HTML into plain text in one forward pass, then tidies the lines. The pass copies the text
 * up to each '<' and lets a markup step decide where the text goes on. A stack of open elements
 * holds the text each one owes when it ends, a line break for blocks or a space for table cells,
 * so that closing tags, implied ends and the end of the input all write it the same way. The pass
 * leaves surplus spaces and blank lines behind, which the tidying removes.
 */
#include "core/documents/html.h"

#include "core/documents/extract.h"
#include "core/translate/sanitize.h"
#include "core/translate/utf8_walk.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vellumary {

namespace {

constexpr std::string_view comment_open = "!--";
constexpr std::string_view comment_close = "-->";

// The comparison is exact and the lists are in lower case, so the name must be in lower case too.
template <std::size_t N>
[[nodiscard]] bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Skipped with their content.
constexpr std::array<std::string_view, 4> hidden_elements{"head", "script", "style", "noscript"};
// Their content is text without markup.
constexpr std::array<std::string_view, 2> raw_text_elements{"title", "textarea"};
// These have no end tag, so `start_tag` returns before putting them on the stack. Left there, they
// would stay innermost and stop `close_implied` from reaching the elements below.
constexpr std::array<std::string_view, 19> void_elements{
    "br",    "hr",    "col",  "img",   "wbr",  "area",  "base",   "link",    "meta",     "embed",
    "frame", "input", "param", "track", "keygen", "source", "command", "isindex", "basefont",
};
// Each on a line of its own.
constexpr std::array<std::string_view, 10> block_elements{"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6"};
constexpr std::array<std::string_view, 2> cell_elements{"td", "th"};
// Start tags that end an open paragraph.
constexpr std::array<std::string_view, 27> paragraph_closers{
    "address", "article", "aside",  "blockquote", "dir", "div", "dl",   "fieldset", "footer",
    "form",    "h1",      "h2",     "h3",         "h4",  "h5",  "h6",   "header",   "hr",
    "li",      "menu",    "nav",    "ol",         "p",   "pre", "section", "table", "ul",
};
// h6 is left out on purpose: it neither closes nor is closed by another heading.
constexpr std::array<std::string_view, 5> closing_headings{"h1", "h2", "h3", "h4", "h5"};

[[nodiscard]] bool is_html_white_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Tells whether a start tag ends the innermost open element without an end tag. With a cell open
// inside a row, "tr" ends the cell, and on the next turn of `close_implied` the row too. An h1 is
// ended by h2 but not by another h1.
[[nodiscard]] bool implied_end(std::string_view open, std::string_view start) {
    if (open == "p") return listed(paragraph_closers, start);
    if (listed(closing_headings, open)) return listed(closing_headings, start) && start != open;
    if (open == "li") return start == "li";
    if (listed(cell_elements, open)) return start == "td" || start == "th" || start == "tr";
    if (open == "tr") return start == "tr";
    return false;
}

// A start tag begins with a letter; any other character after '<' is text.
[[nodiscard]] bool starts_tag(std::string_view text, std::size_t at) {
    return u_isUAlphabetic(static_cast<UChar32>(utf8_walk::at(text, at).code_point));
}

// Just after the first '>' at or after `from`, or the end of the text.
[[nodiscard]] std::size_t after_close(std::string_view text, std::size_t from) {
    const std::size_t close = text.find('>', from);
    return close == std::string_view::npos ? text.size() : close + 1;
}

}  // namespace

// The count must be raised before the move, which leaves the element's name unspecified.
void OpenElements::push(OpenElement element) {
    ++counts_[element.name];
    stack_.push_back(std::move(element));
}

std::optional<OpenElement> OpenElements::pop() {
    if (stack_.empty()) return std::nullopt;
    OpenElement element = std::move(stack_.back());
    stack_.pop_back();
    const auto count = counts_.find(element.name);
    // Each push added to this name's count, so the entry exists. It is erased at zero, which
    // leaves only names that are open now.
    if (--count->second == 0) counts_.erase(count);
    return element;
}

const OpenElement* OpenElements::innermost() const { return stack_.empty() ? nullptr : &stack_.back(); }

// Gives the depth that remains once the innermost element of this name is closed. For the stack
// div, p, b and the name "p" it gives 1, so `close_to` pops b and p. An unknown name gives the
// full depth, and nothing is popped.
std::size_t OpenElements::depth_below_innermost(const std::string& name) const {
    for (std::size_t i = stack_.size(); i > 0; --i) {
        if (stack_[i - 1].name == name) return i - 1;
    }
    return stack_.size();
}

// Line breaks in the source become spaces here, so those in the output come from elements alone.
// White space is collapsed after the entities are decoded and within one call only: "a <b> b"
// yields two spaces, and `tidy_lines` removes the second.
void HtmlReader::push_text(std::string& out, std::string_view raw) {
    if (raw.empty()) return;
    const std::string decoded = sanitize::decode_entities(raw);
    bool in_space = false;
    for (const char c : decoded) {
        if (!is_html_white_space(c)) {
            out.push_back(c);
            in_space = false;
        } else if (!in_space) {
            out.push_back(' ');
            in_space = true;
        }
    }
}

// Stops at the first element that the tag does not end. With b open inside p, a following div
// leaves both open, because b is innermost and has no implied end.
void HtmlReader::close_implied(OpenElements& open, std::string_view start_name, std::string& out) {
    while (const OpenElement* innermost = open.innermost()) {
        if (!implied_end(innermost->name, start_name)) return;
        out.append(open.pop()->end_text);
    }
}

void HtmlReader::close_to(OpenElements& open, std::size_t depth, std::string& out) {
    while (open.depth() > depth) out.append(open.pop()->end_text);
}

namespace {

// One step of the pass at a '<'; gives where the text goes on, or none when the rest is dropped.
class MarkupStep {
public:
    MarkupStep(std::string_view html, OpenElements& open, std::string& out) : html_(html), open_(open), out_(out) {}

    [[nodiscard]] std::optional<std::size_t> at(std::size_t q) {
        if (html_.substr(q + 1, comment_open.size()) == comment_open) {
            // The search starts at the '!', so the opening's own hyphens may belong to the close
            // and "<!-->" is a complete comment. A comment that is never closed swallows the rest.
            const std::size_t close = html_.find(comment_close, q + 1);
            return close == std::string_view::npos ? html_.size() : close + comment_close.size();
        }
        // Must come before the next character is read, as there is none; the lone '<' is kept as
        // text.
        if (q + 1 == html_.size()) {
            out_.push_back('<');
            return std::nullopt;
        }
        const char c = html_[q + 1];
        if (c == '!' || c == '?') return after_close(html_, q + 1);
        if (c == '/') return end_tag(q);
        if (!starts_tag(html_, q + 1)) {
            out_.push_back('<');
            // Only the '<' is consumed, so in "x <3" the digit is read next as ordinary text.
            return q + 1;
        }
        const std::size_t close = sanitize::find_tag_end(html_, q + 1);
        // A start tag cut off by the end of the input is dropped with everything after it, unlike
        // a lone '<'.
        if (close == std::string_view::npos) return std::nullopt;
        return start_tag(sanitize::read_tag_name(html_, q + 1), close + 1);
    }

private:
    [[nodiscard]] std::size_t end_tag(std::size_t q) {
        const std::string name = sanitize::read_tag_name(html_, q + 2);
        if (name == "br") {
            out_.push_back('\n');
        } else if (open_.holds(name)) {
            HtmlReader::close_to(open_, open_.depth_below_innermost(name), out_);
        }
        return after_close(html_, q + 1);
    }

    // `p` is the position just after the tag's '>'. Hidden and raw text elements are dealt with
    // first and leave the stack untouched.
    [[nodiscard]] std::optional<std::size_t> start_tag(const std::string& name, std::size_t p) {
        if (listed(hidden_elements, name)) {
            const auto end = sanitize::find_end_tag(html_, p, name);
            return end ? end->end : html_.size();
        }
        if (listed(raw_text_elements, name)) {
            const auto end = sanitize::find_end_tag(html_, p, name);
            // Without an end tag the content cannot be bounded, so none of it is written and the
            // pass ends.
            if (!end) return std::nullopt;
            HtmlReader::push_text(out_, html_.substr(p, end->start - p));
            return end->end;
        }
        // Runs before the new element writes anything, so that the old one's end text comes first.
        // "<p>a<p>b" gives a break for the end of the first paragraph and one for the start of the
        // second, which `tidy_lines` turns into one blank line between a and b.
        HtmlReader::close_implied(open_, name, out_);
        if (listed(void_elements, name)) {
            if (name == "br") out_.push_back('\n');
            return p;
        }
        if (listed(block_elements, name)) {
            out_.push_back('\n');
            open_.push({name, "\n"});
        } else {
            open_.push({name, listed(cell_elements, name) ? " " : ""});
        }
        return p;
    }

    std::string_view html_;
    OpenElements& open_;
    std::string& out_;
};

}  // namespace

std::string HtmlReader::read(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    OpenElements open;
    MarkupStep step(html, open, out);
    std::size_t p = 0;
    while (p < html.size()) {
        const std::size_t q = html.find('<', p);
        if (q == std::string_view::npos) {
            push_text(out, html.substr(p));
            break;
        }
        push_text(out, html.substr(p, q - p));
        // A position given here is always beyond `q`, so the loop moves forward and ends.
        const auto next = step.at(q);
        if (!next) break;
        p = *next;
    }
    // Also reached when the pass stops early, so elements still open write their end text.
    close_to(open, 0, out);
    return out;
}

std::string HtmlReader::tidy_lines(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool previous_blank = false;
    std::size_t start = 0;
    // The comparison includes the end, so the empty piece after a final line break is visited as a
    // blank line; the next start then lies past the end.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            // Blank lines are only remembered and written before the next line with content. A run
            // of them therefore becomes one, and those at the start or end of the text vanish.
            previous_blank = true;
        } else {
            line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
            if (!result.empty()) result.append(previous_blank ? "\n\n" : "\n");
            for (std::size_t i = 0; i < line.size(); ++i) {
                // Compares with the untouched line rather than the result, so "a   b" keeps just
                // the first of its three spaces.
                if (line[i] == ' ' && i > 0 && line[i - 1] == ' ') continue;
                result.push_back(line[i]);
            }
            previous_blank = false;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace vellumary

namespace vellumary::extract {

ImportedText read_html(std::string_view bytes) {
    const auto decoded = decode_text(bytes);
    if (!decoded || decoded->text.find('\0') != std::string::npos) {
        return import_failure(ImportOutcome::NotText, DocumentKind::Html);
    }
    // A page with markup but no visible text comes out of the tidying empty, and `finish_text`
    // reports it as Empty.
    return finish_text(HtmlReader::tidy_lines(HtmlReader::read(decoded->text)), DocumentKind::Html,
                       decoded->fallback_used);
}

}  // namespace vellumary::extract
