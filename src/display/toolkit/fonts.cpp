#include "src/display/toolkit/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/base/log.h"

namespace vellumary::toolkit {
namespace {

constexpr std::string_view log_target = "Vellumary::ui::toolkit";
// The library's glyphs are indexed by 16-bit characters: only the Basic Multilingual Plane bakes.
constexpr char32_t last_bakeable = 0xFFFF;
constexpr char32_t ellipsis = 0x2026;
constexpr char32_t replacement = 0xFFFD;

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

std::optional<std::vector<unsigned char>> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

}  // namespace

namespace {

std::optional<SystemFont> find_system_font(FcConfig* config, char32_t c) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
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
        if (FcPatternGetBool(candidate, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
        FcBool colour = FcFalse;  // colour-bitmap fonts draw nothing through the atlas builder
        if (FcPatternGetBool(candidate, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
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
    return [config](char32_t c) mutable -> std::optional<SystemFont> {
        if (!config) config.reset(FcInitLoadConfigAndFonts(), FcConfigDestroy);
        if (!config) return std::nullopt;
        return find_system_font(config.get(), c);
    };
}

Fonts::Fonts() : atlas_(std::make_unique<ImFontAtlas>()), lookup_(fontconfig_lookup()) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        freetype_ = std::shared_ptr<void>(library, [](void* l) { FT_Done_FreeType(static_cast<FT_Library>(l)); });
    }
}

bool Fonts::holds(const Source& source, char32_t c) const {
    if (!source.face) return source.coverage.contains(c);
    return FT_Get_Char_Index(static_cast<FT_Face>(source.face.get()), c) != 0;
}

Fonts::~Fonts() = default;

void Fonts::add_font(std::string name, std::span<const unsigned char> bytes) {
    embedded_.push_back({std::move(name), bytes, 0, coverage_of(bytes, 0), {}});
    dirty_ = true;
}

void Fonts::set_family(std::string family, std::vector<std::string> font_names) {
    families_[std::move(family)] = std::move(font_names);
    maps_.clear();
    dirty_ = true;
}

void Fonts::want_size(const FontId& font) {
    SizeKey key{font.family, to_eighths(font.size)};
    if (wanted_.contains(key)) return;
    std::set<char32_t>& chars = wanted_[key];
    for (char32_t c = 0x20; c < 0x7F; ++c) chars.insert(c);
    chars.insert(ellipsis);
    chars.insert(replacement);
    dirty_ = true;
}

void Fonts::set_pixels_per_point(float ppp) {
    if (ppp > 0 && ppp != ppp_) {
        ppp_ = ppp;
        dirty_ = true;
    }
}

ImFont* Fonts::font(const FontId& font) {
    const std::string& family = families_.contains(font.family) ? font.family : std::string(proportional_family);
    int eighths = to_eighths(font.size);
    ImFont* nearest = nullptr;
    int best = 1 << 30;
    for (const auto& baked : baked_) {
        if (baked.key.first != family) continue;
        int distance = std::abs(baked.key.second - eighths);
        if (distance < best) {
            best = distance;
            nearest = baked.font;
        }
    }
    if (best != 0) want_size({family, font.size});
    if (!nearest && !baked_.empty()) nearest = baked_.front().font;
    return nearest;
}

bool Fonts::has_glyph(const ImFont* font, char32_t c) {
    return font && c <= last_bakeable && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

const ImFontGlyph* Fonts::glyph(ImFont* font, char32_t c) {
    if (!font) return nullptr;
    if (c <= last_bakeable) {
        if (const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c))) return g;
        for (const auto& baked : baked_) {
            if (baked.font == font && wanted_[baked.key].insert(c).second) dirty_ = true;
        }
    }
    return font->FallbackGlyph;
}

const Fonts::Source* Fonts::find_source(std::string_view name) const {
    for (const auto& s : embedded_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const Fonts::Source* Fonts::system_covering(char32_t c) const {
    for (const auto& s : system_) {
        if (holds(s, c)) return &s;
    }
    return nullptr;
}

bool Fonts::embedded_covers(char32_t c) const {
    for (const auto& s : embedded_) {
        if (s.coverage.contains(c)) return true;
    }
    return false;
}

void Fonts::resolve_new_characters() {
    if (families_.empty()) return;  // only the library's own font is in use
    std::set<char32_t> all;
    for (const auto& [key, chars] : wanted_) all.insert(chars.begin(), chars.end());
    for (char32_t c : all) {
        if (!examined_.insert(c).second || embedded_covers(c) || !lookup_) continue;
        if (const Source* taken = system_covering(c)) {
            taken_from_system_.emplace(c, taken->name);
            continue;
        }
        auto found = lookup_(c);
        if (!found) continue;
        bool known = false;
        for (const auto& s : system_) known = known || (s.name == found->name);
        if (!known) {
            auto bytes = read_bytes(found->path);
            if (!bytes) {
                log::warn(log_target, "system font unreadable ({})", found->path);
                continue;
            }
            system_bytes_.push_back(std::make_unique<std::vector<unsigned char>>(std::move(*bytes)));
            const auto& bytes_in = *system_bytes_.back();
            FT_Face face = nullptr;
            if (!freetype_ || FT_New_Memory_Face(static_cast<FT_Library>(freetype_.get()), bytes_in.data(),
                                                 static_cast<FT_Long>(bytes_in.size()), found->face_index, &face) != 0) {
                log::warn(log_target, "system font unreadable ({})", found->path);
                system_bytes_.pop_back();
                continue;
            }
            // The face keeps the library alive until it is done.
            auto library = freetype_;
            std::shared_ptr<void> held(face, [library](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
            system_.push_back({found->name, bytes_in, found->face_index, {}, std::move(held)});
        }
        if (system_covering(c)) taken_from_system_.emplace(c, system_covering(c)->name);
    }
}

std::vector<const Fonts::Source*> Fonts::sources_of(const std::string& family) const {
    std::vector<const Source*> out;
    if (auto it = families_.find(family); it != families_.end()) {
        for (const auto& name : it->second) {
            if (const Source* s = find_source(name)) out.push_back(s);
        }
    }
    for (const auto& s : system_) out.push_back(&s);
    return out;
}

bool Fonts::provides(const Source& source, char32_t c) const {
    if (source.coverage.contains(c)) return true;
    auto taken = taken_from_system_.find(c);
    return taken != taken_from_system_.end() && taken->second == source.name;
}

// One family at one size: each source bakes only the characters it is the first to hold, and a
// source with none to give is not loaded at all.
void Fonts::add_to_atlas(const SizeKey& key) {
    const auto& [family, eighths] = key;
    const std::set<char32_t>& chars = wanted_[key];
    std::set<char32_t> left(chars.begin(), chars.end());
    ImFont* baked = nullptr;
    for (const Source* source : sources_of(family)) {
        std::vector<unsigned short> ranges;
        for (auto it = left.begin(); it != left.end();) {
            if (*it > last_bakeable || !provides(*source, *it)) {
                ++it;
                continue;
            }
            if (ranges.size() >= 2 && ranges.back() + 1u == *it) {
                ranges.back() = static_cast<unsigned short>(*it);
            } else {
                ranges.push_back(static_cast<unsigned short>(*it));
                ranges.push_back(static_cast<unsigned short>(*it));
            }
            it = left.erase(it);
        }
        if (ranges.empty() && baked) continue;
        ranges.push_back(0);
        ranges_.push_back(std::move(ranges));
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.MergeMode = baked != nullptr;
        config.FontNo = source->face_index;
        config.GlyphRanges = ranges_.back().data();
        std::snprintf(config.Name, sizeof(config.Name), "%s %.3g", source->name.c_str(), eighths / 8.0);
        // The library only reads the bytes; its parameter is not const.
        void* data = const_cast<unsigned char*>(source->bytes.data());
        ImFont* added = atlas_->AddFontFromMemoryTTF(data, static_cast<int>(source->bytes.size()), eighths / 8.0f * ppp_, &config);
        if (!baked) baked = added;
    }
    if (baked) baked_.push_back({key, baked});
}

void Fonts::rebuild() {
    resolve_new_characters();
    atlas_->Clear();
    atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas_->Flags |= ImFontAtlasFlags_NoMouseCursors;
    baked_.clear();
    ranges_.clear();
    ranges_.reserve(wanted_.size() * (embedded_.size() + system_.size() + 1));
    for (const auto& [key, chars] : wanted_) {
        if (families_.contains(key.first)) add_to_atlas(key);
    }
    if (!atlas_->Build()) log::warn(log_target, "the font atlas could not be built");
    dirty_ = false;
    ++generation_;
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
            if (const Source* s = find_source(font_name)) {
                for (char32_t c : s->coverage) map[c].push_back(s->name);
            }
        }
    }
    for (const auto& [c, font_name] : taken_from_system_) map[c].push_back(font_name);
    return maps_.emplace(std::move(name), std::move(map)).first->second;
}

std::vector<std::string> Fonts::fallback_font_names() const {
    std::vector<std::string> out;
    for (const auto& s : system_) out.push_back(s.name);
    return out;
}

}  // namespace vellumary::toolkit
