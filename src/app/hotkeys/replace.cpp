/*
 * Replaces the selected text in the program in front with its translation, as one job.
 * replace::run makes the platform, claims the gate's slot through SlotHold and lets Replacement
 * capture, translate and paste; then it frees the slot and posts the outcome if it is one to tell.
 * Replacement keeps the user's saved clipboard text from the capture on, and an end before the
 * paste step gives it back. The cancel flag is looked at between the steps up to the paste. The
 * last two functions build the desktop platform and the engine's translator.
 */
#include "src/app/hotkeys/replace.h"

#include "core/translate/pair.h"
#include "core/translate/sanitize.h"
#include "core/base/unicode.h"

namespace vellumary {

namespace {

ReplaceReport report(ReplaceOutcome outcome, std::optional<std::string> selected = std::nullopt,
                     std::optional<std::string> translation = std::nullopt,
                     std::optional<TranslateError> error = std::nullopt) {
    return {outcome, std::move(selected), std::move(translation), std::move(error)};
}

ReplaceOutcome from_capture(CaptureError::Kind kind) {
    switch (kind) {
        case CaptureError::Kind::NothingCopied: return ReplaceOutcome::NothingSelected;
        case CaptureError::Kind::ClipboardNotCleared: return ReplaceOutcome::ClipboardFailed;
        case CaptureError::Kind::OwnWindow: return ReplaceOutcome::OwnWindow;
        case CaptureError::Kind::KeysUnavailable:
        case CaptureError::Kind::KeyUnmapped:
        case CaptureError::Kind::CopyFailed: break;
    }
    // KeysUnavailable, KeyUnmapped and CopyFailed all end here, so the report does not tell them
    // apart.
    return ReplaceOutcome::KeystrokesRefused;
}

ReplaceOutcome from_paste(PasteError::Kind kind) {
    switch (kind) {
        case PasteError::Kind::ClipboardNotSet: return ReplaceOutcome::ClipboardFailed;
        case PasteError::Kind::OwnWindow: return ReplaceOutcome::OwnWindow;
        case PasteError::Kind::KeysUnavailable:
        case PasteError::Kind::KeyUnmapped:
        case PasteError::Kind::PasteFailed: break;
    }
    return ReplaceOutcome::KeystrokesRefused;
}

// The selection's white space around the trimmed answer, so that the layout survives.
std::string around(std::string_view selection, std::string_view body) {
    const std::string_view inner = unicode::trim(selection);
    // trim must return a view into the selection, as the pointer difference gives the leading
    // count. For "  hi\n" lead is 2 and tail is 1, so "salut" becomes "  salut\n". A selection of
    // white space alone is all lead, with tail 0.
    const std::size_t lead =
        inner.empty() ? selection.size() : static_cast<std::size_t>(inner.data() - selection.data());
    const std::size_t tail = selection.size() - lead - inner.size();
    std::string replacement;
    replacement.reserve(lead + body.size() + tail);
    replacement.append(selection.substr(0, lead));
    replacement.append(body);
    replacement.append(selection.substr(selection.size() - tail));
    return replacement;
}

// One replacement from the cancel flag's first look to the paste (steps after the slot is held).
class Replacement {
public:
    Replacement(replace::Platform& platform, ReplaceGate::CancelFlag cancel, uint64_t limit)
        : p_(platform), cancel_(std::move(cancel)), limit_(limit) {}

    ReplaceReport run() {
        if (cancelled()) return report(ReplaceOutcome::Cancelled);
        // Read before the capture, so that the paste step can tell whether another window came to
        // the front while the translation ran.
        const uint64_t start_identity = p_.probe->identity();
        auto captured = p_.selection->capture();
        if (!captured) return report(from_capture(captured.error().kind));
        saved_ = std::move(captured->saved);
        selection_ = std::move(captured->text);

        if (cancelled()) return ended_before_paste(ReplaceOutcome::Cancelled, false);
        // Counted in UTF-16 units, so a character outside the basic plane counts as two; a length
        // equal to the limit passes.
        if (sanitize::utf16_length(selection_) > limit_) return ended_before_paste(ReplaceOutcome::TooLong, true);

        ReplaceTranslation translated = p_.translate(selection_, cancel_);
        if (!translated) return translation_failed(translated.error());
        // The last look at the flag: a cancel that comes later no longer stops the paste.
        if (cancelled()) return ended_before_paste(ReplaceOutcome::Cancelled, false);

        const pair::TagRead read = pair::read_tag(*translated);
        std::string body(unicode::trim(read.rest));
        if (body.empty()) return ended_before_paste(ReplaceOutcome::TranslationFailed, true);
        // Only the pasted text carries the outer white space; the report gets the trimmed body.
        const std::string replacement = around(selection_, body);
        return paste(start_identity, replacement, std::move(body));
    }

    // After an unexpected failure: the user's text comes back as on every other road.
    void give_back() { put_back(); }

private:
    // A null flag means the run cannot be cancelled.
    [[nodiscard]] bool cancelled() const { return cancel_ && cancel_->load(); }

    void put_back() {
        if (saved_) (void)p_.selection->restore_clipboard(*saved_);
        // Cleared so that a second call, such as give_back after an exception, does not write the
        // text again.
        saved_.reset();
    }

    ReplaceReport ended_before_paste(ReplaceOutcome outcome, bool with_selection,
                                     std::optional<TranslateError> error = std::nullopt) {
        put_back();
        if (!with_selection) return report(outcome);
        return report(outcome, selection_, std::nullopt, std::move(error));
    }

    ReplaceReport translation_failed(ReplaceFailure& failure) {
        // Cancellation is looked at first, so a translation that broke off because of it is not
        // reported as failed.
        if (cancelled() || failure.kind == ReplaceFailure::Kind::Cancelled) {
            return ended_before_paste(ReplaceOutcome::Cancelled, false);
        }
        if (failure.kind == ReplaceFailure::Kind::Echoed) return ended_before_paste(ReplaceOutcome::SourceEchoed, true);
        return ended_before_paste(ReplaceOutcome::TranslationFailed, true, std::move(failure.error));
    }

    ReplaceReport paste(uint64_t start_identity, const std::string& replacement, std::string body) {
        const uint64_t now_identity = p_.probe->identity();
        // An identity of 0 counts as unknown and does not block the paste: 5 then 7 is a changed
        // window, 0 then 7 is not.
        if (start_identity != 0 && now_identity != 0 && start_identity != now_identity) {
            // The user moved on: the translation waits on the clipboard for them to paste.
            if (p_.paste->restore_clipboard(replacement)) {
                return report(ReplaceOutcome::WindowChanged, selection_, std::move(body));
            }
            // It could not be placed, so at least the user's own text comes back.
            put_back();
            return report(ReplaceOutcome::ClipboardFailed, selection_, std::move(body));
        }
        const PasteResult pasted = p_.paste->paste(replacement, selection_, saved_);
        if (pasted) return report(ReplaceOutcome::Pasted, selection_, std::move(body));
        const ReplaceOutcome outcome = from_paste(pasted.error().kind);
        // The paste gives the user's text back itself on its other failures.
        if (outcome == ReplaceOutcome::OwnWindow) put_back();
        return report(outcome, selection_, std::move(body));
    }

    replace::Platform& p_;
    ReplaceGate::CancelFlag cancel_;
    uint64_t limit_;
    std::optional<std::string> saved_;
    std::string selection_;
};

// Holds the slot from its claim to the end of the thread's work, whatever way it ends.
class SlotHold {
public:
    explicit SlotHold(ReplaceGate& gate) : gate_(gate) {}
    ~SlotHold() { release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

    [[nodiscard]] bool claim() {
        // Takes over a claim the application made beforehand, and the exchange lets only one run
        // take it; without such a claim the slot is entered here.
        held_ = gate_.pre_entered.exchange(false) || gate_.try_enter();
        return held_;
    }
    void release() {
        // held_ guards against leaving twice: after the explicit release in run, the destructor
        // finds it false and does nothing.
        if (held_) gate_.leave();
        held_ = false;
    }

private:
    ReplaceGate& gate_;
    bool held_ = false;
};

}  // namespace

bool replace::is_posted(ReplaceOutcome outcome) {
    return outcome != ReplaceOutcome::Pasted && outcome != ReplaceOutcome::Busy &&
           outcome != ReplaceOutcome::Cancelled;
}

void replace::run(ReplaceJob job) {
    ReplaceGate& gate = *job.gate;
    SlotHold slot(gate);
    std::optional<ReplaceReport> ended;
    try {
        Platform platform = job.platform_maker();
        if (!slot.claim()) {
            ended = report(ReplaceOutcome::Busy);
        } else {
            Replacement replacement(platform, gate.cancel_flag(), job.length_limit);
            try {
                ended = replacement.run();
            } catch (...) {
                // ended stays empty on this road, so no event is posted.
                replacement.give_back();
            }
        }
    } catch (...) {
        // The platform could not be made: a slot that the application claimed is let go below.
    }
    // An application's claim that was never taken must not keep the slot held either.
    if (!ended || ended->outcome != ReplaceOutcome::Busy) {
        // The claim is still set when making the platform threw. A Busy run holds nothing, so it
        // must not leave the gate for the run that does.
        if (gate.pre_entered.exchange(false)) gate.leave();
    }
    // Let go before the post, so that whoever handles the event can start the next replacement.
    slot.release();
    if (ended && is_posted(ended->outcome)) job.events->post(AppEvent::ReplaceEnded{std::move(*ended)});
}

replace::Platform replace::desktop_platform(Translator translate, Sleeper& sleeper) {
    const ReplacePlatform system = ReplacePlatform::system();
    const ReplacePlatform desktop{system.clipboard, system.keys, system.probe, sleeper, system.own_process_id};
    // The desktop's probe lives for the whole process; the share owns nothing.
    std::shared_ptr<ForegroundProbe> probe(std::shared_ptr<void>{}, &desktop.probe);
    return {std::move(probe), std::make_shared<PlatformSelection>(desktop), std::make_shared<PlatformPaste>(desktop),
            std::move(translate)};
}

replace::Translator replace::engine_translator(std::unique_ptr<engine_translation::Context> context) {
    // A shared_ptr around the unique_ptr makes the lambda copyable; its copies share the one
    // context.
    auto held = std::make_shared<std::unique_ptr<engine_translation::Context>>(std::move(context));
    return [held](std::string_view selection, const ReplaceGate::CancelFlag& cancel) -> ReplaceTranslation {
        // The call below hands the context over, so the translator is meant for one translation; a
        // call that finds it empty fails without an error detail.
        if (!*held) return std::unexpected(ReplaceFailure{ReplaceFailure::Kind::TranslateFailed, std::nullopt});
        return engine_translation::translate_blocking(std::move(*held), selection, cancel);
    };
}

}  // namespace vellumary
