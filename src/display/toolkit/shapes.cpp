/*
 * Turns shapes into ImGui draw-list geometry, either straight into a frame's list through a
 * painter or into a standalone mesh through a scratch list. Both routes share the same helpers:
 * text goes to emit_text, a ready mesh is copied, and other shapes go through draw_simple. Opacity
 * is applied once per shape: while text and mesh vertices are written, or afterwards over the
 * range of vertices a simple shape added. Background slots split the list's commands into two
 * channels, so shapes supplied late can still lie behind earlier ones; the slot must close to
 * merge them.
 */
#include "src/display/toolkit/shapes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "src/display/toolkit/context.h"

namespace vellumary::toolkit {
namespace {

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// No radius may pass half the shorter side, or neighbouring arcs would overlap: in a 100 by 20
// rectangle, 50 becomes 10.
float clamp_radius(float r, Rect rect) { return std::clamp(r, 0.0f, std::min(rect.width(), rect.height()) / 2); }

// Clockwise from the north-west corner; each corner an arc, or its point when the radius is 0.
void rounded_rect_path(ImDrawList& list, Rect rect, float nw, float ne, float se, float sw) {
    constexpr float pi = std::numbers::pi_v<float>;
    nw = clamp_radius(nw, rect), ne = clamp_radius(ne, rect), se = clamp_radius(se, rect), sw = clamp_radius(sw, rect);
    list.PathClear();
    // Angles run clockwise because y points down: pi is west and 1.5 pi north, so each arc ends on
    // the side where the next begins.
    list.PathArcTo({rect.min.x + nw, rect.min.y + nw}, nw, pi, 1.5f * pi);
    list.PathArcTo({rect.max.x - ne, rect.min.y + ne}, ne, 1.5f * pi, 2.0f * pi);
    list.PathArcTo({rect.max.x - se, rect.max.y - se}, se, 0.0f, 0.5f * pi);
    list.PathArcTo({rect.min.x + sw, rect.max.y - sw}, sw, 0.5f * pi, pi);
}

// Adjacent arcs meet in one point when a radius is half the side, and rounding can leave the two
// copies slightly apart, hence a tolerance instead of equality.
bool same_point(ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y) <= 1e-4f; }

// How far and which way a corner of the path moves out, from its two edges.
ImVec2 corner_normal(ImVec2 before, ImVec2 corner, ImVec2 after, ImVec2 centre) {
    // With y down, an edge heading right gives (0, -1), which is up and so outward on a clockwise
    // path. A zero-length edge gives a zero normal instead of dividing by zero.
    auto edge_normal = [](ImVec2 from, ImVec2 to) {
        float dx = to.x - from.x, dy = to.y - from.y, len = std::sqrt(dx * dx + dy * dy);
        return len > 0 ? ImVec2{dy / len, -dx / len} : ImVec2{0, 0};
    };
    ImVec2 n1 = edge_normal(before, corner), n2 = edge_normal(corner, after);
    ImVec2 m{(n1.x + n2.x) / 2, (n1.y + n2.y) / 2};
    float d2 = m.x * m.x + m.y * m.y;
    if (d2 > 1e-6f) {
        // Dividing the mean normal by its squared length gives the mitre, which moves both edges
        // out by exactly one unit. For a square corner (0, -1) and (1, 0) average to (0.5, -0.5),
        // whose squared length is 0.5, giving (1, -1). The cap of 100 keeps a needle-sharp corner
        // from shooting far out: the result is at most 10 long.
        float inv = std::min(1.0f / d2, 100.0f);
        m = {m.x * inv, m.y * inv};
    }
    // A path wound the other way yields inward normals; the direction from the centre decides the
    // sign, so either winding works.
    if (m.x * (corner.x - centre.x) + m.y * (corner.y - centre.y) < 0) m = {-m.x, -m.y};
    return m;
}

// Fills the convex path with its edge fading to transparent over `feather` px centred on the path.
void fill_feathered(ImDrawList& list, Rgba colour, float feather) {
    // The path without repeated points, compacted where it stands.
    ImVector<ImVec2>& points = list._Path;
    int n = 0;
    for (int i = 0; i < points.Size; ++i) {
        // The write index n never passes the read index i, so compacting in place overwrites no
        // point still to be read.
        if (n == 0 || !same_point(points[n - 1], points[i])) points[n++] = points[i];
    }
    while (n > 1 && same_point(points[n - 1], points[0])) --n;
    // Fewer than three distinct points enclose no area. The path is still cleared, or its points
    // would leak into the next shape built on this list.
    if (n < 3) {
        list.PathClear();
        return;
    }
    ImVec2 centre{0, 0};
    // The mean of the corners lies inside a convex path, which is all corner_normal needs for its
    // sign test.
    for (int i = 0; i < n; ++i) centre = {centre.x + points[i].x / n, centre.y + points[i].y / n};
    const ImU32 solid = colour.straight_abgr();
    // Only the alpha is dropped. Keeping the colour channels makes the edge fade in opacity alone,
    // without darkening towards black.
    const ImU32 clear = solid & ~IM_COL32_A_MASK;
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    // The inner fan takes n - 2 triangles and the fading ring two for each edge, over an inner and
    // an outer vertex per point. Four points need 6 + 24 = 30 indices and 8 vertices; what is
    // written below must match these counts exactly.
    list.PrimReserve((n - 2) * 3 + n * 6, n * 2);
    // Read after PrimReserve, which may start a new vertex offset and reset the current index, and
    // before PrimWriteVtx advances it.
    const auto base = static_cast<unsigned int>(list._VtxCurrentIdx);
    const float h = feather / 2;
    for (int i = 0; i < n; ++i) {
        const ImVec2 m = corner_normal(points[(i + n - 1) % n], points[i], points[(i + 1) % n], centre);
        // Vertices go in pairs: point i has its solid inner one at base + 2i and its clear outer
        // one right after. With a feather of 8, a square's top left corner at (0, 0) gives (4, 4)
        // and (-4, -4).
        list.PrimWriteVtx({points[i].x - m.x * h, points[i].y - m.y * h}, uv, solid);
        list.PrimWriteVtx({points[i].x + m.x * h, points[i].y + m.y * h}, uv, clear);
    }
    // `points` refers to the list's own path, so it can be cleared only once the last corner has
    // been read.
    list.PathClear();
    // A fan from the first inner vertex, stepping by two to skip the outer ones: four points give
    // (0, 2, 4) and (0, 4, 6) from base.
    for (int i = 2; i < n; ++i) {
        list.PrimWriteIdx(static_cast<ImDrawIdx>(base));
        list.PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 * (i - 1)));
        list.PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 * i));
    }
    for (int i = 0; i < n; ++i) {
        unsigned int in0 = base + 2 * i, out0 = in0 + 1;
        // The modulo joins the last point back to the first and so closes the ring.
        unsigned int in1 = base + 2 * ((i + 1) % n), out1 = in1 + 1;
        for (unsigned int idx : {in0, in1, out1, in0, out1, out0}) list.PrimWriteIdx(static_cast<ImDrawIdx>(idx));
    }
}

void draw_rect(ImDrawList& list, const RectShape& s) {
    const Rect r = s.rect;
    // The rounding unpacks with south-west before south-east, while rounded_rect_path takes the
    // corners clockwise, so the last two swap places in the calls.
    const auto [nw, ne, sw, se] = s.rounding;
    if (s.fill.a != 0) {
        rounded_rect_path(list, r, nw, ne, se, sw);
        if (s.blur_width > 0) {
            fill_feathered(list, s.fill, s.blur_width);
        } else {
            list.PathFillConvex(s.fill.straight_abgr());
        }
    }
    if (s.stroke.visible()) {
        float half = s.stroke.width / 2;
        // ImGui centres a stroke on its path, so the path moves by half the width to put the
        // stroke wholly inside or outside. An inside stroke of width 2 gives grow = -1.
        float grow = s.stroke_kind == StrokeKind::Inside ? -half : s.stroke_kind == StrokeKind::Outside ? half : 0.0f;
        Rect path_rect = r.expand(grow);
        // Radii follow the moved path to stay concentric with the fill's corners: with grow = -1,
        // 6 becomes 5 and 0.5 becomes 0. A square corner stays square even when the path grows.
        auto radius = [&](float v) { return v > 0 ? std::max(0.0f, v + grow) : 0.0f; };
        rounded_rect_path(list, path_rect, radius(nw), radius(ne), radius(se), radius(sw));
        list.PathStroke(s.stroke.colour.straight_abgr(), ImDrawFlags_Closed, s.stroke.width);
    }
}

void draw_path(ImDrawList& list, const PathView& s) {
    if (s.points.size() < 2) return;
    if (s.closed && s.fill.a != 0) {
        list.PathClear();
        for (Vec2 p : s.points) list.PathLineTo(iv(p));
        list.PathFillConvex(s.fill.straight_abgr());
    }
    if (s.stroke.visible()) {
        list.PathClear();
        for (Vec2 p : s.points) list.PathLineTo(iv(p));
        list.PathStroke(s.stroke.colour.straight_abgr(), s.closed ? ImDrawFlags_Closed : 0, s.stroke.width);
    }
}

// Draws the white rectangle, then colours the vertices it added.
void draw_shaded(ImDrawList& list, const ShadedRectShape& s) {
    // An index, not a pointer, since drawing may reallocate the vertex buffer.
    const int first = list.VtxBuffer.Size;
    draw_rect(list, s.shape);
    if (s.colour_at == nullptr) return;
    for (int i = first; i < list.VtxBuffer.Size; ++i) {
        ImDrawVert& v = list.VtxBuffer[i];
        // The vertex's present alpha is passed as the coverage: the anti-aliasing fringe has alpha
        // 0 at its outer edge, and the colouring function needs it to keep that edge soft.
        v.col = s.colour_at(s.shading, {v.pos.x, v.pos.y}, Rgba::from_straight_abgr(v.col).a).straight_abgr();
    }
}

void draw_simple(ImDrawList& list, const Shape& shape) {
    // Text and mesh shapes match no branch here and would draw nothing; tessellate and
    // Painter::add handle them before calling this.
    if (const auto* s = std::get_if<ShadedRectShape>(&shape)) {
        draw_shaded(list, *s);
    } else if (const auto* r = std::get_if<RectShape>(&shape)) {
        draw_rect(list, *r);
    } else if (const auto* p = std::get_if<PathShape>(&shape)) {
        draw_path(list, PathView{p->points, p->closed, p->fill, p->stroke});
    } else if (const auto* c = std::get_if<CircleShape>(&shape)) {
        if (c->fill.a != 0) list.AddCircleFilled(iv(c->centre), c->radius, c->fill.straight_abgr());
        // A segment count of 0 lets ImGui choose one from the radius.
        if (c->stroke.visible()) list.AddCircle(iv(c->centre), c->radius, c->stroke.colour.straight_abgr(), 0, c->stroke.width);
    } else if (const auto* l = std::get_if<LineShape>(&shape)) {
        if (l->stroke.visible()) list.AddLine(iv(l->from), iv(l->to), l->stroke.colour.straight_abgr(), l->stroke.width);
    } else if (const auto* im = std::get_if<ImageShape>(&shape)) {
        list.AddImage(im->texture, iv(im->rect.min), iv(im->rect.max), iv(im->uv.min), iv(im->uv.max), im->tint.straight_abgr());
    }
}

Mesh mesh_from(const ImDrawList& list, TextureHandle texture) {
    Mesh mesh;
    mesh.texture = texture;
    mesh.vertices.reserve(static_cast<std::size_t>(list.VtxBuffer.Size));
    for (const ImDrawVert& v : list.VtxBuffer) mesh.vertices.push_back({{v.pos.x, v.pos.y}, {v.uv.x, v.uv.y}, Rgba::from_straight_abgr(v.col)});
    mesh.indices.reserve(static_cast<std::size_t>(list.IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        // A draw list's indices count from their command's vertex offset, while a mesh has a
        // single vertex array. Adding the offset makes them absolute: 12 in a command at offset
        // 65000 becomes 65012.
        for (unsigned int i = 0; i < cmd.ElemCount; ++i) mesh.indices.push_back(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)]);
    }
    return mesh;
}

Rgba scaled(Rgba c, float k) {
    if (k >= 1.0f) return c;
    // Adding 0.5 before truncating rounds to nearest: 255 at k = 0.5 is 127.5, stored as 128.
    // Colour and alpha shrink together, and callers convert to straight alpha only afterwards.
    auto s = [k](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v * k + 0.5f, 0.0f, 255.0f)); };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// Emits the glyph quads of one laid-out text straight into a draw list, switching to the glyph
// atlas's page each glyph is on.
void emit_text(ImDrawList& list, Context& context, const TextShape& t, float opacity) {
    if (!t.galley) return;
    Fonts& fonts = context.fonts();
    const Galley& g = *t.galley;
    const auto& sections = g.job().sections;
    const ImVec2 clip_min = list.GetClipRectMin();
    const ImVec2 clip_max = list.GetClipRectMax();
    const float unit = 1.0f / fonts.pixels_per_point();
    // Rounds a position to the device pixel grid and returns it in layout units: at 2 pixels per
    // point, 10.3 becomes 20.6, then 21, then 10.5.
    const auto on_pixel = [&](float v) { return std::round(v * fonts.pixels_per_point()) * unit; };
    // Asked once per run of a section and font, not for every glyph.
    std::size_t section_at = sections.size();
    // Both trackers start at values no drawn glyph has, an index past the last section and the
    // missing font, so the first glyph loads its section and face.
    std::uint16_t font_at = Fonts::missing;
    const ShapingFont* face = nullptr;
    std::uint32_t face_key = 0;
    float baseline = 0;
    ImU32 col = 0;
    ImU32 white = 0;
    const ImTextureID outer = list._CmdHeader.TextureId;
    ImTextureID current = outer;
    for (const Row& row : g.rows()) {
        if (row.glyphs.empty()) continue;
        // Rows outside the clip draw nothing; a long text pays only for what shows.
        if (t.pos.y + row.rect.max.y < clip_min.y || t.pos.y + row.rect.min.y > clip_max.y) continue;
        for (const PlacedGlyph& pg : row.glyphs) {
            if (pg.font == Fonts::missing) continue;
            if (pg.section != section_at) {
                section_at = pg.section;
                // The same font number may come at another size in the new section, so the face
                // must be looked up again.
                font_at = Fonts::missing;
                const TextSection& section = sections[pg.section];
                const std::uint16_t primary = fonts.primary_font(section.font.family);
                const ShapingFont* first = primary == Fonts::missing ? nullptr : fonts.face(primary, section.font.size);
                // The baseline comes from the section's primary font even for glyphs taken from
                // another font, so that mixed fonts in a section stand on one line. Without a
                // primary face the font size stands in for the ascent.
                baseline = first ? first->ascent() * unit : section.font.size;
                const Rgba colour = t.override_colour ? *t.override_colour
                                                      : (section.colour == placeholder_colour ? t.fallback_colour : section.colour);
                // Opacity is worked in here, which is why Painter::add does not fade text again.
                col = scaled(colour, opacity).straight_abgr();
                white = scaled(Rgba{255, 255, 255, colour.a}, opacity).straight_abgr();
            }
            if (pg.font != font_at) {
                font_at = pg.font;
                const float size = sections[pg.section].font.size;
                face = fonts.face(pg.font, size);
                face_key = fonts.face_key(pg.font, size);
            }
            if (!face) continue;
            const AtlasGlyph& glyph = fonts.glyphs().find(face_key, pg.glyph, *face, context.texture_store());
            // Glyph positions come from the layout, so skipping one that has no picture shifts
            // nothing after it.
            if (!glyph.texture) continue;
            if (glyph.texture != current) {
                // The previous page is popped before the next is pushed, so at most one texture of
                // ours is on the stack and the single pop at the end restores the outer one.
                if (current != outer) list.PopTextureID();
                list.PushTextureID(glyph.texture);
                current = glyph.texture;
            }
            // A picture is FreeType's bitmap in whole device pixels: drawn from a pen between
            // pixels, linear sampling would smear each of its rows and columns over two.
            const float x = on_pixel(t.pos.x + pg.x + pg.x_offset) + glyph.offset.x * unit;
            // y_offset counts upwards and the screen's y downwards, hence the subtraction. The
            // atlas offset is already in whole device pixels and is added after rounding, so the
            // picture stays on the grid.
            const float y = on_pixel(t.pos.y + row.rect.min.y + baseline - pg.y_offset) + glyph.offset.y * unit;
            list.PrimReserve(6, 4);
            list.PrimRectUV({x, y}, {x + glyph.size.x * unit, y + glyph.size.y * unit}, {glyph.uv_min.x, glyph.uv_min.y},
                            {glyph.uv_max.x, glyph.uv_max.y}, glyph.colour ? white : col);
        }
    }
    if (current != outer) list.PopTextureID();
}

}  // namespace

Mesh tessellate(Context& context, const Shape& shape) {
    if (const auto* m = std::get_if<Mesh>(&shape)) return *m;
    ImDrawList& list = *context.scratch_list();
    if (const auto* t = std::get_if<TextShape>(&shape)) {
        emit_text(list, context, *t, 1.0f);
        // A text's mesh draws from one texture: the page of its last glyphs.
        TextureHandle page = nullptr;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // Commands without indices and those on the font atlas are passed over; if no glyph
            // was drawn the page stays null.
            if (cmd.ElemCount > 0 && cmd.TextureId != context.fonts().atlas().TexID) page = cmd.TextureId;
        }
        return mesh_from(list, page);
    }
    draw_simple(list, shape);
    const auto* image = std::get_if<ImageShape>(&shape);
    // Null stands for the font atlas, whose white pixel the plain shapes use.
    return mesh_from(list, image ? image->texture : nullptr);
}

void Painter::fade_from(int first_vertex) {
    // Works on the finished vertices, so it suits whatever simple shape was drawn; fringe vertices
    // with alpha 0 stay clear.
    for (int i = first_vertex; i < list_->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list_->VtxBuffer[i];
        v.col = scaled(Rgba::from_straight_abgr(v.col), opacity_).straight_abgr();
    }
}

void Painter::append(const Mesh& mesh) {
    if (mesh.indices.empty()) return;
    ImTextureID texture = mesh.texture ? mesh.texture : context_->fonts().atlas().TexID;
    list_->PushTextureID(texture);
    list_->PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.vertices.size()));
    // Mesh indices count from 0, so each is shifted by where its vertices land in the list: with
    // base 100, index 3 becomes 103. As in fill_feathered, the base must be read after reserving.
    const auto base = static_cast<unsigned int>(list_->_VtxCurrentIdx);
    for (const Vertex& v : mesh.vertices) list_->PrimWriteVtx(iv(v.pos), iv(v.uv), scaled(v.colour, opacity_).straight_abgr());
    for (std::uint32_t i : mesh.indices) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    list_->PopTextureID();
}

template <class Draw>
void Painter::draw_faded(Draw&& draw) {
    const int first = list_->VtxBuffer.Size;
    std::forward<Draw>(draw)();
    if (opacity_ < 1.0f) fade_from(first);
}

ShapeIdx Painter::add(const Shape& shape) {
    // Counted even without a draw list, so a painter that draws nothing hands out the same indices
    // as one that does.
    ShapeIdx idx{added_++};
    if (!list_) return idx;
    // The painter's clip is intersected with the list's current one. It must be pushed before
    // emit_text, which reads it back to skip hidden rows.
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), true);
    if (const auto* t = std::get_if<TextShape>(&shape)) {
        emit_text(*list_, *context_, *t, opacity_);
    } else if (const auto* m = std::get_if<Mesh>(&shape)) {
        append(*m);
    } else {
        draw_faded([&] { draw_simple(*list_, shape); });
    }
    list_->PopClipRect();
    return idx;
}

ShapeIdx Painter::add(const PathView& path) {
    ShapeIdx idx{added_++};
    if (!list_) return idx;
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), true);
    draw_faded([&] { draw_path(*list_, path); });
    list_->PopClipRect();
    return idx;
}

void Painter::extend(const std::vector<Shape>& shapes) {
    for (const auto& s : shapes) add(s);
}

// The draw list's commands split in two: what is added now goes to the second part, the slot's
// shapes to the first; merging puts the first before the second. Splitters stack, so slots nest.
BackgroundSlot::BackgroundSlot(Context* context, ImDrawList* list) : context_(context), list_(list) {
    // Without a list no splitter is taken, and close() uses that as its sign to do nothing.
    if (list_ == nullptr) return;
    splitter_ = context_->take_splitter();
    splitter_->Split(list_, 2);
    // The second channel becomes current at once, so everything added from now on lands above the
    // slot.
    splitter_->SetCurrentChannel(list_, 1);
}

BackgroundSlot::BackgroundSlot(BackgroundSlot&& other) noexcept
    : context_(other.context_), list_(std::exchange(other.list_, nullptr)), splitter_(std::move(other.splitter_)) {}

BackgroundSlot::~BackgroundSlot() { close(); }

void BackgroundSlot::close() {
    if (!splitter_) return;
    // Merging puts the commands back into one list, so it must come before the splitter is given
    // back for reuse. Nested slots must close innermost first, because each split swaps the list's
    // working buffers.
    splitter_->Merge(list_);
    context_->give_back_splitter(std::move(splitter_));
}

void BackgroundSlot::fill(Painter& painter, std::span<const Shape> shapes) {
    // Only commands and indices are kept per channel; vertices share one buffer, so the painter's
    // fading by vertex range works here too.
    if (splitter_) splitter_->SetCurrentChannel(list_, 0);
    for (const Shape& shape : shapes) painter.add(shape);
    close();
}

void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> galley, Rgba colour) {
    // The colour is passed as the fallback, so it reaches only sections with the placeholder
    // colour; the others keep their own.
    add(TextShape{pos, std::move(galley), colour, std::nullopt});
}

}  // namespace vellumary::toolkit
