/*
 * Draws a usage summary as a table card, an optional card about cache savings and closing price
 * notes, or a single notice when there are no rows. The table is painted at computed coordinates,
 * not by the layout: panel reserves a card whose height comes from table_height, and the painting
 * code then steps down by the same row and legend constants. A change to one side therefore needs
 * the same change on the other. The text builders for costs, labels and savings take no part in
 * drawing, and the column measuring calls the same ones as the painting, so measured and painted
 * strings agree.
 */
#include "src/screens/usage_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>

#include "core/base/format_into.h"
#include "core/i18n/formats.h"
#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/usage/ledger.h"
#include "src/display/bidi.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::usage_view {

namespace {

using toolkit::Rect;
using toolkit::Rgba;
using toolkit::Vec2;
using widgets::FontId;

constexpr std::string_view dash = "\u2014";
constexpr std::string_view estimated_mark = "*";
constexpr std::string_view listed_mark = "\u2020";
constexpr float card_elevation = 1;  // the report's cards are the history rows' raised card
// The two insets take 2 * 19 = 38 of this, which leaves 18 for the header and the extra room.
constexpr float card_frame = 56;     // the card's insets, header and the total line's extra room
constexpr float legend_line = 18;
constexpr float column_gap = 12;
constexpr float rows_from_top = 20;
constexpr float savings_frame = 48;
// The insets take 38, so lines wrap 2 short of the inner width.
constexpr float savings_wrap_margin = 40;  // the text wraps a little inside the card's inner width
constexpr float after_savings = 12;
constexpr float cell_size = 12.5f;

std::string number(uint64_t n) { return i18n::group_thousands(n, i18n::number_separators().thousands); }

// The order of the marks is fixed: an amount that is both estimated and taken from listed prices
// ends in the star and then the dagger.
std::string with_marks(uint64_t amount, bool estimated, bool listed) {
    std::string text = i18n::format_usd_micros(amount);
    if (estimated) text += estimated_mark;
    if (listed) text += listed_mark;
    return text;
}

// Cached input tokens are counted apart from the other input, and the table shows the two as one
// figure. The addition stops at the largest value instead of wrapping round to a small one.
uint64_t shown_input(uint64_t input, uint64_t cached) { return ledger::saturating_add(input, cached); }

// Rows that fail this still show their calls and tokens, but they have no say in whether a total
// cost or a saved amount can be shown.
bool counts_for_cost(const UsageRow& row) { return row.pricing != RowPricing::NotPriced; }

// Paints a text at `at` (its top-left corner) and records it for the accessibility data.
class Writer {
public:
    // Keeps plain pointers to the Ui and its palette, so a Writer must not outlive the Ui it was
    // made for.
    explicit Writer(toolkit::Ui& ui) : ui_(&ui), palette_(&widgets::current_palette(ui.ctx())) {}
    [[nodiscard]] const widgets::Palette& palette() const { return *palette_; }
    [[nodiscard]] toolkit::Fonts& fonts() const { return ui_->ctx().fonts(); }

    std::shared_ptr<const toolkit::Galley> lay(std::string_view text, const FontId& font, Rgba colour,
                                               float wrap = std::numeric_limits<float>::infinity()) const {
        return toolkit::layout_simple(fonts(), text, font, colour, wrap);
    }
    void put(Vec2 at, const std::shared_ptr<const toolkit::Galley>& galley, Rgba colour) {
        // Leaving before count_ advances means an empty text uses up no number.
        if (galley->rows().empty()) return;
        ui_->painter().galley(at, galley, colour);
        toolkit::Response place;
        // The number is the text's position in painting order, so the same sequence of texts gets
        // the same ids on each pass. Two Writers on one Ui would both start at 0 and produce equal
        // ids.
        place.id = ui_->id().with("usage-text").with(count_++);
        place.rect = Rect::from_min_size(at, galley->size());
        ui_->ctx().access().report(place, toolkit::AccessRole::Label, galley->job().text);
    }
    float left(Vec2 at, std::string_view text, const FontId& font, Rgba colour, float wrap) {
        auto galley = lay(text, font, colour, std::max(wrap, 1.0f));
        put(at, galley, colour);
        return galley->size().y;
    }
    // The text is laid out first because its left edge follows from its width: a text 40 wide with
    // its right edge at 500 starts at 460.
    void right(float right_edge, float top, std::string_view text, const FontId& font, Rgba colour) {
        auto galley = lay(text, font, colour);
        put({right_edge - galley->size().x, top}, galley, colour);
    }
    void elided(Vec2 at, std::string_view text, const FontId& font, Rgba colour, float width) {
        // cut_ is read only when the function reports a cut; otherwise the caller's text is laid
        // out unchanged.
        const bool cut = widgets::cut_to_width(fonts(), text, std::max(width, 1.0f), font, cut_);
        put(at, widgets::layout_line(fonts(), cut ? std::string_view(cut_) : text, font, colour), colour);
    }
    void rule(float x0, float x1, float y) {
        ui_->painter().add(toolkit::LineShape{{x0, y}, {x1, y}, {1, palette_->border}});
    }

private:
    toolkit::Ui* ui_;
    const widgets::Palette* palette_;
    std::uint64_t count_ = 0;
    std::string cut_;  // the cut labels, one after another
};

struct Columns {
    float calls_right;
    float input_right;
    float output_right;
    float cost_right;
    float model_width;
};

// Works leftwards from the right edge, and the model column takes what remains. For an edge pair
// of 0 and 600 with widths calls 40, input 50, output 50 and cost 60, the right edges are 404,
// 466, 528 and 600, and the model gets 600 - 200 - 48 = 352. Four gaps are subtracted because one
// stands before each numeric column.
Columns columns(float x0, float x1, const ColumnWidths& w) {
    const float output_right = x1 - (w.cost + column_gap);
    const float input_right = output_right - (w.output + column_gap);
    const float calls_right = input_right - (w.input + column_gap);
    const float model = (x1 - x0) - (w.calls + w.input + w.output + w.cost) - 4 * column_gap;
    return {calls_right, input_right, output_right, x1, std::max(model, 1.0f)};
}

using Cells = std::array<std::string, 4>;  // calls, input, output, cost

// The cells are matched to columns by position alone, so each array passed in must follow the
// order calls, input, output, cost.
void numbers(Writer& out, const Columns& c, float top, const Cells& cells, const FontId& font, Rgba colour) {
    out.right(c.calls_right, top, cells[0], font, colour);
    out.right(c.input_right, top, cells[1], font, colour);
    out.right(c.output_right, top, cells[2], font, colour);
    out.right(c.cost_right, top, cells[3], font, colour);
}

// Paints the legends that apply, one below another from k, and gives the position after the last.
// The three conditions must match the ones table_height counts, or the card would be reserved for
// a different number of lines.
float legends(Writer& out, float x0, float x1, float k, const UsageSummary& report, bool listed) {
    const widgets::Palette& p = out.palette();
    const float wrap = x1 - x0;
    if (report.cost_partial) {
        out.left({x0, k}, i18n::tr("UsageCostPartial"), widgets::regular(11), p.highlight, wrap);
        k += legend_line;
    }
    // One buffer serves both marked legends; each text is laid out before the buffer is written
    // again.
    fmt::memory_buffer text;
    if (report.estimated) {
        out.left({x0, k}, format_into(text, "{} {}", estimated_mark, i18n::tr("UsageEstimatedLegend")),
                 widgets::regular(11.5f), p.text_muted, wrap);
        k += legend_line;
    }
    if (listed) {
        out.left({x0, k}, format_into(text, "{} {}", listed_mark, i18n::tr("UsageListedPrice")), widgets::regular(11.5f),
                 p.text_muted, wrap);
        k += legend_line;
    }
    return k;
}

void wide_table(Writer& out, Rect inner, const TableInput& input) {
    const UsageSummary& report = *input.summary;
    const widgets::Palette& p = out.palette();
    const float x0 = inner.min.x;
    const float x1 = inner.max.x;
    const float y0 = inner.min.y;
    const Columns c = columns(x0, x1, input.widths);
    const FontId header = widgets::regular(12);
    const FontId cell = widgets::regular(cell_size);
    out.left({x0, y0 + 4}, i18n::tr("UsageColModel"), header, p.text_muted, c.model_width);
    const Cells headings{std::string(i18n::tr("UsageColCalls")), std::string(i18n::tr("UsageColInput")),
                                     std::string(i18n::tr("UsageColOutput")), std::string(i18n::tr("UsageColCost"))};
    numbers(out, c, y0 + 4, headings, header, p.text_muted);
    float k = y0 + rows_from_top;
    fmt::memory_buffer label;
    for (const UsageRow& row : report.rows) {
        // A long model name is cut, not wrapped, since each row has a fixed height of WIDE_ROW.
        out.elided({x0, k + 4}, row_label_into(row, label), cell, p.text, c.model_width);
        const Cells cells{number(row.calls), number(shown_input(row.input_tokens, row.cached_input_tokens)),
                                      number(row.output_tokens), cost_cell(row)};
        numbers(out, c, k + 4, cells, cell, p.text_secondary);
        k += WIDE_ROW;
    }
    out.rule(x0, x1, k);
    const FontId total = widgets::strong(cell_size);
    out.left({x0, k + 9}, i18n::tr("UsageTotal"), total, p.text, c.model_width);
    // The totals come from the summary's own fields and are not added up from the rows here.
    const Cells totals{number(report.calls),
                                   number(shown_input(report.input_tokens, report.cached_input_tokens)),
                                   number(report.output_tokens), cost_text(report)};
    numbers(out, c, k + 9, totals, total, p.text);
    (void)legends(out, x0, x1, k + 32, report, input.any_listed);
}

// The view points into `out`, so it has to be used before the next call with the same buffer.
std::string_view counts(fmt::memory_buffer& out, uint64_t calls, uint64_t input, uint64_t cached, uint64_t output) {
    return format_into(out, "{} \u00b7 {} \u00b7 {}", number(calls), number(shown_input(input, cached)), number(output));
}

// Each entry takes two lines within NARROW_ROW: the label and cost at 2 below the row's top, the
// three counts at 21 below it. The heading names the counts in the same order as counts() writes
// them.
void narrow_table(Writer& out, Rect inner, const TableInput& input) {
    const UsageSummary& report = *input.summary;
    const widgets::Palette& p = out.palette();
    const float x0 = inner.min.x;
    const float x1 = inner.max.x;
    const float y0 = inner.min.y;
    const float wrap = x1 - x0;
    out.left({x0, y0 + 3},
             fmt::format("{} \u00b7 {} \u00b7 {}", i18n::tr("UsageColCalls"), i18n::tr("UsageColInput"),
                         i18n::tr("UsageColOutput")),
             widgets::regular(11), p.text_muted, wrap);
    const FontId cell = widgets::regular(cell_size);
    const FontId small = widgets::regular(11.5f);
    float k = y0 + rows_from_top;
    fmt::memory_buffer label;
    fmt::memory_buffer line;
    for (const UsageRow& row : report.rows) {
        const std::string cost = cost_cell(row);
        // The cost is laid out before the label because the label may only use what the cost
        // leaves: with a wrap of 400 and a cost 60 wide, that is 400 - 60 - 12 = 328.
        const auto cost_galley = out.lay(cost, cell, p.text);
        out.put({x1 - cost_galley->size().x, k + 2}, cost_galley, p.text);
        out.elided({x0, k + 2}, row_label_into(row, label), cell, p.text, wrap - cost_galley->size().x - column_gap);
        out.left({x0, k + 21}, counts(line, row.calls, row.input_tokens, row.cached_input_tokens, row.output_tokens),
                 small, p.text_secondary, wrap);
        k += NARROW_ROW;
    }
    out.rule(x0, x1, k);
    k += 6;
    const FontId total = widgets::strong(cell_size);
    out.left({x0, k + 1}, i18n::tr("UsageTotal"), total, p.text, wrap);
    out.right(x1, k + 1, cost_text(report), total, p.text);
    out.left({x0, k + 20},
             counts(line, report.calls, report.input_tokens, report.cached_input_tokens, report.output_tokens), small,
             p.text_secondary, wrap);
    (void)legends(out, x0, x1, k + NARROW_ROW, report, input.any_listed);
}

// The far corner never falls before the near one: a card 30 wide starts its inner area at 19 and
// would end it at 11, so the end is raised to 19 and the width becomes 0.
Rect inset(Rect card) {
    return {{card.min.x + CARD_INSET, card.min.y + CARD_INSET},
            {std::max(card.min.x + CARD_INSET, card.max.x - CARD_INSET), std::max(card.min.y + CARD_INSET, card.max.y - CARD_INSET)}};
}

void savings_card(toolkit::Ui& ui, float width, const std::string& text) {
    toolkit::Fonts& fonts = ui.ctx().fonts();
    // The lines are wrapped before any room is taken, because the card's height depends on how
    // many there are.
    const auto lines = widgets::wrapped_text(fonts, text, widgets::regular(cell_size), std::max(width - savings_wrap_margin, 1.0f));
    float text_height = 0;
    for (const auto& line : lines) text_height += line.galley->size().y;
    const toolkit::Response place = ui.allocate_exact_size({width, std::ceil(text_height + savings_frame)}, toolkit::Sense::hover());
    const Rect card = place.rect;
    widgets::paint_raised_card(ui, card, card_elevation);
    const Rect inner = inset(card);
    toolkit::Painter painter = ui.painter();
    (void)widgets::paint_lines(painter, inner, inner.min.y, lines, widgets::current_palette(ui.ctx()).text);
    // The accessibility data gets the whole sentence once, not one label for each wrapped line.
    ui.ctx().access().report(place, toolkit::AccessRole::Label, text);
    ui.add_space(after_savings);
}

void notes(toolkit::Ui& ui, CalendarDay today) {
    const widgets::Palette& p = widgets::current_palette(ui.ctx());
    const auto note = [&](std::string_view text, float size, Rgba colour) {
        ui.ctx().access().report(widgets::label(ui, text, widgets::regular(size), colour), toolkit::AccessRole::Label, text);
    };
    note(prices_as_of_text(), 11.5f, p.text_muted);
    if (prices_old(today)) note(i18n::tr("UsagePricesOld"), 11, p.highlight);
    note(i18n::tr("UsageSpeechNotCounted"), 11.5f, p.text_muted);
}

}  // namespace

// Before a snapshot has arrived an empty report draws nothing, so the empty notice does not appear
// while the data is still on its way. A report with rows is drawn whatever `loaded` says.
void panel(toolkit::Ui& ui, bool loaded, const UsageSummary& report) {
    if (report.rows.empty()) {
        if (!loaded) return;
        const std::string_view empty = i18n::tr("UsageEmpty");
        const toolkit::Response shown =
            widgets::label(ui, empty, widgets::regular(13.5f), widgets::current_palette(ui.ctx()).text_muted);
        ui.ctx().access().report(shown, toolkit::AccessRole::Label, empty);
        return;
    }
    const float width = std::max(ui.available_size().x, 1.0f);
    const bool wide = width >= WIDE_FROM;
    // The height has to be known here, since the painting inside the card takes no room from the
    // layout and could not make the card grow.
    const Rect card = ui.allocate_exact_size({width, table_height(report, wide)}, toolkit::Sense::hover()).rect;
    widgets::paint_raised_card(ui, card, card_elevation);
    toolkit::Ui inner = ui.child_with_id(inset(card), toolkit::Direction::TopDown, ui.id().with("usage-table"));
    // Measuring goes through each row's texts, so it is left out for the narrow layout, which
    // never reads the widths.
    table(inner, {wide ? column_widths(ui.ctx().fonts(), report) : ColumnWidths{}, wide, &report, any_listed(report)});
    if (const auto saved = savings_text(report)) savings_card(ui, width, *saved);
    notes(ui, report.today);
}

// Without a summary nothing is painted. The Writer is made anew for each call, which starts its
// text numbers at 0 again.
void table(toolkit::Ui& inner, const TableInput& input) {
    if (input.summary == nullptr) return;
    Writer out(inner);
    if (input.wide) {
        wide_table(out, inner.max_rect(), input);
    } else {
        narrow_table(out, inner.max_rect(), input);
    }
}

// The model column is not measured, because columns() gives it the remaining width.
ColumnWidths column_widths(toolkit::Fonts& fonts, const UsageSummary& report) {
    const FontId font = widgets::regular(cell_size);
    const auto widen = [&](float& widest, std::string_view text) {
        widest = std::max(widest, widgets::text_width(fonts, font, text));
    };
    ColumnWidths w;
    widen(w.calls, i18n::tr("UsageColCalls"));
    widen(w.calls, number(report.calls));
    widen(w.input, i18n::tr("UsageColInput"));
    widen(w.input, number(shown_input(report.input_tokens, report.cached_input_tokens)));
    widen(w.output, i18n::tr("UsageColOutput"));
    widen(w.output, number(report.output_tokens));
    widen(w.cost, i18n::tr("UsageColCost"));
    widen(w.cost, cost_text(report));
    for (const UsageRow& row : report.rows) {
        widen(w.calls, number(row.calls));
        widen(w.input, number(shown_input(row.input_tokens, row.cached_input_tokens)));
        widen(w.output, number(row.output_tokens));
        widen(w.cost, cost_cell(row));
    }
    return w;
}

// The order of the checks matters: an Ollama row is shown as free whatever its pricing says, and
// an unpriced row never reaches its cost. The dash is left for a row that has a price basis but no
// cost.
std::string cost_cell(const UsageRow& row) {
    if (row.provider == "Ollama") return std::string(i18n::tr("UsageLocalFree"));
    if (row.pricing == RowPricing::NotPriced) return std::string(i18n::tr("UsageNotPriced"));
    if (row.cost) return with_marks(*row.cost, row.estimated, row.pricing == RowPricing::PricedListed);
    return std::string(dash);
}

// Separates three cases without an amount: no rows give the dash, rows that are all unpriced give
// the "not priced" text, and priced rows of which none has a cost give the dash again. One priced
// row with a cost is enough to show the total.
std::string cost_text(const UsageSummary& report) {
    const bool any_counted = std::ranges::any_of(report.rows, counts_for_cost);
    if (!any_counted) return std::string(report.rows.empty() ? dash : i18n::tr("UsageNotPriced"));
    const bool any_cost =
        std::ranges::any_of(report.rows, [](const UsageRow& row) { return counts_for_cost(row) && row.cost.has_value(); });
    if (!any_cost) return std::string(dash);
    return with_marks(report.cost, report.estimated, any_listed(report));
}

std::string row_label(const UsageRow& row) {
    fmt::memory_buffer out;
    return std::string(row_label_into(row, out));
}

std::string_view row_label_into(const UsageRow& row, fmt::memory_buffer& out) {
    const ProviderInfo* provider = catalog::find(row.provider);
    // A provider missing from the catalog is shown under its stored name, so old or unknown rows
    // still get a label.
    const std::string_view name = provider != nullptr ? provider->display_name : std::string_view(row.provider);
    return format_into(out, "{} \u00b7 {}{}", name, row.model, row.estimated ? " *" : "");
}

bool any_listed(const UsageSummary& report) {
    return std::ranges::any_of(report.rows, [](const UsageRow& row) { return row.pricing == RowPricing::PricedListed; });
}

// The added 1 is the total line. Three rows with one legend give 4 * 26 + 56 + 18 = 178 in the
// wide layout and 4 * 40 + 56 + 18 = 234 in the narrow one.
float table_height(const UsageSummary& report, bool wide) {
    const float h = wide ? WIDE_ROW : NARROW_ROW;
    const int shown_legends = int{report.cost_partial} + int{report.estimated} + int{any_listed(report)};
    return std::ceil(static_cast<float>(report.rows.size() + 1) * h + card_frame + legend_line * static_cast<float>(shown_legends));
}

// Adds up the rows with cache hits and names an amount only if at least one of them is priced and
// each priced one has a saved cost; otherwise the text gives hits and tokens alone. A partial sum
// is thus never presented as the whole saving.
std::optional<std::string> savings_text(const UsageSummary& report) {
    uint64_t hits = 0;
    uint64_t tokens = 0;
    uint64_t saved = 0;
    bool priced = false;
    bool every_priced_saved = true;
    bool listed = false;
    bool any = false;
    for (const UsageRow& row : report.rows) {
        if (row.cache_hits == 0) continue;
        any = true;
        hits = ledger::saturating_add(hits, row.cache_hits);
        tokens = ledger::saturating_add(tokens, ledger::saturating_add(row.saved_input_tokens, row.saved_output_tokens));
        tokens = ledger::saturating_add(tokens, row.saved_cached_input_tokens);
        // An unpriced row adds its hits and tokens but does not block the amount. A priced row
        // with 2 hits and 300 saved beside an unpriced one with 1 hit gives 3 hits and an amount
        // of 300.
        if (!counts_for_cost(row)) continue;
        priced = true;
        if (!row.saved_cost) every_priced_saved = false;
        saved = ledger::saturating_add(saved, row.saved_cost.value_or(0));
        listed = listed || row.pricing == RowPricing::PricedListed;
    }
    if (!any) return std::nullopt;
    const std::string hit_text = number(hits);
    const std::string token_text = number(tokens);
    if (!priced || !every_priced_saved) return i18n::tr_args("UsageCacheSavedNoCost", {hit_text, token_text});
    // The estimated mark is never set here; only the listed-price mark can follow a saved amount.
    const std::string amount = with_marks(saved, false, listed);
    return i18n::tr_args("UsageCacheSaved", {hit_text, token_text, amount});
}

std::string prices_as_of_text() {
    const std::string date = i18n::format_date(PRICES_READ_ON);
    return i18n::tr_args("UsagePricesAsOf", {std::string_view(date)});
}

// An invalid day counts as not old, since it cannot be turned into a meaningful day count. The
// comparison is strict: 180 days after the reading the answer is still false, at 181 it is true.
bool prices_old(CalendarDay today) {
    if (!today.ok()) return false;
    return std::chrono::sys_days(today) - std::chrono::sys_days(PRICES_READ_ON) > std::chrono::days(PRICES_OLD_AFTER_DAYS);
}

}  // namespace vellumary::usage_view
