#include "http/multipart.hpp"

#include <cstring>
#include <random>

#include "base/utf8.hpp"

namespace http {
namespace {

// Quotes and line breaks cannot appear in a part header's quoted names.
std::string header_safe(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '"' || c == '\\' || c == '\r' || c == '\n') ? '_' : c;
  return out;
}

}  // namespace

namespace {

FilePart named_part(FileBody body, const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) {
    const std::string extension = path.extension().string();
    name = !extension.empty() && base::is_valid_utf8(extension) ? "audio" + extension : "audio";
  }
  return FilePart{std::move(body), std::move(name), std::string(mime_type_for_path(path))};
}

}  // namespace

std::expected<FilePart, FileBodyError> audio_file_part(const std::filesystem::path& path) {
  auto body = open_file_body(path);
  if (!body) return std::unexpected(std::move(body.error()));
  return named_part(std::move(*body), path);
}

std::expected<FilePart, FileBodyError> audio_file_part(const std::filesystem::path& path, GrowthWait growth) {
  auto body = open_growing_file_body(path, std::move(growth));
  if (!body) return std::unexpected(std::move(body.error()));
  return named_part(std::move(*body), path);
}

MultipartForm::MultipartForm() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  boundary_ = "brevanto-form-" + std::to_string(random()) + std::to_string(random());
}

std::string& MultipartForm::text_segment() {
  if (segments_.empty() || !std::holds_alternative<std::string>(segments_.back())) segments_.emplace_back(std::string());
  return std::get<std::string>(segments_.back());
}

void MultipartForm::add_text(std::string_view name, std::string_view value) { add_text(name, value, {}); }

void MultipartForm::add_text(std::string_view name, std::string_view value, std::string_view content_type) {
  auto& text = text_segment();
  text += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + header_safe(name) + "\"\r\n";
  if (!content_type.empty()) text += "Content-Type: " + header_safe(content_type) + "\r\n";
  text += "\r\n";
  text += value;
  text += "\r\n";
}

void MultipartForm::add_file(std::string_view name, FilePart part) {
  auto& text = text_segment();
  text += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + header_safe(name) + "\"; filename=\"" +
          header_safe(part.file_name) + "\"\r\nContent-Type: " + header_safe(part.content_type) + "\r\n\r\n";
  segments_.emplace_back(std::move(part.body));
  text_segment() += "\r\n";
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::optional<std::uint64_t> MultipartForm::content_length() const {
  std::uint64_t total = boundary_.size() + 6;  // "--" boundary "--\r\n"
  for (const auto& segment : segments_) {
    if (const auto* file = std::get_if<FileBody>(&segment)) {
      if (!file->sized) return std::nullopt;
      total += file->size;
    } else {
      total += std::get<std::string>(segment).size();
    }
  }
  return total;
}

void MultipartForm::attach_to(Request& request) && {
  request.headers.push_back({"Content-Type", content_type()});
  if (const auto length = content_length()) request.headers.push_back({"Content-Length", std::to_string(*length)});
  text_segment() += "--" + boundary_ + "--\r\n";
  struct Reader {
    std::vector<std::variant<std::string, FileBody>> segments;
    std::size_t index = 0;
    std::size_t offset = 0;
  };
  auto reader = std::make_shared<Reader>(Reader{std::move(segments_)});
  request.body_source = [reader](char* buffer, std::size_t size) -> std::size_t {
    while (reader->index < reader->segments.size()) {
      auto& segment = reader->segments[reader->index];
      if (auto* text = std::get_if<std::string>(&segment)) {
        if (reader->offset < text->size()) {
          const std::size_t n = std::min(size, text->size() - reader->offset);
          std::memcpy(buffer, text->data() + reader->offset, n);
          reader->offset += n;
          return n;
        }
      } else if (const std::size_t n = std::get<FileBody>(segment).source(buffer, size); n > 0) {
        return n;  // or kAbortBody
      }
      ++reader->index;
      reader->offset = 0;
    }
    return 0;
  };
}

}  // namespace http
