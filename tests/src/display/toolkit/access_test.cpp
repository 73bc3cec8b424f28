// The access log's values given with a revision: kept from one frame to the next for the same
// widget, so that a long document is not copied every frame, and never shown where no value was
// given in this frame.
#include "src/display/toolkit/access.h"

#include <gtest/gtest.h>

#include <string>

#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {
namespace {

Response widget(std::string_view name) {
    Response r;
    r.id = Id::make(name);
    return r;
}

// What a value maker was given: the value of the frame before and its revision.
struct Given {
    std::string value;
    std::uint64_t previous = 0;
};

Given update(AccessLog& log, std::string_view name, std::uint64_t revision, std::string_view text) {
    Given given;
    log.update_value(Id::make(name), revision, [&](std::string& value, std::uint64_t previous) {
        given = {value, previous};
        if (previous != revision) value.assign(text);
    });
    return given;
}

TEST(AccessLogValues, AValueOfTheSameRevisionIsHandedOnAndAChangedOneIsWrittenAgain) {
    AccessLog log;
    (void)log.report(widget("doc"), AccessRole::Document, "Translation");
    EXPECT_EQ(update(log, "doc", 1, "first").previous, 0u) << "nothing came before";
    log.clear();
    (void)log.report(widget("doc"), AccessRole::Document, "Translation");
    const Given kept = update(log, "doc", 1, "unused");
    EXPECT_EQ(kept.previous, 1u);
    EXPECT_EQ(kept.value, "first");
    EXPECT_EQ(log.find(Id::make("doc"))->value, "first");
    log.clear();
    (void)log.report(widget("doc"), AccessRole::Document, "Translation");
    log.set_value(Id::make("doc"), "second", 2);
    EXPECT_EQ(log.find(Id::make("doc"))->value, "second");
    log.clear();
    (void)log.report(widget("doc"), AccessRole::Document, "Translation");
    log.set_value(Id::make("doc"), "other!", 2);
    EXPECT_EQ(log.find(Id::make("doc"))->value, "second") << "the same revision and size: handed on";
    log.clear();
    (void)log.report(widget("doc"), AccessRole::Document, "Translation");
    log.set_value(Id::make("doc"), "longer text", 2);
    EXPECT_EQ(log.find(Id::make("doc"))->value, "longer text") << "another size is written again";
}

TEST(AccessLogValues, AValueGoesOnlyToItsOwnWidgetAndOnlyInAFrameThatGivesIt) {
    AccessLog log;
    (void)log.report(widget("field"), AccessRole::TextInput, "Key");
    log.set_value(Id::make("field"), "secret text", 7);
    log.clear();
    // The same widget in the same place, now giving no value (a password field), shows none.
    (void)log.report(widget("field"), AccessRole::PasswordInput, "Key");
    EXPECT_EQ(log.find(Id::make("field"))->value, "");
    log.clear();
    // Another widget in the record's place is given nothing of it.
    (void)log.report(widget("other"), AccessRole::TextInput, "Other");
    EXPECT_EQ(update(log, "other", 7, "own").previous, 0u);
    EXPECT_EQ(log.find(Id::make("other"))->value, "own");
    log.clear();
    // A frame without the widget lets its value go.
    log.clear();
    (void)log.report(widget("other"), AccessRole::TextInput, "Other");
    EXPECT_EQ(update(log, "other", 7, "again").previous, 0u);
}

}  // namespace
}  // namespace vellumary::toolkit
