#include "src/display/toolkit/fonts.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/base/log.h"
#include "src/display/toolkit/galley_cache.h"
#include "src/display/toolkit/glyph_atlas.h"
#include "src/platform/mapped_file.h"

namespace vellumary::toolkit {
namespace {

constexpr std::string_view log_target = "Vellumary::ui::toolkit";

int to_eighths(float size) { return std::max(1, static_cast<int>(std::lround(size * 8.0f))); }

std::set<char32_t> coverage_of(std::span<const unsigned char> bytes, int face_index) {
    std::set<char32_t> out;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return out;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) == 0) {
        FT_UInt glyph_index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &glyph_index); glyph_index != 0;
             c = FT_Get_Next_Char(face, c, &glyph_index)) {
            out.insert(static_cast<char32_t>(c));
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

// Scripts whose letters stand in a middle band, as the Latin x does, and letters that fill it
// (no ascender, no mark): such a script's fallback font is sized so that its band stands as tall
// as the text font's x. Devanagari and Bengali measure up to the top of the headline, Arabic the
// body of its letters. Scripts without such a band (ideographs, Hangul, Ethiopic) take the text
// font's em, as their makers balance them to it.
struct Band {
    UScriptCode script;
    std::u32string_view letters;
};
constexpr std::array<Band, 10> bands{{
    {USCRIPT_ARABIC, U"\u0647\u0633\u0635\u0645\u0639"},
    {USCRIPT_HEBREW, U"\u05E1\u05DD\u05DE"},
    {USCRIPT_DEVANAGARI, U"\u092E\u0928\u092A"},
    {USCRIPT_BENGALI, U"\u09AE\u09A8\u09AC"},
    {USCRIPT_TAMIL, U"\u0BAE\u0BAA\u0BB5"},
    {USCRIPT_THAI, U"\u0E19\u0E21\u0E01"},
    {USCRIPT_KHMER, U"\u1780\u1793\u1798"},
    {USCRIPT_MYANMAR, U"\u1000\u1002\u1015"},
    {USCRIPT_GEORGIAN, U"\u10D0\u10D8\u10DD"},
    {USCRIPT_ARMENIAN, U"\u057D\u0578\u0561"},
}};
// How far a band may move a font's em from the text font's: a font whose band is far off (a
// script drawn small by its maker) is brought near, never blown up or shrunk out of proportion.
constexpr float smallest_em_scale = 0.8f;
constexpr float largest_em_scale = 1.4f;

int band_of(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status)) return -1;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bands[i].script == script) return static_cast<int>(i);
    }
    return -1;
}

// The median height above the baseline of the letters' outlines that the face holds, in ems.
std::optional<float> band_height(void* handle, std::u32string_view letters) {
    auto* face = static_cast<FT_Face>(handle);
    if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) return std::nullopt;
    std::vector<float> heights;
    for (char32_t c : letters) {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        FT_BBox box{};
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        if (box.yMax > 0) heights.push_back(static_cast<float>(box.yMax) / static_cast<float>(face->units_per_EM));
    }
    if (heights.empty()) return std::nullopt;
    std::ranges::sort(heights);
    const std::size_t n = heights.size();
    return n % 2 ? heights[n / 2] : (heights[n / 2 - 1] + heights[n / 2]) / 2;
}

}  // namespace

namespace {

std::optional<SystemFont> find_system_font(FcConfig* config, char32_t c, GlyphForm form) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // Emoji are drawn from a colour font where one is installed, and their text forms from another.
    if (form == GlyphForm::Colour ||
        (form == GlyphForm::Default && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION))) {
        FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    } else if (form == GlyphForm::Text) {
        FcPatternAddBool(pattern, FC_COLOR, FcFalse);
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The best match usually holds the character; sorting every font is the slow road.
    FcPattern* best = FcFontMatch(config, pattern, &result);
    FcFontSet* sorted = nullptr;
    std::optional<SystemFont> found;
    auto candidates = [&](int i) -> FcPattern* {
        if (i == 0) return best;
        if (!sorted) sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        return sorted && i - 1 < sorted->nfont ? sorted->fonts[i - 1] : nullptr;
    };
    for (int i = 0; !found; ++i) {
        FcPattern* candidate = candidates(i);
        if (!candidate) {
            if (i == 0) continue;
            break;
        }
        FcCharSet* chars = nullptr;
        FcChar8* file = nullptr;
        FcBool scalable = FcFalse;
        if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, c)) continue;
        if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch) continue;
        // Bitmap fonts draw at their own sizes only; colour bitmaps (emoji) are scaled to the text.
        FcBool colour = FcFalse;
        FcPatternGetBool(candidate, FC_COLOR, 0, &colour);
        if (FcPatternGetBool(candidate, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable && !colour) continue;
        int index = 0;
        FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
        FcChar8* name = nullptr;
        std::string shown = reinterpret_cast<const char*>(file);
        if (FcPatternGetString(candidate, FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch) {
            shown = reinterpret_cast<const char*>(name);
        }
        found = SystemFont{reinterpret_cast<const char*>(file), index, shown};
    }
    if (best) FcPatternDestroy(best);
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

SystemFontLookup fontconfig_lookup() {
    std::shared_ptr<FcConfig> config;
    return [config](char32_t c, GlyphForm form) mutable -> std::optional<SystemFont> {
        if (!config) config.reset(FcInitLoadConfigAndFonts(), FcConfigDestroy);
        if (!config) return std::nullopt;
        return find_system_font(config.get(), c, form);
    };
}

Fonts::Fonts()
    : atlas_(std::make_unique<ImFontAtlas>()), glyphs_(std::make_unique<GlyphAtlas>()),
      galleys_(std::make_unique<GalleyCache>()),
      lookup_(fontconfig_lookup()) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        freetype_ = std::shared_ptr<void>(library, [](void* l) { FT_Done_FreeType(static_cast<FT_Library>(l)); });
    }
}

Fonts::~Fonts() = default;

namespace {

// A size-less face for asking which characters a font holds; it keeps the library alive.
std::shared_ptr<void> open_face(const std::shared_ptr<void>& library, std::span<const unsigned char> bytes, int index) {
    FT_Face face = nullptr;
    if (!library || FT_New_Memory_Face(static_cast<FT_Library>(library.get()), bytes.data(),
                                       static_cast<FT_Long>(bytes.size()), index, &face) != 0) {
        return nullptr;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    return std::shared_ptr<void>(face, [library](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
}

// A face that holds the mapped file it reads from; the face goes first, then the mapping.
std::shared_ptr<void> keeping_file(std::shared_ptr<void> face, platform::MappedFile file) {
    struct Held {
        platform::MappedFile file;
        std::shared_ptr<void> face;
    };
    void* raw = face.get();
    auto held = std::make_shared<Held>(Held{std::move(file), std::move(face)});
    return std::shared_ptr<void>(std::move(held), raw);
}

}  // namespace

void Fonts::add_font(std::string name, std::span<const unsigned char> bytes) {
    auto face = open_face(freetype_, bytes, 0);
    const bool colour = face && FT_HAS_COLOR(static_cast<FT_Face>(face.get()));
    sources_.push_back({std::move(name), bytes, 0, false, colour, coverage_of(bytes, 0), std::move(face)});
    forget_chains();
}

void Fonts::set_family(std::string family, std::vector<std::string> font_names) {
    families_[std::move(family)] = std::move(font_names);
    forget_chains();
}

void Fonts::set_system_font_lookup(SystemFontLookup lookup) {
    lookup_ = std::move(lookup);
    galleys_->clear();  // a text laid out with a glyph missing may find it now
}

void Fonts::forget_chains() {
    chains_.clear();
    maps_.clear();
    galleys_->clear();
}

void Fonts::set_pixels_per_point(float ppp) {
    if (ppp > 0 && ppp != ppp_) {
        ppp_ = ppp;
        faces_.clear();
        glyphs_->clear();
        galleys_->clear();
        ++generation_;
    }
}

bool Fonts::holds(std::uint16_t font, char32_t c) const {
    if (font >= sources_.size()) return false;
    const Source& source = sources_[font];
    return source.face && FT_Get_Char_Index(static_cast<FT_Face>(source.face.get()), c) != 0;
}

namespace {

bool is_skin_tone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// What a cluster asks for: U+FE0E the text form; U+FE0F, a keycap or a skin tone the emoji, as an
// emoji base does by itself.
GlyphForm form_of(std::u32string_view cluster) {
    bool emoji = u_hasBinaryProperty(static_cast<UChar32>(cluster.front()), UCHAR_EMOJI_PRESENTATION);
    for (char32_t c : cluster.substr(1)) {
        if (c == 0xFE0E) return GlyphForm::Text;
        emoji = emoji || c == 0xFE0F || c == 0x20E3 || is_skin_tone(c);
    }
    return emoji ? GlyphForm::Colour : GlyphForm::Default;
}

// Joiners, variation selectors and tags take no glyph of their own: the shaper hides them.
bool draws(char32_t c) { return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

}  // namespace

bool Fonts::holds_cluster(std::uint16_t font, std::u32string_view cluster) const {
    return std::ranges::all_of(cluster, [&](char32_t c) { return !draws(c) || holds(font, c); });
}

void Fonts::fonts_for_cluster(std::string_view family, std::u32string_view cluster, std::span<std::uint16_t> out) {
    if (cluster.empty()) return;
    const char32_t base = cluster.front();
    const GlyphForm form = cluster.size() == 1 ? GlyphForm::Default : form_of(cluster);
    std::uint16_t font = missing;
    if (form != GlyphForm::Default) font = choose(chain_of(family), base, form);
    if (font == missing) font = font_for(family, base);
    if (cluster.size() > 1 && !holds_cluster(font, cluster)) {
        font = font_holding(chain_of(family), cluster, form).value_or(font);
    }
    std::ranges::fill(out, font);
    // No font holds it all: what the base's font lacks comes from a font of its own.
    for (std::size_t i = 1; i < cluster.size() && i < out.size(); ++i) {
        if (!draws(cluster[i]) || holds(font, cluster[i])) continue;
        const std::uint16_t own = font_for(family, cluster[i]);
        if (own != missing) out[i] = sized_for(own, base);
    }
}

// The first font of the chain, then of the system fonts taken, then of one the lookup finds for
// the first character the base's font lacks, that holds the whole cluster; colour fonts only for
// an emoji.
std::optional<std::uint16_t> Fonts::font_holding(const Chain& chain, std::u32string_view cluster, GlyphForm form) {
    const auto fits = [&](std::uint16_t font) {
        return (form == GlyphForm::Colour || !sources_[font].colour) && holds_cluster(font, cluster);
    };
    for (std::uint16_t font : chain.fonts) {
        if (fits(font)) return font;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].from_system && fits(static_cast<std::uint16_t>(i))) return sized_for(static_cast<std::uint16_t>(i), cluster.front());
    }
    for (char32_t c : cluster) {
        if (!draws(c) || std::ranges::any_of(chain.fonts, [&](std::uint16_t font) { return holds(font, c); })) continue;
        if (!may_look_up(c, form)) return std::nullopt;
        const auto found = take_system_font(c, form);
        if (found && fits(*found)) return sized_for(*found, cluster.front());
        return std::nullopt;
    }
    return std::nullopt;
}

Fonts::Chain& Fonts::chain_of(std::string_view family) {
    if (auto it = chains_.find(family); it != chains_.end()) return it->second;
    auto names = families_.find(family);
    if (names == families_.end()) names = families_.find(proportional_family);
    Chain chain;
    if (names != families_.end()) {
        for (const auto& name : names->second) {
            for (std::size_t i = 0; i < sources_.size(); ++i) {
                if (!sources_[i].from_system && sources_[i].name == name && sources_[i].face) {
                    chain.fonts.push_back(static_cast<std::uint16_t>(i));
                }
            }
        }
    }
    return chains_.emplace(std::string(family), std::move(chain)).first->second;
}

std::uint16_t Fonts::primary_font(std::string_view family) {
    const Chain& chain = chain_of(family);
    return chain.fonts.empty() ? missing : chain.fonts.front();
}

std::uint16_t Fonts::font_for(std::string_view family, char32_t c) {
    Chain& chain = chain_of(family);
    const auto form = [c] {
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ? GlyphForm::Colour : GlyphForm::Default;
    };
    if (c < 128) {
        if (!chain.ascii_known[c]) {
            chain.ascii[c] = choose(chain, c, form());
            chain.ascii_known[c] = true;
        }
        return chain.ascii[c];
    }
    if (auto it = chain.others.find(c); it != chain.others.end()) return it->second;
    const std::uint16_t font = choose(chain, c, form());
    chain.others.emplace(c, font);
    return font;
}

bool Fonts::may_look_up(char32_t c, GlyphForm form) {
    return !families_.empty() && lookup_ && examined_.emplace(c, form).second;
}

// A colour form takes a colour font over any other that holds the character; a text form takes
// any font but a colour one, and a colour one only when nothing else holds it.
std::uint16_t Fonts::choose(const Chain& chain, char32_t c, GlyphForm form) {
    if (form == GlyphForm::Colour) {
        if (auto colour = colour_font_for(c)) return *colour;
    }
    const bool text = form == GlyphForm::Text;
    const auto fits = [&](std::uint16_t font) { return holds(font, c) && !(text && sources_[font].colour); };
    for (std::uint16_t font : chain.fonts) {
        if (fits(font)) return font;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].from_system && fits(static_cast<std::uint16_t>(i))) return sized_for(static_cast<std::uint16_t>(i), c);
    }
    const GlyphForm asked = text ? GlyphForm::Text : GlyphForm::Default;
    if (may_look_up(c, asked)) {
        if (auto found = take_system_font(c, asked); found && fits(*found)) return sized_for(*found, c);
    }
    return text ? choose(chain, c, GlyphForm::Default) : missing;
}

std::optional<std::uint16_t> Fonts::colour_font_for(char32_t c) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const auto font = static_cast<std::uint16_t>(i);
        if (sources_[i].colour && holds(font, c)) return font;
    }
    if (!may_look_up(c, GlyphForm::Colour)) return std::nullopt;
    const auto found = take_system_font(c, GlyphForm::Colour);
    return found && sources_[*found].colour ? found : std::nullopt;
}

// Asks the lookup for a font holding the character and takes it into every family's chain.
std::optional<std::uint16_t> Fonts::take_system_font(char32_t c, GlyphForm form) {
    auto found = lookup_(c, form);
    if (!found || sources_.size() >= missing) return std::nullopt;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].from_system && sources_[i].band < 0 && sources_[i].name == found->name) {
            if (!holds(static_cast<std::uint16_t>(i), c)) return std::nullopt;
            taken_from_system_.emplace(c, found->name);
            return static_cast<std::uint16_t>(i);
        }
    }
    // Mapped, not read: a system font file (a CJK collection is 20 MB) costs only the pages in use.
    auto mapped = platform::MappedFile::open(found->path);
    if (!mapped) {
        log::warn(log_target, "system font unreadable ({})", found->path);
        return std::nullopt;
    }
    const std::span<const unsigned char> held = mapped->bytes();
    auto opened = open_face(freetype_, held, found->face_index);
    if (!opened) {
        log::warn(log_target, "system font unreadable ({})", found->path);
        return std::nullopt;
    }
    // The face keeps its file mapped: the source's faces and shaping fonts read from it.
    auto face = keeping_file(std::move(opened), std::move(*mapped));
    const bool colour = FT_HAS_COLOR(static_cast<FT_Face>(face.get()));
    sources_.push_back({found->name, held, found->face_index, true, colour, {}, std::move(face)});
    ++generation_;
    galleys_->clear();
    const auto font = static_cast<std::uint16_t>(sources_.size() - 1);
    if (!holds(font, c)) return std::nullopt;
    taken_from_system_.emplace(c, found->name);
    maps_.clear();
    return font;
}

std::uint16_t Fonts::sized_for(std::uint16_t font, char32_t c) {
    if (font >= sources_.size() || !sources_[font].from_system || sources_[font].colour) return font;
    const int band = band_of(c);
    if (sources_[font].band == band) return font;
    const auto same_file = [&](const Source& s) { return s.from_system && s.face == sources_[font].face; };
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (same_file(sources_[i]) && sources_[i].band == band) return static_cast<std::uint16_t>(i);
    }
    // The place sized by the em is the one the font was taken under, always the first.
    if (band < 0) return font;
    const std::uint16_t text = primary_font(proportional_family);
    const auto text_x = text == missing ? std::nullopt : band_height(sources_[text].face.get(), U"x");
    const auto own = band_height(sources_[font].face.get(), bands[static_cast<std::size_t>(band)].letters);
    if (!text_x || !own || sources_.size() >= missing) return font;
    Source sized = sources_[font];
    sized.band = band;
    sized.em_scale = std::clamp(*text_x / *own, smallest_em_scale, largest_em_scale);
    sources_.push_back(std::move(sized));
    return static_cast<std::uint16_t>(sources_.size() - 1);
}

std::uint32_t Fonts::face_key(std::uint16_t font, float size) const {
    return (std::uint32_t{font} << 16) | static_cast<std::uint32_t>(std::min(to_eighths(size * ppp_), 0xFFFF));
}

const ShapingFont* Fonts::face(std::uint16_t font, float size) {
    if (font >= sources_.size()) return nullptr;
    const std::uint32_t key = face_key(font, size);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
        const Source& source = sources_[font];
        const float pixels = static_cast<float>(key & 0xFFFF) / 8.0f;
        // A system font's ascent and descent say nothing of its letters (a script with tall marks
        // has a deep one): its em is the text font's, or scaled so that its middle band stands as
        // tall as the text's x.
        const std::uint16_t text = source.from_system ? primary_font(proportional_family) : missing;
        const ShapingFont* text_face = text == missing ? nullptr : face(text, size);
        auto opened = text_face ? ShapingFont::open(source.bytes, source.face_index, text_face->em_pixels() * source.em_scale,
                                                    Hinting::Atlas, FaceSizing::Em)
                                : ShapingFont::open(source.bytes, source.face_index, pixels);
        it = faces_.emplace(key, opened ? std::make_unique<ShapingFont>(std::move(*opened)) : nullptr).first;
    }
    return it->second.get();
}

void Fonts::rebuild() {
    atlas_->Clear();
    atlas_->Flags |= ImFontAtlasFlags_NoMouseCursors;
    atlas_->AddFontDefault();
    if (!atlas_->Build()) log::warn(log_target, "the font atlas could not be built");
    dirty_ = false;
}

const CharacterMap& Fonts::character_map(std::string_view family) {
    if (maps_generation_ != generation_) {
        maps_.clear();
        maps_generation_ = generation_;
    }
    auto it = maps_.find(family);
    if (it != maps_.end()) return it->second;
    CharacterMap map;
    std::string name(family);
    if (auto f = families_.find(name); f != families_.end()) {
        for (const auto& font_name : f->second) {
            for (const auto& s : sources_) {
                if (s.from_system || s.name != font_name) continue;
                for (char32_t c : s.coverage) map[c].push_back(s.name);
            }
        }
    }
    for (const auto& [c, font_name] : taken_from_system_) map[c].push_back(font_name);
    return maps_.emplace(std::move(name), std::move(map)).first->second;
}

std::string_view Fonts::name_of(std::uint16_t font) const {
    return font < sources_.size() ? std::string_view(sources_[font].name) : std::string_view{};
}

std::vector<std::string> Fonts::fallback_font_names() const {
    std::vector<std::string> out;
    for (const auto& s : sources_) {
        if (s.from_system && s.band < 0) out.push_back(s.name);
    }
    return out;
}

}  // namespace vellumary::toolkit
