// The translation inside the result view: laid out paragraph by paragraph with a cache keyed by
// each paragraph's text hash, drawn only where the view shows it, right-to-left paragraphs
// reordered line by line and aligned to the right. A frame hashes only the paragraphs that may
// have changed, so its cost does not grow with the unchanged rest of a long document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/bidi.h"
#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary::main_window {

inline constexpr float RESULT_TEXT_SIZE = 15;
inline constexpr float PARAGRAPH_SPACING = 8;

// What a paragraph draws, laid out once: the wrapped paragraph, the joined lines of a mixed one, or
// one galley per line of a right-to-left one.
struct ParagraphDrawing {
    std::vector<std::shared_ptr<const toolkit::Galley>> galleys;
    // Only for a paragraph with right-to-left characters: its wrapped lines.
    std::optional<std::vector<bidi::WrappedLine>> lines;
    std::uint64_t font_generation = 0;
    bool rtl_base = false;  // the first strong character runs right to left
    // A long paragraph without right-to-left text: its galleys are pieces of it, one under the
    // other, each beginning at a row start, so that a paragraph that grows lays out its end alone.
    bool pieces = false;
    // Some character had no glyph yet: the layout is made again once the fonts were rebuilt.
    bool missing_glyphs = false;
};

// One cached paragraph; a long answer has one for each of its paragraphs, most of them without
// their drawing, so it is kept small.
struct ParagraphLayout {
    std::uint64_t hash = 0;
    // The text as last hashed: its length and where its bytes were. A text of the same length in
    // the same place counts as unchanged until it is hashed again (in view, last, or its turn).
    std::size_t length = 0;
    std::uintptr_t address = 0;
    // None while the height is estimated or once the glyphs were let go.
    std::shared_ptr<ParagraphDrawing> drawing;
    float height = 0;
    // Not laid out yet (a frame lays out a bounded amount of text out of view): its height is
    // guessed from its length until it is.
    bool estimated = false;

    [[nodiscard]] bool drawn() const { return drawing != nullptr; }
};

struct ResultLayoutCache {
    std::vector<ParagraphLayout> entries;
    float width = 0;
    float scale = 0;
    std::uint8_t light = 2;     // 0 dark, 1 light, 2 unset
    std::uint64_t layouts = 0;  // paragraphs laid out so far, for measurements
    std::uint64_t hashes = 0;   // paragraph texts hashed so far, for measurements
    std::uint64_t laid_bytes = 0;  // bytes of text laid out so far, for measurements
    std::size_t held_bytes = 0;    // of the paragraphs holding their galleys: at the last frame's end, then with those this one laid
    // The first of the paragraphs that this frame hashes again whatever they look like, so that an
    // edit that kept a text's length and place is still found within a bounded number of frames.
    std::size_t recheck_from = 0;
    // Counts the frames that found the paragraphs changed; the first paragraph laid again, added or
    // dropped in the last of them, so that what is built from all of them is built again from there.
    std::uint64_t revision = 1;
    std::size_t first_changed = 0;
    std::size_t changed_from = 0;  // while a frame lays them out
};

// The bytes of paragraphs out of view that one frame lays out; the others wait, their heights guessed.
inline constexpr std::size_t LAID_OUT_OF_VIEW_PER_FRAME = 256 * 1024;
// Past this many bytes of paragraphs holding their galleys (a few screenfuls), those out of view
// keep only their heights and are laid out again when they come into view: the glyphs of a
// paragraph take some fifty times its text, so a long answer holds those of what is shown.
inline constexpr std::size_t HELD_LAID_BYTES = 4 * 1024;

// Paragraphs hashed again in each frame besides the visible and the last one.
inline constexpr std::size_t RECHECKED_PER_FRAME = 32;

struct ResultTextInput {
    std::span<const std::string> paragraphs;
    std::string_view placeholder;
    toolkit::Rect view;  // its width wraps the placeholder
    const widgets::Palette* palette = nullptr;
    ResultLayoutCache* cache = nullptr;
    bool light = true;
    bool whole_selection = false;
};

// Draws the paragraphs into the scroll area's content; `viewport` is the visible part, in
// coordinates whose origin is the content's top-left corner.
void result_text(const ResultTextInput& input, toolkit::Ui& ui, toolkit::Rect viewport);

// Brings `joined` (the paragraphs joined by line feeds as they stood at revision `previous`) to the
// paragraphs as the cache last found them: from the first one changed when `previous` is the
// revision before the cache's, else whole.
void join_changed(const ResultLayoutCache& cache, std::span<const std::string> paragraphs, std::uint64_t previous,
                  std::string& joined);

// The space that stands for a paragraph out of view: its height and the gap, to 1/32 px.
[[nodiscard]] float skipped_space(float height);

}  // namespace vellumary::main_window
