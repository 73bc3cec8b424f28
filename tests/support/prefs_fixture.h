// A headless App on the preferences screen in a window tall enough for a whole tab, with the
// bundled fonts only: frames through the screen router, clicks through the pointer, widgets found
// by their accessibility records.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/i18n/i18n.h"
#include "src/screens/ui.h"
#include "support/app_fixture.h"

namespace vellumary::test {

class PrefsFixture : public AppFixture {
protected:
    void SetUp() override {
        i18n::set_language("en");
        build();
        headless.context().fonts().set_system_font_lookup(nullptr);
        headless.set_screen_size({800, 3000});
        app->view_state.screen = Screen::Preferences;
        settle();
    }
    void TearDown() override { i18n::set_language("en"); }

    // One frame; its messages are added to `messages`.
    void frame(std::vector<toolkit::InputEvent> events = {}) {
        headless.frame(
            [this](toolkit::Ui& root) {
                auto queued = ui::show(root, *app);
                messages.insert(messages.end(), queued.begin(), queued.end());
            },
            std::move(events));
    }
    void settle() {
        for (int i = 0; i < 4; ++i) frame();
        messages.clear();
    }
    void show_tab(PrefsTab tab) {
        app->view_state.settings.prefs_tab = static_cast<uint8_t>(tab);
        settle();
    }
    // The pointer arrives and rests, then the primary button goes down and up.
    void click(toolkit::Vec2 at) {
        using toolkit::PointerButtonEvent;
        frame({toolkit::PointerMovedEvent{at}});
        frame();
        frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
        // Held while the next frame is drawn, as a person's click is; the loop then sleeps until the release.
        frame();
        frame({PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
    }
    void click(toolkit::AccessRole role, std::string_view label) {
        const auto* r = record(role, label);
        ASSERT_NE(r, nullptr) << label;
        click(r->rect.center());
    }
    // Opens the drop-down whose accessible label begins with `name` and picks the row `item`.
    void pick(std::string_view name, std::string_view item) {
        const auto* box = combo(name);
        ASSERT_NE(box, nullptr) << name;
        click(box->rect.center());
        frame();
        click(toolkit::AccessRole::ListItem, item);
        frame();
    }

    [[nodiscard]] const toolkit::AccessRecord* record(toolkit::AccessRole role, std::string_view label) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role && r.label == label) return &r;
        }
        return nullptr;
    }
    [[nodiscard]] const toolkit::AccessRecord* combo(std::string_view name) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::ComboBox && std::string_view(r.label).starts_with(name)) return &r;
        }
        return nullptr;
    }
    [[nodiscard]] std::vector<const toolkit::AccessRecord*> records_of(toolkit::AccessRole role) {
        std::vector<const toolkit::AccessRecord*> out;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role) out.push_back(&r);
        }
        return out;
    }
    template <typename Message>
    [[nodiscard]] std::size_t queued() const {
        std::size_t n = 0;
        for (const auto& m : messages) n += m.is<Message>() ? 1 : 0;
        return n;
    }

    std::vector<UiMessage> messages;
};

}  // namespace vellumary::test
