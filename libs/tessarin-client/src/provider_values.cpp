#include "tessarin-client/provider_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessarin_client {

std::optional<double> parse_decimal_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!allowed) return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

double span_seconds(double first, double last) {
  const double span = last - first;
  if (std::isfinite(span) || std::isnan(span)) return span;
  return span > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
}

double parse_offset_seconds(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    if (text.ends_with('s')) text.remove_suffix(1);
    return parse_decimal_number(text).value_or(0.0);
  }
  if (value.is_object()) {
    double seconds = 0;
    if (auto it = value.find("seconds"); it != value.end() && it->is_number()) seconds = it->get<double>();
    if (auto it = value.find("nanos"); it != value.end() && it->is_number()) seconds += it->get<double>() / 1e9;
    return seconds;
  }
  return 0.0;
}

std::optional<std::uint64_t> parse_speaker_number(std::string_view label) {
  const auto first = label.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = first;
  while (last < label.size() && label[last] >= '0' && label[last] <= '9') ++last;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(label.data() + first, label.data() + last, number);
  if (error != std::errc() || end != label.data() + last) return std::nullopt;
  return number;
}

std::vector<std::string> requested_language_codes(const std::vector<tessarin_interface::Language>& languages) {
  std::vector<std::string> codes;
  for (const auto& language : languages) {
    auto tag = tessarin_interface::language_tag(language);
    if (!tag.empty()) codes.push_back(std::move(tag));
  }
  return codes;
}

std::string_view upload_audio_content_type(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".wav") return "audio/wav";
  if (extension == ".mp3") return "audio/mpeg";
  if (extension == ".ogg") return "audio/ogg";
  if (extension == ".m4a") return "audio/mp4";
  if (extension == ".flac") return "audio/flac";
  if (extension == ".webm") return "audio/webm";
  return "application/octet-stream";
}

}  // namespace tessarin_client
