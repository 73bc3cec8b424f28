// Font families over registered font files, baked into the GUI library's atlas at the sizes in use.
// Characters are baked on demand: a character first met in a text is noted, and the atlas is
// rebuilt between frames with it, taking characters that no family font holds from an installed
// system font found through fontconfig.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImFontGlyph;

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
using SystemFontLookup = std::function<std::optional<SystemFont>(char32_t)>;
// A fontconfig search for installed scalable fonts holding a character, over a font configuration
// of its own that lives as long as the lookup.
[[nodiscard]] SystemFontLookup fontconfig_lookup();

class Fonts {
public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Registers a whole font file (face 0) under a name; the bytes must outlive the Fonts.
    void add_font(std::string name, std::span<const unsigned char> bytes);
    // Replaces a family's fonts, first choice first.
    void set_family(std::string family, std::vector<std::string> font_names);
    void set_system_font_lookup(SystemFontLookup lookup) { lookup_ = std::move(lookup); }
    // Bakes the family at this size from the next build on.
    void want_size(const FontId& font);
    void set_pixels_per_point(float ppp);
    [[nodiscard]] float pixels_per_point() const { return ppp_; }

    // The baked font nearest to the asked one (the asked size is baked with the next build);
    // null before the first build.
    [[nodiscard]] ImFont* font(const FontId& font);
    // The glyph for a character, noting a character not yet baked; never null after a build.
    [[nodiscard]] const ImFontGlyph* glyph(ImFont* font, char32_t c);
    // Whether the character has a glyph of its own in the font (not the replacement glyph).
    [[nodiscard]] static bool has_glyph(const ImFont* font, char32_t c);

    [[nodiscard]] bool rebuild_needed() const { return dirty_; }
    // Rebuilds the atlas with every character and size asked for so far; between frames only.
    void rebuild();
    // Raised by every rebuild; laid-out texts older than this may have stale glyphs.
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] const CharacterMap& character_map(std::string_view family);
    [[nodiscard]] ImFontAtlas& atlas() { return *atlas_; }
    // The system fonts taken so far, in the order first met.
    [[nodiscard]] std::vector<std::string> fallback_font_names() const;

private:
    struct Source {
        std::string name;
        std::span<const unsigned char> bytes;
        int face_index = 0;
        std::set<char32_t> coverage;          // embedded fonts: every character, for the character map
        std::shared_ptr<void> face;           // system fonts: asked character by character
    };
    using SizeKey = std::pair<std::string, int>;  // family, size in 1/8 px
    struct Baked {
        SizeKey key;
        ImFont* font = nullptr;
    };
    [[nodiscard]] const Source* find_source(std::string_view name) const;
    [[nodiscard]] bool embedded_covers(char32_t c) const;
    [[nodiscard]] const Source* system_covering(char32_t c) const;
    void resolve_new_characters();
    [[nodiscard]] std::vector<const Source*> sources_of(const std::string& family) const;
    [[nodiscard]] bool provides(const Source& source, char32_t c) const;
    void add_to_atlas(const SizeKey& key);

    [[nodiscard]] bool holds(const Source& source, char32_t c) const;

    std::shared_ptr<void> freetype_;
    std::unique_ptr<ImFontAtlas> atlas_;
    std::vector<Source> embedded_;
    std::vector<Source> system_;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> system_bytes_;
    std::map<std::string, std::vector<std::string>, std::less<>> families_;
    // Every baked size with the characters texts asked of it.
    std::map<SizeKey, std::set<char32_t>> wanted_;
    std::vector<Baked> baked_;
    std::set<char32_t> examined_;
    std::map<char32_t, std::string> taken_from_system_;
    std::vector<std::vector<unsigned short>> ranges_;
    std::map<std::string, CharacterMap, std::less<>> maps_;
    std::uint64_t maps_generation_ = ~0ULL;
    SystemFontLookup lookup_;
    float ppp_ = 1.0f;
    bool dirty_ = true;
    std::uint64_t generation_ = 0;
};

}  // namespace vellumary::toolkit
