// The local Ollama server's card: its address, the check of the server and its installed models,
// and the download of the model in use with its bar.
#include <algorithm>
#include <variant>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/net/client.h"
#include "core/providers/ollama_setup.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "src/screens/prefs_view.h"
#include "src/screens/providers_view.h"

namespace vellumary::providers_view {

namespace {

// The same index serves catalog::PROVIDERS, providers.rows and the FetchModels message, so it must
// change when the catalogue's order does.
constexpr std::size_t ollama_index = 4;

const ProviderInfo& ollama_entry() { return catalog::PROVIDERS[ollama_index]; }

// Null until a check has finished, and again while a new one runs. The pointer leads into the
// state's variant and ends with that value, so callers use it within the frame.
const OllamaCheck* report_of(const OllamaCheckState& check) {
    const auto* checked = std::get_if<OllamaCheckState::Checked>(&check.value);
    return checked != nullptr ? &checked->report : nullptr;
}

void installed_models(toolkit::Ui& ui, const OllamaCheck& report) {
    (void)prefs_view::field_label(ui, i18n::tr("OllamaModelsInstalled"));
    if (report.models.empty()) {
        (void)status_line(ui, i18n::tr("OllamaNoModelsInstalled"));
        return;
    }
    for (const InstalledModel& model : report.models) {
        // Only a plain Yes earns the vision text; a model with another answer is listed by its
        // name alone.
        if (model.vision == VisionSupport::Yes) {
            (void)status_line(ui, i18n::tr_args("OllamaModelVision", {model.name}));
        } else {
            (void)status_line(ui, model.name);
        }
    }
}

// Paints the empty track over the full width, then the filled part on top from the left edge: 40
// percent of a bar 300 wide fills 120.
void download_bar(toolkit::Ui& ui, std::uint8_t percent) {
    const widgets::Palette& palette = widgets::current_palette(ui.ctx());
    const toolkit::Response bar = ui.allocate_exact_size({ui.available_size().x, BAR_HEIGHT}, toolkit::Sense::hover());
    toolkit::Painter painter = ui.painter();
    const toolkit::Rounding rounding = toolkit::Rounding::same(BAR_RADIUS);
    painter.add(toolkit::RectShape{bar.rect, rounding, palette.surface, {}, toolkit::StrokeKind::Middle, 0});
    const float fraction = bar_fraction(percent);
    // At 0 percent the track stays visible but no zero-width shape is added.
    if (fraction <= 0) return;
    toolkit::Rect filled = bar.rect;
    filled.max.x = filled.min.x + bar.rect.width() * fraction;
    painter.add(toolkit::RectShape{filled, rounding, palette.selected, {}, toolkit::StrokeKind::Middle, 0});
}

// Draws one of four states, and nothing for a pull in another state. While running, a missing
// status shows the starting text, a status without a percentage shows the status alone, and both
// together add the bar and the number above it.
void download_state(toolkit::Ui& ui, const OllamaPullState::Value& pull, std::vector<UiMessage>& messages) {
    if (const auto* done = std::get_if<OllamaPullState::Done>(&pull)) {
        (void)status_line(ui, i18n::tr_args("OllamaDownloadDone", {done->model}));
    } else if (std::holds_alternative<OllamaPullState::Cancelled>(pull)) {
        (void)status_line(ui, i18n::tr("OllamaDownloadCancelled"));
    } else if (const auto* failed = std::get_if<OllamaPullState::Failed>(&pull)) {
        (void)status_line(ui, i18n::tr_args("OllamaDownloadFailed", {failed->message}));
    } else if (const auto* running = std::get_if<OllamaPullState::Running>(&pull)) {
        if (!running->status) {
            (void)prefs_view::field_label(ui, i18n::tr("OllamaStatusStarting"));
        } else {
            if (running->percent) {
                download_bar(ui, *running->percent);
                (void)status_line(ui, std::to_string(*running->percent) + "%");
            }
            (void)prefs_view::field_label(ui, *running->status);
        }
        const std::string_view cancel = i18n::tr("OllamaCancelDownload");
        // Clicking only queues the request; the running state is drawn until the value passed in
        // here changes.
        if (prefs_view::secondary_button(ui, cancel, cancel).clicked) messages.push_back(UiMessage{UiMessage::OllamaPullCancel{}});
    }
}

}  // namespace

// Takes over the typed address only if it gives a base URL. Otherwise the flag is set, the typed
// text stays for correction and the last accepted URL remains in use.
void apply_ollama_address(ProvidersView& providers) {
    const std::string_view address = unicode::trim(providers.ollama_server_text);
    providers.ollama_server_invalid = !catalog::base_url(ollama_entry(), address).has_value();
    if (!providers.ollama_server_invalid) providers.ollama_server_url = std::string(address);
}

// The order of the tests decides the text: a running check first, then no report (no text), an
// answering server, a server elsewhere, and last the state of the program on this machine.
std::optional<std::string> ollama_status_text(const OllamaCheckState& check, std::string_view server_url) {
    if (std::holds_alternative<OllamaCheckState::Checking>(check.value)) return std::string(i18n::tr("OnboardingTesting"));
    const OllamaCheck* report = report_of(check);
    if (report == nullptr) return std::nullopt;
    if (report->version) {
        const std::string running = i18n::tr_args("OllamaStatusRunning", {*report->version});
        return i18n::tr_args("OllamaStatusFormat", {running});
    }
    // Whether the program is installed here says nothing about a server elsewhere, so for such a
    // URL just the address is reported.
    if (!client::url_is_local(server_url)) return i18n::tr_args("ErrOllamaUnreachable", {server_url});
    // A program found without a server answering is one that could not be started.
    return i18n::tr_args("OllamaStatusFormat", {i18n::tr(report->installed ? "OllamaStatusStartFailed" : "OllamaStatusNotInstalled")});
}

// Holds exactly when ollama_status_text() reports the program as not installed; change the two
// conditions together.
bool shows_install_banner(const OllamaCheckState& check, std::string_view server_url) {
    const OllamaCheck* report = report_of(check);
    return report != nullptr && !report->version && !report->installed && client::url_is_local(server_url);
}

// The download is offered only if the server answered, no pull is running and the model in use is
// not installed. An empty model list counts as not installed, because none_of is true for an empty
// range.
bool shows_download(const OllamaCheckState& check, const OllamaPullState::Value& pull, std::string_view model_in_use) {
    const OllamaCheck* report = report_of(check);
    if (report == nullptr || !report->version) return false;
    if (std::holds_alternative<OllamaPullState::Running>(pull)) return false;
    return std::none_of(report->models.begin(), report->models.end(), [&](const InstalledModel& model) {
        return providers::ollama_setup::same_model(model.name, model_in_use);
    });
}

// A std::uint8_t reaches 255, so the cap keeps the bar inside its track: 40 gives 0.4 and 255
// gives 1.0 instead of 2.55.
float bar_fraction(std::uint8_t percent) { return std::min(static_cast<float>(percent) / 100.0f, 1.0f); }

// Both buttons only queue a message; the card shows the results from the state it reads in later
// frames.
void ollama_buttons(toolkit::Ui& ui, std::vector<UiMessage>& messages) {
    button_row(ui, "ollama-buttons", [&](toolkit::Ui& buttons) {
        const std::string_view check = i18n::tr("OllamaCheckStatusBtn");
        if (widgets::button(buttons, check, check, widgets::ButtonStyle::Primary, 0, prefs_view::SECONDARY_BUTTON_PADDING)
                .clicked) {
            messages.push_back(UiMessage{UiMessage::OllamaCheck{}});
        }
        const std::string_view load = i18n::tr("LoadModelsBtn");
        if (prefs_view::secondary_button(buttons, load, load).clicked) {
            messages.push_back(UiMessage{UiMessage::FetchModels{ollama_index}});
        }
    });
}

void ollama_card(toolkit::Ui& ui, ProvidersView& providers, std::vector<UiMessage>& messages) {
    const ProviderInfo& entry = ollama_entry();
    ProviderRow& row = providers.rows[ollama_index];
    (void)widgets::section_heading(ui, i18n::tr("OllamaCardTitle"));
    const std::string_view server_label = i18n::tr("OllamaServerLabel");
    (void)prefs_view::field_label(ui, server_label);
    // The address is applied when the field loses the focus, not at each keystroke. This comes
    // before the other rows, so the status, the model row and the banner below already use the new
    // URL in the same frame.
    if (widgets::text_field(ui, ui.available_size().x, field_id("provider-server", entry.id), providers.ollama_server_text,
                            default_ollama_server_url, server_label, false, false)
            .lost_focus) {
        apply_ollama_address(providers);
    }
    steady_note(ui, field_id("server-invalid-note", entry.id),
                providers.ollama_server_invalid ? i18n::tr("OllamaServerInvalid") : "");
    ollama_buttons(ui, messages);
    if (const auto status = test_status_text(entry, row.test, providers.ollama_server_url)) (void)status_line(ui, *status);
    model_row(ui, entry, row, providers.suggested_ollama_model, providers.ollama_server_url);
    ui.add_space(MODEL_ROW_SPACE);

    const OllamaCheckState& check = providers.ollama_check;
    if (const auto status = ollama_status_text(check, providers.ollama_server_url)) (void)status_line(ui, *status);
    if (shows_install_banner(check, providers.ollama_server_url)) {
        (void)prefs_view::field_label(ui, i18n::tr("OllamaBannerNotInstalled"));
        const std::string_view install = i18n::tr("OllamaInstallBtn");
        if (prefs_view::secondary_button(ui, install, install).clicked) messages.push_back(UiMessage{UiMessage::OpenOllamaPage{}});
    }
    const OllamaCheck* report = report_of(check);
    // A report without a version means no server answered, so there is no model list to show and
    // nothing that could download.
    if (report != nullptr && report->version) {
        installed_models(ui, *report);
        const std::string model = app::chosen_model(providers);
        // The offer names the model in use, not one picked from the installed list above.
        if (shows_download(check, providers.ollama_pull, model)) {
            const std::string download = i18n::tr_args("OllamaDownloadRecommended", {model});
            if (widgets::button(ui, download, download, widgets::ButtonStyle::Primary, 0, prefs_view::SECONDARY_BUTTON_PADDING)
                    .clicked) {
                messages.push_back(UiMessage{UiMessage::OllamaPull{}});
            }
        }
    }
    // Outside the report test on purpose of order: a new check has no report yet, and a running
    // download must keep its bar and cancel button meanwhile.
    download_state(ui, providers.ollama_pull, messages);
}

}  // namespace vellumary::providers_view
