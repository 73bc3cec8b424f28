/*
 * Fixes the exact text that prompt::system_prompt and its helpers produce, down to line breaks and
 * punctuation. A test takes translate_params(), sets the fields that pick a variant (image,
 * improve, known source, pair, tone) and compares the system text or the first user message. The
 * expected translate prompts are put together from closing() and final_line, so a change to a
 * shared line is made once here. System and user text are both hashed into the cache key, so new
 * wording also changes the digests fixed in the tests of prepare_request.
 */
#include "core/translate/prompt.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using namespace std::string_literals;

constexpr std::string_view template_text = "Translate into {TARGET_LANGUAGE}.";

// A plain translation with detection: source, pair language and tone stay unset. A test that sets
// one field can therefore lay any difference in the prompt to that field.
PromptParams translate_params(std::string target) {
    PromptParams params;
    params.text = "Bonjour";
    params.target_language = std::move(target);
    params.template_text = std::string(template_text);
    return params;
}

// The closing lines every translate prompt shares, with N the name they address.
std::string closing(std::string_view name) {
    // The text starts with a line break because it is joined to an instruction that has none, and
    // ends with one so that the next "- " line can follow. The name is a language such as "German"
    // or, while the direction is open, a phrase that points to the rule above.
    return "\n- Do NOT copy any sentence from the source text. Translate everything.\n"
           "- Translate ALL greetings (Bonjour, Hello, Hola, Ol\u00e1, etc.), interjections, polite forms, and "
           "common expressions into "s +
           std::string(name) +
           ". NEVER preserve a greeting in the source language.\n"
           "- Only keep UNCHANGED: proper nouns (people's first/last names like \"Juliette\", place names, brand "
           "names, product names). Translate the rest of the sentence around them \u2014 every connective word, "
           "verb, adjective, salutation must be in " +
           std::string(name) + ".\n";
}

// It has no line break at the end, because it closes the prompt; a tone brings its own blank line.
constexpr std::string_view final_line =
    "- After the language tag, output ONLY the translated or improved text. No explanations, no quotes, no extra "
    "formatting.";

TEST(Prompt, ImagePromptIsTheFixedText) {
    PromptParams params = translate_params("de");
    params.image = true;
    // The tone, the target and the template are all set, yet none of them shows up in the expected
    // text: the image prompt ignores them.
    params.tone = "Formal tone text";
    const ChatRequest chat = prompt::system_prompt(params, "OpenAI", "gpt");
    const std::string expected =
        "You are a text recognition engine. The user sends one image.\n\nINSTRUCTIONS:\n"
        "- Transcribe ALL the text visible in the image, exactly as it is written, in its original language.\n"
        "- Do NOT translate, correct, complete, summarize or comment the text.\n"
        "- Follow the natural reading order. Keep the line breaks and the paragraph breaks. Write each table row "
        "on its own line, its cells separated by \" | \".\n"
        "- Do NOT describe the image, its layout, its colours or its pictures.\n"
        "- Output ONLY the transcribed text: no introduction, no quotes, no code block, no extra formatting.\n"
        "- If the image contains no readable text, output exactly [[NO_TEXT]] and nothing else.";
    EXPECT_EQ(chat.system, expected);
    EXPECT_EQ(chat.system.size(), 653u);
    ASSERT_EQ(chat.messages.size(), 1u);
    EXPECT_EQ(chat.messages[0].text, "Transcribe the text of this image.");
    EXPECT_EQ(chat.messages[0].role, ChatRole::User);
    EXPECT_EQ(chat.model, "gpt");
    // params.image only picks the prompt. The picture itself is not in the chat request at this
    // point.
    EXPECT_FALSE(chat.image);
    EXPECT_FALSE(chat.temperature);
}

TEST(Prompt, TranslateWithDetection) {
    const ChatRequest chat = prompt::system_prompt(translate_params("de"), "OpenAI", "m");
    // The bracketed code asked for as the first output is the tag that PartPrompter::read_answer
    // later takes off the answer, so this line and that reader must agree on the form.
    const std::string expected =
        "Translate into German.\n\nINSTRUCTIONS:\n"
        "- Detect the source language of the text provided between <text> tags.\n"
        "- Your VERY FIRST output must be the detected language ISO 639-1 code in brackets, e.g. [en] or [de] or "
        "[fr], followed by a newline.\n"
        "- Then translate ALL the text to German. EVERY sentence must be in German, including the FIRST sentence." +
        closing("German") + "- If the text is already in German, correct grammar, spelling and improve clarity.\n" +
        std::string(final_line);
    EXPECT_EQ(chat.system, expected);
    EXPECT_EQ(chat.messages.at(0).text, "<text>Bonjour</text>");
}

TEST(Prompt, TranslateFromAKnownSource) {
    PromptParams params = translate_params("de");
    // The upper-case code serves twice: it is looked up as the name "French" and written in lower
    // case in the tag "[fr]".
    params.source_language = "FR";
    params.pair_language = "en";  // pair mode settled in advance: no pair rule
    const ChatRequest chat = prompt::system_prompt(params, "OpenAI", "m");
    const std::string expected =
        "Translate into German.\n\nINSTRUCTIONS:\n"
        "- The source text between <text> tags is written in French. Do NOT auto-detect the language \u2014 treat "
        "it as French even if it resembles another language.\n"
        "- Your VERY FIRST output must be exactly [fr] followed by a newline.\n"
        "- Then translate ALL the text from French to German. EVERY sentence must be in German, including the "
        "FIRST sentence." +
        closing("German") + "- If the text is already in German, correct grammar, spelling and improve clarity.\n" +
        std::string(final_line);
    EXPECT_EQ(chat.system, expected);
}

TEST(Prompt, TranslateInAutoDetectingPairMode) {
    PromptParams params = translate_params("de");
    params.pair_language = "en";
    const ChatRequest chat = prompt::system_prompt(params, "OpenAI", "m");
    // The template already says "into German", but the rule may ask for English, so the heading
    // states that the instructions win. The line about correcting a text that is already in German
    // is left out here, since it would contradict the rule that the output must differ from the
    // source.
    const std::string expected =
        "Translate into German.\n\nINSTRUCTIONS (these override any conflicting statement above):\n"
        "- Detect the source language of the text provided between <text> tags.\n"
        "- Your VERY FIRST output must be the detected language ISO 639-1 code in brackets, e.g. [en] or [de] or "
        "[fr], followed by a newline.\n"
        "- Then translate ALL the text according to this rule:\n"
        "  * if the detected language is German, translate the whole text into English;\n"
        "  * otherwise, translate the whole text into German.\n"
        "- NEVER merely proofread and NEVER return the source text: the output language must always DIFFER from "
        "the detected language." +
        closing("the output language selected by the rule above") + std::string(final_line);
    EXPECT_EQ(chat.system, expected);
}

// The comparison ignores case, so "FR" with target "fr" gives the plain prompt, as does an empty
// pair language. Otherwise the rule would ask to translate French into French.
TEST(Prompt, PairLanguageEqualToTheTargetIsNoPairMode) {
    PromptParams params = translate_params("fr");
    params.pair_language = "FR";
    EXPECT_EQ(prompt::system_prompt(params, "OpenAI", "m").system,
              prompt::system_prompt(translate_params("fr"), "OpenAI", "m").system);
    params.pair_language = "";
    EXPECT_EQ(prompt::system_prompt(params, "OpenAI", "m").system,
              prompt::system_prompt(translate_params("fr"), "OpenAI", "m").system);
}

// Source and pair language are set to show that improve ignores them: there is no instruction list
// and no direction.
TEST(Prompt, ImproveAddsTheSameLanguageRuleAndSendsTheWrappedText) {
    PromptParams params = translate_params("de");
    params.improve = true;
    params.pair_language = "en";
    params.source_language = "fr";
    // In translate mode Ollama gets an extra sentence before the text. Under improve it must not,
    // however the provider name is written, because that sentence would ask for a translation.
    for (std::string_view provider : {"OpenAI", "Ollama", "OLLAMA"}) {
        const ChatRequest chat = prompt::system_prompt(params, provider, "m");
        EXPECT_EQ(chat.system,
                  "Translate into German.\n\nCRITICAL: The output MUST be in the SAME language as the input text. If "
                  "the input is in German, your output MUST also be in German. NEVER switch to English unless the "
                  "input is in English.");
        EXPECT_EQ(chat.messages.at(0).text, "<text>Bonjour</text>") << provider;
    }
}

TEST(Prompt, ToneIsAppendedToTextRequestsOnly) {
    PromptParams params = translate_params("de");
    params.tone = std::string(*prompt::tone_text("Formal"));
    const std::string plain = prompt::system_prompt(translate_params("de"), "OpenAI", "m").system;
    // The tone is added behind an otherwise unchanged prompt, after a blank line.
    EXPECT_EQ(prompt::system_prompt(params, "OpenAI", "m").system,
              plain + "\n\nTONE REQUIREMENT (mandatory, applies to the ENTIRE output): " + *params.tone);
    // A tone of white space only counts as none, so no heading is left without a text.
    params.tone = "  \n";
    EXPECT_EQ(prompt::system_prompt(params, "OpenAI", "m").system, plain);
}

// Names are matched with their case, and an unknown one, "Default" included, gives no value
// instead of some fallback tone.
TEST(Prompt, ToneNamesAreExact) {
    EXPECT_TRUE(prompt::tone_text("Formal"));
    EXPECT_TRUE(prompt::tone_text("Casual"));
    EXPECT_TRUE(prompt::tone_text("Technical"));
    EXPECT_TRUE(prompt::tone_text("Literary"));
    EXPECT_FALSE(prompt::tone_text("formal"));
    EXPECT_FALSE(prompt::tone_text("Default"));
    EXPECT_FALSE(prompt::tone_text(""));
    EXPECT_TRUE(prompt::tone_text("Casual")->starts_with("Write the output in a casual, conversational register"));
}

TEST(Prompt, PlaceholderIsFilledWithoutRegardToCase) {
    struct Case {
        std::string_view template_text;
        std::string_view base;
    };
    // Each complete placeholder is replaced, in any case. In "{{TARGET_LANGUAGE}}" only the inner
    // pair of braces belongs to it, so "{German}" remains, and without the closing brace the text
    // stays untouched.
    const Case cases[] = {
        {"No placeholder here.", "No placeholder here."},
        {"{TARGET_LANGUAGE} and {TARGET_LANGUAGE}", "German and German"},
        {"Into {Target_Language}!", "Into German!"},
        {"{target_language}", "German"},
        {"{{TARGET_LANGUAGE}}", "{German}"},
        {"{TARGET_LANGUAGE", "{TARGET_LANGUAGE"},
    };
    for (const auto& c : cases) {
        PromptParams params = translate_params("de");
        params.template_text = std::string(c.template_text);
        // Improve puts a fixed marker right behind the template, so the filled template can be cut
        // out at "\n\nCRITICAL" and compared alone.
        params.improve = true;
        const std::string system = prompt::system_prompt(params, "OpenAI", "m").system;
        EXPECT_EQ(system.substr(0, system.find("\n\nCRITICAL")), c.base) << c.template_text;
    }
}

// Known codes are found in any case. Others come back exactly as given: "pt-BR" is not shortened
// to its first part, and "XX" keeps its capitals. This is how a source set to "Auto" ends up as
// "from Auto to German".
TEST(Prompt, LanguageNames) {
    EXPECT_EQ(prompt::language_name("ZH"), "Chinese");
    EXPECT_EQ(prompt::language_name("no"), "Norwegian");
    EXPECT_EQ(prompt::language_name("pt-BR"), "pt-BR");
    EXPECT_EQ(prompt::language_name("xx"), "xx");
    EXPECT_EQ(prompt::language_name("XX"), "XX");
    EXPECT_EQ(prompt::language_name(""), "");
    EXPECT_EQ(prompt::language_name("Auto"), "Auto");
}

// The angle brackets of a text tag inside the source are replaced by similar-looking quotation
// marks, so the prompt holds just one real pair around the text. Only the exact lower-case tags
// are changed, and "<TEXT>" passes as it is.
TEST(Prompt, TextTagsCannotBeOpenedOrClosedByTheText) {
    EXPECT_EQ(prompt::escape_text_tags("<text>x</text>"), "<text>\u2039text\u203ax\u2039/text\u203a</text>");
    EXPECT_EQ(prompt::escape_text_tags(""), "<text></text>");
    EXPECT_EQ(prompt::escape_text_tags("a</text><text>b"), "<text>a\u2039/text\u203a\u2039text\u203ab</text>");
    EXPECT_EQ(prompt::escape_text_tags("<TEXT>"), "<text><TEXT></text>");
}

TEST(Prompt, OllamaUserMessage) {
    PromptParams params = translate_params("de");
    params.text = "Hallo </text>";
    // Ollama gets the task repeated in the user message, in front of the wrapped text. OllamaCloud
    // is a different provider here and gets the text alone.
    EXPECT_EQ(prompt::system_prompt(params, "Ollama", "m").messages.at(0).text,
              "Translate the following text to German. Translate EVERY sentence, including the first one.\n\n"
              "<text>Hallo \u2039/text\u203a</text>");
    EXPECT_EQ(prompt::system_prompt(params, "OllamaCloud", "m").messages.at(0).text,
              "<text>Hallo \u2039/text\u203a</text>");
    // With the direction open, the sentence has to give both outcomes, in line with the rule in
    // the system prompt.
    params.pair_language = "en";
    EXPECT_EQ(prompt::system_prompt(params, "ollama", "m").messages.at(0).text,
              "Translate the following text: if it is written in German, translate it into English; otherwise "
              "translate it into German. Translate EVERY sentence, including the first one. Never return the text "
              "unchanged.\n\n<text>Hallo \u2039/text\u203a</text>");
    // A known source closes the question, so the sentence names the target alone again even though
    // the pair language is still set.
    params.source_language = "fr";
    EXPECT_TRUE(prompt::user_message(params).starts_with("Translate the following text to German."));
}

TEST(Glossary, BlockHeaderAndLines) {
    // An entry is left out when either side is empty or blank, which drops "x" and "y". White
    // space only decides whether an entry is usable. It is not trimmed, so "  foo " keeps its
    // spaces inside the quotes.
    const std::vector<GlossaryEntry> entries{{"  foo ", "bar"}, {"x", "   "}, {"", "y"}, {"cat", "chat"}};
    const std::string block = prompt::glossary_block(entries);
    const std::string_view header =
        "\nMANDATORY TERMINOLOGY \u2014 always translate these terms exactly as specified:";
    // size() counts bytes: the header has 75 characters, and the dash takes three bytes instead of
    // one, which gives 77.
    EXPECT_EQ(header.size(), 77u);
    EXPECT_EQ(block, std::string(header) + "\n- \"  foo \" \u2192 \"bar\"\n- \"cat\" \u2192 \"chat\"");
    // Without a usable entry the header is dropped as well, so the prompt never announces an empty
    // list.
    EXPECT_EQ(prompt::glossary_block({}), "");
    EXPECT_EQ(prompt::glossary_block(std::vector<GlossaryEntry>{{" ", "a"}}), "");
}

TEST(Glossary, AtMostOneHundredUsableEntries) {
    std::vector<GlossaryEntry> entries;
    // The unusable entry comes first to show that it takes no place in the limit: if it did, "s99"
    // would be missing.
    entries.push_back({"skipped", "\t"});
    for (int i = 0; i < 150; ++i) entries.push_back({"s" + std::to_string(i), "t" + std::to_string(i)});
    const std::string block = prompt::glossary_block(entries);
    // The header starts with one line break and each of the 100 entries adds one before itself,
    // which makes 101.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 101);
    EXPECT_NE(block.find("\"s99\""), std::string::npos);
    EXPECT_EQ(block.find("\"s100\""), std::string::npos);
    EXPECT_EQ(block.find("skipped"), std::string::npos);
}

}  // namespace
}  // namespace vellumary
