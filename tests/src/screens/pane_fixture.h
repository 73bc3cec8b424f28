// A headless App whose frames draw one of the main screen's panes into a fixed rectangle, with
// the bundled fonts only, clicks through the pointer and the accessibility records to find widgets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/display/toolkit/access.h"
#include "support/app_fixture.h"

namespace vellumary::test {

class PaneFixture : public AppFixture {
protected:
    using Pane = std::function<void(App&, std::vector<UiMessage>&, toolkit::Ui&)>;

    void SetUp() override {
        i18n::set_language("en");
        build();
        headless.context().fonts().set_system_font_lookup(nullptr);
        settle();
    }

    // One frame; `messages` holds what the pane queued in it.
    toolkit::FrameOutput frame(std::vector<toolkit::InputEvent> events = {}) {
        messages.clear();
        return headless.frame([this](toolkit::Ui& root) { body(root); }, std::move(events));
    }
    void settle() {
        headless.settle([this](toolkit::Ui& root) {
            messages.clear();
            body(root);
        });
    }
    void body(toolkit::Ui& root) {
        toolkit::Ui area = root.child(rect, toolkit::Direction::TopDown);
        if (pane) pane(*app, messages, area);
    }
    // The pointer arrives and rests, then the primary button goes down and up; the messages are
    // those of the release's frame.
    void click(toolkit::Vec2 at) {
        using toolkit::PointerButtonEvent;
        frame({toolkit::PointerMovedEvent{at}});
        frame();
        frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
        // Held while the next frame is drawn, as a person's click is; the loop then sleeps until the release.
        frame();
        frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    }
    void click(std::string_view label) {
        const auto* r = record(label);
        ASSERT_NE(r, nullptr) << label;
        click(r->rect.center());
    }

    [[nodiscard]] const toolkit::AccessRecord* record(std::string_view label) {
        for (const auto& r : headless.context().access().records()) {
            if (r.label == label) return &r;
        }
        return nullptr;
    }
    [[nodiscard]] const toolkit::AccessRecord* record_of(toolkit::AccessRole role) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role) return &r;
        }
        return nullptr;
    }
    template <typename Message>
    [[nodiscard]] bool queued() const {
        for (const auto& m : messages) {
            if (m.is<Message>()) return true;
        }
        return false;
    }

    void use_local_provider() {
        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "Ollama";
        providers.rows[4].model = "model-1";
    }
    ViewState& view() { return app->view_state; }

    toolkit::Rect rect{{20, 20}, {520, 420}};
    Pane pane;
    std::vector<UiMessage> messages;
};

}  // namespace vellumary::test
