// Shapes, coloured-vertex meshes, the tessellator that turns one into the other, and the painter
// that adds shapes to the frame in order (later over earlier).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/text.h"

struct ImDrawList;
struct ImDrawListSplitter;

namespace vellumary::toolkit {

class Context;

enum class StrokeKind : std::uint8_t { Middle, Inside, Outside };

struct Stroke {
    float width = 0;
    Rgba colour;
    [[nodiscard]] bool visible() const { return width > 0 && colour.a != 0; }
};

struct RectShape {
    Rect rect;
    Rounding rounding;
    Rgba fill;
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Middle;
    float blur_width = 0;  // px over which the fill's edge fades out
};
struct PathShape {
    std::vector<Vec2> points;
    bool closed = false;
    Rgba fill;  // only for closed convex paths
    Stroke stroke;
};
// A path over points the caller holds, drawn at once: an icon drawn every frame builds nothing.
struct PathView {
    std::span<const Vec2> points;
    bool closed = false;
    Rgba fill;  // only for closed convex paths
    Stroke stroke;
};
struct CircleShape {
    Vec2 centre;
    float radius = 0;
    Rgba fill;
    Stroke stroke;
};
struct LineShape {
    Vec2 from;
    Vec2 to;
    Stroke stroke;
};

using TextureHandle = void*;  // null: the font atlas

struct Vertex {
    Vec2 pos;
    Vec2 uv;
    Rgba colour;
};
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    TextureHandle texture = nullptr;
};
struct TextShape {
    Vec2 pos;
    std::shared_ptr<const Galley> galley;
    Rgba fallback_colour = Rgba::black();  // replaces the placeholder colour
    std::optional<Rgba> override_colour;   // replaces every glyph's colour
};
struct ImageShape {
    Rect rect;
    TextureHandle texture = nullptr;
    Rect uv{{0, 0}, {1, 1}};
    Rgba tint = Rgba::white();
};

// What colours a shaded rectangle: a place and two colours with four figures, read by its
// colouring function as it likes.
struct Shading {
    Rect rect;
    Rgba first;
    Rgba second;
    std::array<float, 4> figures{};
};
// A rectangle drawn in white whose vertices are then given the colour of where they lie
// (gradients, highlights, inner shading), its fringe keeping the coverage it was drawn with.
// Being plain values, such shapes are drawn with no allocation.
struct ShadedRectShape {
    RectShape shape;  // white: its fill or stroke gives the coverage
    Rgba (*colour_at)(const Shading& shading, Vec2 pos, std::uint8_t coverage) = nullptr;
    Shading shading;
};

using Shape = std::variant<RectShape, PathShape, CircleShape, LineShape, Mesh, TextShape, ImageShape, ShadedRectShape>;

// Turns one shape into a mesh with the library's anti-aliasing fringe and an unbounded clip.
[[nodiscard]] Mesh tessellate(Context& context, const Shape& shape);

struct ShapeIdx {
    std::size_t value = 0;
};

class Painter;

// A place in the painter's order, kept for shapes that are known only later (a card's background,
// sized by its content) but must lie behind everything added after the reservation.
class BackgroundSlot {
public:
    BackgroundSlot(BackgroundSlot&& other) noexcept;
    BackgroundSlot& operator=(BackgroundSlot&&) = delete;
    BackgroundSlot(const BackgroundSlot&) = delete;
    BackgroundSlot& operator=(const BackgroundSlot&) = delete;
    // A slot never filled closes empty.
    ~BackgroundSlot();

    // Adds the shapes through `painter` (with its own clip and opacity, over the same draw list)
    // into the slot, and closes it; later calls add nothing.
    void fill(Painter& painter, std::span<const Shape> shapes);

private:
    friend class Painter;
    BackgroundSlot(Context* context, ImDrawList* list);
    void close();

    Context* context_;
    ImDrawList* list_;
    std::unique_ptr<ImDrawListSplitter> splitter_;
};

class Painter {
public:
    Painter(Context& context, ImDrawList* list, Rect clip, float opacity = 1.0f)
        : context_(&context), list_(list), clip_(clip), opacity_(opacity) {}
    [[nodiscard]] Painter with_clip_rect(Rect clip) const { return {*context_, list_, clip_.intersect(clip), opacity_}; }
    [[nodiscard]] Painter multiplied_opacity(float k) const { return {*context_, list_, clip_, opacity_ * k}; }
    [[nodiscard]] Rect clip_rect() const { return clip_; }
    [[nodiscard]] float opacity() const { return opacity_; }
    [[nodiscard]] Context& context() const { return *context_; }

    ShapeIdx add(const Shape& shape);
    ShapeIdx add(const PathView& path);
    void extend(const std::vector<Shape>& shapes);
    void galley(Vec2 pos, std::shared_ptr<const Galley> galley, Rgba colour);
    // Keeps the current place for shapes filled in later, behind what is added meanwhile.
    [[nodiscard]] BackgroundSlot reserve_background() const { return BackgroundSlot(context_, list_); }
    [[nodiscard]] std::size_t shapes_added() const { return added_; }

private:
    void append(const Mesh& mesh);
    // Scales the colours of the vertices added since `first_vertex` by the painter's opacity.
    void fade_from(int first_vertex);
    // Runs `draw`, then fades what it added to the list.
    template <class Draw>
    void draw_faded(Draw&& draw);
    void text(const TextShape& shape);

    Context* context_;
    ImDrawList* list_;
    Rect clip_;
    float opacity_;
    std::size_t added_ = 0;
};

}  // namespace vellumary::toolkit
