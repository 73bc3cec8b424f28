// The replacement thread's road over substitutes of the desktop: every outcome, who hears of it,
// what the user's clipboard holds afterwards, and the slot that must never stay held.
#include "src/app/hotkeys/replace.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace vellumary {
namespace {

constexpr std::string_view user_text = "the user's clipboard";

// The clipboard that the substitutes share: what the user would find on it.
struct Desk {
    // Each test starts with the user's text here, so a clipboard that still holds the selection
    // afterwards was not restored.
    std::optional<std::string> clipboard{std::string(user_text)};
    int captures = 0;
    int translations = 0;
    std::vector<std::string> pasted;  // the replacements handed to the paste
};

// Builds an expected report. Parts left out stay empty, so a report that carries a selection or
// translation too many also fails the comparison.
ReplaceReport ended(ReplaceOutcome outcome, std::optional<std::string> selected = std::nullopt,
                    std::optional<std::string> translation = std::nullopt,
                    std::optional<TranslateError> error = std::nullopt) {
    return {outcome, std::move(selected), std::move(translation), std::move(error)};
}

class FakeProbe final : public ForegroundProbe {
public:
    std::optional<ForegroundWindow> foreground_window() override {
        // With no windows queued the same window is in front each time, so the replacement sees no
        // change.
        if (windows.empty()) return ForegroundWindow{7, 42};
        const auto front = windows.front();
        windows.pop_front();
        return front;
    }
    // One entry is used up for each question: the first answers the first probe, the second the
    // next one. An empty optional stands for a window that cannot be determined.
    std::deque<std::optional<ForegroundWindow>> windows;
};

class FakeSelection final : public SelectionAccess {
public:
    explicit FakeSelection(Desk& desk) : desk_(desk) {}
    std::expected<CapturedSelection, CaptureError> capture() override {
        ++desk_.captures;
        // Fails before the clipboard is touched, so the user's text is still there.
        if (failure) return std::unexpected(CaptureError{*failure, {}});
        // The old clipboard has to be taken before the next line overwrites it with the selection,
        // as a real copy would. It is what the replacement restores later.
        CapturedSelection captured{selection, desk_.clipboard};
        desk_.clipboard = selection;
        return captured;
    }
    bool restore_clipboard(const std::string& text) override {
        desk_.clipboard = text;
        return true;
    }
    // The white space at both ends is deliberate: it has to come back around the translation. The
    // text is 14 UTF-16 units long, so a limit of 13 is just too small.
    std::string selection = "  hello world\n";
    std::optional<CaptureError::Kind> failure;

private:
    Desk& desk_;
};

// Stands for the paste and its own clipboard care: after a success, and after most failures, the
// user's text is back when it returns.
class FakePaste final : public PasteAccess {
public:
    explicit FakePaste(Desk& desk) : desk_(desk) {}
    PasteResult paste(const std::string& translation, const std::string&,
                      const std::optional<std::string>& previous) override {
        // Recorded before a failure is considered, so pasted lists attempts and not successes.
        desk_.pasted.push_back(translation);
        if (failure) {
            // The paste gives the user's text back itself, except when it never began.
            if (*failure != PasteError::Kind::OwnWindow && previous) desk_.clipboard = previous;
            return std::unexpected(PasteError{*failure, {}});
        }
        desk_.clipboard = previous;
        return {};
    }
    bool restore_clipboard(const std::string& text) override {
        // A refusal leaves the clipboard as it was, so the caller has to restore the user's text
        // by another way.
        if (!placing_works) return false;
        desk_.clipboard = text;
        return true;
    }
    std::optional<PasteError::Kind> failure;
    bool placing_works = true;

private:
    Desk& desk_;
};

class ReplaceTest : public testing::Test {
public:  // the cases of the table arrange the fixture through a reference
    // The table test calls this again for each case, which drops the queued windows and failures
    // of the case before. The new substitutes refer to the same desk_.
    void SetUp() override {
        probe_ = std::make_shared<FakeProbe>();
        selection_ = std::make_shared<FakeSelection>(desk_);
        paste_ = std::make_shared<FakePaste>(desk_);
    }

    ReplaceJob job() {
        ReplaceJob j;
        // The closures hold the fixture by pointer and read its fields when they run, so a test
        // may still change answer or the flags after the job is made.
        j.platform_maker = [this] {
            return replace::Platform{probe_, selection_, paste_,
                                     [this](std::string_view selected, const ReplaceGate::CancelFlag& cancel) {
                                         ++desk_.translations;
                                         // The translator gets the selection with its white space
                                         // untouched.
                                         EXPECT_EQ(selected, selection_->selection);
                                         // Sets the flag and still returns the answer, which plays
                                         // a cancel that arrives while the translation is
                                         // finishing.
                                         if (cancel_during) cancel->store(true);
                                         if (throw_during) throw std::runtime_error("translator fault");
                                         return answer;
                                     }};
        };
        j.gate = gate_;
        j.events = events_;
        j.length_limit = limit;
        return j;
    }

    // Runs the job on the calling thread and returns the end reports it posted; other events are
    // dropped. It also checks that the slot is free, so a test whose slot stays taken has to call
    // replace::run itself.
    std::vector<ReplaceReport> run() {
        replace::run(job());
        std::vector<ReplaceReport> posted;
        for (const AppEvent& e : events_->drain()) {
            if (const auto* ended = e.get_if<AppEvent::ReplaceEnded>()) posted.push_back(ended->report);
        }
        EXPECT_FALSE(gate_->busy());
        return posted;
    }

    Desk desk_;
    std::shared_ptr<FakeProbe> probe_;
    std::shared_ptr<FakeSelection> selection_;
    std::shared_ptr<FakePaste> paste_;
    std::shared_ptr<ReplaceGate> gate_ = std::make_shared<ReplaceGate>();
    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>([](const AppEvent&) {});
    // The language tag and the trailing space are there to be removed: the replacement must
    // contain neither.
    ReplaceTranslation answer = std::string("[fr] Bonjour le monde ");
    uint64_t limit = 204'800;
    bool cancel_during = false;
    bool throw_during = false;
};

TEST_F(ReplaceTest, APastedReplacementKeepsTheSelectionsWhiteSpaceAndPostsNothing) {
    EXPECT_TRUE(run().empty());
    ASSERT_EQ(desk_.pasted.size(), 1U);
    // The answer "[fr] Bonjour le monde " loses its tag and outer space, which leaves "Bonjour le
    // monde". The two leading spaces and the final newline of the selection are then put around
    // it.
    EXPECT_EQ(desk_.pasted[0], "  Bonjour le monde\n");
    EXPECT_EQ(desk_.clipboard, user_text);
}

TEST_F(ReplaceTest, EachEndPostsItsOutcomeAndTheUsersClipboardComesBack) {
    const std::string sel = "  hello world\n";
    // Reports carry the bare translation, while the paste and the clipboard get it with the
    // selection's white space around it.
    const std::string tr = "Bonjour le monde";
    const TranslateError network = TranslateError::Network{"Ollama"};
    struct Case {
        std::string_view name;
        std::function<void(ReplaceTest&)> arrange;
        std::optional<ReplaceReport> posted;  // none: nothing is posted
        std::optional<std::string> clipboard = std::string(user_text);
    };
    using O = ReplaceOutcome;
    // A report holds as much as was known at the end: no text when the capture failed, the
    // selection once it was captured, the translation once there was one. A blank answer, or one
    // that is only a tag, counts as a failed translation but carries no error. When the window
    // changed, nothing is pasted and the clipboard keeps the translation in place of the user's
    // text.
    const Case cases[] = {
        {"nothing selected", [](ReplaceTest& t) { t.selection_->failure = CaptureError::Kind::NothingCopied; },
         ended(O::NothingSelected)},
        {"clipboard not cleared", [](ReplaceTest& t) { t.selection_->failure = CaptureError::Kind::ClipboardNotCleared; },
         ended(O::ClipboardFailed)},
        {"own window at capture", [](ReplaceTest& t) { t.selection_->failure = CaptureError::Kind::OwnWindow; },
         ended(O::OwnWindow)},
        {"no key synthesis", [](ReplaceTest& t) { t.selection_->failure = CaptureError::Kind::KeysUnavailable; },
         ended(O::KeystrokesRefused)},
        {"copy chord refused", [](ReplaceTest& t) { t.selection_->failure = CaptureError::Kind::CopyFailed; },
         ended(O::KeystrokesRefused)},
        {"one unit over the limit", [](ReplaceTest& t) { t.limit = 13; }, ended(O::TooLong, sel)},
        {"echo", [](ReplaceTest& t) { t.answer = std::unexpected(ReplaceFailure{ReplaceFailure::Kind::Echoed, {}}); },
         ended(O::SourceEchoed, sel)},
        {"translation failed",
         [&](ReplaceTest& t) { t.answer = std::unexpected(ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, network}); },
         ended(O::TranslationFailed, sel, std::nullopt, network)},
        {"blank answer", [](ReplaceTest& t) { t.answer = std::string(" \n "); },
         ended(O::TranslationFailed, sel)},
        {"only a tag", [](ReplaceTest& t) { t.answer = std::string("[de] "); }, ended(O::TranslationFailed, sel)},
        {"cancelled in the translation",
         [](ReplaceTest& t) { t.answer = std::unexpected(ReplaceFailure{ReplaceFailure::Kind::Cancelled, {}}); },
         std::nullopt},
        {"cancelled while the answer came", [](ReplaceTest& t) { t.cancel_during = true; }, std::nullopt},
        {"a failure after a cancel is a cancel",
         [&](ReplaceTest& t) {
             // The flag is set before the failure is returned, and it wins: the network error is
             // not posted.
             t.cancel_during = true;
             t.answer = std::unexpected(ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, network});
         },
         std::nullopt},
        {"window changed",
         [](ReplaceTest& t) { t.probe_->windows = {ForegroundWindow{7, 42}, ForegroundWindow{8, 43}}; },
         ended(O::WindowChanged, sel, tr), std::string("  Bonjour le monde\n")},
        {"window changed, clipboard refused",
         [](ReplaceTest& t) {
             // The first answer is the window at the start and the second the one found before the
             // paste; they differ, so the paste is not tried.
             t.probe_->windows = {ForegroundWindow{7, 42}, ForegroundWindow{8, 43}};
             // The paste object now refuses to place the translation. The user's text, expected on
             // the clipboard at the end, can then only have come back through the selection
             // object.
             t.paste_->placing_works = false;
         },
         ended(O::ClipboardFailed, sel, tr)},
        {"paste: own window", [](ReplaceTest& t) { t.paste_->failure = PasteError::Kind::OwnWindow; },
         ended(O::OwnWindow, sel, tr)},
        {"paste: clipboard failed", [](ReplaceTest& t) { t.paste_->failure = PasteError::Kind::ClipboardNotSet; },
         ended(O::ClipboardFailed, sel, tr)},
        {"paste: chord refused", [](ReplaceTest& t) { t.paste_->failure = PasteError::Kind::PasteFailed; },
         ended(O::KeystrokesRefused, sel, tr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the references in the substitutes stay valid.
        desk_ = Desk{};
        SetUp();
        // SetUp() does not reset these fields, so they return to their defaults here, before the
        // case changes them. The gate is kept for all cases, so a cancel in one must not carry
        // over into the next.
        answer = std::string("[fr] Bonjour le monde ");
        limit = 204'800;
        cancel_during = false;
        c.arrange(*this);
        const auto posted = run();
        if (c.posted) {
            ASSERT_EQ(posted.size(), 1U);
            EXPECT_EQ(posted[0], *c.posted);
        } else {
            EXPECT_TRUE(posted.empty());
        }
        EXPECT_EQ(desk_.clipboard, c.clipboard);
    }
}

TEST_F(ReplaceTest, TheLimitCountsUtf16UnitsAndASelectionOfExactlyTheLimitIsTranslated) {
    // These are 8 bytes in UTF-8 but only 2 characters. The limit of 4 would refuse them if bytes
    // were counted, and the limit of 3 below would accept them if characters were.
    selection_->selection = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";  // two emoji: four units
    limit = 4;
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(desk_.translations, 1);

    limit = 3;
    const auto posted = run();
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0].outcome, ReplaceOutcome::TooLong);
    // Still the one translation from the first run: a selection that is too long is refused before
    // the translator is asked.
    EXPECT_EQ(desk_.translations, 1);
    EXPECT_EQ(desk_.clipboard, user_text);
}

TEST_F(ReplaceTest, AnUnknownWindowOnEitherSideDoesNotCountAsAChange) {
    // The first window is unknown and the second known. With nothing to compare, the paste goes
    // ahead.
    probe_->windows = {std::nullopt, ForegroundWindow{8, 43}};
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(desk_.pasted.size(), 1U);
}

TEST_F(ReplaceTest, ACancelBeforeTheStartCopiesNothing) {
    ASSERT_TRUE(gate_->try_enter());
    // Tells the run that the slot was already claimed on its behalf. Without it the run would take
    // the slot for someone else's and end busy.
    gate_->pre_entered = true;
    gate_->cancel();
    EXPECT_TRUE(run().empty());
    // The cancel is noticed before the capture, so no copy chord would be sent and the clipboard
    // is not touched.
    EXPECT_EQ(desk_.captures, 0);
    EXPECT_FALSE(gate_->pre_entered);
}

TEST_F(ReplaceTest, AThreadThatFindsTheSlotTakenEndsBusyAndLeavesTheSlotAlone) {
    ASSERT_TRUE(gate_->try_enter());
    // Called directly, because run() expects the slot to be free afterwards and here it must stay
    // taken. The claim has no pre_entered mark, so it belongs to another holder.
    replace::run(job());
    EXPECT_TRUE(gate_->busy());
    EXPECT_TRUE(events_->drain().empty());
    EXPECT_EQ(desk_.captures, 0);
    // The claim was made by this test, so the test gives it back.
    gate_->leave();
}

TEST_F(ReplaceTest, TheApplicationsClaimIsTakenOverAndReleased) {
    ASSERT_TRUE(gate_->try_enter());
    gate_->pre_entered = true;
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(desk_.pasted.size(), 1U);
    // The mark is cleared once the claim is taken over. Left set, it could make a later run treat
    // another holder's slot as its own.
    EXPECT_FALSE(gate_->pre_entered);
}

TEST_F(ReplaceTest, AnUnexpectedFailureFreesTheSlotAndGivesTheClipboardBack) {
    // The translator throws after the capture, when the clipboard already holds the selection, so
    // the user's text has to be put back on this path too.
    throw_during = true;
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(desk_.clipboard, user_text);

    // A platform that cannot be made: the application's claim is let go.
    ASSERT_TRUE(gate_->try_enter());
    gate_->pre_entered = true;
    ReplaceJob broken = job();
    // The return type is written out because the body only throws; deduced, it would be void and
    // would not fit platform_maker.
    broken.platform_maker = []() -> replace::Platform { throw std::runtime_error("no display"); };
    replace::run(std::move(broken));
    // The failure comes before there is a clipboard to restore, but the claim made ahead of the
    // run still has to be released, or later replacements would find the slot busy.
    EXPECT_FALSE(gate_->busy());
    EXPECT_FALSE(gate_->pre_entered);
}

}  // namespace
}  // namespace vellumary
