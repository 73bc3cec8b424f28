// The result as its non-blank lines, kept up to date piece by piece while an answer streams in,
// so that the whole text is never split again for each piece.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

// After every append, `lines` holds the non-blank lines of everything appended since both were
// emptied (cut at line feeds, a carriage return before a line feed left out) exactly as
// widgets::split_lines gives them for the whole text; `current` is the line being received.
struct ResultLines {
    std::vector<std::string> lines;  // the last entry grows while it is the current line
    std::string current;             // the text since the last line feed, blank or not

    friend bool operator==(const ResultLines&, const ResultLines&) = default;
};

}  // namespace vellumary

namespace vellumary::result_view {

// Appends one newly arrived piece. A piece may end anywhere, inside a character too.
void append_streamed_text(ResultLines& result, std::string_view piece);

}  // namespace vellumary::result_view
