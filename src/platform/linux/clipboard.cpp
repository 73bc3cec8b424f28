// The clipboard on X11: the CLIPBOARD selection, read over a connection of the caller's and
// served by the program's own owner thread.
#include "src/platform/clipboard.h"

#include <mutex>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "src/platform/clipboard_formats.h"
#include "src/platform/linux/clipboard_owner.h"
#include "src/platform/linux/selection_reader.h"

namespace vellumary::clipboard {

namespace {

using x11::SelectionReader;

// The shared clipboard handle: one reader connection, opened on first use, and the lock that
// serialises the program's own reads, writes and clears.
struct SharedHandle {
    std::mutex mutex;
    std::unique_ptr<SelectionReader> reader;
    bool opened = false;

    // Call with `mutex` held. `opened` is set before the attempt, so a failed open is remembered
    // as null and not tried again.
    SelectionReader* get() {
        if (!opened) {
            opened = true;
            reader = SelectionReader::open();
        }
        return reader.get();
    }
};

SharedHandle& shared_handle() {
    static SharedHandle handle;
    return handle;
}

// Owners may hand out bytes that are not UTF-8; the program only ever sees well-formed text.
std::string as_utf8(std::string bytes) {
    if (unicode::is_valid_utf8(bytes)) return bytes;
    return unicode::to_utf8(unicode::to_utf16(bytes));
}

std::string latin1_to_utf8(std::string_view bytes) {
    // Only sizes the string usefully: where char is signed, byte 0xE9 is widened to 0xFFE9 here.
    // The loop then stores 0x00E9, the right code point, as Latin-1 bytes equal the first 256 code
    // points.
    std::u16string units(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return unicode::to_utf8(units);
}

// Goes on to STRING only when the owner does not offer UTF8_STRING. A failed conversion is
// returned as it is, so that callers can tell it from missing text; the bytes are converted to
// UTF-8 only when the status is Ok.
SelectionReader::Result read_text_from(SelectionReader& reader) {
    auto result = reader.convert("UTF8_STRING");
    if (result.status == SelectionReader::Outcome::Ok) {
        result.bytes = as_utf8(std::move(result.bytes));
        return result;
    }
    if (result.status != SelectionReader::Outcome::NotAvailable) return result;
    // Owners of the oldest conventions only offer Latin-1 text.
    result = reader.convert("STRING");
    if (result.status == SelectionReader::Outcome::Ok) result.bytes = latin1_to_utf8(result.bytes);
    return result;
}

}  // namespace

// Gives none alike for a missing connection, a clipboard without text and a failed read. The lock
// is held through the whole conversion because the reader is shared.
std::optional<std::string> read_text() {
    auto& handle = shared_handle();
    std::lock_guard lock(handle.mutex);
    SelectionReader* reader = handle.get();
    if (reader == nullptr) return std::nullopt;
    auto result = read_text_from(*reader);
    if (result.status != SelectionReader::Outcome::Ok) return std::nullopt;
    return std::move(result.bytes);
}

// The text goes to the owner thread, which has its own connection, so the shared reader is not
// opened here.
bool write_text(std::string_view text) {
    auto& handle = shared_handle();
    std::lock_guard lock(handle.mutex);
    return x11::ClipboardOwner::instance().set_text(std::string(text));
}

bool clear(Sleeper& sleeper) {
    return clear_with_retries(
        [] {
            // Locked inside the attempt, not around the retries, so that other reads and writes
            // can get in during the pauses.
            auto& handle = shared_handle();
            std::lock_guard lock(handle.mutex);
            return x11::ClipboardOwner::instance().clear();
        },
        sleeper);
}

bool clear_with_retries(const std::function<bool()>& attempt, Sleeper& sleeper) {
    for (int i = 1; i <= clear_attempts; ++i) {
        if (attempt()) return true;
        // No pause follows the last attempt: three failed attempts would cost two pauses.
        if (i < clear_attempts) sleeper.sleep(clear_pause);
    }
    return false;
}

}  // namespace vellumary::clipboard

namespace vellumary {

namespace {

using x11::SelectionReader;

constexpr std::string_view clipboard_target = "Vellumary::platform::clipboard";

// Has a connection of its own, apart from the shared handle, and takes no lock, so one instance
// must not be used by two threads at once.
class X11ClipboardReader final : public ClipboardReader {
public:
    std::vector<std::filesystem::path> read_files() override {
        SelectionReader* r = reader();
        if (r == nullptr) return {};
        // The first format that converts decides: a copied-files list that does not parse gives an
        // empty result, and text/uri-list is not asked for. A failed conversion counts as a
        // missing one and moves on.
        if (auto copied = r->convert("x-special/gnome-copied-files"); copied.status == SelectionReader::Outcome::Ok) {
            return clipboard::parse_copied_files(copied.bytes).value_or(std::vector<std::filesystem::path>{});
        }
        if (auto list = r->convert("text/uri-list"); list.status == SelectionReader::Outcome::Ok) {
            return clipboard::parse_uri_list(list.bytes).value_or(std::vector<std::filesystem::path>{});
        }
        return {};
    }

    // Text wins when the clipboard offers both text and an image. Nothing stands for an empty
    // clipboard and for a failure alike; only failures are logged.
    ClipboardContent read_content() override {
        SelectionReader* r = reader();
        if (r == nullptr) {
            log::warn(clipboard_target, "the clipboard's text could not be read ({})", "no X display");
            return {ClipboardContent::Nothing{}};
        }
        // Text is text here as for every other reader of the clipboard, Latin-1-only owners included.
        auto text = clipboard::read_text_from(*r);
        if (text.status == SelectionReader::Outcome::Ok) return {ClipboardContent::Text{std::move(text.bytes)}};
        if (text.status == SelectionReader::Outcome::Failed) {
            log::warn(clipboard_target, "the clipboard's text could not be read ({})", text.error);
            return {ClipboardContent::Nothing{}};
        }
        // Reached only when neither text format was available, since a failed text read has
        // already returned.
        auto png_bytes = r->convert("image/png");
        if (png_bytes.status == SelectionReader::Outcome::NotAvailable) return {ClipboardContent::Nothing{}};
        if (png_bytes.status == SelectionReader::Outcome::Failed) {
            log::warn(clipboard_target, "the clipboard's image could not be read ({})", png_bytes.error);
            return {ClipboardContent::Nothing{}};
        }
        const auto* data = reinterpret_cast<const unsigned char*>(png_bytes.bytes.data());
        const auto decoded = png::decode({data, png_bytes.bytes.size()});
        if (!decoded) {
            log::warn(clipboard_target, "the clipboard's image could not be read ({})", "not a readable PNG image");
            return {ClipboardContent::Nothing{}};
        }
        return {ClipboardContent::Image{std::make_shared<const ColorImage>(clipboard::to_color_image(*decoded))}};
    }

private:
    SelectionReader* reader() {
        if (!first_use_done_) {
            first_use_done_ = true;
            reader_ = SelectionReader::open();
        }
        return reader_.get();
    }

    // Tells "not tried yet" from "tried and failed", which a null reader_ cannot.
    bool first_use_done_ = false;
    std::unique_ptr<SelectionReader> reader_;
};

}  // namespace

std::unique_ptr<ClipboardReader> make_clipboard_reader() { return std::make_unique<X11ClipboardReader>(); }

}  // namespace vellumary
