/*
 * Draws the cards for automatic backup and for the translation cache, and holds the arithmetic
 * behind their numbers. backup_tab passes the backup settings to backup_card, which edits them in
 * place, while choosing a folder and clearing the cache are only queued as messages. cache_card
 * turns the app's cache figures into text through cache_summary and cache_size_text. Stepping the
 * retention and formatting the size are plain functions of their arguments and touch no shared
 * state.
 */
#include "src/screens/prefs_backup.h"

#include <algorithm>
#include <cmath>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/widgets/toggles.h"
#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;

constexpr float extra_space = 8;
constexpr float folder_size = 13;
constexpr float summary_size = 13.5f;
constexpr float clear_row_gap = 8;
constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::uint64_t kibibyte = 1024;

// An index outside the language table falls back to "en", which also selects the English units in
// cache_size_text.
std::string_view current_code() {
    const std::uint8_t index = i18n::current_language();
    return index < i18n::LANGUAGE_ROWS.size() ? i18n::LANGUAGE_ROWS[index].code : std::string_view("en");
}

// A text that a test or an assistive reader can find beside its drawing.
void shown(toolkit::Ui& ui, const toolkit::Response& response, std::string_view text) {
    ui.ctx().access().report(response, toolkit::AccessRole::Label, text);
}

void backup_card(toolkit::Ui& column, BackupView& backup, std::vector<UiMessage>& messages) {
    (void)card(column, [&](toolkit::Ui& content) {
        // Read before the checkbox, which changes the setting in place; afterwards the switch from
        // off to on could no longer be told.
        const bool was_enabled = backup.auto_backup_translations;
        (void)widgets::checkbox(content, backup.auto_backup_translations, i18n::tr("EnableBackup"));
        // Turning it on lets old files go; turning it off leaves the confirmation as it was.
        if (!was_enabled && backup.auto_backup_translations) backup.backup_retention_confirmed = true;
        content.add_space(extra_space);

        (void)field_label(content, i18n::tr("BackupDir"));
        const std::string& folder = backup.backup_directory_path;
        // A path of only white space shows no line, but any other path is drawn and reported
        // untrimmed.
        if (!unicode::trim(folder).empty()) shown(content, value_text(content, folder, folder_size), folder);
        const std::string_view browse = i18n::tr("BrowseBtn");
        if (secondary_button(content, browse, browse).clicked) messages.push_back(UiMessage{UiMessage::ChooseBackupFolder{}});
        content.add_space(extra_space);

        (void)field_label(content, i18n::tr("RetentionDays"));
        // The text is made before the buttons are read, so a press shows its new number from the
        // next frame on.
        const std::string value = std::to_string(backup.backup_retention_days);
        if (const auto step = widgets::stepper(content, value, std::to_string(RETENTION_HIGHEST), i18n::tr("RetentionLess"),
                                               i18n::tr("RetentionMore"))) {
            backup.backup_retention_days = stepped_retention(backup.backup_retention_days, *step);
            // Every press confirms, also one that leaves the value as it was.
            backup.backup_retention_confirmed = true;
        }
        (void)help_text(content, i18n::tr("BackupRetentionHelp"));
    });
}

void cache_card(toolkit::Ui& column, const App& app, std::vector<UiMessage>& messages) {
    (void)card(column, [&](toolkit::Ui& content) {
        // Without figures the summary line is left out, while the help text and the button stay.
        if (app.cache_stats) {
            const std::string summary = cache_summary(app.cache_stats->first, app.cache_stats->second, current_code());
            shown(content, value_text(content, summary, summary_size), summary);
        }
        (void)field_label(content, i18n::tr("CacheHelp"));
        cache_clear_button(content, messages, app.cache_clearing);
    });
}

}  // namespace

// A value outside the range moves only towards it, and then straight to the nearer end: 400
// lowered gives 365, 400 raised stays 400. Inside the range the ends hold, so 1 lowered stays 1.
std::uint32_t stepped_retention(std::uint32_t days, std::int8_t step) {
    if (days < RETENTION_LOWEST) return step > 0 ? RETENTION_LOWEST : days;
    if (days > RETENTION_HIGHEST) return step < 0 ? RETENTION_HIGHEST : days;
    // Widened to a signed type first, so that adding a negative step is ordinary signed
    // arithmetic.
    const std::int64_t moved = static_cast<std::int64_t>(days) + step;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, RETENTION_LOWEST, RETENTION_HIGHEST));
}

// Rounding up means that a cache with anything in it never reads as zero: 1 byte gives "1 KB", and
// only 0 bytes give "0 KB". One byte under a MiB still reads "1024 KB".
std::string cache_size_text(std::uint64_t bytes, std::string_view language_code) {
    const bool french = language_code.starts_with("fr");
    if (bytes >= mebibyte) {
        // In double precision, so that ten times the largest size cannot wrap.
        const auto tenths = static_cast<std::uint64_t>(std::ceil(static_cast<double>(bytes) * 10 / static_cast<double>(mebibyte)));
        // The number is kept in tenths and split by whole division: 1,536,000 bytes are 14.65
        // tenths, rounded up to 15 and written "1.5 MB". Exactly one MiB gives "1.0 MB".
        return std::to_string(tenths / 10) + (french ? "," : ".") + std::to_string(tenths % 10) + (french ? " Mo" : " MB");
    }
    return std::to_string((bytes + kibibyte - 1) / kibibyte) + (french ? " Ko" : " KB");
}

std::string cache_summary(std::uint64_t entries, std::uint64_t bytes, std::string_view language_code) {
    // Both strings need names, because the arguments are views that must stay valid during the
    // call.
    const std::string count = std::to_string(entries);
    const std::string size = cache_size_text(bytes, language_code);
    return i18n::tr_args("CacheSummary", {std::string_view(count), std::string_view(size)});
}

void cache_clear_button(toolkit::Ui& ui, std::vector<UiMessage>& messages, bool cleared_notice) {
    // The button and the note share a child row, whose own cursor does not move the parent's. The
    // advance at the end therefore reserves the height the row really used.
    toolkit::Ui row = ui.child(ui.available_rect(), toolkit::Direction::LeftToRight);
    row.set_item_spacing({clear_row_gap, 0});
    const std::string_view clear = i18n::tr("CacheClearBtn");
    if (secondary_button(row, clear, clear).clicked) messages.push_back(UiMessage{UiMessage::ClearCache{}});
    if (cleared_notice) {
        const std::string_view text = i18n::tr("CacheCleared");
        shown(row, note(row, text), text);
    }
    ui.advance_past(Rect{row.max_rect().min, {row.max_rect().max.x, row.content_bottom()}});
}

void backup_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages) {
    backup_card(column, app.view_state.settings.backup, messages);
    cache_card(column, app, messages);
}

}  // namespace vellumary::prefs_view
