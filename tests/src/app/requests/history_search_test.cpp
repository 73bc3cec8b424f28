// The history search's folded texts, kept beside the list as entries come and go, and its search
// over long texts.
#include "src/app/requests/history_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/state/app.h"

namespace vellumary {
namespace {

HistoryEntry entry(std::string id, std::string source, std::string translation) {
    HistoryEntry e;
    e.id = std::move(id);
    e.source_text = std::move(source);
    e.translated_text = std::move(translation);
    return e;
}

TEST(HistoryFolding, OnlyTextsThatChangeAreHeldAgainAndEachIsFoldedOnce) {
    std::vector<HistoryEntry> entries = {entry("a", "déjà vu", "Déjà Vu"), entry("b", "ÉCOLE ÉLÉMENTAIRE", "school")};
    std::vector<FoldedHistoryTexts> folded;
    app::fold_history(entries, folded);
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0].source, std::nullopt) << "already in lower case";
    EXPECT_EQ(folded[0].translated, std::optional<std::string>("déjà vu"));
    EXPECT_EQ(folded[1].source, std::optional<std::string>("école élémentaire"));
    EXPECT_EQ(folded[1].translated, std::nullopt);

    // An entry that stays keeps its folding (its buffer, not a new one); a new one is folded; a
    // removed one's folding goes with it.
    const char* kept = folded[1].source->data();
    entries.erase(entries.begin());
    entries.push_back(entry("c", "NEU", "Nouveau"));
    app::fold_history(entries, folded);
    ASSERT_EQ(folded.size(), 2u);
    EXPECT_EQ(folded[0].id, "b");
    EXPECT_EQ(folded[0].source->data(), kept);
    EXPECT_EQ(folded[1].id, "c");
    EXPECT_EQ(folded[1].source, std::optional<std::string>("neu"));

    // An entry without an id, or a second entry with a known id, is folded on its own.
    entries = {entry("", "ÀB", ""), entry("c", "NEU", "Nouveau"), entry("c", "NEU", "Nouveau")};
    app::fold_history(entries, folded);
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_EQ(folded[0].source, std::optional<std::string>("àb"));
    EXPECT_EQ(folded[1].source, std::optional<std::string>("neu"));
    EXPECT_EQ(folded[2].source, std::optional<std::string>("neu"));
    EXPECT_EQ(folded[2].translated, std::optional<std::string>("nouveau"));
}

TEST(HistorySearchOverLongTexts, FindsTheSearchWhereverItLies) {
    // Around the edges of the blocks the search reads at once, and near misses that share the
    // search's first and last bytes.
    const std::string filler(1000, 'e');
    const std::string needle = "étoile";
    struct Case {
        const char* what;
        std::string text;
        bool found;
    };
    std::vector<Case> cases = {
        {"at the start", needle + filler, true},
        {"at the very end", filler + needle, true},
        {"nowhere", filler, false},
        {"a near miss", filler + "étoele" + filler, false},
        {"cut by the end", filler + "étoil", false},
        {"a text shorter than a block", "une étoile", true},
        {"a text as long as the search", needle, true},
    };
    for (std::size_t at = 0; at < 40; ++at) {
        cases.push_back({"inside, moved along the blocks", std::string(at, 'x') + needle + std::string(40 - at, 'x'), true});
    }
    for (const Case& c : cases) {
        const std::vector<HistoryEntry> entries = {entry("a", c.text, "")};
        std::vector<FoldedHistoryTexts> folded;
        app::fold_history(entries, folded);
        std::size_t next = 0;
        EXPECT_EQ(app::history_match_step(entries, folded, next, needle).has_value(), c.found) << c.what << ": " << c.text.size();
    }
    // A one-byte and a two-byte search.
    const std::vector<HistoryEntry> entries = {entry("a", filler + "zq", "")};
    std::vector<FoldedHistoryTexts> folded;
    app::fold_history(entries, folded);
    for (const std::string_view search : {"z", "zq", "q"}) {
        std::size_t next = 0;
        EXPECT_TRUE(app::history_match_step(entries, folded, next, search)) << search;
    }
    std::size_t next = 0;
    EXPECT_FALSE(app::history_match_step(entries, folded, next, "qz"));
}

TEST(HistorySearchOverLongTexts, TheMatchesFollowTheListAndAClearedListHoldsNoFolding) {
    HistoryView history;
    history.entries = {entry("a", "Première", "First"), entry("b", "Deuxième", "Second")};
    history.search = "PREMIÈRE";
    app::history_matches(history);
    EXPECT_EQ(history.matches, std::vector<std::size_t>{0});
    EXPECT_EQ(history.folded.size(), 2u);
    history.entries.erase(history.entries.begin());
    history.search = "second";
    app::history_matches(history);
    EXPECT_EQ(history.matches, std::vector<std::size_t>{0});
    ASSERT_EQ(history.folded.size(), 1u);
    EXPECT_EQ(history.folded[0].id, "b");
}

}  // namespace
}  // namespace vellumary
