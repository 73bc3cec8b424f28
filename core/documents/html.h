// The HTML reader of the import: one forgiving pass over decoded text that keeps the text a
// browser would show, one line per block and a blank line between blocks. Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumary {

struct OpenElement {
    std::string name;           // lower case
    std::string_view end_text;  // appended when the element is closed
};

// The open elements, innermost last, with a count per name so that an end tag without an open
// element is answered without walking the stack.
class OpenElements {
public:
    void push(OpenElement element);
    [[nodiscard]] std::optional<OpenElement> pop();
    [[nodiscard]] const OpenElement* innermost() const;
    [[nodiscard]] std::size_t depth() const { return stack_.size(); }
    [[nodiscard]] bool holds(const std::string& name) const { return counts_.contains(name); }
    // The depth below the innermost element of that name; the name must be held.
    [[nodiscard]] std::size_t depth_below_innermost(const std::string& name) const;

private:
    std::vector<OpenElement> stack_;
    std::unordered_map<std::string, uint32_t> counts_;
};

class HtmlReader {
public:
    // The page's text with one line per block; line ends and runs of spaces are still raw.
    [[nodiscard]] static std::string read(std::string_view html);

    // Trims every line, collapses runs of spaces and keeps at most one blank line between lines.
    [[nodiscard]] static std::string tidy_lines(std::string_view text);

    // Appends text between tags, references decoded and each run of white space one space.
    static void push_text(std::string& out, std::string_view raw);
    // Closes the open elements that a start tag of that name ends.
    static void close_implied(OpenElements& open, std::string_view start_name, std::string& out);
    // Closes every element above `depth`, innermost first.
    static void close_to(OpenElements& open, std::size_t depth, std::string& out);
};

}  // namespace vellumary
