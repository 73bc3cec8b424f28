// The Glossary tab: one row per pair of terms with its two fields and a remove button, a button
// that adds an empty row, and a note once more complete pairs are listed than a request carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "src/app/settings/preferences_view.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

inline constexpr float GLOSSARY_FIELD_LEAST = 40;
inline constexpr float GLOSSARY_REMOVE_WIDTH = 32;
inline constexpr float GLOSSARY_ARROW_WIDTH = 20;
inline constexpr float GLOSSARY_ROW_GAP = 8;
inline constexpr float GLOSSARY_ROW_HEIGHT = 34;

// F = max(40, (max(A, 1) − 76) / 2): the remove button, the arrow and three gaps share the row.
[[nodiscard]] float glossary_field_width(float available);

// The row's trimmed source, or "… i/n" (i counted from 1) when that is empty.
[[nodiscard]] std::string glossary_row_name(const GlossaryRow& row, std::size_t position, std::size_t count);

// The rows whose both terms hold more than white space: the ones the settings keep.
[[nodiscard]] std::size_t complete_rows(std::span<const GlossaryRow> rows);

// Whether the note shows: more complete rows than a request carries.
[[nodiscard]] bool glossary_note_shown(std::span<const GlossaryRow> rows);

struct GlossaryRowLabels {
    std::string source;
    std::string target;
    std::string remove;
};

// The row asked to go in this frame, applied once every row is drawn.
struct GlossaryRemoval {
    bool requested = false;
    std::uint64_t position = 0;
};

// One row on a line, 8 apart: the source field, the arrow, the target field and the remove button.
// The fields' ids hold the row's position, so focus and caret follow the row when others go.
void glossary_row(toolkit::Ui& ui, float field_width, GlossaryRow& row, const GlossaryRowLabels& labels,
                  GlossaryRemoval& removal);

// The tab's one card: the hint, the rows, "+ Add term" and the note.
void glossary_tab(toolkit::Ui& column, App& app);

}  // namespace vellumary::prefs_view
