// The Backup tab: the retention stepper's rule and the confirmation every press gives, the check
// box's confirmation, the folder line, the buttons' messages, and the cache card's texts.
#include "src/screens/prefs_backup.h"

#include <gtest/gtest.h>

#include <limits>

#include "src/app/state/app.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;

// The largest count and size, used to show that neither rounding up nor stepping through the text
// overflows.
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Inside 1 to 365 a step moves by one and stops at the ends. From outside, a step towards the
// range lands on its nearest end, so 400 down gives 365 and not 399, while a step away changes
// nothing: 0 down stays 0 and the largest value up does not wrap round to 0.
TEST(RetentionStepper, MovesWithin1To365AndOnlyTowardsItFromOutside) {
    struct Case {
        std::uint32_t days;
        std::int8_t step;
        std::uint32_t after;
    };
    const std::vector<Case> cases{
        {30, +1, 31},  {30, -1, 29},  {1, -1, 1},     {365, +1, 365}, {2, -1, 1},
        {364, +1, 365}, {0, +1, 1},   {0, -1, 0},     {400, -1, 365}, {400, +1, 400},
        {366, -1, 365}, {std::numeric_limits<std::uint32_t>::max(), -1, 365},
        {std::numeric_limits<std::uint32_t>::max(), +1, std::numeric_limits<std::uint32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefs_view::stepped_retention(c.days, c.step), c.after) << c.days << " by " << int{c.step};
    }
}

// The unit is chosen from the bytes before rounding: 1,048,575 bytes are still below a mebibyte
// and round up to 1024 KB, not to 1.0 MB. Above that a single extra byte reaches the next tenth,
// so 1,048,577 gives 1.1 MB. For 2^64 − 1 the result is 2^44 = 17592186044416.0, which a sum made
// before the division could not reach without wrapping. French alone among these cases changes the
// comma and the unit.
TEST(CacheSizeText, RoundsUpToTheNextKibibyteOrTenthOfAMebibyte) {
    struct Case {
        std::uint64_t bytes;
        const char* code;
        const char* text;
    };
    const std::vector<Case> cases{
        {0, "en", "0 KB"},
        {1, "en", "1 KB"},
        {1024, "en", "1 KB"},
        {1025, "en", "2 KB"},
        {1'048'575, "en", "1024 KB"},
        {1'048'576, "en", "1.0 MB"},
        {1'048'577, "en", "1.1 MB"},
        {1'572'864, "fr", "1,5 Mo"},
        {1'572'864, "de", "1.5 MB"},
        {1000, "fr", "1 Ko"},
        {10 * 1'048'576, "en", "10.0 MB"},
        {most, "en", "17592186044416.0 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(prefs_view::cache_size_text(c.bytes, c.code), c.text) << c.bytes << " " << c.code;
}

// The sentence is the same for one entry as for many, hence "1 translations", and the count is
// written as bare digits.
TEST(CacheSummary, FillsTheCountWithoutGroupingAndTheSize) {
    EXPECT_EQ(prefs_view::cache_summary(1, 1, "en"), "1 translations in cache, 1 KB");
    EXPECT_EQ(prefs_view::cache_summary(1234567, 1'048'577, "en"), "1234567 translations in cache, 1.1 MB");
    EXPECT_EQ(prefs_view::cache_summary(most, most, "en"), "18446744073709551615 translations in cache, 17592186044416.0 MB");
}

class BackupTab : public test::PrefsFixture {
protected:
    // The base SetUp has to run first, since show_tab works on the app it prepares.
    void SetUp() override {
        PrefsFixture::SetUp();
        show_tab(PrefsTab::Backup);
    }
    BackupView& backup() { return app->view_state.settings.backup; }
    bool shows(std::string_view text) { return record(AccessRole::Label, text) != nullptr; }
    // Searches for the fixed part of the sentence, because the count and the size around it vary.
    bool shows_summary() {
        for (const auto* r : records_of(AccessRole::Label)) {
            if (r->label.find("translations in cache") != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(BackupTab, EveryStepperPressConfirmsAndMovesByTheRule) {
    struct Case {
        std::uint32_t days;
        const char* button;
        std::uint32_t after;
    };
    const std::vector<Case> cases{
        {1, "Fewer days", 1}, {365, "More days", 365}, {0, "More days", 1}, {0, "Fewer days", 0},
        {400, "Fewer days", 365}, {400, "More days", 400}, {30, "More days", 31},
    };
    for (const Case& c : cases) {
        backup().backup_retention_days = c.days;
        // The confirmation is taken back before each press, so a true afterwards comes from that
        // press, even where the value is at its end and does not move, as with 1 and "Fewer days".
        backup().backup_retention_confirmed = false;
        settle();
        click(AccessRole::Button, c.button);
        EXPECT_EQ(backup().backup_retention_days, c.after) << c.days << " " << c.button;
        EXPECT_TRUE(backup().backup_retention_confirmed) << c.days << " " << c.button;
    }
}

TEST_F(BackupTab, TurningTheBackupOnConfirmsTurningItOffLeavesTheConfirmation) {
    struct Case {
        bool enabled;
        bool confirmed;
        bool confirmed_after;
    };
    // Ticking the box sets the confirmation. Unticking it is tried with both values, since a
    // single case could not tell "left alone" from "set to false" or "set to true".
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        backup().auto_backup_translations = c.enabled;
        backup().backup_retention_confirmed = c.confirmed;
        settle();
        click(AccessRole::CheckBox, "Enable automatic backup");
        EXPECT_EQ(backup().auto_backup_translations, !c.enabled);
        EXPECT_EQ(backup().backup_retention_confirmed, c.confirmed_after) << c.enabled << c.confirmed;
    }
}

TEST_F(BackupTab, TheFolderLineShowsAFolderUntrimmedAndNothingForABlankOne) {
    // The folder line sits above the Browse button, so the button's top tells whether the line
    // takes up room, even when its text would be invisible.
    const auto browse_top = [this] { return record(AccessRole::Button, "Browse...")->rect.min.y; };
    backup().backup_directory_path = "";
    settle();
    const float without = browse_top();
    // The second text ends in U+3000, the ideographic space, so blank means more than ASCII spaces
    // and tabs.
    for (const char* blank : {"   ", "\t\u3000"}) {
        backup().backup_directory_path = blank;
        settle();
        EXPECT_EQ(browse_top(), without) << '"' << blank << '"';
        EXPECT_FALSE(shows(blank));
        // Being blank affects only what is drawn; the stored path keeps its characters.
        EXPECT_EQ(backup().backup_directory_path, blank);
    }
    backup().backup_directory_path = " /home/me/Backups ";
    settle();
    EXPECT_TRUE(shows(" /home/me/Backups "));
    EXPECT_GT(browse_top(), without);
}

TEST_F(BackupTab, BrowseAndClearQueueTheirMessagesAndNothingElse) {
    // The whole view is compared at the end, so a button that altered the path or a setting
    // directly, instead of only queueing its message, would be caught.
    const BackupView before = backup();
    click(AccessRole::Button, "Browse...");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::ChooseBackupFolder{}}});
    messages.clear();
    click(AccessRole::Button, "Clear cache");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::ClearCache{}}});
    EXPECT_EQ(backup(), before);
}

TEST_F(BackupTab, TheSummaryNeedsStatisticsAndTheConfirmationFollowsTheClearing) {
    // No statistics have been set yet, and the summary is left out rather than shown with zeros.
    EXPECT_FALSE(shows_summary());
    EXPECT_FALSE(shows("Cache cleared."));
    app->cache_stats = std::pair<std::uint64_t, std::uint64_t>{3, 1'048'577};
    app->cache_clearing = true;
    settle();
    EXPECT_TRUE(shows("3 translations in cache, 1.1 MB"));
    const auto* cleared = record(AccessRole::Label, "Cache cleared.");
    ASSERT_NE(cleared, nullptr);
    const auto* clear = record(AccessRole::Button, "Clear cache");
    // Both records come from the same settled frame, so their positions can be compared: the text
    // starts 8 to the right of the button's edge.
    EXPECT_EQ(cleared->rect.min.x, clear->rect.max.x + 8) << "on the button's line";
    app->cache_stats = std::pair{most, most};
    // Clearing the flag removes the confirmation while the summary stays, so the two lines depend
    // on separate state.
    app->cache_clearing = false;
    settle();
    EXPECT_TRUE(shows("18446744073709551615 translations in cache, 17592186044416.0 MB"));
    EXPECT_FALSE(shows("Cache cleared."));
}

TEST_F(BackupTab, FrenchWritesCommaAndMo) {
    i18n::set_language("fr");
    // The view's choice is set along with the active language, so the two agree when the tab is
    // drawn.
    app->view_state.interface_choice = i18n::language_index("fr");
    app->cache_stats = std::pair<std::uint64_t, std::uint64_t>{2, 1'572'864};
    settle();
    bool found = false;
    // Only the end of the label is checked, which ties the test to the number and unit and not to
    // the French sentence.
    for (const auto* r : records_of(AccessRole::Label)) found = found || r->label.ends_with("1,5 Mo");
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vellumary
