/*
 * Checks the measuring, shortening and wrapping of text, and also the text hash and the choice of
 * a model name. Expected widths are built from the fixture's own measurement plus padding, so they
 * do not hang on the pixel sizes of a particular font. The fonts have to be installed and rebuilt
 * before anything is measured, which the fixture does for each test. The hash is compared with an
 * independent SipHash from OpenSSL.
 */
#include "src/display/widgets/text_layout.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cmath>

#include "core/base/unicode.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {
namespace {

struct TextLayoutFixture : ::testing::Test {
    toolkit::Headless headless;
    // Relies on the order of declaration: headless is constructed first, so the reference can be
    // bound to the fonts of its context.
    toolkit::Fonts& fonts = headless.context().fonts();
    void SetUp() override {
        // Removing the system lookup first keeps the fonts of the machine out of the measurements.
        // The rebuild comes last so that it takes in the fonts just installed.
        fonts.set_system_font_lookup(nullptr);
        install_fonts(fonts);
        fonts.rebuild();
    }
    float width(std::string_view text, const FontId& font) { return text_width(fonts, font, text); }
};

// SipHash with one compression and three finalisation rounds, both keys 0, from OpenSSL.
std::uint64_t openssl_siphash_1_3(std::string_view text) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    std::array<unsigned char, 16> key{};
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    std::size_t size = 8;
    // The parameters store pointers to size and the two round counts, so those variables must stay
    // alive until EVP_MAC_init has read them. A size of 8 bytes asks for a 64-bit result.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // One 0xFF byte follows the text. It never occurs in valid UTF-8, so it marks the end without
    // being mistaken for a character.
    const unsigned char end_mark = 0xFF;
    EVP_MAC_update(ctx, &end_mark, 1);
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    std::uint64_t v = 0;
    // Takes out[0] as the lowest byte whatever the machine's byte order: the loop starts at
    // out[7], and each shift moves what is there up by 8 bits. The bytes 01 02 followed by zeros
    // become 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | out[static_cast<std::size_t>(i)];
    return v;
}

TEST(TextHash, MatchesSipHashOneThreeOverTheBytesAndAnEndMark) {
    std::string long_text;
    // The cast keeps the low 8 bits, so 37 * 7 = 259 gives the byte 3. As 7 is odd, the first 256
    // steps reach each byte value once, among them zero and bytes that are no valid UTF-8.
    for (int i = 0; i < 300; ++i) long_text += static_cast<char>(i * 7);
    // SipHash reads words of 8 bytes, so the lengths around that border matter: 7 bytes and the
    // end mark fill one word exactly, while 8 bytes push the mark into the next.
    for (const std::string& text : {std::string(), std::string("a"), std::string("1234567"), std::string("12345678"),
                                   std::string("Hello, world"), std::string("\u05E9\u05DC\u05D5\u05DD"), long_text}) {
        EXPECT_EQ(text_hash(text), openssl_siphash_1_3(text)) << text.size();
    }
    EXPECT_NE(text_hash("a"), text_hash("b"));
}

TEST(MutedLine, SpacesOnlyLatinGreekAndCyrillicCaptions) {
    struct Case {
        const char* text;
        float spacing;
    };
    // Digits, spaces and signs do not count against a caption, and the empty one keeps the spacing
    // as well. A single Arabic letter in Latin text is enough to drop it; extra gaps would pull
    // joined letters apart.
    const Case cases[] = {
        {"", 0.9f},
        {"TRANSLATION 42", 0.9f},
        {"\u00C9T\u00C9 \u1E9E", 0.9f},
        {"\u0395\u039B\u039B\u0397\u039D\u0399\u039A\u0391", 0.9f},
        {"\u0420\u0423\u0421\u0421\u041A\u0418\u0419", 0.9f},
        {"\u0627\u0644\u0639\u0631\u0628\u064A\u0629", 0.0f},
        {"\u65E5\u672C\u8A9E", 0.0f},
        {"Latin \u0639 mixed", 0.0f},
        {"12 \u00B7 3.5 %", 0.9f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(muted_letter_spacing(c.text), c.spacing) << c.text;
}

TEST_F(TextLayoutFixture, FixedWidthsRoundUpFromTheirStyles) {
    EXPECT_FLOAT_EQ(small_label_width(fonts, "Orbenfeld"), std::ceil(width("Orbenfeld", strong(13)) + 52));
    // The padding counts for each side, so 16 adds 32. With -1000 the sum is far below zero, and
    // the width is held at 0.
    EXPECT_FLOAT_EQ(label_width(fonts, "Copy", 16), std::ceil(width("Copy", strong(14)) + 32));
    EXPECT_FLOAT_EQ(label_width(fonts, "Copy", -1000), 0.0f);
    EXPECT_FLOAT_EQ(tiny_label_width(fonts, "auto"), std::ceil(width("auto", regular(12)) + 19));
    // Right-to-left labels are measured in display order, as drawn.
    const std::string hebrew = "\u05D0\u05D1 (\u05D2)";
    EXPECT_FLOAT_EQ(label_width(fonts, hebrew, 0),
                    std::ceil(width(std::string(bidi::visual_order(hebrew).text()), strong(14))));
}

TEST_F(TextLayoutFixture, ShortenersKeepFittingTextsByteForByte) {
    const std::string text = "gpt-6-luna";
    const float w = width(text, regular(14));
    // One extra unit of room keeps rounding from deciding whether the text fits.
    EXPECT_EQ(elide_to_width(fonts, text, w + 1, regular(14)), text);
    EXPECT_EQ(fit_caption(fonts, text, width(text, regular(12.5f)) + 1), text);
    // The byte 0xFF is not valid UTF-8, yet a text that fits has to come back as it is and not
    // repaired.
    const std::string ill = "ab\xFF";
    EXPECT_EQ(fit_caption(fonts, ill, 1000), ill);
}

TEST_F(TextLayoutFixture, ShortenersCutWholeCharactersAndAddAnEllipsis) {
    // Each é takes two bytes, so a cut made by counting bytes could land inside one and fail the
    // UTF-8 checks below.
    const std::string text = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9 Translation memory";
    for (const float w : {40.0f, 60.0f, 90.0f}) {
        const auto elided = elide_to_width(fonts, text, w, regular(14));
        EXPECT_TRUE(unicode::is_valid_utf8(elided));
        EXPECT_TRUE(elided.ends_with("\u2026")) << elided;
        EXPECT_LE(width(elided, regular(14)), w);
        // The ellipsis alone is 3 bytes, so a longer result means that some of the text was kept.
        EXPECT_GT(elided.size(), 3u);
        const auto caption = fit_caption(fonts, text, w);
        EXPECT_TRUE(unicode::is_valid_utf8(caption));
        EXPECT_TRUE(caption.ends_with("\u2026")) << caption;
        EXPECT_LE(width(caption, regular(12.5f)), w);
        // The longest candidate that fits: one more character would not.
        std::size_t next = caption.size() - 3;
        (void)toolkit::decode_utf8(text, next);
        const auto one_more = text.substr(0, next) + "\u2026";
        EXPECT_GT(width(one_more, regular(12.5f)), w);
    }
}

TEST_F(TextLayoutFixture, ShortenersWhenNothingFits) {
    // The two shorteners differ when there is no room: elide_to_width still returns the ellipsis,
    // though it is wider than asked, while fit_caption returns nothing. NaN counts as no room.
    for (const float w : {0.0f, 2.0f, -3.0f, std::nanf("")}) {
        EXPECT_EQ(elide_to_width(fonts, "Translation", w, regular(14)), "\u2026") << w;
        EXPECT_EQ(fit_caption(fonts, "Translation", w), "") << w;
    }
    EXPECT_EQ(fit_caption(fonts, "", 0), "");
}

TEST_F(TextLayoutFixture, HugeCaptionIsShortenedQuickly) {
    // With 1,048,576 characters, measuring one prefix after another would take quadratic time, so
    // a search of that kind would all but hang the test.
    const std::string big(1 << 20, 'm');
    const auto caption = fit_caption(fonts, big, 120);
    EXPECT_TRUE(caption.ends_with("\u2026"));
    EXPECT_LE(width(caption, regular(12.5f)), 120.0f);
}

TEST_F(TextLayoutFixture, WrappedTextKeepsLatinWholeAndRightAlignsRightToLeftLines) {
    // Latin text stays one entry whose galley breaks into rows by itself. Right-to-left text comes
    // back as one entry for each row, so that each can be placed at the right edge separately.
    const auto latin = wrapped_text(fonts, "one two three four five six", regular(14), 60);
    ASSERT_EQ(latin.size(), 1u);
    EXPECT_FALSE(latin[0].right_to_left);
    EXPECT_GT(latin[0].galley->rows().size(), 1u);

    const std::string hebrew = "\u05D0\u05D1\u05D2 \u05D3\u05D4\u05D5 \u05D6\u05D7\u05D8 \u05D9\u05DB\u05DC";
    const float one_word = width("\u05D0\u05D1\u05D2", regular(14));
    // Two words and the space between them fit into 2.5 word widths and a third word does not, so
    // four words make two lines.
    const auto lines = wrapped_text(fonts, hebrew, regular(14), one_word * 2.5f);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.right_to_left);
        EXPECT_EQ(line.galley->rows().size(), 1u);
        EXPECT_LE(line.galley->size().x, one_word * 2.5f);
    }
    // The first line reads from the right: its second word's last letter stands leftmost.
    EXPECT_EQ(lines[0].galley->rows()[0].glyphs.front().character, U'\u05D5');
    EXPECT_EQ(lines[0].galley->rows()[0].glyphs.back().character, U'\u05D0');
}

TEST(EffectiveModelName, RowModelThenOllamaSuggestionThenCatalogue) {
    const auto& openai = catalog::PROVIDERS[0];
    // The loop runs by reference, so these pointers lead to the catalogue's own entries. keyless
    // may stay null, as the catalogue need not hold a provider without a default model, and its
    // check is then skipped.
    const ProviderInfo* ollama = nullptr;
    const ProviderInfo* keyless = nullptr;
    for (const auto& p : catalog::PROVIDERS) {
        if (p.id == "Ollama") ollama = &p;
        if (p.default_model.kind == DefaultModel::Kind::None) keyless = &p;
    }
    ASSERT_NE(ollama, nullptr);
    // A given model name keeps its outer spaces, but one made of blanks only counts as not given,
    // and the provider's first catalogue model takes its place.
    EXPECT_EQ(effective_model_name(std::string(" mine "), openai, ""), " mine ");
    EXPECT_EQ(effective_model_name(std::string("  \t"), openai, ""), std::string(openai.default_model.models[0]));
    EXPECT_EQ(effective_model_name(std::nullopt, *ollama, "gemma3:4b"), "gemma3:4b");
    // With neither a model nor a suggestion, Ollama gets an empty name, whereas a provider without
    // a default model falls back to its display name.
    EXPECT_EQ(effective_model_name(std::nullopt, *ollama, ""), "");
    if (keyless) {
        EXPECT_EQ(effective_model_name(std::nullopt, *keyless, ""), std::string(keyless->display_name));
    }
}

TEST_F(TextLayoutFixture, PaintLinesAddsUpTheLineHeights) {
    // The empty line between the letters must be an entry of its own, or the second letter would
    // be drawn a line too high.
    const auto lines = wrapped_text(fonts, "\u05D0\n\n\u05D1", regular(14), 200);
    ASSERT_EQ(lines.size(), 3u);
    float height = 0;
    // The painter comes from the frame's Ui, so the sum is carried out of the lambda through
    // height and compared afterwards.
    headless.frame([&](toolkit::Ui& ui) {
        auto painter = ui.painter();
        height = paint_lines(painter, {{10, 10}, {210, 110}}, 10, lines, Rgba::white());
    });
    EXPECT_FLOAT_EQ(height, lines[0].galley->size().y + lines[1].galley->size().y + lines[2].galley->size().y);
}

}  // namespace
}  // namespace vellumary::widgets
