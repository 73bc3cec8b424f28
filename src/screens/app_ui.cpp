// The App's drawing pass and the housekeeping after it: visibility, the selection that clears the
// typing hold and starts the local-server check, hot keys, autostart, the warm-up on showing, the
// settings hand-off and the exit after a first frame.
#include "core/providers/catalog.h"
#include "src/app/state/app.h"
#include "src/app/settings/settings_edits.h"
#include "src/screens/ui.h"

namespace vellumary {

namespace {

constexpr std::string_view local_server_id = "Ollama";

}  // namespace

// Draws one frame, then acts on it. The steps after drawing depend on their order: dispatch
// handles the screen's messages first, so track_selection can see a provider or choice picked in
// this very frame, and the settings hand-off compares the values left after that.
void App::ui(toolkit::Context& context) {
    const bool visible = settle_visibility(context);
    // Taken before drawing and tested again after it, so the update notice counts as seen only
    // when the window was visible on Main with the notice set both before and after show.
    const bool update_mark_armed = visible && view_state.screen == Screen::Main && view_state.update_notice;
    can_hide_to_tray = close_to_tray && tray_available();
    view_state.dictation_available = speech_available(SpeechKind::Dictation);
    view_state.read_aloud_available = speech_available(SpeechKind::ReadAloud);

    // The screen drawn in this frame: the messages dispatched below may already route elsewhere.
    const bool preferences_drawn = view_state.screen == Screen::Preferences;
    toolkit::Ui root = context.root();
    std::vector<UiMessage> messages = vellumary::ui::show(root, *this);

    if (update_mark_armed && update_seen_pending && view_state.update_notice && view_state.screen == Screen::Main) {
        // The pending mark is used up once; without a clock it is cleared but no day is stored.
        update_seen_pending = false;
        if (clock_today) {
            update_prompt_shown_on = clock_today();
            if (settings_bridge) send_settings_edit(app::edit_update_prompt_day(*update_prompt_shown_on));
        }
    }
    dispatch(context, std::move(messages));
    track_selection(context);
    register_hotkeys(context);
    run_autostart();
    warm_up_on_showing(visible);
    if (settings_bridge) hand_off_settings(preferences_drawn);
    exit_after_first_frame_if_due(context);
}

bool App::settle_visibility(toolkit::Context& context) {
    // A minimized start sends Hide once, in its first frame, and reports not visible; later frames
    // go by window_shown and the window state.
    if (!window_shown->load() || started_minimized) {
        if (std::exchange(started_minimized, false)) context.send_viewport_command(toolkit::ViewportCommand::Hide);
        return false;
    }
    return !context.window_state().minimized;
}

void App::track_selection(toolkit::Context& context) {
    const std::string& provider_id = providers().provider_id;
    std::optional<std::string> model;
    if (const ProviderInfo* entry = catalog::find(provider_id)) {
        const std::size_t index = catalog::index_of(*entry);
        if (index < providers().rows.size()) model = providers().rows[index].model;
    }
    const bool provider_changed = provider_id != seen_selection.provider_id;
    const bool choice_changed = view_state.source_choice != seen_selection.source_choice ||
                                view_state.target_choice != seen_selection.target_choice;
    if (provider_changed || choice_changed || model != seen_selection.model) auto_translate_hold = false;
    // Stored before the early return below, since a change of model alone ends the hold but leaves
    // result_cached and the parked sends as they are.
    seen_selection.model = std::move(model);

    const bool not_checked = std::holds_alternative<OllamaCheckState::NotChecked>(providers().ollama_check.value);
    // Runs on the switch to this provider, and in later frames too for as long as the check still
    // says NotChecked.
    if (provider_id == local_server_id && (seen_selection.provider_id != local_server_id || not_checked)) {
        check_ollama();
    }
    if (!provider_changed && !choice_changed) return;
    if (provider_changed) {
        // Each confirmation names the new provider, model and price.
        if (parked_image && parked_image->wait == ParkedWait::Answer) {
            // Moved out before the reset, which would otherwise destroy the image; the old prompt
            // is cleared too before ask_image_send is called.
            ImageItem image = std::move(parked_image->item);
            parked_image.reset();
            image_send_prompt.reset();
            ask_image_send(context, std::move(image));
        }
        if (parked_pages && parked_pages->wait == ParkedWait::Answer) {
            std::vector<ScannedPage> pages = std::move(parked_pages->pages);
            parked_pages.reset();
            pdf_send_prompt.reset();
            ask_pdf_send(context, std::move(pages));
        }
    }
    seen_selection.provider_id = provider_id;
    seen_selection.source_choice = view_state.source_choice;
    seen_selection.target_choice = view_state.target_choice;
    view_state.result_cached = false;
    context.request_repaint();
}

void App::run_autostart() {
    if (!autostart_sync) return;
    PreferencesView& general = view_state.settings.general;
    autostart_sync->frame(general.auto_start_with_os, general.start_minimized);
}

void App::warm_up_on_showing(bool visible) {
    if (!visible) {
        warmed_while_shown = false;
        return;
    }
    // The first visible frame of each showing warms up; a frame that is not visible clears the
    // flag, so the next showing does it again.
    if (std::exchange(warmed_while_shown, true)) return;
    preconnect(false);
}

void App::hand_off_settings(bool preferences_drawn) {
    // The baseline for the comparison is taken from the bridge once, while none is set yet.
    if (!sent_settings) sent_settings = app::sent_from_bridge(*settings_bridge);
    const SettingsView& working = view_state.settings;
    // The prompts are passed only in a frame that drew Preferences, otherwise as null.
    auto changes = app::changed_parts(*sent_settings, {view_state.interface_choice, working.general, working.backup,
                                                       preferences_drawn ? &working.prompts : nullptr, working.speech});
    // The provider part goes between the prompts and the speech choices.
    bool provider_sent = false;
    for (app::PartChange& change : changes) {
        // With changes to prompts and speech the order is prompts, provider, speech; with no
        // speech change the provider record follows the loop. The flag keeps it to one
        // save_if_changed call per frame.
        if (change.part == app::SettingsPart::Speech && !provider_sent) {
            settings_bridge->save_if_changed(app::providers_record(providers()));
            provider_sent = true;
        }
        send_settings_edit(std::move(change.change));
    }
    if (!provider_sent) settings_bridge->save_if_changed(app::providers_record(providers()));
}

void App::exit_after_first_frame_if_due(toolkit::Context& context) {
    if (!exit_after_first_frame || first_frame_done) return;
    // Set first, so that frames drawn before the window closes do not mark or ask again.
    first_frame_done = true;
    if (timing.enabled) timing.mark("first frame");
    // With the quit flag set the close is let through instead of hiding the window.
    quit_requested = true;
    context.send_viewport_command(toolkit::ViewportCommand::Close);
}

}  // namespace vellumary
