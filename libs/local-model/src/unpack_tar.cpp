#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "local-model/local_model.hpp"

namespace local_model {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A relative path without "..": one that stays inside the directory it is unpacked into.
bool stays_inside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_path()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "archive error";
}

}  // namespace

std::expected<void, std::string> unpack_tar(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(error_of(reader.get()));
  }
  std::error_code ec;
  fs::create_directories(into, ec);
  if (ec) return std::unexpected(ec.message());

  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  // Never through a link already on disk, never a ".." in the final path.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(error_of(reader.get()));
    const fs::path name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // A link entry could point a later entry's write anywhere.
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected("archive entry is a link: " + name.string());
    }
    if (!stays_inside(name)) continue;  // not written outside the directory
    const auto target = (into / name).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return std::unexpected(error_of(reader.get()));
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(error_of(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return std::unexpected(error_of(writer.get()));
  return {};
}

}  // namespace local_model
