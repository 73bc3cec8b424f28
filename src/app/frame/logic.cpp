// The first per-frame operation of the App: the interface language, the typing timer, a chord
// recording that minimizing ends, and the events that arrived since the previous frame.
#include "src/app/frame/logic.h"

#include <variant>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/translate/utf8_walk.h"
#include "src/app/state/app.h"
#include "src/services/startup_view.h"

namespace vellumary {

namespace {

constexpr uint8_t no_recording = 255;
// The source of an imported document this long is never sent by the typing timer.
constexpr uint32_t typing_page_limit = 3;

std::string_view interface_code(std::size_t row) {
    return row < main::LANGUAGES.size() ? main::LANGUAGES[row].code : std::string_view("en");
}

struct TextCounts {
    uint64_t characters = 0;
    uint64_t words = 0;
};

TextCounts counts_of(std::string_view text) {
    TextCounts counts;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto step = utf8_walk::at(text, at);
        at += step.length;
        ++counts.characters;
        const bool space = utf8_walk::is_white_space(step.code_point);
        if (!space && !in_word) ++counts.words;
        in_word = !space;
    }
    return counts;
}

}  // namespace

namespace app {

uint64_t word_count(std::string_view text) { return counts_of(text).words; }

bool typing_text_qualifies(std::string_view source, const std::optional<std::string>& last_job_source) {
    const std::string_view trimmed = unicode::trim(source);
    const TextCounts counts = counts_of(trimmed);
    if (counts.characters > typing_character_limit || counts.words < typing_word_minimum) return false;
    return !last_job_source || *last_job_source != trimmed;
}

}  // namespace app

void App::logic(toolkit::Context& context) {
    i18n::set_language(interface_code(view_state.interface_choice));
    run_typing_timer(context);
    end_recording_when_minimized(context);
    handle_events(context);
    take_worker_replies(context);
    end_of_frame(context);
}

void App::run_typing_timer(toolkit::Context& context) {
    if (!typing_deadline) return;
    const auto now = clock_now();
    if (now < *typing_deadline) {
        context.request_repaint_after(std::chrono::duration<double>(*typing_deadline - now).count());
        return;
    }
    // Fires at most once per edit, whatever follows.
    typing_deadline.reset();
    if (typing_may_translate()) start_translation(context, false, false, true, false);
}

bool App::typing_may_translate() const {
    if (auto_translation_failed) return false;
    if (parked_image || parked_pages || long_document_prompt) return false;
    if (document_pages && *document_pages >= typing_page_limit) return false;
    if (pending_key_start.state == KeyWaiter::User) return false;
    if (!view_state.settings.general.translate_while_typing) return false;
    if (view_state.screen != Screen::Main) return false;
    if (image_job || page_job) return false;
    if (!active_provider()) return false;
    return app::typing_text_qualifies(view_state.source_text, last_source);
}

void App::end_recording_when_minimized(toolkit::Context& context) {
    uint8_t& recording = view_state.settings.recording_slot;
    if (!context.window_state().minimized || recording == no_recording) return;
    recording = no_recording;
    register_hotkeys(context);
}

void App::handle_events(toolkit::Context& context) {
    // Handled outside the queue's lock, which drain has already released.
    for (AppEvent& event : event_queue->drain()) {
        std::visit([this, &context](auto& value) { on_event(context, std::move(value)); }, event.value);
    }
}

}  // namespace vellumary
