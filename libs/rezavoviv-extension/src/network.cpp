#include "network.hpp"

#include <curl/curl.h>

#include <memory>

#include "replies.hpp"

namespace rezavoviv_ext {
namespace {

constexpr long kTimeoutMs = 30'000;
constexpr int kPollMs = 10;

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool port_text(std::string_view port) {
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the exchange should stop: stepping a statement on an interrupted connection answers
// SQLITE_INTERRUPT (the interrupt stays set while the caller's statement runs).
class InterruptProbe {
 public:
  explicit InterruptProbe(sqlite3* db) : db_(db) {
    if (sqlite3_prepare_v2(db, "SELECT 1", -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~InterruptProbe() { sqlite3_finalize(stmt_); }
  bool interrupted() {
    if (stmt_ == nullptr) return false;
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_INTERRUPT;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

struct Received {
  std::string body;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const auto bytes = size * count;
  if (received->body.size() + bytes > kMaxReplyBytes) {
    received->too_large = true;
    return 0;  // ends the transfer
  }
  received->body.append(data, bytes);
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

int code_for_status(long status) {
  if (status == 401 || status == 403) return kUnauthorized;
  if (status == 429 || status >= 500) return kUnavailable;
  if (status >= 400) return kRefused;
  return kUnreadable;  // a redirect or another status this protocol never answers
}

}  // namespace

std::expected<std::string, std::string> check_connection_string(std::string_view text) {
  constexpr std::string_view kRefusal =
      "the connection string must be an https URL <relay>/db/<database id> (http only for 127.0.0.1 and [::1]) "
      "without user name, password, query or fragment";
  std::string_view rest;
  bool plain = false;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
    plain = true;
  } else {
    return std::unexpected(std::string(kRefusal));
  }
  if (text.find_first_of("?#@{} \t\r\n\\") != std::string_view::npos) return std::unexpected(std::string(kRefusal));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::unexpected(std::string(kRefusal));
  const auto authority = rest.substr(0, slash);
  const auto path = rest.substr(slash);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string(kRefusal));
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !(after[0] == ':' && port_text(after.substr(1)))) return std::unexpected(std::string(kRefusal));
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!port_text(authority.substr(colon + 1))) return std::unexpected(std::string(kRefusal));
  }
  if (host.empty()) return std::unexpected(std::string(kRefusal));
  if (plain && host != "127.0.0.1" && host != "[::1]")
    return std::unexpected("plain http is accepted only for 127.0.0.1 and [::1]; use https for other hosts");
  if (!path.starts_with("/db/") || path.size() == 4) return std::unexpected(std::string(kRefusal));
  for (char c : path.substr(4))
    if (!id_character(c)) return std::unexpected(std::string(kRefusal));
  return std::string(text);
}

HttpReply exchange(sqlite3* db, const Session& session, HttpMethod method, std::string_view path,
                   std::string_view query, std::string_view body) {
  const std::string shown = std::string(method == HttpMethod::post ? "POST " : "GET ") + session.url + std::string(path);
  std::string url = session.url + std::string(path);
  if (!query.empty()) url += "?" + std::string(query);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) fail("rezavoviv network: " + shown + " failed: libcurl could not start", kUnreachable);
  curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: application/json");
  if (method == HttpMethod::post) {
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
    raw_headers = curl_slist_append(raw_headers, "Expect:");  // no 100-continue round (the relay sends none)
  }
  if (!session.token.empty())
    raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + session.token).c_str());
  else if (!session.api_key.empty())
    raw_headers = curl_slist_append(raw_headers, ("X-Api-Key: " + session.api_key).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);

  Received received;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,::1");
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
  if (method == HttpMethod::post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  curl_multi_add_handle(multi.get(), e);
  InterruptProbe probe(db);
  int running = 1;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (probe.interrupted()) {
      curl_multi_remove_handle(multi.get(), e);
      fail("interrupted", SQLITE_INTERRUPT);
    }
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);

  if (received.too_large || result == CURLE_FILESIZE_EXCEEDED)
    fail("rezavoviv network: " + shown + " failed: the reply exceeds 32 MiB", kUnreadable);
  if (result != CURLE_OK) {
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    fail("rezavoviv network: " + shown + " failed: " + (timed_out ? "timed out" : curl_easy_strerror(result)),
         kUnreachable);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string message = "rezavoviv network: " + shown + " answered " + std::to_string(status);
    if (auto errors = error_list_of(received.body)) message += ": " + *errors;
    fail(std::move(message), code_for_status(status));
  }
  return {status, std::move(received.body)};
}

}  // namespace rezavoviv_ext
