/*
 * Runs translate::prepare_request on small hand-made inputs and checks both halves of its result:
 * the summary that describes the job and the chat request that is sent. A test fills a Request,
 * changes the fields it cares about and calls prepare(), or summary() when only the summary
 * matters. The cache key is checked from three sides: fixed digests, a second run of the hasher
 * over the listed fields, and a byte fixture read by separate code. The rest covers the length
 * limit, the choice of model and language, and the prompts for texts long enough to be split.
 */
#include "core/translate/prepare.h"
#include "core/providers/model_choice.h"

#include "core/translate/cache_key.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vellumary {
namespace {

// The spaces around the OpenAI model are there to be trimmed: the tests expect "gpt-test" in both
// summary and request. A provider without an entry here, such as OpenRouter, falls back to its
// default model, if it has one.
Settings base_settings() {
    Settings settings;
    settings.system_prompt = "Into {TARGET_LANGUAGE}.";
    settings.providers["OpenAI"].model = " gpt-test ";
    settings.providers["Ollama"].model = "gemma3:4b";
    settings.providers["OllamaCloud"].model = "cloud-model";
    return settings;
}

// The input of one prepare_request call, with defaults that give a valid translation of "Hello"
// into German. It can be copied, so a test derives a variant from an earlier request and changes a
// single field.
struct Request {
    Settings settings = base_settings();
    std::string provider = "OpenAI";
    std::string text = "Hello";
    std::string target = "de";
    bool improve = false;
    std::optional<SecretString> key;

    // The key is moved out, so a test that needs it must use the result of the first call and not
    // prepare the same Request again. The provider must be an id the catalog holds, because the
    // result of find is dereferenced at once. The 7 comes back as job_id in both summary and
    // request.
    [[nodiscard]] std::expected<PreparedRequest, TranslateError> prepare() {
        return translate::prepare_request(PrepareInput{std::move(key), settings, *catalog::find(provider), text,
                                                       target, 7, improve, [] { return std::optional<uint64_t>(); }});
    }
    // A failed prepare is recorded and gives a blank summary, so the calling test goes on to its
    // own checks. ASSERT_TRUE can't be used here, since it returns without a value and needs a
    // void function.
    [[nodiscard]] RequestSummary summary() {
        auto prepared = prepare();
        EXPECT_TRUE(prepared.has_value());
        return prepared ? prepared->summary : RequestSummary{};
    }
};

TEST(Prepare, SummaryAndRequest) {
    Request input;
    input.settings.providers["OpenAI"].has_api_key = true;
    input.key = SecretString("sk-test");
    auto prepared = input.prepare();
    ASSERT_TRUE(prepared);
    const auto& summary = prepared->summary;
    EXPECT_EQ(summary.source_text, "Hello");
    EXPECT_EQ(summary.provider_id, "OpenAI");
    EXPECT_EQ(summary.target_language, "de");
    EXPECT_EQ(summary.model, "gpt-test");
    EXPECT_EQ(summary.job_id, 7u);
    EXPECT_FALSE(summary.pair_language);
    EXPECT_FALSE(summary.source_language);
    EXPECT_EQ(summary.source_fingerprint, cache_key::source_fingerprint("Hello"));
    const auto& request = prepared->request;
    EXPECT_EQ(request.provider.id, "OpenAI");
    // The request carries a server URL for Ollama even when another provider is chosen.
    EXPECT_EQ(request.ollama_server_url, "http://localhost:11434");
    EXPECT_EQ(request.chat.model, "gpt-test");
    EXPECT_TRUE(request.chat.system.starts_with("Into German.\n\nINSTRUCTIONS:\n"));
    ASSERT_EQ(request.chat.messages.size(), 1u);
    EXPECT_EQ(request.chat.messages[0].text, "<text>Hello</text>");
    // "Hello" fits in one part, and a request with one part gets no part_prompter, as the last
    // check of this test shows. The tests with 6001 and 7000 letters get one.
    EXPECT_EQ(request.parts, (std::vector<DocumentPart>{{"Hello", ""}}));
    EXPECT_TRUE(request.provider_config.has_api_key);
    ASSERT_TRUE(request.api_key);
    EXPECT_EQ(request.api_key->view(), "sk-test");
    EXPECT_EQ(request.job_id, 7u);
    EXPECT_FALSE(request.part_prompter);
}

TEST(Prepare, CacheKeyIsStable) {
    Request input;
    // The digest covers the default Request, so it also changes when base_settings() or a default
    // above changes a keyed value. The system prompt is one of the hashed fields, so rewording the
    // prompt has the same effect.
    const RequestSummary summary = input.summary();
    // Recomputed by hand from the field list; a change here invalidates every stored cache entry.
    EXPECT_EQ(summary.cache_key, "3300a48f11a4aca1f447cd0860dbc072ce5e32401f1d9fd942c2167ef87bb777");
}

// The key as the listed fields give it, from what the request holds.
std::string key_from_fields(const PreparedRequest& prepared, std::string_view language_field,
                            std::string_view source_field) {
    // Order and number of the writes both matter. Each field goes into the stream behind its own
    // length, so an empty string still adds a field, and leaving one out or swapping two gives
    // another digest.
    CacheKeyHasher hasher;
    hasher.write("1");
    hasher.write(prepared.summary.provider_id);
    hasher.write(prepared.summary.model);
    hasher.write(prepared.summary.improve ? "improve" : "translate");
    hasher.write(language_field);
    hasher.write(source_field);
    hasher.write(prepared.request.chat.system);
    hasher.write(prepared.summary.source_text);
    hasher.write(prepared.request.chat.messages.at(0).text);
    // The explicit length is needed: built from the plain literal, the view would end at the first
    // NUL and be empty instead of four bytes long.
    hasher.write(std::string_view("\0\0\0\0", 4));
    hasher.write("");
    hasher.write("");
    const auto digest = hasher.finish();
    return cache_key::to_hex(digest, digest.size());
}

TEST(Prepare, CacheKeyFollowsTheFieldList) {
    Request plain;
    auto prepared = plain.prepare();
    ASSERT_TRUE(prepared);
    // With no pair language and no known source, the language field is just the target and the
    // source field is empty.
    EXPECT_EQ(prepared->summary.cache_key, key_from_fields(*prepared, "de", ""));

    // The target is German, the pair language is English and the source is unknown, so the
    // direction is still open. The key then names both languages, as "de>en".
    Request pair;
    pair.settings.bidirectional_secondary_language = "en";
    prepared = pair.prepare();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->summary.cache_key, key_from_fields(*prepared, "de>en", ""));

    // A known source settles the direction. "DE" is the target language itself, so the output
    // turns to the pair language and the language field is "en" alone. The source goes into the
    // key in lower case, although the summary keeps it as it was set.
    Request settled = pair;
    settled.settings.default_source_language = "DE";
    prepared = settled.prepare();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->summary.cache_key, key_from_fields(*prepared, "en", "de"));
}

// The length-prefixed fields of a raw key stream, read with no help from the code under test.
std::vector<std::string> raw_fields(const std::string& bytes) {
    // Each field is a four-byte length, lowest byte first, followed by that many bytes. For
    // "Hello" the prefix is 05 00 00 00, so the position moves by 4 and then by 5 to the next
    // prefix.
    std::vector<std::string> fields;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        size_t length = 0;
        // The cast keeps a byte of 0x80 or more from counting as negative where char is signed.
        // The bytes 2C 01 00 00 give 0x2C + 0x100, which is 300.
        for (size_t i = 0; i < 4; ++i) length |= size_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        at += 4;
        if (at + length > bytes.size()) break;
        fields.push_back(bytes.substr(at, length));
        at += length;
    }
    // One to three bytes left at the end are too few for a prefix: the loop stops before them and
    // this check fails.
    EXPECT_EQ(at, bytes.size()) << "the stream ends inside a field";
    return fields;
}

TEST(Prepare, CacheKeyIsTheDigestOfTheRawFieldBytes) {
    Request improve;
    improve.improve = true;
    improve.settings.improve_prompt = "Improve this {TARGET_LANGUAGE} text.";
    auto prepared = improve.prepare();
    ASSERT_TRUE(prepared);

    // The fixture holds the bytes; its digest is from sha256sum, not from the program.
    const std::string bytes = test::read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) /
                                              "tests/core/translate/fixtures/cache_key_improve.bin");
    // The system prompt and the user message come from the prepared request, not from literals. If
    // their wording changes, the fixture no longer matches and this comparison fails along with
    // the digest, which shows that the bytes and the digest must be renewed together.
    const std::vector<std::string> expected_fields = {
        "1", "OpenAI", "gpt-test", "improve", "de", "", prepared->request.chat.system, "Hello",
        prepared->request.chat.messages.at(0).text, std::string(4, '\0'), "", ""};
    EXPECT_EQ(raw_fields(bytes), expected_fields);
    EXPECT_EQ(prepared->request.chat.messages.at(0).text, "<text>Hello</text>");
    EXPECT_EQ(prepared->summary.cache_key, "f2dbffa400f823c073380d2bd8b7f7ee887a9c13963adc9f89dc9bf381ebbdaa");
}

TEST(Prepare, CacheKeyChangesWithEveryInput) {
    const std::string base = Request{}.summary().cache_key;
    std::vector<std::pair<std::string, Request>> changed;
    // Each variant starts from a fresh default Request and changes one input, so a key equal to
    // the base points to the very input the key leaves out. The name is printed with the failure.
    const auto add = [&](std::string name, auto change) {
        Request request;
        change(request);
        changed.emplace_back(std::move(name), std::move(request));
    };
    add("tone", [](Request& r) { r.settings.translation_tone = "Formal"; });
    add("template", [](Request& r) { r.settings.system_prompt = "To {TARGET_LANGUAGE}."; });
    add("glossary", [](Request& r) { r.settings.glossary_entries = {{"cat", "Katze"}}; });
    add("model", [](Request& r) { r.settings.providers["OpenAI"].model = "gpt-other"; });
    // Grok gets the same model name that OpenAI has after trimming, so the keys can't differ
    // merely because of the model.
    add("provider", [](Request& r) {
        r.provider = "Grok";
        r.settings.providers["Grok"].model = "gpt-test";
    });
    add("action", [](Request& r) { r.improve = true; });
    add("source language", [](Request& r) { r.settings.default_source_language = "en"; });
    add("pair language", [](Request& r) { r.settings.bidirectional_secondary_language = "en"; });
    add("target", [](Request& r) { r.target = "fr"; });
    add("text", [](Request& r) { r.text = "Hello!"; });
    for (auto& [name, request] : changed) EXPECT_NE(request.summary().cache_key, base) << name;

    // With the source unknown, both languages of the pair are in the key ("de>en" against
    // "de>fr"), so the two requests must not share an entry.
    Request pair_a;
    pair_a.settings.bidirectional_secondary_language = "en";
    Request pair_b;
    pair_b.settings.bidirectional_secondary_language = "fr";
    EXPECT_NE(pair_a.summary().cache_key, pair_b.summary().cache_key);

    // A known source other than the target settles the direction: the pair language is not in the key.
    pair_a.settings.default_source_language = "it";
    pair_b.settings.default_source_language = "it";
    EXPECT_EQ(pair_a.summary().cache_key, pair_b.summary().cache_key);

    // Improve reads no glossary.
    Request improve;
    improve.improve = true;
    Request improve_glossary = improve;
    improve_glossary.settings.glossary_entries = {{"cat", "Katze"}};
    EXPECT_EQ(improve.summary().cache_key, improve_glossary.summary().cache_key);
}

// Line ends are evened out only for the two hashes. A text copied with CRLF therefore finds the
// cache entry of the same text with LF, while the text sent stays as it was given.
TEST(Prepare, LineEndsDoNotChangeKeyOrFingerprint) {
    Request lf;
    lf.text = "one\ntwo";
    Request crlf;
    crlf.text = "one\r\ntwo";
    const RequestSummary a = lf.summary();
    const RequestSummary b = crlf.summary();
    EXPECT_EQ(a.cache_key, b.cache_key);
    EXPECT_EQ(a.source_fingerprint, b.source_fingerprint);
    EXPECT_EQ(b.source_text, "one\r\ntwo");  // what is sent keeps its line ends
}

TEST(Prepare, LengthLimitInUtf16Units) {
    Request exact;
    // One KB means 1024 units, and exactly 1024 is still accepted. One more letter gives
    // SourceTooLong with the counted length first and the limit second.
    exact.settings.clipboard_max_size_kb = 1;
    exact.text = std::string(1024, 'a');
    EXPECT_TRUE(exact.prepare());

    Request over = exact;
    over.text += "a";
    EXPECT_EQ(over.prepare().error(), (TranslateError{TranslateError::SourceTooLong{1025, 1024}}));

    // The emoji takes two UTF-16 units but four bytes in UTF-8. 1022 + 2 is 1024 and passes,
    // although the string is 1026 bytes long, so counting bytes would wrongly refuse it. One more
    // letter makes 1025 units.
    Request emoji = exact;
    emoji.text = std::string(1022, 'a') + "\U0001F600";
    EXPECT_TRUE(emoji.prepare());
    emoji.text += "a";
    EXPECT_EQ(emoji.prepare().error(), (TranslateError{TranslateError::SourceTooLong{1025, 1024}}));

    // Zero is a real limit and does not mean "no limit": a single letter is already too long.
    Request zero;
    zero.settings.clipboard_max_size_kb = 0;
    zero.text = "a";
    EXPECT_EQ(zero.prepare().error(), (TranslateError{TranslateError::SourceTooLong{1, 0}}));
    // The length is counted before the markup is stripped.
    Request markup = exact;
    // The tags add 3 and 4 units, so 1022 letters become 1029 and exceed 1024, although the
    // letters alone would fit.
    markup.text = "<b>" + std::string(1022, 'a') + "</b>";
    EXPECT_FALSE(markup.prepare());
}

TEST(Prepare, NoModel) {
    Request input;
    input.provider = "OpenRouter";
    EXPECT_EQ(input.prepare().error(), TranslateError{TranslateError::NoModel{"OpenRouter"}});
    // A model of nothing but white space counts as not set, and OpenRouter has no default to fall
    // back on.
    input.settings.providers["OpenRouter"].model = " \t";
    EXPECT_EQ(input.prepare().error(), TranslateError{TranslateError::NoModel{"OpenRouter"}});
    // The error carries the display name and not the id: "HuggingFace" is reported as "Hugging
    // Face".
    input.provider = "HuggingFace";
    EXPECT_EQ(input.prepare().error(), TranslateError{TranslateError::NoModel{"Hugging Face"}});
}

TEST(Prepare, ModelChoice) {
    std::map<std::string, ProviderConfig> providers;
    // The callback reports no value, so no figure from the machine that runs the test can reach
    // the choice through it.
    const auto no_memory = [] { return std::optional<uint64_t>(); };
    EXPECT_EQ(model_choice::model_for_provider(providers, "OpenAI", no_memory), "gpt-6-luna");
    EXPECT_EQ(model_choice::model_for_provider(providers, "Ollama", no_memory), "gemma3:4b");
    EXPECT_EQ(model_choice::model_for_provider(providers, "OpenRouter", no_memory), "");
    EXPECT_EQ(model_choice::model_for_provider(providers, "Nobody", no_memory), "");
    // A blank setting gives the same default as a missing entry, while " mine " is trimmed and
    // used.
    providers["OpenAI"].model = "  ";
    EXPECT_EQ(model_choice::model_for_provider(providers, "OpenAI", no_memory), "gpt-6-luna");
    providers["OpenAI"].model = " mine ";
    EXPECT_EQ(model_choice::model_for_provider(providers, "OpenAI", no_memory), "mine");
    // Ids are compared exactly. "openai" finds neither the stored "mine" nor a default and gives
    // the empty string, just as an unknown id does.
    EXPECT_EQ(model_choice::model_for_provider(providers, "openai", no_memory), "");
}

TEST(Prepare, PreparedText) {
    struct Case {
        std::string text;
        bool strip;
        std::string prepared;
    };
    // A text of white space only is kept as it is, while other text is trimmed at both ends
    // whether or not tags are stripped. With stripping on, " x<b>bold</b>y " becomes "xboldy".
    // Entities are decoded only when there was markup to strip: "&amp;" alone stays, but
    // "<p>&amp;</p>" becomes "&".
    const Case cases[] = {
        {"   ", true, "   "},
        {"   ", false, "   "},
        {" x<b>bold</b>y ", true, "xboldy"},
        {" x<b>bold</b>y ", false, "x<b>bold</b>y"},
        {"&amp;", true, "&amp;"},
        {"<p>&amp;</p>", true, "&"},
    };
    for (const auto& c : cases) {
        Request input;
        input.text = c.text;
        input.settings.strip_html_xml_tags = c.strip;
        const auto prepared = input.prepare();
        ASSERT_TRUE(prepared) << c.text;
        EXPECT_EQ(prepared->summary.source_text, c.prepared) << c.text;
        EXPECT_EQ(prepared->request.chat.messages.at(0).text, "<text>" + c.prepared + "</text>");
    }
}

// A source of "auto" or "" means detection and leaves the source empty. A pair language that is
// missing, blank or equal to the target in any case is no pair. The output language is filled only
// when source and pair are both known: source "DE" with target "de" gives the pair language "en",
// and source "it" gives the target "de". "Auto" with a capital is not the detection value, so it
// passes through as a language name.
TEST(Prepare, PairModeDecisions) {
    struct Case {
        std::string source_setting;
        std::optional<std::string> pair_setting;
        std::string target;
        std::optional<std::string> source;
        std::optional<std::string> pair;
        std::optional<std::string> output;
        std::string_view prompt_names;  // the language the prompt's direction names
    };
    const Case cases[] = {
        {"auto", std::nullopt, "de", std::nullopt, std::nullopt, std::nullopt, "to German"},
        {"", "", "de", std::nullopt, std::nullopt, std::nullopt, "to German"},
        {"auto", "FR", "fr", std::nullopt, std::nullopt, std::nullopt, "to French"},
        {"auto", "en", "de", std::nullopt, "en", std::nullopt, "translate the whole text into English"},
        {"DE", "en", "de", "DE", "en", "en", "from German to English"},
        {"it", "en", "de", "it", "en", "de", "from Italian to German"},
        {"Auto", std::nullopt, "de", "Auto", std::nullopt, std::nullopt, "from Auto to German"},
    };
    for (const auto& c : cases) {
        Request input;
        input.settings.default_source_language = c.source_setting;
        input.settings.bidirectional_secondary_language = c.pair_setting;
        input.target = c.target;
        const RequestSummary summary = input.summary();
        EXPECT_EQ(summary.source_language, c.source) << c.source_setting;
        EXPECT_EQ(summary.pair_language, c.pair) << c.source_setting;
        EXPECT_EQ(summary.output_language, c.output) << c.source_setting;
        EXPECT_EQ(summary.target_language, c.target);
        EXPECT_NE(input.prepare()->request.chat.system.find(c.prompt_names), std::string::npos) << c.source_setting;
    }
    // Improve keeps the language of the text, so both the source and the pair setting are dropped
    // from the summary.
    Request improve;
    improve.improve = true;
    improve.settings.default_source_language = "fr";
    improve.settings.bidirectional_secondary_language = "en";
    const RequestSummary summary = improve.summary();
    EXPECT_FALSE(summary.source_language);
    EXPECT_FALSE(summary.pair_language);
    EXPECT_TRUE(summary.improve);
}

TEST(Prepare, TemplatesToneAndGlossary) {
    Request translate;
    translate.settings.translation_tone = "Technical";
    translate.settings.glossary_entries = {{"cat", "Katze"}};
    const std::string system = translate.prepare()->request.chat.system;
    // The glossary block brings its own leading line break and follows the filled template
    // directly. The tone text closes the prompt.
    EXPECT_TRUE(system.starts_with("Into German.\nMANDATORY TERMINOLOGY"));
    EXPECT_TRUE(system.ends_with(*prompt::tone_text("Technical")));

    // The copy keeps glossary and tone, so the checks show what improve does with them: it takes
    // its own template, leaves the glossary out and still ends with the tone.
    Request improve = translate;
    improve.improve = true;
    improve.settings.improve_prompt = "Polish it.";
    const std::string improved = improve.prepare()->request.chat.system;
    EXPECT_TRUE(improved.starts_with("Polish it.\n\nCRITICAL"));
    EXPECT_EQ(improved.find("MANDATORY"), std::string::npos);
    EXPECT_TRUE(improved.ends_with(*prompt::tone_text("Technical")));
}

// The same 6001 letters make four parts for Ollama and two for the other providers, so the size of
// a part depends on the provider id. The text has no space or line break, so the cuts have to fall
// inside a run of letters.
TEST(Prepare, PartsAndBudgets) {
    const std::string long_text(6001, 'a');
    struct Case {
        std::string provider;
        std::size_t parts;
    };
    for (const Case& c : {Case{"Ollama", 4}, Case{"OllamaCloud", 2}, Case{"OpenAI", 2}}) {
        Request input;
        input.provider = c.provider;
        input.text = long_text;
        const auto prepared = input.prepare();
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->request.parts.size(), c.parts) << c.provider;
        ASSERT_TRUE(prepared->request.part_prompter) << c.provider;
        EXPECT_EQ(prepared->request.part_prompter->state().provider_id, c.provider);
    }
}

TEST(PartPrompter, FirstAndNextParts) {
    Request pair;
    // The text must be long enough to be split, since only then does the request hold a prompter.
    pair.text = std::string(7000, 'a');
    pair.settings.bidirectional_secondary_language = "en";
    auto prepared = pair.prepare();
    ASSERT_TRUE(prepared && prepared->request.part_prompter);
    // This reference points into prepared, which is assigned again further down. It must not be
    // used after that, so the later checks go through prepared itself.
    const PartPrompter& prompter = *prepared->request.part_prompter;
    const auto has = [](const ChatRequest& chat, std::string_view text) {
        return chat.system.find(text) != std::string::npos;
    };
    const ChatRequest first = prompter.first_part("one");
    EXPECT_TRUE(has(first, "according to this rule"));
    EXPECT_EQ(first.messages.at(0).text, "<text>one</text>");
    // While no answer has named a language, a later part gets the same system prompt as a first
    // part, with the rule for both directions still in it.
    EXPECT_EQ(prompter.next_part("two", std::nullopt).system, prompter.first_part("two").system);
    // Once an answer named German (the target), later parts go into the pair language.
    EXPECT_TRUE(has(prompter.next_part("two", "de"), "from German to English"));
    EXPECT_TRUE(has(prompter.next_part("two", "fr"), "from French to German"));
    EXPECT_FALSE(has(prompter.next_part("two", "fr"), "according to this rule"));
    // The leading tag is cut from the answer and its code comes back in lower case, the form in
    // which next_part is given it above.
    EXPECT_EQ(prompter.read_answer("[DE] Hallo"), (pair::TagRead{"Hallo", "de"}));

    // The setting has already fixed the output as English, since the source is the target
    // language. An answer tagged "fr" changes only the named source and can't turn the direction
    // round to German.
    Request settled = pair;
    settled.settings.default_source_language = "de";
    prepared = settled.prepare();
    ASSERT_TRUE(prepared && prepared->request.part_prompter);
    EXPECT_TRUE(has(prepared->request.part_prompter->next_part("x", "fr"), "from French to English"));

    // Without a pair the target stays fixed. A language learned from an answer only replaces the
    // request to detect the source, and without one the detection line stays.
    Request plain;
    plain.text = std::string(7000, 'a');
    prepared = plain.prepare();
    ASSERT_TRUE(prepared && prepared->request.part_prompter);
    EXPECT_TRUE(has(prepared->request.part_prompter->next_part("x", "it"), "from Italian to German"));
    EXPECT_TRUE(has(prepared->request.part_prompter->next_part("x", std::nullopt), "Detect the source language"));
}

}  // namespace
}  // namespace vellumary
