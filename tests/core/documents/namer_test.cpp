/*
 * Checks the file name proposed for a saved translation and the document kind read from an
 * extension. A proposed name joins the source's cleaned stem, the language and an extension,
 * within a byte limit. When no stem is left, the name is built from the language and the time
 * instead, which is why the tests pass a fixed time.
 */
#include "core/documents/namer.h"

#include <gtest/gtest.h>

#include "core/documents/extract.h"

namespace vellumary {
namespace {

// 14 March 2026, 09:07.
std::tm local_time() {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 give 2026 and March, and the
    // fallback names contain 20260314-0907.
    std::tm time{};
    time.tm_year = 126;
    time.tm_mon = 2;
    time.tm_mday = 14;
    time.tm_hour = 9;
    time.tm_min = 7;
    return time;
}

// The views point into string literals, which outlive the table; a view of a temporary string
// would dangle. An empty optional stands for a text that came from no file.
struct NameCase {
    std::string_view language;
    std::optional<std::string_view> source;
    std::string expected;
};

TEST(SavedFileNames, TheProposedNameKeepsTheStemAndAddsTheLanguage) {
    // Text extensions such as .MD, .srt and .log are kept as written, others become .txt. Spaces
    // and dots are trimmed from both ends of the stem, so "...txt" has the stem ".." and ends up
    // with none. The language is cleaned the same way: "zh/../.." loses its slashes, then its
    // dots, and leaves "zh". If nothing remains of it, "translated" takes its place.
    const std::vector<NameCase> cases = {
        {"de", "report.docx", "report.de.txt"},
        {"fr", "notes.MD", "notes.fr.MD"},
        {"de", "talk.srt", "talk.de.srt"},
        {"de", "scan.pdf", "scan.de.txt"},
        {"de", "page.HTM", "page.de.txt"},
        {"de", "archive.tar.gz", "archive.tar.de.txt"},
        {"de", "README", "README.de.txt"},
        {"de", "a:b*c?.txt", "abc.de.txt"},
        {"de", "<con>|\"x\".txt", "conx.de.txt"},
        {"de", "report .txt", "report.de.txt"},
        {"de", " ..report.. .txt", "report.de.txt"},
        {"de", "\u3000report.txt\u00A0", "report.de.txt"},
        {"de", "Bericht über Größen.txt", "Bericht über Größen.de.txt"},
        {"ja", "報告書.docx", "報告書.ja.txt"},
        {"de", "tab\there\x01\x7F\u0085.log", "tabhere.de.log"},
        {"de", "CON.txt", "CON.de.txt"},
        {"de", "NUL", "NUL.de.txt"},
        {":.. ", "report.txt", "report.translated.txt"},
        {"", "report.txt", "report.translated.txt"},
        {" pt-BR. ", "a.txt", "a.pt-BR.txt"},
        {"zh/../..", "a.txt", "a.zh.txt"},
        {"de", ".hidden", "translation-de-20260314-0907.txt"},
        {"de", "...txt", "translation-de-20260314-0907.txt"},
        {"de", "   ", "translation-de-20260314-0907.txt"},
        {"de", "..", "translation-de-20260314-0907.txt"},
        {"de", std::nullopt, "translation-de-20260314-0907.txt"},
        {"", std::nullopt, "translation-translated-20260314-0907.txt"},
    };
    for (const NameCase& item : cases) {
        SCOPED_TRACE(std::string(item.source.value_or("(none)")));
        EXPECT_EQ(namer::proposed_name(item.language, item.source, local_time()), item.expected);
    }
}

TEST(SavedFileNames, ANameNeverLeavesItsFolder) {
    // The last entry gives its length, 12, because the constructor would otherwise stop at the
    // zero byte.
    const std::vector<std::string> hostile = {
        "../../etc/passwd", "..\\..\\boot.ini", "/absolute/path.txt", "a/../../b.md", "..", ".", "./.", "\\\\server\\share.txt",
        "\x2e\x2e\x2f", "C:\\Windows\\system.ini", std::string("nul\0byte.txt", 12),
    };
    for (const std::string& source : hostile) {
        // The language goes into the name as well, so it is tried with separators and dots against
        // each source.
        for (std::string_view language : {"de", "../..", "/", ".."}) {
            SCOPED_TRACE(source + " / " + std::string(language));
            const std::string name = namer::proposed_name(language, source, local_time());
            EXPECT_EQ(name.find('/'), std::string::npos);
            EXPECT_EQ(name.find('\\'), std::string::npos);
            EXPECT_EQ(name.find('\0'), std::string::npos);
            EXPECT_NE(name, ".");
            EXPECT_NE(name, "..");
            EXPECT_FALSE(name.starts_with('.'));
            // A path equal to its own filename() has a single component, so joining it to a folder
            // stays inside that folder.
            EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
        }
    }
}

TEST(SavedFileNames, AnOverLongNameIsCutToOnePathComponentOnACharacterBoundary) {
    const std::string long_stem(400, 'a');
    const std::string name = namer::proposed_name("de", long_stem + ".md", local_time());
    EXPECT_EQ(name.size(), namer::max_name_bytes);
    EXPECT_TRUE(name.ends_with("a.de.md"));

    std::string wide;
    // Each character takes three bytes, so the cut may have to stop short of the limit. That is
    // why the size is compared with LE here and with EQ above.
    for (int i = 0; i < 200; ++i) wide += "語";
    const std::string cut = namer::proposed_name("de", wide + ".txt", local_time());
    EXPECT_LE(cut.size(), namer::max_name_bytes);
    EXPECT_TRUE(cut.ends_with("語.de.txt")) << "no character is split";

    // The whole stem ends in x and has nothing to trim. Cutting it to length exposes the spaces
    // and dots before the x, so trimming has to happen after the cut as well.
    const std::string spaced = std::string(247, 'a') + " . .x" + ".txt";
    EXPECT_EQ(namer::proposed_name("de", spaced, local_time()), std::string(247, 'a') + ".de.txt")
        << "a cut stem is trimmed again";

    // The language has a byte limit of its own. It is cut to that first, and the stem fills what
    // is left up to the full limit.
    const std::string language(300, 'l');
    const std::string both = namer::proposed_name(language, long_stem + ".txt", local_time());
    EXPECT_EQ(both.size(), namer::max_name_bytes);
    EXPECT_TRUE(both.ends_with("." + std::string(namer::max_language_bytes, 'l') + ".txt"));
    EXPECT_LE(namer::proposed_name(language, std::nullopt, local_time()).size(), namer::max_name_bytes);
}

TEST(SavedFileNames, CleaningDropsOnlyTheForbiddenCharacters) {
    EXPECT_EQ(namer::clean_file_name("a<b>c:d\"e/f\\g|h?i*j"), "abcdefghij");
    // Cleaning does not trim: the outer spaces and dots survive here and are removed only when a
    // name is proposed.
    EXPECT_EQ(namer::clean_file_name(" .x. \u00A0\U0001F600"), " .x. \u00A0\U0001F600");
    // Tests the edges of the control ranges: 1F, 7F, 80 and 9F go, while their neighbours 20, 7E
    // and A0 stay.
    EXPECT_EQ(namer::clean_file_name("\x1F\x20\x7E\x7F\u0080\u009F\u00A0"), " ~\u00A0");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(namer::clean_file_name("bad\xFF" "byte"), "bad\uFFFDbyte");
}

TEST(DocumentKinds, TheExtensionChoosesTheKindWithAsciiLettersFolded) {
    EXPECT_EQ(extract::kind_from_name("a.TXT"), DocumentKind::Text);
    EXPECT_EQ(extract::kind_from_name("a.Markdown"), DocumentKind::Text);
    // The last dot counts, so the folder's .docx has no say.
    EXPECT_EQ(extract::kind_from_name("dir.docx/a.htm"), DocumentKind::Html);
    EXPECT_EQ(extract::kind_from_name("a.b.PDF"), DocumentKind::Pdf);
    EXPECT_EQ(extract::kind_from_name("x.odt"), DocumentKind::Odt);
    EXPECT_EQ(extract::kind_from_name("x.docx"), DocumentKind::Docx);
    EXPECT_EQ(extract::kind_from_name(".txt"), DocumentKind::Text) << "a name that starts with its only dot is all extension";
    EXPECT_EQ(extract::kind_from_name("txt"), std::nullopt);
    // The trailing space belongs to the extension and is not trimmed, so nothing matches.
    EXPECT_EQ(extract::kind_from_name("a.txt "), std::nullopt);
    EXPECT_EQ(extract::kind_from_name("a.\u0130tml"), std::nullopt) << "only A to Z fold";
}

}  // namespace
}  // namespace vellumary
