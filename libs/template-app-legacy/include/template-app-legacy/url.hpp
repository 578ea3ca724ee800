#pragma once
// The `url` filter's fetch: GET an http or https address and turn the page into Markdown. Every request
// is bounded (connect and total time, body size, redirects, and the render's own deadline), and
// addresses that reach this machine, its link or a private network (loopback, link-local, unspecified,
// 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, and every address of this machine's interfaces) are
// refused after resolution, on every redirect too; the request then connects to the address that was
// checked, without resolving the host again.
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
  bool allow_local_addresses = false;  // tests against a loopback server only: no address is refused
  std::optional<std::string> ca_file;  // tests with their own CA
};

// The page at `url` as Markdown, or the reason it could not be fetched. The transfer runs on the calling
// thread, which must not be one of the async runtime's own threads.
std::expected<std::string, std::string> fetch_url_markdown(std::string_view url, const UrlPolicy& policy);

// The fetches made on one thread while a FetchDeadline lives there share its deadline (an inner one can
// only bring it closer): render_custom opens one per render, so that a render that fetches again and
// again ends in time.
inline constexpr std::chrono::seconds kRenderFetchBudget{60};
class FetchDeadline {
 public:
  explicit FetchDeadline(std::chrono::milliseconds budget);
  ~FetchDeadline();
  FetchDeadline(const FetchDeadline&) = delete;
  FetchDeadline& operator=(const FetchDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> saved_;
};

// HTML to Markdown: headings, paragraphs, emphasis, code, links, images, lists, block quotes and line
// breaks; scripts, styles and the head are dropped. A page whose elements nest more than
// kMaxHtmlDepth deep (as written) is refused, as a parser with a maximum tree depth would.
inline constexpr std::size_t kMaxHtmlDepth = 400;
std::expected<std::string, std::string> html_to_markdown(std::string_view html);

}  // namespace template_app_legacy
