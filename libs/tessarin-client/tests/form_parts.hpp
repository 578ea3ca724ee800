#pragma once
// A recorded multipart request as a list a test compares.
#include <string>
#include <vector>

#include "test-support/loopback_http.hpp"

// The names of the form's parts, in order, each with its value (file parts: "<file name>|<content>").
inline std::vector<std::string> form_parts(const test_support::RecordedRequest& request) {
  const auto type = request.header("content-type").value_or("");
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<std::string> out;
  std::size_t at = request.body.find(boundary);
  while (at != std::string::npos) {
    const std::size_t next = request.body.find(boundary, at + boundary.size());
    if (next == std::string::npos) break;
    const std::string part = request.body.substr(at + boundary.size() + 2, next - at - boundary.size() - 4);
    const auto name_at = part.find("name=\"") + 6;
    std::string line = part.substr(name_at, part.find('"', name_at) - name_at);
    if (auto file_at = part.find("filename=\""); file_at != std::string::npos) {
      file_at += 10;
      line += "=" + part.substr(file_at, part.find('"', file_at) - file_at) + "|";
    } else {
      line += "=";
    }
    out.push_back(line + part.substr(part.find("\r\n\r\n") + 4));
    at = next;
  }
  return out;
}
