/*
 * Reads ZIP archives through libzip, whose functions are looked up at run time instead of being
 * linked. Opening an archive loads the library on first use, and the other calls reach it through
 * the same table, relying on an archive or entry already existing. Archive and entry handles are
 * held by unique pointers whose deleters call back into the library.
 */
#include "core/documents/zip_archive.h"

#include <zip.h>

#include <string>

#include "core/base/log.h"
#include "core/base/shared_library.h"

namespace vellumary {

namespace {

// libzip's functions, opened with the first archive: no start reads one.
struct Zip {
    decltype(&zip_error_init) error_init = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&zip_source_free) source_free = nullptr;
    decltype(&zip_open_from_source) open_from_source = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_name_locate) name_locate = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
};

// Stops at the first name that does not resolve and reports failure, so a table counts as usable
// only when every pointer is set. A new field needs its lookup here, or it stays null.
[[nodiscard]] bool resolve_all(const shared_library::Lookup& resolve, Zip& zip) {
    return resolve("zip_error_init", zip.error_init) && resolve("zip_error_fini", zip.error_fini) &&
           resolve("zip_source_buffer_create", zip.source_buffer_create) &&
           resolve("zip_source_free", zip.source_free) && resolve("zip_open_from_source", zip.open_from_source) &&
           resolve("zip_discard", zip.discard) && resolve("zip_name_locate", zip.name_locate) &&
           resolve("zip_fopen_index", zip.fopen_index) && resolve("zip_fread", zip.fread) &&
           resolve("zip_fclose", zip.fclose);
}

// The library once opened; none when it could not be, which is logged once.
[[nodiscard]] const Zip* zip_library() {
    // Initialised once, even with several threads calling. A failed load is kept as well, so later
    // calls return null without another attempt or log line.
    static const auto library = [] {
        // The name libzip's ABI has had since version 1.0.
        auto opened = shared_library::open<Zip>("libzip.so.4", resolve_all);
        if (!opened) log::warn("vellumary_core::documents", "[Documents] {} — archives cannot be read.", opened.error());
        return opened;
    }();
    return library ? &*library : nullptr;
}

// Only called on what the library made, so it is open.
[[nodiscard]] const Zip& zip_functions() { return *zip_library(); }

}  // namespace

void ZipEntry::Close::operator()(zip_file* file) const { zip_functions().fclose(file); }

// Discarding closes the archive without writing anything back, which suits one opened read-only.
void ZipArchive::Close::operator()(zip* archive) const { zip_functions().discard(archive); }

std::expected<std::size_t, IoError> ZipEntry::read(std::span<char> buffer) {
    const zip_int64_t count = zip_functions().fread(file_.get(), buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(IoError::other("archive part unreadable"));
    return static_cast<std::size_t>(count);
}

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
    const Zip* library = zip_library();
    if (library == nullptr) return std::nullopt;
    zip_error_t error;
    library->error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = library->source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    library->error_fini(&error);
    if (source == nullptr) return std::nullopt;
    library->error_init(&error);
    zip* archive = library->open_from_source(source, ZIP_RDONLY, &error);
    library->error_fini(&error);
    if (archive == nullptr) {
        // A successful open hands the source over to the archive; after a failed one it still
        // belongs here and would leak. Freeing it after success as well would release it twice.
        library->source_free(source);
        return std::nullopt;
    }
    return ZipArchive(archive);
}

std::optional<uint64_t> ZipArchive::locate(std::string_view name) const {
    // An embedded NUL could never match a stored name exactly.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // The library takes a NUL-terminated name, which a string_view does not promise. A NUL inside
    // would cut the name short there, so "a\0b" would find "a"; hence the check above.
    const std::string terminated(name);
    // Raw matching compares the stored name bytes without converting their encoding, and with no
    // case flag "A.xml" does not match "a.xml".
    const zip_int64_t index = zip_functions().name_locate(archive_.get(), terminated.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return static_cast<uint64_t>(index);
}

bool ZipArchive::has_entry(std::string_view name) const { return locate(name).has_value(); }

std::optional<ZipEntry> ZipArchive::open_entry(std::string_view name) const {
    const auto index = locate(name);
    if (!index) return std::nullopt;
    zip_file* file = zip_functions().fopen_index(archive_.get(), *index, 0);
    if (file == nullptr) return std::nullopt;
    // The entry reads through its archive, so the archive has to stay open while the entry is in
    // use.
    return ZipEntry(file);
}

}  // namespace vellumary
