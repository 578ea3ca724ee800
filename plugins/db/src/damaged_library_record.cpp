#include "db-plugin/damaged_library_record.hpp"

#include <storage/atomic_write.hpp>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>

namespace db_plugin {

namespace {

constexpr std::size_t kHeadBytes = 100;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

nlohmann::json identity_json(const LibraryFileIdentity& identity) {
  return {{"inode", identity.inode}, {"size", identity.size}, {"head", hex(identity.head)}};
}

}  // namespace

std::optional<LibraryFileIdentity> library_file_identity(const std::filesystem::path& library) {
  struct stat info {};
  if (::lstat(library.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::ifstream file(library, std::ios::binary);
  if (!file) return std::nullopt;
  std::array<char, kHeadBytes> head{};
  file.read(head.data(), head.size());
  return LibraryFileIdentity{static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
                             std::string(head.data(), static_cast<std::size_t>(file.gcount()))};
}

std::filesystem::path damaged_library_record_path(const std::filesystem::path& library) {
  return library.string() + ".damaged-identity";
}

std::expected<void, std::string> record_damaged_library(const std::filesystem::path& library) {
  auto identity = library_file_identity(library);
  if (!identity) return std::unexpected("the library file cannot be read: " + library.string());
  auto written = storage::write_file_atomic(damaged_library_record_path(library), identity_json(*identity).dump() + "\n",
                                            {.create_parents = false});
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

RecordedLibrary recorded_library(const std::filesystem::path& library) {
  std::ifstream file(damaged_library_record_path(library), std::ios::binary);
  if (!file) return RecordedLibrary::none;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto recorded = nlohmann::json::parse(text, nullptr, false);
  if (!recorded.is_object()) return RecordedLibrary::none;
  auto identity = library_file_identity(library);
  return identity && identity_json(*identity) == recorded ? RecordedLibrary::same_file : RecordedLibrary::other_file;
}

void forget_damaged_library(const std::filesystem::path& library) {
  std::error_code error;
  std::filesystem::remove(damaged_library_record_path(library), error);
}

}  // namespace db_plugin
