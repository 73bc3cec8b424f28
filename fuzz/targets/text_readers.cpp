// Readers of files in the data folder and of small texts: JSON, settings, keys, chords, usage,
// cache entries.
#include <string>

#include "core/base/base64.h"
#include "core/cache/cached_translation.h"
#include "core/hotkeys/hotkeys.h"
#include "core/json/json.h"
#include "core/secrets/secrets.h"
#include "core/settings/settings.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

// Writes a parsed value back by recursion, as deep as the value is nested. Each accessor gives
// null for a value of another kind, so the chain finds the kind by trying them in turn. Members
// are written in their parsed order.
void write_value(json::Writer& writer, const json::Value& value) {
    if (const auto* object = value.object()) {
        writer.begin_object();
        for (const json::Member& member : *object) {
            writer.key(member.name);
            write_value(writer, member.value);
        }
        writer.end_object();
    } else if (const auto* array = value.array()) {
        writer.begin_array();
        for (const json::Value& element : *array) write_value(writer, element);
        writer.end_array();
    } else if (const auto* text = value.string()) {
        writer.string(*text);
    } else if (const auto* flag = value.boolean()) {
        writer.boolean(*flag);
    } else if (const auto* whole = value.unsigned_integer()) {
        // Whole numbers have their own calls because a double cannot hold each 64-bit integer:
        // 9007199254740993 would come back as 9007199254740992.
        writer.unsigned_integer(*whole);
    } else if (const auto* negative = value.integer()) {
        writer.integer(*negative);
    } else if (const auto* floating = value.floating()) {
        writer.number(*floating);
    } else {
        writer.null();
    }
}

// Equal content, positions aside.
bool same_value(const json::Value& a, const json::Value& b) {
    // "-0" reads as a negative-kind zero and is written as "0", which reads back unsigned.
    const auto whole_zero = [](const json::Value& v) {
        // Zero of either whole kind counts; a floating zero does not.
        return (v.integer() && *v.integer() == 0) || (v.unsigned_integer() && *v.unsigned_integer() == 0);
    };
    // This has to come before the comparison of kinds, which would refuse the two zeros.
    if (whole_zero(a) && whole_zero(b)) return true;
    // From here both values have the same kind, so the accessors of b used below do not give null
    // when those of a do not.
    if (a.kind() != b.kind()) return false;
    if (const auto* object = a.object()) {
        const auto& other = *b.object();
        if (object->size() != other.size()) return false;
        for (std::size_t i = 0; i < object->size(); ++i) {
            // Members are compared by position, so a change in their order counts as a difference
            // even if the names and values are the same.
            if ((*object)[i].name != other[i].name || !same_value((*object)[i].value, other[i].value)) return false;
        }
        return true;
    }
    if (const auto* array = a.array()) {
        const auto& other = *b.array();
        if (array->size() != other.size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (!same_value((*array)[i], other[i])) return false;
        }
        return true;
    }
    if (const auto* text = a.string()) return *text == *b.string();
    if (const auto* flag = a.boolean()) return *flag == *b.boolean();
    if (const auto* whole = a.unsigned_integer()) return *whole == *b.unsigned_integer();
    if (const auto* negative = a.integer()) return *negative == *b.integer();
    // An exact comparison without tolerance: the written digits must give back the same double.
    // The sign of a floating zero is not seen, as 0.0 equals -0.0.
    if (const auto* floating = a.floating()) return *floating == *b.floating();
    // Two nulls are left, and they are equal.
    return true;
}

}  // namespace

// Holds the two parsers to one verdict and one error, then sends an accepted value through the
// writer and the parser again.
void json_strict(Bytes bytes) {
    const std::string_view text = text_of(bytes);
    const auto partial = json::parse_partial(text);
    const auto parsed = json::parse(text);
    // parse() must succeed exactly when parse_partial() reports no error. This also makes it
    // certain that partial.error holds a value in the branch below.
    require(parsed.has_value() == !partial.error.has_value(), "parse and parse_partial disagree");
    if (!parsed) {
        require(*partial.error == parsed.error(), "parse and parse_partial report different errors");
        return;
    }
    json::Writer writer(json::Layout::Compact);
    write_value(writer, *parsed);
    const auto again = json::parse(writer.text());
    require(again.has_value(), "written JSON does not read back");
    require(same_value(*parsed, *again), "written JSON reads back different");
}

void settings(Bytes bytes) {
    const auto read = Settings::deserialize(text_of(bytes));
    if (!read) return;
    // The first writing is the reference, not the input, which may be laid out differently.
    // Reading it and writing it again must give the same text.
    const std::string written = Settings::serialize(*read);
    const auto again = Settings::deserialize(written);
    require(again.has_value(), "written settings do not read back");
    require(Settings::serialize(*again) == written, "written settings read back different");
}

void key_map(Bytes bytes) {
    const auto keys = secrets::parse_key_map(text_of(bytes));
    // Only a refusal is followed further, to build its message; accepted keys are dropped.
    if (!keys) static_cast<void>(keys.error().text());
}

void hotkey(Bytes bytes) {
    const auto chord = hotkeys::parse(text_of(bytes));
    if (!chord) return;
    const std::string text = chord->to_text();
    static_cast<void>(chord->display_text());
    // The chord is compared and not the text, since the input may spell the same chord in another
    // way.
    const auto again = hotkeys::parse(text);
    require(again.has_value() && *again == *chord, "a chord's text does not read back as the chord");
}

void base64(Bytes bytes) {
    const std::string encoded = vellumary::base64::encode(bytes);
    // Each started group of three bytes gives four characters, with the division rounding down: 1
    // byte gives 3 / 3 * 4 = 4, 4 bytes give 6 / 3 * 4 = 8, and empty input gives 0.
    require(encoded.size() == (bytes.size() + 2) / 3 * 4, "encoded length");
    for (const char c : encoded) {
        const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '+' || c == '/' || c == '=';
        require(in_alphabet, "character outside the alphabet");
    }
}

void usage_ledger(Bytes bytes) {
    const auto file = ledger::parse(text_of(bytes));
    // Compared before the return below, so that the two readings must also agree on files they
    // refuse.
    require(file == ledger::parse_strictly(text_of(bytes)), "the quick and strict readings of a usage file differ");
    if (!file) return;
    const std::string written = ledger::write(file->buckets, file->reset_on_utc);
    const auto again = ledger::parse(written);
    require(again.has_value(), "written usage file does not read back");
    // Here the parsed values are compared, while settings and listed prices are compared by their
    // written text.
    require(*again == *file, "written usage file reads back different");
}

void cache_entry(Bytes bytes) {
    const auto entry = cached_translation::parse(text_of(bytes));
    // An entry is not written back; agreement of the two readings, refusals included, is the whole
    // check.
    require(entry == cached_translation::parse_strictly(text_of(bytes)),
            "the quick and strict readings of a cache entry differ");
}

void listed_prices(Bytes bytes) {
    const auto prices = listed::parse(text_of(bytes));
    if (!prices) return;
    // As with the settings, the written form must stay the same after one more reading and
    // writing.
    const std::string written = listed::write(*prices);
    const auto again = listed::parse(written);
    require(again.has_value(), "written price list does not read back");
    require(listed::write(*again) == written, "written price list reads back different");
}

}  // namespace vellumary::fuzz
