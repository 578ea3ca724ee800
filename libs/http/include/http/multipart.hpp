#pragma once
// A multipart/form-data body built from text fields and streamed file parts, sent with its length.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/checked.hpp"

namespace http {

struct FilePart {
  FileBody body;
  std::string file_name;
  std::string content_type;
};

// The file streamed with its size, named by the path's final component (when that is missing or not
// UTF-8: "audio." and the extension, or "audio"), typed by mime_type_for_path.
std::expected<FilePart, FileBodyError> audio_file_part(const std::filesystem::path& path);
// The same for a file still being written (open_growing_file_body): sent as its writer goes on.
std::expected<FilePart, FileBodyError> audio_file_part(const std::filesystem::path& path, GrowthWait growth);

class MultipartForm {
 public:
  MultipartForm();  // a random boundary

  void add_text(std::string_view name, std::string_view value);
  // A text field that declares its content type ("application/json"); none when empty.
  void add_text(std::string_view name, std::string_view value, std::string_view content_type);
  void add_file(std::string_view name, FilePart part);

  std::string content_type() const;   // "multipart/form-data; boundary=..."
  // None when a file part's size is not known before its end (the form then goes out chunked).
  std::optional<std::uint64_t> content_length() const;
  // Moves the form into `request`: its body source and the content type and length headers.
  void attach_to(Request& request) &&;

 private:
  std::string boundary_;
  std::vector<std::variant<std::string, FileBody>> segments_;
  std::string& text_segment();
};

}  // namespace http
