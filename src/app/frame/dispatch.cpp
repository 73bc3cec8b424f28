// The dispatcher: the one place where the messages that widgets queued during drawing take effect.
// Nothing here waits; work that may wait goes to a worker or to the engine.
#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "core/update/check.h"
#include "core/update/release.h"
#include "src/app/state/app.h"
#include "src/app/settings/settings_edits.h"

namespace vellumary {

namespace {

// These two and rows_with_keys are positions in catalog::PROVIDERS, so a change of the catalog's
// order must be repeated here.
constexpr std::size_t ollama_row = 4;
constexpr std::size_t compatible_row = 8;
// Every provider that keeps a key in the keyring; Ollama on this machine has none.
constexpr std::array<std::size_t, 8> rows_with_keys = {0, 1, 2, 3, 5, 6, 7, 8};
constexpr std::string_view ollama_download_page = "https://ollama.com/download";
constexpr std::string_view log_target = "Vellumary::app";
constexpr std::string_view no_key_worker_text = "the key store cannot be reached";

std::string maker_site() { return "https://" + std::string(update::maker_web_host); }

// One handler per message this file owns; the others arrive with the source, result, history,
// usage and assistant actions and are ignored until then.
struct Handlers {
    // std::visit picks the overload for the message's type, and the template at the end accepts
    // whatever has none. A new message type therefore compiles without a handler and is silently
    // ignored.
    App& app;
    toolkit::Context& context;

    void operator()(const UiMessage::OpenSite&) const { app.open_link(maker_site()); }

    void operator()(const UiMessage::SetTheme& message) const {
        const bool light = message.theme == ThemeValue::Light;
        // The toolkit takes the theme at once, while the settings file gets it through a separate
        // edit that stores 1 for light and 0 for dark.
        context.set_theme_preference(light ? toolkit::ThemePreference::Light : toolkit::ThemePreference::Dark);
        app.send_settings_edit(app::edit_theme(light ? 1 : 0));
        context.request_repaint();
    }

    void operator()(const UiMessage::SetLanguage&) const {
        if (app.tray_icon) app::relabel_tray(*app.tray_icon);
        context.request_repaint();
    }

    void operator()(const UiMessage::SetAutoSpeak& message) const {
        app.view_state.settings.general.auto_speak_after_translation = message.on;
        context.request_repaint();
    }

    void operator()(const UiMessage::OpenPreferences&) const { refresh_preferences(); }
    void operator()(const UiMessage::OpenPreferencesAt&) const { refresh_preferences(); }
    void operator()(const UiMessage::DictationChoiceChanged&) const { app.refresh_dictation_choice(); }

    void operator()(const UiMessage::LoadKeys&) const {
        for (const std::size_t row : rows_with_keys) app.run_key_store(context, key_store::LoadKey{row});
    }

    void operator()(const UiMessage::SaveKey& message) const {
        const std::size_t index = message.index;
        auto& providers = app.view_state.settings.providers;
        // The index is used on both the catalog and the view's rows, so it must lie within both.
        if (index >= catalog::PROVIDERS.size() || index >= providers.rows.size()) return;
        const ProviderConfig config = App::provider_row(providers.rows, index);
        // The key is stored together with the host it is meant for; a provider row that yields no
        // host passes an empty string.
        std::string host =
            catalog::key_host(catalog::PROVIDERS[index], config.base_url, providers.ollama_server_url).value_or("");
        // Surrounding white space is cut off, so a key pasted with a trailing line break is stored
        // without it.
        SecretString key(unicode::trim(providers.rows[index].key_text.view()));
        // True means the request was handed over and its answer will settle the row later.
        if (app.run_key_store(context, key_store::StoreKey{std::move(key), std::move(host), index, false})) return;
        // No answer will come: the row would show "saving" for ever.
        log::warn(log_target, "the {} key could not be saved ({})", catalog::PROVIDERS[index].id, no_key_worker_text);
        // The failure goes through the same function that applies a real answer, so the row leaves
        // its saving state with an error text.
        app::apply_key_save(providers.rows, index, std::nullopt, std::unexpected(std::string(no_key_worker_text)));
        context.request_repaint();
    }

    void operator()(const UiMessage::TestKey& message) const { app.test_provider(message.index); }
    void operator()(const UiMessage::FetchModels& message) const { app.fetch_models(message.index); }
    void operator()(const UiMessage::OpenKeyPage& message) const { open_key_page(message.index); }
    void operator()(const UiMessage::OnboardingOpenKeyPage& message) const { open_key_page(message.index); }

    void operator()(const UiMessage::OllamaCheck&) const {
        app.test_provider(ollama_row);
        app.check_ollama();
    }

    void operator()(const UiMessage::OllamaPull&) const { app.pull_ollama_model(); }

    void operator()(const UiMessage::OllamaPullCancel&) const {
        // The cancel command names the request of the running pull; if the pull has already ended,
        // there is nothing to name and the message does nothing.
        const auto* running = std::get_if<OllamaPullState::Running>(&app.view_state.settings.providers.ollama_pull);
        if (running != nullptr) app.spawn_command(EngineCommand{EngineCommand::CancelOllamaPull{running->request}});
    }

    void operator()(const UiMessage::OpenOllamaPage&) const { app.open_link(ollama_download_page); }
    void operator()(const UiMessage::OpenAccessibility& message) const { app.open_link(message.address); }

    void operator()(const UiMessage::OpenUpdate&) const {
        // The notice is taken out of the view before its link is looked at, so it disappears even
        // when it has no link or the link is refused.
        std::optional<UpdateNotice> offer = std::exchange(app.view_state.update_notice, std::nullopt);
        if (offer && offer->link) {
            // Checked again: the notice may be older than the rules for trusted hosts.
            if (auto link = update::is_trusted_download_url(*offer->link, update::maker_web_host)) {
                app.open_link(*link);
            }
        }
        context.request_repaint();
    }

    void operator()(const UiMessage::DismissUpdate&) const {
        app.view_state.update_notice.reset();
        // The day is noted only on a dismissal, not when the update page is opened; without a
        // clock the notice goes away but no day is recorded.
        if (app.clock_today) app.update_dismissed_on = app.clock_today();
        context.request_repaint();
    }

    void operator()(const UiMessage::OllamaBanner& message) const {
        switch (message.action) {
            case OllamaBannerAction::Install: app.open_link(ollama_download_page); break;
            // Unlike OllamaCheck, a retry from the banner does not also test the provider row.
            case OllamaBannerAction::Retry: app.check_ollama(); break;
            case OllamaBannerAction::Download: app.pull_ollama_model(); break;
            case OllamaBannerAction::Preferences: open_providers_tab(); break;
        }
    }

    void operator()(const UiMessage::OpenFile&) const { app.open_file_dialog(context); }
    void operator()(const UiMessage::ChooseBackupFolder&) const { app.choose_backup_folder(context); }
    void operator()(const UiMessage::SaveTranslation&) const { app.save_translation(context); }

    void operator()(const UiMessage::HideWindow&) const { app.hide_to_tray(context); }
    void operator()(const UiMessage::ShowWindow&) const { app.show_window(context); }

    void operator()(const UiMessage::Quit&) const {
        // Must be set before the close command: end_of_frame cancels a close request without this
        // flag and hides the window when close-to-tray is on and a tray is available.
        app.quit_requested = true;
        context.send_viewport_command(toolkit::ViewportCommand::Close);
    }

    // Handled by the source, result, history, usage and assistant actions, or by the router.
    template <typename Message>
    void operator()(const Message&) const {}

private:
    void refresh_preferences() const {
        app.refresh_dictation_choice();
        app.post_refresh();
    }

    void open_key_page(std::size_t index) const {
        // The range check comes first because the index is used on the catalog below; rows 4 and 8
        // open no key page.
        if (index >= catalog::PROVIDERS.size() || index == ollama_row || index == compatible_row) return;
        const auto page = catalog::PROVIDERS[index].key_page;
        // A page is opened only if the catalog has one and it starts with https; otherwise the
        // click has no effect.
        if (page && page->starts_with("https://")) app.open_link(*page);
    }

    void open_providers_tab() const {
        app.view_state.screen = Screen::Preferences;
        app.view_state.settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
        // The picker's three fields are reset together, so that no search focus or anchor from
        // before remains when it is next opened.
        app.view_state.model_picker.open = false;
        app.view_state.model_picker.focus_search = false;
        app.view_state.model_picker.anchor.reset();
        app.post_refresh();
        context.request_repaint();
    }
};

}  // namespace

// Source edits run before all other messages, whatever their place in the queue, so the other
// actions find the edit already handled. For example, Translate, SourceEdited, SetTheme runs as
// SourceEdited, Translate, SetTheme; within each group the order is kept.
void App::dispatch(toolkit::Context& context, std::vector<UiMessage> messages) {
    std::vector<UiMessage> edits;
    std::vector<UiMessage> others;
    for (UiMessage& message : messages) {
        auto& target = std::holds_alternative<UiMessage::SourceEdited>(message.value) ? edits : others;
        target.push_back(std::move(message));
    }
    messages.clear();
    // Only the number of edits matters here: the handler gets the time but nothing from the
    // message itself.
    for (std::size_t i = 0; i < edits.size(); ++i) on_source_edited(context, clock_now());
    const Handlers handlers{*this, context};
    for (const UiMessage& message : others) {
        // The first taker wins: a message accepted by the source actions reaches neither the
        // screen actions nor the handlers above, so a handler for such a message would not run.
        if (run_source_action(context, message) || run_screen_action(context, message)) continue;
        std::visit(handlers, message.value);
    }
}

// Edits still held back by the bridge are flushed first, so this change follows them instead of
// overtaking them. Without a bridge the change is dropped, and what the view already shows stays
// as it is.
void App::send_settings_edit(SettingsChange change) {
    if (!settings_bridge) return;
    settings_bridge->flush_pending();
    settings_bridge->send_change(std::move(change));
}

}  // namespace vellumary
