/*
 * Tests a store of model prices that keeps, per provider and model, a short history of dated
 * records, together with the JSON file that holds it. The first tests call the parts directly on
 * text and maps: parse, write, insert, lookup and listing_entries. The ListedFile tests then run
 * merge_and_save, which loads the file, inserts the records of a new listing, trims the provider
 * to 5000 records and saves. They read the result back from disk, and they use the log to see what
 * was set aside or given up.
 */
#include "core/usage/listed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "usage_support.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using listed::Listed;
using listed::ListedPrices;
using test::day_of;

// The gaps between the days matter: a lookup on day 7 falls between records of days 1 and 9, and a
// merge can be dated before, on or after a known record.
constexpr CalendarDay day1 = day_of(2026, 1, 1);
constexpr CalendarDay day5 = day_of(2026, 1, 5);
constexpr CalendarDay day7 = day_of(2026, 1, 7);
constexpr CalendarDay day9 = day_of(2026, 1, 9);

// The output price is fixed at 5 and the cached price and image flag are unset, so two such
// records for one model differ just in input price and day.
Listed record(std::string model, std::optional<uint64_t> input, CalendarDay day, std::string provider = "OpenRouter") {
    return {std::move(provider), std::move(model), input, 5, std::nullopt, std::nullopt, day};
}

// The input price is pasted in as raw JSON, and the other values match those of record. Names are
// not escaped, so they must be plain text.
std::string entry_json(std::string_view model, std::string_view input, std::string_view day,
                       std::string_view provider = "OpenRouter") {
    return fmt::format(
        R"({{"provider":"{}","model":"{}","inputMicro":{},"outputMicro":5,"cachedInputMicro":null,"inputImages":null,"day":"{}"}})",
        provider, model, input, day);
}

std::string file_json(const std::vector<std::string>& entries) {
    return fmt::format(R"({{"v":1,"entries":[{}]}})", fmt::join(entries, ","));
}

// Counts records and not models, because that is what the cap limits: a model with three records
// counts as 3. An unknown provider gives 0.
size_t records_of(const ListedPrices& prices, const std::string& provider) {
    size_t count = 0;
    if (auto found = prices.providers.find(provider); found != prices.providers.end()) {
        for (const auto& [id, records] : found->second) count += records.size();
    }
    return count;
}

// The entries come in the order day 5, 9, 1. Sorted by day the prices are 10, 10, 20, and a record
// that repeats the price before it adds nothing, so day 5 goes and days 1 and 9 stay. Entries with
// an empty model or provider are dropped without failing the file.
TEST(ListedParse, KeepsAShortHistoryPerModel) {
    auto prices = listed::parse(file_json({entry_json("m", "10", "2026-01-05"), entry_json("m", "20", "2026-01-09"),
                                           entry_json("m", "10", "2026-01-01"), entry_json("", "1", "2026-01-01"),
                                           entry_json("x", "1", "2026-01-01", "")}));
    ASSERT_TRUE(prices.has_value()) << prices.error();
    ASSERT_EQ(prices->providers.size(), 1u);
    const auto& records = prices->providers.at("OpenRouter").at("m");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].day, day1);
    EXPECT_EQ(records[1].day, day9);
    EXPECT_EQ(records[1].input_micro, 20u);
}

TEST(ListedParse, OfTwoRecordsOnOneDayTheLaterInTheFileWins) {
    auto prices = listed::parse(file_json({entry_json("m", "10", "2026-01-05"), entry_json("m", "30", "2026-01-05")}));
    ASSERT_TRUE(prices.has_value());
    const auto& records = prices->providers.at("OpenRouter").at("m");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input_micro, 30u);
}

// Members may come in any order, unknown ones are skipped, and absent prices stay unset and do not
// become 0. A file without entries is valid and empty, so the version is the one member required
// at the top level.
TEST(ListedParse, AcceptsAnyLayoutAndDefaults) {
    auto prices = listed::parse(
        " {\"x\": [1], \"entries\": [ {\"day\": \"2026-01-05\", \"model\": \"m\", \"provider\": \"P\", \"other\": {}} ],"
        " \"v\": 1 }\n");
    ASSERT_TRUE(prices.has_value()) << prices.error();
    const Listed& entry = prices->providers.at("P").at("m").at(0);
    EXPECT_EQ(entry.input_micro, std::nullopt);
    EXPECT_EQ(entry.input_images, std::nullopt);
    auto only_version = listed::parse(R"({"v":1})");
    ASSERT_TRUE(only_version.has_value());
    EXPECT_TRUE(only_version->empty());
}

// The full texts are compared because they end up in the log and in returned errors. Columns count
// from 1: in the text with trailing content the object takes seven characters and the space one,
// so the x is at column 9. Another version has no position, since the text itself is well formed.
TEST(ListedParse, FailsWithTheReadersText) {
    struct Case {
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {R"({"v":2,"entries":[]})", "another version"},
        {R"({"entries":[]})", "missing field `v` at line 1 column 14"},
        {R"({"v":1,"entries":[{"provider":"P","model":"m","inputMicro":2.5,"day":"2026-01-01"}]})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 62"},
        {R"({"v":1,"entries":[{"provider":"P","model":"m"}]})", "missing field `day` at line 1 column 46"},
        {R"({"v":1,"entries":[{"provider":"P","model":"m","day":"2026-02-30"}]})",
         "invalid value: string \"2026-02-30\", expected a date at line 1 column 64"},
        {R"({"v":1,"v":1})", "duplicate field `v` at line 1 column 10"},
        {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"v":1} x)", "trailing characters at line 1 column 9"},
        {R"({"v":1,"entries":null})", "invalid type: null, expected a sequence at line 1 column 21"},
    };
    for (const Case& c : cases) {
        auto prices = listed::parse(c.text);
        ASSERT_FALSE(prices.has_value()) << c.text;
        EXPECT_EQ(prices.error(), c.failure) << c.text;
    }
}

// The records go in with Z first and come out by provider, then model, so the text does not depend
// on the order of insertion. Unset values are written as null, which keeps an unknown image flag
// apart from a known false.
TEST(ListedWrite, IsCompactOrderedAndReadsBack) {
    ListedPrices prices;
    listed::insert(prices, {"Z", "m", 1, std::nullopt, 3, true, day5});
    listed::insert(prices, {"A", "tab\t\"q\"\x01", std::nullopt, 2, std::nullopt, false, day1});
    listed::insert(prices, {"A", "b", 1, 2, 3, std::nullopt, day1});
    const std::string text = listed::write(prices);
    EXPECT_EQ(text,
              R"({"v":1,"entries":[)"
              R"({"provider":"A","model":"b","inputMicro":1,"outputMicro":2,"cachedInputMicro":3,"inputImages":null,"day":"2026-01-01"},)"
              R"({"provider":"A","model":"tab\t\"q\"\u0001","inputMicro":null,"outputMicro":2,"cachedInputMicro":null,"inputImages":false,"day":"2026-01-01"},)"
              R"({"provider":"Z","model":"m","inputMicro":1,"outputMicro":null,"cachedInputMicro":3,"inputImages":true,"day":"2026-01-05"}]})");
    auto read = listed::parse(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, prices);
}

// Insert compares with the newest record of the model. Since the unchanged price of day 7 is not
// stored, day 5 is still the newest when 30 arrives, and so it is replaced. The result is 30 on
// day 5 and 40 on day 9.
TEST(ListedInsert, AppendsChangesReplacesTheSameDayIgnoresOlder) {
    ListedPrices prices;
    listed::insert(prices, record("m", 10, day5));
    listed::insert(prices, record("m", 10, day7));  // unchanged: keeps day 5
    listed::insert(prices, record("m", 20, day1));  // older than the newest: ignored
    listed::insert(prices, record("m", 30, day5));  // same day: replaces
    listed::insert(prices, record("m", 40, day9));  // later day: appended
    const auto& records = prices.providers.at("OpenRouter").at("m");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].input_micro, 30u);
    EXPECT_EQ(records[0].day, day5);
    EXPECT_EQ(records[1].input_micro, 40u);
    // The input price stays at 40 and just the image flag changes from unset to false. That alone
    // counts as a change and adds a third record.
    Listed images = record("m", 40, day_of(2026, 1, 10));
    images.input_images = false;
    listed::insert(prices, images);
    EXPECT_EQ(prices.providers.at("OpenRouter").at("m").size(), 3u);
}

// The record in force is the newest one dated on or before the day asked for: day 7 still gets the
// price of day 1, and day 9 already gets its own. Before the first record there is nothing to
// return. Ids match with their case, so neither M nor openrouter is found.
TEST(ListedLookup, FindsTheRecordInForceByExactIds) {
    ListedPrices prices;
    listed::insert(prices, record("m", 10, day1));
    listed::insert(prices, record("m", 20, day9));
    EXPECT_EQ(listed::lookup(prices, "OpenRouter", "m", day_of(2025, 12, 31)), nullptr);
    EXPECT_EQ(listed::lookup(prices, "OpenRouter", "m", day7)->input_micro, 10u);
    EXPECT_EQ(listed::lookup(prices, "OpenRouter", "m", day9)->input_micro, 20u);
    EXPECT_EQ(listed::lookup(prices, "OpenRouter", "M", day9), nullptr);
    EXPECT_EQ(listed::lookup(prices, "openrouter", "m", day9), nullptr);
}

TEST(ListedEntries, OnlyModelsWithAPriceOrAKnownImageCapability) {
    // The qualified vellumary::ListedPrices is the set of input, output and cached price of one
    // model in a listing. The unqualified name in these tests means the whole store, so the two
    // must not be mixed up.
    const std::vector<ListedModel> models = {
        {"a", std::nullopt, vellumary::ListedPrices{1, 2, 3}, std::nullopt},
        {"cached-only", std::nullopt, vellumary::ListedPrices{std::nullopt, std::nullopt, 3}, std::nullopt},
        {"images", std::nullopt, std::nullopt, false},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, vellumary::ListedPrices{1, 2, 3}, true},
        {"out", std::nullopt, vellumary::ListedPrices{std::nullopt, 2, std::nullopt}, true},
    };
    const auto entries = listed::listing_entries("OpenRouter", models, day5);
    // Three of six remain. A cached price alone is not enough and an empty id is refused even with
    // prices, while a known false for images is worth a record without any price.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (Listed{"OpenRouter", "a", 1, 2, 3, std::nullopt, day5}));
    EXPECT_EQ(entries[1], (Listed{"OpenRouter", "images", std::nullopt, std::nullopt, std::nullopt, false, day5}));
    EXPECT_EQ(entries[2].model, "out");
}

// Gives each test its own folder. The injected errors reach just the functions to which a test
// passes calls; the other calls use the real system.
class ListedFile : public testing::Test {
protected:
    test::TempDir dir;
    fs::path path = dir / "listed_prices.v2.json";
    test::FailingCalls calls;

    static std::vector<ListedModel> models_of(std::initializer_list<std::pair<std::string, uint64_t>> priced) {
        std::vector<ListedModel> models;
        for (const auto& [id, input] : priced) {
            models.push_back({id, std::nullopt, vellumary::ListedPrices{input, 1, std::nullopt}, std::nullopt});
        }
        return models;
    }
    // An EXPECT is used because an ASSERT cannot stand in a function that returns a value. If the
    // file does not parse, the failure is recorded and the caller goes on with an empty store.
    [[nodiscard]] ListedPrices on_disk() const {
        auto prices = listed::parse(test::read_file(path));
        EXPECT_TRUE(prices.has_value());
        return prices.value_or(ListedPrices{});
    }
};

// A missing file and a missing path are normal and stay silent. Another version is logged but the
// file is left in place, since reading must not change anything; setting it aside is left to
// merge_and_save.
TEST_F(ListedFile, ReadingAMissingOrDamagedFileGivesEmptyPricesAndLeavesIt) {
    test::CapturedLog log(log::Level::Info);
    EXPECT_TRUE(listed::read(path).empty());
    EXPECT_TRUE(listed::read(std::nullopt).empty());
    EXPECT_TRUE(log.messages().empty());
    test::write_file(path, R"({"v":2,"entries":[]})");
    EXPECT_TRUE(listed::read(path).empty());
    EXPECT_EQ(test::read_file(path), R"({"v":2,"entries":[]})");
    calls.read_error = EACCES;
    EXPECT_TRUE(listed::read(path, calls).empty());
    // Three calls fail in this test but two lines are logged: load hands the error to its caller
    // and does not log it, while read logs it and returns an empty store.
    EXPECT_FALSE(listed::load(path, calls).has_value());
    EXPECT_EQ(log.messages("vellumary_core::usage::listed"),
              (std::vector<std::string>{
                  "[Usage] the listed prices cannot be parsed (another version): read as empty, the file is left as it is.",
                  "[Usage] the listed prices cannot be read (Permission denied)"}));
}

TEST_F(ListedFile, AListingWithoutPricesLeavesTheFileUntouched) {
    const std::vector<ListedModel> models = {{"m", std::nullopt, std::nullopt, std::nullopt}};
    // The value false means that there was nothing to save, as opposed to an error. No file may be
    // created for it.
    EXPECT_EQ(listed::merge_and_save(path, "OpenRouter", models, day5), false);
    EXPECT_FALSE(fs::exists(path));
    // The same listing without prices now gives an error, so the path is checked before the
    // listing is found to be empty.
    EXPECT_EQ(listed::merge_and_save("relative.json", "OpenRouter", models, day5),
              std::unexpected(std::string("a relative path")));
}

TEST_F(ListedFile, MergesKeepOtherProvidersAndRewriteEveryTime) {
    test::write_file(path, file_json({entry_json("keep", "7", "2026-01-01", "Grok")}));
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 10}}), day5), true);
    const std::string first = test::read_file(path);
    // The price is unchanged, so the bytes stay the same and the record keeps day 5. The result is
    // still true, because the file is written again.
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 10}}), day7), true);
    EXPECT_EQ(test::read_file(path), first);
    // On day 7 the price 20 is appended, and the 30 below replaces it as a record of the same day.
    // The 40 dated day 1 is older than the newest record and is ignored, which leaves 10 and 30.
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 20}}), day7), true);
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 30}}), day7), true);
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 40}}), day1), true);  // clock set back
    // The model n has no record yet, so day 1 is accepted for it although m already has later
    // ones: age is judged per model. Of two entries for one id in a listing, the later wins.
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"n", 1}, {"n", 2}}), day1), true);
    const ListedPrices prices = on_disk();
    const auto& m = prices.providers.at("OpenRouter").at("m");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].input_micro, 10u);
    EXPECT_EQ(m[1].input_micro, 30u);
    EXPECT_EQ(m[1].day, day7);
    EXPECT_EQ(prices.providers.at("OpenRouter").at("n").at(0).input_micro, 2u);
    EXPECT_EQ(prices.providers.at("Grok").at("keep").at(0).input_micro, 7u);
}

// Unlike read, a merge has to write, so it first moves the damaged file away, replacing an older
// copy, and then starts from an empty store. The log line carries the parser's reason; column 2 is
// the letter after the brace.
TEST_F(ListedFile, ADamagedFileIsSetAsideAtTheNextMerge) {
    test::CapturedLog log(log::Level::Info);
    test::write_file(path, "{damaged");
    test::write_file(dir / "listed_prices.v2.corrupt.json", "older copy");
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 10}}), day5), true);
    EXPECT_EQ(test::read_file(dir / "listed_prices.v2.corrupt.json"), "{damaged");
    EXPECT_EQ(records_of(on_disk(), "OpenRouter"), 1u);
    EXPECT_EQ(log.messages("vellumary_core::usage::listed"),
              (std::vector<std::string>{"[Usage] the listed prices were set aside (key must be a string at line 1 "
                                        "column 2)."}));
}

// If the damaged file cannot be moved, the merge gives up and returns the text of the system
// error. Going on would overwrite content that exists nowhere else.
TEST_F(ListedFile, ADamagedFileThatCannotBeMovedStays) {
    test::write_file(path, "{damaged");
    calls.rename_error = EACCES;
    EXPECT_EQ(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 10}}), day5, calls),
              std::unexpected(std::string("Permission denied")));
    EXPECT_EQ(test::read_file(path), "{damaged");
}

// One attempt and three repeats, with a pause of 100 ms between them and none after the last.
// There was no file before, so the four renames all belong to the save. The empty folder shows
// that the temporary file is removed in the end.
TEST_F(ListedFile, ARenameThatStaysRefusedIsTriedFourTimes) {
    calls.rename_error = EBUSY;
    EXPECT_FALSE(listed::merge_and_save(path, "OpenRouter", models_of({{"m", 10}}), day5, calls).has_value());
    EXPECT_EQ(calls.renames, 4);
    EXPECT_EQ(calls.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// Ids are padded to five digits so that their text order equals their number order; without the
// zeros m10 would sort before m9. Numbering starts at 0, so the model at index 17 is m00017.
std::vector<ListedModel> numbered_models(size_t count, uint64_t input = 10, size_t first = 0) {
    std::vector<ListedModel> models;
    for (size_t i = first; i < first + count; ++i) {
        models.push_back({fmt::format("m{:05}", i), std::nullopt, vellumary::ListedPrices{input, 1, std::nullopt},
                          std::nullopt});
    }
    return models;
}

// All models are new and share a day, so nothing but the id decides. Of m00000 to m05002 the last
// three go, and the log counts those 3.
TEST_F(ListedFile, TheCapDropsTheNewModelsThatSortLast) {
    test::CapturedLog log(log::Level::Info);
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", numbered_models(5003), day5), true);
    const ListedPrices prices = on_disk();
    EXPECT_EQ(records_of(prices, "OpenRouter"), 5000u);
    const auto& models = prices.providers.at("OpenRouter");
    EXPECT_TRUE(models.contains("m04999"));
    EXPECT_FALSE(models.contains("m05000"));
    EXPECT_EQ(log.messages("vellumary_core::usage::listed"),
              (std::vector<std::string>{
                  "[Usage] the listing of OpenRouter holds more than 5000 models: 3 of them have no listed price kept."}));
}

TEST_F(ListedFile, TheCapDropsOldHistoryBeforeModels) {
    test::CapturedLog log(log::Level::Info);
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", numbered_models(5000), day5), true);
    auto models = numbered_models(5000);
    // One changed price brings the provider to 5001 records. The cap removes the older record of
    // this same model, so no model is lost and nothing is logged.
    models[17].prices->prompt = 99;
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models, day7), true);
    const ListedPrices prices = on_disk();
    EXPECT_EQ(records_of(prices, "OpenRouter"), 5000u);
    const auto& changed = prices.providers.at("OpenRouter").at("m00017");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].input_micro, 99u);
    EXPECT_EQ(changed[0].day, day7);
    EXPECT_TRUE(log.messages("vellumary_core::usage::listed").empty());
    // Another price on the same day replaces that record: nothing for the cap to do.
    models[17].prices->prompt = 98;
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", models, day7), true);
    const ListedPrices replaced = on_disk();
    EXPECT_EQ(records_of(replaced, "OpenRouter"), 5000u);
    EXPECT_EQ(replaced.providers.at("OpenRouter").at("m00017").at(0).input_micro, 98u);
}

// 300 old models and 4900 listed ones make 5200, so 200 must go. The 100 of day 1 go first, then
// by id the first 100 of day 5, which ends at gone199. Losing models that are no longer listed is
// not logged.
TEST_F(ListedFile, TheCapRemovesModelsNoLongerListedOldestFirst) {
    test::CapturedLog log(log::Level::Info);
    ListedPrices start;
    // 300 models that the new listing lacks: 100 last seen on day 1, 200 on day 5.
    for (size_t i = 0; i < 300; ++i) listed::insert(start, record(fmt::format("gone{:03}", i), 1, i < 100 ? day1 : day5));
    // This record is as old as the first ones removed and must still survive, since the cap counts
    // each provider for itself.
    listed::insert(start, record("other-provider", 1, day1, "Grok"));
    test::write_file(path, listed::write(start));
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", numbered_models(4900), day9), true);
    const ListedPrices prices = on_disk();
    EXPECT_EQ(records_of(prices, "OpenRouter"), 5000u);
    const auto& models = prices.providers.at("OpenRouter");
    EXPECT_FALSE(models.contains("gone099"));
    EXPECT_FALSE(models.contains("gone199"));
    EXPECT_TRUE(models.contains("gone200"));
    EXPECT_TRUE(models.contains("gone299"));
    EXPECT_EQ(records_of(prices, "Grok"), 1u);
    EXPECT_TRUE(log.messages("vellumary_core::usage::listed").empty());
}

TEST_F(ListedFile, TheCapKeepsModelsKnownBeforeAndRemovesTheNewestLast) {
    test::CapturedLog log(log::Level::Info);
    // 5000 models known, each with two records; 10 new ones arrive.
    ListedPrices start;
    for (size_t i = 0; i < 5000; ++i) {
        listed::insert(start, record(fmt::format("m{:05}", i), 1, day1));
        listed::insert(start, record(fmt::format("m{:05}", i), 2, day5));
    }
    test::write_file(path, listed::write(start));
    // The listing holds the 5000 known ids and m05000 to m05009. The new ids give way although
    // they are listed, because a model known before has priority over one that has just appeared.
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", numbered_models(5010, 2), day7), true);
    const ListedPrices prices = on_disk();
    const auto& models = prices.providers.at("OpenRouter");
    EXPECT_EQ(records_of(prices, "OpenRouter"), 5000u);
    // As many models as records means that each model is down to one record: its history went, but
    // its latest price stayed.
    EXPECT_EQ(models.size(), 5000u);
    // Step 2 removed the 10 new single-record models, step 3 the old history.
    EXPECT_FALSE(models.contains("m05000"));
    EXPECT_TRUE(models.contains("m04999"));
    EXPECT_EQ(log.messages("vellumary_core::usage::listed"),
              (std::vector<std::string>{
                  "[Usage] the listing of OpenRouter holds more than 5000 models: 10 of them have no listed price kept."}));
}

TEST_F(ListedFile, TheCapFallsBackToTheNewestModels) {
    // 5001 models known before, each with one record: step 2 skips them all, step 4 removes the newest.
    ListedPrices start;
    for (size_t i = 0; i < 5001; ++i) listed::insert(start, record(fmt::format("m{:05}", i), 1, i == 3 ? day5 : day1));
    test::write_file(path, listed::write(start));
    test::CapturedLog log(log::Level::Info);
    // Dated day 1, the listing replaces records of the same day and is ignored for m00003, whose
    // record is of day 5. So no model gains a second record, there is no history to drop, and
    // m00003 stays the newest.
    ASSERT_EQ(listed::merge_and_save(path, "OpenRouter", numbered_models(5001, 1), day1), true);
    const ListedPrices prices = on_disk();
    EXPECT_EQ(records_of(prices, "OpenRouter"), 5000u);
    // Here the newest goes first, the reverse of the rule for models that are no longer listed.
    // The one removal brings 5001 down to 5000, and it is logged because the model is in the
    // listing.
    EXPECT_FALSE(prices.providers.at("OpenRouter").contains("m00003"));
    EXPECT_EQ(log.messages("vellumary_core::usage::listed").size(), 1u);
}

}  // namespace
}  // namespace vellumary
