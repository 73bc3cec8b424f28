/*
 * Follows a plain text import from file name to finished record. The name's extension selects the
 * document kind, the decoders turn bytes into UTF-8 with replacement characters for what they
 * cannot read, and decode_text chooses among them by byte order mark, UTF-8 validity and a final
 * windows-1252 fallback. The finishing step then applies the length limit and the emptiness test,
 * and read_plain_text is checked on literals and on fixture files as the whole path.
 */
#include "core/documents/extract.h"
#include "core/documents/text_decoding.h"

#include "support/document_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumary {
namespace {

using namespace std::string_literals;

// Case is ignored, and a dot counts only after the last slash or backslash: "docs.old" is a
// folder, so "readme" has no extension. A name that is nothing but a dot and letters is all
// extension.
TEST(DocumentKinds, ComeFromTheLastExtensionOfTheName) {
    struct Case {
        const char* name;
        std::optional<DocumentKind> kind;
    };
    const Case cases[] = {
        {"Report.TXT", DocumentKind::Text},
        {"notes.Markdown", DocumentKind::Text},
        {"a.HtM", DocumentKind::Html},
        {"archive.tar.txt", DocumentKind::Text},
        {"subs.srt", DocumentKind::Text},
        {"letter.docx", DocumentKind::Docx},
        {"letter.ODT", DocumentKind::Odt},
        {"/home/me/scan.pdf", DocumentKind::Pdf},
        {".txt", DocumentKind::Text},
        {"README", std::nullopt},
        {"ends.in.dot.", std::nullopt},
        {"C:\\docs.old\\readme", std::nullopt},
        {"/srv/docs.old/readme", std::nullopt},
        {"data.csv", std::nullopt},
        {"a.t\xC3\xA9xt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract::kind_from_name(c.name), c.kind) << c.name;
    EXPECT_EQ(extract::extension("C:\\docs.old\\readme"), std::nullopt);
    EXPECT_EQ(extract::extension("x/.bashrc"), ".bashrc");
}

TEST(TextDecoders, ReplaceWhatTheyCannotDecode) {
    // "A", U+1F600 as a pair, a lone high surrogate before "B", a lone low surrogate, an odd byte.
    const std::string utf16le = "A\0\x3D\xD8\x00\xDE\x3D\xD8" "B\0\x00\xDC\x41"s;
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The lone high surrogate
    // costs one replacement and does not swallow the "B" after it. The input literal is split
    // before "B" because a hex escape takes in all hex digits that follow, and its s suffix keeps
    // the NUL bytes.
    EXPECT_EQ(text::decode_utf16(utf16le, true), "A\xF0\x9F\x98\x80\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text::decode_utf16("\0A\xD8\x3D\xDE\x00"s, false), "A\xF0\x9F\x98\x80");

    const std::string utf32be = "\0\0\0A\0\x01\xF6\x00\0\0\xD8\0\0\x11\0\0\0\0"s;
    // The three replacements stand for the surrogate D800, the value 0x110000 just above the last
    // code point, and the two bytes left over at the end.
    EXPECT_EQ(text::decode_utf32(utf32be, false), "A\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text::decode_utf32("A\0\0\0" "B"s, true), "A\xEF\xBF\xBD");

    // Bytes 81 and 8D have no character in windows-1252 and become the control code points of the
    // same number, so this decoder needs no replacement character.
    EXPECT_EQ(text::decode_windows_1252("\x80\x81\x8D\x9F\xA0\xFF"), "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC5\xB8\xC2\xA0\xC3\xBF");
    // A truncated three-byte sequence is one replacement; F0 80 80 is three.
    EXPECT_EQ(text::repair_utf8("\xE2\x82" "A\xF0\x80\x80"), "\xEF\xBF\xBD" "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DecodeText, FollowsTheMarksThenUtf8ThenTheFallback) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> text;
        bool fallback;
    };
    // The UTF-32 LE mark begins with the two bytes of the UTF-16 LE mark, so the longer one has to
    // be tested first. A marked text never reports the fallback, even where it had to be repaired.
    const Case cases[] = {
        {"UTF-32 LE before UTF-16 LE", "\xFF\xFE\0\0" "A\0\0\0"s, "A", false},
        {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0A"s, "A", false},
        {"UTF-8 mark, repaired", "\xEF\xBB\xBF" "a\xFF"s, "a\xEF\xBF\xBD", false},
        {"UTF-16 LE, odd byte", "\xFF\xFE" "A\0B"s, "A\xEF\xBF\xBD", false},
        {"UTF-16 BE", "\xFE\xFF\0A"s, "A", false},
        {"valid UTF-8 kept, CR LF too", "x\r\ny \xC3\xA9", "x\r\ny \xC3\xA9", false},
        {"windows-1252", "A\xE9" "B", "A\xC3\xA9" "B", true},
        {"a NUL byte in invalid UTF-8", "A\xE9\0"s, std::nullopt, false},
        {"empty", "", "", false},
    };
    for (const auto& c : cases) {
        const auto decoded = extract::decode_text(c.bytes);
        // Both sides must agree on having a value before the loop goes on, which is what makes
        // reading *c.text below valid.
        ASSERT_EQ(decoded.has_value(), c.text.has_value()) << c.what;
        if (!decoded) continue;
        EXPECT_EQ(decoded->text, *c.text) << c.what;
        EXPECT_EQ(decoded->fallback_used, c.fallback) << c.what;
    }
}

TEST(DecodeText, CountsControlsInTheSampleOnly) {
    // 100 bytes with 5 controls is 5 %: not text; with 4 it is windows-1252.
    std::string bytes(100, 'a');
    // E9 followed by "a" is not valid UTF-8. Without it the bytes would be accepted as UTF-8 and
    // the share of controls would not be tested.
    bytes[0] = '\xE9';
    for (int i = 1; i <= 5; ++i) bytes[i] = '\x01';
    EXPECT_FALSE(extract::decode_text(bytes));
    bytes[5] = 'a';
    EXPECT_TRUE(extract::decode_text(bytes));
    // TAB, LF, FF, CR and ESC are not controls; DEL is.
    EXPECT_TRUE(extract::decode_text("\xE9\t\n\f\r\x1B"));
    EXPECT_FALSE(extract::decode_text("\xE9\x7F"));
    // Controls beyond the first 65,536 bytes are not looked at.
    std::string long_text(extract::control_sample, 'a');
    long_text[0] = '\xE9';
    long_text.append(10'000, '\x02');
    // The 10,000 controls would be about 13 % of the whole text, far above the limit, so it passes
    // only because the sample ends before them.
    EXPECT_TRUE(extract::decode_text(long_text));
}

TEST(FinishText, AppliesTheLimitAndTheEmptinessTest) {
    const auto at_limit = extract::finish_text(std::string(max_import_units, 'a'), DocumentKind::Text, true);
    EXPECT_EQ(at_limit.outcome, ImportOutcome::Ok);
    EXPECT_TRUE(at_limit.fallback_encoding);

    std::string astral;
    // Each of these characters takes two UTF-16 units, so one more than half the limit is too
    // long, although the number of characters is well below it.
    for (uint64_t i = 0; i < max_import_units / 2 + 1; ++i) astral.append("\xF0\x9F\x98\x80");
    const auto over = extract::finish_text(astral, DocumentKind::Html, true);
    EXPECT_EQ(over.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(over.text_too_long);
    // A refused text is dropped along with its fallback flag, while the kind is kept.
    EXPECT_TRUE(over.text.empty());
    EXPECT_FALSE(over.fallback_encoding);
    EXPECT_EQ(over.kind, DocumentKind::Html);

    // The last three bytes are the ideographic space U+3000, which counts as blank like the ASCII
    // ones.
    const auto blank = extract::finish_text(" \t\r\n\xE3\x80\x80", DocumentKind::Text, true);
    EXPECT_EQ(blank.outcome, ImportOutcome::Empty);
    EXPECT_FALSE(blank.fallback_encoding);

    EXPECT_EQ(extract::finish_text("  x  ", DocumentKind::Text, false).text, "  x  ");
}

TEST(ReadPlainText, RefusesTextHoldingNul) {
    EXPECT_EQ(extract::read_plain_text("valid\0utf8"s).outcome, ImportOutcome::NotText);
    // The zero bytes after the "A" decode to U+0000, so a NUL is refused in decoded UTF-16 as well
    // as in plain UTF-8.
    EXPECT_EQ(extract::read_plain_text("\xFF\xFE" "A\0\0\0"s).outcome, ImportOutcome::NotText);
    const auto ok = extract::read_plain_text("hello");
    EXPECT_EQ(ok.outcome, ImportOutcome::Ok);
    EXPECT_EQ(ok.kind, DocumentKind::Text);
    EXPECT_FALSE(ok.page_count);
}

TEST(ReadPlainText, ReadsTheEncodingFixtures) {
    // The fourth ideograph lies outside the basic plane, so the UTF-16 fixtures must hold a
    // surrogate pair for it.
    const std::string base = "Grüße, 世界 𠀋\nSecond line\n";
    struct Case {
        const char* file;
        ImportOutcome outcome;
        std::string text;
        bool fallback;
    };
    const Case cases[] = {
        {"utf16le-bom.txt", ImportOutcome::Ok, base, false},
        {"utf16be-bom.txt", ImportOutcome::Ok, base, false},
        {"utf32-bom.txt", ImportOutcome::Ok, base, false},
        // Without a mark UTF-16 holds 0x00 bytes and is no text.
        {"utf16le-nobom.txt", ImportOutcome::NotText, "", false},
        {"windows-1252.txt", ImportOutcome::Ok, "Café crème € “quoted”\n", true},
        // No control bytes and not UTF-8: read as windows-1252, which the warning flags.
        {"shift-jis.txt", ImportOutcome::Ok, "“ú–{Œê‚ÌƒeƒLƒXƒg\n", true},
        {"subtitles.srt", ImportOutcome::Ok, test::document_fixture("subtitles.srt"), false},
    };
    for (const auto& c : cases) {
        const auto record = extract::read_plain_text(test::document_fixture(c.file));
        EXPECT_EQ(record.outcome, c.outcome) << c.file;
        EXPECT_EQ(record.text, c.text) << c.file;
        EXPECT_EQ(record.fallback_encoding, c.fallback) << c.file;
    }
}

TEST(ImportOutcomes, NameTheirInterfaceTexts) {
    // The flag matters for TooLong, where it separates a text over the limit from a file that is
    // too large. Success has no message.
    EXPECT_EQ(outcome_text_key(ImportOutcome::Ok, false), std::nullopt);
    EXPECT_EQ(outcome_text_key(ImportOutcome::TooLong, true), "ErrImportTextTooLong");
    EXPECT_EQ(outcome_text_key(ImportOutcome::TooLong, false), "ErrImportTooLarge");
    EXPECT_EQ(outcome_text_key(ImportOutcome::PdfTooManyScans, false), "ErrImportPdfTooManyScans");
    EXPECT_EQ(outcome_text_key(ImportOutcome::Unreadable, false), "ErrImportUnreadable");
}

}  // namespace
}  // namespace vellumary
