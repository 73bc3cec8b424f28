#include "core/documents/zip_archive.h"

#include <zip.h>

#include <string>

namespace vellumary {

void ZipEntry::Close::operator()(zip_file* file) const { zip_fclose(file); }

void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

std::expected<std::size_t, IoError> ZipEntry::read(std::span<char> buffer) {
    const zip_int64_t count = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(IoError::other("archive part unreadable"));
    return static_cast<std::size_t>(count);
}

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) return std::nullopt;
    zip_error_init(&error);
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return std::nullopt;
    }
    return ZipArchive(archive);
}

std::optional<uint64_t> ZipArchive::locate(std::string_view name) const {
    // An embedded NUL could never match a stored name exactly.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(name);
    const zip_int64_t index = zip_name_locate(archive_.get(), terminated.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return static_cast<uint64_t>(index);
}

bool ZipArchive::has_entry(std::string_view name) const { return locate(name).has_value(); }

std::optional<ZipEntry> ZipArchive::open_entry(std::string_view name) const {
    const auto index = locate(name);
    if (!index) return std::nullopt;
    zip_file* file = zip_fopen_index(archive_.get(), *index, 0);
    if (file == nullptr) return std::nullopt;
    return ZipEntry(file);
}

}  // namespace vellumary
