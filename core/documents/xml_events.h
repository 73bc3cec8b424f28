// The events of one XML part as the office reader walks them: namespaced start and end tags and
// character data, with every reference an event of its own, streamed without building a tree.
#pragma once

#include "core/documents/office.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumary::xml_events {

// `local` is valid only during its event; `space` stays in place and unchanged for the whole walk,
// so a sink may remember what it found for a namespace by its address.
struct Element {
    std::string_view space;  // the resolved namespace, empty when there is none
    std::string_view local;
};

// The attributes of one start tag, valid only during its event.
class Attributes {
public:
    Attributes(const unsigned char* const* fields, int count) : fields_(fields), count_(count) {}
    [[nodiscard]] std::optional<std::string_view> find(std::string_view space, std::string_view local) const;

private:
    const unsigned char* const* fields_;
    int count_;
};

enum class TextKind : uint8_t {
    Plain,      // character data that holds more than white space, or a resolved reference
    WhiteOnly,  // a whole run of character data made only of XML white space
    Cdata,
};

enum class Reply : uint8_t { Go, Skip, Stop };

// Skip on a start tag passes over everything inside the element; Stop ends the stream at once.
// An empty-element tag arrives as a start followed by its end.
class Sink {
public:
    virtual ~Sink() = default;
    [[nodiscard]] virtual Reply start(const Element& element, const Attributes& attributes) = 0;
    [[nodiscard]] virtual Reply end(const Element& element) = 0;
    [[nodiscard]] virtual Reply text(std::string_view value, TextKind kind) = 0;
};

enum class End : uint8_t { Done, Stopped, Unreadable };

// What one walk may hold at once, each far above honest documents, so that its memory stays at
// a few megabytes whatever the part holds. A part that needs more is Unreadable.
inline constexpr uint64_t max_depth = 10'000;                     // open elements
inline constexpr std::size_t max_markup_bytes = std::size_t{1} << 20;  // one tag, comment or declaration
inline constexpr std::size_t max_names_bytes = std::size_t{1} << 20;   // the part's distinct names
inline constexpr int max_namespaces_in_scope = 10'000;

// Done only for a well-formed part with at least one element, read whole without an I/O error.
// No DTD, external entity or network is ever loaded, and a reference to a declared entity is
// Unreadable; the library's own limits on text and nesting give way to the bounds above, so the
// byte budget of the reader, those bounds and the sink's Stop end a long part. Text reaches the
// sink in pieces, except that white space is held back until its run shows whether it holds
// anything else; a run of white space longer than `text_units` bytes arrives cut to its first
// `text_units` + 1 bytes, which passes a text limit of `text_units` all the same.
[[nodiscard]] End stream(CappedReader& reader, Sink& sink, uint64_t text_units);

}  // namespace vellumary::xml_events
