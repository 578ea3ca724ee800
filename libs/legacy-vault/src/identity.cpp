// Where a legacy file lies, what its bytes are and which session folder holds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <base/utf8.hpp>
#include <sodium.h>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

// Components without the empty name of a trailing separator and without "." components.
std::vector<std::filesystem::path> significant_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// The components of `path` after `root`, or none when `path` does not lie under it.
std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& root,
                                                                   const std::filesystem::path& path) {
  auto root_parts = significant_components(root);
  auto parts = significant_components(path);
  if (parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (parts[i] != root_parts[i]) return std::nullopt;
  }
  return std::vector<std::filesystem::path>(parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()),
                                            parts.end());
}

std::string component_text(const std::filesystem::path& part) { return base::to_valid_utf8(part.native()); }

std::string join_texts(const std::vector<std::filesystem::path>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += component_text(part);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_legacy_source_file(const std::filesystem::path& path) {
  // Not blocking on open: a FIFO or device in the library is refused below instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("source is not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > kLegacyFileLimit) {
    return std::unexpected(std::string("source file is larger than 256 MiB"));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > kLegacyFileLimit) {
      return std::unexpected(std::string("source file is larger than 256 MiB"));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string legacy_source_sha256(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(2 * sizeof digest, '0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 0x0F];
  }
  return out;
}

std::string legacy_relative_source_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (auto below = components_below(root, path)) return join_texts(*below);
  return join_texts(significant_components(path));
}

std::vector<std::string> path_component_texts(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : significant_components(path)) out.push_back(component_text(part));
  return out;
}

std::expected<LegacySessionLocation, std::string> legacy_session_location(const std::filesystem::path& root,
                                                                          const std::filesystem::path& path) {
  auto below = components_below(root, path);
  if (!below) return std::unexpected(std::string("session source is outside the vault"));
  std::vector<std::string> parts;
  for (const auto& part : *below) parts.push_back(component_text(part));
  if (parts.size() < 3 || parts.front() != "sessions") return std::unexpected(std::string("invalid session source path"));
  LegacySessionLocation location;
  location.session_id = parts[parts.size() - 2];
  for (std::size_t i = 1; i + 2 < parts.size(); ++i) {
    if (!location.folder_path.empty()) location.folder_path += '/';
    location.folder_path += parts[i];
  }
  return location;
}

std::string legacy_file_name(const std::filesystem::path& path) {
  auto parts = significant_components(path);
  if (parts.empty() || parts.back() == "/" ) return {};
  const auto& name = parts.back().native();
  if (!base::is_valid_utf8(name)) return {};
  return name;
}

std::expected<std::string, std::string> legacy_file_stem_id(const std::filesystem::path& path) {
  auto name = legacy_file_name(path);
  std::string stem = name;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
  }
  if (stem.empty()) return std::unexpected(std::string("source filename has no valid id"));
  return stem;
}

}  // namespace legacy_vault
