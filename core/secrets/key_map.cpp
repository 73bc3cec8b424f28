// A reader for exactly one JSON object of string members, written here rather than through a
// general JSON library so that every decoded value goes straight into a wiping string.
#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/secrets/secrets.h"

namespace vellumary::secrets {

namespace {

// A single-use cursor over the text: at_ is the next unread byte, and a failing step leaves it
// where the error should point. The reader only views the bytes, so they must outlive it.
class KeyMapReader {
public:
    explicit KeyMapReader(std::string_view bytes) : bytes_(bytes) {}

    // Each pass of the loop reads one member and goes on only after a comma. "{}" is accepted by
    // the check before the loop, while "{"a":"b",}" fails with "expected a member name", because a
    // comma must be followed by another string.
    std::expected<std::map<std::string, SecretString>, KeyMapError> read() {
        std::map<std::string, SecretString> members;
        skip_white_space();
        if (!take('{')) return fail("expected an object");
        skip_white_space();
        if (!take('}')) {
            do {
                skip_white_space();
                SecretString name;
                // The failing step has already recorded its own message and position, so failure()
                // passes that on; fail() here would overwrite it.
                if (!read_string(name, "expected a member name")) return failure();
                skip_white_space();
                if (!take(':')) return fail("expected ':'");
                skip_white_space();
                SecretString value;
                if (!read_string(value, "expected a string value")) return failure();
                members.insert_or_assign(std::string(name.view()), std::move(value));
                skip_white_space();
            } while (take(','));
            if (!take('}')) return fail("expected ',' or '}'");
        }
        skip_white_space();
        if (at_ < bytes_.size()) return fail("trailing characters");
        return members;
    }

private:
    std::unexpected<KeyMapError> failure() const { return std::unexpected(error_); }

    std::unexpected<KeyMapError> fail(std::string_view what) {
        set_error(what);
        return failure();
    }

    bool set_error(std::string_view what) {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at_ && i < bytes_.size(); ++i) {
            if (bytes_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ = {std::string(what), line, column};
        return false;
    }

    void skip_white_space() {
        while (at_ < bytes_.size() && (bytes_[at_] == ' ' || bytes_[at_] == '\t' || bytes_[at_] == '\n' ||
                                       bytes_[at_] == '\r')) {
            ++at_;
        }
    }

    bool take(char c) {
        if (at_ < bytes_.size() && bytes_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // at_ never passes the end, so the subtraction cannot wrap. It advances only after all four
    // digits are good, which leaves a bad escape reported at its first digit. "00e9" gives 14 * 16
    // + 9 = 233.
    std::optional<uint32_t> hex4() {
        if (bytes_.size() - at_ < 4) return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = bytes_[at_ + static_cast<std::size_t>(i)];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        at_ += 4;
        return value;
    }

    static void append_code_point(SecretString& out, uint32_t c) {
        char buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
        (void)error;  // a code point below U+110000 always fits
        out.append({buffer, static_cast<std::size_t>(length)});
        // The buffer held a piece of a secret, so it is cleared before the stack space is reused.
        wipe_bytes(buffer, sizeof buffer);
    }

    // After "\u": one code point, a surrogate pair joined.
    bool read_unicode_escape(SecretString& out) {
        const auto first = hex4();
        if (!first) return set_error("invalid \\u escape");
        // A low surrogate may only come second, so one standing first has no partner.
        if (*first >= 0xDC00 && *first <= 0xDFFF) return set_error("unpaired surrogate");
        if (*first < 0xD800 || *first > 0xDBFF) {
            append_code_point(out, *first);
            return true;
        }
        if (!take('\\') || !take('u')) return set_error("unpaired surrogate");
        const auto second = hex4();
        if (!second || *second < 0xDC00 || *second > 0xDFFF) return set_error("unpaired surrogate");
        append_code_point(out, 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00));
        return true;
    }

    bool read_escape(SecretString& out) {
        if (at_ >= bytes_.size()) return set_error("unterminated string");
        const char c = bytes_[at_++];
        switch (c) {
            case '"': out.append("\""); return true;
            case '\\': out.append("\\"); return true;
            case '/': out.append("/"); return true;
            case 'b': out.append("\b"); return true;
            case 'f': out.append("\f"); return true;
            case 'n': out.append("\n"); return true;
            case 'r': out.append("\r"); return true;
            case 't': out.append("\t"); return true;
            case 'u': return read_unicode_escape(out);
            // Steps back so that the error points at the character after the backslash, not past
            // it.
            default: --at_; return set_error("invalid escape");
        }
    }

    // Appends the decoded text to out without clearing it, so callers pass a fresh string. On
    // failure out may hold the part read so far.
    bool read_string(SecretString& out, std::string_view expected) {
        if (!take('"')) return set_error(expected);
        const auto* bytes = reinterpret_cast<const uint8_t*>(bytes_.data());
        const auto length = static_cast<int32_t>(bytes_.size());
        while (at_ < bytes_.size()) {
            const char c = bytes_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                ++at_;
                if (!read_escape(out)) return false;
                continue;
            }
            // JSON requires these characters to be escaped. The cast matters where char is signed:
            // a UTF-8 lead byte such as 0xC3 would be negative there and be taken for a control
            // character.
            if (static_cast<unsigned char>(c) < 0x20) return set_error("control character in a string");
            auto next = static_cast<int32_t>(at_);
            UChar32 code_point = 0;
            // U8_NEXT moves next past one whole sequence and gives a negative value for an
            // ill-formed one. at_ still marks the start, so it serves both the error position and
            // the copy of the original bytes.
            U8_NEXT(bytes, next, length, code_point);
            if (code_point < 0) return set_error("invalid UTF-8");
            out.append(bytes_.substr(at_, static_cast<std::size_t>(next) - at_));
            at_ = static_cast<std::size_t>(next);
        }
        return set_error("unterminated string");
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    KeyMapError error_;
};

}  // namespace

std::string KeyMapError::text() const { return fmt::format("{} at line {} column {}", what, line, column); }

std::expected<std::map<std::string, SecretString>, KeyMapError> parse_key_map(std::string_view bytes) {
    return KeyMapReader(bytes).read();
}

}  // namespace vellumary::secrets
