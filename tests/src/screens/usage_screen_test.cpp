// The usage screen's frame: the since line, the two-click reset, and a period choice that disarms it.
#include "src/screens/usage_screen.h"

#include <gtest/gtest.h>

#include <ctime>

#include "pane_fixture.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

// Takes year, month, day in that order. The chrono wrappers accept numbers outside the calendar,
// so a wrong date is not refused here.
constexpr CalendarDay day_of(int y, unsigned m, unsigned d) {
    return CalendarDay{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// Provider and model are the same for each bucket, so buckets of different days add up on one line
// of the report.
UsageBucket bucket(CalendarDay day, uint64_t calls = 1) {
    UsageBucket b;
    b.day = day;
    b.provider = "Ollama";
    b.model = "llama";
    b.calls = calls;
    return b;
}

class UsageScreen : public test::PaneFixture {
protected:
    // The base SetUp runs before app is used, and the area is set ahead of it. The pane assigns
    // queued instead of appending, so messages of an earlier call do not pile up.
    void SetUp() override {
        rect = {{0, 0}, {800, 600}};
        test::PaneFixture::SetUp();
        pane = [](App& app, std::vector<UiMessage>& queued, toolkit::Ui& area) { queued = usage_screen::show(area, app); };
        app->view_state.screen = Screen::Usage;
    }
    UsageView& usage() { return app->view_state.usage; }
    // A snapshot arriving from the engine, as an answer to the App's latest request.
    void arrive(std::vector<UsageBucket> buckets, std::optional<UtcTime> reset_on = std::nullopt) {
        // The generation is read from the app at the moment of the call, which makes the event
        // match the latest request. An absent reset_on means the counter was never reset.
        app->on_event(headless.context(), AppEvent::UsageChanged{std::move(buckets), reset_on, app->usage_generation, {}});
    }
    // The frame between the clicks lets the opened list be drawn, so that its entry can be found
    // by name. A failed ASSERT leaves this helper alone; the calling test goes on.
    void choose_period(std::string_view name) {
        const auto* picker = record_of(toolkit::AccessRole::ComboBox);
        ASSERT_NE(picker, nullptr);
        click(picker->rect.center());
        frame();
        click(name);
        frame();
    }
    [[nodiscard]] bool shown(std::string_view text) { return record(text) != nullptr; }
};

TEST_F(UsageScreen, TheSinceLineNamesTheResetElseTheEarliestBucket) {
    // With neither a reset nor a bucket there is no date to name, hence no text.
    EXPECT_EQ(usage_screen::since_text(usage()), std::nullopt);
    // The earlier day comes second, so taking the first bucket would give November instead of
    // March.
    usage().buckets = {bucket(day_of(2026, 11, 5)), bucket(day_of(2026, 3, 9))};
    usage().period = UsagePeriod::Today;  // the period does not matter
    EXPECT_EQ(usage_screen::since_text(usage()), std::optional<std::string>("Since March 9, 2026"));
    // The reset's day is the local one: late on 20 December in UTC is already the 21st east of it.
    usage().reset_on = UtcTime{std::chrono::sys_days(day_of(2026, 12, 20)) + std::chrono::hours(23)};
    struct Case {
        const char* zone;
        const char* expected;
    };
    // POSIX zone strings count hours west of UTC, so CET-1 is one hour ahead and EST5 five behind.
    // 23:00 UTC on the 20th becomes midnight on the 21st in the first and 18:00 on the 20th in the
    // second.
    const Case cases[] = {
        {"UTC0", "Since December 20, 2026"},
        {"CET-1", "Since December 21, 2026"},
        {"EST5", "Since December 20, 2026"},
    };
    for (const Case& c : cases) {
        // A changed TZ takes effect reliably once tzset has run. The guard's scope ends with each
        // round, so tzset is called once more after the loop.
        test::ScopedEnv zone("TZ", c.zone);
        ::tzset();
        EXPECT_EQ(usage_screen::since_text(usage()), std::optional<std::string>(c.expected)) << c.zone;
    }
    ::tzset();
}

TEST_F(UsageScreen, ResetIsDisabledWithoutUsageAndAsksForASecondClick) {
    settle();
    ASSERT_NE(record("Reset counter"), nullptr);
    EXPECT_FALSE(record("Reset counter")->enabled);
    // A click on the disabled button must not arm the reset.
    click("Reset counter");
    EXPECT_FALSE(usage().reset_armed);

    arrive({bucket(day_of(2026, 12, 1))});
    settle();
    click("Reset counter");
    // The first click only arms: no message leaves until the second.
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(usage().reset_armed);
    // The armed button carries another label, which can be found once a frame has drawn it.
    frame();
    ASSERT_NE(record("Click again to reset the counter"), nullptr);
    click("Click again to reset the counter");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::ResetUsage{}}});
    // The reset disarms in the same frame as it queues its message, so a third click would have to
    // arm it again.
    EXPECT_FALSE(usage().reset_armed);
}

TEST_F(UsageScreen, ChoosingAPeriodDisarmsTheReset) {
    arrive({bucket(day_of(2026, 12, 1))});
    settle();
    click("Reset counter");
    ASSERT_TRUE(usage().reset_armed);
    const auto* picker = record_of(toolkit::AccessRole::ComboBox);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->label, "Usage and cost: Last 30 days");
    click(picker->rect.center());
    frame();
    click("Last 7 days");
    EXPECT_EQ(usage().period, UsagePeriod::Last7Days);
    EXPECT_FALSE(usage().reset_armed);
    EXPECT_TRUE(messages.empty());
}

// One line whose buckets' calls are powers of ten, so that the calls shown name the buckets counted.
TEST_F(UsageScreen, TheReportFollowsANewSnapshotThePeriodAndTheDay) {
    app->usage_day = day_of(2026, 12, 15);
    // With the 15th as the day, the last 30 days reach back to 16 November and hold all three
    // buckets: 1 + 10 + 100 = 111. The last 7 days start on the 9th and leave out 30 November,
    // giving 11.
    arrive({bucket(day_of(2026, 12, 15), 1), bucket(day_of(2026, 12, 12), 10), bucket(day_of(2026, 11, 30), 100)});
    settle();
    EXPECT_TRUE(shown("111"));

    choose_period("Last 7 days");
    EXPECT_TRUE(shown("11"));
    EXPECT_FALSE(shown("111"));

    // From the 13th to the 19th: the 12th has left the period.
    app->usage_day = day_of(2026, 12, 19);
    // Nothing but the day has changed since the last frame, so a report kept between frames has to
    // be renewed for a new day too.
    frame();
    EXPECT_TRUE(shown("1"));
    EXPECT_FALSE(shown("11"));

    // The new snapshot replaces the old one: the 15th counts 1 again and the 18th adds 1,000, both
    // within the 13th to the 19th.
    arrive({bucket(day_of(2026, 12, 15), 1), bucket(day_of(2026, 12, 18), 1'000)});
    frame();
    EXPECT_TRUE(shown("1,001"));
    EXPECT_FALSE(shown("1"));
}

TEST_F(UsageScreen, TheSinceLineFollowsANewSnapshotTheZoneAndTheLanguage) {
    arrive({bucket(day_of(2026, 11, 5))});
    settle();
    EXPECT_EQ(usage_screen::shown_since(usage()), std::optional<std::string>("Since November 5, 2026"));
    arrive({bucket(day_of(2026, 11, 5)), bucket(day_of(2026, 3, 9))});
    frame();
    EXPECT_EQ(usage_screen::shown_since(usage()), std::optional<std::string>("Since March 9, 2026"));

    // Late on 20 December in UTC is already the 21st east of it.
    const UtcTime reset{std::chrono::sys_days(day_of(2026, 12, 20)) + std::chrono::hours(23)};
    {
        test::ScopedEnv zone("TZ", "UTC0");
        ::tzset();
        // Without buckets the date can come from the reset alone.
        arrive({}, reset);
        frame();
        EXPECT_EQ(usage_screen::shown_since(usage()), std::optional<std::string>("Since December 20, 2026"));
    }
    {
        test::ScopedEnv zone("TZ", "CET-1");
        ::tzset();
        // No snapshot arrives here. The text has to follow the zone, and below the language, with
        // the same data.
        frame();
        EXPECT_EQ(usage_screen::shown_since(usage()), std::optional<std::string>("Since December 21, 2026"));
        i18n::set_language("de");
        frame();
        EXPECT_EQ(usage_screen::shown_since(usage()), std::optional<std::string>("Seit 21. Dezember 2026"));
        // The language is shared by the whole process, so it is put back for the tests that
        // follow.
        i18n::set_language("en");
    }
    ::tzset();
}

TEST_F(UsageScreen, BackAndEscapeLeave) {
    settle();
    click("Back");
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::CloseUsage{}}});
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    // One message, not two: the one from the click on Back was not carried into this frame.
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::CloseUsage{}}});
}

}  // namespace
}  // namespace vellumary
