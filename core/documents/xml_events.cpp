#include "core/documents/xml_events.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "core/base/shared_library.h"

namespace vellumary::xml_events {

namespace {

// libxml2's functions, opened with the first part read: no start reads one.
struct Xml {
    decltype(&xmlInitParser) init_parser = nullptr;
    decltype(&xmlCreatePushParserCtxt) create_push_parser = nullptr;
    decltype(&xmlCtxtUseOptions) use_options = nullptr;
    decltype(&xmlDictSetLimit) dict_set_limit = nullptr;
    decltype(&xmlParseChunk) parse_chunk = nullptr;
    decltype(&xmlStopParser) stop_parser = nullptr;
    decltype(&xmlFreeDoc) free_doc = nullptr;
    decltype(&xmlFreeParserCtxt) free_parser = nullptr;
};

[[nodiscard]] bool resolve_all(const shared_library::Lookup& resolve, Xml& xml) {
    return resolve("xmlInitParser", xml.init_parser) && resolve("xmlCreatePushParserCtxt", xml.create_push_parser) &&
           resolve("xmlCtxtUseOptions", xml.use_options) && resolve("xmlDictSetLimit", xml.dict_set_limit) &&
           resolve("xmlParseChunk", xml.parse_chunk) && resolve("xmlStopParser", xml.stop_parser) &&
           resolve("xmlFreeDoc", xml.free_doc) && resolve("xmlFreeParserCtxt", xml.free_parser);
}

// The library once opened and set up; none when it could not be opened, which is logged once.
[[nodiscard]] const Xml* xml_library() {
    static const auto library = [] {
        // The name libxml2's ABI has had since version 2.0.
        auto opened = shared_library::open<Xml>("libxml2.so.2", resolve_all);
        if (opened) {
            opened->init_parser();
        } else {
            log::warn("vellumary_core::documents", "[Documents] {} — XML parts cannot be read.", opened.error());
        }
        return opened;
    }();
    return library ? &*library : nullptr;
}

// No network, no entity substitution (a declared entity is refused, never expanded), and no
// limit of the library's own on the length of a text or on nesting: the walk's own bounds
// take their place.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_HUGE;
// Large enough that the library's work per chunk is small beside the parse itself.
constexpr std::size_t chunk_bytes = 65536;

[[nodiscard]] std::string_view view(const xmlChar* text) {
    if (text == nullptr) return {};
    const auto* chars = reinterpret_cast<const char*>(text);
    return {chars, std::strlen(chars)};
}

[[nodiscard]] bool xml_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[nodiscard]] bool only_white(std::string_view text) { return std::all_of(text.begin(), text.end(), xml_white); }

[[nodiscard]] bool reference_name_char(xmlChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// The library hands a resolved reference (predefined or numeric) to the same callback as
// character data. Character data is passed from the input buffer itself, or, where the library
// rewrote it (line ends, characters above ASCII), from a copy while the input stands right after
// it; a reference comes from a buffer of its own while the input stands right after its ';'.
// Character data never holds '&', so only a reference ends just before the input in "&name;".
[[nodiscard]] bool is_reference(const xmlParserCtxt& parser, const xmlChar* chars) {
    const xmlParserInput* input = parser.input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr) return false;
    if (chars >= input->base && chars < input->end) return false;
    const xmlChar* at = input->cur;
    if (at - input->base < 3 || at[-1] != ';') return false;
    at -= 2;
    while (at > input->base && reference_name_char(*at)) --at;
    return *at == '&' && at + 1 < input->cur - 1;
}

class Walker {
public:
    Walker(const Xml& xml, Sink& sink, uint64_t text_units)
        : xml_(&xml),
          sink_(sink),
          white_kept_(text_units < std::numeric_limits<std::size_t>::max() ? static_cast<std::size_t>(text_units) + 1
                                                                           : std::numeric_limits<std::size_t>::max()) {}

    void attach(xmlParserCtxt* parser) { parser_ = parser; }

    // Namespace names live in the parser's dictionary, one address each for the whole part, and
    // nearly every tag repeats the one before, so their lengths are not measured again.
    [[nodiscard]] std::string_view space(const xmlChar* name) {
        if (name != last_space_name_) {
            last_space_name_ = name;
            last_space_ = view(name);
        }
        return last_space_;
    }

    void start(const Element& element, const Attributes& attributes) {
        if (!flush_run()) return;
        seen_element_ = true;
        ++depth_;
        // The library keeps a record of every open element and every namespace in scope.
        if (depth_ > max_depth || parser_->nsNr / 2 > max_namespaces_in_scope) return refuse();
        if (skipping()) return;
        const Reply reply = sink_.start(element, attributes);
        if (reply == Reply::Skip) skip_depth_ = depth_;
        if (reply == Reply::Stop) stop();
    }

    void end(const Element& element) {
        if (!flush_run()) return;
        const uint64_t closing = depth_;
        if (depth_ > 0) --depth_;
        if (skipping()) {
            if (closing == skip_depth_) skip_depth_ = 0;
            return;
        }
        if (sink_.end(element) == Reply::Stop) stop();
    }

    void characters(const xmlChar* chars, int length) {
        if (stopped_ || skipping()) return;
        const std::string_view piece(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
        if (is_reference(*parser_, chars)) {
            if (flush_run()) deliver(piece, TextKind::Plain);
        } else {
            add_to_run(piece);
        }
    }

    void cdata(const xmlChar* chars, int length) {
        if (!flush_run() || skipping()) return;
        deliver({reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length)}, TextKind::Cdata);
    }

    // Comments and processing instructions are ignored, but they end a run of character data.
    void boundary() { (void)flush_run(); }

    void refuse() {
        refused_ = true;
        stop();
    }

    [[nodiscard]] End finish() {
        if (!flush_run() || stopped_) return refused_ ? End::Unreadable : End::Stopped;
        return depth_ == 0 && seen_element_ ? End::Done : End::Unreadable;
    }

    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    [[nodiscard]] bool skipping() const { return skip_depth_ != 0; }

    void stop() {
        stopped_ = true;
        xml_->stop_parser(parser_);
    }

    void deliver(std::string_view value, TextKind kind) {
        if (sink_.text(value, kind) == Reply::Stop) stop();
    }

    // White space is held back until the run shows whether it holds anything else.
    void add_to_run(std::string_view piece) {
        if (run_has_text_) return deliver(piece, TextKind::Plain);
        if (only_white(piece)) {
            // Beyond the text limit the rest of the run changes no outcome.
            white_run_.append(piece.substr(0, white_kept_ - std::min(white_kept_, white_run_.size())));
            return;
        }
        run_has_text_ = true;
        if (!white_run_.empty()) deliver(white_run_, TextKind::Plain);
        white_run_.clear();
        if (!stopped_) deliver(piece, TextKind::Plain);
    }

    // False once the stream has stopped.
    [[nodiscard]] bool flush_run() {
        if (!white_run_.empty() && !stopped_ && !skipping()) deliver(white_run_, TextKind::WhiteOnly);
        white_run_.clear();
        run_has_text_ = false;
        return !stopped_;
    }

    const Xml* xml_;
    Sink& sink_;
    xmlParserCtxt* parser_ = nullptr;
    const xmlChar* last_space_name_ = nullptr;
    std::string_view last_space_;
    std::size_t white_kept_;
    std::string white_run_;
    bool run_has_text_ = false;
    uint64_t depth_ = 0;
    uint64_t skip_depth_ = 0;  // the depth of the element being skipped; 0 when none
    bool seen_element_ = false;
    bool stopped_ = false;
    bool refused_ = false;
};

Walker& walker_of(void* context) { return *static_cast<Walker*>(context); }

void on_start(void* context, const xmlChar* local, const xmlChar*, const xmlChar* space, int, const xmlChar**,
              int attribute_count, int, const xmlChar** attributes) {
    Walker& walker = walker_of(context);
    walker.start({walker.space(space), view(local)}, Attributes(attributes, attribute_count));
}

void on_end(void* context, const xmlChar* local, const xmlChar*, const xmlChar* space) {
    Walker& walker = walker_of(context);
    walker.end({walker.space(space), view(local)});
}

void on_characters(void* context, const xmlChar* chars, int length) { walker_of(context).characters(chars, length); }

void on_cdata(void* context, const xmlChar* chars, int length) { walker_of(context).cdata(chars, length); }

void on_comment(void* context, const xmlChar*) { walker_of(context).boundary(); }

void on_instruction(void* context, const xmlChar*, const xmlChar*) { walker_of(context).boundary(); }

// Reached only for an entity the library could not find, which is never expanded.
void on_reference(void* context, const xmlChar*) { walker_of(context).refuse(); }

// Parse errors are the walk's outcome, not lines on standard error.
void quiet(void*, xmlErrorPtr) {}

[[nodiscard]] xmlSAXHandler handler() {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_characters;
    // The same callback, so that the library never guesses which white space is ignorable.
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = on_cdata;
    sax.comment = on_comment;
    sax.processingInstruction = on_instruction;
    sax.reference = on_reference;
    sax.serror = quiet;
    return sax;
}

struct FreeParser {
    const Xml* xml;
    void operator()(xmlParserCtxt* parser) const {
        // Entity declarations may leave a document of the library's own behind.
        if (parser->myDoc != nullptr) xml->free_doc(parser->myDoc);
        xml->free_parser(parser);
    }
};

[[nodiscard]] std::size_t unparsed_bytes(const xmlParserCtxt& parser) {
    const xmlParserInput* input = parser.input;
    if (input == nullptr || input->cur == nullptr || input->end == nullptr) return 0;
    return static_cast<std::size_t>(input->end - input->cur);
}

}  // namespace

std::optional<std::string_view> Attributes::find(std::string_view space, std::string_view local) const {
    // Five fields per attribute: local name, prefix, namespace, value start, value end.
    for (int index = 0; index < count_; ++index) {
        const unsigned char* const* field = fields_ + static_cast<std::ptrdiff_t>(index) * 5;
        if (view(field[0]) != local || view(field[2]) != space) continue;
        return std::string_view(reinterpret_cast<const char*>(field[3]), static_cast<std::size_t>(field[4] - field[3]));
    }
    return std::nullopt;
}

End stream(CappedReader& reader, Sink& sink, uint64_t text_units) {
    const Xml* xml = xml_library();
    if (xml == nullptr) return End::Unreadable;
    Walker walker(*xml, sink, text_units);
    xmlSAXHandler sax = handler();
    std::unique_ptr<xmlParserCtxt, FreeParser> parser(xml->create_push_parser(&sax, &walker, nullptr, 0, nullptr),
                                                      FreeParser{xml});
    if (!parser) return End::Unreadable;
    xml->use_options(parser.get(), parse_options);
    // After the options, which lift the library's own limit on its dictionary of names.
    if (parser->dict != nullptr) xml->dict_set_limit(parser->dict, max_names_bytes);
    walker.attach(parser.get());
    std::array<char, chunk_bytes> buffer{};
    while (!walker.stopped()) {
        const auto count = reader.read(buffer);
        if (!count) return End::Unreadable;
        const bool last = *count == 0;
        const int failed = xml->parse_chunk(parser.get(), buffer.data(), static_cast<int>(*count), last ? 1 : 0);
        if (walker.stopped()) break;
        if (failed != 0 || parser->wellFormed == 0) return End::Unreadable;
        if (last) break;
        // Text is handed over as it comes, so input piles up only while one piece of markup
        // waits for its end.
        if (unparsed_bytes(*parser) > max_markup_bytes) return End::Unreadable;
    }
    return walker.finish();
}

}  // namespace vellumary::xml_events
