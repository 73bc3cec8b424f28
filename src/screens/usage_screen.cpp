/*
 * Lays the usage screen out over the window's rectangle by fixed offsets: the shared frame first,
 * then the period dropdown, the since line, the reset footer and the report between them. A pick
 * in the dropdown changes the period in UsageView before the summary is fetched, so the same pass
 * already draws the new choice. The summary and the since line are kept in UsageView behind change
 * keys, and the drawing code works on references to them. The counters are not cleared here: a
 * confirmed reset leaves as a message in the returned list.
 */
#include "src/screens/usage_screen.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/i18n/formats.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/app/state/default_view.h"
#include "src/display/bidi.h"
#include "src/screens/history_view.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/ui.h"
#include "src/screens/usage_view.h"
#include "src/display/widgets/dropdown.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::usage_screen {

namespace {

using toolkit::Rect;

constexpr float margin = 20;
constexpr float period_top = 66;
constexpr float period_bottom = 100;
constexpr float picker_width = 220;
// Equals period_bottom plus block_gap (100 + 12), so it has to move along with them.
constexpr float report_top = 112;
constexpr float block_gap = 12;
// The footer's height plus one margin (34 + 20), which leaves a margin's width below the button.
constexpr float footer_from_bottom = 54;
// In a low window the footer stops rising here, and the report still gets 146 - 12 - 112 = 22 of
// height.
constexpr float footer_min_from_top = 146;
constexpr float footer_height = 34;
constexpr float button_side = 16;
constexpr float since_size = 12.5f;
constexpr std::array<std::string_view, 4> period_keys = {"UsagePeriodToday", "UsagePeriod7Days", "UsagePeriod30Days",
                                                         "UsagePeriodAll"};

// The dropdown works with indexes, and an index is cast straight to and from UsagePeriod, so
// period_keys must keep the order of that enum's values.
void period_row(toolkit::Ui& root, Rect r, UsageView& usage) {
    const float width = std::min(r.width() - 2 * margin, picker_width);
    toolkit::Ui row = root.child({{r.min.x + margin, r.min.y + period_top}, {r.min.x + margin + width, r.min.y + period_bottom}},
                                 toolkit::Direction::LeftToRight);
    std::array<std::string_view, period_keys.size()> choices;
    std::ranges::transform(period_keys, choices.begin(), i18n::tr);
    const auto picked = widgets::dropdown(row, i18n::tr("UsageTitle"), static_cast<uint64_t>(usage.period), choices, width);
    if (!picked || *picked >= period_keys.size()) return;
    usage.period = static_cast<UsagePeriod>(*picked);
    // A confirmation armed under the earlier period must not carry over to the new one.
    usage.reset_armed = false;
}

// Painted over the period row's right end; it takes no room from the layout.
void since_line(toolkit::Ui& root, Rect r, UsageView& usage) {
    const std::optional<std::string>& text = shown_since(usage);
    if (!text) return;
    const widgets::Palette& palette = widgets::current_palette(root.ctx());
    // What is left beside the picker: a width of 600 gives 600 - 40 - 220 - 12 = 328. The floor of
    // 1 keeps the wrap width positive in a very narrow window.
    const float wrap = std::max(1.0f, r.width() - 2 * margin - picker_width - block_gap);
    auto galley = toolkit::layout_simple(root.ctx().fonts(), *text, widgets::regular(since_size), palette.text_muted, wrap);
    if (galley->rows().empty()) return;
    const toolkit::Vec2 size = galley->size();
    const float centre = r.min.y + (period_top + period_bottom) / 2;
    root.painter().galley({r.max.x - margin - size.x, centre - size.y / 2}, galley, palette.text_muted);
}

// The first click arms the reset, the second disarms it and queues ResetUsage. The label is chosen
// before the click is read, so the confirm wording appears on the next pass.
void reset_footer(toolkit::Ui& root, Rect band, UsageView& usage, std::vector<UiMessage>& messages) {
    const std::string_view label = i18n::tr(usage.reset_armed ? "UsageResetConfirm" : "UsageResetBtn");
    const float width = widgets::label_width(root.ctx().fonts(), label, button_side);
    toolkit::Ui area = root.child_with_id({{band.max.x - width, band.min.y}, band.max}, toolkit::Direction::LeftToRight,
                                          root.id().with("usage-footer"));
    if (!history_view::plain_button(area, label, !usage.buckets.empty()).clicked) return;
    if (usage.reset_armed) {
        usage.reset_armed = false;
        messages.push_back(UiMessage{UiMessage::ResetUsage{}});
    } else {
        usage.reset_armed = true;
    }
}

void report_area(toolkit::Ui& root, Rect area, bool loaded, const UsageSummary& shown) {
    if (area.height() <= 0 || area.width() <= 0) return;
    toolkit::Ui holder = root.child(area, toolkit::Direction::TopDown);
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("usage-report");
    options.max_height = std::max(area.height(), 64.0f);
    options.bar = ui::floating_bar(widgets::current_palette(root.ctx()));
    // Two small captures fit the callback's own room, so that a frame allocates none.
    (void)toolkit::scroll_area(holder, options, [&shown, loaded](toolkit::Ui& content, Rect) {
        usage_view::panel(content, loaded, shown);
    });
}

// A day set on the app wins over its clock function, and the system's local day is the last
// resort.
CalendarDay today_of(const App& app) {
    if (app.usage_day) return *app.usage_day;
    if (app.clock_today) return app.clock_today();
    return app::local_today();
}

std::optional<CalendarDay> reset_day(const UsageView& usage) {
    if (!usage.reset_on) return std::nullopt;
    return usage_report::local_day_of(*usage.reset_on);
}

std::optional<std::string> since_text_from(const UsageView& usage, std::optional<CalendarDay> reset) {
    const std::optional<CalendarDay> day = usage_report::since_day(usage.buckets, reset);
    if (!day) return std::nullopt;
    const std::string date = i18n::format_date(*day);
    return i18n::tr_args("UsageSince", {std::string_view(date)});
}

}  // namespace

UsageSummary report(const UsageView& usage, CalendarDay today) {
    return usage_report::build({usage.buckets, &usage.listed_prices, today, usage.period, usage.reset_on});
}

const UsageSummary& shown_report(UsageView& usage, CalendarDay today) {
    // report() also reads the buckets, the listed prices and the reset moment, none of which is in
    // the key, so a change to them shows only when it comes with a new snapshot value.
    return usage.shown_report.get({usage.snapshot, usage.period, today}, [&] { return report(usage, today); });
}

std::optional<std::string> since_text(const UsageView& usage) { return since_text_from(usage, reset_day(usage)); }

const std::optional<std::string>& shown_since(UsageView& usage) {
    const std::optional<CalendarDay> reset = reset_day(usage);
    // The language belongs to the key because the kept string holds both a translated phrase and a
    // date formatted for it.
    return usage.shown_since.get({usage.snapshot, reset, i18n::current_language()},
                                 [&] { return since_text_from(usage, reset); });
}

std::vector<UiMessage> show(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    UsageView& usage = app.view_state.usage;
    const Rect r = root.max_rect();
    ui::secondary_frame(root, {"UsageTitle", true, UiMessage{UiMessage::CloseUsage{}}, {}}, messages);
    period_row(root, r, usage);
    since_line(root, r, usage);
    // With the top at 0, a height of 600 puts the footer at 546; a height of 180 would give 126,
    // so the minimum of 146 applies.
    const float f = std::max(r.max.y - footer_from_bottom, r.min.y + footer_min_from_top);
    reset_footer(root, {{r.min.x + margin, f}, {r.max.x - margin, f + footer_height}}, usage, messages);
    const UsageSummary& shown = shown_report(usage, today_of(app));
    report_area(root, {{r.min.x + margin, r.min.y + report_top}, {r.max.x - margin, f - block_gap}}, app.usage_loaded,
                shown);
    return messages;
}

}  // namespace vellumary::usage_screen
