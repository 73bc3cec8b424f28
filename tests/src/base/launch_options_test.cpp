/*
 * Feeds argument lists to the launch option parser and compares the options or the exact error
 * text that comes back. Unknown arguments are passed over in silence, while a wrong or missing
 * action fails the whole parse. The last test covers the message for an action that the running
 * copy did not receive.
 */
#include <gtest/gtest.h>

#include "src/base/main.h"

namespace vellumary::main {
namespace {

// The span looks into the list's own array, which lives until the full expression with the call
// ends.
std::expected<LaunchOptions, std::string> parse(std::initializer_list<std::string_view> arguments) {
    return LaunchOptions::parse(std::span(arguments.begin(), arguments.size()));
}

TEST(LaunchOptions, NoArgumentsGiveTheDefaults) {
    EXPECT_EQ(parse({}), LaunchOptions{});
}

TEST(LaunchOptions, FlagsAndAliases) {
    const auto options = parse({"--hidden", "--minimized", "--script-sample", "--exit-after-first-frame", "--quit"});
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->minimized);
    EXPECT_TRUE(options->script_sample);
    EXPECT_TRUE(options->exit_after_first_frame);
    EXPECT_TRUE(options->quit);
}

// Names match only as a whole and with their exact case. Comparing with the defaults shows that no
// field was touched.
TEST(LaunchOptions, IgnoresLookalikes) {
    EXPECT_EQ(parse({"-minimized", "--Minimized", "/minimized", "--actionx", "--action-translate", "file.txt",
                     "--extract-pdf"}),
              LaunchOptions{});
}

// The action may follow an equals sign or come as the next argument. When it is given twice the
// later one wins, so translate and then replace gives TranslateAndReplace.
TEST(LaunchOptions, ActionForms) {
    EXPECT_EQ(parse({"--action=improve"})->action, HotkeyAction::Improve);
    EXPECT_EQ(parse({"--action", "improve"})->action, HotkeyAction::Improve);
    EXPECT_EQ(parse({"--action", "translate", "--action=replace"})->action, HotkeyAction::TranslateAndReplace);
    const auto with_quit = parse({"--quit", "--action", "translate"});
    EXPECT_TRUE(with_quit->quit);
}

struct BadAction {
    std::vector<std::string_view> arguments;
    std::string error;
};

// The argument after --action is taken as its value even if it looks like a flag, so --quit is
// reported as an unknown action. Values are not trimmed, and the first error ends the parse: a bad
// action is reported before a later --action without a value.
TEST(LaunchOptions, BadActionsGiveTheirTexts) {
    const std::vector<BadAction> cases = {
        {{"--action=bogus"}, R"(unknown action "bogus": expected one of translate, improve, replace)"},
        {{"--action="}, R"(unknown action "": expected one of translate, improve, replace)"},
        {{"--action", "Translate"}, R"(unknown action "Translate": expected one of translate, improve, replace)"},
        {{"--action", " improve"}, R"(unknown action " improve": expected one of translate, improve, replace)"},
        {{"--action", "--quit"}, R"(unknown action "--quit": expected one of translate, improve, replace)"},
        {{"--action=a\"b\\c\n"}, R"(unknown action "a\"b\\c\n": expected one of translate, improve, replace)"},
        // Control characters reach the terminal escaped, C1 (NEL, CSI) and DEL included.
        {{"--action=a\x1b[2Jb\xc2\x85" "c\xc2\x9b" "1m\x7f"},
         R"(unknown action "a\u{1b}[2Jb\u{85}c\u{9b}1m\u{7f}": expected one of translate, improve, replace)"},
        // A lone byte is no character: it becomes U+FFFD; other text stays as it is.
        {{"--action=\x9b\xc3\xa9"}, "unknown action \"\xEF\xBF\xBD\xC3\xA9\": expected one of translate, improve, replace"},
        {{"--action"}, "--action needs an action"},
        {{"--action=bad", "--action"}, R"(unknown action "bad": expected one of translate, improve, replace)"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto options = LaunchOptions::parse(arguments);
        ASSERT_FALSE(options) << arguments.front();
        EXPECT_EQ(options.error(), error);
    }
}

TEST(LaunchOptions, ActionNotReceivedText) {
    EXPECT_EQ(action_not_received(HotkeyAction::TranslateAndReplace, "no listener"),
              "Vellumary: the running copy did not receive --action replace (no listener)");
}

}  // namespace
}  // namespace vellumary::main
