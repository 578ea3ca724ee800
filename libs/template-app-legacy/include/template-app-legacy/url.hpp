#pragma once
// The `url` filter's fetch: GET an http or https address and turn the page into Markdown. Every request
// is bounded (connect and total time, body size, redirects), and addresses that reach this machine or
// its link (loopback, link-local, unspecified) are refused after resolution, on every redirect too.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace template_app_legacy {

struct UrlPolicy {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::size_t max_body_bytes = 5 << 20;
  int max_redirects = 5;
  bool allow_local_addresses = false;  // tests against a loopback server only
  std::optional<std::string> ca_file;  // tests with their own CA
};

// The page at `url` as Markdown, or the reason it could not be fetched. Blocks the calling thread, which
// must not be one of the async runtime's own threads.
std::expected<std::string, std::string> fetch_url_markdown(std::string_view url, const UrlPolicy& policy);

// HTML to Markdown: headings, paragraphs, emphasis, code, links, images, lists, block quotes and line
// breaks; scripts, styles and the head are dropped.
std::string html_to_markdown(std::string_view html);

}  // namespace template_app_legacy
