#include "host/asset_scope.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace host {

namespace fs = std::filesystem;

namespace {

bool lies_inside(const fs::path& file, const fs::path& root) {
  auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return root_end == root.end() && file_it != file.end();
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<fs::path, AssetScope::Refusal> AssetScope::allow_file(const fs::path& file, const fs::path& root) {
  std::error_code error;
  const auto canonical_root = fs::canonical(root, error);
  if (error) return std::unexpected(Refusal{Refusal::Kind::io, error.message()});
  const auto canonical = fs::canonical(file, error);
  if (error) return std::unexpected(Refusal{Refusal::Kind::io, error.message()});
  if (!lies_inside(canonical, canonical_root)) return std::unexpected(Refusal{Refusal::Kind::outside_root, {}});
  if (!fs::is_regular_file(canonical, error)) return std::unexpected(Refusal{Refusal::Kind::not_a_file, {}});
  std::lock_guard lock(mutex_);
  files_.insert(canonical);
  return canonical;
}

bool AssetScope::allows(const fs::path& canonical) const {
  std::lock_guard lock(mutex_);
  return files_.contains(canonical);
}

std::string_view asset_file_mime(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".mp3", "audio/mpeg"},      {".wav", "audio/wav"},        {".ogg", "audio/ogg"},
      {".m4a", "audio/mp4"},       {".webm", "audio/webm"},      {".flac", "audio/flac"},
      {".mp4", "video/mp4"},       {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},        {".webp", "image/webp"},
      {".svg", "image/svg+xml"},   {".avif", "image/avif"},      {".bmp", "image/bmp"},
      {".pdf", "application/pdf"}, {".txt", "text/plain; charset=utf-8"}, {".md", "text/markdown; charset=utf-8"},
  }};
  std::string extension = file.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, mime] : kTypes)
    if (ext == extension) return mime;
  return "application/octet-stream";
}

RangeAnswer parse_byte_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_length,
                             ByteRange& range) {
  constexpr std::string_view prefix = "bytes=";
  if (!header || !header->starts_with(prefix)) return RangeAnswer::whole;
  const auto byte_range = header->substr(prefix.size());
  const auto dash = byte_range.find('-');
  if (dash == std::string_view::npos || byte_range.find(',') != std::string_view::npos) return RangeAnswer::whole;
  const auto first_text = byte_range.substr(0, dash);
  const auto last_text = byte_range.substr(dash + 1);
  if (first_text.empty()) {  // the last n bytes
    auto n = number(last_text);
    if (!n) return RangeAnswer::whole;
    if (*n == 0 || size == 0) return RangeAnswer::unsatisfiable;
    range = {size - std::min(*n, size), size - 1};
  } else {
    auto first = number(first_text);
    if (!first) return RangeAnswer::whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
      auto given = number(last_text);
      if (!given || *given < *first) return RangeAnswer::whole;
      last = std::min(*given, last);
    }
    if (*first >= size) return RangeAnswer::unsatisfiable;
    range = {*first, last};
  }
  if (max_length > 0 && range.last - range.first + 1 > max_length) range.last = range.first + max_length - 1;
  return RangeAnswer::partial;
}

}  // namespace host
