// Font families over registered font files: for each character the font of a family's chain that
// draws it, taking characters that no family font holds from an installed system font found
// through fontconfig; the fonts at the sizes in use, and the atlas their glyphs are drawn into.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/display/toolkit/shaper.h"

struct ImFontAtlas;

namespace vellumary::toolkit {
class GalleyCache;
class GlyphAtlas;
}

namespace vellumary::toolkit {

// The names of the library's two built-in families; other families are named by their users.
inline constexpr std::string_view proportional_family = "proportional";
inline constexpr std::string_view monospace_family = "monospace";

struct FontId {
    std::string family;
    float size = 14.0f;  // px
    friend bool operator==(const FontId&, const FontId&) = default;
};

// For each character some font of a family holds, the names of those fonts in the family's order.
using CharacterMap = std::map<char32_t, std::vector<std::string>>;

// An installed font that holds a character.
struct SystemFont {
    std::string path;
    int face_index = 0;
    std::string name;
};
// The form a character is asked for in: as its font search finds it, in colour (an emoji), or as text.
enum class GlyphForm : std::uint8_t { Default, Colour, Text };
using SystemFontLookup = std::function<std::optional<SystemFont>(char32_t, GlyphForm)>;
// A fontconfig search for installed scalable fonts holding a character, colour ones first for an
// emoji, over a font configuration of its own that lives as long as the lookup.
[[nodiscard]] SystemFontLookup fontconfig_lookup();

class Fonts {
public:
    // The font of no family that holds a character.
    static constexpr std::uint16_t missing = 0xFFFF;

    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Registers a whole font file (face 0) under a name; the bytes must outlive the Fonts.
    void add_font(std::string name, std::span<const unsigned char> bytes);
    // Replaces a family's fonts, first choice first.
    void set_family(std::string family, std::vector<std::string> font_names);
    void set_system_font_lookup(SystemFontLookup lookup);
    void set_pixels_per_point(float ppp);
    [[nodiscard]] float pixels_per_point() const { return ppp_; }

    // The font that draws a character in a family: the family's fonts first, then the system
    // fonts taken so far, then one found through the lookup (asked once per character); `missing`
    // when none holds it. An unknown family is the proportional one.
    [[nodiscard]] std::uint16_t font_for(std::string_view family, char32_t c);
    // The fonts that draw a cluster's characters (its base first), one place each in `out`. A
    // cluster asking for an emoji (U+FE0F, a keycap, a skin tone, or an emoji base without U+FE0E)
    // goes whole to a colour font, one with U+FE0E to a text font; else the base's font draws it
    // when it holds every character, or the first font of the chain, of the system fonts taken or
    // of one found that holds them all. Only when none does is a character that the base's font
    // lacks drawn alone from its own.
    void fonts_for_cluster(std::string_view family, std::u32string_view cluster, std::span<std::uint16_t> out);
    // Whether a font holds a character.
    [[nodiscard]] bool holds(std::uint16_t font, char32_t c) const;
    // Whether a font holds every character of a cluster that draws (joiners and selectors need no glyph).
    [[nodiscard]] bool holds_cluster(std::uint16_t font, std::u32string_view cluster) const;
    // The family's first font; `missing` for a family of no readable font.
    [[nodiscard]] std::uint16_t primary_font(std::string_view family);
    // A font at a size in points; null when it cannot be read.
    [[nodiscard]] const ShapingFont* face(std::uint16_t font, float size);
    // The name the glyph atlas knows a font at a size by.
    [[nodiscard]] std::uint32_t face_key(std::uint16_t font, float size) const;
    [[nodiscard]] GlyphAtlas& glyphs() { return *glyphs_; }
    // The short texts laid out lately; emptied whenever a change of fonts could lay them otherwise.
    [[nodiscard]] GalleyCache& galleys() { return *galleys_; }

    // The GUI library's own atlas holds only its default font (its white pixel draws the shapes).
    [[nodiscard]] bool rebuild_needed() const { return dirty_; }
    void rebuild();
    // Raised whenever a system font joins; texts laid out before may now find a glyph they lacked.
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] const CharacterMap& character_map(std::string_view family);
    [[nodiscard]] ImFontAtlas& atlas() { return *atlas_; }
    // The name a font was registered or found under; empty for `missing`.
    [[nodiscard]] std::string_view name_of(std::uint16_t font) const;
    // The system fonts taken so far, in the order first met.
    [[nodiscard]] std::vector<std::string> fallback_font_names() const;

private:
    struct Source {
        std::string name;
        std::span<const unsigned char> bytes;
        int face_index = 0;
        bool from_system = false;
        bool colour = false;
        std::set<char32_t> coverage;  // embedded fonts: every character, for the character map
        std::shared_ptr<void> face;   // asked character by character
        // A system font drawing a script sized by its middle band shares its file under a place of
        // its own for that script, its em scaled from the text font's by `em_scale`.
        int band = -1;  // the script's place in the table of bands; -1: sized by the em
        float em_scale = 1.0f;
    };
    // A family's chain resolved to fonts, with the answers given so far.
    struct Chain {
        std::vector<std::uint16_t> fonts;
        std::array<std::uint16_t, 128> ascii{};
        std::array<bool, 128> ascii_known{};
        std::unordered_map<char32_t, std::uint16_t> others;
    };
    [[nodiscard]] Chain& chain_of(std::string_view family);
    [[nodiscard]] std::uint16_t choose(const Chain& chain, char32_t c, GlyphForm form);
    [[nodiscard]] std::optional<std::uint16_t> colour_font_for(char32_t c);
    [[nodiscard]] std::optional<std::uint16_t> font_holding(const Chain& chain, std::u32string_view cluster, GlyphForm form);
    // Whether the lookup may still be asked for a character in a form (each is asked once).
    [[nodiscard]] bool may_look_up(char32_t c, GlyphForm form);
    [[nodiscard]] std::optional<std::uint16_t> take_system_font(char32_t c, GlyphForm form);
    // The place of a system font sized for the script of a character it draws.
    [[nodiscard]] std::uint16_t sized_for(std::uint16_t font, char32_t c);
    void forget_chains();

    std::shared_ptr<void> freetype_;
    std::unique_ptr<ImFontAtlas> atlas_;
    std::vector<Source> sources_;
    std::map<std::string, std::vector<std::string>, std::less<>> families_;
    std::map<std::string, Chain, std::less<>> chains_;
    std::unordered_map<std::uint64_t, std::unique_ptr<ShapingFont>> faces_;
    std::unique_ptr<GlyphAtlas> glyphs_;
    std::unique_ptr<GalleyCache> galleys_;
    std::set<std::pair<char32_t, GlyphForm>> examined_;
    std::map<char32_t, std::string> taken_from_system_;
    std::map<std::string, CharacterMap, std::less<>> maps_;
    std::uint64_t maps_generation_ = ~0ULL;
    SystemFontLookup lookup_;
    float ppp_ = 1.0f;
    bool dirty_ = true;
    std::uint64_t generation_ = 0;
};

}  // namespace vellumary::toolkit
