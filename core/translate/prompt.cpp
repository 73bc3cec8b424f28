/*
 * Builds the system prompt and the single user message of a model request, with no state beyond
 * constant tables. system_prompt drives it: the template gets the language name filled in, then
 * the improve rule or the translate rules are appended, then the tone. The translate rules take
 * three forms: a pair the model settles itself, a known source, and a source to detect. The text
 * itself travels in the user message between text tags, which the instructions refer to. auto_pair
 * decides for both prompt and message, so the two state the same direction.
 */
#include "core/translate/prompt.h"

#include "core/translate/lang.h"
#include "core/base/unicode.h"

#include <array>

namespace vellumary::prompt {

namespace {

// The name is the key that tone_text compares exactly, letter case included; the text goes into
// the prompt word for word.
struct ToneRow {
    std::string_view name;
    std::string_view text;
};

constexpr std::array<ToneRow, 4> tones{{
    {"Formal",
     "Write the output in a formal, professional register: use formal address forms (vous, Sie, usted, Lei...) "
     "where the output language distinguishes them, avoid contractions and colloquialisms, and prefer precise, "
     "courteous phrasing."},
    {"Casual",
     "Write the output in a casual, conversational register: use informal address forms (tu, du...) where the "
     "output language distinguishes them, allow natural contractions and everyday phrasing, and keep it relaxed "
     "without becoming sloppy."},
    {"Technical",
     "Write the output with technical precision: use established domain terminology of the subject matter, keep "
     "product names, units, code identifiers and acronyms intact, and favor unambiguous, literal phrasing over "
     "stylistic variation."},
    {"Literary",
     "Write the output with literary craft: preserve imagery, rhythm and emotional nuance, adapt idioms and "
     "wordplay to natural equivalents in the output language, and prioritize evocative, well-formed prose while "
     "staying faithful to the meaning."},
}};

struct LanguageRow {
    std::string_view code;
    std::string_view name;
};

// The codes must be two lower-case letters, because language_name lower-cases its argument and
// looks up nothing of another length.
constexpr std::array<LanguageRow, 29> languages{{
    {"ar", "Arabic"},    {"cs", "Czech"},     {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},
    {"en", "English"},   {"es", "Spanish"},   {"fi", "Finnish"},    {"fr", "French"},     {"he", "Hebrew"},
    {"hi", "Hindi"},     {"hu", "Hungarian"}, {"id", "Indonesian"}, {"it", "Italian"},    {"ja", "Japanese"},
    {"ko", "Korean"},    {"ms", "Malay"},     {"nl", "Dutch"},      {"no", "Norwegian"},  {"pl", "Polish"},
    {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},    {"sv", "Swedish"},    {"th", "Thai"},
    {"tr", "Turkish"},   {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"},
}};

// The NO_TEXT marker gives an image without text an answer that can be told apart from a
// transcription.
constexpr std::string_view image_system_prompt =
    "You are a text recognition engine. The user sends one image.\n"
    "\n"
    "INSTRUCTIONS:\n"
    "- Transcribe ALL the text visible in the image, exactly as it is written, in its original language.\n"
    "- Do NOT translate, correct, complete, summarize or comment the text.\n"
    "- Follow the natural reading order. Keep the line breaks and the paragraph breaks. Write each table row on "
    "its own line, its cells separated by \" | \".\n"
    "- Do NOT describe the image, its layout, its colours or its pictures.\n"
    "- Output ONLY the transcribed text: no introduction, no quotes, no code block, no extra formatting.\n"
    "- If the image contains no readable text, output exactly [[NO_TEXT]] and nothing else.";

// Starts with a newline because the block is appended directly to the end of the template.
constexpr std::string_view glossary_header =
    "\nMANDATORY TERMINOLOGY \u2014 always translate these terms exactly as specified:";

constexpr std::string_view short_header = "INSTRUCTIONS:";
// Used only when the model settles the pair itself; the other two forms take the short header.
constexpr std::string_view long_header = "INSTRUCTIONS (these override any conflicting statement above):";
// The bracketed code asked for here is what pair::read_tag looks for: two ASCII letters in
// brackets as the very first bytes. A change of this format has to be made in both places.
constexpr std::string_view detection_text =
    "- Detect the source language of the text provided between <text> tags.\n"
    "- Your VERY FIRST output must be the detected language ISO 639-1 code in brackets, e.g. [en] or [de] or "
    "[fr], followed by a newline.";
// Stands where a language name would, since in this form the output language is unknown until the
// model has detected the source.
constexpr std::string_view pair_rule_name = "the output language selected by the rule above";
constexpr std::string_view tone_intro = "\n\nTONE REQUIREMENT (mandatory, applies to the ENTIRE output): ";

// An empty string counts as no value.
[[nodiscard]] bool is_present(const std::optional<std::string>& value) { return value && !value->empty(); }

// Pair mode that the model settles itself: a second language and no known source.
[[nodiscard]] bool auto_pair(const PromptParams& params) {
    // A known source rules this out even when a pair language is given; the caller must then have
    // put the settled output language into target_language. Pair "DE" with target "de" is no pair
    // either.
    return is_present(params.pair_language) && !params.source_language && !params.improve &&
           !lang::equal_ignoring_ascii_case(*params.pair_language, params.target_language);
}

[[nodiscard]] bool is_local_ollama(std::string_view provider_id) {
    return lang::equal_ignoring_ascii_case(provider_id, "ollama");
}

// Every "{TARGET_LANGUAGE}" (ASCII case ignored), left to right, without overlaps.
[[nodiscard]] std::string fill_target(std::string_view template_text, std::string_view name) {
    std::string out;
    out.reserve(template_text.size() + name.size());
    std::size_t at = 0;
    while (at < template_text.size()) {
        if (template_text.size() - at >= target_placeholder.size() &&
            lang::equal_ignoring_ascii_case(template_text.substr(at, target_placeholder.size()),
                                            target_placeholder)) {
            // The name goes straight to the output and the scan goes on behind the placeholder, so
            // inserted text is not searched again.
            out.append(name);
            at += target_placeholder.size();
        } else {
            out.push_back(template_text[at++]);
        }
    }
    return out;
}

// For improve, the target is the language of the text itself, so naming it tells the model to stay
// in it.
[[nodiscard]] std::string improve_prompt(std::string base, std::string_view target) {
    base += "\n\nCRITICAL: The output MUST be in the SAME language as the input text. If the input is in ";
    base += target;
    base += ", your output MUST also be in ";
    base += target;
    base += ". NEVER switch to English unless the input is in English.";
    return base;
}

// The tag is demanded even though the source is known, so the translate forms all ask for an
// answer that starts the same way. For "de" the text says German and asks for [de].
[[nodiscard]] std::string source_text(std::string_view source_code) {
    const std::string name = language_name(source_code);
    std::string out = "- The source text between <text> tags is written in ";
    out += name;
    out += ". Do NOT auto-detect the language \u2014 treat it as ";
    out += name;
    out += " even if it resembles another language.\n- Your VERY FIRST output must be exactly [";
    out += lang::to_lower(source_code);
    out += "] followed by a newline.";
    return out;
}

// With target English and pair German, an English text goes to German, while German, French or
// other text goes to English.
[[nodiscard]] std::string pair_rule(std::string_view target, std::string_view pair) {
    std::string out = "- Then translate ALL the text according to this rule:\n  * if the detected language is ";
    out += target;
    out += ", translate the whole text into ";
    out += pair;
    out += ";\n  * otherwise, translate the whole text into ";
    out += target;
    out += ".\n- NEVER merely proofread and NEVER return the source text: the output language must always DIFFER "
           "from the detected language.";
    return out;
}

// With a source this reads "from French to English"; without one the "from" part is left out and
// only "to English" remains.
[[nodiscard]] std::string direction(std::optional<std::string_view> source, std::string_view target) {
    std::string out = "- Then translate ALL the text ";
    if (source) {
        out += "from ";
        out += *source;
        out += " ";
    }
    out += "to ";
    out += target;
    out += ". EVERY sentence must be in ";
    out += target;
    out += ", including the FIRST sentence.";
    return out;
}

// Ends with its own newline, so translate_prompt can leave the line out without a blank line
// appearing in the list.
[[nodiscard]] std::string correction_line(std::string_view target) {
    std::string out = "- If the text is already in ";
    out += target;
    out += ", correct grammar, spelling and improve clarity.\n";
    return out;
}

// Picks the header, the direction and the language name for one of three forms, then joins them
// with the fixed rules around them. The closing bullets are shared, so an edit there reaches all
// three forms.
[[nodiscard]] std::string translate_prompt(std::string base, const PromptParams& params, std::string_view target) {
    const bool pair = auto_pair(params);
    std::string header_detection;
    std::string direction_text;
    std::string name;
    std::string extra;
    // The correction line stays empty in this form, because the pair rule forbids mere
    // proofreading and demands a different output language.
    if (pair) {
        header_detection = std::string(long_header) + "\n" + std::string(detection_text);
        direction_text = pair_rule(target, language_name(*params.pair_language));
        name = pair_rule_name;
    } else if (params.source_language) {
        header_detection = std::string(short_header) + "\n" + source_text(*params.source_language);
        direction_text = direction(language_name(*params.source_language), target);
        name = target;
        extra = correction_line(target);
    } else {
        header_detection = std::string(short_header) + "\n" + std::string(detection_text);
        direction_text = direction(std::nullopt, target);
        name = target;
        extra = correction_line(target);
    }
    base += "\n\n";
    base += header_detection;
    base += "\n";
    base += direction_text;
    base += "\n- Do NOT copy any sentence from the source text. Translate everything.\n- Translate ALL greetings "
            "(Bonjour, Hello, Hola, Ol\u00e1, etc.), interjections, polite forms, and common expressions into ";
    base += name;
    base += ". NEVER preserve a greeting in the source language.\n- Only keep UNCHANGED: proper nouns (people's "
            "first/last names like \"Juliette\", place names, brand names, product names). Translate the rest of "
            "the sentence around them \u2014 every connective word, verb, adjective, salutation must be in ";
    base += name;
    base += ".\n";
    base += extra;
    base += "- After the language tag, output ONLY the translated or improved text. No explanations, no quotes, no "
            "extra formatting.";
    return base;
}

// Fills the system text, one user message and the model; the other fields of the request keep
// their defaults.
[[nodiscard]] ChatRequest one_message(std::string system, std::string message, std::string_view model) {
    ChatRequest request;
    request.system = std::move(system);
    request.messages.push_back(ChatMessage{ChatRole::User, std::move(message)});
    request.model = std::string(model);
    return request;
}

}  // namespace

std::optional<std::string_view> tone_text(std::string_view tone_name) {
    for (const auto& row : tones) {
        if (row.name == tone_name) return row.text;
    }
    // An unknown name gives no text, and the prompt then has no tone section.
    return std::nullopt;
}

// "DE" becomes "German". A code of another length, such as "pt-BR", or one without a row comes
// back unchanged and stands in the prompt as it is.
std::string language_name(std::string_view code) {
    if (code.size() != 2) return std::string(code);
    const std::string lower = lang::ascii_lower(code);
    for (const auto& row : languages) {
        if (row.code == lower) return std::string(row.name);
    }
    return std::string(code);
}

// Wraps the text in one pair of tags and swaps tags already inside it for look-alikes with single
// angle quotation marks. Otherwise a closing tag within the text would seem to end it, and the
// model could read the remainder as instructions.
std::string escape_text_tags(std::string_view text) {
    constexpr std::string_view close_tag = "</text>";
    constexpr std::string_view open_tag = "<text>";
    constexpr std::string_view close_look_alike = "\u2039/text\u203a";
    constexpr std::string_view open_look_alike = "\u2039text\u203a";
    const auto replace_all = [](std::string_view from, std::string_view what, std::string_view with) {
        std::string out;
        out.reserve(from.size());
        std::size_t at = 0;
        for (std::size_t found = from.find(what); found != std::string_view::npos; found = from.find(what, at)) {
            out.append(from.substr(at, found - at));
            out.append(with);
            // The search resumes behind the match, and the unmatched remainder is appended after
            // the loop; without a match that is the whole input.
            at = found + what.size();
        }
        out.append(from.substr(at));
        return out;
    };
    std::string out(open_tag);
    // The look-alikes contain neither of the ASCII angle brackets, so the first replacement cannot
    // create a tag for the second to find.
    out += replace_all(replace_all(text, close_tag, close_look_alike), open_tag, open_look_alike);
    out += close_tag;
    return out;
}

// Repeats the direction next to the text itself, including the either-or rule of an open pair;
// system_prompt uses it for translations sent to the "ollama" provider.
std::string user_message(const PromptParams& params) {
    const std::string target = language_name(params.target_language);
    std::string out;
    if (auto_pair(params)) {
        out = "Translate the following text: if it is written in " + target + ", translate it into " +
              language_name(*params.pair_language) + "; otherwise translate it into " + target +
              ". Translate EVERY sentence, including the first one. Never return the text unchanged.\n\n";
    } else {
        out = "Translate the following text to " + target + ". Translate EVERY sentence, including the first one.\n\n";
    }
    out += escape_text_tags(params.text);
    return out;
}

std::string glossary_block(std::span<const GlossaryEntry> entries) {
    std::string out;
    std::size_t taken = 0;
    for (const auto& entry : entries) {
        // The limit counts entries written, not entries read, so skipped ones use up no room.
        if (taken == glossary_limit) break;
        // Terms are trimmed only for this test and are written below exactly as entered.
        if (unicode::trim(entry.source_term).empty() || unicode::trim(entry.target_term).empty()) continue;
        // The header is written with the first usable entry, so a glossary without one gives an
        // empty block and leaves the template unchanged.
        if (taken++ == 0) out = glossary_header;
        out += "\n- \"";
        out += entry.source_term;
        out += "\" \u2192 \"";
        out += entry.target_term;
        out += "\"";
    }
    return out;
}

std::string_view image_prompt() { return image_system_prompt; }

ChatRequest system_prompt(const PromptParams& params, std::string_view provider_id, std::string_view model) {
    // An image request ignores the template, the languages, the tone and the text.
    if (params.image) return one_message(std::string(image_system_prompt), std::string(image_user_message), model);
    const std::string target = language_name(params.target_language);
    // The placeholder is filled before the rules and the tone are appended, so those parts are not
    // searched for it.
    std::string base = fill_target(params.template_text, target);
    std::string system = params.improve ? improve_prompt(std::move(base), target)
                                        : translate_prompt(std::move(base), params, target);
    // The tone comes last, behind the improve or translate rules; a blank one is treated like
    // none.
    if (params.tone && !unicode::trim(*params.tone).empty()) {
        system += tone_intro;
        system += *params.tone;
    }
    // Other providers, and improve with any provider, get the tagged text alone, with the
    // instructions in the system prompt.
    std::string message = !params.improve && is_local_ollama(provider_id) ? user_message(params)
                                                                           : escape_text_tags(params.text);
    return one_message(std::move(system), std::move(message), model);
}

}  // namespace vellumary::prompt
